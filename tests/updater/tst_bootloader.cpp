// The bootloader driver against the simulated line card's bootloader: the
// packets it builds, how it reads replies, the install and initialisation
// sequences, the lock toggling, failures, and resending when a reply is lost.

#include "updater/bootloader.h"

#include "link/frame.h"
#include "sim/sim_card_bootloader.h"
#include "updater/info_a_segment.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>

using namespace BootProtocol;

namespace {

// The image loaded by every test here that needs some firmware but not a particular one.
const QString kImage = QString::fromLatin1(FirmwareResources::kRandmVsCompact20);
// Sixteen bytes: the length the driver needs before it will log in with a secret password or
// initialise a card.
const QByteArray kSecret = QByteArray::fromHex("0123456789abcdeffedcba9876543210");

// QByteArray::fromHex skips characters that are not hex digits, so the hex text may group its
// bytes with spaces.
QByteArray bytes(const char *hexText)
{
    return QByteArray::fromHex(hexText);
}

// Carries packets between the driver and the card as the controller does: a
// packet goes out after the handler that built it has returned, and the reply
// comes back by a direct call. Nothing is carried while the test holds it.
class Wire
{
public:
    // The lambda only records the packet, so the driver's handler returns before the card sees
    // anything. Delivery happens later, in run() or in a test's own loop.
    Wire(BootLoader &boot, SimCardBootloader &card)
        : m_boot(boot), m_card(card)
    {
        QObject::connect(&boot, &BootLoader::reqTxBytes, &boot, [this](const QByteArray &packet) {
            sent.append(packet);
            pending.append(packet);
        });
    }

    // Delivers everything queued, and what that brings on, until the line is
    // quiet. A driver that never stops talking is cut off after far more
    // packets than any sequence needs, so the test fails instead of hanging.
    void run()
    {
        // 2000 carried packets, against about 135 for a whole install with the lock open.
        constexpr int kMaxCarried = 2000;
        int carried = 0;
        // Replies are fed back inside the loop, so the packets the driver sends in answer land in
        // pending and are carried in the same call.
        while (!pending.isEmpty() && carried++ < kMaxCarried) {
            const QByteArray reply = m_card.handle(pending.takeFirst());
            // An empty reply means the card said nothing. The driver gets no packet and keeps
            // waiting until a test calls onTimeout().
            if (!reply.isEmpty())
                m_boot.onRxPacket(SimCardBootloader::carrierBody(reply));
        }
    }

    QList<QByteArray> sent;      // every packet the driver emitted
    QList<QByteArray> pending;   // emitted but not yet carried

private:
    BootLoader &m_boot;
    SimCardBootloader &m_card;
};

// Takes the first byte of each packet, or nothing for an empty one, so the result reads as the
// sequence of commands sent.
QByteArray commandsOf(const QList<QByteArray> &packets)
{
    QByteArray commands;
    for (const QByteArray &packet : packets)
        commands.append(packet.left(1));
    return commands;
}

// The commands of an install, up to the given step before the pages
// (1E 1F 1F 13 15 21), then the pages and the app check.
QByteArray installCommands(int stepsBeforePages, int pages, bool appCheck)
{
    // The six steps are identity, flash and RAM capacity, lock toggle, mass erase and app start.
    // stepsBeforePages 6 keeps all of them, 1 keeps only the identity.
    const QByteArray head = bytes("1e1f1f131521");
    QByteArray commands = head.left(stepsBeforePages);
    // For installCommands(6, 128, true) this gives the six head bytes, 128 bytes of 0x22 and then
    // 0x20.
    commands.append(QByteArray(pages, char(CMD_APP_PAGE)));
    if (appCheck)
        commands.append(char(CMD_APP_CHECK));
    return commands;
}

using Request = std::function<void(BootLoader &)>;

// Maps a name to a call of one request slot with fixed arguments, so a data row can pick its
// request by name.
const QMap<QString, Request> &requests()
{
    // Built once, on first use. An unknown name gives an empty std::function, and calling that
    // throws std::bad_function_call.
    static const QMap<QString, Request> table = {
        {"version", [](BootLoader &b) { b.onReqGetBslVersion(); }},
        {"flash capacity", [](BootLoader &b) { b.onReqCapacityCheck(0xC000); }},
        {"ram capacity", [](BootLoader &b) { b.onReqCapacityCheck(0x3FE); }},
        {"read infoa", [](BootLoader &b) { b.onReqReadINFOA(); }},
        {"erase infoa", [](BootLoader &b) { b.onReqEraseINFOA(); }},
        {"crc", [](BootLoader &b) { b.onReqGetCRC(0xD000, 0x2000); }},
        {"blank check", [](BootLoader &b) { b.onReqBlankCheck(0xD000, 0x0040); }},
        {"mass erase", [](BootLoader &b) { b.onReqMassErase(); }},
        {"app check", [](BootLoader &b) { b.onReqApplicationCheck(); }},
        {"device id", [](BootLoader &b) { b.onReqGetDeviceId(); }},
        {"platform id", [](BootLoader &b) { b.onReqGetPlatformId(); }},
        {"buffer size", [](BootLoader &b) { b.onReqGetBufferSize(); }},
        {"toggle lock", [](BootLoader &b) { b.onReqToggleLockINFOA(); }},
        {"fast frame", [](BootLoader &b) { b.onReqFastFrame(); }},
        {"default password", [](BootLoader &b) { b.onReqSendDefaultPassword(); }},
    };
    return table;
}

} // namespace

// Each slot ending in _data fills the rows for the slot of the same name, and QtTest then runs
// that slot once per row.
class tst_BootLoader : public QObject
{
    Q_OBJECT

private slots:
    void commandPackets_data();
    void commandPackets();
    void controllerFrames_data();
    void controllerFrames();
    void replies_data();
    void replies();
    void deviceIdentity_data();
    void deviceIdentity();
    void defaultPassword();

    void wholeInstall_data();
    void wholeInstall();
    void lockToggles_data();
    void lockToggles();
    void installFailures_data();
    void installFailures();
    void lostPacketIsResent_data();
    void lostPacketIsResent();
    void lateReplyCannotPassTheCheck_data();
    void lateReplyCannotPassTheCheck();
    void silentCardEndsTheInstall();
    void silentCardWhileIdleReportsNothing();
    void lostLinkEndsTheInstallAtOnce();
    void dataRepliesDoNotStep_data();
    void dataRepliesDoNotStep();
    void versionReportedOnlyWhenAsked();
    void retryNeedsNoReload();
    void tracingChangesNothing();

    void initLineCard_data();
    void initLineCard();
    void secretPasswordOnlyWhenSixteenBytes();
};

// ---------------------------------------------------------------- packets

void tst_BootLoader::commandPackets_data()
{
    // Each row gives the request name, the exact packet, and the opcode and address the driver is
    // expected to report for its last packet.
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<int>("opcode");
    QTest::addColumn<int>("address");

    QTest::newRow("version") << "version" << bytes("19") << 0x19 << 0;
    // Command 1F, address 00 C0 with the low byte first, then the zero byte that ends the
    // three-byte address field.
    QTest::newRow("flash capacity at C000") << "flash capacity" << bytes("1f00c000") << 0x1F << 0xC000;
    QTest::newRow("ram capacity at 3FE") << "ram capacity" << bytes("1ffe0300") << 0x1F << 0x3FE;
    // Address C0 10 and its zero byte, then length 40 00, which is 64 bytes, the whole information
    // segment. The space inside the hex text is skipped.
    QTest::newRow("read information segment") << "read infoa" << bytes("18c0100040 00") << 0x18 << 0x10C0;
    QTest::newRow("erase information segment") << "erase infoa" << bytes("12c01000") << 0x12 << 0x10C0;
    // Length 00 20 is 0x2000 bytes, the whole application area from D000.
    QTest::newRow("crc of 0x2000 bytes from D000") << "crc" << bytes("1600d0000020") << 0x16 << 0xD000;
    QTest::newRow("blank check") << "blank check" << bytes("1c00d0004000") << 0x1C << 0xD000;
    QTest::newRow("mass erase") << "mass erase" << bytes("15") << 0x15 << 0;
    QTest::newRow("app check") << "app check" << bytes("20") << 0x20 << 0;
    QTest::newRow("device id") << "device id" << bytes("1e") << 0x1E << 0;
    QTest::newRow("platform id") << "platform id" << bytes("1d") << 0x1D << 0;
    QTest::newRow("buffer size") << "buffer size" << bytes("1a") << 0x1A << 0;
    QTest::newRow("toggle lock") << "toggle lock" << bytes("13") << 0x13 << 0;
    // The packet is only the command byte, yet the driver is expected to report 400 as its
    // address.
    QTest::newRow("fast frame") << "fast frame" << bytes("03") << 0x03 << 400;
    // The password packet is 0x11 followed by the 16 password bytes with no address field, while
    // the reported address is that of the information segment.
    QTest::newRow("default password") << "default password"
                                      << QByteArray(1, char(0x11)) + BootProtocol::defaultPassword()
                                      << 0x11 << 0x10C0;
}

void tst_BootLoader::commandPackets()
{
    QFETCH(QString, request);
    QFETCH(QByteArray, packet);
    QFETCH(int, opcode);
    QFETCH(int, address);

    // A driver with nothing attached: the request is only sent, never answered.
    BootLoader boot;
    QSignalSpy sent(&boot, &BootLoader::reqTxBytes);
    requests().value(request)(boot);

    // Exactly one packet goes out, and the driver is still idle afterwards, since a single request
    // starts no sequence.
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).toByteArray().toHex(' '), packet.toHex(' '));
    QCOMPARE(boot.lastTxPacket(), packet);
    QCOMPARE(int(boot.lastTxOpcode()), opcode);
    QCOMPARE(int(boot.lastTxAddress()), address);
    QCOMPARE(boot.state(), int(BootLoader::BLS_IDLE));
}

void tst_BootLoader::controllerFrames_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("version request") << "version" << bytes("02ffff1905007e61");
    QTest::newRow("capacity check at C000") << "flash capacity" << bytes("02ffff1f05c00201 0025f0");
}

// A bootloader packet rides unchanged as the payload of an opcode-2 packet.
void tst_BootLoader::controllerFrames()
{
    QFETCH(QString, request);
    QFETCH(QByteArray, frame);

    BootLoader boot;
    QSignalSpy sent(&boot, &BootLoader::reqTxBytes);
    requests().value(request)(boot);
    QCOMPARE(sent.count(), 1);

    // Only the opcode and payload are set; every other byte of the frame comes from TxPacket
    // itself.
    TxPacket packet;
    packet.opcode = 0x02;
    packet.payload = sent.at(0).at(0).toByteArray();
    QCOMPARE(packet.toWire().toHex(' '), frame.toHex(' '));
}

void tst_BootLoader::replies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("message");
    QTest::addColumn<int>("code");

    // Columns: the carrier body, the reply kind read from its fourth byte, the bytes after the
    // kind, whether the reply is a message, and the code. 0xEE is expected wherever there is no
    // code to read.
    QTest::newRow("message, success") << bytes("02ffff3b00") << 0x3B << bytes("00") << true << 0;
    QTest::newRow("message, code 5") << bytes("02ffff3b05") << 0x3B << bytes("05") << true << 5;
    QTest::newRow("data reply") << bytes("02ffff3a2553") << 0x3A << bytes("2553") << false << 0xEE;
    QTest::newRow("empty data reply") << bytes("02ffff3a") << 0x3A << QByteArray() << false << 0xEE;
    // A message kind with no code byte does not count as a message, and its code reads as 0xEE.
    QTest::newRow("message without its code") << bytes("02ffff3b") << 0x3B << QByteArray() << false << 0xEE;
    QTest::newRow("unknown kind") << bytes("02ffff4000") << 0x40 << bytes("00") << false << 0xEE;
    // A body of fewer than four bytes gives kind 0 and no data.
    QTest::newRow("body too short for a kind") << bytes("02ffff") << 0 << QByteArray() << false << 0xEE;
    QTest::newRow("empty body") << QByteArray() << 0 << QByteArray() << false << 0xEE;
}

void tst_BootLoader::replies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, kind);
    QFETCH(QByteArray, data);
    QFETCH(bool, message);
    QFETCH(int, code);

    // fromBody() is checked on its own first; then the same body is given to a driver that asked
    // for nothing.
    const Reply reply = Reply::fromBody(body);
    QCOMPARE(int(reply.kind), kind);
    QCOMPARE(reply.data, data);
    QCOMPARE(reply.isMessage(), message);
    QCOMPARE(int(reply.messageCode()), code);

    // Whatever arrives, an idle driver neither sends nor reports.
    BootLoader boot;
    QSignalSpy sent(&boot, &BootLoader::reqTxBytes);
    QSignalSpy results(&boot, &BootLoader::notifyBootLoaderResult);
    boot.onRxPacket(body);
    QCOMPARE(sent.count(), 0);
    QCOMPARE(results.count(), 0);
}

void tst_BootLoader::deviceIdentity_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<bool>("match");

    const QString shipped = QStringLiteral("25 53 ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ??  ");
    const QByteArray card = bytes("2553 0102030405060708090a0b0c0d0e");
    QTest::newRow("shipped pattern, 16-byte identity") << shipped << card << true;
    QTest::newRow("wildcards take any byte") << shipped << bytes("2553 ffffffffffffffffffffffffffff") << true;
    QTest::newRow("first byte differs") << shipped << bytes("2453 0102030405060708090a0b0c0d0e") << false;
    QTest::newRow("second byte differs") << shipped << bytes("2554 0102030405060708090a0b0c0d0e") << false;
    // Only the bytes the identity has are compared, so two bytes matching the fixed part are
    // enough. An identity that ends before a fixed byte fails.
    QTest::newRow("only the fixed bytes") << shipped << bytes("2553") << true;
    // Bytes past the pattern's sixteen are ignored.
    QTest::newRow("bytes beyond the pattern are not identity")
        << shipped << card + bytes("0707") << true;
    QTest::newRow("no identity at all") << shipped << QByteArray() << false;
    QTest::newRow("fixed byte missing") << shipped << bytes("25") << false;
    QTest::newRow("lower-case pattern") << QStringLiteral("25 5a ??") << bytes("255a00") << true;
    QTest::newRow("fixed byte after wildcards") << QStringLiteral("?? ?? 7F") << bytes("00017f") << true;
    QTest::newRow("fixed byte after wildcards differs") << QStringLiteral("?? ?? 7F") << bytes("00017e") << false;
    // An empty pattern matches nothing. So does a pattern of blanks only, one with a doubled
    // space, one with a non-hex digit, or one with a three-digit group.
    QTest::newRow("no pattern") << QString() << card << false;
    QTest::newRow("pattern of blanks") << QStringLiteral("   ") << bytes("00") << false;
    QTest::newRow("doubled space inside") << QStringLiteral("25  53") << card << false;
    QTest::newRow("not hex") << QStringLiteral("25 5G") << card << false;
    QTest::newRow("more than a byte") << QStringLiteral("253") << card << false;
}

void tst_BootLoader::deviceIdentity()
{
    QFETCH(QString, pattern);
    QFETCH(QByteArray, id);
    QFETCH(bool, match);
    QCOMPARE(deviceIdMatches(pattern, id), match);
}

void tst_BootLoader::defaultPassword()
{
    // The same 16 bytes come back on every call.
    const QByteArray password = BootProtocol::defaultPassword();
    QCOMPARE(password.size(), InfoASegment::kPasswordSize);
    QCOMPARE(BootProtocol::defaultPassword(), password);
    // Not an erased or blank pattern a card could hold by accident.
    QVERIFY(password.count(password.at(0)) < password.size());
}

// ---------------------------------------------------------------- install

void tst_BootLoader::wholeInstall_data()
{
    QTest::addColumn<QString>("path");
    // One row per firmware target, named by its resource path.
    for (const FirmwareTarget &target : firmwareTargets())
        QTest::newRow(qPrintable(target.resourcePath)) << target.resourcePath;
}

void tst_BootLoader::wholeInstall()
{
    QFETCH(QString, path);

    BootLoader boot;
    QVERIFY(boot.loadFirmware(path));
    const FirmwareImage &image = boot.image();
    // Each target fills the whole application area, so its install sends one page command for
    // every card page.
    QCOMPARE(image.pageCount(), SimCardBootloader::kPageCount);

    SimBootloaderConfig config;
    // The lock starts open, so the driver has to lock it before the erase for the segment to
    // survive, which the checks below rely on.
    config.infoLocked = false;
    SimCardBootloader card(config);
    // Copied before the install so it can be compared afterwards.
    const QByteArray infoBefore = card.state().infoA;
    Wire wire(boot, card);
    QSignalSpy results(&boot, &BootLoader::notifyBootLoaderResult);
    QSignalSpy progress(&boot, &BootLoader::notifyInstallProgress);

    // One request runs the whole sequence, and wire.run() carries every packet and reply until the
    // driver stops.
    boot.onReqAppCodeInstall();
    wire.run();

    // Exactly one result, true, and the driver is back at idle.
    QCOMPARE(results.count(), 1);
    QCOMPARE(results.at(0).at(0).toBool(), true);
    QCOMPARE(boot.state(), int(BootLoader::BLS_IDLE));

    // The card holds the payload byte for byte, and its information segment,
    // locked before the erase, is untouched.
    QVERIFY(card.state().flash == image.data());
    QCOMPARE(card.state().infoA, infoBefore);
    QVERIFY(card.state().infoLocked);
    QCOMPARE(card.state().iv, image.cryptoIv());

    // What was sent is what arrived, in the install's order.
    QCOMPARE(wire.sent, card.state().received);
    // One 1E, two 1F, one 13, 15 and 21, then 128 pages and 20. There is a single toggle because
    // the lock starts open.
    QCOMPARE(commandsOf(wire.sent).toHex(' '), installCommands(6, 128, true).toHex(' '));
    // Flash capacity at C000 and RAM capacity at 3FE, each with the zero byte that ends the
    // address field.
    QCOMPARE(wire.sent.at(1), bytes("1f00c000"));
    QCOMPARE(wire.sent.at(2), bytes("1ffe0300"));
    // The app start at D000 carries the image's IV as its data.
    QCOMPARE(wire.sent.at(5), bytes("2100d000") + image.cryptoIv());
    // Packet 7 is page 1: command 22, address 40 D0, the zero byte, then bytes 64 to 127 of the
    // image.
    QCOMPARE(wire.sent.at(7), bytes("2240d000") + image.data().mid(64, 64));
    // Page n goes to D000 + 64n, so page 127 lands at EFC0, the last page before the end of flash.
    for (int page = 0; page < image.pageCount(); ++page) {
        const quint16 address = quint16(0xD000 + 64 * page);
        const QByteArray expected = QByteArray(1, char(CMD_APP_PAGE)) + littleEndian16(address)
                                    + QByteArray(1, '\0') + image.data().mid(64 * page, 64);
        QCOMPARE(wire.sent.at(6 + page), expected);
    }
    QCOMPARE(wire.sent.last(), bytes("20"));

    // One progress signal per page, counting from 1, with the page total as the second argument.
    QCOMPARE(progress.count(), image.pageCount());
    QCOMPARE(progress.first().at(0).toInt(), 1);
    QCOMPARE(progress.last().at(0).toInt(), image.pageCount());
    QCOMPARE(progress.last().at(1).toInt(), image.pageCount());
}

void tst_BootLoader::lockToggles_data()
{
    QTest::addColumn<bool>("locked");
    QTest::addColumn<int>("stuck");
    QTest::addColumn<int>("toggles");
    QTest::addColumn<bool>("ok");

    // Columns: the lock at the start, the stuck toggles set on the card, the toggles expected, and
    // whether the install succeeds.
    QTest::newRow("open lock: one toggle") << false << 0 << 1 << true;
    QTest::newRow("already locked: opened, then locked") << true << 0 << 2 << true;
    // Two stuck toggles leave the lock open twice, so it reports set only on the third toggle, and
    // the erase follows that one.
    QTest::newRow("answers 0, 0, 1: erase after the third") << false << 2 << 3 << true;
    // With the card's stuck setting at -1, the row expects exactly kMaxLockToggles toggles, a
    // failed install and no erase.
    QTest::newRow("lock that never sets: give up, no erase")
        << false << -1 << BootLoader::kMaxLockToggles << false;
}

void tst_BootLoader::lockToggles()
{
    QFETCH(bool, locked);
    QFETCH(int, stuck);
    QFETCH(int, toggles);
    QFETCH(bool, ok);

    BootLoader boot;
    QVERIFY(boot.loadFirmware(kImage));
    SimBootloaderConfig config;
    config.infoLocked = locked;
    config.stuckLockToggles = stuck;
    SimCardBootloader card(config);
    const QByteArray infoBefore = card.state().infoA;
    Wire wire(boot, card);
    QSignalSpy results(&boot, &BootLoader::notifyBootLoaderResult);

    boot.onReqAppCodeInstall();
    wire.run();

    QCOMPARE(results.count(), 1);
    QCOMPARE(results.at(0).at(0).toBool(), ok);
    // Toggles are counted on the card, so a missing or extra one would show.
    QCOMPARE(card.state().countReceived(CMD_TOGGLE_INFO_LOCK), toggles);
    const QByteArray commands = card.state().receivedCommands();
    // -1 when no mass erase reached the card.
    const int erase = commands.indexOf(char(CMD_MASS_ERASE));
    if (ok) {
        // The erase follows the last toggle straight away.
        QCOMPARE(erase, commands.lastIndexOf(char(CMD_TOGGLE_INFO_LOCK)) + 1);
        QVERIFY(card.state().flash == boot.image().data());
    } else {
        QCOMPARE(erase, -1);
        QCOMPARE(card.state().massErases, 0);
    }
    // In every row the information segment ends as it began, either locked before an erase or
    // never erased at all.
    QCOMPARE(card.state().infoA, infoBefore);
}

void tst_BootLoader::installFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<bool>("erased");

    // Columns: the fault, the commands expected before the driver stops, and whether the card was
    // erased. With no image, nothing is sent at all.
    QTest::newRow("no image loaded") << "no image" << QByteArray() << false;
    // Faults in the identity stop after one command, before anything on the card changes.
    QTest::newRow("another device") << "wrong device" << installCommands(1, 0, false) << false;
    QTest::newRow("identity without bytes") << "empty identity" << installCommands(1, 0, false) << false;
    QTest::newRow("identity answered by a message") << "identity message" << installCommands(1, 0, false) << false;
    QTest::newRow("flash too small") << "small flash" << installCommands(2, 0, false) << false;
    QTest::newRow("ram too small") << "small ram" << installCommands(3, 0, false) << false;
    // installCommands(5, ...) ends at the erase: identity, two capacity checks, the toggle, then
    // the erase.
    QTest::newRow("mass erase fails") << "erase fails" << installCommands(5, 0, false) << false;
    // From the app start on, the card has already been erased.
    QTest::newRow("app start refused") << "start refused" << installCommands(6, 0, false) << true;
    // Page index 5 is the sixth page, so six page commands go out and the last of them is refused.
    QTest::newRow("page 5 rejected with code 5") << "page rejected" << installCommands(6, 6, false) << true;
    QTest::newRow("last page rejected") << "last page rejected" << installCommands(6, 128, false) << true;
    // A forgotten page is acknowledged, so all 128 pages go out and only the app check can find
    // the gap.
    QTest::newRow("page acknowledged but not stored") << "page forgotten" << installCommands(6, 128, true) << true;
    QTest::newRow("app check fails") << "check fails" << installCommands(6, 128, true) << true;
}

void tst_BootLoader::installFailures()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, commands);
    QFETCH(bool, erased);

    BootLoader boot;
    // The no-image row skips loading, so the install is refused before anything is sent.
    if (fault != QLatin1String("no image"))
        QVERIFY(boot.loadFirmware(kImage));
    SimBootloaderConfig config;
    config.infoLocked = false;
    // Each fault changes one setting of a card whose lock starts open.
    if (fault == QLatin1String("wrong device"))
        config.deviceId[1] = char(0x54);
    else if (fault == QLatin1String("empty identity"))
        config.deviceId.clear();
    else if (fault == QLatin1String("identity message"))
        config.refused.insert(CMD_GET_DEVICE_ID, SimCardBootloader::MsgOk);
    else if (fault == QLatin1String("small flash"))
        config.flashStart = 0xD000;
    else if (fault == QLatin1String("small ram"))
        config.ramLast = 0x02FF;
    else if (fault == QLatin1String("erase fails"))
        config.refused.insert(CMD_MASS_ERASE, SimCardBootloader::MsgCheckFailed);
    else if (fault == QLatin1String("start refused"))
        config.refused.insert(CMD_APP_START, SimCardBootloader::MsgRefused);
    else if (fault == QLatin1String("page rejected"))
        config.rejectPage = 5;
    else if (fault == QLatin1String("last page rejected"))
        config.rejectPage = SimCardBootloader::kPageCount - 1;
    else if (fault == QLatin1String("page forgotten"))
        config.forgetPage = 7;
    else if (fault == QLatin1String("check fails"))
        config.refused.insert(CMD_APP_CHECK, SimCardBootloader::MsgCheckFailed);
    SimCardBootloader card(config);

    Wire wire(boot, card);
    QSignalSpy results(&boot, &BootLoader::notifyBootLoaderResult);
    boot.onReqAppCodeInstall();
    wire.run();

    QCOMPARE(results.count(), 1);
    QCOMPARE(results.at(0).at(0).toBool(), false);
    QCOMPARE(boot.state(), int(BootLoader::BLS_IDLE));
    // The attempt ends at the failing step: nothing after it, nothing again.
    QCOMPARE(commandsOf(wire.sent).toHex(' '), commands.toHex(' '));
    // An erase happened only when the failure came after it. Before that point the card still
    // holds its old flash, which is not the image.
    QCOMPARE(card.state().massErases > 0, erased);
    if (!erased)
        QVERIFY(card.state().flash != boot.image().data());
    // Rejected pages answer with code 5. The driver keeps that code, and the refused page was sent
    // only once.
    if (fault.startsWith(QLatin1String("page rejected")) || fault == QLatin1String("last page rejected")) {
        QCOMPARE(int(boot.lastMessageCode()), int(SimCardBootloader::MsgPasswordError));
        QCOMPARE(wire.sent.count(wire.sent.last()), 1);
    }
}

void tst_BootLoader::lostPacketIsResent_data()
{
    QTest::addColumn<int>("packetNumber");
    QTest::addColumn<bool>("commandLost");

    // With the lock open: 1 identity, 2-3 capacity, 4 toggle, 5 erase,
    // 6 start, 7-134 pages, 135 app check.
    QTest::newRow("identity reply lost") << 1 << false;
    QTest::newRow("identity request lost") << 1 << true;
    // The card acts on both copies of the toggle, yet the install must still end with the lock
    // set, as checked below.
    QTest::newRow("toggle reply lost: the card toggles twice") << 4 << false;
    QTest::newRow("erase reply lost") << 5 << false;
    // Packet 17 is page index 10, since pages start at packet 7.
    QTest::newRow("page reply lost") << 17 << false;
    QTest::newRow("page lost on the way") << 17 << true;
    // Packet 134 is the last page, 7 + 127.
    QTest::newRow("last page reply lost") << 134 << false;
    QTest::newRow("app check reply lost") << 135 << false;
}

void tst_BootLoader::lostPacketIsResent()
{
    QFETCH(int, packetNumber);
    QFETCH(bool, commandLost);

    BootLoader boot;
    QVERIFY(boot.loadFirmware(kImage));
    SimBootloaderConfig config;
    config.infoLocked = false;
    (commandLost ? config.lostCommands : config.lostReplies).append(packetNumber);
    SimCardBootloader card(config);
    Wire wire(boot, card);
    QSignalSpy results(&boot, &BootLoader::notifyBootLoaderResult);

    boot.onReqAppCodeInstall();
    wire.run();

    // Stalled, waiting for the reply.
    QCOMPARE(results.count(), 0);
    // The wire stops at the unanswered packet, so that packet is the last one sent and its number
    // equals the count.
    QCOMPARE(wire.sent.count(), packetNumber);
    const QByteArray last = wire.sent.last();
    const int state = boot.state();
    const int opcode = boot.lastTxOpcode();
    QCOMPARE(boot.lastTxPacket(), last);

    // The reply timer runs out: the same packet again, nothing else changed.
    boot.onTimeout();
    // The timeout adds only the copy; the state and opcode stay as they were before it.
    QCOMPARE(wire.sent.count(), packetNumber + 1);
    QCOMPARE(wire.sent.last(), last);
    QCOMPARE(boot.state(), state);
    QCOMPARE(int(boot.lastTxOpcode()), opcode);
    QCOMPARE(boot.resendCount(), 1);

    // With the card answering again, the rest of the install runs to the end and the lock finishes
    // set.
    wire.run();
    QCOMPARE(results.count(), 1);
    QCOMPARE(results.at(0).at(0).toBool(), true);
    QVERIFY(card.state().flash == boot.image().data());
    QVERIFY(card.state().infoLocked);
}

// A reply late enough for its packet to have been resent is taken for the
// answer to the next packet, and everything after it one packet late: an OK
// for the last page would then pass for the card's check. The check is asked
// again for every resend, so the card's own verdict is the one that counts.
void tst_BootLoader::lateReplyCannotPassTheCheck_data()
{
    QTest::addColumn<int>("lateAt");          // the packet whose reply comes late
    QTest::addColumn<int>("forgetPage");      // a page the card acknowledges but never stores
    QTest::addColumn<bool>("installed");

    // Packet 30 is page index 23. The forgotten page, when there is one, lies after it here and
    // before it in the next row.
    QTest::newRow("late reply, every page stored") << 30 << -1 << true;
    QTest::newRow("late reply, a page lost after it") << 30 << 60 << false;
    QTest::newRow("late reply, a page lost before it") << 60 << 20 << false;
    // lateAt 0 makes the first app check packet the late one.
    QTest::newRow("late answer to the check itself, a page lost") << 0 << 60 << false;
}

void tst_BootLoader::lateReplyCannotPassTheCheck()
{
    QFETCH(int, lateAt);
    QFETCH(int, forgetPage);
    QFETCH(bool, installed);

    BootLoader boot;
    QVERIFY(boot.loadFirmware(kImage));
    SimBootloaderConfig config;
    config.forgetPage = forgetPage;
    SimCardBootloader card(config);
    Wire wire(boot, card);
    QSignalSpy results(&boot, &BootLoader::notifyBootLoaderResult);

    boot.onReqAppCodeInstall();
    // Packet by packet up to the late one (0: the first app check).
    const auto isLate = [&] {
        // Packet numbers count from 1, so lateAt 30 stops with 30 packets sent and the 30th still
        // pending.
        return lateAt > 0 ? wire.sent.count() == lateAt
                          : commandsOf(wire.sent).endsWith(char(BootProtocol::CMD_APP_CHECK));
    };
    while (!wire.pending.isEmpty() && !isLate()) {
        const QByteArray reply = card.handle(wire.pending.takeFirst());
        // Each reply is handed over as it is, since no loss fault is set here.
        boot.onRxPacket(SimCardBootloader::carrierBody(reply));
    }
    QVERIFY(isLate());
    // The driver has one packet out at a time and waits for its reply before sending the next.
    QCOMPARE(wire.pending.count(), 1);

    // The reply is slow: the packet goes again first, then the reply comes,
    // then the card answers the packet it got twice, and so on.
    const QByteArray reply = card.handle(wire.pending.takeFirst());
    // The resend goes out before the reply to the first copy arrives, so that reply meets a driver
    // already waiting on the copy.
    boot.onTimeout();
    boot.onRxPacket(SimCardBootloader::carrierBody(reply));
    // From here on each reply is one packet behind. The result must still come from an app check
    // the card itself answered.
    wire.run();

    QCOMPARE(results.count(), 1);
    QCOMPARE(results.at(0).at(0).toBool(), installed);
    // Flash matches the image exactly when the install is reported done.
    QCOMPARE(card.state().flash == boot.image().data(), installed);
    // There is at least one app check beyond the first, since the first answer can belong to the
    // packet before it.
    QVERIFY(commandsOf(wire.sent).count(char(BootProtocol::CMD_APP_CHECK)) >= 2);
}

// An install under way to a card that stops answering at its 20th packet:
// the last packet sent is waiting for a reply that will never come.
struct InstallToSilentCard
{
    // Card settings under which replies stop from packet 20 on.
    static SimBootloaderConfig silentFrom20()
    {
        SimBootloaderConfig config;
        config.silentFrom = 20;
        return config;
    }

    // Members start in their declared order, so boot and card exist before wire and results
    // connect to them.
    InstallToSilentCard() : card(silentFrom20()), wire(boot, card), results(&boot, &BootLoader::notifyBootLoaderResult)
    {
        // If the load fails, nothing is sent, and each test's check for a non-empty sent list
        // fails.
        if (boot.loadFirmware(kImage)) {
            boot.onReqAppCodeInstall();
            wire.run();
        }
    }

    BootLoader boot;
    SimCardBootloader card;
    Wire wire;
    QSignalSpy results;
};

void tst_BootLoader::silentCardEndsTheInstall()
{
    InstallToSilentCard install;
    BootLoader &boot = install.boot;
    Wire &wire = install.wire;
    QSignalSpy &results = install.results;
    QVERIFY(!wire.sent.isEmpty());
    const QByteArray last = wire.sent.last();
    const int sentBefore = wire.sent.count();

    // Each timeout up to kMaxResends sends the same packet again and reports nothing.
    for (int i = 1; i <= BootLoader::kMaxResends; ++i) {
        boot.onTimeout();
        wire.run();
        QCOMPARE(wire.sent.count(), sentBefore + i);
        QCOMPARE(wire.sent.last(), last);
        QCOMPARE(results.count(), 0);
    }

    // One silence too many: the attempt fails once and nothing more goes out.
    boot.onTimeout();
    QCOMPARE(results.count(), 1);
    QCOMPARE(results.at(0).at(0).toBool(), false);
    QCOMPARE(boot.state(), int(BootLoader::BLS_IDLE));
    // Once the attempt has failed, a further timeout neither sends nor reports.
    boot.onTimeout();
    QCOMPARE(wire.sent.count(), sentBefore + BootLoader::kMaxResends);
    QCOMPARE(results.count(), 1);
}

void tst_BootLoader::silentCardWhileIdleReportsNothing()
{
    BootLoader boot;
    SimBootloaderConfig config;
    // Silent from the first packet on, so nothing is ever answered.
    config.silentFrom = 1;
    SimCardBootloader card(config);
    Wire wire(boot, card);
    QSignalSpy results(&boot, &BootLoader::notifyBootLoaderResult);

    // Before anything was sent there is nothing to resend.
    boot.onTimeout();
    QCOMPARE(wire.sent.count(), 0);

    boot.onReqGetBslVersion();
    // Three timeouts past the limit: the request goes out once plus kMaxResends copies, and a lone
    // request that runs out of resends reports no result.
    for (int i = 0; i < BootLoader::kMaxResends + 3; ++i)
        boot.onTimeout();
    QCOMPARE(wire.sent.count(), 1 + BootLoader::kMaxResends);
    QCOMPARE(commandsOf(wire.sent), QByteArray(1 + BootLoader::kMaxResends, char(CMD_TX_BSL_VERSION)));
    QCOMPARE(results.count(), 0);
}

// The controller gone: the running install fails once, now, and nothing is
// resent into a link that cannot carry it; an idle bootloader stays quiet.
void tst_BootLoader::lostLinkEndsTheInstallAtOnce()
{
    InstallToSilentCard install;
    BootLoader &boot = install.boot;
    Wire &wire = install.wire;
    QSignalSpy &results = install.results;
    QVERIFY(!wire.sent.isEmpty());
    const int sent = wire.sent.count();
    // onAbort() fails the running install at once, without waiting for further timeouts.
    boot.onAbort();
    QCOMPARE(results.count(), 1);
    QCOMPARE(results.at(0).at(0).toBool(), false);
    QCOMPARE(boot.state(), int(BootLoader::BLS_IDLE));

    // After the abort, neither a timeout nor a second abort sends or reports anything.
    boot.onTimeout();
    boot.onAbort();
    QCOMPARE(wire.sent.count(), sent);
    QCOMPARE(results.count(), 1);
}

void tst_BootLoader::dataRepliesDoNotStep_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("version") << "version";
    QTest::newRow("crc") << "crc";
    QTest::newRow("buffer size") << "buffer size";
}

// A value asked for in the middle of a sequence is taken, and the sequence
// stays where it was.
void tst_BootLoader::dataRepliesDoNotStep()
{
    QFETCH(QString, request);

    BootLoader boot;
    QVERIFY(boot.loadFirmware(kImage));
    SimCardBootloader card;
    Wire wire(boot, card);
    QSignalSpy results(&boot, &BootLoader::notifyBootLoaderResult);

    boot.onReqAppCodeInstall();
    // The identity request is out. Dropping it from pending means it never gets an answer.
    QCOMPARE(boot.state(), int(BootLoader::BLS_GET_DEVICE_ID));
    wire.pending.clear();
    // The data request is the second packet, and its reply is the only one the driver receives.
    requests().value(request)(boot);
    wire.run();

    QCOMPARE(boot.state(), int(BootLoader::BLS_GET_DEVICE_ID));
    // Only the identity and this request were sent; the install took no step.
    QCOMPARE(wire.sent.count(), 2);
    QCOMPARE(results.count(), 0);
    if (request == QLatin1String("version"))
        QCOMPARE(boot.bslVersion(), card.versionNumber());
    else if (request == QLatin1String("crc"))
        QCOMPARE(boot.crcValue(), card.crc(0xD000, 0x2000));
    else
        QCOMPARE(boot.bufferSize(), card.config().bufferSize);
}

void tst_BootLoader::versionReportedOnlyWhenAsked()
{
    BootLoader boot;
    SimCardBootloader card;
    Wire wire(boot, card);
    QSignalSpy versions(&boot, &BootLoader::notifyBslVersion);

    boot.onReqGetBslVersion();
    wire.run();
    QCOMPARE(versions.count(), 1);
    QCOMPARE(versions.at(0).at(0).value<quint32>(), card.versionNumber());

    // A second version reply nobody asked for updates the value silently.
    card.setVersion(bytes("04030201"));
    // The card answers a bare 19 handed to it directly, and that reply reaches the driver without
    // any request.
    boot.onRxPacket(SimCardBootloader::carrierBody(card.handle(bytes("19"))));
    // 04 03 02 01 read low byte first gives 0x01020304.
    QCOMPARE(boot.bslVersion(), quint32(0x01020304));
    QCOMPARE(versions.count(), 1);

    // A version reply too short to hold one changes nothing.
    boot.onRxPacket(bytes("02ffff3a0102"));
    // Two data bytes after the kind are fewer than a version needs, so the earlier value stays.
    QCOMPARE(boot.bslVersion(), quint32(0x01020304));
}

// After a failed attempt the image is still there, and a new attempt runs
// the whole sequence again from the identity check.
void tst_BootLoader::retryNeedsNoReload()
{
    BootLoader boot;
    QVERIFY(boot.loadFirmware(kImage));
    SimBootloaderConfig config;
    config.rejectPage = 3;
    // Page 3 is refused on the first attempt only, so the second attempt can succeed.
    config.rejectPageTimes = 1;
    SimCardBootloader card(config);
    Wire wire(boot, card);
    QSignalSpy results(&boot, &BootLoader::notifyBootLoaderResult);

    boot.onReqAppCodeInstall();
    wire.run();
    QCOMPARE(results.count(), 1);
    QCOMPARE(results.at(0).at(0).toBool(), false);

    // Cleared so that only the second attempt's packets are compared.
    wire.sent.clear();
    boot.onReqAppCodeInstall();
    wire.run();
    QCOMPARE(results.count(), 2);
    QCOMPARE(results.at(1).at(0).toBool(), true);
    // The retry starts again from the identity request, 1E.
    QCOMPARE(wire.sent.first(), bytes("1e"));
    QVERIFY(card.state().flash == boot.image().data());
}

namespace {
// Collects every message text while keepLog is installed. Type and context are ignored.
QStringList g_log;
void keepLog(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_log.append(text);
}
} // namespace

// With tracing on the same packets go out and the same result comes back;
// the log tells the story in state numbers.
void tst_BootLoader::tracingChangesNothing()
{
    // Turns on the driver's debug category for this test only; the rules are reset before the
    // checks.
    QLoggingCategory::setFilterRules(QStringLiteral("vk880.updater.debug=true"));
    BootLoader boot;
    QVERIFY(boot.loadFirmware(kImage));
    SimBootloaderConfig config;
    // The reply to packet 10 is lost, so exactly one resend shows in the log.
    config.lostReplies.append(10);
    SimCardBootloader card(config);
    Wire wire(boot, card);
    QSignalSpy results(&boot, &BootLoader::notifyBootLoaderResult);

    g_log.clear();
    // The previous handler is kept and put back afterwards, so later tests log as before.
    const QtMessageHandler previous = qInstallMessageHandler(keepLog);
    boot.onReqAppCodeInstall();
    wire.run();
    // One timeout resends packet 10, and the run that follows finishes the install.
    boot.onTimeout();
    wire.run();
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    QCOMPARE(results.count(), 1);
    QCOMPARE(results.at(0).at(0).toBool(), true);
    QVERIFY(card.state().flash == boot.image().data());
    // Log lines are compared whole, so their wording and the state numbers in them are part of
    // what is checked.
    QVERIFY(g_log.contains(QStringLiteral("enterState(1)")));
    QVERIFY(g_log.contains(QStringLiteral("enterState(9)")));
    QVERIFY(g_log.contains(QStringLiteral("BLS_FINISH_OK")));
    QVERIFY(g_log.filter(QStringLiteral("RE-SEND LAST PACKET")).size() == 1);
}

// ---------------------------------------------------------------- initialisation

void tst_BootLoader::initLineCard_data()
{
    // Columns: the password the card accepts, whether reading the segment is refused, the commands
    // expected, and the result.
    QTest::addColumn<QString>("cardPassword");
    QTest::addColumn<bool>("refuseRead");
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<bool>("ok");

    // Login 11, read 18, erase 12, write 10, then lock toggle 13.
    QTest::newRow("new card takes the default password")
        << "default" << false << bytes("111813121013") << true;
    // The default password is tried first and refused, then the secret one; each attempt is a
    // single 11.
    QTest::newRow("default refused, secret taken")
        << "secret" << false << bytes("11111813121013") << true;
    // The card's password is neither, so both logins fail and nothing else is sent.
    QTest::newRow("both passwords refused") << "other" << false << bytes("1111") << false;
    // The read is refused, so the driver stops before the erase and the segment is left untouched.
    QTest::newRow("segment not read: nothing erased")
        << "default" << true << bytes("1118") << false;
}

void tst_BootLoader::initLineCard()
{
    QFETCH(QString, cardPassword);
    QFETCH(bool, refuseRead);
    QFETCH(QByteArray, commands);
    QFETCH(bool, ok);

    BootLoader boot;
    QVERIFY(boot.loadFirmware(kImage));
    boot.setSecretPassword(kSecret);
    SimBootloaderConfig config;
    // Any other name keeps the config's own password, which this row expects both logins to miss.
    if (cardPassword == QLatin1String("default"))
        config.password = BootProtocol::defaultPassword();
    else if (cardPassword == QLatin1String("secret"))
        config.password = kSecret;
    // The segment is built around the card's password, with serial 4711 and platform bytes 04 01.
    config.infoA = SimCardBootloader::standardInfoA(4711, config.password, 0x04, 0x01);
    if (refuseRead)
        config.refused.insert(CMD_TX_DATA_BLOCK, SimCardBootloader::MsgLocked);
    SimCardBootloader card(config);
    const QByteArray infoBefore = card.state().infoA;
    Wire wire(boot, card);
    QSignalSpy results(&boot, &BootLoader::notifyBootLoaderResult);
    QSignalSpy serials(&boot, &BootLoader::notifyLineCardSerialNumber);

    // Marks the Password FAIL warning as expected, so QtTest treats it as part of the run rather
    // than an unexpected message.
    if (cardPassword != QLatin1String("default"))
        QTest::ignoreMessage(QtWarningMsg, "Password FAIL");
    // 1234 is the serial the card is to receive.
    boot.onReqInitLineCard(1234);
    wire.run();

    QCOMPARE(results.count(), 1);
    QCOMPARE(results.at(0).at(0).toBool(), ok);
    QCOMPARE(boot.state(), int(BootLoader::BLS_IDLE));
    QCOMPARE(commandsOf(wire.sent).toHex(' '), commands.toHex(' '));
    // The segment ends locked whether initialisation passed or failed.
    QVERIFY(card.state().infoLocked);
    if (!ok) {
        QCOMPARE(card.state().infoA, infoBefore);
        QCOMPARE(serials.count(), 0);
        return;
    }

    // The old serial was reported on the way.
    QCOMPARE(serials.count(), 1);
    // The serial read from the card before writing, 4711 as built above.
    QCOMPARE(serials.at(0).at(0).value<quint32>(), quint32(4711));

    // The card now holds a whole segment: the image's platform, the new serial
    // (stored inverted), the secret password, and a checksum that fits.
    const QByteArray written = card.state().infoA;
    QCOMPARE(written.size(), SimCardBootloader::kInfoASize);
    // The first two bytes, read low byte first, must equal the checksum computed over the rest of
    // the segment.
    const quint16 stored = quint16(quint8(written.at(0)) | (quint8(written.at(1)) << 8));
    QCOMPARE(stored, SimCardBootloader::infoAChecksum(written));
    // C0 16 is the product record's tag and its length, 22.
    QCOMPARE(written.mid(2, 2), bytes("c016"));
    // The image's platform bytes 04 03 have replaced the card's old 04 01.
    QCOMPARE(written.mid(4, 2), bytes("0403"));
    QCOMPARE(written.mid(6, 4), bytes("2dfbffff"));   // ~1234, low byte first
    QCOMPARE(written.mid(10, 16), kSecret);
    // The driver's own copy of the segment serialises to the same 64 bytes.
    QCOMPARE(written, boot.infoA().serialise());
    // From now on the card takes the password it was given.
    QCOMPARE(card.password(), kSecret);
}

void tst_BootLoader::secretPasswordOnlyWhenSixteenBytes()
{
    BootLoader boot;
    QSignalSpy sent(&boot, &BootLoader::reqTxBytes);
    QSignalSpy results(&boot, &BootLoader::notifyBootLoaderResult);

    // No secret password: initialisation and the secret login do nothing.
    boot.onReqInitLineCard(1);
    boot.onReqSendSecretPassword();
    // Fifteen bytes are one short of sixteen, so these calls send nothing either.
    boot.setSecretPassword(kSecret.left(15));
    boot.onReqInitLineCard(1);
    boot.onReqSendSecretPassword();
    QCOMPARE(sent.count(), 0);
    QCOMPARE(results.count(), 0);
    QCOMPARE(boot.state(), int(BootLoader::BLS_IDLE));

    boot.setSecretPassword(kSecret);
    boot.onReqSendSecretPassword();
    QCOMPARE(sent.count(), 1);
    // The secret login is 0x11 followed by the 16 bytes with no address field, while the driver
    // reports the segment's address.
    QCOMPARE(sent.at(0).at(0).toByteArray(), QByteArray(1, char(CMD_RX_PASSWORD)) + kSecret);
    QCOMPARE(boot.lastTxAddress(), InfoASegment::kAddress);
}

// Runs the tests without a GUI application; the moc output included below supplies the slot table.
QTEST_GUILESS_MAIN(tst_BootLoader)
#include "tst_bootloader.moc"

// The line card's bootloader as the simulator runs it: its answer to every
// command, the flash and information segment it keeps, lock and password,
// the faults a scenario switches on, and its replies through the simulated
// controller, byte for byte.

#include "sim/sim_card_bootloader.h"
#include "sim_host_probe.h"

#include <QtTest>

namespace {

// Runs SimCardBootloader on its own and through a simulated controller, checking every reply byte
// for byte. The helpers build bootloader packets. Each is an opcode byte, then for addressed
// commands a three-byte address with the low byte first and a zero third byte, then any data.
// Replies begin 0x3A followed by data, or 0x3B followed by a one-byte message code, where 0 means
// success. Direct tests call handle() in order and inspect state(). Controller tests wrap the
// packets in host frames with bootFrame, run the driver's manual clock, and read the reply packets
// back through SimHostProbe.
constexpr qint64 kReplyWaitUs = 2 * 1000 * 1000;
// Serial the card is built with; standardInfoA turns it into the expected information segment.
constexpr quint32 kSerial = 4711;

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// The password an erased segment holds, all 0xFF; the default card accepts it.
const QByteArray kErasedPassword(SimCardBootloader::kPasswordSize, char(0xFF));
// A fixed 16-byte value that differs from the erased password, used as a wrong password and as a
// configured one.
const QByteArray kSecret = hex("0123456789abcdeffedcba9876543210");
// The 16-byte IV app start carries; tests check that state().iv keeps it.
const QByteArray kIv = hex("798afea9335fbd0c0fa1ee5b5225470e");

// Login is opcode 0x11 followed directly by the password bytes, with no address.
QByteArray login(const QByteArray& password = kErasedPassword)
{
    return QByteArray(1, char(0x11)) + password;
}

// App start at address D000 (bytes 00 D0 00), followed by the IV; a 15-byte IV is refused with
// message 6.
QByteArray appStart(const QByteArray& iv = kIv)
{
    return hex("2100d000") + iv;
}

// Page index 0 maps to kAppStart, so consecutive indexes address consecutive pages.
QByteArray pageAddress(int index)
{
    const int address = SimCardBootloader::kAppStart + index * SimCardBootloader::kPageSize;
    return QByteArray(1, char(0x22)) + char(address & 0xFF) + char(address >> 8) + '\0';
}

// A page of recognisable bytes, different on every page.
QByteArray pageData(int index)
{
    // Byte i of page index is (index*31 + i*5 + 1) & 0xFF, so page 0 starts 01 06 and page 1
    // starts 20 25.
    QByteArray data(SimCardBootloader::kPageSize, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((index * 31 + i * 5 + 1) & 0xFF);
    return data;
}

// Success is message code 0, so ok() equals message(0).
QByteArray ok()
{
    return hex("3b00");
}

QByteArray message(int code)
{
    return hex("3b") + char(code);
}

// Sends packets one after another and keeps the replies.
QByteArrayList sendAll(SimCardBootloader& card, const QByteArrayList& packets)
{
    // A lost or silent reply stays in the list as an empty array, so the replies line up with the
    // packets.
    QByteArrayList replies;
    for (const QByteArray& packet : packets)
        replies << card.handle(packet);
    return replies;
}

// Erase, start, every page of pageData, app check: the replies of the last step.
QByteArray installAll(SimCardBootloader& card)
{
    // Mass erase first, so that the ANDing writes land on 0xFF bytes and the flash ends up equal
    // to allPages().
    card.handle(hex("15"));
    card.handle(appStart());
    for (int page = 0; page < SimCardBootloader::kPageCount; ++page)
        card.handle(pageAddress(page) + pageData(page));
    return card.handle(hex("20"));
}

// The expected flash after a full install: every page's pageData, in order, from app start.
QByteArray allPages()
{
    QByteArray flash;
    for (int page = 0; page < SimCardBootloader::kPageCount; ++page)
        flash += pageData(page);
    return flash;
}

std::unique_ptr<SimDriver> makeDriver(const QByteArray& cardsJson)
{
    // The card's JSON is wrapped into a scenario with one controller. A rejected scenario logs its
    // error and returns null, which callers catch with QVERIFY(driver).
    QString error;
    auto driver = SimDriver::fromScenarioJson("{\"controllers\": [{\"lineCards\": [" + cardsJson + "]}]}", &error);
    if (!driver) {
        qWarning() << "scenario rejected:" << error;
        return nullptr;
    }
    // With the manual clock the driver only moves when host.run or firstPacket advances it, which
    // makes reply timing repeatable.
    driver->setManualClock(true);
    return driver;
}

// A bootloader packet as the host sends it: opcode 2, flags 0, param 0.
QByteArray bootFrame(const QByteArray& packet)
{
    return SimHostProbe::commandFrame(0x02, 0, packet);
}

} // namespace

// The first group of slots drives one SimCardBootloader directly, and the second goes through
// SimDriver and SimHostProbe, so controller framing and scenario parsing are covered too.
class tst_SimCardBootloader : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void flashKeepsWhatIsWritten();
    void appCheckNeedsEveryPage_data();
    void appCheckNeedsEveryPage();
    void massEraseSparesOnlyALockedSegment_data();
    void massEraseSparesOnlyALockedSegment();
    void newSegmentBringsANewPassword();
    void powerUpEndsTheSession();
    void rejectedPage_data();
    void rejectedPage();
    void lockThatDoesNotSet_data();
    void lockThatDoesNotSet();
    void lostAndSilentPackets();
    void refusedCommands();

    void workedExamplesThroughTheController_data();
    void workedExamplesThroughTheController();
    void installThroughTheController();
    void lostReplyLeavesTheCardQuiet();
    void reflashChangesTheReportedVersion();
    void scenarioKeys();
};

// ---------------------------------------------------------------- one card

void tst_SimCardBootloader::answers_data()
{
    // before holds packets sent first, each of which must get a reply; packet is the one under
    // test and reply its exact expected answer.
    QTest::addColumn<QByteArrayList>("before");
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QByteArray>("reply");

    // The segment a default card built with kSerial holds; the read segment row expects exactly
    // these bytes after 0x3A.
    const QByteArray segment = SimCardBootloader::standardInfoA(kSerial, kErasedPassword, 0x04, 0x03);
    const QByteArray page1 = pageAddress(1) + pageData(1);

    // Query commands without an address answer 0x3A followed by their data.
    QTest::newRow("version") << QByteArrayList() << hex("19") << hex("3a01020000");
    QTest::newRow("buffer size") << QByteArrayList() << hex("1a") << hex("3a0401");
    QTest::newRow("device id") << QByteArrayList() << hex("1e") << hex("3a25530102030405060708090a0b0c0d0e");
    QTest::newRow("platform id") << QByteArrayList() << hex("1d") << hex("3a0403");
    QTest::newRow("fast frame") << QByteArrayList() << hex("03") << ok();

    // The capacity check 0x1F accepts C000 and 3FE, and refuses B000 and 0100 with message 6.
    QTest::newRow("flash capacity at C000") << QByteArrayList() << hex("1f00c000") << ok();
    QTest::newRow("ram capacity at 3FE") << QByteArrayList() << hex("1ffe0300") << ok();
    QTest::newRow("capacity between ram and flash") << QByteArrayList() << hex("1f00b000") << message(6);
    QTest::newRow("capacity below ram") << QByteArrayList() << hex("1f000100") << message(6);

    // Reading 0x40 bytes from 10C0 needs a login (message 4); asking for 0x41 runs past the
    // segment (message 6). QByteArray::fromHex skips the space.
    QTest::newRow("read segment without login") << QByteArrayList() << hex("18c0100040 00") << message(4);
    QTest::newRow("read segment") << QByteArrayList{login()} << hex("18c0100040 00") << hex("3a") + segment;
    QTest::newRow("read past the segment") << QByteArrayList{login()} << hex("18c0100041 00") << message(6);
    // A wrong password of the right length gives message 5, while a 15-byte one is a format error,
    // message 8.
    QTest::newRow("wrong password") << QByteArrayList() << login(kSecret) << message(5);
    QTest::newRow("short password") << QByteArrayList() << login(kErasedPassword.left(15)) << message(8);
    // Toggle 0x13 answers the new lock state: the default segment starts locked, so the first
    // toggle opens it (00) and the second locks it again (01).
    QTest::newRow("toggle: open") << QByteArrayList() << hex("13") << hex("3b00");
    QTest::newRow("toggle again: locked") << QByteArrayList{hex("13")} << hex("13") << hex("3b01");
    // Erasing the segment needs both a login (message 4 without one) and an open lock (message 6
    // while locked), and only address 10C0 is accepted.
    QTest::newRow("erase segment while locked") << QByteArrayList{login()} << hex("12c01000") << message(6);
    QTest::newRow("erase segment without login") << QByteArrayList{hex("13")} << hex("12c01000") << message(4);
    QTest::newRow("erase segment") << QByteArrayList{login(), hex("13")} << hex("12c01000") << ok();
    QTest::newRow("erase elsewhere") << QByteArrayList{login(), hex("13")} << hex("12001100") << message(6);
    QTest::newRow("write segment while locked")
        << QByteArrayList{login()} << hex("10c01000") + segment << message(6);

    // CRC 0x16 takes an address and a 16-bit length, low byte first (0x2000 here), and answers the
    // CRC low byte first.
    QTest::newRow("crc of 0x2000 erased bytes from D000")
        << QByteArrayList{hex("15")} << hex("1600d0000020") << hex("3afcff");
    QTest::newRow("crc past the flash") << QByteArrayList() << hex("1600f0000100") << message(6);
    // Blank check over 0x4000 bytes passes only after a mass erase; the default card's old
    // application fails it with message 1.
    QTest::newRow("blank check, erased") << QByteArrayList{hex("15")} << hex("1c00d0004000") << ok();
    QTest::newRow("blank check, old application") << QByteArrayList() << hex("1c00d0004000") << message(1);

    QTest::newRow("app start") << QByteArrayList{hex("15")} << appStart() << ok();
    QTest::newRow("app start elsewhere") << QByteArrayList() << hex("2100c000") + kIv << message(6);
    QTest::newRow("app start, IV short") << QByteArrayList() << appStart(kIv.left(15)) << message(6);
    // Pages need a prior app start, must be aligned to the page grid, no longer than a page, and
    // within the flash; any breach gives message 6.
    QTest::newRow("second page") << QByteArrayList{hex("15"), appStart()} << page1 << ok();
    QTest::newRow("page before app start") << QByteArrayList{hex("15")} << page1 << message(6);
    QTest::newRow("page off the grid")
        << QByteArrayList{appStart()} << hex("2210d000") + pageData(0) << message(6);
    QTest::newRow("page too long") << QByteArrayList{appStart()} << page1 + "x" << message(6);
    QTest::newRow("page past the flash")
        << QByteArrayList{appStart()} << hex("2200f000") + pageData(0) << message(6);
    QTest::newRow("app check without pages") << QByteArrayList{appStart()} << hex("20") << message(1);

    // Malformed packets, such as a bad address, a short address or unexpected data, give message
    // 8, and unsupported opcodes give message 7.
    QTest::newRow("address with its third byte set") << QByteArrayList() << hex("1f00c001") << message(8);
    QTest::newRow("address cut short") << QByteArrayList() << hex("1f00") << message(8);
    QTest::newRow("data where none belongs") << QByteArrayList() << hex("1900") << message(8);
    QTest::newRow("load PC is not offered") << QByteArrayList() << hex("1700d000") << message(7);
    QTest::newRow("unknown command") << QByteArrayList() << hex("2a") << message(7);
    QTest::newRow("empty packet") << QByteArrayList() << QByteArray() << message(8);
}

void tst_SimCardBootloader::answers()
{
    QFETCH(QByteArrayList, before);
    QFETCH(QByteArray, packet);
    QFETCH(QByteArray, reply);

    // Default config, so no faults are active and every earlier packet gets a reply.
    SimCardBootloader card(SimBootloaderConfig(), kSerial);
    for (const QByteArray& earlier : before)
        QVERIFY(!card.handle(earlier).isEmpty());
    // Comparing the hex with spaces makes a failing row print a readable byte diff.
    QCOMPARE(card.handle(packet).toHex(' '), reply.toHex(' '));
    // received records every packet handed to the card, including the last one.
    QCOMPARE(card.state().received.size(), before.size() + 1);
    QCOMPARE(card.state().received.last(), packet);
}

void tst_SimCardBootloader::flashKeepsWhatIsWritten()
{
    SimCardBootloader card;
    // A fresh card holds an old application: kAppSize bytes that are not all erased.
    const QByteArray oldApp = card.state().flash;
    QCOMPARE(oldApp.size(), SimCardBootloader::kAppSize);
    QVERIFY(oldApp.count(char(0xFF)) < oldApp.size());

    QCOMPARE(installAll(card).toHex(), ok().toHex());
    // The full install covers exactly kAppSize, so kPageCount pages of kPageSize fill the
    // application flash.
    QVERIFY(card.state().flash == allPages());
    QCOMPARE(card.state().iv, kIv);
    QCOMPARE(card.state().pagesWritten.size(), SimCardBootloader::kPageCount);
    // The one mass erase inside installAll is the only erase counted.
    QCOMPARE(card.state().massErases, 1);

    // CRC-16 with polynomial 0x1021 from 0xFFFF: "123456789" gives 0x29B1.
    card.handle(hex("15"));
    card.handle(appStart());
    // A page shorter than kPageSize is accepted; only longer ones are refused.
    QCOMPARE(card.handle(pageAddress(0) + "123456789").toHex(), ok().toHex());
    QCOMPARE(card.crc(SimCardBootloader::kAppStart, 9), quint16(0x29B1));
    // Length 0x0009 over the same bytes gives 29B1, sent low byte first as b1 29.
    QCOMPARE(card.handle(hex("1600d0000900")).toHex(), QByteArray("3ab129"));

    // Flash only clears bits: writing over a page that was not erased shows.
    QCOMPARE(card.handle(pageAddress(0) + hex("0f0f")).toHex(), ok().toHex());
    // 0x0f over '1' (0x31) leaves 0x01, and over '2' (0x32) leaves 0x02, so the old bytes were
    // ANDed rather than replaced.
    QCOMPARE(card.state().flash.left(2).toHex(), QByteArray("0102"));   // '1' & 0x0f, '2' & 0x0f
}

void tst_SimCardBootloader::appCheckNeedsEveryPage_data()
{
    QTest::addColumn<int>("forgetPage");
    QTest::addColumn<int>("skipPage");
    QTest::addColumn<bool>("restart");
    QTest::addColumn<bool>("complete");

    // forgetPage makes the card acknowledge a page but drop it; skipPage leaves one page out;
    // restart sends app start again after all pages.
    QTest::newRow("every page") << -1 << -1 << false << true;
    QTest::newRow("one page never sent") << -1 << 77 << false << false;
    QTest::newRow("page acknowledged but forgotten") << 9 << -1 << false << false;
    QTest::newRow("a new app start forgets the pages") << -1 << -1 << true << false;
}

void tst_SimCardBootloader::appCheckNeedsEveryPage()
{
    QFETCH(int, forgetPage);
    QFETCH(int, skipPage);
    QFETCH(bool, restart);
    QFETCH(bool, complete);

    SimBootloaderConfig config;
    // -1 leaves every page kept.
    config.forgetPage = forgetPage;
    SimCardBootloader card(config);
    card.handle(hex("15"));
    card.handle(appStart());
    // Every page sent still answers ok, even the forgotten one, so only the app check can reveal
    // the gap.
    for (int page = 0; page < SimCardBootloader::kPageCount; ++page)
        if (page != skipPage)
            QCOMPARE(card.handle(pageAddress(page) + pageData(page)).toHex(), ok().toHex());
    if (restart)
        card.handle(appStart());
    QCOMPARE(card.handle(hex("20")).toHex(), (complete ? ok() : message(1)).toHex());
    // A second app start clears the record of written pages but not their bytes, so the flash
    // still matches; a skipped or forgotten page leaves it different.
    QCOMPARE(card.state().flash == allPages(), complete || restart);
}

void tst_SimCardBootloader::massEraseSparesOnlyALockedSegment_data()
{
    QTest::addColumn<bool>("locked");
    QTest::newRow("locked segment kept") << true;
    QTest::newRow("open segment erased") << false;
}

void tst_SimCardBootloader::massEraseSparesOnlyALockedSegment()
{
    QFETCH(bool, locked);

    SimBootloaderConfig config;
    // infoLocked sets the lock state the card starts with; its segment is still the standard one
    // built from the serial.
    config.infoLocked = locked;
    SimCardBootloader card(config, kSerial);
    const QByteArray segment = card.state().infoA;
    QCOMPARE(segment, SimCardBootloader::standardInfoA(kSerial, kErasedPassword, 0x04, 0x03));

    QCOMPARE(card.handle(hex("15")).toHex(), ok().toHex());
    QCOMPARE(card.state().flash, QByteArray(SimCardBootloader::kAppSize, char(0xFF)));
    // A locked segment survives mass erase unchanged, while an open one becomes kInfoASize bytes
    // of 0xFF along with the flash.
    QCOMPARE(card.state().infoA, locked ? segment : QByteArray(SimCardBootloader::kInfoASize, char(0xFF)));
}

// The card takes the password its information segment holds, so writing a
// segment with another one changes who may log in.
void tst_SimCardBootloader::newSegmentBringsANewPassword()
{
    SimBootloaderConfig config;
    // The configured password goes into the segment the card builds, so the erased password is
    // refused.
    config.password = kSecret;
    SimCardBootloader card(config, kSerial);
    QCOMPARE(card.password(), kSecret);
    QCOMPARE(card.handle(login()).toHex(), message(5).toHex());
    QVERIFY(!card.state().loggedIn);

    const QByteArray next = SimCardBootloader::standardInfoA(1234, kErasedPassword.left(8) + kSecret.left(8), 4, 3);
    // Log in, open the lock, erase the segment, write the new one, and lock again; each step
    // depends on the one before.
    const QByteArrayList replies = sendAll(card, {login(kSecret), hex("13"), hex("12c01000"),
                                                  hex("10c01000") + next, hex("13")});
    QCOMPARE(replies, (QByteArrayList{ok(), hex("3b00"), ok(), ok(), hex("3b01")}));
    QCOMPARE(card.state().infoA, next);
    QVERIFY(card.state().infoLocked);
    // Serial 1234 is kept inverted, low byte first.
    QCOMPARE(card.state().infoA.mid(6, 4).toHex(), QByteArray("2dfbffff"));
    // The checksum infoAChecksum computes sits in the first two bytes, low byte first.
    QCOMPARE(SimCardBootloader::infoAChecksum(next),
             quint16(quint8(next.at(0)) | (quint8(next.at(1)) << 8)));

    // The old password stops working at once, and the 16 bytes at offset 10 of the new segment log
    // in.
    QCOMPARE(card.handle(login(kSecret)).toHex(), message(5).toHex());
    QCOMPARE(card.handle(login(next.mid(10, 16))).toHex(), ok().toHex());
}

void tst_SimCardBootloader::powerUpEndsTheSession()
{
    SimCardBootloader card;
    // Logged in and app started, with page 0 written.
    sendAll(card, {login(), hex("15"), appStart(), pageAddress(0) + pageData(0)});
    QVERIFY(card.state().loggedIn);
    QVERIFY(card.state().appStarted);

    // Power-up keeps flash but drops the login and the app start, so page writes need a new app
    // start and segment reads a new login.
    card.powerUp();
    QVERIFY(!card.state().loggedIn);
    QVERIFY(!card.state().appStarted);
    QCOMPARE(card.state().flash.left(SimCardBootloader::kPageSize), pageData(0));
    QCOMPARE(card.handle(pageAddress(1) + pageData(1)).toHex(), message(6).toHex());
    QCOMPARE(card.handle(hex("18c0100040 00")).toHex(), message(4).toHex());
}

void tst_SimCardBootloader::rejectedPage_data()
{
    // times is how often page 5 is refused; 0 means every time.
    QTest::addColumn<int>("times");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("attempts");     // attempts until the page is taken, 0 never

    QTest::newRow("always refused with code 5") << 0 << 5 << 0;
    QTest::newRow("refused twice, then taken") << 2 << 5 << 3;
    QTest::newRow("refused once with code 1") << 1 << 1 << 2;
}

void tst_SimCardBootloader::rejectedPage()
{
    QFETCH(int, times);
    QFETCH(int, code);
    QFETCH(int, attempts);

    constexpr int kPage = 5;
    constexpr int kTries = 4;
    SimBootloaderConfig config;
    // Only page kPage is refused, with code rejectPageCode, for rejectPageTimes attempts.
    config.rejectPage = kPage;
    config.rejectPageCode = quint8(code);
    config.rejectPageTimes = times;
    SimCardBootloader card(config);
    card.handle(hex("15"));
    card.handle(appStart());
    // The page before kPage is accepted normally, so the fault is tied to the one index.
    QCOMPARE(card.handle(pageAddress(kPage - 1) + pageData(kPage - 1)).toHex(), ok().toHex());
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        // Taken once the attempt number reaches attempts; with times 2 and attempts 3, tries 1 and
        // 2 are refused and tries 3 and 4 are taken.
        const bool taken = attempts != 0 && attempt >= attempts;
        QCOMPARE(card.handle(pageAddress(kPage) + pageData(kPage)).toHex(),
                 (taken ? ok() : message(code)).toHex());
        // A refused page is never recorded as written.
        QCOMPARE(card.state().pagesWritten.contains(kPage), taken);
    }
    // A refused page is not stored: the erased bytes stay.
    if (attempts == 0)
        QCOMPARE(card.state().flash.mid(kPage * SimCardBootloader::kPageSize, SimCardBootloader::kPageSize),
                 QByteArray(SimCardBootloader::kPageSize, char(0xFF)));
}

void tst_SimCardBootloader::lockThatDoesNotSet_data()
{
    // stuck is how many toggles that should lock leave the segment open; -1 means none ever lock,
    // 0 means none stick.
    QTest::addColumn<int>("stuck");
    QTest::addColumn<QByteArray>("answers");   // one lock state per toggle

    QTest::newRow("sets on the third toggle") << 2 << hex("000001");
    QTest::newRow("never sets") << -1 << hex("000000000000");
    QTest::newRow("plain toggling") << 0 << hex("010001");
}

void tst_SimCardBootloader::lockThatDoesNotSet()
{
    QFETCH(int, stuck);
    QFETCH(QByteArray, answers);

    SimBootloaderConfig config;
    // Starting open means the first toggle tries to lock, so stuck toggles show up at once as 00.
    config.infoLocked = false;
    config.stuckLockToggles = stuck;
    SimCardBootloader card(config);
    // Each byte of answers is the lock code one toggle must return; the segment must be locked
    // exactly when that byte is 1.
    for (char answer : answers) {
        QCOMPARE(card.handle(hex("13")).toHex(), message(quint8(answer)).toHex());
        QCOMPARE(card.state().infoLocked, answer == 1);
    }
}

// Packets count from 1 in arrival order; a lost command counts but never
// reaches the card, a lost reply is acted on but not answered.
void tst_SimCardBootloader::lostAndSilentPackets()
{
    SimBootloaderConfig config;
    config.infoLocked = false;
    // Lost and silent positions count packets from 1, in arrival order.
    config.lostReplies = {2};
    config.lostCommands = {3};
    config.silentFrom = 5;
    SimCardBootloader card(config);

    // Trace: 1 answers; 2 locks but its reply is lost; 3 is dropped before reaching the card; 4
    // unlocks and answers 00; from 5 on the card is silent and no longer records packets.
    const QByteArrayList replies = sendAll(card, {hex("19"), hex("13"), hex("13"), hex("13"), hex("19"), hex("13")});
    QCOMPARE(replies, (QByteArrayList{hex("3a01020000"), QByteArray(), QByteArray(), hex("3b00"),
                                      QByteArray(), QByteArray()}));
    // received lists packets 1, 2 and 4 only, since neither a lost command nor a silent packet is
    // recorded.
    QCOMPARE(card.state().received, (QByteArrayList{hex("19"), hex("13"), hex("13")}));
    QVERIFY(!card.state().infoLocked);
}

void tst_SimCardBootloader::refusedCommands()
{
    SimBootloaderConfig config;
    // refused maps an opcode to the message code returned in place of its normal action.
    config.refused.insert(0x15, 1);
    config.refused.insert(0x1E, 0);
    SimCardBootloader card(config);
    const QByteArray oldApp = card.state().flash;

    QCOMPARE(card.handle(hex("15")).toHex(), message(1).toHex());
    // Refusing with code 0 makes device id answer 3B 00 instead of its data.
    QCOMPARE(card.handle(hex("1e")).toHex(), ok().toHex());
    QCOMPARE(card.state().flash, oldApp);
    // A refused mass erase changes nothing and is not counted.
    QCOMPARE(card.state().massErases, 0);
}

// ---------------------------------------------------------------- through the controller

void tst_SimCardBootloader::workedExamplesThroughTheController_data()
{
    QTest::addColumn<QByteArray>("frame");       // the downstream frame after the sync byte
    QTest::addColumn<QByteArray>("packet");      // the bootloader packet inside it
    QTest::addColumn<QByteArray>("body");        // the card's reply packet body

    // The card's address digits before any identify: 1, sent as 01 FF.
    QTest::newRow("version request") << hex("02ffff1905007e61") << hex("19") << hex("0201ff3a01020000");
    QTest::newRow("capacity check at C000")
        << hex("02ffff1f05c0020100 25f0") << hex("1f00c000") << hex("0201ff3b00");
}

void tst_SimCardBootloader::workedExamplesThroughTheController()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, packet);
    QFETCH(QByteArray, body);

    auto driver = makeDriver("{\"pairs\": 20, \"blockManufacturer\": 6, \"blockType\": 1}");
    QVERIFY(driver);
    SimHostProbe host(*driver);
    // The host must select the line cards before it sends frames to them.
    host.selectLineCards();
    QVERIFY(host.sendFrame(frame));
    host.run(kReplyWaitUs);
    const auto packets = host.takePackets();
    QVERIFY(host.framesOk());
    // Exactly one reply packet, with its bytes equal to body after the controller decodes it.
    QCOMPARE(packets.size(), 1);
    QCOMPARE(packets.at(0).first, 0);
    QCOMPARE(packets.at(0).second.toHex(' '), body.toHex(' '));

    const SimCardBootloaderState state = driver->state(0).lineCards.at(0).bootloader;
    // The card saw only the inner bootloader packet, so the controller unwrapped it exactly.
    QCOMPARE(state.received, QByteArrayList{packet});
}

// A whole install through the controller: the card's flash, as the
// controller state shows it, ends up holding every page; replies carry the
// address identify gave the card.
void tst_SimCardBootloader::installThroughTheController()
{
    // The card starts with its segment open so the toggle in the sequence can lock it.
    auto driver = makeDriver("{\"bootloader\": {\"infoLocked\": false}}");
    QVERIFY(driver);
    SimHostProbe host(*driver);
    host.selectLineCards();
    // Identify with param 3 gives the card address 3, which replies then carry as 03 ff.
    QVERIFY(host.send(0x84, 3));

    QByteArrayList packets = {hex("1e"), hex("13"), hex("15"), appStart()};
    for (int page = 0; page < SimCardBootloader::kPageCount; ++page)
        packets << pageAddress(page) + pageData(page);
    packets << hex("20");
    for (const QByteArray& packet : packets) {
        QVERIFY(host.sendFrame(bootFrame(packet)));
        const QByteArray body = host.firstPacket(0, kReplyWaitUs);
        // Device id alone replies with data (0x3A); every other packet replies with a message
        // (0x3B).
        QCOMPARE(body.left(4).toHex(' '), QByteArray(packet == hex("1e") ? "02 03 ff 3a" : "02 03 ff 3b"));
        if (packet != hex("1e"))
            QCOMPARE(body.mid(4).toHex(), QByteArray(packet == hex("13") ? "01" : "00"));
    }

    const SimLineCardState card = driver->state(0).lineCards.at(0);
    QVERIFY(card.bootloader.flash == allPages());
    QVERIFY(card.bootloader.infoLocked);
    QCOMPARE(card.bootloader.iv, kIv);
    // Every packet reached the card in order, so nothing was lost in framing.
    QCOMPARE(card.bootloader.received, packets);
    QCOMPARE(card.bootloader.infoA.size(), SimCardBootloader::kInfoASize);
}

void tst_SimCardBootloader::lostReplyLeavesTheCardQuiet()
{
    // The first bootloader packet's reply is lost.
    auto driver = makeDriver("{\"bootloader\": {\"lostReplies\": [1]}}");
    QVERIFY(driver);
    SimHostProbe host(*driver);
    host.selectLineCards();

    QVERIFY(host.sendFrame(bootFrame(hex("13"))));
    host.run(kReplyWaitUs);
    QVERIFY(host.takePackets().isEmpty());
    // The toggle happened all the same; the resend toggles again.
    QVERIFY(!driver->state(0).lineCards.at(0).bootloader.infoLocked);
    QVERIFY(host.sendFrame(bootFrame(hex("13"))));
    // Address digits 01 ff come before identify; 01 is the segment locked again.
    QCOMPARE(host.firstPacket(0, kReplyWaitUs).toHex(' '), QByteArray("02 01 ff 3b 01"));
}

// The version a version request reports is the one the flash version reply
// carries first, and a reflash replaces it.
void tst_SimCardBootloader::reflashChangesTheReportedVersion()
{
    // bootloaderVersion is what the card reports first; the bundled version is what command 0x07
    // writes.
    auto driver = makeDriver(R"({"bootloaderVersion": "01020000", "bundledBootloaderVersion": "05030000"})");
    QVERIFY(driver);
    SimHostProbe host(*driver);
    host.selectLineCards();

    QVERIFY(host.sendFrame(bootFrame(hex("19"))));
    QCOMPARE(host.firstPacket(0, kReplyWaitUs).toHex(' '), QByteArray("02 01 ff 3a 01 02 00 00"));
    // Command 0x07 with no param reflashes the bootloader.
    QVERIFY(host.send(0x07));
    QCOMPARE(host.firstPacket(0, kReplyWaitUs).toHex(' '), QByteArray("07 01 ff 01"));
    QVERIFY(host.sendFrame(bootFrame(hex("19"))));
    QCOMPARE(host.firstPacket(0, kReplyWaitUs).toHex(' '), QByteArray("02 01 ff 3a 05 03 00 00"));
    // Line card state reports the new version too.
    QCOMPARE(driver->state(0).lineCards.at(0).bootloaderVersion.toHex(), QByteArray("05030000"));
}

void tst_SimCardBootloader::scenarioKeys()
{
    const QByteArray json = R"({"controllers": [{"lineCards": [{"bootloader": {
        "deviceId": "2554aa", "platformId": "0501", "bufferSize": 512,
        "ramStart": 256, "ramLast": 2047, "flashStart": 32768,
        "password": "0123456789abcdeffedcba9876543210", "infoLocked": false,
        "rejectPage": 127, "rejectPageCode": 9, "rejectPageTimes": 4, "forgetPage": 3,
        "lostReplies": [2, 7], "lostCommands": [5], "silentFrom": 300, "stuckLockToggles": -1,
        "refuse": {"20": 1, "1E": 6}}}]}]})";
    SimScenario scenario;
    QString error;
    // Numbers arrive in decimal (flashStart 32768 is 0x8000), byte values as hex strings, and the
    // keys of refuse as hex opcodes.
    QVERIFY2(parseSimScenario(json, &scenario, &error), qPrintable(error));
    const SimBootloaderConfig boot = scenario.controllers.at(0).lineCards.at(0).bootloader;
    QCOMPARE(boot.deviceId, hex("2554aa"));
    QCOMPARE(boot.platformId, hex("0501"));
    QCOMPARE(int(boot.bufferSize), 512);
    QCOMPARE(int(boot.ramStart), 256);
    QCOMPARE(int(boot.ramLast), 2047);
    QCOMPARE(int(boot.flashStart), 0x8000);
    QCOMPARE(boot.password, kSecret);
    // Without an infoA key the segment stays empty in the config; the card builds it from serial
    // and password when constructed.
    QVERIFY(boot.infoA.isEmpty());
    QVERIFY(!boot.infoLocked);
    QCOMPARE(boot.rejectPage, 127);
    QCOMPARE(int(boot.rejectPageCode), 9);
    QCOMPARE(boot.rejectPageTimes, 4);
    QCOMPARE(boot.forgetPage, 3);
    QCOMPARE(boot.lostReplies, (QVector<int>{2, 7}));
    QCOMPARE(boot.lostCommands, QVector<int>{5});
    QCOMPARE(boot.silentFrom, 300);
    QCOMPARE(boot.stuckLockToggles, -1);
    QCOMPARE(boot.refused.size(), 2);
    QCOMPARE(int(boot.refused.value(0x20)), 1);
    QCOMPARE(int(boot.refused.value(0x1E)), 6);

    // A card without the key has the defaults, its segment built from its serial.
    const SimBootloaderConfig plain;
    // The same scenario object is parsed again, so its old contents are replaced.
    QVERIFY(parseSimScenario(R"({"controllers": [{"lineCards": [{"serial": 99}]}]})", &scenario, &error));
    const SimLineCardConfig card = scenario.controllers.at(0).lineCards.at(0);
    QCOMPARE(card.bootloader.deviceId, plain.deviceId);
    // rejectPage defaults to -1, so no page is refused.
    QCOMPARE(card.bootloader.rejectPage, -1);
    const SimCardBootloader built(card.bootloader, card.serialNumber);
    // A card built with serial 99 and default config holds the standard segment with the erased
    // password.
    QCOMPARE(built.state().infoA, SimCardBootloader::standardInfoA(99, kErasedPassword, 0x04, 0x03));
}

QTEST_GUILESS_MAIN(tst_SimCardBootloader)
#include "tst_sim_card_bootloader.moc"

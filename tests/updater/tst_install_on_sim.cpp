// A whole firmware install of a real embedded image through the real updater
// controller, its I/O thread and the simulated line card: the packets in their
// order, the card's flash equal to the image byte for byte, and what lost
// replies, lost commands, refused pages and a wrong or silent card do to it.

#include "link/vr880_controller.h"
#include "sim/sim_driver.h"
#include "support/sim_clock_pump.h"
#include "updater/bootloader.h"
#include "updater/bootloader_link.h"
#include "updater/firmware_image.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const QString kImage = QString::fromLatin1(FirmwareResources::kRandmVsCompact20);

// The simulated device runs on a clock the test moves (SimClockPump): the
// link's own waits and the controller's reply timeouts pass on it, so every
// time on the line keeps its proportions however fast the machine is.
// Bounds, in device time, for things that end on their own well before: a
// whole install is about half a minute of line time, and a silent card takes
// six reply timeouts to give up.
constexpr int kInstallWaitMs = 120000;
constexpr int kWaitMs = 20000;
// The shortest frame interval of a one-card controller: a slot byte and two
// framing bytes at 9600 baud.
constexpr int kFastestFrameIntervalUs = 3440;

QtMessageHandler previousHandler = nullptr;
void quietDebug(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtDebugMsg && type != QtWarningMsg && previousHandler)
        previousHandler(type, context, text);
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

QByteArray le16(quint16 value)
{
    return QByteArray(1, char(value & 0xFF)) + char(value >> 8);
}

// What the card must receive for one clean install of `image`, starting from
// a locked information segment.
QList<QByteArray> installPackets(const FirmwareImage &image)
{
    QList<QByteArray> packets{hex("1e"), hex("1f00c000"), hex("1ffe0300"),
                              hex("13"), hex("13"),   // unlocked, then locked
                              hex("15"), hex("2100d000") + image.cryptoIv()};
    for (int page = 0; page < image.pageCount(); ++page)
        packets << hex("22") + le16(image.getPageAddress(page)) + char(0) + image.page(page);
    packets << hex("20");
    return packets;
}

} // namespace

class tst_InstallOnSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void wholeInstall();
    void installWithFaults_data();
    void installWithFaults();
    void unplugAnywhereThenInstallAgain_data();
    void unplugAnywhereThenInstallAgain();

private:
    // One controller with the one-card setup and the given card bootloader
    // settings, connected for a bootloader session with the image loaded.
    // A frame interval of 0 keeps the controller's own.
    bool connectSession(const QByteArray &bootloaderJson, int frameIntervalUs = 0);
    // Opens the bootloader session on the controller already made.
    bool openSession();
    SimCardBootloaderState card() const { return sim->state(0).lineCards.value(0).bootloader; }
    // Moves device time on until the install's result is in.
    bool waitForResult(const QSignalSpy &results)
    {
        return pump.runUntil([&results] { return !results.isEmpty(); }, kInstallWaitMs);
    }

    FirmwareImage image;
    SimDriver *sim = nullptr;
    SimClockPump pump;
    std::unique_ptr<VR880Controller> ctl;
};

void tst_InstallOnSim::initTestCase()
{
    previousHandler = qInstallMessageHandler(quietDebug);
    QVERIFY(loadFirmwareImage(image, kImage));
    QCOMPARE(image.pageCount(), 128);
}

void tst_InstallOnSim::cleanup()
{
    pump.clearControllers();
    pump.attach(nullptr);
    ctl.reset();
    FtdiDriver::install(nullptr);
    sim = nullptr;
}

bool tst_InstallOnSim::connectSession(const QByteArray &bootloaderJson, int frameIntervalUs)
{
    const QByteArray interval =
        frameIntervalUs > 0 ? R"("frameIntervalUs": )" + QByteArray::number(frameIntervalUs) + "," : QByteArray();
    const QByteArray json = R"({
        "controllers": [{"description": "VR880", )" + interval + R"(
        "eeprom": {"maxPower": 500, "cbusFunctions": [8, 8, 1, 5], "batteryChargeEnable": false,
                   "driverType": 0},
        "lineCards": [{"serial": 100301, "blockManufacturer": 6, "blockType": 1, "pairs": 20,
                       "bootloaderVersion": "01020000", "bootloader": )" + bootloaderJson + "}]}]}";
    QString error;
    std::unique_ptr<SimDriver> driver = SimDriver::fromScenarioJson(json, &error);
    if (!driver) {
        qWarning() << "scenario refused:" << error;
        return false;
    }
    sim = driver.get();
    FtdiDriver::install(std::move(driver));
    pump.attach(sim);

    ctl = std::make_unique<VR880Controller>();
    pump.addController(ctl.get());
    BootLoaderLink::attach(ctl.get());
    if (!ctl->loadFirmware(kImage))
        return false;
    return openSession();
}

bool tst_InstallOnSim::openSession()
{
    // The session opens with a version request; its answer shows the whole
    // road works before the install starts.
    QSignalSpy versions(ctl.get(), &VR880Controller::notifyBootLoaderVersion);
    ctl->onReqBootLoaderConnect();
    if (!pump.runUntil([&versions] { return !versions.isEmpty(); }, kWaitMs))
        return false;
    return versions.at(0).at(0).value<quint32>() == 0x00000201u;
}

void tst_InstallOnSim::wholeInstall()
{
    QVERIFY(connectSession(R"({"infoLocked": true})"));
    QCOMPARE(BootLoaderLink::attach(ctl.get()), BootLoaderLink::attach(ctl.get()));

    QSignalSpy results(ctl.get(), &VR880Controller::notifyBootLoaderResult);
    QSignalSpy progress(ctl.get(), &VR880Controller::notifyInstallProgress);
    QSignalSpy resends(ctl.get(), &VR880Controller::reqBootLoaderResend);
    QSignalSpy serious(ctl.get(), &VR880Controller::notifySeriousError);
    ctl->onReqBootLoaderFirmwareInstall();
    QVERIFY(waitForResult(results));
    QCOMPARE(results.count(), 1);
    QCOMPARE(results.at(0).at(0).toBool(), true);

    const SimCardBootloaderState state = card();
    QList<QByteArray> expected{hex("19")};
    expected << installPackets(image);
    QCOMPARE(state.received.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(state.received.at(i).toHex(' '), expected.at(i).toHex(' '));
    QVERIFY(state.flash == image.data());
    QCOMPARE(state.iv, image.cryptoIv());
    QVERIFY(state.infoLocked);
    QCOMPARE(state.massErases, 1);

    QCOMPARE(resends.count(), 0);
    QCOMPARE(serious.count(), 0);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toInt(), image.pageCount());
    QCOMPARE(progress.last().at(1).toInt(), image.pageCount());
    // Nothing is left in flight once the result is in.
    QVERIFY(pump.runUntil([this] { return !ctl->isAwaitingReply(); }, kWaitMs));
}

void tst_InstallOnSim::installWithFaults_data()
{
    QTest::addColumn<QByteArray>("bootloader");   // the card's bootloader settings
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("resends");             // resend requests the controller made
    QTest::addColumn<QByteArray>("lastPacket");   // start of the last packet the card took
    QTest::addColumn<bool>("flashIsImage");

    // Packets are counted from the session's version request: the install's
    // device id request is 2, the first page 9, page n is n + 9.
    const QByteArray page10 = hex("22") + le16(0xD000 + 10 * 64);
    QTest::newRow("lost reply to a page")
        << QByteArray(R"({"lostReplies": [19]})") << true << 1 << hex("20") << true;
    QTest::newRow("lost reply to the lock toggle")
        << QByteArray(R"({"lostReplies": [5]})") << true << 1 << hex("20") << true;
    QTest::newRow("page refused")
        << QByteArray(R"({"rejectPage": 10, "rejectPageCode": 5})") << false << 0 << page10 << false;
    QTest::newRow("page acknowledged but not stored")
        << QByteArray(R"({"forgetPage": 10})") << false << 0 << hex("20") << false;
    QTest::newRow("another device")
        << QByteArray(R"({"deviceId": "2554"})") << false << 0 << hex("1e") << false;
    QTest::newRow("flash too small")
        << QByteArray(R"({"flashStart": 57344})") << false << 0 << hex("1f00c000") << false;
    // The bootloader gives up on a card that stays silent through its resends.
    QTest::newRow("card falls silent")
        << QByteArray(R"({"silentFrom": 19})") << false << BootLoader::kMaxResends + 1
        << hex("22") + le16(0xD000 + 9 * 64) << false;
}

void tst_InstallOnSim::installWithFaults()
{
    QFETCH(QByteArray, bootloader);
    QFETCH(bool, ok);
    QFETCH(int, resends);
    QFETCH(QByteArray, lastPacket);
    QFETCH(bool, flashIsImage);

    QVERIFY(connectSession(bootloader));
    QSignalSpy results(ctl.get(), &VR880Controller::notifyBootLoaderResult);
    QSignalSpy resendRequests(ctl.get(), &VR880Controller::reqBootLoaderResend);
    ctl->onReqBootLoaderFirmwareInstall();
    QVERIFY(waitForResult(results));
    QCOMPARE(results.at(0).at(0).toBool(), ok);
    QCOMPARE(resendRequests.count(), resends);

    // One result per attempt, and a failed attempt sends nothing more, not
    // even after the reply timeout.
    if (!ok) {
        const int taken = card().received.size();
        pump.run(2 * VR880Controller::kBootLoaderConnectTimeoutMs + 500);
        QCOMPARE(card().received.size(), taken);
    }
    QCOMPARE(results.count(), 1);
    const SimCardBootloaderState state = card();
    QCOMPARE(state.received.last().left(lastPacket.size()).toHex(' '), lastPacket.toHex(' '));
    QCOMPARE(state.flash == image.data(), flashIsImage);
}

void tst_InstallOnSim::unplugAnywhereThenInstallAgain_data()
{
    QTest::addColumn<int>("exchange");   // the install's frame the controller is lost at

    // One install is 136 exchanges; every eighth, and the last.
    const int exchanges = 7 + image.pageCount() + 1;
    for (int exchange = 1; exchange <= exchanges; exchange += 8)
        QTest::addRow("exchange %d", exchange) << exchange;
    QTest::addRow("exchange %d", exchanges) << exchanges;
}

void tst_InstallOnSim::unplugAnywhereThenInstallAgain()
{
    QFETCH(int, exchange);
    // The controller runs at its fastest frame interval, so the many installs
    // of this sweep take less device time; the line is paced all the same.
    QVERIFY(connectSession(R"({"infoLocked": true})", kFastestFrameIntervalUs));

    // The cable comes out just as the frame of that exchange is handed to
    // the worker.
    int frames = 0;
    const QMetaObject::Connection pull =
        connect(ctl.get(), &VR880Controller::reqWrite, this, [&frames, exchange, this] {
            if (++frames == exchange)
                sim->setPlugged(0, false);
        });
    QSignalSpy results(ctl.get(), &VR880Controller::notifyBootLoaderResult);
    QSignalSpy serious(ctl.get(), &VR880Controller::notifySeriousError);
    ctl->onReqBootLoaderFirmwareInstall();
    // The install ends with a result however far it got: no wait without an
    // end. Success only ever comes with the whole image in the card.
    QVERIFY(waitForResult(results));
    disconnect(pull);
    QCOMPARE(frames, exchange);
    if (results.at(0).at(0).toBool()) {
        QVERIFY(card().flash == image.data());
    } else {
        QVERIFY(!serious.isEmpty());
        QCOMPARE(serious.at(0).at(0).toInt(), 1);
    }
    // Nothing is left waiting on a link that cannot answer.
    QVERIFY(pump.runUntil([this] { return !ctl->isAwaitingReply(); }, kWaitMs));
    // Nor does a result come later, once a reply timeout has had its time.
    pump.run(VR880Controller::kBootLoaderConnectTimeoutMs);
    QCOMPARE(results.count(), 1);

    // Back in, a new session and a new install put the whole image in.
    sim->setPlugged(0, true);
    QVERIFY(openSession());
    results.clear();
    ctl->onReqBootLoaderFirmwareInstall();
    QVERIFY(waitForResult(results));
    QCOMPARE(results.count(), 1);
    QCOMPARE(results.at(0).at(0).toBool(), true);
    QVERIFY(card().flash == image.data());
}

QTEST_MAIN(tst_InstallOnSim)
#include "tst_install_on_sim.moc"

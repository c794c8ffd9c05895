// VR880Controller in the updater build: only christened controllers are
// opened, a pause stops the tick, an I/O error pauses in full, a short frame
// interval reply is a serious error, and bootloader packets are handed on.

#include "link/line_card_info.h"
#include "link/vr880_controller.h"
#include "sim/sim_driver.h"
#include "vr880_controller_streams.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace ControllerStreams;

namespace {

// Handler that was active before initTestCase; quietDebug passes messages on to it, and it stays
// null until then.
QtMessageHandler previousHandler = nullptr;
void quietDebug(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Debug messages are dropped. Warnings and worse go to the saved handler, and are also dropped
    // if no handler was saved.
    if (type != QtDebugMsg && previousHandler)
        previousHandler(type, context, text);
}

// One controller with the given USB description, a GPS with a fix at once
// and no line cards.
SimDriver *installSim(const QByteArray &description)
{
    SimScenario scenario;
    SimControllerConfig controller = defaultControllerConfig(description, "0000042");
    // With a zero fix delay, notifyGpsSelected can fire soon after startup, and
    // ioErrorPausesInFull waits for that signal.
    controller.gps.fixDelayMs = 0;
    scenario.controllers.append(controller);
    auto driver = std::make_unique<SimDriver>(scenario);
    SimDriver *sim = driver.get();
    // FtdiDriver now owns the driver. The returned raw pointer stays usable only until cleanup
    // installs nullptr.
    FtdiDriver::install(std::move(driver));
    return sim;
}

} // namespace

class tst_VR880ControllerUpdater : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void opensChristenedControllersOnly_data();
    void opensChristenedControllersOnly();
    void pauseStopsTheTick();
    void ioErrorPausesInFull();
    void frameIntervalReplies_data();
    void frameIntervalReplies();
    void bootLoaderPacketIsHandedOn();

private:
    // Kept as a member so cleanup can destroy it after each test function and before the driver is
    // removed.
    std::unique_ptr<VR880Controller> ctl;
};

void tst_VR880ControllerUpdater::initTestCase()
{
    previousHandler = qInstallMessageHandler(quietDebug);
}

void tst_VR880ControllerUpdater::cleanup()
{
    // The controller closes its device before the driver goes.
    ctl.reset();
    // Installing nullptr drops the SimDriver, so any pointer returned by installSim is invalid
    // after this.
    FtdiDriver::install(nullptr);
}

void tst_VR880ControllerUpdater::opensChristenedControllersOnly_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<bool>("opened");
    // Only the christened description should open. The factory row still gets one
    // notifyDeviceSelected, but with false, and leaves the sim device closed and no tick.
    QTest::newRow("christened") << QByteArray("VR880") << true;
    QTest::newRow("fresh from the factory") << QByteArray("VD880 Controller") << false;
}

void tst_VR880ControllerUpdater::opensChristenedControllersOnly()
{
    QFETCH(QByteArray, description);
    QFETCH(bool, opened);

    SimDriver *sim = installSim(description);
    ctl = std::make_unique<VR880Controller>();
    QSignalSpy selected(ctl.get(), &VR880Controller::notifyDeviceSelected);
    ctl->onReqDefaultStartup();
    QCOMPARE(selected.count(), 1);
    // The first signal argument carries whether the device was opened.
    QCOMPARE(selected.at(0).at(0).toBool(), opened);
    QCOMPARE(sim->state(0).open, opened);
    QCOMPARE(ctl->isTicking(), opened);
}

void tst_VR880ControllerUpdater::pauseStopsTheTick()
{
    // No sim driver is installed here, so only the tick state and the path choice are checked.
    ctl = std::make_unique<VR880Controller>();
    ctl->start();
    ctl->onReqPauseComms();
    QVERIFY(!ctl->isTicking());
    // Pausing leaves the gpsOnOpen choice set by start in place.
    QVERIFY(ctl->gpsOnOpen());
    ctl->onReqResumeComms();
    QVERIFY(ctl->isTicking());
    // Resuming restarts the tick at kTickMs.
    QCOMPARE(ctl->tickInterval(), VR880Controller::kTickMs);
}

void tst_VR880ControllerUpdater::ioErrorPausesInFull()
{
    SimDriver *sim = installSim("VR880");
    ctl = std::make_unique<VR880Controller>();
    QSignalSpy gps(ctl.get(), &VR880Controller::notifyGpsSelected);
    QSignalSpy serious(ctl.get(), &VR880Controller::notifySeriousError);
    ctl->onReqDefaultStartup();
    // Waiting for GPS selection means the device is open and being polled before the fault is
    // injected.
    QVERIFY(gps.wait(10000));

    // From here on, status queries on device 0 fail, which the controller's polling must turn into
    // a serious error.
    sim->setFailStatusQuery(0, true);
    QTRY_VERIFY_WITH_TIMEOUT(serious.count() > 0, 10000);
    QCOMPARE(serious.at(0).at(0).toInt(), 1);
    // The tick stopped before the error was reported, so nothing keeps
    // polling a broken device; the path choice for a re-open is kept.
    QVERIFY(!ctl->isTicking());
    QVERIFY(ctl->gpsOnOpen());
}

void tst_VR880ControllerUpdater::frameIntervalReplies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("rate");   // -1: serious error 4
    QTest::newRow("03 F4 01") << QByteArray::fromHex("03F401") << 499;
    QTest::newRow("too short") << QByteArray::fromHex("03F4") << -1;
}

void tst_VR880ControllerUpdater::frameIntervalReplies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, rate);

    ctl = std::make_unique<VR880Controller>();
    // The request is made before the spies exist, so signals raised by the request itself are not
    // counted.
    ctl->onReqCmdFrameInterval(5000);
    QSignalSpy rates(ctl.get(), &VR880Controller::notifyFrameRate);
    QSignalSpy serious(ctl.get(), &VR880Controller::notifySeriousError);
    // The body is wrapped as a card packet inside controller frames and fed in as one received
    // chunk, with no driver involved.
    ctl->processRxChunk(controllerFrames({cardPacket(body)}));
    if (rate < 0) {
        QCOMPARE(rates.count(), 0);
        QCOMPARE(serious.count(), 1);
        QCOMPARE(serious.at(0).at(0).toInt(), 4);
    } else {
        QCOMPARE(serious.count(), 0);
        QCOMPARE(rates.count(), 1);
        // The rate is the signal's second argument.
        QCOMPARE(rates.at(0).at(1).toInt(), rate);
    }
}

void tst_VR880ControllerUpdater::bootLoaderPacketIsHandedOn()
{
    ctl = std::make_unique<VR880Controller>();
    // A line card info request is pending, yet this packet must go out as a bootloader packet and
    // must not be counted as a card.
    ctl->onReqCmdGetLineCardInfo();
    QSignalSpy packets(ctl.get(), &VR880Controller::notifyRxBootLoaderPacket);
    QSignalSpy infos(ctl.get(), &VR880Controller::notifyLineCardInfo);
    const QByteArray body = QByteArray::fromHex("02FFFF3A11223344");
    ctl->processRxChunk(controllerFrames({cardPacket(body)}));
    QCOMPARE(packets.count(), 1);
    QCOMPARE(packets.at(0).at(0).toByteArray(), body);
    QCOMPARE(infos.count(), 0);
    QCOMPARE(ctl->cardCount(), 0);
}

// The moc include supplies the Q_OBJECT code for a class that is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_VR880ControllerUpdater)
#include "tst_vr880_controller_updater.moc"

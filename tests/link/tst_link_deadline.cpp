// Deadlines on the device's clock: the controller's reply timeout and every
// other LinkDeadline pass on the simulator's time, never on the machine's.
#include "link/link_deadline.h"
#include "link/vr880_controller.h"
#include "sim/sim_driver.h"
#include "support/sim_clock_pump.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

QtMessageHandler previousHandler = nullptr;

void quietDebug(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtDebugMsg && previousHandler)
        previousHandler(type, context, text);
}

SimDriver *installSim(const QVector<SimLineCardConfig> &cards = {})
{
    SimScenario scenario;
    SimControllerConfig c = defaultControllerConfig("VR880", "0000042");
    c.lineCards = cards;
    scenario.controllers = {c};
    auto driver = std::make_unique<SimDriver>(scenario);
    SimDriver *sim = driver.get();
    FtdiDriver::install(std::move(driver));
    return sim;
}

SimLineCardConfig silentCard()
{
    SimLineCardConfig quiet;
    quiet.serialNumber = 1;
    quiet.pairs = 10;
    quiet.silent = true;
    return quiet;
}

// A controller with one card that never answers, its clock in the pump's
// hands.
struct SilentCardOnPump
{
    SilentCardOnPump() : sim(installSim({silentCard()})), pump(sim)
    {
        pump.addController(&ctl);
    }

    // Opened and on the line cards, as a window has it once the GPS answered.
    bool onLineCards()
    {
        ctl.onReqDefaultStartup();
        ctl.onReqSelectLineCards();
        return pump.runUntil([this] { return !selected.isEmpty(); }, 5000);
    }

    SimDriver *sim;
    SimClockPump pump;
    VR880Controller ctl;
    QSignalSpy selected{&ctl, &VR880Controller::notifyLineCardsSelected};
};

} // namespace

class tst_LinkDeadline : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { previousHandler = qInstallMessageHandler(quietDebug); }
    void cleanup() { FtdiDriver::install(nullptr); }
    void standsStillWithTheClock();
    void followsASpedUpClock();
    void wallClockWithoutADriver();
    void replyTimeoutWaitsForTheDevice();
    void closingEndsTheWaitForAReply_data();
    void closingEndsTheWaitForAReply();
};

void tst_LinkDeadline::standsStillWithTheClock()
{
    SimDriver *sim = installSim();
    sim->setManualClock(true);
    LinkDeadline deadline(1);
    QSignalSpy fired(&deadline, &LinkDeadline::timeout);

    deadline.start(30);
    QVERIFY(deadline.isActive());
    // Wall time passes, device time does not.
    QTest::qWait(100);
    QCOMPARE(fired.count(), 0);
    sim->advanceClock(29 * 1000);
    LinkDeadline::checkAll();
    QCOMPARE(fired.count(), 0);
    sim->advanceClock(1000);
    LinkDeadline::checkAll();
    QCOMPARE(fired.count(), 1);
    QVERIFY(!deadline.isActive());

    // Stopped, it never fires; started again, it counts from then.
    deadline.start(10);
    deadline.stop();
    sim->advanceClock(50 * 1000);
    LinkDeadline::checkAll();
    QCOMPARE(fired.count(), 1);
    deadline.start(10);
    sim->advanceClock(9 * 1000);
    deadline.check();
    QCOMPARE(fired.count(), 1);
    sim->advanceClock(1000);
    deadline.check();
    QCOMPARE(fired.count(), 2);
}

void tst_LinkDeadline::followsASpedUpClock()
{
    SimDriver *sim = installSim();
    sim->setSpeedFactor(100);
    LinkDeadline deadline(1);
    qint64 firedAtUs = -1;
    connect(&deadline, &LinkDeadline::timeout, this, [&] { firedAtUs = sim->virtualTimeUs(); });
    const qint64 startedAtUs = sim->virtualTimeUs();
    deadline.start(2000);
    QTRY_VERIFY_WITH_TIMEOUT(firedAtUs >= 0, 60000);
    QVERIFY(firedAtUs - startedAtUs >= 2000 * 1000);
}

void tst_LinkDeadline::wallClockWithoutADriver()
{
    FtdiDriver::install(nullptr);
    LinkDeadline deadline(1);
    QSignalSpy fired(&deadline, &LinkDeadline::timeout);
    QElapsedTimer wall;
    wall.start();
    deadline.start(20);
    QTRY_COMPARE(fired.count(), 1);
    QVERIFY(wall.elapsed() >= 20);
}

void tst_LinkDeadline::replyTimeoutWaitsForTheDevice()
{
    SilentCardOnPump rig;
    QVERIFY(rig.onLineCards());
    VR880Controller &ctl = rig.ctl;
    SimClockPump &pump = rig.pump;

    QSignalSpy serious(&ctl, &VR880Controller::notifySeriousError);
    const qint64 sentAtMs = pump.nowMs();
    ctl.onReqCmdGetLineCardInfo();
    pump.run(VR880Controller::kReplyTimeoutMs - 10);
    // The deadline looked at once more: the device has not had its time yet.
    LinkDeadline::checkAll();
    QVERIFY(ctl.isAwaitingReply());
    QCOMPARE(serious.count(), 0);

    QVERIFY(pump.runUntil([&] { return !serious.isEmpty(); }, 100));
    QCOMPARE(serious.at(0).at(0).toInt(), 3);
    QVERIFY(pump.nowMs() - sentAtMs >= VR880Controller::kReplyTimeoutMs);
}

// A command asked of a device that is then let go (a new job, a rescan) is
// never answered; the same controller opened again at once must not report
// that silence as a line-card fault.
void tst_LinkDeadline::closingEndsTheWaitForAReply_data()
{
    QTest::addColumn<bool>("rescan");
    QTest::newRow("clean slate") << false;
    QTest::newRow("rescan") << true;
}

void tst_LinkDeadline::closingEndsTheWaitForAReply()
{
    QFETCH(bool, rescan);
    SilentCardOnPump rig;
    QVERIFY(rig.onLineCards());
    VR880Controller &ctl = rig.ctl;
    SimClockPump &pump = rig.pump;
    QSignalSpy &selected = rig.selected;
    QSignalSpy closed(&ctl, &VR880Controller::notifyDeviceClosed);
    QSignalSpy serious(&ctl, &VR880Controller::notifySeriousError);

    ctl.onReqCmdGetLineCardInfo();
    pump.run(100);
    QVERIFY(ctl.isAwaitingReply());
    if (rescan) {
        // Back on the line cards, as a window that has its fix asks.
        ctl.setGpsOnOpen(false);
        ctl.onReqRescan();
        for (int tick = 0; tick < 20 && selected.count() < 2; ++tick) {
            pump.run(VR880Controller::kRescanTickMs);
            ctl.onTimerTick();
        }
    } else {
        ctl.onReqCleanSlate();
        QVERIFY(pump.runUntil([&] { return !closed.isEmpty(); }, 1000));
        ctl.onReqDefaultStartup();
        ctl.onReqSelectLineCards();
    }
    QVERIFY(!ctl.isAwaitingReply());
    QVERIFY(pump.runUntil([&] { return selected.count() >= 2; }, 5000));
    pump.run(2 * VR880Controller::kReplyTimeoutMs);
    QCOMPARE(serious.count(), 0);
}

QTEST_MAIN(tst_LinkDeadline)
#include "tst_link_deadline.moc"

// The window and its link to the controller, on the simulator: the controller
// unplugged in the middle of a run and plugged back (the user is told both at
// once, the run buttons do not pretend, results stay, the run resumes by
// itself, twice in one job), and a noisy line while listening (a notice that
// comes when results stop getting through and goes when they come back).
// The simulator's clock moves only through the pump, so a slow or loaded
// machine changes nothing that the window sees.

#include "mapper/test_status.h"
#include "mapper/test_status_link.h"

#include "link/ftdi_driver.h"
#include "link/link_deadline.h"
#include "link/vr880_controller.h"
#include "mapper/confirm_dialog.h"
#include "sim/sim_driver.h"
#include "support/message_box_answerer.h"
#include "support/pump_until.h"
#include "window_on_sim.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <memory>

namespace {

// Device time any single step of a test may take at most.
constexpr int kWaitMs = 30000;
constexpr int kIdentifyOpcode = 0x04;
constexpr int kListenOpcode = 0x11;
constexpr int kBeaconOpcode = 0x10;

QStringList snapshot(const ResultRows &rows)
{
    QStringList cells;
    for (const ResultRow &row : rows)
        for (const ResultCell *cell : row)
            cells << cell->text() + QLatin1Char('|') + cell->status();
    return cells;
}

QStringList texts(const QStringList &snapshot)
{
    QStringList out;
    for (const QString &cell : snapshot)
        out << cell.section(QLatin1Char('|'), 0, 0);
    return out;
}

QStringList texts(const ResultRows &rows)
{
    return texts(snapshot(rows));
}

// The built-in scenario technicians run, with the job's cable; its noise
// window is taken out so that each test decides when the line is noisy.
SimControllerConfig noisyLineController(SimLineFault *noise)
{
    SimDriver::defaultScenarioJson(); // makes the built-in scenarios readable
    QFile file(QStringLiteral(":/sim/scenarios/noisy_line.json"));
    SimScenario scenario;
    QString error;
    if (!file.open(QIODevice::ReadOnly) || !parseSimScenario(file.readAll(), &scenario, &error)
        || scenario.controllers.size() != 1 || scenario.controllers.first().lineFaults.size() != 1)
        qFatal("noisy_line.json unusable: %s", qPrintable(error));
    SimControllerConfig config = scenario.controllers.first();
    *noise = config.lineFaults.takeFirst();
    config.gps.fixDelayMs = 300;
    return config;
}

} // namespace

class tst_TestStatusLink : public QObject, protected WindowOnSim
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listenerUnpluggedTwiceResumesListening();
    void talkerUnpluggedResumesTalking();
    void unpluggedWhilePausedWaitsForStart();
    void unpluggedWhileCountingAsksForRecount();
    void anotherControllerIsNotResumedOn();
    void otherLineCardsAreNotResumedOn();
    void noisyLineNoticeComesAndGoes();

private:
    // The window on these controllers, on a clock that moves only through
    // the pump.
    void makeWindow(const QVector<SimControllerConfig> &controllers);
    // Presses a role button; the controller it makes is serviced by the pump.
    void chooseRole(const char *button);
    // Listener role, GPS fix, start pair 1, X cable: the count begins.
    void countListenerCards();
    // Then, once counted, Start, until every pair has been heard.
    void startListening();
    void startTalking();
    void unplug();
    // The notice the user reads about the controller, empty when none shows.
    QString controllerNotice() const;
    bool lineNoticeShown() const;
    bool allCommitted() const
    {
        for (const ResultRow &row : rowsX())
            for (const ResultCell *cell : row)
                if (!cell->committed())
                    return false;
        return true;
    }
    bool allBeaconing() const;
    int lastOpcode(int controller = 0) const
    {
        const QByteArray command = sim->state(controller).lastCommand;
        return command.isEmpty() ? -1 : command.at(0) & 0x3F;
    }
    ResultRows rowsX() const { return window->listenerResultRows().value(QStringLiteral("X")); }
    TestStatusLink *link() const { return window->findChild<TestStatusLink *>(); }

    SimLineFault noise;
};

void tst_TestStatusLink::initTestCase()
{
    QVERIFY(sandbox.isValid());
}

void tst_TestStatusLink::init()
{
    QVERIFY(freshStoreAndSaveDirectory());
}

void tst_TestStatusLink::cleanup()
{
    tearDownWindow();
}

void tst_TestStatusLink::makeWindow(const QVector<SimControllerConfig> &controllers)
{
    installSim(controllers);
    WindowOnSim::makeWindow();
    driveClockByHand();
    QVERIFY(link());
    // The line is judged on the time the results come in on.
    link()->setClock([] { return LinkDeadline::nowUs() / 1000; });
    QVERIFY(controllerNotice().isEmpty());
}

void tst_TestStatusLink::chooseRole(const char *button)
{
    widget<QPushButton>(button)->click();
    driveClockByHand();
}

void tst_TestStatusLink::countListenerCards()
{
    chooseRole("Listener");
    PUMP_UNTIL(pump, !widget<QLabel>("LatText")->text().isEmpty(), kWaitMs);
    PUMP_UNTIL(pump, widget<QSpinBox>("ListenerStartPair")->isEnabled(), kWaitMs);
    auto *start = widget<QSpinBox>("ListenerStartPair");
    start->setValue(1);
    emit start->editingFinished();
    widget<QPushButton>("ListenerCableX")->click();
}

void tst_TestStatusLink::startListening()
{
    countListenerCards();
    PUMP_UNTIL(pump, widget<QPushButton>("ListenerStartButton")->isEnabled(), kWaitMs);

    widget<QPushButton>("ListenerStartButton")->click();
    const auto everyPairHeard = [this] {
        for (const ResultRow &row : rowsX())
            for (const ResultCell *cell : row)
                if (cell->status() == CellStatus::None)
                    return false;
        return !rowsX().isEmpty();
    };
    PUMP_UNTIL(pump, everyPairHeard(), kWaitMs);
    QCOMPARE(link()->runUnderWay(), TestStatusLink::Run::Listening);
}

void tst_TestStatusLink::startTalking()
{
    chooseRole("Talker");
    PUMP_UNTIL(pump, sim->state(0).path == SimPath::LineCards, kWaitMs);
    PUMP_UNTIL(pump, widget<QLineEdit>("TalkerStartPair")->isEnabled(), kWaitMs);
    auto *start = widget<QLineEdit>("TalkerStartPair");
    start->setText(QStringLiteral("1"));
    emit start->editingFinished();
    PUMP_UNTIL(pump, widget<QPushButton>("TalkerCableX")->isEnabled(), kWaitMs);
    widget<QPushButton>("TalkerCableX")->click();
    PUMP_UNTIL(pump, widget<QPushButton>("TalkerStartButton")->isEnabled(), kWaitMs);
    widget<QPushButton>("TalkerStartButton")->click();
    PUMP_UNTIL(pump, allBeaconing(), kWaitMs);
    // The talking notice goes by itself: it is shown for the user's eyes, on
    // the wall clock.
    const auto talkingNoticeShown = [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox *>(w) && w->isVisible())
                return true;
        return false;
    };
    QTRY_VERIFY(!talkingNoticeShown());
    QCOMPARE(link()->runUnderWay(), TestStatusLink::Run::Talking);
}

void tst_TestStatusLink::unplug()
{
    QSignalSpy closed(window->fieldController(), &VR880Controller::notifyDeviceClosed);
    // Clicks away any box the loss might raise, so that the test goes on to
    // say so instead of waiting in it.
    MessageBoxAnswerer boxes;
    sim->setPlugged(0, false);
    PUMP_UNTIL(pump, controllerNotice().startsWith(QStringLiteral("Controller disconnected")),
               kWaitMs);
    QVERIFY(link()->isControllerLost());
    // The device is closed and the controller waits for it to come back.
    PUMP_UNTIL(pump, closed.count() > 0, kWaitMs);
    // Nothing is awaited from a controller that is gone: a reply asked for
    // before the loss times out into no error once it is back.
    QVERIFY(!window->fieldController()->isAwaitingReply());
    for (const MessageBoxAnswerer::Seen &box : boxes.seen())
        QFAIL(qPrintable(QStringLiteral("a box on the loss: ") + box.title + QStringLiteral(": ")
                         + box.text));
    // Nothing looks as if it ran while the controller is gone.
    for (const char *name : {"ListenerStartButton", "ListenerPauseButton", "TalkerStartButton",
                             "TalkerStopButton"})
        QVERIFY2(!widget<QPushButton>(name)->isEnabled(), name);
}

QString tst_TestStatusLink::controllerNotice() const
{
    const QLabel *label = link()->controllerNotice();
    return label->isVisible() ? label->text() : QString();
}

bool tst_TestStatusLink::lineNoticeShown() const
{
    return link()->lineNotice()->isVisible();
}

bool tst_TestStatusLink::allBeaconing() const
{
    const SimControllerState state = sim->state(0);
    for (const SimLineCardState &card : state.lineCards)
        if (!card.beaconing)
            return false;
    return !state.lineCards.isEmpty();
}

// ------------------------------------------------------------ lost and back

void tst_TestStatusLink::listenerUnpluggedTwiceResumesListening()
{
    SimLineFault unused;
    makeWindow({noisyLineController(&unused)});
    startListening();
    const QStringList heard = snapshot(rowsX());

    for (int round = 1; round <= 2; ++round) {
        unplug();
        QVERIFY(controllerNotice().contains(QStringLiteral("listening starts again by itself")));
        QCOMPARE(link()->runToResume(), TestStatusLink::Run::Listening);
        // What was heard is committed, as a pause commits it.
        QCOMPARE(texts(rowsX()), texts(heard));
        QVERIFY(allCommitted());

        const int commandsBefore = sim->state(0).commands;
        sim->setPlugged(0, true);
        PUMP_UNTIL(pump, link()->runUnderWay() == TestStatusLink::Run::Listening, kWaitMs);
        QVERIFY(!link()->isControllerLost());
        QVERIFY(controllerNotice().contains(QStringLiteral("listening resumed")));
        // The cards were identified again, then told to listen.
        PUMP_UNTIL(pump, lastOpcode() == kListenOpcode, kWaitMs);
        QVERIFY(sim->state(0).commands >= commandsBefore + 2);
        QVERIFY(widget<QPushButton>("ListenerPauseButton")->isEnabled());
        QVERIFY(!widget<QPushButton>("ListenerStartButton")->isEnabled());
        // Results arrive again into the same rows, and the same cable gives
        // the same results; nothing committed is lost.
        QSignalSpy results(window->fieldController(), &VR880Controller::notifyListenResult);
        PUMP_UNTIL(pump, results.count() >= 4, kWaitMs);
        QCOMPARE(snapshot(rowsX()), heard);
        QVERIFY(allCommitted());
        QCOMPARE(window->listenerSerialNumber(), 12345);
    }

    // The run goes on as before: Pause still pauses.
    widget<QPushButton>("ListenerPauseButton")->click();
    QCOMPARE(link()->runUnderWay(), TestStatusLink::Run::None);
    QVERIFY(widget<QPushButton>("ListenerStartButton")->isEnabled());
}

void tst_TestStatusLink::talkerUnpluggedResumesTalking()
{
    SimLineFault unused;
    makeWindow({noisyLineController(&unused)});
    startTalking();

    unplug();
    QVERIFY(controllerNotice().contains(QStringLiteral("start talking again by themselves")));
    sim->setPlugged(0, true);
    PUMP_UNTIL(pump, link()->runUnderWay() == TestStatusLink::Run::Talking, kWaitMs);
    QVERIFY(controllerNotice().contains(QStringLiteral("talking again")));
    PUMP_UNTIL(pump, allBeaconing(), kWaitMs);
    PUMP_UNTIL(pump, lastOpcode() == kBeaconOpcode, kWaitMs);
    // The cards drive the pairs of the job's start pair again.
    QCOMPARE(int(sim->state(0).lineCards.at(0).address), 0x4001);
    QCOMPARE(int(sim->state(0).lineCards.at(1).address), 0x4001 + 10);
    QVERIFY(widget<QPushButton>("TalkerStopButton")->isEnabled());
    QVERIFY(!widget<QPushButton>("TalkerStartButton")->isEnabled());
}

void tst_TestStatusLink::unpluggedWhilePausedWaitsForStart()
{
    SimLineFault unused;
    makeWindow({noisyLineController(&unused)});
    startListening();
    widget<QPushButton>("ListenerPauseButton")->click();
    const QStringList committed = snapshot(rowsX());

    unplug();
    QVERIFY(!controllerNotice().contains(QStringLiteral("by itself")));
    const int commandsBefore = sim->state(0).commands;
    sim->setPlugged(0, true);
    PUMP_UNTIL(pump, controllerNotice() == QStringLiteral("Controller connected again."), kWaitMs);
    // Nothing was running, so nothing starts; Start is offered as before.
    QCOMPARE(link()->runUnderWay(), TestStatusLink::Run::None);
    QVERIFY(widget<QPushButton>("ListenerStartButton")->isEnabled());
    QVERIFY(!widget<QPushButton>("ListenerPauseButton")->isEnabled());
    QCOMPARE(sim->state(0).commands, commandsBefore);
    QCOMPARE(snapshot(rowsX()), committed);
}

void tst_TestStatusLink::unpluggedWhileCountingAsksForRecount()
{
    SimLineFault unused;
    makeWindow({noisyLineController(&unused)});
    // The identify request is on its way when the controller goes.
    countListenerCards();
    QVERIFY(window->isBusyCursorShown());
    unplug();
    // The banner is all the user is told: no box, not even while they read it
    // for longer than a reply may take.
    MessageBoxAnswerer boxes;
    sim->setPlugged(0, true);
    PUMP_UNTIL(pump, controllerNotice().contains(QStringLiteral("press \"Recount LC\"")), kWaitMs);
    QCOMPARE(link()->runUnderWay(), TestStatusLink::Run::None);
    pump.run(VR880Controller::kReplyTimeoutMs + 100);
    QCOMPARE(boxes.seen().size(), 0);

    // What the banner says to press counts the cards, and the job goes on.
    QVERIFY(widget<QPushButton>("ListenerRetry")->isEnabled());
    widget<QPushButton>("ListenerRetry")->click();
    PUMP_UNTIL(pump, widget<QPushButton>("ListenerStartButton")->isEnabled(), kWaitMs);
    QCOMPARE(rowsX().size(), 2);
    QCOMPARE(boxes.seen().size(), 0);
}

void tst_TestStatusLink::anotherControllerIsNotResumedOn()
{
    SimLineFault unused;
    const SimControllerConfig ours = noisyLineController(&unused);
    SimControllerConfig other = ours;
    other.strings.serialNumber = QByteArrayLiteral("0054321");
    other.plugged = false;
    for (SimLineCardConfig &card : other.lineCards)
        card.serialNumber += 1000;
    makeWindow({ours, other});
    startListening();
    const QStringList heard = snapshot(rowsX());

    unplug();
    MessageBoxAnswerer answerer;
    answerer.queueAnswer(QStringLiteral("Cancel"));
    sim->setPlugged(1, true);
    // Its cards would put their results into this job's rows: the run waits
    // for its own controller, and the user is told which one that is.
    PUMP_UNTIL(pump, controllerNotice().contains(QStringLiteral("(serial 54321)")), kWaitMs);
    QVERIFY(controllerNotice().contains(QStringLiteral("Plug controller 12345 back in")));
    QCOMPARE(link()->runUnderWay(), TestStatusLink::Run::None);
    QCOMPARE(link()->runToResume(), TestStatusLink::Run::Listening);
    QVERIFY(!widget<QPushButton>("ListenerPauseButton")->isEnabled());
    QCOMPARE(sim->state(1).commands, 0);

    sim->setPlugged(1, false);
    sim->setPlugged(0, true);
    PUMP_UNTIL(pump, link()->runUnderWay() == TestStatusLink::Run::Listening, kWaitMs);
    QVERIFY(controllerNotice().contains(QStringLiteral("listening resumed")));
    QSignalSpy results(window->fieldController(), &VR880Controller::notifyListenResult);
    PUMP_UNTIL(pump, results.count() >= 4, kWaitMs);
    QCOMPARE(snapshot(rowsX()), heard);
    QCOMPARE(sim->state(1).commands, 0);
}

void tst_TestStatusLink::otherLineCardsAreNotResumedOn()
{
    // The same controller comes back with other cards clamped on: their
    // results would land in rows counted for the first ones.
    SimLineFault unused;
    const SimControllerConfig ours = noisyLineController(&unused);
    SimControllerConfig reclamped = ours;
    reclamped.plugged = false;
    reclamped.lineCards[1].serialNumber += 1000;
    makeWindow({ours, reclamped});
    startListening();
    const QStringList heard = snapshot(rowsX());

    unplug();
    sim->setPlugged(1, true);
    PUMP_UNTIL(pump, controllerNotice().contains(QStringLiteral("not the ones")), kWaitMs);
    QVERIFY(controllerNotice().contains(QStringLiteral("press \"Recount LC\" and Start")));
    QCOMPARE(link()->runUnderWay(), TestStatusLink::Run::None);
    QVERIFY(widget<QPushButton>("ListenerRetry")->isEnabled());
    QVERIFY(!widget<QPushButton>("ListenerPauseButton")->isEnabled());
    QVERIFY(!widget<QPushButton>("ListenerStartButton")->isEnabled());
    // The cards on it were asked who they are.
    PUMP_UNTIL(pump, lastOpcode(1) == kIdentifyOpcode, kWaitMs);
    QCOMPARE(texts(rowsX()), texts(heard));
}

// ------------------------------------------------------------- a noisy line

void tst_TestStatusLink::noisyLineNoticeComesAndGoes()
{
    makeWindow({noisyLineController(&noise)});
    QCOMPARE(int(noise.kind), int(SimLineFault::Kind::Corrupt));
    QVERIFY(noise.isWindow());
    startListening();
    QVERIFY(!lineNoticeShown());

    // The noise comes a second from now, for as long as the scenario has it.
    const qint64 nowMs = pump.nowMs();
    const qint64 lengthMs = noise.untilMs - noise.atMs;
    QVERIFY(lengthMs > 2 * LineHealth::kQuietLimitMs);
    noise.atMs = nowMs + 1000;
    noise.untilMs = noise.atMs + lengthMs;
    sim->addLineFault(0, noise);

    QSignalSpy results(window->fieldController(), &VR880Controller::notifyListenResult);
    QSignalSpy errors(window->fieldController(), &VR880Controller::notifySeriousError);
    qint64 lastResultMs = 0;
    QObject resultWatch; // ends the connection with this test
    connect(window->fieldController(), &VR880Controller::notifyListenResult, &resultWatch,
            [this, &lastResultMs] { lastResultMs = pump.nowMs(); });
    pump.run(1000);
    QVERIFY(results.count() > 0);
    QVERIFY(!lineNoticeShown());

    // A few seconds into the noise: no result gets through, frames are
    // rejected, and the user is told. (The clock moves on only as far as the
    // window has to see it, however slowly the window takes the bytes in.)
    PUMP_UNTIL(pump, lineNoticeShown(), noise.untilMs - 1000 - pump.nowMs());
    QVERIFY(pump.nowMs() - lastResultMs >= LineHealth::kQuietLimitMs);
    QVERIFY(lastResultMs <= noise.atMs + 1000);
    QVERIFY(link()->lineNotice()->text().contains(QStringLiteral("noisy")));
    QVERIFY(errors.count() > 0);
    QCOMPARE(errors.first().first().toInt(), 2);
    results.clear();
    pump.run(1000);
    QVERIFY(lineNoticeShown());
    QCOMPARE(results.count(), 0);
    QVERIFY(controllerNotice().isEmpty());

    // The noise stops: results come back and the notice goes.
    pump.run(noise.untilMs - pump.nowMs());
    QVERIFY(lineNoticeShown());
    PUMP_UNTIL(pump, !lineNoticeShown(), 5000);
    QVERIFY(results.count() > 0);
    QCOMPARE(link()->runUnderWay(), TestStatusLink::Run::Listening);
}

QTEST_MAIN(tst_TestStatusLink)
#include "tst_test_status_link.moc"

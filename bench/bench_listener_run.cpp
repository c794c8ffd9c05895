// How long one pass of listen results over a whole 2400-pair job (120 line
// cards of 20 pairs) takes in the main window: the work done on the GUI
// thread each time every card has reported once. The job is counted and
// heard on the simulated controller first, then the pass is timed with the
// controller paused, so only the window's own work is measured.
//
// Run: QT_QPA_PLATFORM=offscreen ./bench_listener_run

#include "mapper/test_status.h"

#include "link/ftdi_driver.h"
#include "link/vr880_controller.h"
#include "mapper/settings.h"
#include "sim/sim_driver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
constexpr int kCards = 120;
constexpr int kPairsPerCard = 20;
constexpr int kPairs = kCards * kPairsPerCard;
// The virtual line runs this much faster than real time, so that counting
// and hearing 120 cards at 9600 baud takes seconds instead of minutes.
constexpr double kSpeedFactor = 20.0;
constexpr int kWaitMs = 300000;
} // namespace

class bench_ListenerRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void updateListenerValuesOverAllCards();

private:
    template <typename T>
    T *widget(const char *name) const
    {
        return window->findChild<T *>(QLatin1String(name));
    }
    bool everyPairHeard() const;

    QTemporaryDir settingsDir;
    std::unique_ptr<TestStatus> window;
};

void bench_ListenerRun::initTestCase()
{
    QVERIFY(settingsDir.isValid());
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());

    SimControllerConfig config = defaultControllerConfig("VR880", "0012345");
    config.gps.fixDelayMs = 100;
    for (int i = 0; i < kCards; ++i) {
        SimLineCardConfig card;
        card.serialNumber = quint32(200001 + i);
        card.pairs = kPairsPerCard;
        config.lineCards.append(card);
    }
    config.cable.talker.startPair = 1;
    config.cable.talker.pairs = kPairs;
    // A few faults, so the pass also counts errors.
    for (int pair : {7, 555, 1234, 2399}) {
        SimCableFault fault;
        fault.type = SimCableFaultType::Reversed;
        fault.pair = pair;
        config.cable.faults.append(fault);
    }
    SimScenario scenario;
    scenario.speedFactor = kSpeedFactor;
    scenario.controllers = {config};
    FtdiDriver::install(std::make_unique<SimDriver>(scenario));

    QElapsedTimer setup;
    setup.start();
    window = std::make_unique<TestStatus>();
    window->show();
    widget<QPushButton>("Listener")->click();
    QVERIFY(QTest::qWaitFor([this] { return widget<QSpinBox>("ListenerStartPair")->isEnabled()
                                         && !widget<QLabel>("LatText")->text().isEmpty(); },
                            kWaitMs));
    auto *start = widget<QSpinBox>("ListenerStartPair");
    start->setValue(1);
    emit start->editingFinished();
    widget<QPushButton>("ListenerCableX")->click();
    QVERIFY(QTest::qWaitFor(
        [this] { return widget<QPushButton>("ListenerStartButton")->isEnabled(); }, kWaitMs));
    QCOMPARE(window->listenerResultRows().value(QStringLiteral("X")).size(), kCards);
    const qint64 countedMs = setup.elapsed();

    widget<QPushButton>("ListenerStartButton")->click();
    QVERIFY(QTest::qWaitFor([this] { return everyPairHeard(); }, kWaitMs));
    qInfo("job of %d pairs counted after %lld ms, every pair heard after %lld ms", kPairs,
          countedMs, setup.elapsed());
    // Nothing more arrives while the pass is timed.
    window->fieldController()->onReqPauseComms();
    QTest::qWait(500);
}

void bench_ListenerRun::cleanupTestCase()
{
    window.reset();
}

bool bench_ListenerRun::everyPairHeard() const
{
    for (const ResultRow &row : window->listenerResultRows().value(QStringLiteral("X")))
        for (const ResultCell *cell : row)
            if (cell->status() == CellStatus::None)
                return false;
    return true;
}

void bench_ListenerRun::updateListenerValuesOverAllCards()
{
    QBENCHMARK {
        for (int card = 0; card < kCards; ++card)
            window->updateListenerValues(card);
    }
    QCOMPARE(window->errors(), 4);
}

QTEST_MAIN(bench_ListenerRun)
#include "bench_listener_run.moc"

// The updater window driven as a technician would, against the simulated
// controller: the form, connecting, the one-card rule, the image chosen for a
// card's block, the install with its retries, the card's bootloader update,
// and the LED requests. The install itself is the bootloader's business: here
// its request is held back from the controller and its results are given as
// the controller reports them.

#include "updater/line_card_updater_window.h"

#include "link/ftdi_driver.h"
#include "link/vr880_controller.h"
#include "sim/sim_driver.h"
#include "support/sim_clock_pump.h"
#include "updater/firmware_image.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>

Q_DECLARE_METATYPE(SimBootloaderConfig)

namespace {

// Waits are bounds in device time: the simulated controller runs on a clock
// the test moves (SimClockPump), and the window's deadlines and its
// controller's reply timeouts pass on that clock.
constexpr int kWaitMs = 20000;
// A whole install is some 140 packets at 9600 baud: about half a minute of
// line time. A bound, not an expectation.
constexpr int kInstallWaitMs = 120000;
constexpr quint8 kLedRed = 0x21;
constexpr quint8 kLedGreen = 0x22;
constexpr quint8 kLedOff = 0x28;
// Longer than any one-off card reply takes on the line.
constexpr int kReplySettleMs = 500;
constexpr quint32 kFirstSerial = 100201;

const QString kTwoCardsMessage =
        QStringLiteral("ERROR: 2 line cards attached - please update your line cards one at a time");

QtMessageHandler previousHandler = nullptr;
void quietDebug(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtDebugMsg && previousHandler)
        previousHandler(type, context, text);
}

SimLineCardConfig card(int manufacturer, int type, quint32 serial = kFirstSerial)
{
    SimLineCardConfig config;
    config.serialNumber = serial;
    config.blockManufacturer = quint8(manufacturer);
    config.blockType = quint8(type);
    return config;
}

int countOf(const QStringList &lines, const QString &line)
{
    return int(lines.count(line));
}

// One simulated controller with the given cards (or none attached at all),
// and the window on it; device time moves only through the pump. The image
// loader only records what it was given.
class UpdaterRig
{
public:
    enum class Loader { Recorded, Controller };

    explicit UpdaterRig(const QVector<SimLineCardConfig> &cards, bool controllerAttached = true,
                        Loader loader = Loader::Recorded)
    {
        SimScenario scenario;
        if (controllerAttached) {
            SimControllerConfig controller = defaultControllerConfig("VR880", "0000042");
            controller.gps.fixDelayMs = 0;
            controller.lineCards = cards;
            scenario.controllers.append(controller);
        }
        auto driver = std::make_unique<SimDriver>(scenario);
        sim = driver.get();
        FtdiDriver::install(std::move(driver));
        pump.attach(sim);

        window = std::make_unique<LineCardUpdaterWindow>();
        pump.addController(window->controller());
        if (loader == Loader::Recorded) {
            window->setFirmwareLoader([this](const QString &path) {
                loadedImages.append(path);
                return loadSucceeds;
            });
        }
    }

    ~UpdaterRig()
    {
        // The controller closes its device before the driver goes.
        pump.clearControllers();
        pump.attach(nullptr);
        window.reset();
        FtdiDriver::install(nullptr);
    }

    // The install request reaches only the test's spies, not the card.
    void holdInstall()
    {
        QObject::disconnect(window.get(), &LineCardUpdaterWindow::reqBootLoaderFirmwareInstall,
                            window->controller(), nullptr);
    }

    void holdFlashVersion()
    {
        QObject::disconnect(window.get(), &LineCardUpdaterWindow::reqFlashVersion,
                            window->controller(), nullptr);
    }

    QPushButton *connectButton() const { return child<QPushButton>("connectButton"); }
    QPushButton *updateButton() const { return child<QPushButton>("updateButton"); }
    QProgressBar *progressBar() const { return child<QProgressBar>("progressBar"); }
    QStringList messages() const { return lines("messagePane"); }
    QStringList traces() const { return lines("tracePane"); }

    // Moves device time on until done() holds, at most limitMs of it.
    bool runUntil(const std::function<bool()> &done, int limitMs = kWaitMs)
    {
        return pump.runUntil(done, limitMs);
    }

    bool connectToController()
    {
        connectButton()->click();
        return runUntil([this] { return updateButton()->isEnabled(); });
    }

    // Connects, clicks "Update card" and waits until the card was looked at.
    bool updateUntilDetected()
    {
        if (!connectToController())
            return false;
        updateButton()->click();
        return runUntil([this] { return messages().join('\n').contains("Detected "); });
    }

    // A command cuts short whatever the cards are still sending, and a reply
    // cut short can take the next command's reply down with it; the test's own
    // extra commands (outside the window's flow) wait until the line is quiet.
    void letRepliesEnd() { pump.run(kReplySettleMs); }

    bool waitForMessage(const QString &line, int count = 1)
    {
        return runUntil([&] { return countOf(messages(), line) >= count; }, kInstallWaitMs);
    }

    // The controller reports an install result, as the bootloader's would be.
    void reportInstall(bool ok) { emit window->controller()->notifyBootLoaderResult(ok); }

    SimLineCardState cardState(int index = 0) const { return sim->state(0).lineCards.value(index); }

    SimDriver *sim = nullptr;
    SimClockPump pump;
    std::unique_ptr<LineCardUpdaterWindow> window;
    QStringList loadedImages;
    bool loadSucceeds = true;

private:
    template <typename T>
    T *child(const char *name) const
    {
        T *widget = window->findChild<T *>(QLatin1String(name));
        Q_ASSERT(widget);
        return widget;
    }

    QStringList lines(const char *pane) const
    {
        const QString text = child<QPlainTextEdit>(pane)->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
};

} // namespace

class tst_LineCardUpdaterWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void formAtStart();
    void connectsOnTheLineCards();
    void missingControllerIsReported();
    void identifyFollowsOneFrameRateReport();

    void cardChoice_data();
    void cardChoice();
    void repeatedReportsDoNotRestartTheInstall();
    void twoCardsReportedOncePerClick();
    void noCardAnsweringIsReported();
    void silentCardIsReported();

    void installOutcomes_data();
    void installOutcomes();
    void resultWithoutInstallIsOnlyTraced();
    void progressFollowsThePages();

    void bootloaderUpdate_data();
    void bootloaderUpdate();

    void wholeUpdate_data();
    void wholeUpdate();
    void installsInARow_data();
    void installsInARow();
    void controllerLostMidInstall();
};

void tst_LineCardUpdaterWindow::initTestCase()
{
    previousHandler = qInstallMessageHandler(quietDebug);
}

void tst_LineCardUpdaterWindow::cleanup()
{
    FtdiDriver::install(nullptr);
}

void tst_LineCardUpdaterWindow::formAtStart()
{
    LineCardUpdaterWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Line Card Update Tool V1.1"));

    auto *connect = window.findChild<QPushButton *>("connectButton");
    auto *update = window.findChild<QPushButton *>("updateButton");
    auto *messages = window.findChild<QPlainTextEdit *>("messagePane");
    auto *trace = window.findChild<QPlainTextEdit *>("tracePane");
    auto *controls = window.findChild<QGroupBox *>("controlBox");
    auto *results = window.findChild<QGroupBox *>("resultsBox");
    QVERIFY(connect && update && messages && trace && controls && results);

    QCOMPARE(connect->text(), QStringLiteral("Connect to controller"));
    QCOMPARE(update->text(), QStringLiteral("Update card"));
    QVERIFY(connect->isEnabled());
    QVERIFY(!update->isEnabled());
    QCOMPARE(connect->maximumWidth(), 200);
    QCOMPARE(update->maximumWidth(), 200);
    QVERIFY(messages->isReadOnly());
    QVERIFY(trace->isReadOnly());
    QVERIFY(controls->isAncestorOf(connect) && controls->isAncestorOf(update));
    QVERIFY(controls->isAncestorOf(messages));
    QVERIFY(results->isAncestorOf(trace));

    QCOMPARE(controls->title(), QString());
    QCOMPARE(controls->minimumWidth(), 500);
    QCOMPARE(controls->maximumWidth(), 500);
    QCOMPARE(results->title(), QStringLiteral("Results"));
    QCOMPARE(results->minimumWidth(), 500);

    // The plain summary leads the Results pane; the trace is folded away
    // until asked for.
    window.show();
    auto *summary = window.findChild<QLabel *>("summaryLabel");
    auto *traceToggle = window.findChild<QToolButton *>("traceToggle");
    QVERIFY(summary && traceToggle);
    QVERIFY(results->isAncestorOf(summary) && results->isAncestorOf(traceToggle));
    QCOMPARE(summary->text(), QStringLiteral("No card updated yet."));
    QVERIFY(window.summary().isEmpty());
    QVERIFY(!trace->isVisible());
    traceToggle->click();
    QVERIFY(trace->isVisible());
    QCOMPARE(traceToggle->text(), QStringLiteral("Hide trace"));
    traceToggle->click();
    QVERIFY(!trace->isVisible());

    QVERIFY(window.identifyPending());
    QVERIFY(!window.tooManyCardsReported());
    QVERIFY(!window.installing());
    QVERIFY(window.firmwareResourceName().isEmpty());
}

void tst_LineCardUpdaterWindow::connectsOnTheLineCards()
{
    UpdaterRig rig({card(6, 1)});
    QVERIFY(rig.connectToController());
    QVERIFY(!rig.connectButton()->isEnabled());

    const QStringList trace = rig.traces();
    QCOMPARE(trace.value(0), QStringLiteral("onSelectDevice"));
    QVERIFY(trace.contains("onLineCardsSelected(true)"));
    QVERIFY(rig.messages().isEmpty());

    const SimControllerState state = rig.sim->state(0);
    QVERIFY(state.open);
    QCOMPARE(state.path, SimPath::LineCards);
    QVERIFY(rig.window->controller()->isTicking());
}

void tst_LineCardUpdaterWindow::missingControllerIsReported()
{
    UpdaterRig rig({}, false);
    rig.connectButton()->click();
    QVERIFY(rig.runUntil([&] { return !rig.messages().isEmpty(); }));
    QCOMPARE(rig.messages(),
             QStringList{"ERROR: no controller found - check the USB cable and try again"});
    // Plugging the controller in then needs no restart.
    QVERIFY(rig.connectButton()->isEnabled());
    QVERIFY(!rig.updateButton()->isEnabled());

    rig.sim->addController("VR880", "0000042");
    QVERIFY(rig.connectToController());
    QCOMPARE(rig.messages().size(), 1);
}

void tst_LineCardUpdaterWindow::identifyFollowsOneFrameRateReport()
{
    LineCardUpdaterWindow window;
    QSignalSpy identify(&window, &LineCardUpdaterWindow::reqCardIdentify);
    QSignalSpy frameRate(&window, &LineCardUpdaterWindow::reqSetFrameRate);

    // Pending from the start: a report before any click already identifies.
    window.onFrameRate(0, 1250);
    window.onFrameRate(1, 1250);
    QCOMPARE(identify.count(), 1);
    QCOMPARE(identify.at(0).at(0).toInt(), 1);
    QVERIFY(!window.identifyPending());

    window.onLineCardsSelected(true);
    window.findChild<QPushButton *>("updateButton")->click();
    QCOMPARE(frameRate.count(), 1);
    QCOMPARE(frameRate.at(0).at(0).toInt(), 12500);
    QVERIFY(window.identifyPending());
    window.onFrameRate(0, 1250);
    QCOMPARE(identify.count(), 2);

    const QStringList trace = window.findChild<QPlainTextEdit *>("tracePane")->toPlainText().split('\n');
    QCOMPARE(trace.count("onFrameRate(0,1250)"), 2);
    QCOMPARE(trace.count("onFrameRate(1,1250)"), 1);
}

void tst_LineCardUpdaterWindow::cardChoice_data()
{
    QTest::addColumn<int>("manufacturer");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("loadSucceeds");
    QTest::addColumn<QString>("detected");
    QTest::addColumn<QString>("image");      // empty: nothing handed to the bootloader
    QTest::addColumn<bool>("installs");

    QTest::newRow("R&M splitter block")
            << 6 << 11 << true << "Detected R&M VS Compact (Splitters)  16 pair"
            << FirmwareResources::kRandmVsCompactSplitter16 << true;
    QTest::newRow("Quante 20 pair")
            << 5 << 1 << true << "Detected Quante SID-C  20 pair"
            << FirmwareResources::kQuanteSidc20 << true;
    QTest::newRow("unknown block")
            << 6 << 2 << true << "Detected Unknown" << QString() << false;
    QTest::newRow("image does not load")
            << 0 << 0 << false << "Detected Krone LSA-PLUS 10 pair"
            << FirmwareResources::kKroneLsaPlus10 << false;
}

void tst_LineCardUpdaterWindow::cardChoice()
{
    QFETCH(int, manufacturer);
    QFETCH(int, type);
    QFETCH(bool, loadSucceeds);
    QFETCH(QString, detected);
    QFETCH(QString, image);
    QFETCH(bool, installs);

    UpdaterRig rig({card(manufacturer, type)});
    rig.loadSucceeds = loadSucceeds;
    rig.holdInstall();
    QSignalSpy install(rig.window.get(), &LineCardUpdaterWindow::reqBootLoaderFirmwareInstall);
    QSignalSpy red(rig.window.get(), &LineCardUpdaterWindow::reqLedRed);
    QVERIFY(rig.updateUntilDetected());

    // The card was identified from address 1 and described in the trace.
    QVERIFY(rig.cardState().identified);
    const QStringList trace = rig.traces();
    QVERIFY(trace.contains("LineCardUpdaterWindow::onLineCardInfo(0)"));
    QVERIFY(trace.contains(QStringLiteral("serialNumber %1").arg(kFirstSerial)));
    QVERIFY(trace.contains(QStringLiteral("blockManufacturer %1").arg(manufacturer)));
    QVERIFY(trace.contains(QStringLiteral("blockType %1").arg(type)));
    QVERIFY(trace.contains("blockPairCount 10"));
    QVERIFY(trace.contains(QStringLiteral("firmwareResourceName=(%1)").arg(image)));
    QVERIFY(trace.contains(detected));

    QCOMPARE(rig.loadedImages, image.isEmpty() ? QStringList() : QStringList{image});
    QCOMPARE(rig.window->firmwareResourceName(), image);
    QStringList expected{detected, QStringLiteral("serialNumber %1").arg(kFirstSerial)};
    if (installs) {
        expected << "Loading firmware - please wait";
        QCOMPARE(rig.messages(), expected);
        QCOMPARE(install.count(), 1);
        QVERIFY(rig.window->installing());
        QVERIFY(!rig.updateButton()->isEnabled());
        QCOMPARE(red.count(), 0);
    } else {
        expected << "Error: bad line card";
        QCOMPARE(rig.messages().mid(0, 3), expected);
        QCOMPARE(install.count(), 0);
        QVERIFY(!rig.window->installing());
        QVERIFY(rig.updateButton()->isEnabled());
        QVERIFY(red.count() >= 1);
        rig.runUntil([&] { return rig.cardState().ledColour == kLedRed; });
        QCOMPARE(rig.cardState().ledColour, kLedRed);
    }
}

void tst_LineCardUpdaterWindow::repeatedReportsDoNotRestartTheInstall()
{
    // With the install held back no command follows the identify, so the card
    // keeps repeating its information.
    UpdaterRig rig({card(6, 1)});
    rig.holdInstall();
    QSignalSpy install(rig.window.get(), &LineCardUpdaterWindow::reqBootLoaderFirmwareInstall);
    QSignalSpy infos(rig.window->controller(), &VR880Controller::notifyLineCardInfo);
    QVERIFY(rig.updateUntilDetected());
    QVERIFY(rig.runUntil([&] { return infos.count() >= 3; }));

    QCOMPARE(install.count(), 1);
    QCOMPARE(rig.loadedImages.size(), 1);
    QCOMPARE(countOf(rig.messages(), "Detected R&M VS Compact  20 pair"), 1);
    QVERIFY(countOf(rig.traces(), "LineCardUpdaterWindow::onLineCardInfo(0) ignored - update running") >= 2);
}

void tst_LineCardUpdaterWindow::twoCardsReportedOncePerClick()
{
    UpdaterRig rig({card(6, 1, kFirstSerial), card(6, 1, kFirstSerial + 1)});
    QSignalSpy red(rig.window.get(), &LineCardUpdaterWindow::reqLedRed);
    QVERIFY(rig.connectToController());
    rig.updateButton()->click();
    QVERIFY(rig.runUntil([&] { return rig.messages().contains(kTwoCardsMessage); }));
    rig.runUntil([&] { return rig.cardState(0).ledColour == kLedRed && rig.cardState(1).ledColour == kLedRed; });
    QCOMPARE(rig.cardState(0).ledColour, kLedRed);
    QCOMPARE(rig.cardState(1).ledColour, kLedRed);

    // However many reports come in, the error is shown once and every report
    // asks for the red LED again.
    QObject::disconnect(rig.window.get(), &LineCardUpdaterWindow::reqLedRed,
                        rig.window->controller(), nullptr);
    const int redBefore = int(red.count());
    rig.window->onLineCardInfo(0);
    rig.window->onLineCardInfo(1);
    QCOMPARE(int(red.count()), redBefore + 2);
    QCOMPARE(rig.messages(), QStringList{kTwoCardsMessage});
    QCOMPARE(countOf(rig.traces(), "TOO MANY CARDS! Saw 2 cards, expected 1"), 1);
    QVERIFY(rig.updateButton()->isEnabled());
    QVERIFY(rig.loadedImages.isEmpty());

    // The next click is a new attempt, reported afresh.
    rig.letRepliesEnd();
    rig.updateButton()->click();
    rig.runUntil([&] { return countOf(rig.messages(), kTwoCardsMessage) >= 2; });
    QCOMPARE(countOf(rig.messages(), kTwoCardsMessage), 2);
    QCOMPARE(countOf(rig.traces(), "TOO MANY CARDS! Saw 2 cards, expected 1"), 2);
}

void tst_LineCardUpdaterWindow::noCardAnsweringIsReported()
{
    // Nothing answers the frame interval command, so the reply times out.
    UpdaterRig rig({});
    QVERIFY(rig.connectToController());
    rig.updateButton()->click();
    QVERIFY(rig.runUntil([&] { return rig.updateButton()->isEnabled(); }));
    QCOMPARE(rig.messages(),
             QStringList{"ERROR: 0 line cards attached - please update your line cards one at a time"});
    QVERIFY(rig.traces().contains("LineCardUpdaterWindow::onSeriousError(3)"));
}

void tst_LineCardUpdaterWindow::silentCardIsReported()
{
    // The card answered the frame interval; its identify reply never comes.
    UpdaterRig rig({card(6, 1)});
    QObject::disconnect(rig.window.get(), &LineCardUpdaterWindow::reqCardIdentify,
                        rig.window->controller(), nullptr);
    QSignalSpy red(rig.window.get(), &LineCardUpdaterWindow::reqLedRed);
    QVERIFY(rig.connectToController());
    rig.updateButton()->click();
    QVERIFY(rig.runUntil([&] { return rig.traces().contains("onFrameRate(0,1250)"); }));
    QCOMPARE(rig.window->controller()->cardCount(), 1);

    // A reply can be lost on the line: the card is asked again first.
    QSignalSpy identify(rig.window.get(), &LineCardUpdaterWindow::reqCardIdentify);
    for (int retry = 0; retry < LineCardUpdaterWindow::kQuestionRetries; ++retry)
        rig.window->onSeriousError(3);
    QCOMPARE(identify.count(), LineCardUpdaterWindow::kQuestionRetries);
    QCOMPARE(countOf(rig.traces(), "No reply from the line card - asking again"),
             LineCardUpdaterWindow::kQuestionRetries);
    QVERIFY(rig.messages().isEmpty());
    rig.window->onSeriousError(3);
    QCOMPARE(rig.messages(), QStringList{"ERROR: no reply from the line card"});
    QVERIFY(rig.updateButton()->isEnabled());
    QCOMPARE(red.count(), 1);
    // Only the first silence of an attempt is reported.
    rig.window->onSeriousError(3);
    QCOMPARE(rig.messages().size(), 1);
}

void tst_LineCardUpdaterWindow::installOutcomes_data()
{
    QTest::addColumn<QList<bool>>("results");
    QTest::addColumn<int>("tryingAgain");
    QTest::addColumn<bool>("installedOk");

    QTest::newRow("first attempt") << QList<bool>{true} << 0 << true;
    QTest::newRow("third attempt") << QList<bool>{false, false, true} << 2 << true;
    QTest::newRow("fifth attempt") << QList<bool>{false, false, false, false, true} << 4 << true;
    QTest::newRow("five failures") << QList<bool>{false, false, false, false, false} << 4 << false;
    QTest::newRow("late results after success") << QList<bool>{true, false, true} << 0 << true;
    QTest::newRow("late result after giving up")
            << QList<bool>{false, false, false, false, false, true} << 4 << false;
}

void tst_LineCardUpdaterWindow::installOutcomes()
{
    QFETCH(QList<bool>, results);
    QFETCH(int, tryingAgain);
    QFETCH(bool, installedOk);

    UpdaterRig rig({card(6, 1)});
    rig.holdInstall();
    rig.holdFlashVersion();
    QSignalSpy install(rig.window.get(), &LineCardUpdaterWindow::reqBootLoaderFirmwareInstall);
    QSignalSpy flashVersion(rig.window.get(), &LineCardUpdaterWindow::reqFlashVersion);
    QVERIFY(rig.updateUntilDetected());
    QVERIFY(rig.window->installing());
    QSignalSpy red(rig.window.get(), &LineCardUpdaterWindow::reqLedRed);
    QSignalSpy green(rig.window.get(), &LineCardUpdaterWindow::reqLedGreen);

    for (int i = 0; i < results.size(); ++i) {
        rig.reportInstall(results.at(i));
        const QString traced = QStringLiteral("LineCardUpdaterWindow::onBootLoaderResult(%1)")
                                       .arg(results.at(i) ? 1 : 0);
        const int expected = int(results.mid(0, i + 1).count(results.at(i)));
        rig.runUntil([&] { return countOf(rig.traces(), traced) >= expected; });
        QCOMPARE(countOf(rig.traces(), traced), expected);
    }

    const QStringList trace = rig.traces();
    const QStringList messages = rig.messages();
    QCOMPARE(countOf(trace, "Firmware load failed - trying again"), tryingAgain);
    QCOMPARE(install.count(), 1 + tryingAgain);
    QCOMPARE(countOf(trace, "Firmware load ok"), installedOk ? 1 : 0);
    QCOMPARE(countOf(messages, "New firmware installed OK"), installedOk ? 1 : 0);
    QCOMPARE(flashVersion.count(), installedOk ? 1 : 0);
    QCOMPARE(countOf(trace, "Firmware load failed - give up"), installedOk ? 0 : 1);
    QCOMPARE(countOf(messages, "ERROR: firmware load failed"), installedOk ? 0 : 1);
    QCOMPARE(countOf(messages, "Loading firmware - please wait"), 1);
    QVERIFY(!rig.window->installing());
    // Giving up asks for no LED and leaves "Update card" off; success waits
    // for the card's bootloader answer before either.
    QCOMPARE(red.count(), 0);
    QCOMPARE(green.count(), 0);
    QVERIFY(!rig.updateButton()->isEnabled());
    QCOMPARE(rig.loadedImages.size(), 1);
    // Giving up ends the run with its summary; a success waits for the
    // card's bootloader answer.
    QCOMPARE(rig.window->summary().endsWith(
                     "Result: FAILED - the firmware could not be installed (5 attempts). "
                     "Restart the program and try again."),
             !installedOk);
    QCOMPARE(rig.window->summary().isEmpty(), installedOk);
}

void tst_LineCardUpdaterWindow::resultWithoutInstallIsOnlyTraced()
{
    UpdaterRig rig({card(6, 1)});
    QSignalSpy install(rig.window.get(), &LineCardUpdaterWindow::reqBootLoaderFirmwareInstall);
    QSignalSpy flashVersion(rig.window.get(), &LineCardUpdaterWindow::reqFlashVersion);
    rig.reportInstall(true);
    rig.reportInstall(false);
    QVERIFY(rig.runUntil([&] { return rig.traces().contains("LineCardUpdaterWindow::onBootLoaderResult(0)"); }));
    QCOMPARE(rig.traces(), (QStringList{"LineCardUpdaterWindow::onBootLoaderResult(1)",
                                        "LineCardUpdaterWindow::onBootLoaderResult(0)"}));
    QVERIFY(rig.messages().isEmpty());
    QCOMPARE(install.count(), 0);
    QCOMPARE(flashVersion.count(), 0);
}

void tst_LineCardUpdaterWindow::progressFollowsThePages()
{
    UpdaterRig rig({card(6, 1)});
    rig.holdInstall();
    rig.holdFlashVersion();
    QVERIFY(rig.updateUntilDetected());
    QProgressBar *bar = rig.progressBar();
    QCOMPARE(bar->value(), 0);

    rig.window->onInstallProgress(40, 128);
    QCOMPARE(bar->maximum(), 128);
    QCOMPARE(bar->value(), 40);

    // A retry starts the bar again; success fills it.
    rig.reportInstall(false);
    rig.runUntil([&] { return countOf(rig.traces(), "Firmware load failed - trying again") >= 1; });
    QCOMPARE(countOf(rig.traces(), "Firmware load failed - trying again"), 1);
    QCOMPARE(bar->value(), 0);
    rig.window->onInstallProgress(127, 128);
    rig.reportInstall(true);
    QVERIFY(rig.runUntil([&] { return rig.messages().contains("New firmware installed OK"); }));
    QCOMPARE(bar->value(), bar->maximum());
}

void tst_LineCardUpdaterWindow::bootloaderUpdate_data()
{
    QTest::addColumn<QByteArray>("bootloader");
    QTest::addColumn<QByteArray>("carried");
    QTest::addColumn<bool>("reflashFails");
    QTest::addColumn<QStringList>("tail");         // the last messages
    QTest::addColumn<QString>("reflashTrace");     // empty: no bootloader update
    QTest::addColumn<quint8>("led");
    QTest::addColumn<bool>("updateEnabled");
    QTest::addColumn<QString>("result");          // the summary's last line

    const QByteArray v12 = QByteArray::fromHex("01020000");
    const QByteArray v13 = QByteArray::fromHex("01030000");
    QTest::newRow("bootloader up to date")
            << v12 << v12 << false
            << QStringList{"New firmware installed OK", "Finished."}
            << QString() << kLedGreen << true
            << "Result: OK - new firmware installed; the card's bootloader is up to date.";
    QTest::newRow("bootloader updated")
            << v12 << v13 << false
            << QStringList{"New firmware installed OK", "Updating bootloader", "Finished."}
            << "LineCardUpdaterWindow::onReflashResult  True" << kLedGreen << true
            << "Result: OK - new firmware installed and the card's bootloader updated.";
    QTest::newRow("bootloader update fails")
            << v12 << v13 << true
            << QStringList{"New firmware installed OK", "Updating bootloader",
                           "ERROR: Update failed - return card to Quillmar for replacement"}
            << "LineCardUpdaterWindow::onReflashResult  False" << kLedRed << false
            << "Result: FAILED - the card's bootloader update failed. Return the card to "
               "Quillmar for replacement.";
}

void tst_LineCardUpdaterWindow::bootloaderUpdate()
{
    QFETCH(QByteArray, bootloader);
    QFETCH(QByteArray, carried);
    QFETCH(bool, reflashFails);
    QFETCH(QStringList, tail);
    QFETCH(QString, reflashTrace);
    QFETCH(quint8, led);
    QFETCH(bool, updateEnabled);
    QFETCH(QString, result);

    SimLineCardConfig config = card(6, 1);
    config.bootloaderVersion = bootloader;
    config.bundledBootloaderVersion = carried;
    config.reflashFails = reflashFails;
    UpdaterRig rig({config});
    rig.holdInstall();
    QVERIFY(rig.updateUntilDetected());

    // In the real flow the bootloader's one-off replies have ended the card's
    // repeated information replies before the firmware check; here the
    // install was held back, so one LED command quiets the card first.
    rig.window->controller()->onReqCmdLedOff();
    rig.runUntil([&] { return rig.cardState().ledMode == kLedOff; });
    QCOMPARE(rig.cardState().ledMode, kLedOff);
    rig.letRepliesEnd();

    // From the installed firmware on, the card itself answers.
    rig.reportInstall(true);
    rig.runUntil([&] { return rig.cardState().ledColour == led; });
    QCOMPARE(rig.cardState().ledColour, led);
    rig.runUntil([&] { return rig.messages().mid(rig.messages().size() - tail.size()) == tail; });
    QCOMPARE(rig.messages().mid(rig.messages().size() - tail.size()), tail);

    const QStringList trace = rig.traces();
    const bool updates = !reflashTrace.isEmpty();
    QCOMPARE(countOf(trace, "LineCardUpdaterWindow::onReflashStatus  True"), updates ? 1 : 0);
    QCOMPARE(countOf(trace, "LineCardUpdaterWindow::onReflashStatus  False"), updates ? 0 : 1);
    if (updates)
        QCOMPARE(countOf(trace, reflashTrace), 1);
    QCOMPARE(rig.updateButton()->isEnabled(), updateEnabled);
    QCOMPARE(rig.cardState().bootloaderVersion, reflashFails ? bootloader : carried);
    QCOMPARE(rig.window->summary().split('\n').last(), result);
}

void tst_LineCardUpdaterWindow::wholeUpdate_data()
{
    QTest::addColumn<SimBootloaderConfig>("bootloader");
    QTest::addColumn<bool>("installs");

    QTest::newRow("clean install") << SimBootloaderConfig() << true;

    SimBootloaderConfig lostReply;
    lostReply.lostReplies = {10};
    QTest::newRow("a lost reply is sent again") << lostReply << true;

    SimBootloaderConfig refusesPage;
    refusesPage.rejectPage = 3;
    refusesPage.rejectPageTimes = 0;
    QTest::newRow("page refused every time") << refusesPage << false;
}

// The whole road: window, controller, bootloader and the simulated card's
// bootloader and flash.
void tst_LineCardUpdaterWindow::wholeUpdate()
{
    QFETCH(SimBootloaderConfig, bootloader);
    QFETCH(bool, installs);

    SimLineCardConfig config = card(6, 1);
    config.bootloader = bootloader;
    UpdaterRig rig({config}, true, UpdaterRig::Loader::Controller);

    FirmwareImage image;
    QVERIFY(loadFirmwareImage(image, QLatin1String(FirmwareResources::kRandmVsCompact20)));

    // The install starts as the window starts it, while the card is still
    // repeating its information.
    QVERIFY(rig.connectToController());
    rig.updateButton()->click();

    const QString last = installs ? QStringLiteral("Finished.") : QStringLiteral("ERROR: firmware load failed");
    QVERIFY(rig.waitForMessage(last));
    const QStringList messages = rig.messages();
    const QStringList trace = rig.traces();
    const SimCardBootloaderState card = rig.cardState().bootloader;

    if (installs) {
        QCOMPARE(messages, (QStringList{"Detected R&M VS Compact  20 pair",
                                        QStringLiteral("serialNumber %1").arg(kFirstSerial),
                                        "Loading firmware - please wait",
                                        "New firmware installed OK", "Finished."}));
        QCOMPARE(countOf(trace, "Firmware load failed - trying again"), 0);
        rig.runUntil([&] { return rig.cardState().ledColour == kLedGreen; });
        QCOMPARE(rig.cardState().ledColour, kLedGreen);
        QVERIFY(rig.updateButton()->isEnabled());
        QCOMPARE(rig.progressBar()->value(), rig.progressBar()->maximum());
        QCOMPARE(rig.window->summary(),
                 QStringLiteral("Card serial: %1\nCard: R&M VS Compact 20 pair\n"
                                "Image installed: %2\n"
                                "Result: OK - new firmware installed; the card's bootloader "
                                "is up to date.")
                         .arg(kFirstSerial)
                         .arg(QFileInfo(QLatin1String(FirmwareResources::kRandmVsCompact20))
                                      .fileName()));

        // Identity, flash and RAM checks, the lock, erase, start with the IV,
        // every page in order, then the check; the card holds the payload.
        QVERIFY(card.received.size() >= 135);
        // A packet whose reply was lost is taken twice in a row.
        QList<QByteArray> taken;
        for (const QByteArray &packet : card.received) {
            if (taken.isEmpty() || taken.last() != packet || packet == QByteArray::fromHex("13"))
                taken.append(packet);
        }
        QCOMPARE(taken.at(0), QByteArray::fromHex("1E"));
        QCOMPARE(taken.at(1), QByteArray::fromHex("1F00C000"));
        QCOMPARE(taken.at(2), QByteArray::fromHex("1FFE0300"));
        QCOMPARE(card.countReceived(0x21), 1);
        QCOMPARE(card.iv, image.cryptoIv());
        QCOMPARE(card.pagesWritten.size(), image.pageCount());
        QCOMPARE(card.received.last(), QByteArray::fromHex("20"));
        QCOMPARE(card.flash, image.data());
    } else {
        QCOMPARE(countOf(trace, "Firmware load failed - trying again"), 4);
        QCOMPARE(countOf(trace, "Firmware load failed - give up"), 1);
        QCOMPARE(countOf(messages, "New firmware installed OK"), 0);
        // Each attempt ends at the refused page: no page after it is sent.
        QCOMPARE(card.countReceived(0x15), 5);
        QCOMPARE(card.countReceived(0x20), 0);
        QVERIFY(!rig.updateButton()->isEnabled());
    }
}

void tst_LineCardUpdaterWindow::installsInARow_data()
{
    QTest::addColumn<bool>("fastest");
    QTest::newRow("window frame interval") << false;
    QTest::newRow("fastest frame interval") << true;
}

// Card after card, as a technician clicks "Update card" again: each install
// starts over the card's repeating information replies, and each ends with
// the whole image in the card.
void tst_LineCardUpdaterWindow::installsInARow()
{
    QFETCH(bool, fastest);
    constexpr int kInstalls = 2;

    UpdaterRig rig({card(6, 1)}, true, UpdaterRig::Loader::Controller);
    VR880Controller *controller = rig.window->controller();
    if (fastest) {
        QObject::disconnect(rig.window.get(), &LineCardUpdaterWindow::reqSetFrameRate, controller, nullptr);
        QObject::connect(rig.window.get(), &LineCardUpdaterWindow::reqSetFrameRate, controller,
                         &VR880Controller::onReqCmdFastFrames);
    }
    FirmwareImage image;
    QVERIFY(loadFirmwareImage(image, QLatin1String(FirmwareResources::kRandmVsCompact20)));
    QSignalSpy resends(controller, &VR880Controller::reqBootLoaderResend);

    QVERIFY(rig.connectToController());
    for (int install = 1; install <= kInstalls; ++install) {
        rig.updateButton()->click();
        QVERIFY2(rig.waitForMessage(QStringLiteral("Finished."), install),
                 qPrintable(rig.messages().join(" | ")));
        QCOMPARE(rig.cardState().bootloader.flash, image.data());
        QCOMPARE(rig.cardState().bootloader.massErases, install);
        QVERIFY(rig.updateButton()->isEnabled());
    }
    const QStringList messages = rig.messages();
    QCOMPARE(countOf(messages, "New firmware installed OK"), kInstalls);
    QCOMPARE(countOf(rig.traces(), "Firmware load failed - trying again"), 0);
    QCOMPARE(resends.count(), 0);
}

// The cable comes out in the middle of an install: the window says so at
// once, reports no success, and once it is back in, connecting and updating
// again installs the whole image.
void tst_LineCardUpdaterWindow::controllerLostMidInstall()
{
    UpdaterRig rig({card(6, 1)}, true, UpdaterRig::Loader::Controller);
    VR880Controller *controller = rig.window->controller();
    FirmwareImage image;
    QVERIFY(loadFirmwareImage(image, QLatin1String(FirmwareResources::kRandmVsCompact20)));

    constexpr int kPacketsBeforeUnplug = 40;
    const QMetaObject::Connection pull =
        QObject::connect(controller, &VR880Controller::reqWrite, controller, [&rig] {
            if (rig.cardState().bootloader.received.size() == kPacketsBeforeUnplug)
                rig.sim->setPlugged(0, false);
        });
    QVERIFY(rig.connectToController());
    rig.updateButton()->click();
    const QString lost =
        QStringLiteral("ERROR: lost the controller - check the USB cable and press \"Connect to controller\"");
    QVERIFY(rig.waitForMessage(lost));
    QObject::disconnect(pull);
    QVERIFY(rig.connectButton()->isEnabled());
    QVERIFY(!rig.updateButton()->isEnabled());
    QVERIFY(!rig.window->installing());
    // The abandoned install's failure is not retried and not called a success.
    rig.pump.run(VR880Controller::kReplyTimeoutMs * 3);
    QVERIFY(!controller->isAwaitingReply());
    QCOMPARE(countOf(rig.messages(), "New firmware installed OK"), 0);
    QCOMPARE(countOf(rig.traces(), "Firmware load failed - trying again"), 0);
    QVERIFY(rig.cardState().bootloader.flash != image.data());

    rig.sim->setPlugged(0, true);
    QVERIFY(rig.connectToController());
    rig.updateButton()->click();
    QVERIFY(rig.waitForMessage(QStringLiteral("Finished.")));
    QCOMPARE(rig.cardState().bootloader.flash, image.data());
}

QTEST_MAIN(tst_LineCardUpdaterWindow)
#include "tst_line_card_updater_window.moc"

// The mapper's main window driven as a technician would, against the
// simulated controller: the form, role choice and controller binding, a
// missing or wrong controller, the GPS flow, silent line cards, New Job,
// Properties, closing, and the run-button colours.

#include "mapper/test_status.h"

#include "link/ftdi_driver.h"
#include "link/vr880_controller.h"
#include "mapper/config_dialog.h"
#include "mapper/confirm_dialog.h"
#include "mapper/export_csv.h"
#include "mapper/manual_viewer.h"
#include "mapper/settings.h"
#include "mapper/test_status_gps_text.h"
#include "mapper/test_status_style.h"
#include "sim/sim_driver.h"
#include "support/file_dialog_answerer.h"
#include "support/message_box_answerer.h"
#include "support/pump_until.h"
#include "window_on_sim.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <climits>
#include <ctime>
#include <memory>

namespace {

// Device time any single step of a test may take at most.
constexpr int kWaitMs = 20000;
// The recorded serial of the first simulated controller ("0012345").
constexpr int kFirstSerial = 12345;

// Builds one simulated controller from the "VR880" defaults with the given serial, `cards` line
// cards that are all silent or all answering, and the delay before the GPS fix. The tests pass -1
// where they expect no fix at all, 0 for an immediate one and 300 where they watch the wait.
SimControllerConfig controllerConfig(const QByteArray &serial, int cards, bool silentCards,
                                     qint64 fixDelayMs)
{
    SimControllerConfig config = defaultControllerConfig("VR880", serial);
    config.gps.fixDelayMs = fixDelayMs;
    // Each card gets its own serial counting up from 100201, so two cards are 100201 and 100202.
    // The silent flag is shared by every card of the controller.
    for (int i = 0; i < cards; ++i) {
        SimLineCardConfig card;
        card.serialNumber = quint32(100201 + i);
        card.silent = silentCards;
        config.lineCards.append(card);
    }
    return config;
}

// Records which addresses the desktop was asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Every address handed to the desktop, in the order asked, so a test can check both how many
    // opens happened and which one came when.
    QList<QUrl> opened;
public slots:
    // QDesktopServices::setUrlHandler calls its handler by method name with a QUrl argument, so
    // this must stay a slot named "open" taking a const QUrl reference.
    void open(const QUrl &url) { opened.append(url); }
};

// Finds a message box button by the text the user sees, or returns nullptr if no button matches;
// callers pick Yes, No, Ok or Cancel this way without knowing the box's standard buttons.
QAbstractButton *buttonWithText(QMessageBox *box, const QString &text)
{
    const auto buttons = box->buttons();
    for (QAbstractButton *b : buttons) {
        QString plain = b->text();
        // Mnemonic ampersands are dropped before comparing, so a button captioned "&Yes" still
        // matches "Yes".
        plain.remove(QLatin1Char('&'));
        if (plain == text)
            return b;
    }
    return nullptr;
}

} // namespace

// Drives the main window against the simulated controller; the window, the simulator, the pump,
// the settings sandbox and the widget lookup helpers used below come from WindowOnSim.
class tst_TestStatus : public QObject, protected WindowOnSim
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase once, then init and cleanup around every test function and around
    // every data row of a data-driven one.
    void initTestCase();
    void init();
    void cleanup();

    void formWidgets_data();
    void formWidgets();
    void formWindowAndMenus();
    void formFitsAtStartSize();

    void startsWithoutController();
    void choosingListenerTwiceReusesController();
    void controllerMissing_data();
    void controllerMissing();
    void wrongControllerIsRefused();
    void wrongControllerWhenOpenFails();
    void gpsFixFillsPositionAndSelectsLineCards();
    void gpsDialogStates();
    void gpsTexts_data();
    void gpsTexts();
    void gpsStampShownInLocalTime();
    void movedPositionWarnsOnce();
    void silentCardGivesLineCardsError_data();
    void silentCardGivesLineCardsError();
    void ioErrorAsksForRescan();

    void testClock_data();
    void testClock();
    void newJob_data();
    void newJob();
    void newJobClosesDeviceWithoutReopening();
    void propertiesApplyReachesWindow();
    void closing_data();
    void closing();
    void changeColorButtons_data();
    void changeColorButtons();
    void helpMenu();
    void openInAppAsksOnlyWithMeasuredJob();
    void saveFileLocation();
    void savingFromGpsBoxWritesJob();

private:
    // Presses Listener; on a simulator, its clock moves only through the
    // pump from here on, which services the controller the press made.
    void chooseListener();

    // The fresh window that the rows of the form's table look at, made once
    // for all of them: they only read it.
    std::unique_ptr<TestStatus> formWindow;
};

// The sandbox must be usable before any test writes settings into it.
void tst_TestStatus::initTestCase()
{
    QVERIFY(sandbox.isValid());
    // A fixed zone ten hours ahead of UTC, without daylight saving.
    qputenv("TZ", "AEST-10");
    // The POSIX rule "AEST-10" means ten hours ahead, because POSIX offsets carry the opposite
    // sign; tzset makes the C library read the new TZ before any local-time conversion happens.
    // The GPS tests rely on that fixed +10 hours.
    tzset();
}

// The form window survives from one row of formWidgets to the next, so it is dropped only when
// another test function starts. The settings sandbox is emptied before every test so stored
// settings never leak between tests.
void tst_TestStatus::init()
{
    if (qstrcmp(QTest::currentTestFunction(), "formWidgets") != 0)
        formWindow.reset();
    sandbox.clear();
}

void tst_TestStatus::cleanup()
{
    // Tears down whatever window, simulator and dialogs the test made, so the next init starts
    // from nothing.
    tearDownWindow();
}

// Both calls are needed: the first makes the pump own the clock before the press opens the device,
// and the second makes sure the controller the press creates is also serviced by the pump.
void tst_TestStatus::chooseListener()
{
    // The clock is the pump's before the press opens the device, and the
    // controller the press makes is serviced after each step.
    driveClockByHand();
    widget<QPushButton>("Listener")->click();
    driveClockByHand();
}

// ---------------------------------------------------------------- the form

void tst_TestStatus::formWidgets_data()
{
    // Each row names a widget by object name, its expected class, its starting caption and whether
    // it toggles.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("checkable");

    // An empty text is still checked for labels, buttons, combo boxes and group boxes: those must
    // start blank. For frames, line edits and spin boxes only existence and class are checked.
    const struct {
        const char *name;
        const char *kind;
        const char *text;
        bool checkable;
    } rows[] = {
        {"ListenerWidget", "QFrame", "", false},
        {"Listener", "QPushButton", "LISTENER", true},
        {"ListenerStartPair", "QSpinBox", "", false},
        {"StartPair", "QLabel", "START PAIR", false},
        {"ListenerRetry", "QPushButton", "Recount LC", true},
        {"ListenerCableX", "QPushButton", "X", true},
        {"ListenerCableC", "QPushButton", "C", true},
        {"label_4", "QLabel", "LISTENER CABLE", false},
        {"PairToggleWidget", "QFrame", "", false},
        {"groupBox_11", "QGroupBox", "", false},
        {"TimeWidget", "QFrame", "", false},
        {"label_12", "QLabel", "Elapsed Time:", false},
        {"ElapsedTime", "QLabel", "", false},
        {"label_11", "QLabel", "Start Time:", false},
        {"StartTime", "QLabel", "", false},
        {"ErrorsNumber", "QLabel", "", false},
        {"ErrorButton", "QPushButton", "ERRORS", true},
        {"SiteInputWidget", "QFrame", "", false},
        {"ExchangeName", "QLabel", "LISTENER EXCHANGE", false},
        {"ListenerExchangeEdit", "QLineEdit", "", false},
        {"SiteName", "QLabel", "LISTENER SITE", false},
        {"ListenerSiteEdit", "QLineEdit", "", false},
        {"ResultsTable", "QTableView", "", false},
        {"TalkerInputButtonWidget", "QFrame", "", false},
        {"TalkerStartButton", "QPushButton", "Start", false},
        {"TalkerStopButton", "QPushButton", "Pause", false},
        {"ListenerToggleWidget", "QFrame", "", false},
        {"label_8", "QLabel", "LISTENER", false},
        {"ListenerCableXSwitch", "QRadioButton", "X", true},
        {"ListenerCableCSwitch", "QRadioButton", "C", true},
        {"label_13", "QLabel", "LAYOUT", false},
        {"ListenerLayoutDropdown", "QComboBox", "Normal", false},
        {"QuillmarWidget", "QFrame", "", false},
        {"QuillmarLogo", "QLabel", "", false},
        {"VK880", "QLabel", "VK880     CABLE MAPPER", false},
        {"label_5", "QLabel", "LAT", false},
        {"LatText", "QLabel", "", false},
        {"TitleRightWidget", "QFrame", "", false},
        {"label_6", "QLabel", "LONG", false},
        {"LongText", "QLabel", "", false},
        {"label_3", "QLabel", "Date", false},
        {"DateText", "QLabel", "", false},
        {"label_15", "QLabel", "Time", false},
        {"TimeText", "QLabel", "", false},
        {"DataInputButton", "QPushButton", "-", true},
        {"ListenerInputButtonWidget", "QFrame", "", false},
        {"ListenerStartButton", "QPushButton", "Start", false},
        {"ListenerPauseButton", "QPushButton", "Pause", false},
        {"ListenerSaveButton", "QPushButton", "Save", false},
        {"TalkerToggleWidget", "QFrame", "", false},
        {"label_10", "QLabel", "TALKER", false},
        {"TalkerCableCSwitch", "QRadioButton", "C", true},
        {"TalkerCableXSwitch", "QRadioButton", "X", true},
        {"label_14", "QLabel", "LAYOUT", false},
        {"TalkerLayoutDropdown", "QComboBox", "Normal", false},
        {"TalkerWidget", "QFrame", "", false},
        {"Talker", "QPushButton", "TALKER", true},
        {"TalkerStartPair", "QLineEdit", "", false},
        {"TalkerStartPairField", "QLabel", "START PAIR", false},
        {"TalkerRetry", "QPushButton", "Recount LC", true},
        {"TalkerCableX", "QPushButton", "X", true},
        {"TalkerCableC", "QPushButton", "C", true},
        {"label_9", "QLabel", "TALKER CABLE", false},
    };
    // Rows are named after the widget, so a failure names the widget that is missing or wrong.
    for (const auto &row : rows)
        QTest::newRow(row.name) << QString::fromLatin1(row.name) << QString::fromLatin1(row.kind)
                                << QString::fromLatin1(row.text) << row.checkable;
}

void tst_TestStatus::formWidgets()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(bool, checkable);

    // The window is made on the first row only and then shared by the later rows, which just read
    // it.
    if (!formWindow) {
        formWindow = std::make_unique<TestStatus>();
        formWindow->show();
    }
    // findChild searches the whole tree by object name, so nesting inside frames does not matter.
    QWidget *w = formWindow->findChild<QWidget *>(name);
    QVERIFY2(w, qPrintable(name));
    // inherits compares class names up the hierarchy, so a subclass of the expected class passes;
    // on failure the message gives the actual class.
    QVERIFY2(w->inherits(kind.toLatin1().constData()), w->metaObject()->className());
    // The checks depend on what the widget is; QRadioButton is a QAbstractButton, so its caption
    // and checkable flag are both compared.
    if (auto *label = qobject_cast<QLabel *>(w))
        QCOMPARE(label->text(), text);
    if (auto *button = qobject_cast<QAbstractButton *>(w)) {
        QCOMPARE(button->text(), text);
        QCOMPARE(button->isCheckable(), checkable);
    }
    if (auto *box = qobject_cast<QComboBox *>(w))
        QCOMPARE(box->currentText(), text);
    if (auto *group = qobject_cast<QGroupBox *>(w))
        QCOMPARE(group->title(), text);
}

void tst_TestStatus::formWindowAndMenus()
{
    // Title, start size and status message are those of a freshly built window, before any role is
    // chosen.
    makeWindow();
    QCOMPARE(window->windowTitle(), QStringLiteral("VK880 v1.5.0"));
    QCOMPARE(window->size(), QSize(1120, 750));
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Ready"));
    QVERIFY(!widget<QLabel>("QuillmarLogo")->pixmap(Qt::ReturnByValue).isNull());

    QStringList menus;
    QStringList actions;
    // Every top-level entry of the menu bar is expected to carry a menu; the lists keep menu bar
    // order, so a reordered menu fails the comparison.
    const auto top = window->menuBar()->actions();
    for (QAction *menuAction : top) {
        // "objectName=text" pairs check names and captions together in one comparison.
        menus << menuAction->menu()->objectName() + QLatin1Char('=') + menuAction->text();
        for (QAction *a : menuAction->menu()->actions())
            actions << a->objectName() + QLatin1Char('=') + a->text();
    }
    QCOMPARE(menus, QStringList({"menuFile=File", "menuSetup=Setup", "menuHelp=Help"}));
    QCOMPARE(actions, QStringList({"actionOpen_In_App=Open In App", "actionOpen=Open As CSV",
                                   "actionExport_Report=Export Report...",
                                   "actionNew_Job=New Job", "actionExit=Exit",
                                   "actionProperties=Properties", "actionContent=Content",
                                   "actionColour_Legend=Colour Legend", "actionWebsite=Website",
                                   "actionAbout_VK880=About VK880"}));
    // This action exists on the window but sits in no menu or toolbar, as associatedWidgets shows;
    // saveFileLocation reaches it only by triggering it directly.
    auto *saveLocation = window->findChild<QAction *>(QStringLiteral("actionSave_File_Location"));
    QVERIFY(saveLocation);
    QCOMPARE(saveLocation->text(), QStringLiteral("Save File Location"));
    QVERIFY(saveLocation->associatedWidgets().isEmpty());

    // Item order matters: the same captions are what the Properties dialog sets later in
    // propertiesApplyReachesWindow.
    QStringList listenerLayouts;
    auto *listenerBox = widget<QComboBox>("ListenerLayoutDropdown");
    for (int i = 0; i < listenerBox->count(); ++i)
        listenerLayouts << listenerBox->itemText(i);
    QCOMPARE(listenerLayouts, QStringList({"Normal", "48/50-Terminations", "96/100-Terminations",
                                           "384/400-Terminations"}));
    QStringList talkerLayouts;
    auto *talkerBox = widget<QComboBox>("TalkerLayoutDropdown");
    for (int i = 0; i < talkerBox->count(); ++i)
        talkerLayouts << talkerBox->itemText(i);
    QCOMPARE(talkerLayouts, QStringList({"Normal", "NBN-Splitter (Decimal)",
                                         "NBN-Splitter (Row+Pair)", "Loopback"}));

    // Style sheets the look depends on.
    QCOMPARE(window->centralWidget()->styleSheet(), QStringLiteral("background-color:#ceebfd"));
    QCOMPARE(widget<QLabel>("VK880")->styleSheet(),
             QStringLiteral("font-family: freestyle script;font-style: normal;color: orange;"
                            "font-size:30px;"));
    QCOMPARE(widget<QFrame>("ListenerWidget")->styleSheet(),
             QStringLiteral("border: 2px solid #8f8f91;"));
    QCOMPARE(widget<QFrame>("TimeWidget")->styleSheet(), QStringLiteral("border: 0px;;"));
    // Only the start of the spin box style is fixed; further rules may follow it.
    QVERIFY(widget<QSpinBox>("ListenerStartPair")
                ->styleSheet()
                .startsWith(QStringLiteral("QSpinBox::enabled{border: 2px solid black;"
                                           "border-radius: 5px;padding: 0 8px;"
                                           "background-color:white;}")));
    // Neither talker cable button may be a default button, or Enter would press it.
    QVERIFY(!widget<QPushButton>("TalkerCableX")->isDefault());
    QVERIFY(!widget<QPushButton>("TalkerCableC")->isDefault());
    QCOMPARE(widget<QTableView>("ResultsTable")->horizontalHeader()->styleSheet(),
             QStringLiteral("QHeaderView::section { background-color:black; color:white; }"));

    // The talker start field takes digits only.
    auto *start = widget<QLineEdit>("TalkerStartPair");
    // The field starts disabled, and a disabled widget drops key events, so it is enabled and
    // focused before typing.
    start->setEnabled(true);
    start->setFocus();
    // The letter and the minus sign are refused by the field, leaving just the two digits "12".
    QTest::keyClicks(start, QStringLiteral("1a2-"));
    QCOMPARE(start->text(), QStringLiteral("12"));
}

void tst_TestStatus::formFitsAtStartSize()
{
    makeWindow();
    // Sizes are read only after the window is exposed, when the layout has placed every widget.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *scroll = window->findChild<QScrollArea *>();
    QVERIFY(scroll);
    // Everything fits at 1120 x 750: nothing to scroll, no text cut short.
    QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
    const auto labels = window->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        // Hidden and empty labels have nothing that could be cut off, so they are skipped.
        if (label->text().isEmpty() || !label->isVisible())
            continue;
        // A label smaller than its size hint would show its text cut short; the failure message
        // names the label.
        QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->objectName()));
        QVERIFY2(label->height() >= label->sizeHint().height(), qPrintable(label->objectName()));
    }
    const auto buttons = window->findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons) {
        if (!button->isVisible())
            continue;
        QVERIFY2(button->width() >= button->sizeHint().width(),
                 qPrintable(button->objectName()));
    }
    // No two frames of the grid overlap.
    QList<QFrame *> frames;
    // The grid cells are the frames named "...Widget" placed directly in the scroll area's content
    // widget; sharing that parent puts their geometries in the same coordinates, so they can be
    // compared.
    for (QFrame *f : window->findChildren<QFrame *>())
        if (f->objectName().endsWith(QLatin1String("Widget")) && f->parentWidget()
            && f->parentWidget()->objectName() == QLatin1String("scrollAreaWidgetContents"))
            frames << f;
    // Requiring at least eight frames keeps the overlap check from passing with nothing to compare
    // if the names change.
    QVERIFY(frames.size() >= 8);
    // Every pair is compared once; the message names both frames of an overlapping pair.
    for (int i = 0; i < frames.size(); ++i)
        for (int j = i + 1; j < frames.size(); ++j)
            QVERIFY2(!frames[i]->geometry().intersects(frames[j]->geometry()),
                     qPrintable(frames[i]->objectName() + " " + frames[j]->objectName()));
}

// ------------------------------------------------ role choice and controller

void tst_TestStatus::startsWithoutController()
{
    installSim({controllerConfig("0012345", 2, false, -1)});
    makeWindow();
    // Building the window neither makes a controller nor opens the device; the mode already reads
    // "Listener", and -1 stands for no serial recorded for either role.
    QVERIFY(!window->fieldController());
    QCOMPARE(window->mode(), QStringLiteral("Listener"));
    QCOMPARE(window->listenerSerialNumber(), -1);
    QCOMPARE(window->talkerSerialNumber(), -1);
    QVERIFY(window->isGpsIdle());
    QVERIFY(!widget<QSpinBox>("ListenerStartPair")->isEnabled());
    QVERIFY(!widget<QPushButton>("ErrorButton")->isEnabled());
    QVERIFY(!sim->state(0).open);
}

void tst_TestStatus::choosingListenerTwiceReusesController()
{
    // No GPS fix ever: the controller stays on its GPS path meanwhile.
    installSim({controllerConfig("0012345", 2, false, -1)});
    makeWindow();
    // Choosing Listener makes the controller; PUMP_UNTIL then drives the simulated clock until the
    // condition holds or kWaitMs of device time has passed.
    chooseListener();

    VR880Controller *controller = window->fieldController();
    QVERIFY(controller);
    PUMP_UNTIL(pump, widget<QSpinBox>("ListenerStartPair")->isEnabled(), kWaitMs);
    // Once chosen, the role button is disabled and the talker's field stays closed; only the
    // listener frames carry the highlighted style.
    QVERIFY(!widget<QPushButton>("Listener")->isEnabled());
    QVERIFY(!widget<QLineEdit>("TalkerStartPair")->isEnabled());
    QVERIFY(widget<QFrame>("ListenerWidget")->autoFillBackground());
    QCOMPARE(widget<QFrame>("ListenerWidget")->styleSheet(),
             QLatin1String(TestStatusStyle::highlightedFrame));
    QCOMPARE(widget<QFrame>("ListenerInputButtonWidget")->styleSheet(),
             QLatin1String(TestStatusStyle::highlightedFrame));
    QCOMPARE(widget<QFrame>("TalkerWidget")->styleSheet(),
             QLatin1String(TestStatusStyle::plainFrame));
    PUMP_UNTIL(pump, sim->state(0).open, kWaitMs);
    // The first open asks for GPS.
    QVERIFY(controller->gpsOnOpen());

    // Two repeats show that choosing the same role again never makes a second controller.
    for (int again = 1; again <= 2; ++again) {
        // The spies are made before the toggle so they catch the close and reopen it causes.
        QSignalSpy closed(controller, &VR880Controller::notifyDeviceClosed);
        QSignalSpy selected(controller, &VR880Controller::notifyDeviceSelected);
        // The role button is closed once the inputs are open; the choice is
        // made through its signal, as a press would.
        widget<QPushButton>("Listener")->toggle();
        // The same controller object is kept, not a new one.
        QCOMPARE(window->fieldController(), controller);
        // Paused (no GPS on the next open), then a clean slate closes the device...
        QVERIFY(!controller->gpsOnOpen());
        PUMP_UNTIL(pump, !closed.isEmpty(), kWaitMs);
        QCOMPARE(closed.count(), 1);
        // ... and the role, with no serial recorded yet, opens it again.
        PUMP_UNTIL(pump, !selected.isEmpty(), kWaitMs);
        QCOMPARE(selected.count(), 1);
        // The selected signal reports true as its first argument when the device is opened again.
        QCOMPARE(selected.at(0).at(0).toBool(), true);
        QVERIFY(widget<QSpinBox>("ListenerStartPair")->isEnabled());
    }
    QCOMPARE(window->mode(), QStringLiteral("Listener"));
    QCOMPARE(window->fieldController(), controller);
    // After the repeats the device is left open, as after the first choice.
    PUMP_UNTIL(pump, sim->state(0).open, kWaitMs);
}

void tst_TestStatus::controllerMissing_data()
{
    // Each answer is given to one "Controller Error" box in turn; Try Again makes the window look
    // again and show a second box, so the box count is the number of answers.
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<int>("boxes");
    QTest::newRow("cancel") << QStringList{"Cancel"} << 1;
    QTest::newRow("try again, then cancel") << QStringList{"Try Again", "Cancel"} << 2;
}

void tst_TestStatus::controllerMissing()
{
    QFETCH(QStringList, answers);
    QFETCH(int, boxes);

    // No controller at all in the simulator.
    installSim({});
    makeWindow();
    // The answerer replies to message boxes with the queued answers in order and records the title
    // and text of each box it sees.
    MessageBoxAnswerer answerer;
    for (const QString &a : answers)
        answerer.queueAnswer(a);
    chooseListener();

    // Waits for the expected number of boxes, then checks that no extra one came.
    PUMP_UNTIL(pump, answerer.seen().size() >= boxes, kWaitMs);
    QCOMPARE(answerer.seen().size(), boxes);
    for (const MessageBoxAnswerer::Seen &seen : answerer.seen()) {
        QCOMPARE(seen.title, QStringLiteral("Controller Error"));
        QCOMPARE(seen.text, QStringLiteral("No Controller found!"));
    }
    // Cancel closes the listener inputs; the role can be chosen again.
    QVERIFY(!widget<QSpinBox>("ListenerStartPair")->isEnabled());
    QVERIFY(!widget<QPushButton>("ListenerCableX")->isEnabled());
    QVERIFY(widget<QPushButton>("Listener")->isEnabled());
    QCOMPARE(widget<QFrame>("ListenerWidget")->styleSheet(),
             QLatin1String(TestStatusStyle::plainFrame));
    // A short wait with no new box shows that Cancel ends the retries instead of looping.
    QTest::qWait(200);
    QCOMPARE(answerer.seen().size(), boxes);
}

void tst_TestStatus::wrongControllerIsRefused()
{
    // The listener ran on the first controller; the second one is plugged in
    // in its place.
    SimControllerConfig first = controllerConfig("0012345", 2, false, 0);
    SimControllerConfig second = controllerConfig("0054321", 2, false, 0);
    // The second controller starts unplugged, so the listener binds to the first.
    second.plugged = false;
    installSim({first, second});
    makeWindow();
    chooseListener();
    PUMP_UNTIL(pump, widget<QSpinBox>("ListenerStartPair")->isEnabled(), kWaitMs);
    // A fix delay of zero takes the controller through GPS to its line card path; the GPS box is
    // gone by then.
    PUMP_UNTIL(pump, sim->state(0).path == SimPath::LineCards, kWaitMs);
    QVERIFY(!window->gpsMessageBox()->isVisible());
    QCOMPARE(window->fieldController()->controllerSerialNumber(), kFirstSerial);
    // The role's recorded serial is set by hand to the serial of the bound controller, so the swap
    // below is checked against it.
    window->listenerSerial = kFirstSerial;

    MessageBoxAnswerer answerer;
    answerer.queueAnswer(QStringLiteral("Cancel"));
    // Unplugging the first and plugging the second puts a different controller in the first one's
    // place.
    sim->setPlugged(0, false);
    sim->setPlugged(1, true);

    PUMP_UNTIL(pump, !answerer.seen().isEmpty(), kWaitMs);
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.seen().at(0).title, QStringLiteral("Controller Error"));
    // The message gives the recorded serial as a number: "0012345" is read as 12345, without its
    // leading zeros.
    QCOMPARE(answerer.seen().at(0).text,
             QStringLiteral("Expected controller with serial Number: 12345"));
    // The controller does read the new device's serial, 54321, yet the window refuses it.
    QCOMPARE(window->fieldController()->controllerSerialNumber(), 54321);
    // Cancel leaves the listener inputs closed, and the role stays with its controller.
    QVERIFY(!widget<QSpinBox>("ListenerStartPair")->isEnabled());
    QVERIFY(!widget<QPushButton>("Listener")->isEnabled());
    // The recorded serial keeps the first controller's value.
    QCOMPARE(window->listenerSerialNumber(), kFirstSerial);
}

void tst_TestStatus::wrongControllerWhenOpenFails()
{
    installSim({controllerConfig("0012345", 2, false, 0)});
    makeWindow();
    chooseListener();
    PUMP_UNTIL(pump, widget<QSpinBox>("ListenerStartPair")->isEnabled(), kWaitMs);
    PUMP_UNTIL(pump, sim->state(0).path == SimPath::LineCards, kWaitMs);
    QVERIFY(!window->gpsMessageBox()->isVisible());
    // A recorded serial that matches no simulated controller, to reach the refusal without
    // swapping devices.
    window->listenerSerial = 777;

    MessageBoxAnswerer answerer;
    answerer.queueAnswer(QStringLiteral("Cancel"));
    // The failed open is reported directly; the box is answered before this call returns, since
    // its count is checked with no pumping in between.
    window->checkDevicePresent(false);
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.seen().at(0).text,
             QStringLiteral("Expected controller with serial Number: 777"));
    QVERIFY(!widget<QSpinBox>("ListenerStartPair")->isEnabled());
}

// ----------------------------------------------------------------------- GPS

void tst_TestStatus::gpsFixFillsPositionAndSelectsLineCards()
{
    // A 300 ms fix delay leaves time to see the waiting state.
    installSim({controllerConfig("0012345", 2, false, 300)});
    makeWindow();
    chooseListener();

    // Waiting for the fix: the GPS box with Cancel, and the wait cursor.
    PUMP_UNTIL(pump, window->gpsMessageBox() && window->gpsMessageBox()->isVisible(), kWaitMs);
    QCOMPARE(window->gpsMessageBox()->windowTitle(), QStringLiteral("GPS"));
    QCOMPARE(window->gpsMessageBox()->text(), QStringLiteral("Trying to obtain GPS Coordinates..."));
    QVERIFY(window->gpsMessageBox()->button(QMessageBox::Cancel));
    // The box is not modal, so the window stays usable while the fix is awaited.
    QVERIFY(!window->gpsMessageBox()->isModal());
    QVERIFY(window->isGpsFlowStarted());
    QVERIFY(window->isGpsTimeoutRunning());
    QVERIFY(window->isBusyCursorShown());

    // The time label filling in marks the arrival of the fix.
    PUMP_UNTIL(pump, !widget<QLabel>("TimeText")->text().isEmpty(), kWaitMs);
    // The receiver's minutes carry four decimals.
    QVERIFY(qAbs(widget<QLabel>("LatText")->text().toDouble() - -33.856784) < 1e-5);
    // 151 + 12.91782 / 60 is about 151.2153, positive for east.
    QCOMPARE(widget<QLabel>("LongText")->text(), QStringLiteral("151.2153"));
    QCOMPARE(window->gpsDateText(), QStringLiteral("12/12/26"));
    // gpsTimeText keeps the receiver's UTC time; only the hour and minute are fixed, since the
    // seconds depend on when the simulated fix comes.
    QVERIFY2(QRegularExpression(QStringLiteral("^09:30:\\d\\d$"))
                 .match(window->gpsTimeText())
                 .hasMatch(),
             qPrintable(window->gpsTimeText()));
    // Shown in local time (ten hours ahead here).
    QCOMPARE(widget<QLabel>("DateText")->text(), QStringLiteral("12/12/26"));
    // Local time is UTC plus ten hours, so the UTC hour 09 shows as 19 while minutes and seconds
    // stay the same; the date is unchanged because midnight is not crossed.
    QCOMPARE(widget<QLabel>("TimeText")->text(),
             QStringLiteral("19") + window->gpsTimeText().mid(2));

    // Then the line cards are selected, the box goes and the cursor is back.
    QVERIFY(!window->gpsMessageBox()->isVisible());
    QVERIFY(!window->isGpsTimeoutRunning());
    QVERIFY(!window->isBusyCursorShown());
    // The fix over, the controller has moved on to talking to the line cards.
    QCOMPARE(window->fieldController()->mode(), VR880Controller::CommsLineCards);
    PUMP_UNTIL(pump, sim->state(0).path == SimPath::LineCards, kWaitMs);
}

void tst_TestStatus::gpsDialogStates()
{
    // No simulator here: the GPS states are driven by calling the window's handlers directly.
    makeWindow();

    // First report of the GPS path: waiting for a fix, Cancel goes on without it.
    window->updateGps(true);
    QMessageBox *box = window->gpsMessageBox();
    QVERIFY(box && box->isVisible());
    QCOMPARE(box->windowTitle(), QStringLiteral("GPS"));
    QVERIFY(window->isGpsTimeoutRunning());
    QVERIFY(window->isBusyCursorShown());
    // Cancel on the waiting box stops the timeout and restores the cursor, going on without a
    // position.
    box->button(QMessageBox::Cancel)->click();
    QVERIFY(!window->isGpsTimeoutRunning());
    QVERIFY(!window->isBusyCursorShown());

    // No fix in time: the error box, whose OK also goes on with the line cards.
    window->gpsTimeout.start();
    window->showGPSDialog();
    box = window->gpsMessageBox();
    QVERIFY(box && box->isVisible());
    QCOMPARE(box->windowTitle(), QStringLiteral("Error"));
    QCOMPARE(box->text(),
             QStringLiteral("No GPS Coordinates found, Press OK to continue without GPS."));
    QVERIFY(box->button(QMessageBox::Ok));
    // Closing the box does what its button does.
    box->close();
    // The timeout stops after close() just as after OK.
    QVERIFY(!window->isGpsTimeoutRunning());

    // A save waiting for the fix: Cancel there saves without a position.
    window->gpsIdle = false;
    window->showGPSDialog();
    box = window->gpsMessageBox();
    QCOMPARE(box->windowTitle(), QStringLiteral("GPS"));
    QCOMPARE(box->text(), QStringLiteral("Trying to obtain GPS Coordinates..."));
    QVERIFY(box->button(QMessageBox::Cancel));
}

void tst_TestStatus::gpsTexts_data()
{
    // `kind` picks which GpsText function a row checks.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    // Each position is degrees followed by minutes: 3351.40704 is 33 degrees and 51.40704 minutes,
    // giving 33.856784; the hemisphere letter sets the sign.
    QTest::newRow("latitude south") << "position" << "3351.40704:S" << "-33.856784";
    QTest::newRow("latitude north") << "position" << "3351.40704:N" << "33.856784";
    QTest::newRow("longitude east") << "position" << "15112.91782:E" << "151.2153";
    // 0 degrees and 7.5 minutes is 7.5 / 60 = 0.125, negative for west.
    QTest::newRow("longitude west") << "position" << "00007.5000:W" << "-0.125";
    // Zero comes out as plain "0", not with trailing zeros or a minus sign.
    QTest::newRow("position on the equator") << "position" << "0000.0000:N" << "0";
    // Text that does not read as a number, and empty text, both give an empty result.
    QTest::newRow("position not a number") << "position" << "abcd.ef:N" << "";
    QTest::newRow("position empty") << "position" << "" << "";

    // Six digits are split into two-digit day, month and year joined by slashes; anything shorter
    // is returned unchanged.
    QTest::newRow("date ddmmyy") << "date" << "121226" << "12/12/26";
    QTest::newRow("date too short") << "date" << "1212" << "1212";
    QTest::newRow("date empty") << "date" << "" << "";

    // Hours, minutes and seconds are split and any fraction is dropped, not rounded: 59.999
    // seconds stays 59; shorter input comes back as it was.
    QTest::newRow("time with fraction") << "time" << "093000.00" << "09:30:00";
    QTest::newRow("time with long fraction") << "time" << "235959.999" << "23:59:59";
    QTest::newRow("time without fraction") << "time" << "093000" << "09:30:00";
    QTest::newRow("time too short") << "time" << "0930" << "0930";
}

void tst_TestStatus::gpsTexts()
{
    QFETCH(QString, kind);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    if (kind == QLatin1String("position"))
        QCOMPARE(GpsText::decimalDegrees(input), expected);
    else if (kind == QLatin1String("date"))
        QCOMPARE(GpsText::dateText(input), expected);
    else
        QCOMPARE(GpsText::timeText(input), expected);
}

void tst_TestStatus::gpsStampShownInLocalTime()
{
    makeWindow();
    // Ten hours ahead of UTC: late evening is tomorrow's morning.
    emit window->gpsDateTimeReceived(QStringLiteral("31/12/26 20:15:30"));
    QCOMPARE(widget<QLabel>("DateText")->text(), QStringLiteral("01/01/27"));
    QCOMPARE(widget<QLabel>("TimeText")->text(), QStringLiteral("06:15:30"));
    // Read as this century's year, not 1926.
    QCOMPARE(GpsText::utcFromStamp(QStringLiteral("31/12/26 20:15:30")).date().year(), 2026);
    // A stamp that does not read leaves what is shown.
    emit window->gpsDateTimeReceived(QStringLiteral(" "));
    QCOMPARE(widget<QLabel>("TimeText")->text(), QStringLiteral("06:15:30"));
}

void tst_TestStatus::movedPositionWarnsOnce()
{
    makeWindow();
    // The first latitude becomes the reference; repeating the same value raises no warning.
    window->updateLatitude(QStringLiteral("3351.40704:S"));
    QVERIFY(!visibleBox(QStringLiteral("GPS Error")));
    window->updateLatitude(QStringLiteral("3351.40704:S"));
    QVERIFY(!visibleBox(QStringLiteral("GPS Error")));

    // 33 + 52 / 60 = 33.866667, a move away from the reference, so the warning appears and the
    // label still takes the new value.
    window->updateLatitude(QStringLiteral("3352.00000:S"));
    QMessageBox *box = visibleBox(QStringLiteral("GPS Error"));
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("GPS Coordinates different from previous location!"));
    QVERIFY(!box->isModal());
    QCOMPARE(widget<QLabel>("LatText")->text(), QStringLiteral("-33.866667"));
    // Moving on while the warning is up does not stack another one.
    window->updateLongitude(QStringLiteral("15112.91782:E"));
    window->updateLongitude(QStringLiteral("15113.00000:E"));
    int shown = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(w) && w->isVisible()
            && w->windowTitle() == QLatin1String("GPS Error"))
            ++shown;
    QCOMPARE(shown, 1);
}

// ---------------------------------------------------- line card trouble

void tst_TestStatus::silentCardGivesLineCardsError_data()
{
    // `recounts` is how many times the listener's Recount LC button toggles: Try Again presses it
    // once, Cancel never.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("recounts");
    QTest::newRow("cancel") << "Cancel" << 0;
    QTest::newRow("try again") << "Try Again" << 1;
}

void tst_TestStatus::silentCardGivesLineCardsError()
{
    QFETCH(QString, answer);
    QFETCH(int, recounts);

    // One line card that never answers, and an immediate fix.
    installSim({controllerConfig("0012345", 1, true, 0)});
    makeWindow();
    chooseListener();
    PUMP_UNTIL(pump, window->fieldController()->mode() == VR880Controller::CommsLineCards, kWaitMs);
    // Waiting until the GPS box is gone leaves the line card error as the only box that can come
    // next.
    PUMP_UNTIL(pump, !window->gpsMessageBox()->isVisible(), kWaitMs);

    MessageBoxAnswerer answerer;
    answerer.queueAnswer(answer);
    // The spy is made before the request so a recount caused by the answer is counted.
    QSignalSpy recount(widget<QPushButton>("ListenerRetry"), &QAbstractButton::toggled);
    // The busy cursor is set by hand so the Cancel row can check that the answer takes it away.
    window->showBusyCursor();
    // Asking the controller for line card information directly makes it query the silent card.
    window->fieldController()->onReqCmdGetLineCardInfo();

    PUMP_UNTIL(pump, !answerer.seen().isEmpty(), kWaitMs);
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.seen().at(0).title, QStringLiteral("Line Cards Error!"));
    QCOMPARE(answerer.seen().at(0).text,
             QStringLiteral("No Line Cards attached or controller not turned on, press Try Again"));
    QCOMPARE(recount.count(), recounts);
    // Only the Cancel path is checked for the cursor; Try Again starts a recount, which may show
    // it again.
    if (recounts == 0)
        QVERIFY(!window->isBusyCursorShown());
}

void tst_TestStatus::ioErrorAsksForRescan()
{
    makeWindow();
    QSignalSpy rescan(window.get(), &TestStatus::notifyRescan);
    // Of these two error codes, only one notifyRescan is emitted in total.
    window->captureError(2);
    window->captureError(1);
    QCOMPARE(rescan.count(), 1);
}

// ------------------------------------------------ clock, New Job, settings

void tst_TestStatus::testClock_data()
{
    // `minutes` is the stored auto-save setting; `intervalMs` is the auto-save timer interval
    // expected when auto-save runs.
    QTest::addColumn<int>("minutes");
    QTest::addColumn<bool>("autoSave");
    QTest::addColumn<int>("intervalMs");
    QTest::newRow("never") << 0 << false << 0;
    // Five minutes is 5 x 60000 = 300000 ms.
    QTest::newRow("five minutes") << 5 << true << 300000;
    // 100000000 minutes in ms does not fit an int, so the interval is held at the most whole
    // minutes that do: INT_MAX / 60000 = 35791 minutes, 2147460000 ms.
    QTest::newRow("beyond a timer's range") << 100000000 << true << (INT_MAX / 60000) * 60000;
}

void tst_TestStatus::testClock()
{
    QFETCH(int, minutes);
    QFETCH(bool, autoSave);
    QFETCH(int, intervalMs);

    {
        // The store is written and released in its own scope, before the window opens and reads
        // the settings.
        std::unique_ptr<Settings> store(SettingsSandbox::open());
        store->saveAll(QStringLiteral("Normal"), QStringLiteral("Normal"), sandbox.path(), 15,
                       minutes);
    }
    makeWindow();
    // The error count is set before the test begins so that the ERRORS label can be seen taking
    // it.
    window->job->errorCount = 3;
    // Beginning the test stamps the start time, starts the clock and, unless set to never, the
    // auto-save timer, and enables the error button.
    window->on_TestBegin();
    QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"))
                .match(widget<QLabel>("StartTime")->text())
                .hasMatch());
    QVERIFY(window->isClockRunning());
    QCOMPARE(window->isAutoSaveRunning(), autoSave);
    if (autoSave)
        QCOMPARE(window->autoSaveIntervalMs(), intervalMs);
    QVERIFY(widget<QPushButton>("ErrorButton")->isEnabled());
    QCOMPARE(widget<QLabel>("ErrorsNumber")->text(), QStringLiteral("3"));
    // Under a minute has passed, so the elapsed label reads "0min" once the clock has updated it.
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>("ElapsedTime")->text(), QStringLiteral("0min"),
                              kWaitMs);
}

void tst_TestStatus::newJob_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("resets");
    // `resets` says whether the answer is expected to wipe the job.
    QTest::newRow("yes") << "Yes" << true;
    QTest::newRow("no") << "No" << false;
}

void tst_TestStatus::newJob()
{
    QFETCH(QString, answer);
    QFETCH(bool, resets);

    // The job is filled in through the window's own handlers and widgets, so the reset is checked
    // against the state the window actually keeps.
    makeWindow();
    // A job under way: position, time, clock, inputs, serials, cells.
    window->updateLatitude(QStringLiteral("3351.40704:S"));
    window->updateLongitude(QStringLiteral("15112.91782:E"));
    window->updateDate(QStringLiteral("121226"));
    window->updateTime(QStringLiteral("093000.00"));
    window->on_TestBegin();
    window->enableListenerInputs();
    window->listenerSerial = kFirstSerial;
    window->talkerSerial = 54321;
    window->job->errorCount = 4;
    // Starting the GPS flow runs its timeout; its box is hidden so that the Reset box is the only
    // one to look for.
    window->updateGps(true);
    window->gpsMessageBox()->hide();
    widget<QLineEdit>("ListenerExchangeEdit")->setText(QStringLiteral("Redfern"));
    widget<QLineEdit>("ListenerSiteEdit")->setText(QStringLiteral("Pit 4"));
    widget<QLineEdit>("TalkerStartPair")->setText(QStringLiteral("21"));
    widget<QPushButton>("ListenerCableX")->setEnabled(true);
    widget<QPushButton>("ListenerCableX")->setChecked(true);
    widget<QPushButton>("TalkerCableC")->setEnabled(true);
    widget<QPushButton>("TalkerCableC")->setChecked(true);
    Job &job = *window->job;
    // Cells of both roles and a start pair give the reset something to clear in each end of the
    // job.
    job.setRows(JobRole::Listener, QStringLiteral("X"), {{job.newCell(), job.newCell()}},
                QList<int>{1});
    job.setRows(JobRole::Talker, QStringLiteral("X"), job.listener.rows[QStringLiteral("X")],
                QList<int>{1});
    job.setRows(JobRole::Talker, QStringLiteral("C"), {{job.newCell()}}, QList<int>{1});
    job.listener.startPair[QStringLiteral("X")] = 1;

    // The redraw signal counts how often the listener table is rebuilt.
    QSignalSpy redraw(window.get(), &TestStatus::initialListenerValuesAdded);
    window->findChild<QAction *>(QStringLiteral("actionNew_Job"))->trigger();
    QMessageBox *box = visibleBox(QStringLiteral("Reset"));
    QVERIFY(box);
    QCOMPARE(box->text(),
             QStringLiteral("Are you sure you want to reset? Any unsaved changes will be lost!"));
    // The Reset box is not modal, so the trigger returns and the answer can be clicked here.
    QVERIFY(!box->isModal());
    buttonWithText(box, answer)->click();

    // No leaves the job as it was: the role, the running clock, the position and the rows.
    if (!resets) {
        QCOMPARE(window->mode(), QStringLiteral("Listener"));
        QVERIFY(window->isClockRunning());
        QCOMPARE(widget<QLabel>("LatText")->text(), QStringLiteral("-33.856784"));
        QCOMPARE(window->listenerResultRows().size(), 1);
        return;
    }
    // After a reset the mode is empty, unlike at startup, where it reads "Listener".
    QCOMPARE(window->mode(), QString());
    QCOMPARE(window->listenerSerialNumber(), -1);
    QCOMPARE(window->talkerSerialNumber(), -1);
    QCOMPARE(window->errors(), 0);
    QVERIFY(!window->isSaveRequested());
    QVERIFY(!window->isGpsFlowStarted());
    QVERIFY(window->isGpsIdle());
    QVERIFY(!window->isClockRunning());
    QVERIFY(!window->isAutoSaveRunning());
    QVERIFY(!window->isGpsTimeoutRunning());
    // A fresh job: no rows, card records or start pairs of either end.
    QVERIFY(window->listenerResultRows().isEmpty());
    QVERIFY(window->talkerResultRows().isEmpty());
    QVERIFY(window->currentJob().listener.startPair.isEmpty());
    QVERIFY(window->currentJob().talker.cards.isEmpty());
    for (const char *name : {"LatText", "LongText", "DateText", "TimeText", "ErrorsNumber",
                             "ElapsedTime", "StartTime"})
        QVERIFY2(widget<QLabel>(name)->text().isEmpty(), name);
    for (const char *name : {"ListenerExchangeEdit", "ListenerSiteEdit", "TalkerStartPair"})
        QVERIFY2(widget<QLineEdit>(name)->text().isEmpty(), name);
    QVERIFY(!widget<QLineEdit>("TalkerStartPair")->isEnabled());
    QVERIFY(!widget<QSpinBox>("ListenerStartPair")->isEnabled());
    QVERIFY(widget<QSpinBox>("ListenerStartPair")->text().isEmpty());
    for (const char *name : {"ListenerCableX", "ListenerCableC", "TalkerCableX", "TalkerCableC"}) {
        QVERIFY2(!widget<QPushButton>(name)->isChecked(), name);
        QVERIFY2(!widget<QPushButton>(name)->isEnabled(), name);
    }
    for (const char *name : {"ListenerRetry", "TalkerRetry", "ErrorButton"})
        QVERIFY2(!widget<QPushButton>(name)->isEnabled(), name);
    QVERIFY(widget<QPushButton>("Listener")->isEnabled());
    QVERIFY(widget<QPushButton>("Talker")->isEnabled());
    // All four role frames lose their highlight and their background fill.
    for (const char *name : {"ListenerWidget", "ListenerInputButtonWidget", "TalkerWidget",
                             "TalkerInputButtonWidget"}) {
        QCOMPARE(widget<QFrame>(name)->styleSheet(), QLatin1String(TestStatusStyle::plainFrame));
        QVERIFY(!widget<QFrame>(name)->autoFillBackground());
    }
    // A reset rebuilds the listener table exactly once.
    QCOMPARE(redraw.count(), 1);
}

void tst_TestStatus::newJobClosesDeviceWithoutReopening()
{
    installSim({controllerConfig("0012345", 2, false, -1)});
    makeWindow();
    chooseListener();
    PUMP_UNTIL(pump, sim->state(0).open, kWaitMs);
    VR880Controller *controller = window->fieldController();
    QSignalSpy closed(controller, &VR880Controller::notifyDeviceClosed);
    QSignalSpy selected(controller, &VR880Controller::notifyDeviceSelected);

    // reset() is the same path New Job takes after Yes.
    window->reset();
    PUMP_UNTIL(pump, !closed.isEmpty(), kWaitMs);
    QCOMPARE(closed.count(), 1);
    QVERIFY(!sim->state(0).open);
    // A further 300 ms of device time gives any delayed reopen the chance to happen before the
    // check.
    pump.run(300);
    // No role: nothing opens the controller until one is chosen again.
    QCOMPARE(selected.count(), 0);
    // The controller object is kept for the next choice of role.
    QCOMPARE(window->fieldController(), controller);

    chooseListener();
    PUMP_UNTIL(pump, !selected.isEmpty(), kWaitMs);
    QCOMPARE(selected.count(), 1);
    QCOMPARE(window->fieldController(), controller);
    QCOMPARE(window->mode(), QStringLiteral("Listener"));
}

void tst_TestStatus::propertiesApplyReachesWindow()
{
    makeWindow();
    // With the sandbox's settings, beginning the test starts auto-save, which Never must stop
    // below.
    window->on_TestBegin();
    QVERIFY(window->isAutoSaveRunning());
    QSignalSpy redraw(window.get(), &TestStatus::initialListenerValuesAdded);

    window->findChild<QAction *>(QStringLiteral("actionProperties"))->trigger();
    ConfigDialog *dialog = nullptr;
    // The dialog is a separate top-level widget, found by scanning for its class.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<ConfigDialog *>(w))
            dialog = d;
    QVERIFY(dialog && dialog->isVisible());
    // A second Properties raises the same dialog.
    window->findChild<QAction *>(QStringLiteral("actionProperties"))->trigger();
    // Counting the dialogs shows a second trigger reuses the one already open.
    int dialogs = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<ConfigDialog *>(w))
            ++dialogs;
    QCOMPARE(dialogs, 1);

    ConfigPage *page = dialog->configPage();
    page->listenerLayoutBox->setCurrentText(QStringLiteral("48/50-Terminations"));
    page->talkerLayoutBox->setCurrentText(QStringLiteral("Loopback"));
    page->fontSizeBox->setCurrentText(QStringLiteral("12"));
    page->autoSaveBox->setCurrentText(QLatin1String(ConfigPage::neverText));
    // Apply pushes the changed settings to the window while the dialog stays open.
    QTest::mouseClick(dialog->applyPushButton(), Qt::LeftButton);

    QCOMPARE(window->cellFontSize(), 12);
    QCOMPARE(window->autoSaveMinuteSetting(), 0);
    QCOMPARE(widget<QComboBox>("ListenerLayoutDropdown")->currentText(),
             QStringLiteral("48/50-Terminations"));
    QCOMPARE(widget<QComboBox>("TalkerLayoutDropdown")->currentText(), QStringLiteral("Loopback"));
    // "Never" stops the auto-save of the job under way.
    QVERIFY(!window->isAutoSaveRunning());
    // The layouts changed, so their own change redraws; no extra redraw here.
    QCOMPARE(redraw.count(), 0);

    // Settings whose layouts are already shown redraw the listener table.
    window->handleNewSettings();
    QCOMPARE(redraw.count(), 1);
}

void tst_TestStatus::closing_data()
{
    // With a save pending the window closes without asking; otherwise the answer to "Exit"
    // decides.
    QTest::addColumn<bool>("savePending");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<bool>("closes");
    QTest::newRow("yes") << false << "Yes" << true << true;
    QTest::newRow("no") << false << "No" << true << false;
    QTest::newRow("save pending") << true << "" << false << true;
}

void tst_TestStatus::closing()
{
    QFETCH(bool, savePending);
    QFETCH(QString, answer);
    QFETCH(bool, asks);
    QFETCH(bool, closes);

    makeWindow();
    // Setting the flag by hand stands in for a save in progress.
    window->saveRequested = savePending;
    MessageBoxAnswerer answerer;
    // No answer is queued where no box is expected.
    if (!answer.isEmpty())
        answerer.queueAnswer(answer);
    // close() returns false when the window refuses the close event, which is what No does.
    const bool closed = window->close();
    QCOMPARE(closed, closes);
    QCOMPARE(window->isVisible(), !closes);
    QCOMPARE(answerer.seen().size(), asks ? 1 : 0);
    if (asks) {
        QCOMPARE(answerer.seen().at(0).title, QStringLiteral("Exit"));
        QCOMPARE(answerer.seen().at(0).text,
                 QStringLiteral("Are you sure you want to exit? Any unsaved changes will be lost!"));
    }
}

void tst_TestStatus::changeColorButtons_data()
{
    // Buttons listed in `active` get the active run style and those in `idle` the idle one; every
    // other button must keep the style it had before.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("active");
    QTest::addColumn<QStringList>("idle");

    const QStringList listener{"ListenerStartButton", "ListenerPauseButton", "ListenerSaveButton"};
    const QStringList talker{"TalkerStartButton", "TalkerStopButton"};
    QTest::newRow("talker start") << "Talker" << "Start" << QStringList{"TalkerStartButton"}
                                  << QStringList{"TalkerStopButton"};
    QTest::newRow("talker stop") << "Talker" << "Stop" << QStringList{"TalkerStopButton"}
                                 << QStringList{"TalkerStartButton"};
    // An empty text or "Next" sets every run button of the role to idle.
    QTest::newRow("talker empty") << "Talker" << "" << QStringList() << talker;
    QTest::newRow("talker next") << "Talker" << "Next" << QStringList() << talker;
    QTest::newRow("listener start")
        << "Listener" << "Start" << QStringList{"ListenerStartButton"}
        << QStringList{"ListenerPauseButton", "ListenerSaveButton"};
    QTest::newRow("listener pause")
        << "Listener" << "Pause" << QStringList{"ListenerPauseButton"}
        << QStringList{"ListenerStartButton", "ListenerSaveButton"};
    QTest::newRow("listener save")
        << "Listener" << "Save" << QStringList{"ListenerSaveButton"}
        << QStringList{"ListenerStartButton", "ListenerPauseButton"};
    QTest::newRow("listener empty") << "Listener" << "" << QStringList() << listener;
    // Without a role nothing changes, whatever the text.
    QTest::newRow("no role") << "" << "Start" << QStringList() << QStringList();
}

void tst_TestStatus::changeColorButtons()
{
    QFETCH(QString, mode);
    QFETCH(QString, text);
    QFETCH(QStringList, active);
    QFETCH(QStringList, idle);

    makeWindow();
    const QStringList all{"ListenerStartButton", "ListenerPauseButton", "ListenerSaveButton",
                          "TalkerStartButton", "TalkerStopButton"};
    // Styles before the signal, to show that buttons outside the row's lists are left alone.
    QMap<QString, QString> before;
    for (const QString &name : all)
        before[name] = window->findChild<QPushButton *>(name)->styleSheet();

    // The mode is set directly to pick the role without a controller.
    window->m_mode = mode;
    emit window->notifyChangeColorButtons(text);

    for (const QString &name : all) {
        const QString style = window->findChild<QPushButton *>(name)->styleSheet();
        if (active.contains(name))
            QCOMPARE(style, QLatin1String(TestStatusStyle::activeRunButton));
        else if (idle.contains(name))
            QCOMPARE(style, QLatin1String(TestStatusStyle::idleRunButton));
        else
            QCOMPARE(style, before[name]);
    }
}

// ---------------------------------------------------------------- menus

void tst_TestStatus::helpMenu()
{
    makeWindow();
    UrlRecorder desktop;
    // Handlers for https and file addresses catch openUrl, so the test records what would be
    // opened instead of launching anything.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &desktop, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");

    window->findChild<QAction *>(QStringLiteral("actionWebsite"))->trigger();
    QCOMPARE(desktop.opened.size(), 1);
    QCOMPARE(desktop.opened.at(0), QUrl(QString::fromLatin1(TestStatus::websiteAddress)));

    // No manual beside the program: the one built into it is shown instead.
    const QString manual = QCoreApplication::applicationDirPath() + QStringLiteral("/VK880.pdf");
    QFile::remove(manual);
    window->findChild<QAction *>(QStringLiteral("actionContent"))->trigger();
    QCOMPARE(desktop.opened.size(), 1);
    QVERIFY(!visibleBox(QStringLiteral("Content")));
    QVERIFY(window->manualViewer() && window->manualViewer()->isVisible());
    window->manualViewer()->close();

    // With the manual there, the desktop's viewer gets it.
    {
        // The file only needs to exist; a PDF header line is enough.
        QFile file(manual);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
    }
    window->findChild<QAction *>(QStringLiteral("actionContent"))->trigger();
    // Removing it right after the trigger works because the handler has already recorded the
    // address by then.
    QFile::remove(manual);
    QCOMPARE(desktop.opened.size(), 2);
    QCOMPARE(desktop.opened.at(1), QUrl::fromLocalFile(manual));

    window->findChild<QAction *>(QStringLiteral("actionAbout_VK880"))->trigger();
    QMessageBox *about = visibleBox(QStringLiteral("About VK880"));
    QVERIFY(about);
    QVERIFY(!about->isModal());
    QVERIFY(about->text().startsWith(QStringLiteral("VK880 v1.5.0")));

    // The handlers point at a local object, so they are removed before it goes away.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void tst_TestStatus::openInAppAsksOnlyWithMeasuredJob()
{
    makeWindow();
    QAction *open = window->findChild<QAction *>(QStringLiteral("actionOpen_In_App"));
    // Nothing to lose: straight to the file choice, which the user cancels.
    QStringList dialogs;
    // The file dialog runs its own event loop inside trigger(); this timer fires within that loop
    // every 20 ms, notes each visible file dialog's title and rejects it, which lets trigger()
    // return.
    QTimer cancel;
    connect(&cancel, &QTimer::timeout, [&dialogs] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QFileDialog *>(w))
                if (dialog->isVisible()) {
                    dialogs << dialog->windowTitle();
                    dialog->reject();
                }
    });
    cancel.start(20);
    open->trigger();
    cancel.stop();
    QCOMPARE(dialogs, QStringList{QStringLiteral("Open CSV file")});
    QVERIFY(!visibleBox(QStringLiteral("Warning")));

    // A recorded talker serial counts as a measured job, so opening now warns first instead of
    // going straight to the file choice.
    window->talkerSerial = kFirstSerial;
    open->trigger();
    QMessageBox *box = visibleBox(QStringLiteral("Warning"));
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Any unsaved changes will be lost!"));
    QVERIFY(!box->isModal());
    QVERIFY(buttonWithText(box, QStringLiteral("Ok")));
    QVERIFY(buttonWithText(box, QStringLiteral("Cancel")));
}

void tst_TestStatus::saveFileLocation()
{
    makeWindow();
    QTemporaryDir chosen;
    QVERIFY(chosen.isValid());

    // The answerer replies to the directory dialog with the chosen path and records the title of
    // each dialog it answers.
    FileDialogAnswerer answerer(chosen.path());
    window->findChild<QAction *>(QStringLiteral("actionSave_File_Location"))->trigger();
    QCOMPARE(answerer.titles, QStringList{QStringLiteral("Open Directory")});

    std::unique_ptr<Settings> store(SettingsSandbox::open());
    // Canonical paths are compared because a temporary directory can be reached through a symbolic
    // link.
    QCOMPARE(QDir(store->fileSaveLocation()).canonicalPath(), QDir(chosen.path()).canonicalPath());
    QMessageBox *box = visibleBox(QStringLiteral("Success"));
    QVERIFY(box);
    QVERIFY(box->text().startsWith(QStringLiteral("Successfully changed location to ")));
}

void tst_TestStatus::savingFromGpsBoxWritesJob()
{
    QVERIFY(freshStoreAndSaveDirectory());
    makeWindow();
    window->updateLatitude(QStringLiteral("3351.40704:S"));
    window->updateLongitude(QStringLiteral("15112.91782:E"));
    window->updateDate(QStringLiteral("121226"));
    window->updateTime(QStringLiteral("093000.00"));
    widget<QLineEdit>("ListenerExchangeEdit")->setText(QStringLiteral("Redfern"));
    widget<QLineEdit>("ListenerSiteEdit")->setText(QStringLiteral("Pit 4"));
    // One committed, successful cell whose heard pair equals its expected pair gives the listener
    // rows something to export.
    auto *cell = new ResultCell(QStringLiteral("/"), CellStatus::SuccessCommitted);
    cell->setCommitted(true);
    cell->setExpected(PairMapping(1, QStringLiteral("A"), 1, QStringLiteral("B"),
                                  QStringLiteral("X"), QStringLiteral("X"),
                                  QStringLiteral("Normal")));
    cell->setHeard(cell->expected());
    window->job->setRows(JobRole::Listener, QStringLiteral("X"), {{cell}}, QList<int>{1});

    // A save waits for a fix; the user gives up waiting with Cancel.
    window->saveRequested = true;
    window->gpsFlowStarted = true;
    window->gpsIdle = false;
    window->showGPSDialog();
    QMessageBox *box = window->gpsMessageBox();
    QVERIFY(box && box->isVisible());

    FileDialogAnswerer answerer;  // keeps the proposed name in the save directory
    // Cancel saves at once without waiting for the fix; the one save-file dialog is answered with
    // the proposed name.
    box->button(QMessageBox::Cancel)->click();
    QCOMPARE(answerer.titles.size(), 1);

    // Exactly one CSV lands in the save directory, its name ending with the exchange and site
    // joined by underscores.
    const QStringList files = QDir(saveDir->path()).entryList({QStringLiteral("*.csv")});
    QCOMPARE(files.size(), 1);
    QVERIFY2(files.at(0).endsWith(QStringLiteral("_Redfern_Pit 4.csv")), qPrintable(files.at(0)));
    const QString path = saveDir->path() + QLatin1Char('/') + files.at(0);
    ExportCSV checker;
    // ExportCSV checks the written file as a whole before individual header lines are looked at.
    QVERIFY(checker.verify(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The header keeps the GPS date and time as received in UTC (09:30:00), not the local time the
    // labels show.
    QVERIFY(text.contains(QStringLiteral("\n# DateTime GPS:12/12/26 09:30:00\n")));
    QVERIFY(text.contains(QStringLiteral("\n# Latitude:-33.856784\n")));
    QVERIFY(text.contains(QStringLiteral("\n# Longitude:151.2153\n")));
    QVERIFY(text.contains(QStringLiteral("\n# Listener Exchange:Redfern\n")));

    // Saved: the notice, no save pending any more, the GPS is done with.
    ConfirmDialog *notice = nullptr;
    // The confirmation is a top-level ConfirmDialog, found by scanning for its class.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<ConfirmDialog *>(w))
            notice = d;
    QVERIFY(notice && notice->isVisible());
    // The notice says where the file went.
    QCOMPARE(notice->message(), QStringLiteral("Data has been exported to a csv file.\n")
                                    + QDir::toNativeSeparators(path));
    QVERIFY(window->isGpsIdle());
    QVERIFY(!window->isSaveRequested());
    QVERIFY(!box->isVisible());
}

// QTEST_MAIN creates the application object and runs every private slot; the moc include is needed
// because Q_OBJECT classes are declared in this source file.
QTEST_MAIN(tst_TestStatus)
#include "tst_test_status.moc"


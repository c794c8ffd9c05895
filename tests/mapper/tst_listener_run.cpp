// The listener end of a mapping job, driven through the main window against
// the simulated controller and a simulated faulty cable: counting the cards,
// listening, every pair's status, the error count and filter, saving a signed
// file, opening it back into the tables, and the auto-save.

#include "window_on_sim.h"

#include "link/ftdi_driver.h"
#include "link/line_card_info.h"
#include "link/vr880_controller.h"
#include "mapper/confirm_dialog.h"
#include "mapper/csv_file_view.h"
#include "mapper/export_csv.h"
#include "mapper/settings.h"
#include "mapper/test_item.h"
#include "settings_sandbox.h"
#include "sim/sim_driver.h"
#include "support/file_dialog_answerer.h"
#include "support/message_box_answerer.h"
#include "support/pump_until.h"
#include "support/pdf_text.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Device time the window is given for what it waits on (a few seconds at
// most: a line-card settle, the GPS fix, a count, a whole cable heard).
constexpr int kDeviceMs = 30000;
// The window reads back the controller configured as 0012345 as this number, checked once every
// pair is heard.
constexpr int kControllerSerial = 12345;

// Two 10-pair and four 20-pair cards: pairs 1 to 100 of an X cable.
const int kCardPairs[] = {10, 10, 20, 20, 20, 20};
// The six cards hold 10 + 10 + 4 × 20 = 100 pairs, and the talker is given the same 100, so every
// cell counted has a talker pair.
constexpr int kCablePairs = 100;

// What each faulty listener pair ends as; every other pair is a success
// showing its own number.
struct FaultyPair {
    int pair;
    const char *status;
    const char *text;
};
// Eleven entries, and their count is the error count the window must show, so absent pairs count
// as errors; swaps and splits list both pairs they touch, and every pair not listed is expected as
// a success showing its number.
const FaultyPair kFaultyPairs[] = {
    {2, "error", "2B/2A"},  // legs reversed
    {5, "error", "6"},      // swapped with 6
    {6, "error", "5"},
    {8, "error", "8/9"},    // B wires split with 9
    {9, "error", "9/8"},
    {11, "error", "11/?"},  // open B leg
    {12, "absent", "?/?"},  // nothing arrives
    {13, "error", "?/13"},  // A leg unreadable
    {14, "error", "14"},    // arrives on the C cable
    {57, "absent", "?/?"},
    {88, "error", "88B/88A"},
};

// One controller whose line cards get serials counting up from 100501, a GPS fix after 300 ms, an
// X-cable talker on pairs 1 to 100, and nine faults whose outcomes kFaultyPairs lists.
SimControllerConfig faultyCableController()
{
    SimControllerConfig config = defaultControllerConfig("VR880", "0012345");
    config.gps.fixDelayMs = 300;
    quint32 serial = 100501;
    for (int pairs : kCardPairs) {
        SimLineCardConfig card;
        card.serialNumber = serial++;
        card.pairs = pairs;
        config.lineCards.append(card);
    }
    config.cable.talker.startPair = 1;
    config.cable.talker.pairs = kCablePairs;
    config.cable.talker.xCable = true;
    // with and leg default to 0 and -1 for faults that give neither; going by the expected texts,
    // leg 1 is B (pair 11 ends 11/?) and leg 0 is A (pair 13 ends ?/13).
    auto fault = [&config](SimCableFaultType type, int pair, int with = 0, int leg = -1) {
        SimCableFault f;
        f.type = type;
        f.pair = pair;
        f.with = with;
        f.leg = leg;
        config.cable.faults.append(f);
    };
    fault(SimCableFaultType::Reversed, 2);
    fault(SimCableFaultType::Swapped, 5, 6);
    fault(SimCableFaultType::Split, 8, 9);
    fault(SimCableFaultType::OpenLeg, 11, 0, 1);
    fault(SimCableFaultType::Absent, 12);
    fault(SimCableFaultType::Noise, 13, 0, 0);
    fault(SimCableFaultType::WrongCable, 14);
    fault(SimCableFaultType::Absent, 57);
    fault(SimCableFaultType::Reversed, 88);
    return config;
}

// What the pointer resting on a cell reads, per kind of fault on the cable.
struct CellWords {
    int pair;
    const char *tip;
};
// One entry per kind of fault on the cable, with pair 1 as the clean case; the swap and the split
// are read from one pair of each.
const CellWords kCellWords[] = {
    {1, "Pair 1: both legs OK; heard 1"},
    {2, "Pair 2: leg A reversed, leg B reversed; heard 2B/2A"},
    {5, "Pair 5: leg A wrong pair, leg B wrong pair; heard 6"},
    {8, "Pair 8: leg A OK, leg B wrong pair; heard 8/9"},
    {11, "Pair 11: leg A OK, leg B nothing heard; heard 11/?"},
    {12, "Pair 12: nothing heard on either leg"},
    {13, "Pair 13: leg A unreadable, leg B OK; heard ?/13"},
    {14, "Pair 14: leg A wrong cable, leg B wrong cable; heard 14 on cable C"},
};

// The tooltip the results table gives for a listener pair, or a note that
// the table does not show that pair.
QString tableToolTip(const TestItem *model, int pair)
{
    // Looks through every cell for the first whose expected leg A is the pair, so the search does
    // not depend on how the table lays pairs out; a null model finds nothing.
    for (int r = 0; model && r < model->rowCount(); ++r)
        for (int c = 0; c < model->columnCount(); ++c)
            if (const ResultCell *cell = model->cellAt(r, c))
                if (cell->expected().rawA == pair)
                    return model->data(model->index(r, c), Qt::ToolTipRole).toString();
    // A note instead of an empty string makes a failed comparison name the pair that was not
    // found.
    return QStringLiteral("<pair %1 not shown>").arg(pair);
}

ConfirmDialog *visibleNotice()
{
    // Only a visible dialog counts, so one left hidden by an earlier step is not taken for a new
    // notice.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<ConfirmDialog *>(w))
            if (d->isVisible())
                return d;
    return nullptr;
}

// Text and status of every cell of a cable's rows, card after card.
QStringList snapshot(const ResultRows &rows)
{
    // Text and status are joined with |, in the job's own order of cards and cells, so two
    // snapshots compare cell by cell.
    QStringList cells;
    for (const ResultRow &row : rows)
        for (const ResultCell *cell : row)
            cells << cell->text() + QLatin1Char('|') + cell->status();
    return cells;
}

QStringList dataLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Everything up to and including the column header is dropped and blank lines go, leaving one
    // line per saved cell; a file that cannot be read gives an empty list.
    const int header = lines.indexOf(QString::fromLatin1(ExportCSV::columnHeader));
    lines = lines.mid(header + 1);
    lines.removeAll(QString());
    return lines;
}

} // namespace

// Window, simulator, event pump, settings sandbox and save directory come from WindowOnSim.
class tst_ListenerRun : public QObject, protected WindowOnSim
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Each test starts with a fresh settings store and an empty save directory, so file counts in
    // the tests start from zero.
    void init();
    void cleanup();

    void faultyCableMappedSavedAndReopened();
    void paddingCellsExplainedInWords();
    void errorFilterHidesCleanRows();
    void autoSaveCommitsAndWritesWithoutDialog();
    void saveNeedsExchangeAndSite();
    void failedSaveIsReported();
    void sixteenPairCardCannotListen();
    void secondCableAsksFirst_data();
    void secondCableAsksFirst();
    void closingWhileSaveWaitsForGpsWritesJob();
    void recountKeepsCommittedRows();
    void nextBlockKeepsCommittedRows();
    void errorCountFollowsCellChanges();
    void frameThreshold_data();
    void frameThreshold();
    void stripText_data();
    void stripText();
    void shippedScenarios_data();
    void shippedScenarios();
    void exportReportOfFaultyJob();
    void exportReportNeedsResults();

private:
    // Listener role, GPS fix, start pair 1, X cable: until the cards are counted.
    void chooseListener();
    void countCards(int cards);
    // Then Start, until every pair of the cable has been heard.
    void listenToEveryPair();
    // Read anew at each call, so it sees cards added or dropped since the last look.
    ResultRows rowsX() const { return window->listenerResultRows().value(QStringLiteral("X")); }
};

void tst_ListenerRun::initTestCase()
{
    QVERIFY(sandbox.isValid());
}

void tst_ListenerRun::init()
{
    QVERIFY(freshStoreAndSaveDirectory());
}

void tst_ListenerRun::cleanup()
{
    tearDownWindow();
}

// The listener role chosen, its fix taken and the line cards selected: the
// start pair can be given.
void tst_ListenerRun::chooseListener()
{
    widget<QPushButton>("Listener")->click();
    // Waits for the simulated controller to be switched to its line cards, then for the start pair
    // to open for input.
    PUMP_COMPARE(pump, sim->state(0).path, SimPath::LineCards, kDeviceMs);
    PUMP_UNTIL(pump, widget<QSpinBox>("ListenerStartPair")->isEnabled(), kDeviceMs);
}

void tst_ListenerRun::countCards(int cards)
{
    chooseListener();
    // A latitude shown is the sign that the GPS fix has been taken.
    QVERIFY(!widget<QLabel>("LatText")->text().isEmpty());

    // The start pair shown is taken as it is: the cable can be chosen without
    // confirming the number first.
    QCOMPARE(widget<QSpinBox>("ListenerStartPair")->text(), QStringLiteral("1"));
    QVERIFY(widget<QPushButton>("ListenerCableX")->isEnabled());
    QVERIFY(widget<QPushButton>("ListenerCableC")->isEnabled());

    widget<QPushButton>("ListenerCableX")->click();
    // Start opens once counting is done, and by then there is one row per card.
    PUMP_UNTIL(pump, widget<QPushButton>("ListenerStartButton")->isEnabled(), kDeviceMs);
    QCOMPARE(rowsX().size(), cards);
    QCOMPARE(window->listenerCableKey(), QStringLiteral("X"));
    QVERIFY(widget<QRadioButton>("ListenerCableXSwitch")->isChecked());
    QVERIFY(!widget<QLabel>("StartTime")->text().isEmpty());
    // Counting ends with the busy cursor gone.
    QVERIFY(!window->isBusyCursorShown());
}

void tst_ListenerRun::listenToEveryPair()
{
    widget<QPushButton>("ListenerStartButton")->click();
    QVERIFY(widget<QPushButton>("ListenerPauseButton")->isEnabled());
    // A cell leaves None with the first report heard for it, so waiting until none is left means
    // every pair has been judged at least once.
    const auto everyPairHeard = [this] {
        for (const ResultRow &row : rowsX())
            for (const ResultCell *cell : row)
                if (cell->status() == CellStatus::None)
                    return false;
        return true;
    };
    PUMP_UNTIL(pump, everyPairHeard(), kDeviceMs);
    QCOMPARE(window->listenerSerialNumber(), kControllerSerial);
    // Once listening has begun the role button is off and Save is on.
    QVERIFY(!widget<QPushButton>("Listener")->isEnabled());
    QVERIFY(widget<QPushButton>("ListenerSaveButton")->isEnabled());
}

// ------------------------------------------------------------- a whole job

void tst_ListenerRun::faultyCableMappedSavedAndReopened()
{
    installSim({faultyCableController()});
    makeWindow();
    driveClockByHand();
    // Counting alone already gives each cell its expected pair, which the tooltip check below
    // reads.
    countCards(6);
    // Counted, not yet heard: the cells say so in words.
    QCOMPARE(tableToolTip(window->resultsModel(), 5), QStringLiteral("Pair 5: not heard yet"));
    listenToEveryPair();

    // Every kind of fault, read in words from the table.
    for (const CellWords &words : kCellWords)
        QCOMPARE(tableToolTip(window->resultsModel(), words.pair), QString::fromUtf8(words.tip));

    // Every pair ends in the status its wiring gives it.
    QMap<int, FaultyPair> faults;
    for (const FaultyPair &f : kFaultyPairs)
        faults.insert(f.pair, f);
    // Pairs are counted from 1 through the cards in order and through each card's cells, so the
    // job's rows must hold the cable lowest pair first; the walk ends one past pair 100.
    int pair = 1;
    for (const ResultRow &row : rowsX()) {
        for (const ResultCell *cell : row) {
            // Pairs not in the table default to a success whose text is the pair's own number.
            const FaultyPair f = faults.value(pair, {pair, "success", nullptr});
            const QString text = f.text ? QString::fromLatin1(f.text) : QString::number(pair);
            QVERIFY2(cell->status() == QLatin1String(f.status) && cell->text() == text,
                     qPrintable(QStringLiteral("pair %1: %2 %3").arg(pair).arg(cell->status(),
                                                                              cell->text())));
            QCOMPARE(cell->expected().rawA, pair);
            ++pair;
        }
    }
    QCOMPARE(pair, kCablePairs + 1);
    // The size of the whole table over one entry gives its 11 entries.
    const int faulty = int(sizeof kFaultyPairs / sizeof kFaultyPairs[0]);
    QCOMPARE(window->errors(), faulty);
    QCOMPARE(widget<QLabel>("ErrorsNumber")->text(), QString::number(faulty));

    // Save with exchange and site: a signed file whose rows are the table's.
    widget<QLineEdit>("ListenerExchangeEdit")->setText(QStringLiteral("Redfern"));
    widget<QLineEdit>("ListenerSiteEdit")->setText(QStringLiteral("Pit 4"));
    {
        // Saving asks exactly one dialog, Save file, answered by the answerer in this block.
        FileDialogAnswerer dialogs;
        widget<QPushButton>("ListenerSaveButton")->click();
        QCOMPARE(dialogs.titles, QStringList{QStringLiteral("Save file")});
    }
    const QStringList files = QDir(saveDir->path()).entryList({QStringLiteral("*.csv")});
    QCOMPARE(files.size(), 1);
    const QString path = saveDir->path() + QLatin1Char('/') + files.first();
    // The file's signature checks out, a notice is shown and no save is left waiting.
    QVERIFY(ExportCSV().verify(path));
    QVERIFY(visibleNotice());
    QVERIFY(!window->isSaveRequested());

    // Saving commits every cell, and the file's data lines are each cell's data row with its card
    // index, in the job's order.
    QStringList expectedLines;
    for (int card = 0; card < rowsX().size(); ++card)
        for (const ResultCell *cell : rowsX().at(card)) {
            QVERIFY(cell->committed());
            expectedLines << ExportCSV::dataRow(*cell, card);
        }
    QCOMPARE(dataLines(path), expectedLines);
    const QStringList saved = snapshot(rowsX());
    // Committed statuses gain the -committed suffix, for successes, errors and absences alike.
    QVERIFY(saved.contains(QStringLiteral("?/?|absent-committed")));
    QVERIFY(saved.contains(QStringLiteral("2B/2A|error-committed")));
    QVERIFY(saved.contains(QStringLiteral("1|success-committed")));

    // An edited copy is refused and changes nothing.
    const QString edited = saveDir->path() + QStringLiteral("/edited.csv");
    {
        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QByteArray data = in.readAll();
        // The site is changed in the saved bytes while the signature is left as it was.
        data.replace("Pit 4", "Pit 5");
        QFile out(edited);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(data);
    }
    {
        FileDialogAnswerer dialogs(edited);
        window->findChild<QAction *>(QStringLiteral("actionOpen_In_App"))->trigger();
        // Opening first asks a Warning question, answered Ok to go on; the refusal then comes in a
        // second box titled Warning!.
        QMessageBox *question = visibleBox(QStringLiteral("Warning"));
        QVERIFY(question);
        for (QAbstractButton *b : question->buttons())
            if (b->text() == QLatin1String("Ok"))
                b->click();
        QCOMPARE(dialogs.titles, QStringList{QStringLiteral("Open CSV file")});
    }
    QMessageBox *refused = visibleBox(QStringLiteral("Warning!"));
    QVERIFY(refused);
    QCOMPARE(refused->text(), QStringLiteral("File has been modified."));
    refused->close();
    // After the refusal the tables and the site field still hold the saved job.
    QCOMPARE(snapshot(rowsX()), saved);
    QCOMPARE(widget<QLineEdit>("ListenerSiteEdit")->text(), QStringLiteral("Pit 4"));

    // A fresh window opens the saved file with the same texts, statuses and count.
    window.reset();
    // A new window has nothing of the run, so all it shows after opening comes from the file.
    makeWindow();
    {
        FileDialogAnswerer dialogs(path);
        window->findChild<QAction *>(QStringLiteral("actionOpen_In_App"))->trigger();
        QCOMPARE(dialogs.titles, QStringList{QStringLiteral("Open CSV file")});
    }
    QCOMPARE(snapshot(rowsX()), saved);
    QCOMPARE(window->errors(), faulty);
    QCOMPARE(widget<QLabel>("ErrorsNumber")->text(), QString::number(faulty));
    // The Errors button opens because the reopened job has errors.
    QVERIFY(widget<QPushButton>("ErrorButton")->isEnabled());
    QCOMPARE(widget<QLineEdit>("ListenerExchangeEdit")->text(), QStringLiteral("Redfern"));
    QCOMPARE(widget<QLineEdit>("ListenerSiteEdit")->text(), QStringLiteral("Pit 4"));
    // Start pair and cable come back from the file too.
    QCOMPARE(widget<QSpinBox>("ListenerStartPair")->value(), 1);
    QVERIFY(widget<QRadioButton>("ListenerCableXSwitch")->isChecked());
    TestItem *model = window->resultsModel();
    QVERIFY(model);
    // The table shows the 100 pairs in rows of 10 whatever the card sizes, highest first: row 9 is
    // 1-10, so column 1 of it is pair 2, reversed.
    QCOMPARE(model->rowCount(), kCablePairs / 10);
    // The highest pairs on top, as when measured.
    QCOMPARE(model->headerData(0, Qt::Vertical).toString(), QStringLiteral("91-100"));
    QCOMPARE(model->data(model->index(9, 1)).toString(), QStringLiteral("2B/2A"));
}

void tst_ListenerRun::paddingCellsExplainedInWords()
{
    {
        // The store is closed at the end of this block, before the window is made and reads the
        // layout.
        std::unique_ptr<Settings> store(SettingsSandbox::open());
        store->setValue(QLatin1String(Settings::listenerLayoutKey),
                        QStringLiteral("48/50-Terminations"));
    }
    // One 10-pair card on positions 41-50 of a clean cable: 49 and 50 are
    // the padding at the end of a 48-pair block.
    SimControllerConfig config = defaultControllerConfig("VR880", "0012345");
    config.gps.fixDelayMs = 300;
    SimLineCardConfig card;
    card.serialNumber = 100601;
    card.pairs = 10;
    config.lineCards.append(card);
    config.cable.talker.startPair = 1;
    config.cable.talker.pairs = kCablePairs;
    config.cable.talker.xCable = true;
    installSim({config});
    makeWindow();
    driveClockByHand();

    chooseListener();
    auto *start = widget<QSpinBox>("ListenerStartPair");
    // The one card then covers positions 41 to 50; emitting editingFinished makes the window take
    // the value, as a typed number would.
    start->setValue(41);
    emit start->editingFinished();
    widget<QPushButton>("ListenerCableX")->click();
    PUMP_UNTIL(pump, widget<QPushButton>("ListenerStartButton")->isEnabled(), kDeviceMs);
    // Padding is called a position, not a pair, even before anything is heard.
    QCOMPARE(tableToolTip(window->resultsModel(), 49),
             QStringLiteral("Position 49: not heard yet"));
    listenToEveryPair();

    QCOMPARE(tableToolTip(window->resultsModel(), 49),
             QStringLiteral("Position 49: padding, no pair on this block in this layout"));
    // Pair 48, the last real pair of the block, is judged as usual.
    QCOMPARE(tableToolTip(window->resultsModel(), 48),
             QStringLiteral("Pair 48: both legs OK; heard 48"));
}

void tst_ListenerRun::errorFilterHidesCleanRows()
{
    installSim({faultyCableController()});
    makeWindow();
    driveClockByHand();
    countCards(6);
    listenToEveryPair();

    auto *table = widget<QTableView>("ResultsTable");
    TestItem *model = window->resultsModel();
    QVERIFY(model);
    // Faults sit on pairs 2 to 14, 57 and 88, so only rows 1-10, 11-20, 51-60 and 81-90 stay
    // shown, listed top down with the highest first.
    QCOMPARE(model->rowCount(), 10);
    auto *errors = widget<QPushButton>("ErrorButton");
    QVERIFY(errors->isEnabled());
    errors->click();
    // Rows 1-10, 11-20, 51-60 and 81-90 hold faults; the others are hidden.
    QStringList shown;
    for (int r = 0; r < model->rowCount(); ++r)
        if (!table->isRowHidden(r))
            shown << model->headerData(r, Qt::Vertical).toString();
    QCOMPARE(shown, QStringList({"81-90", "51-60", "11-20", "1-10"}));
    // Still filtered while results come in.
    pump.run(500);
    // Results keep arriving for half a second while the filter is on, and row 0, 91-100, must stay
    // hidden.
    QVERIFY(table->isRowHidden(0));
    errors->click();
    for (int r = 0; r < model->rowCount(); ++r)
        QVERIFY(!table->isRowHidden(r));

    // The input panels fold away and come back.
    auto *panels = widget<QPushButton>("DataInputButton");
    // The button's text shows the state: + when the panels are folded away, - when they are shown.
    panels->click();
    QCOMPARE(panels->text(), QStringLiteral("+"));
    for (const char *name : {"ListenerWidget", "SiteInputWidget", "TalkerWidget"})
        QVERIFY2(!widget<QWidget>(name)->isVisible(), name);
    panels->click();
    QCOMPARE(panels->text(), QStringLiteral("-"));
    for (const char *name : {"ListenerWidget", "SiteInputWidget", "TalkerWidget"})
        QVERIFY2(widget<QWidget>(name)->isVisible(), name);
}

void tst_ListenerRun::autoSaveCommitsAndWritesWithoutDialog()
{
    installSim({faultyCableController()});
    makeWindow();
    driveClockByHand();
    countCards(6);
    listenToEveryPair();
    // Pausing starts the auto-save timer; its slot is then called directly instead of waiting for
    // it.
    widget<QPushButton>("ListenerPauseButton")->click();
    QVERIFY(window->isAutoSaveRunning());

    FileDialogAnswerer dialogs;
    window->on_autoSaveTrigger();
    QVERIFY(dialogs.titles.isEmpty());
    QVERIFY2(window->statusBar()->currentMessage().startsWith(QStringLiteral("AutoSave at ")),
             qPrintable(window->statusBar()->currentMessage()));
    const QStringList files = QDir(saveDir->path()).entryList({QStringLiteral("*.csv")});
    QCOMPARE(files.size(), 1);
    const QString path = saveDir->path() + QLatin1Char('/') + files.first();
    QVERIFY(ExportCSV().verify(path));
    // One data line for each of the 100 pairs, written with no file dialog.
    QCOMPARE(dataLines(path).size(), kCablePairs);
    for (const ResultRow &row : rowsX())
        for (const ResultCell *cell : row) {
            QVERIFY(cell->committed());
            QVERIFY2(cell->status().endsWith(QStringLiteral("-committed")),
                     qPrintable(cell->status()));
        }
    // Committing keeps the count: the errors were already counted.
    QCOMPARE(window->errors(), int(sizeof kFaultyPairs / sizeof kFaultyPairs[0]));

    // Listening again after the commit neither loses nor doubles an error.
    widget<QPushButton>("ListenerStartButton")->click();
    // Once pair 1 is back to a plain success the run has reopened the committed cells; 1.5 s more
    // of reports still leaves 11 errors, since a committed error heard as an error again changes
    // nothing.
    PUMP_UNTIL(pump, rowsX().first().at(0)->status() == CellStatus::Success, kDeviceMs);
    pump.run(1500);
    QCOMPARE(window->errors(), int(sizeof kFaultyPairs / sizeof kFaultyPairs[0]));
}

void tst_ListenerRun::saveNeedsExchangeAndSite()
{
    // No simulator here: the Save button is enabled by hand and only the exchange is filled in.
    makeWindow();
    window->enableListenerButtons(QStringLiteral("Save"));
    widget<QLineEdit>("ListenerExchangeEdit")->setText(QStringLiteral("Redfern"));
    widget<QPushButton>("ListenerSaveButton")->click();
    ConfirmDialog *notice = visibleNotice();
    QVERIFY(notice);
    QCOMPARE(notice->message(),
             QStringLiteral("Please fill the Listener Exchange and Site details to save the "
                            "results!"));
    // The save is refused before any request is kept or any file written.
    QVERIFY(!window->isSaveRequested());
    QVERIFY(QDir(saveDir->path()).entryList({QStringLiteral("*.csv")}).isEmpty());
}

void tst_ListenerRun::failedSaveIsReported()
{
    // A folder that exists but takes no new files, whoever runs the test.
    const QString unwritable = QStringLiteral("/proc");
    makeWindow();
    {
        std::unique_ptr<Settings> store(SettingsSandbox::open());
        QVERIFY(store->setFileSaveLocation(unwritable));
    }
    widget<QLineEdit>("ListenerExchangeEdit")->setText(QStringLiteral("Redfern"));
    widget<QLineEdit>("ListenerSiteEdit")->setText(QStringLiteral("Pit 4"));
    // The timed save fails quietly, in the status bar only.
    window->on_autoSaveTrigger();
    QVERIFY2(window->statusBar()->currentMessage().startsWith(QStringLiteral("AutoSave failed at ")),
             qPrintable(window->statusBar()->currentMessage()));
    QVERIFY(!visibleBox(QStringLiteral("Save Error")));

    // The user's save says which file could not be written.
    {
        // The user's save asks one dialog, answered with a file in the unwritable folder; the
        // error box names that file and no success notice appears.
        FileDialogAnswerer dialogs(unwritable + QStringLiteral("/vk880-job.csv"));
        window->exportTests();
        QCOMPARE(dialogs.titles.size(), 1);
    }
    QMessageBox *box = visibleBox(QStringLiteral("Save Error"));
    QVERIFY(box);
    QVERIFY2(box->text().contains(QStringLiteral("vk880-job.csv")), qPrintable(box->text()));
    QVERIFY(!visibleNotice());
}

void tst_ListenerRun::sixteenPairCardCannotListen()
{
    SimControllerConfig config = defaultControllerConfig("VR880", "0012345");
    config.gps.fixDelayMs = 300;
    SimLineCardConfig card;
    // A 16-pair card, which the listener does not accept; its serial is left at the default.
    card.pairs = 16;
    config.lineCards.append(card);
    installSim({config});
    makeWindow();
    driveClockByHand();

    chooseListener();
    auto *start = widget<QSpinBox>("ListenerStartPair");
    emit start->editingFinished();
    widget<QPushButton>("ListenerCableX")->click();

    PUMP_UNTIL(pump, visibleBox(QStringLiteral("Cannot Listen")), kDeviceMs);
    QMessageBox *box = visibleBox(QStringLiteral("Cannot Listen"));
    QCOMPARE(box->text(),
             QStringLiteral("This kind of linecard hardware is not compatible with the software."));
    // The box is not modal, so the test goes on without answering it.
    QVERIFY(!box->isModal());
    // No rows are counted and the window is left idle, with Start off.
    QVERIFY(rowsX().isEmpty());
    QVERIFY(!window->isBusyCursorShown());
    QVERIFY(!widget<QPushButton>("ListenerStartButton")->isEnabled());
    // The line cards are let go of.
    PUMP_UNTIL(pump, sim->state(0).path != SimPath::LineCards, kDeviceMs);
    // Only one box, however often the card reports.
    int boxes = 0;
    // Boxes are counted by title among every top-level widget, visible or not.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *b = qobject_cast<QMessageBox *>(w))
            boxes += b->windowTitle() == QLatin1String("Cannot Listen") ? 1 : 0;
    QCOMPARE(boxes, 1);
}

void tst_ListenerRun::secondCableAsksFirst_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("input");
    // The answer given to the X Cable already set box decides the cable: CANCEL keeps X, OK takes
    // C.
    QTest::newRow("cancel keeps X") << "CANCEL" << "X";
    QTest::newRow("ok takes C") << "OK" << "C";
}

void tst_ListenerRun::secondCableAsksFirst()
{
    QFETCH(QString, answer);
    QFETCH(QString, input);

    makeWindow();
    auto *cableX = widget<QPushButton>("ListenerCableX");
    auto *cableC = widget<QPushButton>("ListenerCableC");
    // No simulator here, so both cable buttons are enabled by hand.
    cableX->setEnabled(true);
    cableC->setEnabled(true);
    cableX->click();
    QCOMPARE(window->listenerCableKey(), QStringLiteral("X"));

    MessageBoxAnswerer answerer;
    answerer.queueAnswer(answer);
    cableC->click();
    // Choosing C while X is set asks exactly once.
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.seen().at(0).title, QStringLiteral("Warning!"));
    QCOMPARE(answerer.seen().at(0).text, QStringLiteral("X Cable already set as input!"));
    QCOMPARE(window->listenerCableKey(), input);
    QCOMPARE(cableX->isChecked(), input == QLatin1String("X"));
    QCOMPARE(cableC->isChecked(), input == QLatin1String("C"));
    // The buttons and the C switch follow whichever cable the answer left.
    QCOMPARE(widget<QRadioButton>("ListenerCableCSwitch")->isChecked(), input == QLatin1String("C"));
}

void tst_ListenerRun::closingWhileSaveWaitsForGpsWritesJob()
{
    makeWindow();
    widget<QLineEdit>("ListenerExchangeEdit")->setText(QStringLiteral("Redfern"));
    widget<QLineEdit>("ListenerSiteEdit")->setText(QStringLiteral("Pit 4"));
    // A one-cell listener job: pair 1, heard as expected, a success, with its block starting at
    // pair 1.
    auto *cell = new ResultCell(QStringLiteral("1"), CellStatus::Success);
    cell->setExpected(PairMapping(1, QStringLiteral("A"), 1, QStringLiteral("B"),
                                  QStringLiteral("X"), QStringLiteral("X"),
                                  QStringLiteral("Normal")));
    cell->setHeard(cell->expected());
    window->job->setRows(JobRole::Listener, QStringLiteral("X"), {{cell}}, QList<int>{1});
    window->enableListenerButtons(QStringLiteral("Save"));

    // No position shown: Save waits for a fix.
    widget<QPushButton>("ListenerSaveButton")->click();
    // With no position shown Save waits for a fix, but the cell is already committed.
    QVERIFY(window->isSaveRequested());
    QVERIFY(!window->isGpsIdle());
    QVERIFY(cell->committed());

    MessageBoxAnswerer answerer;
    // Closing with the save still waiting writes the file without asking; it is named after
    // exchange and site, signed, and holds the one cell.
    QVERIFY(window->close());
    QVERIFY(answerer.seen().isEmpty());
    const QStringList files = QDir(saveDir->path()).entryList({QStringLiteral("*.csv")});
    QCOMPARE(files.size(), 1);
    QVERIFY(files.first().endsWith(QStringLiteral("_Redfern_Pit 4.csv")));
    const QString path = saveDir->path() + QLatin1Char('/') + files.first();
    QVERIFY(ExportCSV().verify(path));
    QCOMPARE(dataLines(path).size(), 1);
}

void tst_ListenerRun::recountKeepsCommittedRows()
{
    installSim({faultyCableController()});
    makeWindow();
    driveClockByHand();
    countCards(6);

    // Nothing measured yet: every row goes and the cards are counted again.
    QSignalSpy frames(window->fieldController(), &VR880Controller::reqWrite);
    widget<QPushButton>("ListenerRetry")->click();
    // The retry sends frames to the controller, which the spy sees.
    QVERIFY(!frames.isEmpty());
    // Retrying drops every row at once; counting then brings six back.
    QVERIFY(rowsX().isEmpty());
    PUMP_COMPARE(pump, rowsX().size(), 6, kDeviceMs);
    PUMP_UNTIL(pump, !window->isBusyCursorShown(), kDeviceMs);

    // Committed results stay, once each, with their count of errors.
    listenToEveryPair();
    widget<QPushButton>("ListenerPauseButton")->click();
    const QStringList committed = snapshot(rowsX());
    const int errors = window->errors();
    widget<QPushButton>("ListenerRetry")->click();
    QCOMPARE(rowsX().size(), 6);
    // Two seconds later there are still six rows with the same cells and count: committed rows are
    // neither dropped nor counted twice.
    pump.run(2000);
    QCOMPARE(rowsX().size(), 6);
    QCOMPARE(snapshot(rowsX()), committed);
    QCOMPARE(window->errors(), errors);
}

void tst_ListenerRun::nextBlockKeepsCommittedRows()
{
    installSim({faultyCableController()});
    makeWindow();
    driveClockByHand();
    countCards(6);
    listenToEveryPair();
    widget<QPushButton>("ListenerPauseButton")->click();
    const QStringList firstBlock = snapshot(rowsX());

    // The cards move on to pairs 101 to 200, past the end of the talker.
    auto *start = widget<QSpinBox>("ListenerStartPair");
    // The six cards move on to 101, and their new rows follow the first six, which stay as they
    // were.
    start->setValue(101);
    emit start->editingFinished();
    PUMP_COMPARE(pump, rowsX().size(), 12, kDeviceMs);
    PUMP_UNTIL(pump, widget<QPushButton>("ListenerStartButton")->isEnabled(), kDeviceMs);
    QCOMPARE(snapshot(rowsX().mid(0, 6)), firstBlock);
    // Row 6's first cell expects pair 101, past the talker's 100.
    QCOMPARE(rowsX().at(6).first()->expected().rawA, 101);
}

void tst_ListenerRun::errorCountFollowsCellChanges()
{
    // The window's own bookkeeping, fed by hand-made card records.
    installSim({faultyCableController()});
    makeWindow();
    driveClockByHand();
    countCards(6);
    listenToEveryPair();
    // Stop the card records changing under the test, without committing.
    window->fieldController()->onReqPauseComms();
    pump.run(300);
    // Nothing was committed, so the changes below count as live ones.
    const int before = window->errors();

    // Entry 1 of card 0's records is pair 2 and entry 2 is pair 3; the flags set below are the
    // pattern of a right hearing for leg A and leg B, or of nothing arriving.
    LineCardInfo *info = window->fieldController()->lineCardInfo(0);
    QVERIFY(info);
    // Pair 2 (reversed) now arrives right; pair 3 stops arriving.
    info->listen1[1].flagsA = LineCard::kFlagBit14Set;
    info->listen1[1].flagsB = LineCard::kFlagLegB | LineCard::kFlagBit14Set;
    info->listen1[2].flagsA = LineCard::kFlagAbsent;
    info->listen1[2].flagsB = LineCard::kFlagAbsent;
    window->updateListenerValues(0);
    // Pair 2 goes from error to success and pair 3 from success to absent: one error fewer, one
    // more, so the count stays, and card 0's error cells swap index 1 for index 2.
    QCOMPARE(rowsX().at(0).at(1)->status(), CellStatus::Success);
    QCOMPARE(rowsX().at(0).at(2)->status(), CellStatus::Absent);
    QCOMPARE(window->errors(), before);
    QVERIFY(!window->errorCells().value(QStringLiteral("X")).value(0).contains(1));
    QVERIFY(window->errorCells().value(QStringLiteral("X")).value(0).contains(2));

    // Pair 3 heard again: one error fewer.
    info->listen1[2].flagsA = LineCard::kFlagBit14Set;
    info->listen1[2].flagsB = LineCard::kFlagLegB | LineCard::kFlagBit14Set;
    window->updateListenerValues(0);
    // Pair 3 back to success takes one error off, in the count and in its label.
    QCOMPARE(window->errors(), before - 1);
    QCOMPARE(widget<QLabel>("ErrorsNumber")->text(), QString::number(before - 1));
}

void tst_ListenerRun::frameThreshold_data()
{
    QTest::addColumn<int>("intervalUs");
    QTest::addColumn<int>("slotTotal");
    QTest::addColumn<int>("threshold");
    // With the same interval, one slot gives twice the threshold that two give; no interval or no
    // slots gives 0.
    QTest::newRow("10 ms, 2 cards") << 10000 << 2 << 250;
    QTest::newRow("10 ms, 1 card") << 10000 << 1 << 500;
    QTest::newRow("no interval") << 0 << 2 << 0;
    QTest::newRow("no slots") << 10000 << 0 << 0;
}

void tst_ListenerRun::frameThreshold()
{
    QFETCH(int, intervalUs);
    QFETCH(int, slotTotal);
    QFETCH(int, threshold);
    QCOMPARE(TestStatus::frameThreshold(intervalUs, slotTotal), threshold);
}

void tst_ListenerRun::stripText_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("stripped");
    QTest::addColumn<int>("pairKey");
    QTest::addColumn<QString>("pairText");
    // Rows with a ? swap which side is unknown: A/? and B/? both become ?/B, ?/B becomes A/?,
    // while 12/? stays; a pair of numbers with leg letters becomes the second number, and the
    // first number with B is kept for it in strippedPairTexts.
    QTest::newRow("A unknown") << "A/?" << "?/B" << -1 << "";
    QTest::newRow("unknown B") << "?/B" << "A/?" << -1 << "";
    QTest::newRow("B unknown") << "B/?" << "?/B" << -1 << "";
    QTest::newRow("unknown alone") << "12/?" << "12/?" << -1 << "";
    QTest::newRow("A then B") << "12A/13B" << "13" << 13 << "12B";
    QTest::newRow("B then A") << "12B/13A" << "13" << 13 << "12B";
    QTest::newRow("plain") << "12/13" << "12/13" << -1 << "";
    QTest::newRow("no slash") << "14" << "14" << -1 << "";
}

void tst_ListenerRun::stripText()
{
    QFETCH(QString, value);
    QFETCH(QString, stripped);
    QFETCH(int, pairKey);
    QFETCH(QString, pairText);
    makeWindow();
    QCOMPARE(window->stripText(value), stripped);
    if (pairKey >= 0)
        QCOMPARE(window->job->strippedPairTexts.value(pairKey), pairText);
    else
        QVERIFY(window->job->strippedPairTexts.isEmpty());
}

void tst_ListenerRun::shippedScenarios_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("cards");
    QTest::addColumn<int>("faults");
    // These files come with the simulator; the faulty one must describe the same cable as
    // faultyCableController.
    QTest::newRow("straight") << "straight_100.json" << 6 << 0;
    QTest::newRow("faulty") << "faulty_100.json" << 6 << 9;
    QTest::newRow("splitter") << "splitter_4wire.json" << 1 << 0;
    QTest::newRow("16 pairs") << "sixteen_pair.json" << 2 << 0;
    QTest::newRow("noisy line") << "noisy_line.json" << 2 << 0;
}

void tst_ListenerRun::shippedScenarios()
{
    QFETCH(QString, file);
    QFETCH(int, cards);
    QFETCH(int, faults);
    // The source root is joined to the path as a string literal when compiling.
    QFile json(QStringLiteral(VK880_TEST_SOURCE_ROOT "/sim/scenarios/") + file);
    QVERIFY2(json.open(QIODevice::ReadOnly), qPrintable(json.fileName()));
    SimScenario scenario;
    QString error;
    QVERIFY2(parseSimScenario(json.readAll(), &scenario, &error), qPrintable(error));
    QCOMPARE(scenario.controllers.size(), 1);
    QCOMPARE(scenario.controllers.first().lineCards.size(), cards);
    QCOMPARE(scenario.controllers.first().cable.faults.size(), faults);
    if (file == QLatin1String("faulty_100.json")) {
        // The file and the job the tests map are the same cable.
        const SimControllerConfig inCode = faultyCableController();
        QCOMPARE(scenario.controllers.first().cable.faults.size(), inCode.cable.faults.size());
        // Faults must match in order, pair and type; with and leg are not compared.
        for (int i = 0; i < inCode.cable.faults.size(); ++i) {
            QCOMPARE(scenario.controllers.first().cable.faults.at(i).pair,
                     inCode.cable.faults.at(i).pair);
            QCOMPARE(int(scenario.controllers.first().cable.faults.at(i).type),
                     int(inCode.cable.faults.at(i).type));
        }
    }
}

// ------------------------------------------------------------ job report

void tst_ListenerRun::exportReportOfFaultyJob()
{
    // The report is read back as text, so the test fails up front, naming the problem, when the
    // PDF tools are not usable.
    const QString tools = pdfToolProblem();
    QVERIFY2(tools.isEmpty(), qPrintable(tools));
    installSim({faultyCableController()});
    makeWindow();
    driveClockByHand();
    countCards(6);
    listenToEveryPair();
    // The job is saved for its report, so it needs its exchange and site.
    {
        FileDialogAnswerer dialogs;
        window->findChild<QAction *>(QStringLiteral("actionExport_Report"))->trigger();
        // With no exchange or site the export asks nothing, shows the fill-in notice and writes no
        // file.
        QVERIFY(dialogs.titles.isEmpty());
    }
    QVERIFY(visibleNotice());
    QCOMPARE(visibleNotice()->message(),
             QStringLiteral("Please fill the Listener Exchange and Site details to save the "
                            "results!"));
    QVERIFY(QDir(saveDir->path()).entryList({QStringLiteral("*.csv")}).isEmpty());
    widget<QLineEdit>("ListenerExchangeEdit")->setText(QStringLiteral("Redfern"));
    widget<QLineEdit>("ListenerSiteEdit")->setText(QStringLiteral("Pit 4"));

    // Results no file holds yet: the job is saved first, without asking,
    // and the report is made of that file.
    const QString pdf = saveDir->path() + QStringLiteral("/report.pdf");
    {
        FileDialogAnswerer dialogs(pdf);
        window->findChild<QAction *>(QStringLiteral("actionExport_Report"))->trigger();
        // Only the Export Report dialog is asked; the job's file is written without a Save dialog.
        QCOMPARE(dialogs.titles, QStringList{QStringLiteral("Export Report")});
    }
    const QStringList files = QDir(saveDir->path()).entryList({QStringLiteral("*.csv")});
    QCOMPARE(files.size(), 1);
    QVERIFY(ExportCSV().verify(saveDir->path() + QLatin1Char('/') + files.first()));
    QVERIFY(QFile::exists(pdf));
    QCOMPARE(window->statusBar()->currentMessage(),
             QStringLiteral("Report written to ") + QDir::toNativeSeparators(pdf));

    const QString text = pdfText(pdf);
    const int faulty = int(sizeof kFaultyPairs / sizeof kFaultyPairs[0]);
    // With 11 faulty positions of 100, 89 are OK; the two absent ones are 12 and 57, and 91-100 is
    // the table's top row.
    for (const QString &expected : {
             QStringLiteral("Verified: unchanged since saved"),
             QStringLiteral("Exchange Redfern"),
             QStringLiteral("Site Pit 4"),
             QStringLiteral("GPS position ") + widget<QLabel>("LatText")->text(),
             QStringLiteral("Start time ") + widget<QLabel>("StartTime")->text(),
             QStringLiteral("Positions tested %1").arg(kCablePairs),
             QStringLiteral("Pairs OK %1").arg(kCablePairs - faulty),
             QStringLiteral("Faulty positions (%1)").arg(faulty),
             QStringLiteral("absent 2"),
             QStringLiteral("91-100"),
             QStringLiteral("X 2: legs reversed on both legs (leg A heard 2B on X, leg B heard 2A on X)"),
             QStringLiteral("X 12: absent (nothing heard on either leg)"),
             QStringLiteral("X 57: absent (nothing heard on either leg)"),
             QStringLiteral("X 88: legs reversed on both legs"),
         })
        QVERIFY2(text.contains(expected), qPrintable(expected));
    // Each faulty pair has its own line starting with the cable and the pair.
    for (const FaultyPair &f : kFaultyPairs)
        QVERIFY2(text.contains(QStringLiteral("X %1: ").arg(f.pair)), qPrintable(QString::number(f.pair)));

    // Nothing new since: the same file serves again, nothing is saved twice.
    const QString again = saveDir->path() + QStringLiteral("/again.pdf");
    {
        FileDialogAnswerer dialogs(again);
        window->findChild<QAction *>(QStringLiteral("actionExport_Report"))->trigger();
        QCOMPARE(dialogs.titles, QStringList{QStringLiteral("Export Report")});
    }
    // The list of job files is unchanged: the report reuses the first one.
    QCOMPARE(QDir(saveDir->path()).entryList({QStringLiteral("*.csv")}), files);
    QVERIFY(QFile::exists(again));

    // A changed site is a change the file does not hold: saved anew.
    widget<QLineEdit>("ListenerSiteEdit")->setText(QStringLiteral("Pit 5"));
    {
        FileDialogAnswerer dialogs(again);
        window->findChild<QAction *>(QStringLiteral("actionExport_Report"))->trigger();
    }
    // Waits for a second job file, then checks that the report shows the new site.
    PUMP_COMPARE(pump, QDir(saveDir->path()).entryList({QStringLiteral("*.csv")}).size(), 2,
                 kDeviceMs);
    QVERIFY(pdfText(again).contains(QStringLiteral("Site Pit 5")));

    // A job opened from its file is reported from that file, not saved again.
    window.reset();
    makeWindow();
    {
        // The first file, saved with Pit 4, is opened into a new window.
        FileDialogAnswerer dialogs(saveDir->path() + QLatin1Char('/') + files.first());
        window->findChild<QAction *>(QStringLiteral("actionOpen_In_App"))->trigger();
    }
    const QString opened = saveDir->path() + QStringLiteral("/opened.pdf");
    {
        FileDialogAnswerer dialogs(opened);
        window->findChild<QAction *>(QStringLiteral("actionExport_Report"))->trigger();
        QCOMPARE(dialogs.titles, QStringList{QStringLiteral("Export Report")});
    }
    // Still two job files: reporting an opened job writes none.
    QCOMPARE(QDir(saveDir->path()).entryList({QStringLiteral("*.csv")}).size(), 2);
    const QString reopened = pdfText(opened);
    QVERIFY(reopened.contains(QStringLiteral("Site Pit 4")));
    QVERIFY(reopened.contains(QStringLiteral("File: ") + files.first()));
    QVERIFY(reopened.contains(QStringLiteral("Faulty positions (%1)").arg(faulty)));
}

void tst_ListenerRun::exportReportNeedsResults()
{
    makeWindow();
    FileDialogAnswerer dialogs;
    window->findChild<QAction *>(QStringLiteral("actionExport_Report"))->trigger();
    // A fresh window has no listener results, so the export stops at a box, asks for no file and
    // saves nothing.
    QMessageBox *box = visibleBox(QStringLiteral("Export Report"));
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("There are no listener results to report yet: map a cable "
                                         "or open a result file first."));
    QVERIFY(dialogs.titles.isEmpty());
    QVERIFY(QDir(saveDir->path()).entryList({QStringLiteral("*.csv")}).isEmpty());
}

// QTEST_MAIN here, since the tests build widgets.
QTEST_MAIN(tst_ListenerRun)
#include "tst_listener_run.moc"

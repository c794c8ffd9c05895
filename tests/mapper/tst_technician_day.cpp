// A technician's whole day in one mapper window, on the simulated hardware:
// two jobs in a row with New Job between them (with and without a GPS fix),
// one laptop carried between the two ends of a cable with a controller at
// each, a third controller plugged in by mistake, and a 4-wire splitter job
// with both wire pairs mapped and saved.

#include "window_on_sim.h"

#include "link/ftdi_driver.h"
#include "link/vr880_controller.h"
#include "mapper/confirm_dialog.h"
#include "mapper/export_csv.h"
#include "mapper/form_snapshot.h"
#include "mapper/settings.h"
#include "settings_sandbox.h"
#include "sim/sim_driver.h"
#include "support/file_dialog_answerer.h"
#include "support/message_box_answerer.h"
#include "support/pump_until.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// Device time the window is given for what it waits on (a few seconds at
// most: a line-card settle, the GPS fix, a count, a whole cable heard).
constexpr int kDeviceMs = 30000;
constexpr int kTalkerSerial = 12345;
constexpr int kListenerSerial = 54321;
constexpr int kStraySerial = 99999;

// A controller with these cards; its cable's far end talks pairs 1 to
// `pairs` on the X cable (a 4-wire talker when fourWire).
SimControllerConfig controller(const QByteArray &serial, int cards, int pairsPerCard,
                               qint64 fixDelayMs, bool fourWire = false)
{
    SimControllerConfig config = defaultControllerConfig("VR880", serial);
    config.gps.fixDelayMs = fixDelayMs;
    for (int i = 0; i < cards; ++i) {
        SimLineCardConfig card;
        card.serialNumber = quint32(serial.toInt() * 10 + i);
        card.pairs = pairsPerCard;
        card.wires = fourWire ? 4 : 2;
        config.lineCards.append(card);
    }
    config.cable.talker.startPair = 1;
    config.cable.talker.pairs = cards * pairsPerCard;
    config.cable.talker.wires = fourWire ? 4 : 2;
    return config;
}

QAbstractButton *buttonWithText(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *b : box->buttons())
        if (b->text().remove(QLatin1Char('&')) == text)
            return b;
    return nullptr;
}

QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

QStringList dataLines(const QString &path)
{
    QStringList lines = fileLines(path);
    lines = lines.mid(lines.indexOf(QString::fromLatin1(ExportCSV::columnHeader)) + 1);
    lines.removeAll(QString());
    return lines;
}

} // namespace

class tst_TechnicianDay : public QObject, protected WindowOnSim
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void twoJobsInARow_data();
    void twoJobsInARow();
    void oneLaptopTwoEnds();
    void fourWireSplitterBothWirePairs();

private:
    // Listener role until the GPS settles (a fix, or Cancel when none comes).
    void chooseListener(bool fix);
    // Start pair 1 on the X cable, until the cards are counted.
    void countCards(int rowsPerKey, const QString &key);
    // Start, until every cell of the rows shown has been heard.
    void listenUntilHeard(const QString &key);
    bool everyCellHeard(const QString &key) const;
    // Save with this exchange and site; the file written goes to path.
    void save(const QString &exchange, bool fix, QString *path);
    QString savedFile(const QString &exchange) const;
    // Until done() holds, across a controller pulled out and another plugged
    // in, within limitMs of device time.
    bool acrossReplug(const std::function<bool()> &done, qint64 limitMs = kDeviceMs);
};

void tst_TechnicianDay::initTestCase()
{
    QVERIFY(sandbox.isValid());
}

void tst_TechnicianDay::init()
{
    QVERIFY(freshStoreAndSaveDirectory());
}

void tst_TechnicianDay::cleanup()
{
    tearDownWindow();
}

void tst_TechnicianDay::chooseListener(bool fix)
{
    widget<QPushButton>("Listener")->click();
    // Every job asks for its GPS stamp first.
    PUMP_UNTIL(pump, window->gpsMessageBox() && window->isGpsFlowStarted(), kDeviceMs);
    QCOMPARE(window->gpsMessageBox()->windowTitle(), QStringLiteral("GPS"));
    if (fix) {
        PUMP_UNTIL(pump, !widget<QLabel>("LatText")->text().isEmpty(), kDeviceMs);
        PUMP_UNTIL(pump, !widget<QLabel>("DateText")->text().isEmpty(), kDeviceMs);
    } else {
        // No fix comes: the technician goes on without one.
        PUMP_UNTIL(pump, window->gpsMessageBox()->isVisible(), kDeviceMs);
        window->gpsMessageBox()->button(QMessageBox::Cancel)->click();
    }
    PUMP_UNTIL(pump, widget<QSpinBox>("ListenerStartPair")->isEnabled(), kDeviceMs);
    PUMP_COMPARE(pump, sim->state(0).path, SimPath::LineCards, kDeviceMs);
}

void tst_TechnicianDay::countCards(int rowsPerKey, const QString &key)
{
    auto *start = widget<QSpinBox>("ListenerStartPair");
    start->setValue(1);
    emit start->editingFinished();
    widget<QPushButton>("ListenerCableX")->click();
    PUMP_UNTIL(pump, widget<QPushButton>("ListenerStartButton")->isEnabled(), kDeviceMs);
    QCOMPARE(window->listenerResultRows().value(key).size(), rowsPerKey);
}

bool tst_TechnicianDay::everyCellHeard(const QString &key) const
{
    const ResultRows rows = window->listenerResultRows().value(key);
    if (rows.isEmpty())
        return false;
    for (const ResultRow &row : rows)
        for (const ResultCell *cell : row)
            if (cell->status() == CellStatus::None)
                return false;
    return true;
}

void tst_TechnicianDay::listenUntilHeard(const QString &key)
{
    widget<QPushButton>("ListenerStartButton")->click();
    PUMP_UNTIL(pump, everyCellHeard(key), kDeviceMs);
    QVERIFY(widget<QPushButton>("ListenerSaveButton")->isEnabled());
}

QString tst_TechnicianDay::savedFile(const QString &exchange) const
{
    const QStringList files = QDir(saveDir->path())
                                  .entryList({QStringLiteral("*_") + exchange
                                              + QStringLiteral("_Pit 4.csv")});
    return files.size() == 1 ? saveDir->path() + QLatin1Char('/') + files.first() : QString();
}

void tst_TechnicianDay::save(const QString &exchange, bool fix, QString *path)
{
    widget<QLineEdit>("ListenerExchangeEdit")->setText(exchange);
    widget<QLineEdit>("ListenerSiteEdit")->setText(QStringLiteral("Pit 4"));
    FileDialogAnswerer dialogs;
    widget<QPushButton>("ListenerSaveButton")->click();
    if (!fix) {
        // No position: the save waits for a fix, and says how to save
        // without one.
        PUMP_UNTIL(pump,
                   window->gpsMessageBox() && window->gpsMessageBox()->isVisible()
                       && !window->isGpsIdle(),
                   kDeviceMs);
        QMessageBox *box = window->gpsMessageBox();
        QCOMPARE(box->text(), QStringLiteral("Trying to obtain GPS Coordinates..."));
        QCOMPARE(box->informativeText(),
                 QStringLiteral("Cancel saves the results now, without the GPS position and "
                                "time."));
        QVERIFY(window->isGpsTimeoutRunning());
        // The GPS time-out passes without a fix (the timer's own slot).
        window->gpsTimeout.stop();
        window->onGpsTimeout();
        box = window->gpsMessageBox();
        QVERIFY(box && box->isVisible());
        QCOMPARE(box->text(), QStringLiteral("No GPS Coordinates found."));
        QCOMPARE(box->informativeText(),
                 QStringLiteral("Press Save to save the results without the GPS position and "
                                "time."));
        QAbstractButton *saveWithoutGps = buttonWithText(box, QStringLiteral("Save"));
        QVERIFY(saveWithoutGps);
        saveWithoutGps->click();
    }
    PUMP_UNTIL(pump, !savedFile(exchange).isEmpty(), kDeviceMs);
    QCOMPARE(dialogs.titles, QStringList{QStringLiteral("Save file")});
    *path = savedFile(exchange);
}

// The link looks for a controller that went away on its rescan tick, a
// wall-clock timer (as a USB bus is enumerated). Here the ticks are given by
// hand, each followed by a tick's worth of device time, so the rescan comes
// round at the same device time however fast or slow the machine.
bool tst_TechnicianDay::acrossReplug(const std::function<bool()> &done, qint64 limitMs)
{
    const qint64 until = pump.nowMs() + limitMs;
    while (!done()) {
        if (pump.nowMs() >= until)
            return done();
        VR880Controller *link = window->fieldController();
        if (link->mode() == VR880Controller::CommsRescan) {
            link->onTimerTick();
            pump.run(VR880Controller::kRescanTickMs);
        } else {
            pump.step();
        }
    }
    return true;
}

// ------------------------------------------------------------------ the day

void tst_TechnicianDay::twoJobsInARow_data()
{
    QTest::addColumn<bool>("fix");
    QTest::newRow("receiver with a fix") << true;
    QTest::newRow("receiver without a fix") << false;
}

void tst_TechnicianDay::twoJobsInARow()
{
    QFETCH(bool, fix);
    installSim({controller("0012345", 2, 10, fix ? 300 : -1)});
    makeWindow();
    driveClockByHand();
    const FormSnapshot fresh = FormSnapshot::take(window.get());

    for (const QString exchange : {QStringLiteral("Redfern"), QStringLiteral("Kew")}) {
        chooseListener(fix);
        if (QTest::currentTestFailed())
            return;
        countCards(2, QStringLiteral("X"));
        listenUntilHeard(QStringLiteral("X"));
        QString path;
        save(exchange, fix, &path);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(ExportCSV().verify(path));
        QVERIFY(window->isGpsIdle());
        QVERIFY(!window->isSaveRequested());

        // The job's own stamp, or none at all where no fix came.
        const QStringList lines = fileLines(path);
        QCOMPARE(lines.at(6), QStringLiteral("# Listener Exchange:") + exchange);
        const QString gpsLine = lines.at(3);
        const QString latitude = lines.at(4);
        if (fix) {
            QVERIFY2(QRegularExpression(QStringLiteral("^# DateTime GPS:\\d\\d/\\d\\d/\\d\\d "
                                                       "\\d\\d:\\d\\d:\\d\\d$"))
                         .match(gpsLine)
                         .hasMatch(),
                     qPrintable(gpsLine));
            QVERIFY(latitude.startsWith(QStringLiteral("# Latitude:-33.85")));
        } else {
            QCOMPARE(gpsLine, QStringLiteral("# DateTime GPS: "));
            QCOMPARE(latitude, QStringLiteral("# Latitude:"));
        }
        QCOMPARE(dataLines(path).size(), 20);

        // New Job: the window is as it was when it opened.
        window->findChild<QAction *>(QStringLiteral("actionNew_Job"))->trigger();
        QMessageBox *reset = visibleBox(QStringLiteral("Reset"));
        QVERIFY(reset);
        buttonWithText(reset, QStringLiteral("Yes"))->click();
        QCOMPARE(FormSnapshot::take(window.get()).differences(fresh), QStringList());
        QVERIFY(window->listenerResultRows().isEmpty());
        QCOMPARE(window->errors(), 0);
        QVERIFY(!window->isGpsFlowStarted());
    }
    QCOMPARE(QDir(saveDir->path()).entryList({QStringLiteral("*.csv")}).size(), 2);
}

void tst_TechnicianDay::oneLaptopTwoEnds()
{
    // Controller T at the talker end, L at the listener end (its cable's far
    // end talks pairs 1 to 20), and a third one that ran neither end.
    SimControllerConfig talkerEnd = controller("0012345", 2, 10, 300);
    SimControllerConfig listenerEnd = controller("0054321", 2, 10, 300);
    SimControllerConfig stray = controller("0099999", 1, 10, 300);
    listenerEnd.plugged = false;
    stray.plugged = false;
    installSim({talkerEnd, listenerEnd, stray});
    makeWindow();
    driveClockByHand();

    // The talker counts its cards on T and starts talking.
    widget<QPushButton>("Talker")->click();
    PUMP_UNTIL(pump, !widget<QLabel>("LatText")->text().isEmpty(), kDeviceMs);
    PUMP_UNTIL(pump, widget<QLineEdit>("TalkerStartPair")->isEnabled(), kDeviceMs);
    widget<QLineEdit>("TalkerStartPair")->setText(QStringLiteral("1"));
    emit widget<QLineEdit>("TalkerStartPair")->editingFinished();
    PUMP_UNTIL(pump, widget<QPushButton>("TalkerCableX")->isEnabled(), kDeviceMs);
    widget<QPushButton>("TalkerCableX")->click();
    PUMP_UNTIL(pump, widget<QPushButton>("TalkerStartButton")->isEnabled(), kDeviceMs);
    QCOMPARE(window->talkerSerialNumber(), kTalkerSerial);
    widget<QPushButton>("TalkerStartButton")->click();
    // Its notice goes after a moment of the user's time, not the device's.
    QTRY_VERIFY(!visibleBox(QStringLiteral("Talker Status")));

    // Walking to the far end: T out, L in, while the window is in Talker mode.
    {
        MessageBoxAnswerer answerer;
        answerer.queueAnswer(QStringLiteral("Use for Listener"));
        sim->setPlugged(0, false);
        sim->setPlugged(1, true);
        acrossReplug([&] { return answerer.seen().size() == 1; });
        QCOMPARE(answerer.seen().size(), 1);
        QCOMPARE(answerer.seen().at(0).title, QStringLiteral("Controller Error"));
        QVERIFY2(answerer.seen().at(0).informativeText.contains(QStringLiteral("54321")),
                 qPrintable(answerer.seen().at(0).informativeText));
        PUMP_COMPARE(pump, window->mode(), QStringLiteral("Listener"), kDeviceMs);
    }
    QCOMPARE(window->fieldController()->controllerSerialNumber(), kListenerSerial);
    QVERIFY(widget<QSpinBox>("ListenerStartPair")->isEnabled());
    QVERIFY(!widget<QLineEdit>("TalkerStartPair")->isEnabled());

    // The listener maps the cable on L and saves.
    PUMP_COMPARE(pump, sim->state(1).path, SimPath::LineCards, kDeviceMs);
    countCards(2, QStringLiteral("X"));
    listenUntilHeard(QStringLiteral("X"));
    QCOMPARE(window->listenerSerialNumber(), kListenerSerial);
    QString path;
    save(QStringLiteral("Redfern"), true, &path);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(dataLines(path).size(), 20);

    // T back in: the talker view shows what the listener heard.
    sim->setPlugged(1, false);
    sim->setPlugged(0, true);
    acrossReplug([&] {
        return window->mode() == QLatin1String("Talker")
            && window->fieldController()->controllerSerialNumber() == kTalkerSerial;
    });
    QCOMPARE(window->mode(), QStringLiteral("Talker"));
    QCOMPARE(window->fieldController()->controllerSerialNumber(), kTalkerSerial);
    const ResultRows talker = window->talkerResultRows().value(QStringLiteral("X"));
    QCOMPARE(talker.size(), 2);
    for (const ResultRow &row : talker)
        for (const ResultCell *cell : row)
            QCOMPARE(cell->status(), CellStatus::SuccessCommitted);
    QCOMPARE(talker.first().first(),
             window->listenerResultRows().value(QStringLiteral("X")).first().first());

    // A third controller: one clear box, and Try Again does not bring it back.
    MessageBoxAnswerer answerer;
    answerer.queueAnswer(QStringLiteral("Try Again"));
    sim->setPlugged(0, false);
    sim->setPlugged(2, true);
    acrossReplug([&] { return answerer.seen().size() == 1; });
    QCOMPARE(answerer.seen().size(), 1);
    const MessageBoxAnswerer::Seen seen = answerer.seen().at(0);
    QCOMPARE(seen.title, QStringLiteral("Controller Error"));
    QCOMPARE(seen.text, QStringLiteral("Expected controller with serial Number: 12345"));
    QVERIFY2(seen.informativeText.contains(QStringLiteral("99999"))
                 && seen.informativeText.contains(QStringLiteral("ran neither end")),
             qPrintable(seen.informativeText));
    QVERIFY2(acrossReplug([&] {
                 return window->statusBar()->currentMessage().contains(
                     QString::number(kStraySerial));
             }),
             qPrintable(window->statusBar()->currentMessage()));
    // Half a second more, rescans and all, brings no second box.
    acrossReplug([] { return false; }, 500);
    QCOMPARE(answerer.seen().size(), 1);
    QVERIFY(!widget<QLineEdit>("TalkerStartPair")->isEnabled());
    QCOMPARE(window->talkerSerialNumber(), kTalkerSerial);
    QCOMPARE(window->listenerSerialNumber(), kListenerSerial);
}

void tst_TechnicianDay::fourWireSplitterBothWirePairs()
{
    // Two 4-wire cards of 10 pairs at the listener; the far end is a 4-wire
    // talker driving both wire pairs of pairs 1 to 20.
    installSim({controller("0012345", 2, 10, 300, true)});
    makeWindow();
    driveClockByHand();
    chooseListener(true);
    countCards(2, QStringLiteral("X"));
    // Both wire pairs are counted: the first under C, the second under X.
    QCOMPARE(window->listenerCableKey(), QStringLiteral("XC"));
    QCOMPARE(window->listenerResultRows().value(QStringLiteral("C")).size(), 2);
    QVERIFY(window->listenerResultRows().value(QStringLiteral("X")).first().first()
            != window->listenerResultRows().value(QStringLiteral("C")).first().first());

    // Start shows and hears the first wire pairs...
    listenUntilHeard(QStringLiteral("C"));
    QVERIFY(widget<QRadioButton>("ListenerCableCSwitch")->isChecked());
    // ... the X switch the second ones.
    widget<QRadioButton>("ListenerCableXSwitch")->setChecked(true);
    PUMP_UNTIL(pump, everyCellHeard(QStringLiteral("X")), kDeviceMs);
    for (const QString &key : {QStringLiteral("X"), QStringLiteral("C")}) {
        int pair = 1;
        for (const ResultRow &row : window->listenerResultRows().value(key))
            for (const ResultCell *cell : row) {
                QVERIFY2(cell->status().startsWith(CellStatus::Success)
                             && cell->text() == QString::number(pair),
                         qPrintable(key + QLatin1Char(' ') + cell->text() + QLatin1Char(' ')
                                    + cell->status()));
                ++pair;
            }
    }
    QCOMPARE(window->errors(), 0);

    QString path;
    save(QStringLiteral("Redfern"), true, &path);
    if (QTest::currentTestFailed())
        return;
    const QStringList rows = dataLines(path);
    QCOMPARE(rows.size(), 40);
    QCOMPARE(rows.filter(QRegularExpression(QStringLiteral("^\\d+,AX,-,\\d+,AX,"))).size(), 20);
    QCOMPARE(rows.filter(QRegularExpression(QStringLiteral("^\\d+,AC,-,\\d+,AC,"))).size(), 20);
}

QTEST_MAIN(tst_TechnicianDay)
#include "tst_technician_day.moc"

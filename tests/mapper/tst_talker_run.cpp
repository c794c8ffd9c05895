// The talker end of a mapping job, driven through the main window against
// the simulated controller: choosing the cable and start pair, counting the
// line cards, the firmware notice, splitter and 16-pair cards, and starting
// and stopping the cards driving their pairs.

#include "window_on_sim.h"

#include "link/frame.h"
#include "link/ftdi_driver.h"
#include "link/vr880_controller.h"
#include "mapper/confirm_dialog.h"
#include "mapper/pair_mapping.h"
#include "mapper/settings.h"
#include "support/message_box_answerer.h"
#include "support/pump_until.h"
#include "mapper/test_item.h"
#include "settings_sandbox.h"
#include "sim/sim_driver.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include <memory>

namespace {

// Device time the window is given for what it waits on (it needs a few
// seconds at most: a line-card settle, the GPS fix, a count).
constexpr int kDeviceMs = 30000;
constexpr int kControllerSerial = 12345;

struct CardSpec {
    int pairs;
    int wires;
    int firmware;
};

SimControllerConfig talkerController(const QVector<CardSpec> &cards)
{
    SimControllerConfig config = defaultControllerConfig("VR880", "0012345");
    config.gps.fixDelayMs = 300;
    quint32 serial = 100701;
    for (const CardSpec &spec : cards) {
        SimLineCardConfig card;
        card.serialNumber = serial++;
        card.pairs = spec.pairs;
        card.wires = spec.wires;
        card.firmwareVersion = quint8(spec.firmware);
        config.lineCards.append(card);
    }
    return config;
}

QByteArray commandFrame(quint8 opcode, quint8 flags, int param)
{
    TxPacket packet;
    packet.opcode = opcode;
    packet.flags = flags;
    packet.param = quint16(param);
    return packet.toWire();
}

} // namespace

class tst_TalkerRun : public QObject, protected WindowOnSim
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void countsCardsAndDrivesThem();
    void cableChoiceIdentifies_data();
    void cableChoiceIdentifies();
    void cardKindShapesRows_data();
    void cardKindShapesRows();
    void sameStartPairSendsNothing();
    void recountCountsAgain();
    void startFieldFollowsLayout_data();
    void startFieldFollowsLayout();
    void talkerCellsFollowListenerResults();

private:
    // Talker role and GPS fix, then a start pair typed with no cable chosen:
    // the cards answer and the cable buttons open.
    void chooseStart(const QString &startText);
    ResultRows rows(const QString &cable) const
    {
        return window->talkerResultRows().value(cable);
    }
};

void tst_TalkerRun::initTestCase()
{
    QVERIFY(sandbox.isValid());
}

void tst_TalkerRun::init()
{
    QVERIFY(freshStoreAndSaveDirectory());
}

void tst_TalkerRun::cleanup()
{
    tearDownWindow();
}

void tst_TalkerRun::chooseStart(const QString &startText)
{
    widget<QPushButton>("Talker")->click();
    PUMP_COMPARE(pump, sim->state(0).path, SimPath::LineCards, kDeviceMs);
    PUMP_UNTIL(pump, widget<QLineEdit>("TalkerStartPair")->isEnabled(), kDeviceMs);
    QCOMPARE(window->mode(), QStringLiteral("Talker"));
    auto *start = widget<QLineEdit>("TalkerStartPair");
    // An empty field says how the start is confirmed.
    QVERIFY(start->text().isEmpty());
    QVERIFY(start->placeholderText().contains(QStringLiteral("Enter")));
    start->setText(startText);
    emit start->editingFinished();
}

// ------------------------------------------------------------- a whole job

void tst_TalkerRun::countsCardsAndDrivesThem()
{
    // The third card's firmware is older than 1.3.
    installSim({talkerController({{10, 2, 0x13}, {20, 2, 0x13}, {10, 2, 0x12}})});
    makeWindow();
    driveClockByHand();
    chooseStart(QStringLiteral("1"));
    PUMP_UNTIL(pump, widget<QPushButton>("TalkerCableX")->isEnabled(), kDeviceMs);
    QVERIFY(widget<QPushButton>("TalkerCableC")->isEnabled());
    QVERIFY(!window->isBusyCursorShown());
    // Nothing counted before a cable is chosen.
    QVERIFY(rows(QStringLiteral("X")).isEmpty());

    widget<QPushButton>("TalkerCableX")->click();
    PUMP_UNTIL(pump, widget<QPushButton>("TalkerStartButton")->isEnabled(), kDeviceMs);
    QCOMPARE(rows(QStringLiteral("X")).size(), 3);
    QCOMPARE(rows(QStringLiteral("X")).at(1).size(), 20);
    QCOMPARE(window->talkerSerialNumber(), kControllerSerial);
    QVERIFY(!widget<QPushButton>("Talker")->isEnabled());
    QVERIFY(widget<QPushButton>("TalkerRetry")->isEnabled());
    TestItem *model = window->resultsModel();
    QVERIFY(model);
    QCOMPARE(model->rowCount(), 4);
    QCOMPARE(model->headerData(0, Qt::Vertical).toString(), QStringLiteral("31-40"));
    // The cards took their addresses from pair 1 on the X cable.
    const SimControllerState identified = sim->state(0);
    QCOMPARE(int(identified.lineCards.at(0).address), 0x4001);
    QCOMPARE(int(identified.lineCards.at(1).address), 0x4001 + 10);
    QCOMPARE(int(identified.lineCards.at(2).address), 0x4001 + 30);

    // The firmware notice, once for the count.
    QMessageBox *notice = visibleBox(QStringLiteral("Warning!"));
    QVERIFY(notice);
    QCOMPARE(notice->text(),
             QStringLiteral("The following line card(s) have firmware upgrade available\n"
                            "Line card serial number number ending in: 100703\n"
                            "Use the line card update tool to perform the update."));
    QVERIFY(!notice->isModal());
    notice->close();
    // The cards keep repeating their info; the notice does not come back.
    pump.run(300);
    QVERIFY(!visibleBox(QStringLiteral("Warning!")));

    // Start: the cards drive their pairs, and say so for a moment.
    QVERIFY(widget<QLabel>("StartTime")->text().isEmpty());
    widget<QPushButton>("TalkerStartButton")->click();
    // The job clock runs and the status bar names what is driven, since the
    // talker's own table hears nothing.
    QVERIFY(window->isClockRunning());
    QVERIFY(!window->isAutoSaveRunning());
    QVERIFY(!widget<QLabel>("StartTime")->text().isEmpty());
    QCOMPARE(widget<QLabel>("ElapsedTime")->text(), QStringLiteral("0min"));
    QCOMPARE(window->statusBar()->currentMessage(),
             QStringLiteral("Talking on cable X: pairs 1-40 from 3 line cards"));
    QVERIFY(!widget<QPushButton>("TalkerStartButton")->isEnabled());
    QVERIFY(widget<QPushButton>("TalkerStopButton")->isEnabled());
    QVERIFY(widget<QRadioButton>("TalkerCableXSwitch")->isChecked());
    QMessageBox *talking = visibleBox(QStringLiteral("Talker Status"));
    QVERIFY(talking);
    QCOMPARE(talking->text(), QStringLiteral("Line cards have started talking."));
    QVERIFY(talking->buttons().isEmpty());
    // The notice goes after a moment of the user's time, not the device's.
    QTRY_VERIFY(!visibleBox(QStringLiteral("Talker Status")));
    const auto allBeaconing = [this] {
        for (const SimLineCardState &card : sim->state(0).lineCards)
            if (!card.beaconing)
                return false;
        return true;
    };
    PUMP_UNTIL(pump, allBeaconing(), kDeviceMs);

    // Stop pauses the link and offers Start again.
    widget<QPushButton>("TalkerStopButton")->click();
    QVERIFY(widget<QPushButton>("TalkerStartButton")->isEnabled());
    QVERIFY(!widget<QPushButton>("TalkerStopButton")->isEnabled());
    QCOMPARE(window->statusBar()->currentMessage(),
             QStringLiteral("Talker paused on cable X: pairs 1-40"));
    QVERIFY(window->isClockRunning());
}

void tst_TalkerRun::cableChoiceIdentifies_data()
{
    QTest::addColumn<QString>("cable");
    QTest::addColumn<int>("identifyValue");
    QTest::addColumn<bool>("fastFramesAtOnce");
    QTest::newRow("X") << "X" << 0x4001 << false;
    QTest::newRow("C") << "C" << 1 << true;
}

void tst_TalkerRun::cableChoiceIdentifies()
{
    QFETCH(QString, cable);
    QFETCH(int, identifyValue);
    QFETCH(bool, fastFramesAtOnce);

    installSim({talkerController({{10, 2, 0x13}, {10, 2, 0x13}})});
    makeWindow();
    driveClockByHand();
    chooseStart(QStringLiteral("1"));
    PUMP_UNTIL(pump, widget<QPushButton>("TalkerCableX")->isEnabled(), kDeviceMs);

    QSignalSpy frames(window->fieldController(), &VR880Controller::reqWrite);
    const QByteArray fastFrames = commandFrame(VR880Controller::kOpFrameInterval, 0,
                                               VR880Controller::fastFrameParam(2));
    widget<QPushButton>(cable == QLatin1String("X") ? "TalkerCableX" : "TalkerCableC")->click();
    QVERIFY(frames.size() >= 1);
    QCOMPARE(frames.at(0).at(0).toByteArray(),
             commandFrame(VR880Controller::kOpCardInfo, VR880Controller::kFlagAddressed,
                          identifyValue));
    QCOMPARE(frames.size() >= 2 && frames.at(1).at(0).toByteArray() == fastFrames,
             fastFramesAtOnce);
    QCOMPARE(window->talkerCableKey(), cable);

    // Counted either way, and the count ends with the fast-frame request.
    PUMP_UNTIL(pump, widget<QPushButton>("TalkerStartButton")->isEnabled(), kDeviceMs);
    QCOMPARE(rows(cable).size(), 2);
    QCOMPARE(frames.last().at(0).toByteArray(), fastFrames);
}

void tst_TalkerRun::cardKindShapesRows_data()
{
    QTest::addColumn<int>("wires");
    QTest::addColumn<bool>("chooseCable");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("cableKey");
    QTest::newRow("4-wire splitter card")
        << 4 << false << "NBN-Splitter (Row+Pair)" << "XC";
    QTest::newRow("2-wire 16-pair card") << 2 << true << "Normal" << "X";
}

void tst_TalkerRun::cardKindShapesRows()
{
    QFETCH(int, wires);
    QFETCH(bool, chooseCable);
    QFETCH(QString, layout);
    QFETCH(QString, cableKey);

    installSim({talkerController({{16, wires, 0x13}})});
    makeWindow();
    driveClockByHand();
    chooseStart(QStringLiteral("1"));
    if (chooseCable) {
        PUMP_UNTIL(pump, widget<QPushButton>("TalkerCableX")->isEnabled(), kDeviceMs);
        widget<QPushButton>("TalkerCableX")->click();
    }
    PUMP_UNTIL(pump, widget<QPushButton>("TalkerStartButton")->isEnabled(), kDeviceMs);

    QCOMPARE(widget<QComboBox>("TalkerLayoutDropdown")->currentText(), layout);
    QCOMPARE(window->talkerCableKey(), cableKey);
    QCOMPARE(rows(cableKey).size(), 1);
    QCOMPARE(rows(cableKey).first().size(), 8);
    QCOMPARE(window->talkerTableWidth(), 8);
    TestItem *model = window->resultsModel();
    QVERIFY(model);
    QCOMPARE(model->columnCount(), 8);
    QCOMPARE(model->headerData(7, Qt::Horizontal).toString(), QStringLiteral("16"));
    if (wires == 4) {
        QVERIFY(widget<QPushButton>("TalkerRetry")->isEnabled());
        QCOMPARE(widget<QLabel>("TalkerStartPairField")->text(), QStringLiteral("START ROW"));
    }
}

void tst_TalkerRun::sameStartPairSendsNothing()
{
    installSim({talkerController({{10, 2, 0x13}})});
    makeWindow();
    driveClockByHand();
    chooseStart(QStringLiteral("1"));
    PUMP_UNTIL(pump, widget<QPushButton>("TalkerCableX")->isEnabled(), kDeviceMs);
    widget<QPushButton>("TalkerCableX")->click();
    PUMP_UNTIL(pump, widget<QPushButton>("TalkerStartButton")->isEnabled(), kDeviceMs);

    QSignalSpy frames(window->fieldController(), &VR880Controller::reqWrite);
    auto *start = widget<QLineEdit>("TalkerStartPair");
    emit start->editingFinished();
    QVERIFY(frames.isEmpty());

    // A new start pair drops the count and identifies from it.
    start->setText(QStringLiteral("21"));
    emit start->editingFinished();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.at(0).at(0).toByteArray(),
             commandFrame(VR880Controller::kOpCardInfo, VR880Controller::kFlagAddressed,
                          0x4000 + 21));
    PUMP_COMPARE(pump, int(sim->state(0).lineCards.at(0).address), 0x4000 + 21, kDeviceMs);
    PUMP_COMPARE(pump, rows(QStringLiteral("X")).size(), 1, kDeviceMs);
}

void tst_TalkerRun::recountCountsAgain()
{
    installSim({talkerController({{10, 2, 0x13}, {20, 2, 0x13}})});
    makeWindow();
    driveClockByHand();
    chooseStart(QStringLiteral("1"));
    PUMP_UNTIL(pump, widget<QPushButton>("TalkerCableX")->isEnabled(), kDeviceMs);
    widget<QPushButton>("TalkerCableX")->click();
    PUMP_UNTIL(pump, widget<QPushButton>("TalkerStartButton")->isEnabled(), kDeviceMs);
    QCOMPARE(rows(QStringLiteral("X")).size(), 2);

    QSignalSpy frames(window->fieldController(), &VR880Controller::reqWrite);
    widget<QPushButton>("TalkerRetry")->click();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.at(0).at(0).toByteArray(),
             commandFrame(VR880Controller::kOpCardInfo, VR880Controller::kFlagAddressed, 0x4001));
    QVERIFY(rows(QStringLiteral("X")).isEmpty());
    PUMP_COMPARE(pump, rows(QStringLiteral("X")).size(), 2, kDeviceMs);
    // The count ends again with the fast-frame request, and no row twice.
    PUMP_COMPARE(pump, frames.size(), 2, kDeviceMs);
    pump.run(500);
    QCOMPARE(rows(QStringLiteral("X")).size(), 2);
}

void tst_TalkerRun::startFieldFollowsLayout_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("accepted");
    QTest::addColumn<QString>("refused");
    QTest::newRow("normal") << "Normal" << "START PAIR" << "120" << "LT1";
    QTest::newRow("decimal splitter") << "NBN-Splitter (Decimal)" << "START PAIR" << "LT3" << "LT9";
    QTest::newRow("row and pair") << "NBN-Splitter (Row+Pair)" << "START ROW" << "48" << "49";
}

void tst_TalkerRun::startFieldFollowsLayout()
{
    QFETCH(QString, layout);
    QFETCH(QString, label);
    QFETCH(QString, accepted);
    QFETCH(QString, refused);

    makeWindow();
    widget<QComboBox>("TalkerLayoutDropdown")->setCurrentText(layout);
    QCOMPARE(widget<QLabel>("TalkerStartPairField")->text(), label);
    const QValidator *validator = widget<QLineEdit>("TalkerStartPair")->validator();
    QVERIFY(validator);
    int pos = 0;
    QString text = accepted;
    QCOMPARE(validator->validate(text, pos), QValidator::Acceptable);
    text = refused;
    QVERIFY(validator->validate(text, pos) != QValidator::Acceptable);
}

void tst_TalkerRun::talkerCellsFollowListenerResults()
{
    makeWindow();
    // Listener results of pairs 1 to 3 on the X cable: a success, a swap
    // heard as leg letters, and a pair not measured yet.
    auto *good = new ResultCell(QStringLiteral("1"), CellStatus::SuccessCommitted);
    auto *crossed = new ResultCell(QStringLiteral("2A/3B"), CellStatus::ErrorCommitted);
    auto *waiting = new ResultCell;
    window->job->setRows(JobRole::Listener, QStringLiteral("X"), {{good, crossed, waiting}},
                         QList<int>{1});
    window->job->listener.startPair[QStringLiteral("X")] = 1;

    window->enableTalkerInputs();
    const ResultRows talker = rows(QStringLiteral("X"));
    QCOMPARE(talker.size(), 1);
    QCOMPARE(talker.first().size(), 10);
    // One record for both tables where the pair arrived right.
    QCOMPARE(talker.first().at(0), good);
    QCOMPARE(talker.first().at(1)->text(), QStringLiteral("3"));
    QCOMPARE(talker.first().at(1)->status(), CellStatus::ErrorCommitted);
    QVERIFY(talker.first().at(2) != waiting);
    QCOMPARE(talker.first().at(2)->status(), CellStatus::None);
    QCOMPARE(talker.first().at(9)->status(), CellStatus::None);
    QCOMPARE(window->job->strippedPairTexts.value(3), QStringLiteral("2B"));

    // Refreshing again replaces the talker's own cells without leaking them.
    window->enableTalkerInputs();
    QCOMPARE(rows(QStringLiteral("X")).first().at(0), good);
}

QTEST_MAIN(tst_TalkerRun)
#include "tst_talker_run.moc"

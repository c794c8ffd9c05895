// VR880Controller over the whole road: the real worker on its own thread
// against the simulated controller, its line cards, cable and GPS receiver.
// The simulator runs on its manual clock, moved by the pump: every wait below
// is for device time, so a slow machine makes the tests slower, never
// different.

#include "link/line_card_info.h"
#include "link/vr880_controller.h"
#include "sim/sim_driver.h"
#include "support/sim_clock_pump.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Device time: far more than any exchange here takes on the line.
constexpr int kWaitMs = 10000;
// Wall time for the rescan's own tick, a host timer: it comes within
// kRescanTickMs when things work.
constexpr int kTickWaitMs = 15000;

QtMessageHandler previousHandler = nullptr;
void quietDebug(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtDebugMsg && previousHandler)
        previousHandler(type, context, text);
}

SimLineCardConfig card(quint32 serial, int pairs, int wires = 2, bool longInfo = true)
{
    SimLineCardConfig c;
    c.serialNumber = serial;
    c.pairs = pairs;
    c.wires = wires;
    c.longInfo = longInfo;
    c.blockManufacturer = 2;
    c.blockType = 5;
    c.firmwareVersion = 0x21;
    c.productId = 9;
    c.platformId = 4;
    return c;
}

SimControllerConfig controller(const QByteArray &description,
                               const QVector<SimLineCardConfig> &cards = {})
{
    SimControllerConfig c = defaultControllerConfig(description, "0000042");
    c.gps.fixDelayMs = 0;
    c.lineCards = cards;
    return c;
}

// Every message of the process, whatever its type, category and thread.
QMutex g_messagesMutex;
QStringList g_messages;
void keepMessage(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    QMutexLocker lock(&g_messagesMutex);
    g_messages << QStringLiteral("%1: %2").arg(QString::fromLatin1(context.category), text);
}

QStringList signalTexts(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &args : spy)
        texts << args.at(0).toString();
    return texts;
}

} // namespace

class tst_VR880ControllerSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void defaultStartup_data();
    void defaultStartup();
    void deviceListAndSelection();
    void christeningAndSerialNumber();

    void cardInformationFillsTheRecords();
    void identifyHandsOutAddresses_data();
    void identifyHandsOutAddresses();
    void listenDecodesWhatThePairsHear();
    void listenIsQuietUnlessTraced_data();
    void listenIsQuietUnlessTraced();
    void frameIntervalIsReported_data();
    void frameIntervalIsReported();
    void continuityCountsEveryPair();
    void flashVersionAndReflash_data();
    void flashVersionAndReflash();
    void ledCommandsAreAcknowledged();
    void silentCardsRaiseTimeout();
    void commandWaitsForTheLineCards();
    void gpsResetLeavesTheLineCardsAlone();
    void rejectedFrames_data();
    void rejectedFrames();
    void confusedCardGetsOneResend_data();
    void confusedCardGetsOneResend();

    void rescanReopens_data();
    void rescanReopens();
    void rescanIgnoresOtherDevices();
    void rescanReportsABusyControllerOnce();

private:
    SimDriver *install(const QVector<SimControllerConfig> &controllers);
    void selectLineCards();
    int timesSent(const QByteArray &frame) const;
    // Steps device time until the spy has caught at least n signals.
    bool runUntilCount(const QSignalSpy &spy, int n = 1);
    // The rescan looks for the controller on its tick, a wall-clock timer:
    // n ticks given by hand, each followed by a tick's worth of device time.
    void rescanTicks(int n);

    SimDriver *sim = nullptr;
    std::unique_ptr<VR880Controller> ctl;
    SimClockPump pump;
};

void tst_VR880ControllerSim::initTestCase()
{
    previousHandler = qInstallMessageHandler(quietDebug);
}

void tst_VR880ControllerSim::cleanup()
{
    pump.clearControllers();
    pump.attach(nullptr);
    ctl.reset();
    FtdiDriver::install(nullptr);
    sim = nullptr;
}

SimDriver *tst_VR880ControllerSim::install(const QVector<SimControllerConfig> &controllers)
{
    SimScenario scenario;
    scenario.controllers = controllers;
    auto driver = std::make_unique<SimDriver>(scenario);
    sim = driver.get();
    FtdiDriver::install(std::move(driver));
    ctl = std::make_unique<VR880Controller>();
    pump.attach(sim);
    pump.addController(ctl.get());
    return sim;
}

// Default start-up, then over to the line cards as a main window does once
// the GPS has answered.
void tst_VR880ControllerSim::selectLineCards()
{
    QSignalSpy selected(ctl.get(), &VR880Controller::notifyLineCardsSelected);
    ctl->onReqDefaultStartup();
    ctl->onReqSelectLineCards();
    QVERIFY(runUntilCount(selected));
    QCOMPARE(selected.at(0).at(0).toBool(), true);
    QCOMPARE(sim->state(0).path, SimPath::LineCards);
}

int tst_VR880ControllerSim::timesSent(const QByteArray &frame) const
{
    return sim->state(0).hostBytes.count(char(0x55) + frame);
}

bool tst_VR880ControllerSim::runUntilCount(const QSignalSpy &spy, int n)
{
    return pump.runUntil([&] { return spy.count() >= n; }, kWaitMs);
}

void tst_VR880ControllerSim::rescanTicks(int n)
{
    for (int i = 0; i < n; ++i) {
        ctl->onTimerTick();
        pump.run(VR880Controller::kRescanTickMs);
    }
}

// ---- opening ------------------------------------------------------------

void tst_VR880ControllerSim::defaultStartup_data()
{
    QTest::addColumn<QList<QByteArray>>("descriptions");
    QTest::addColumn<int>("opened");   // index of the controller opened, -1 none

    QTest::newRow("christened") << QList<QByteArray>{"VR880"} << 0;
    QTest::newRow("before christening") << QList<QByteArray>{"VD880 Controller"} << 0;
    QTest::newRow("christened one preferred")
        << QList<QByteArray>{"VD880 Controller", "VR880"} << 1;
    QTest::newRow("no controller") << QList<QByteArray>{"FT230X Basic UART"} << -1;
}

void tst_VR880ControllerSim::defaultStartup()
{
    QFETCH(QList<QByteArray>, descriptions);
    QFETCH(int, opened);

    QVector<SimControllerConfig> controllers;
    for (const QByteArray &d : descriptions)
        controllers.append(controller(d));
    install(controllers);

    QSignalSpy selected(ctl.get(), &VR880Controller::notifyDeviceSelected);
    QSignalSpy gpsSelected(ctl.get(), &VR880Controller::notifyGpsSelected);
    QSignalSpy lat(ctl.get(), &VR880Controller::notifyLatitude);
    QSignalSpy lon(ctl.get(), &VR880Controller::notifyLongitude);
    QSignalSpy date(ctl.get(), &VR880Controller::notifyGpsDate);
    QSignalSpy time(ctl.get(), &VR880Controller::notifyGpsTime);

    ctl->onReqDefaultStartup();
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.at(0).at(0).toBool(), opened >= 0);
    for (int i = 0; i < descriptions.size(); ++i)
        QCOMPARE(sim->state(i).open, i == opened);
    if (opened < 0) {
        QVERIFY(!ctl->isTicking());
        QCOMPARE(ctl->mode(), VR880Controller::CommsIdle);
        return;
    }

    QCOMPARE(ctl->mode(), VR880Controller::CommsGps);
    QVERIFY(ctl->isTicking());
    QVERIFY(runUntilCount(gpsSelected));
    QCOMPARE(sim->state(opened).path, SimPath::Gps);

    QVERIFY(runUntilCount(time));
    QCOMPARE(lat.last().at(0).toString(), QStringLiteral("3351.4070:S"));
    QCOMPARE(lon.last().at(0).toString(), QStringLiteral("15112.9178:E"));
    QCOMPARE(date.last().at(0).toString(), QStringLiteral("121226"));
    QVERIFY2(time.last().at(0).toString().startsWith(QLatin1String("0930")),
             qPrintable(time.last().at(0).toString()));
    // One set of signals per accepted sentence, the date among them.
    QCOMPARE(lat.count(), time.count());
    QCOMPARE(date.count(), time.count());
}

void tst_VR880ControllerSim::deviceListAndSelection()
{
    install({controller("VR880"), controller("VD880 Controller")});

    QSignalSpy lists(ctl.get(), &VR880Controller::notifyDeviceList);
    ctl->onReqDeviceList();
    QCOMPARE(lists.count(), 1);
    QCOMPARE(lists.at(0).at(0).toStringList(),
             (QStringList{"VR880", "VD880 Controller"}));

    QSignalSpy status(ctl.get(), &VR880Controller::notifyStatus);
    QSignalSpy selected(ctl.get(), &VR880Controller::notifyDeviceSelected);
    ctl->onSelectDevice("VD880 Controller");
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.at(0).at(0).toBool(), true);
    QCOMPARE(signalTexts(status),
             QStringList{"Selected device with serial number 000000042"});
    QVERIFY(sim->state(1).open);
    QCOMPARE(ctl->controllerSerialNumber(), 42);
}

void tst_VR880ControllerSim::christeningAndSerialNumber()
{
    install({controller("VD880 Controller")});

    QSignalSpy christened(ctl.get(), &VR880Controller::notifyChristenResult);
    ctl->onReqControllerInit(1234);
    QCOMPARE(christened.count(), 1);
    QCOMPARE(christened.at(0).at(0).toBool(), true);
    QCOMPARE(sim->state(0).strings.description, QByteArray("VR880"));
    QCOMPARE(sim->state(0).strings.serialNumber, QByteArray("0001234"));
    // Let go, so the next enumeration shows the new identity.
    QVERIFY(!sim->state(0).open);
    QCOMPARE(ctl->controllerSerialNumber(), -1);

    QSignalSpy serials(ctl.get(), &VR880Controller::notifyControllerSerialNumber);
    ctl->onReqReadControllerSerial();
    QCOMPARE(serials.count(), 1);
    QCOMPARE(serials.at(0).at(0).toInt(), 1234);

    // Now it opens under its christened name.
    QSignalSpy selected(ctl.get(), &VR880Controller::notifyDeviceSelected);
    ctl->onReqDefaultStartup();
    QCOMPARE(selected.at(0).at(0).toBool(), true);
    QCOMPARE(sim->state(0).usbDescription, QByteArray("VR880"));
}

// ---- line cards ---------------------------------------------------------

void tst_VR880ControllerSim::cardInformationFillsTheRecords()
{
    install({controller("VR880", {card(5001, 10), card(5002, 8, 4, false), card(5003, 128)})});
    selectLineCards();

    QSignalSpy infos(ctl.get(), &VR880Controller::notifyLineCardInfo);
    QSignalSpy serious(ctl.get(), &VR880Controller::notifySeriousError);
    ctl->onReqCmdGetLineCardInfo();
    QSet<int> reported;
    QVERIFY(pump.runUntil(
        [&] {
            for (const QList<QVariant> &args : qAsConst(infos))
                reported.insert(args.at(0).toInt());
            return reported.size() == 3;
        },
        kWaitMs));
    QCOMPARE(serious.count(), 0);
    QCOMPARE(ctl->slotCount(), 3);
    QCOMPARE(ctl->cardCount(), 3);

    const LineCardInfo *longForm = ctl->lineCardInfo(0);
    QCOMPARE(longForm->serialNumber, 5001u);
    QCOMPARE(int(longForm->blockPairCount), 10);
    QCOMPARE(int(longForm->wiresPerPair), 2);
    QCOMPARE(int(longForm->productId), 9);
    QCOMPARE(int(longForm->platformId), 4);
    QCOMPARE(int(longForm->blockManufacturer), 2);
    QCOMPARE(int(longForm->blockType), 5);
    QCOMPARE(int(longForm->firmwareVersion), 0x21);

    const LineCardInfo *shortForm = ctl->lineCardInfo(1);
    QCOMPARE(shortForm->serialNumber, 5002u);
    QCOMPARE(int(shortForm->blockPairCount), 8);
    QCOMPARE(int(shortForm->wiresPerPair), 4);
    QCOMPARE(int(shortForm->productId), 0);
    QCOMPARE(int(shortForm->platformId), 0);
    QCOMPARE(int(shortForm->firmwareVersion), 0x21);

    QCOMPARE(int(ctl->lineCardInfo(2)->blockPairCount), 128);
}

void tst_VR880ControllerSim::identifyHandsOutAddresses_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<int>>("addresses");
    // Cards of 10, 8 (4-wire) and 20 pairs, one after another.
    QTest::newRow("X cable from pair 1")
        << 0x4001 << QList<int>{0x4001, 0x4001 + 10, 0x4001 + 18};
    QTest::newRow("C cable from pair 3") << 3 << QList<int>{3, 13, 21};
}

void tst_VR880ControllerSim::identifyHandsOutAddresses()
{
    QFETCH(int, start);
    QFETCH(QList<int>, addresses);

    install({controller("VR880", {card(1, 10), card(2, 8, 4), card(3, 20)})});
    selectLineCards();

    QSignalSpy infos(ctl.get(), &VR880Controller::notifyLineCardInfo);
    ctl->onReqCmdIdentify(start);
    QVERIFY(pump.runUntil(
        [&] {
            return infos.count() >= 3 && ctl->cardCount() == 3
                && ctl->lineCardInfo(2)->serialNumber == 3u;
        },
        kWaitMs));
    QList<int> got;
    for (int i = 0; i < ctl->cardCount(); ++i)
        got << ctl->lineCardInfo(i)->cardAddress;
    QCOMPARE(got, addresses);
}

void tst_VR880ControllerSim::listenDecodesWhatThePairsHear()
{
    SimControllerConfig c = controller("VR880", {card(1, 10)});
    c.cable.talker.startPair = 1;
    c.cable.talker.xCable = false;
    SimCableFault swapped;
    swapped.type = SimCableFaultType::Swapped;
    swapped.pair = 2;
    swapped.with = 3;
    SimCableFault reversed;
    reversed.type = SimCableFaultType::Reversed;
    reversed.pair = 5;
    SimCableFault openA;
    openA.type = SimCableFaultType::OpenLeg;
    openA.pair = 7;
    openA.leg = 0;
    SimCableFault absent;
    absent.type = SimCableFaultType::Absent;
    absent.pair = 9;
    c.cable.faults = {swapped, reversed, openA, absent};
    install({c});
    selectLineCards();

    QSignalSpy inserted(ctl.get(), &VR880Controller::notifyCardInserted);
    QSignalSpy results(ctl.get(), &VR880Controller::notifyListenResult);
    ctl->onReqCmdListen();
    // The first reply shows the card clamped on; the ones after it are results.
    QVERIFY(runUntilCount(inserted));
    QCOMPARE(inserted.at(0).at(0).toInt(), 0);
    QVERIFY(runUntilCount(results));
    QCOMPARE(results.at(0).at(0).toInt(), 0);

    QStringList texts;
    for (const PairListenResult &r : ctl->lineCardInfo(0)->listen1)
        texts << r.text;
    QCOMPARE(texts, (QStringList{"1", "3", "2", "4", "B5:A5", "6", "?:B7", "8", "?:?", "10"}));
    QVERIFY(ctl->lineCardInfo(0)->presentNow);
}

// A listen runs for hours in the field: nothing reaches the log unless
// tracing is asked for, and then the link's trace lines do.
void tst_VR880ControllerSim::listenIsQuietUnlessTraced_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<bool>("traced");

    QTest::newRow("default") << QString() << false;
    QTest::newRow("link traced") << QStringLiteral("vk880.link.debug=true") << true;
    QTest::newRow("everything traced") << QStringLiteral("vk880.*.debug=true") << true;
    QTest::newRow("other category traced") << QStringLiteral("vk880.mapper.debug=true") << false;
}

void tst_VR880ControllerSim::listenIsQuietUnlessTraced()
{
    QFETCH(QString, rules);
    QFETCH(bool, traced);

    SimControllerConfig c = controller("VR880", {card(1, 10)});
    c.cable.talker.startPair = 1;
    install({c});

    g_messages.clear();
    QLoggingCategory::setFilterRules(rules);
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    selectLineCards();
    QSignalSpy results(ctl.get(), &VR880Controller::notifyListenResult);
    ctl->onReqCmdListen();
    const bool heard = runUntilCount(results, 3);
    ctl.reset();   // the worker thread has stopped writing messages
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    QVERIFY(heard);
    if (!traced) {
        QCOMPARE(g_messages, QStringList());
        return;
    }
    QVERIFY(g_messages.size() > 10);
    QVERIFY(!g_messages.filter(QStringLiteral("vk880.link: Trace: VR880Controller::onReqCmdListen")).isEmpty());
    QVERIFY(!g_messages.filter(QStringLiteral("vk880.link: CommsWorker::readIfAny()")).isEmpty());
    for (const QString &line : qAsConst(g_messages))
        QVERIFY2(line.startsWith(QLatin1String("vk880.")), qPrintable(line));
}

void tst_VR880ControllerSim::frameIntervalIsReported_data()
{
    QTest::addColumn<int>("interval");   // microseconds; 0 asks for fast frames
    QTest::addColumn<int>("rate");       // what the cards report, in units of 10 us
    QTest::newRow("500 us") << 500 << 50;
    QTest::newRow("20 ms") << 20000 << 2000;
    // Two cards: (2 + 2) bytes of 114.5 units each.
    QTest::newRow("fast frames") << 0 << 458;
}

void tst_VR880ControllerSim::frameIntervalIsReported()
{
    QFETCH(int, interval);
    QFETCH(int, rate);

    install({controller("VR880", {card(1, 10), card(2, 10)})});
    selectLineCards();
    // The slot count is known once the cards have said anything. A one-shot
    // reply leaves the line quiet again: a reply that is still streaming
    // when the next command goes out can garble the first frames after it,
    // and the frame rate is reported only once.
    QSignalSpy leds(ctl.get(), &VR880Controller::notifyLed);
    ctl->onReqCmdLedOff();
    QVERIFY(runUntilCount(leds, 2));
    QCOMPARE(leds.count(), 2);
    QCOMPARE(ctl->slotCount(), 2);

    QSignalSpy rates(ctl.get(), &VR880Controller::notifyFrameRate);
    if (interval > 0)
        ctl->onReqCmdFrameInterval(interval);
    else
        ctl->onReqCmdFastFrames();
    QVERIFY(runUntilCount(rates, 2));
    QCOMPARE(rates.count(), 2);
    for (const QList<QVariant> &args : qAsConst(rates))
        QCOMPARE(args.at(1).toInt(), rate);
    QCOMPARE(ctl->lastFrameInterval(), interval);
}

void tst_VR880ControllerSim::continuityCountsEveryPair()
{
    SimControllerConfig c = controller("VR880", {card(1, 10), card(2, 4, 4)});
    c.cable.talker.startPair = 1;
    install({c});
    selectLineCards();

    // The cards say first how many wires their pairs have.
    ctl->onReqCmdGetLineCardInfo();
    QVERIFY(pump.runUntil(
        [&] { return ctl->cardCount() == 2 && ctl->lineCardInfo(1)->wiresPerPair == 4; },
        kWaitMs));

    ctl->onReqCmdContinuity();
    // Replies repeat back to back; after a few the counters have all started.
    QVERIFY(pump.runUntil(
        [&] {
            return ctl->cardCount() == 2 && ctl->lineCardInfo(1)->continuity2.size() == 4
                && ctl->lineCardInfo(0)->continuity1.size() == 10
                && ctl->lineCardInfo(0)->continuity1.at(9).accumulators[0] >= 2
                && ctl->lineCardInfo(0)->continuity1.at(9).accumulators[0] != LineCard::kNoCount;
        },
        kWaitMs));
    QVERIFY(ctl->lineCardInfo(0)->continuity2.isEmpty());
    QCOMPARE(ctl->lineCardInfo(1)->continuity1.size(), 4);
}

void tst_VR880ControllerSim::flashVersionAndReflash_data()
{
    QTest::addColumn<bool>("outdated");
    QTest::addColumn<bool>("reflashFails");
    QTest::newRow("up to date") << false << false;
    QTest::newRow("outdated, reflash works") << true << false;
    QTest::newRow("outdated, reflash fails") << true << true;
}

void tst_VR880ControllerSim::flashVersionAndReflash()
{
    QFETCH(bool, outdated);
    QFETCH(bool, reflashFails);

    SimLineCardConfig c = card(1, 10);
    c.bootloaderVersion = QByteArray::fromHex("01020000");
    c.bundledBootloaderVersion = QByteArray::fromHex(outdated ? "01030000" : "01020000");
    c.reflashFails = reflashFails;
    install({controller("VR880", {c})});
    selectLineCards();

    QSignalSpy status(ctl.get(), &VR880Controller::notifyReflashStatus);
    QSignalSpy result(ctl.get(), &VR880Controller::notifyReflashResult);
    ctl->onReqFlashVersion();
    QVERIFY(runUntilCount(status));
    QCOMPARE(status.at(0).at(0).toBool(), outdated);
    QCOMPARE(ctl->mode(), VR880Controller::CommsLineCards);

    ctl->onReqReflashAction();
    QVERIFY(runUntilCount(result));
    QCOMPARE(result.at(0).at(0).toBool(), !reflashFails);

    // Asked again, the card reports the bootloader it now has.
    ctl->onReqFlashVersion();
    QVERIFY(runUntilCount(status, 2));
    QCOMPARE(status.at(1).at(0).toBool(), outdated && reflashFails);
}

void tst_VR880ControllerSim::ledCommandsAreAcknowledged()
{
    install({controller("VR880", {card(1, 10), card(2, 10)})});
    selectLineCards();

    QSignalSpy leds(ctl.get(), &VR880Controller::notifyLed);
    ctl->onReqCmdLedGreen();
    QVERIFY(runUntilCount(leds, 2));
    QCOMPARE(leds.count(), 2);
    QSet<int> cards;
    for (const QList<QVariant> &args : qAsConst(leds)) {
        cards.insert(args.at(0).toInt());
        QCOMPARE(args.at(1).toInt(), 0x22);
    }
    QCOMPARE(cards, (QSet<int>{0, 1}));
}

void tst_VR880ControllerSim::silentCardsRaiseTimeout()
{
    SimLineCardConfig quiet = card(1, 10);
    quiet.silent = true;
    install({controller("VR880", {quiet})});
    selectLineCards();

    QSignalSpy serious(ctl.get(), &VR880Controller::notifySeriousError);
    ctl->onReqCmdGetLineCardInfo();
    QVERIFY(ctl->isAwaitingReply());
    QVERIFY(runUntilCount(serious));
    QCOMPARE(serious.count(), 1);
    QCOMPARE(serious.at(0).at(0).toInt(), 3);
    // Nothing is resent: the caller decides what to do.
    QCOMPARE(timesSent(ctl->lastTxFrame()), 1);
}

// A start pair typed while the window still waits for its GPS fix: the
// command cannot reach the cards on the GPS path, so it waits for the line
// cards instead of timing out as "no line cards".
void tst_VR880ControllerSim::commandWaitsForTheLineCards()
{
    install({controller("VR880", {card(1, 10)})});
    QSignalSpy gpsSelected(ctl.get(), &VR880Controller::notifyGpsSelected);
    QSignalSpy serious(ctl.get(), &VR880Controller::notifySeriousError);
    QSignalSpy infos(ctl.get(), &VR880Controller::notifyLineCardInfo);
    ctl->onReqDefaultStartup();
    QVERIFY(runUntilCount(gpsSelected));

    ctl->onReqCmdIdentify(1);
    pump.run(2 * VR880Controller::kReplyTimeoutMs);
    QCOMPARE(serious.count(), 0);
    QVERIFY(!ctl->isAwaitingReply());
    QCOMPARE(ctl->mode(), VR880Controller::CommsGps);
    QCOMPARE(sim->state(0).commands, 0);

    // A second request replaces the first: only the last start pair counts.
    ctl->onReqCmdIdentify(11);
    ctl->onReqSelectLineCards();
    QVERIFY(runUntilCount(infos));
    QCOMPARE(sim->state(0).commands, 1);
    QCOMPARE(ctl->lineCardInfo(0)->cardAddress, 11);
    pump.run(2 * VR880Controller::kReplyTimeoutMs);
    QCOMPARE(serious.count(), 0);
}

void tst_VR880ControllerSim::gpsResetLeavesTheLineCardsAlone()
{
    // The reset pulse switches the controller to its GPS receiver, so it must
    // not run while the line cards are in use.
    install({controller("VR880", {card(1, 10)})});
    selectLineCards();
    ctl->onReqResetGps();
    pump.run(100);
    QCOMPARE(sim->state(0).path, SimPath::LineCards);
}

void tst_VR880ControllerSim::rejectedFrames_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<int>("errors");
    // Two undecodable controller frames (a delimiter on its own each).
    QTest::newRow("first frame after the command") << QByteArray(1, '\0') << 0;
    QTest::newRow("the frame after it") << QByteArray(2, '\0') << 1;
}

void tst_VR880ControllerSim::rejectedFrames()
{
    QFETCH(QByteArray, chunk);
    QFETCH(int, errors);

    // No cards, so the controller sends no frames of its own.
    install({controller("VR880")});
    selectLineCards();

    QSignalSpy serious(ctl.get(), &VR880Controller::notifySeriousError);
    ctl->onReqCmdClamp();
    QVERIFY(pump.runUntil([&] { return timesSent(ctl->lastTxFrame()) == 1; }, kWaitMs));
    // Past the echo of the command, which the worker swallows.
    pump.run(300);
    sim->injectRx(0, chunk);
    // Rejected frames answer nothing, so the command's reply timeout may
    // follow (error 3); only the frame errors are counted here.
    pump.run(300);
    int frameErrors = 0;
    for (const QList<QVariant> &error : qAsConst(serious))
        frameErrors += error.at(0).toInt() == 2 ? 1 : 0;
    QCOMPARE(frameErrors, errors);
}

void tst_VR880ControllerSim::confusedCardGetsOneResend_data()
{
    QTest::addColumn<int>("confusedReplies");
    QTest::addColumn<bool>("answers");
    QTest::newRow("confused once") << 1 << true;
    QTest::newRow("stays confused") << 2 << false;
}

void tst_VR880ControllerSim::confusedCardGetsOneResend()
{
    QFETCH(int, confusedReplies);
    QFETCH(bool, answers);

    SimLineCardConfig muddled = card(77, 10);
    muddled.confusedReplies = confusedReplies;
    install({controller("VR880", {muddled})});
    selectLineCards();

    QSignalSpy infos(ctl.get(), &VR880Controller::notifyLineCardInfo);
    ctl->onReqCmdGetLineCardInfo();
    const QByteArray frame = ctl->lastTxFrame();
    QVERIFY(pump.runUntil([&] { return ctl->confusedCount() == confusedReplies; }, kWaitMs));
    if (answers) {
        QVERIFY(runUntilCount(infos));
        QCOMPARE(ctl->lineCardInfo(0)->serialNumber, 77u);
        QVERIFY(!ctl->lineCardInfo(0)->confused);
    } else {
        // Give a wrong second resend every chance to show.
        pump.run(1000);
        QCOMPARE(infos.count(), 0);
        QVERIFY(ctl->lineCardInfo(0)->confused);
        QCOMPARE(ctl->confusedCount(), 2);
    }
    QCOMPARE(timesSent(frame), 2);
}

// ---- rescan -------------------------------------------------------------

void tst_VR880ControllerSim::rescanReopens_data()
{
    QTest::addColumn<bool>("unplugged");
    QTest::addColumn<int>("requests");
    // An I/O error clears the wish for the GPS path, so the controller comes
    // back on its line cards.
    QTest::newRow("after an unplug") << true << 1;
    // As when several I/O errors each ask for one.
    QTest::newRow("asked twice after an unplug") << true << 2;
    QTest::newRow("while plugged in") << false << 1;
    QTest::newRow("asked twice while plugged in") << false << 2;
}

void tst_VR880ControllerSim::rescanReopens()
{
    QFETCH(bool, unplugged);
    QFETCH(int, requests);

    install({controller("VR880")});
    QSignalSpy gpsSelected(ctl.get(), &VR880Controller::notifyGpsSelected);
    QSignalSpy cardsSelected(ctl.get(), &VR880Controller::notifyLineCardsSelected);
    QSignalSpy serious(ctl.get(), &VR880Controller::notifySeriousError);
    QSignalSpy closed(ctl.get(), &VR880Controller::notifyDeviceClosed);
    ctl->onReqDefaultStartup();
    QVERIFY(runUntilCount(gpsSelected));

    if (unplugged) {
        sim->setPlugged(0, false);
        QVERIFY(runUntilCount(serious));
        QCOMPARE(serious.at(0).at(0).toInt(), 1);
        QVERIFY(!ctl->gpsOnOpen());
    }

    for (int i = 0; i < requests; ++i)
        ctl->onReqRescan();
    QCOMPARE(ctl->mode(), VR880Controller::CommsRescan);
    QVERIFY(runUntilCount(closed));
    QCOMPARE(ctl->tickInterval(), VR880Controller::kRescanTickMs);

    if (unplugged) {
        // Nothing to find for a while: it keeps looking.
        rescanTicks(8);
        QCOMPARE(ctl->mode(), VR880Controller::CommsRescan);
        QVERIFY(!sim->state(0).open);
        sim->setPlugged(0, true);
        // Its own tick finds the controller again.
        QTRY_VERIFY_WITH_TIMEOUT(ctl->mode() != VR880Controller::CommsRescan, kTickWaitMs);
        QVERIFY(runUntilCount(cardsSelected));
        QCOMPARE(sim->state(0).path, SimPath::LineCards);
        QCOMPARE(ctl->mode(), VR880Controller::CommsLineCards);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(ctl->mode() != VR880Controller::CommsRescan, kTickWaitMs);
        QVERIFY(runUntilCount(gpsSelected, 2));
        QCOMPARE(gpsSelected.count(), 2);
        QCOMPARE(sim->state(0).path, SimPath::Gps);
        QCOMPARE(ctl->mode(), VR880Controller::CommsGps);
    }
    // No late clean slate closes it again: every request the worker was
    // given has been handled many times over by the end of this.
    pump.run(300);
    QVERIFY(sim->state(0).open);
    QVERIFY(ctl->mode() != VR880Controller::CommsIdle);
    QCOMPARE(closed.count(), requests);
    // The rescan pace stays until something asks for the normal one.
    QCOMPARE(ctl->tickInterval(), VR880Controller::kRescanTickMs);
    ctl->start();
    QCOMPARE(ctl->tickInterval(), VR880Controller::kTickMs);
}

void tst_VR880ControllerSim::rescanIgnoresOtherDevices()
{
    // Some other FTDI gadget stays on the bus while the controller is away.
    install({controller("VR880"), controller("FT230X Basic UART")});
    QSignalSpy gpsSelected(ctl.get(), &VR880Controller::notifyGpsSelected);
    QSignalSpy selected(ctl.get(), &VR880Controller::notifyDeviceSelected);
    ctl->onReqDefaultStartup();
    QVERIFY(runUntilCount(gpsSelected));
    selected.clear();

    sim->setPlugged(0, false);
    ctl->onReqRescan();
    rescanTicks(10);
    // No failed re-open was reported for the other device, tick after tick.
    QCOMPARE(selected.count(), 0);
    QCOMPARE(ctl->mode(), VR880Controller::CommsRescan);
    QVERIFY(!sim->state(1).open);

    sim->setPlugged(0, true);
    QTRY_VERIFY_WITH_TIMEOUT(selected.count() > 0, kTickWaitMs);
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.at(0).at(0).toBool(), true);
    QVERIFY(sim->state(0).open);
}

void tst_VR880ControllerSim::rescanReportsABusyControllerOnce()
{
    install({controller("VR880")});
    QSignalSpy gpsSelected(ctl.get(), &VR880Controller::notifyGpsSelected);
    QSignalSpy selected(ctl.get(), &VR880Controller::notifyDeviceSelected);
    ctl->onReqDefaultStartup();
    QVERIFY(runUntilCount(gpsSelected));

    ctl->onReqRescan();
    QSignalSpy closed(ctl.get(), &VR880Controller::notifyDeviceClosed);
    QVERIFY(runUntilCount(closed));
    selected.clear();
    // Another program grabs the controller before the rescan gets to it.
    quint32 count = 0;
    QCOMPARE(sim->createDeviceInfoList(count), int(FT_STATUS_OK));
    FtdiHandle other = nullptr;
    QCOMPARE(sim->open(0, other), int(FT_STATUS_OK));

    rescanTicks(10);
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.at(0).at(0).toBool(), false);
    QCOMPARE(ctl->mode(), VR880Controller::CommsRescan);

    // Once it is let go, the rescan takes it on its own tick.
    QCOMPARE(sim->close(other), int(FT_STATUS_OK));
    QTRY_COMPARE_WITH_TIMEOUT(selected.count(), 2, kTickWaitMs);
    QCOMPARE(selected.at(1).at(0).toBool(), true);
    QVERIFY(runUntilCount(gpsSelected, 2));
    QCOMPARE(gpsSelected.count(), 2);
}

QTEST_GUILESS_MAIN(tst_VR880ControllerSim)
#include "tst_vr880_controller_sim.moc"

// VR880Controller in the mapper build: the command frames it sends, its reply
// timer, and how it reads hand-made upstream streams (frames, card replies,
// GPS lines). The whole road against the simulator is in
// tst_vr880_controller_sim.cpp.

#include "link/frame.h"
#include "link/line_card_info.h"
#include "link/vr880_controller.h"
#include "sim/sim_driver.h"
#include "support/sim_clock_pump.h"
#include "vr880_controller_streams.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

using namespace ControllerStreams;

// The mapper's worker traces every write; those lines drown the test's own
// output, so debug lines are dropped and everything else passes on.
QtMessageHandler previousHandler = nullptr;
// Only non-debug messages are forwarded. If previousHandler is null, every message is dropped,
// because nothing else is called.
void quietDebug(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtDebugMsg && previousHandler)
        previousHandler(type, context, text);
}

// QByteArray::fromHex skips characters that are not hex digits, so spaced strings such as "0C8000
// 0C0000" give the same bytes as unspaced ones.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// A reply body: header byte, the two address digits, payload.
QByteArray reply(quint8 opcode, const QByteArray &rest = QByteArray())
{
    // Only the opcode byte is added here. The address digits and any payload must already be in
    // rest, which is why the callers start rest with "ffff" or with two explicit address bytes.
    return QByteArray(1, char(opcode)) + rest;
}

// The downstream frame a command with these fields must produce.
QByteArray commandFrame(quint8 opcode, quint8 flags, quint16 param)
{
    // Expectations built here follow TxPacket::toWire, so they check that the slot chose the right
    // opcode, flags and param rather than the encoding itself. The hand-written hex rows pin the
    // wire bytes.
    TxPacket p;
    p.opcode = opcode;
    p.flags = flags;
    p.param = param;
    return p.toWire();
}

// A long (20-byte) card information reply.
QByteArray longCardInfo(quint8 addrLo, quint8 addrHi, quint8 pairsByte, quint32 serial)
{
    // Length trace: opcode plus two address bytes make 3, the nine descriptor bytes bring it to
    // 12, four serial bytes to 16, and the four trailing bytes to 20.
    QByteArray d = reply(0x04, QByteArray(1, char(addrLo)) + QByteArray(1, char(addrHi)));
    d.append(char(0x07));   // product id
    d.append(char(0x03));   // platform id
    d.append(char(0x02));   // block manufacturer
    d.append(char(0x05));   // block type
    // Callers pass a plain count such as 10, or set bit 7 (0x8A, 0x80 | 2) for a card the tests
    // treat as 4-wire.
    d.append(char(pairsByte));
    d.append(char(0x11));
    d.append(char(0x12));
    d.append(char(0x13));
    d.append(char(0x21));   // firmware version 2.1
    // The serial goes out lowest byte first. For example, 1001 (0x3E9) is appended as E9 03 00 00.
    for (int i = 0; i < 4; ++i)
        d.append(char((serial >> (8 * i)) & 0xFF));
    d.append(hex("01020304"));
    return d;
}

// One 6-byte listen record of a pair heard straight: leg A hears the far A
// leg (bit 7 of its high byte clear), leg B the far B leg (bit 7 set).
QByteArray straightRecord(int value)
{
    // Bytes 0 to 2 are leg A and bytes 3 to 5 are leg B. Each leg's third byte is the count that
    // countersResetBeforeMeasuring overwrites. For value 12 the record is 0C 00 00 0C 80 00. A
    // value whose high byte already has bit 7 set would blur the leg marker, so callers keep
    // values small.
    QByteArray r;
    r.append(char(value & 0xFF));
    r.append(char(value >> 8));
    r.append(char(0x00));
    r.append(char(value & 0xFF));
    r.append(char(0x80 | (value >> 8)));
    r.append(char(0x00));
    return r;
}

} // namespace

// Each test function, and each data row of it, gets its own controller from init() and loses it in
// cleanup(), so mode, slot count and reply state never carry over.
class tst_VR880Controller : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Command side: the frames each request slot writes, the frame-rate parameter, and when a
    // request leaves the controller waiting.
    void commandFrames_data();
    void commandFrames();
    void fastFrameParam_data();
    void fastFrameParam();
    void fastFramesUseKnownSlotCount();
    void frameIntervalIsRemembered();
    void secondCommandReplacesTheFirst();
    void unencodableParameterIsNotSent();
    void pauseKeepsTheTickButForgetsTheGpsPath();

    // Reply timer: how long the wait lasts on the device clock, and which incoming packets end it.
    void replyTimeout_data();
    void replyTimeout();
    void onlyAnAnswerStopsTheReplyTimer_data();
    void onlyAnAnswerStopsTheReplyTimer();

    // Receive side: chunk buffering, per-slot records, frame rejection and each reply type the
    // controller decodes.
    void bytesAreDroppedWithoutAPath_data();
    void bytesAreDroppedWithoutAPath();
    void chunkWithoutDelimiterWaits();
    void cardInfoFillsOneRecordPerCard();
    void slotCountChangeRebuildsRecords();
    void rejectedFrames_data();
    void rejectedFrames();
    void commandFromNotificationKeepsItsPass();
    void confusedCardGetsOneResend();
    void frameRateReplies_data();
    void frameRateReplies();
    void ledReplies_data();
    void ledReplies();
    void reflashReplies_data();
    void reflashReplies();
    void bootLoaderPacketTouchesNoRecord();
    void listenClampStates();
    void listenRepliesFillPairResults_data();
    void listenRepliesFillPairResults();
    void countersResetBeforeMeasuring_data();
    void countersResetBeforeMeasuring();

    // GPS path: RMC parsing, signal order and re-entrant feeding from listeners.
    void gpsSignals_data();
    void gpsSignals();
    void gpsSignalOrder();
    void gpsSignalsComeAfterTheCycle();
    void nestedEventLoopInNotificationDoesNotHang();

private:
    // This is held by pointer so that init() can build a new controller before each row and
    // cleanup() can destroy it before the driver is uninstalled.
    std::unique_ptr<VR880Controller> ctl;
};

void tst_VR880Controller::initTestCase()
{
    // Installed once for the whole run. The returned handler is kept so that warnings and failures
    // still reach the test output.
    previousHandler = qInstallMessageHandler(quietDebug);
}

void tst_VR880Controller::init()
{
    // Tests that never install a driver use the controller on its own, feeding chunks with
    // processRxChunk.
    ctl = std::make_unique<VR880Controller>();
}

void tst_VR880Controller::cleanup()
{
    // The controller goes first, then the driver is uninstalled, so a SimDriver installed by
    // replyTimeout does not remain for the next test.
    ctl.reset();
    FtdiDriver::install(nullptr);
}

// ---- commands -----------------------------------------------------------

void tst_VR880Controller::commandFrames_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<int>("argument");   // -1: the slot takes none
    QTest::addColumn<QByteArray>("frame");

    // The hand-written hex rows fix the exact wire bytes independently of TxPacket. The other rows
    // are built with commandFrame.
    QTest::newRow("card info") << "onReqCmdGetLineCardInfo" << -1 << hex("04FFFF0400DB1C");
    QTest::newRow("identify 3") << "onReqCmdIdentify" << 3 << hex("8403FF0400C9AA");
    // A parameter of 0x4001 must come out with flags 0x80, which is the form commandFrame gives
    // for it.
    QTest::newRow("identify X cable pair 1")
        << "onReqCmdIdentify" << 0x4001 << commandFrame(0x04, 0x80, 0x4001);
    QTest::newRow("beacon") << "onReqCmdBeacon" << -1 << hex("10FFFF04009358");
    QTest::newRow("frame interval 500") << "onReqCmdFrameInterval" << 500 << hex("0332FF0400E6DF");
    // This row expects the same frame as 500, so the interval is cut down when encoded, not
    // rounded.
    QTest::newRow("frame interval 509 truncates")
        << "onReqCmdFrameInterval" << 509 << hex("0332FF0400E6DF");
    // With no slot count known yet, the parameter falls back to the value fastFrameParam returns
    // for zero slots.
    QTest::newRow("fast frames, no slots yet")
        << "onReqCmdFastFrames" << -1 << commandFrame(0x03, 0x00, 1374);
    QTest::newRow("flash version") << "onReqFlashVersion" << -1 << commandFrame(0x06, 0, 0);
    QTest::newRow("reflash") << "onReqReflashAction" << -1 << commandFrame(0x07, 0, 0);
    QTest::newRow("listen") << "onReqCmdListen" << -1 << commandFrame(0x11, 0, 0);
    QTest::newRow("clamp") << "onReqCmdClamp" << -1 << commandFrame(0x12, 0, 0);
    QTest::newRow("continuity") << "onReqCmdContinuity" << -1 << commandFrame(0x13, 0, 0);
    QTest::newRow("led red") << "onReqCmdLedRed" << -1 << commandFrame(0x21, 0, 0);
    QTest::newRow("led green") << "onReqCmdLedGreen" << -1 << commandFrame(0x22, 0, 0);
    QTest::newRow("led yellow") << "onReqCmdLedYellow" << -1 << commandFrame(0x23, 0, 0);
    QTest::newRow("led off") << "onReqCmdLedOff" << -1 << commandFrame(0x28, 0, 0);
    QTest::newRow("led on") << "onReqCmdLedOn" << -1 << commandFrame(0x29, 0, 0);
    QTest::newRow("led slow flash") << "onReqCmdLedFlashSlow" << -1 << commandFrame(0x2A, 0, 0);
}

void tst_VR880Controller::commandFrames()
{
    QFETCH(QString, slot);
    QFETCH(int, argument);
    QFETCH(QByteArray, frame);

    // Commands are checked while the controller is in CommsLineCards mode, and they must leave it
    // there.
    ctl->onReqSelectLineCards();
    QCOMPARE(ctl->mode(), VR880Controller::CommsLineCards);

    QSignalSpy writes(ctl.get(), &VR880Controller::reqWrite);
    const QByteArray name = slot.toLatin1();
    // invokeMethod by name returns false when no slot matches the name and argument list, so a
    // misspelt row fails at QVERIFY instead of silently writing nothing.
    const bool invoked = argument < 0
        ? QMetaObject::invokeMethod(ctl.get(), name.constData(), Qt::DirectConnection)
        : QMetaObject::invokeMethod(ctl.get(), name.constData(), Qt::DirectConnection,
                                    Q_ARG(int, argument));
    QVERIFY(invoked);

    QCOMPARE(writes.count(), 1);
    // Comparing spaced hex strings makes a failure print readable bytes rather than raw binary.
    QCOMPARE(writes.at(0).at(0).toByteArray().toHex(' '), frame.toHex(' '));
    QCOMPARE(ctl->lastTxFrame(), frame);
    QCOMPARE(ctl->mode(), VR880Controller::CommsLineCards);
    QVERIFY(ctl->isAwaitingReply());
    QCOMPARE(ctl->replyTimeout(), 2000);
    // Sending starts the tick so the worker actually writes.
    QVERIFY(ctl->isTicking());
}

void tst_VR880Controller::fastFrameParam_data()
{
    QTest::addColumn<int>("slotTotal");
    QTest::addColumn<int>("param");
    // A zero or negative slot count yields the same value as ten slots.
    QTest::newRow("none known") << 0 << 1374;
    QTest::newRow("negative") << -1 << 1374;
    // The expected values fit (slots + 2) × 114.5 rounded up. For example, ten slots gives 12 ×
    // 114.5 = 1374.
    QTest::newRow("one slot") << 1 << 344;      // 3 bytes * 114.5 = 343.5, rounded up
    QTest::newRow("four slots") << 4 << 687;    // 6 * 114.5 = 687
    QTest::newRow("ten slots") << 10 << 1374;
}

void tst_VR880Controller::fastFrameParam()
{
    QFETCH(int, slotTotal);
    QFETCH(int, param);
    QCOMPARE(VR880Controller::fastFrameParam(slotTotal), param);
}

void tst_VR880Controller::fastFramesUseKnownSlotCount()
{
    // The card information request makes the controller expect reply frames, so the next frame
    // sets the slot count.
    ctl->onReqCmdGetLineCardInfo();
    // Three slots with nothing to say establish the frame format.
    ctl->processRxChunk(cobsFrame(hex("FFFFFF")));
    QCOMPARE(ctl->slotCount(), 3);

    QSignalSpy writes(ctl.get(), &VR880Controller::reqWrite);
    ctl->onReqCmdFastFrames();
    QCOMPARE(writes.count(), 1);
    // With the three slots learned above, this is (3 + 2) × 114.5 = 572.5, rounded up to 573.
    QCOMPARE(writes.at(0).at(0).toByteArray(), commandFrame(0x03, 0, 573));   // 5 * 114.5
}

void tst_VR880Controller::frameIntervalIsRemembered()
{
    // The value is 0 until a frame interval command has been sent.
    QCOMPARE(ctl->lastFrameInterval(), 0);
    ctl->onReqCmdFrameInterval(500);
    QCOMPARE(ctl->lastFrameInterval(), 500);
}

void tst_VR880Controller::secondCommandReplacesTheFirst()
{
    ctl->onReqCmdGetLineCardInfo();
    // Half a frame of the first command's reply is pending.
    ctl->processRxChunk(hex("04FFFF"));
    ctl->onReqCmdBeacon();
    QCOMPARE(ctl->lastTxFrame(), hex("10FFFF04009358"));
    QVERIFY(ctl->isAwaitingReply());

    // The half frame was dropped with the clear: a whole frame now decodes on
    // its own, and is not the tail of the old one.
    QSignalSpy errors(ctl.get(), &VR880Controller::notifySeriousError);
    // Two frames of two slots each: no error, and slotCount 2 rather than 3, show that the old
    // three bytes were not prepended.
    ctl->processRxChunk(cobsFrame(hex("FFFF")) + cobsFrame(hex("FFFF")));
    QCOMPARE(errors.count(), 0);
    QCOMPARE(ctl->slotCount(), 2);
}

void tst_VR880Controller::unencodableParameterIsNotSent()
{
    QSignalSpy writes(ctl.get(), &VR880Controller::reqWrite);
    // One past Frame::kMaxParam and a negative interval are both refused before anything is
    // written, and neither leaves the controller waiting for a reply.
    ctl->onReqCmdIdentify(Frame::kMaxParam + 1);
    ctl->onReqCmdFrameInterval(-10);
    QCOMPARE(writes.count(), 0);
    QVERIFY(!ctl->isAwaitingReply());
    // The upper bound itself is still accepted and written.
    ctl->onReqCmdIdentify(Frame::kMaxParam);
    QCOMPARE(writes.count(), 1);
}

void tst_VR880Controller::pauseKeepsTheTickButForgetsTheGpsPath()
{
    // After start() the controller is set to go to the GPS first when the device opens.
    ctl->start();
    QVERIFY(ctl->gpsOnOpen());
    ctl->onReqPauseComms();
    // A re-open after a pause goes straight to the line cards.
    QVERIFY(!ctl->gpsOnOpen());
    QVERIFY(ctl->isTicking());
}

void tst_VR880Controller::replyTimeout_data()
{
    QTest::addColumn<bool>("gpsAfterCommand");
    QTest::addColumn<int>("errors");
    // With line cards selected, the timeout raises one serious error. After switching to the GPS
    // path, the wait still ends but raises nothing.
    QTest::newRow("line cards selected") << false << 1;
    QTest::newRow("back on the GPS path") << true << 0;
}

void tst_VR880Controller::replyTimeout()
{
    QFETCH(bool, gpsAfterCommand);
    QFETCH(int, errors);

    // The timeout runs on the device's clock: a simulator with nothing
    // attached lends its manual one, so the test moves it.
    auto driver = std::make_unique<SimDriver>(SimScenario{});
    // The pump keeps the raw pointer while ownership moves to FtdiDriver::install. The object
    // lives until cleanup uninstalls it.
    SimClockPump pump(driver.get());
    FtdiDriver::install(std::move(driver));
    // Registering the controller lets the pump's advancing clock reach its timers.
    pump.addController(ctl.get());

    QSignalSpy serious(ctl.get(), &VR880Controller::notifySeriousError);
    ctl->onReqCmdGetLineCardInfo();
    if (gpsAfterCommand)
        ctl->onReqSelectGps();
    const qint64 sentAtMs = pump.nowMs();
    QVERIFY(pump.runUntil([&] { return !ctl->isAwaitingReply(); }, 10000));
    QVERIFY(pump.nowMs() - sentAtMs >= VR880Controller::kReplyTimeoutMs);
    // A little more device time passes before counting, so an error emitted just after the wait
    // ended is still seen.
    pump.run(50);
    QCOMPARE(serious.count(), errors);
    if (errors)
        QCOMPARE(serious.at(0).at(0).toInt(), 3);
}

void tst_VR880Controller::onlyAnAnswerStopsTheReplyTimer_data()
{
    QTest::addColumn<QByteArray>("command");   // request slot
    QTest::addColumn<QByteArray>("stream");    // what arrives after it
    QTest::addColumn<bool>("answered");

    // A card at address 1 with serial 5. The same packet serves as a stray repeat in some rows and
    // as the real answer in others.
    const QByteArray cardInfo = cardPacket(longCardInfo(1, 0xFF, 10, 5));
    QTest::newRow("nothing") << QByteArray("onReqCmdListen") << QByteArray() << false;
    QTest::newRow("bytes short of a packet")
        << QByteArray("onReqCmdListen") << controllerFrames({cardInfo.left(5)}) << false;
    // The cards repeat their information until a new command reaches them;
    // those repeats are no answer to the command that follows.
    QTest::newRow("card information repeat after listen")
        << QByteArray("onReqCmdListen") << controllerFrames({cardInfo}) << false;
    QTest::newRow("card information repeat after frame interval")
        << QByteArray("onReqCmdFastFrames") << controllerFrames({cardInfo}) << false;
    // Opcode 0x02 after a card information request does not answer it.
    QTest::newRow("bootloader packet after card information request")
        << QByteArray("onReqCmdGetLineCardInfo") << controllerFrames({cardPacket(reply(0x02, hex("ffff3b00")))})
        << false;
    // An opcode 0x00 reply does not end the wait. confusedCardGetsOneResend shows it triggers a
    // resend instead.
    QTest::newRow("confused card")
        << QByteArray("onReqCmdListen") << controllerFrames({cardPacket(reply(0x00, hex("ffff")))}) << false;
    QTest::newRow("card information answers its request")
        << QByteArray("onReqCmdGetLineCardInfo") << controllerFrames({cardInfo}) << true;
    QTest::newRow("listen answers listen")
        << QByteArray("onReqCmdListen") << controllerFrames({cardPacket(reply(0x11, hex("ffff")))}) << true;
    // Fast frames goes out as opcode 0x03, and a 0x03 reply is its answer.
    QTest::newRow("frame interval answers frame interval")
        << QByteArray("onReqCmdFastFrames") << controllerFrames({cardPacket(reply(0x03, hex("ffff7e05")))})
        << true;
    // The command was green (0x22) but a 0x20 reply still counts, so any LED reply answers any LED
    // command.
    QTest::newRow("LED reply answers an LED command")
        << QByteArray("onReqCmdLedGreen") << controllerFrames({cardPacket(reply(0x20, hex("ffff")))}) << true;
    QTest::newRow("one answering card among repeats")
        << QByteArray("onReqCmdListen")
        << controllerFrames({cardInfo, cardPacket(reply(0x11, hex("ffff")))}) << true;
}

void tst_VR880Controller::onlyAnAnswerStopsTheReplyTimer()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, stream);
    QFETCH(bool, answered);

    // Each command slot here takes no argument.
    QVERIFY(QMetaObject::invokeMethod(ctl.get(), command.constData(), Qt::DirectConnection));
    QVERIFY(ctl->isAwaitingReply());
    ctl->processRxChunk(stream);
    // The wait must have stopped exactly when the row says the stream answered the command.
    QCOMPARE(!ctl->isAwaitingReply(), answered);
}

// ---- receive side -------------------------------------------------------

void tst_VR880Controller::bytesAreDroppedWithoutAPath_data()
{
    QTest::addColumn<bool>("rescan");
    QTest::newRow("idle") << false;
    QTest::newRow("rescan pending") << true;
}

void tst_VR880Controller::bytesAreDroppedWithoutAPath()
{
    QFETCH(bool, rescan);
    // A pending rescan still leaves the controller with no path for incoming bytes.
    if (rescan)
        ctl->onReqRescan();
    QSignalSpy infos(ctl.get(), &VR880Controller::notifyLineCardInfo);
    QSignalSpy lat(ctl.get(), &VR880Controller::notifyLatitude);
    const QByteArray stream = controllerFrames({cardPacket(longCardInfo(5, 0xFF, 10, 1234))});
    // Half a reply, then an RMC line: neither is kept for later.
    ctl->processRxChunk(stream.left(stream.size() / 2));
    ctl->processRxChunk("$GPRMC,123519,A,4807.038,N,01131.000,E,0,0,230394,,\n");
    QCOMPARE(infos.count(), 0);
    QCOMPARE(lat.count(), 0);
    // Not even the frame format was learned from the dropped bytes.
    QCOMPARE(ctl->slotCount(), 0);
}

void tst_VR880Controller::chunkWithoutDelimiterWaits()
{
    // The request gives the controller a line-card path, so this time the partial chunk is kept.
    ctl->onReqCmdGetLineCardInfo();
    QSignalSpy infos(ctl.get(), &VR880Controller::notifyLineCardInfo);
    const QByteArray stream = controllerFrames({cardPacket(longCardInfo(5, 0xFF, 10, 1234))});
    // Cut just before the last frame's delimiter.
    ctl->processRxChunk(stream.left(stream.size() - 1));
    QCOMPARE(infos.count(), 0);
    // The last byte is the delimiter that completes the frame, so the reply is decoded only now.
    ctl->processRxChunk(stream.right(1));
    QCOMPARE(infos.count(), 1);
}

void tst_VR880Controller::cardInfoFillsOneRecordPerCard()
{
    ctl->onReqCmdGetLineCardInfo();
    QSignalSpy infos(ctl.get(), &VR880Controller::notifyLineCardInfo);
    // The empty middle entry makes a silent second slot, giving three slots with cards at indexes
    // 0 and 2.
    ctl->processRxChunk(controllerFrames({cardPacket(longCardInfo(3, 0xFF, 10, 1001)),
                                          QByteArray(),
                                          cardPacket(longCardInfo(13, 0xFF, 0x8A, 1003))}));
    QCOMPARE(infos.count(), 2);
    // The first argument of notifyLineCardInfo is the slot index, so the silent slot 1 is skipped.
    QCOMPARE(infos.at(0).at(0).toInt(), 0);
    QCOMPARE(infos.at(1).at(0).toInt(), 2);
    // A record exists for every slot, including the silent one, whose serial stays 0.
    QCOMPARE(ctl->cardCount(), 3);
    QVERIFY(ctl->lineCardInfo(0));
    QCOMPARE(ctl->lineCardInfo(0)->serialNumber, 1001u);
    QCOMPARE(int(ctl->lineCardInfo(0)->cardAddress), 3);
    QCOMPARE(int(ctl->lineCardInfo(0)->blockPairCount), 10);
    QCOMPARE(ctl->lineCardInfo(1)->serialNumber, 0u);
    QCOMPARE(ctl->lineCardInfo(2)->serialNumber, 1003u);
    // Bit 7 set in the pairs byte (0x8A) yields wiresPerPair 4.
    QCOMPARE(int(ctl->lineCardInfo(2)->wiresPerPair), 4);
    // Indexes past the last slot or below zero return null rather than a record.
    QVERIFY(!ctl->lineCardInfo(3));
    QVERIFY(!ctl->lineCardInfo(-1));
    // lastRawLength is the size of the last card packet decoded, here the one from slot 2.
    QCOMPARE(ctl->lastRawLength(), cardPacket(longCardInfo(13, 0xFF, 0x8A, 1003)).size());

    // A reply too short for either form changes nothing and is not reported.
    ctl->onReqCmdGetLineCardInfo();
    // The fresh request grants a new pass. The three-slot format matches, so only the shortened
    // body is at fault.
    ctl->processRxChunk(controllerFrames({cardPacket(longCardInfo(3, 0xFF, 10, 1001).left(17)),
                                          QByteArray(), QByteArray()}));
    QCOMPARE(infos.count(), 2);
    QCOMPARE(ctl->lineCardInfo(0)->serialNumber, 1001u);
}

void tst_VR880Controller::slotCountChangeRebuildsRecords()
{
    ctl->onReqCmdGetLineCardInfo();
    // Two cards, one per slot, establish a two-slot format.
    ctl->processRxChunk(controllerFrames({cardPacket(longCardInfo(1, 0xFF, 10, 77)),
                                          cardPacket(longCardInfo(2, 0xFF, 10, 78))}));
    QCOMPARE(ctl->cardCount(), 2);
    QCOMPARE(ctl->lineCardInfo(1)->serialNumber, 78u);

    // A third card appears: the first frame of the new format is let through
    // (it follows a clear), and the records start again from nothing.
    ctl->onReqCmdGetLineCardInfo();
    // Three slots with only the third answering. Slot 1's old serial 78 must not survive the
    // rebuild.
    ctl->processRxChunk(controllerFrames({QByteArray(), QByteArray(),
                                          cardPacket(longCardInfo(3, 0xFF, 10, 79))}));
    QCOMPARE(ctl->slotCount(), 3);
    QCOMPARE(ctl->cardCount(), 3);
    QCOMPARE(ctl->lineCardInfo(1)->serialNumber, 0u);
    QCOMPARE(ctl->lineCardInfo(2)->serialNumber, 79u);
}

void tst_VR880Controller::rejectedFrames_data()
{
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<bool>("rightAfterClear");
    QTest::addColumn<int>("errors");

    // Two and three 0xFF slots are valid frames that differ only in slot count.
    const QByteArray twoSlots = cobsFrame(hex("FFFF"));
    const QByteArray threeSlots = cobsFrame(hex("FFFFFF"));
    const QByteArray undecodable = hex("00");   // a delimiter right after a delimiter
    // Only the first frame after a clear is excused. The "later" rows spend the pass on a good
    // frame first, so the bad one counts.
    QTest::newRow("slot count change, first frame after a clear")
        << threeSlots << true << 0;
    QTest::newRow("slot count change later") << twoSlots + threeSlots << true << 1;
    QTest::newRow("undecodable, first frame after a clear") << undecodable << true << 0;
    QTest::newRow("undecodable later") << twoSlots + undecodable << true << 1;
    // Both frames are bad: the first uses the pass and only the second is reported.
    QTest::newRow("two bad frames after a clear") << undecodable + undecodable << true << 1;
    // With no clear before them, frames that keep the two-slot format raise nothing.
    QTest::newRow("good frames only") << twoSlots + twoSlots << false << 0;
}

void tst_VR880Controller::rejectedFrames()
{
    QFETCH(QByteArray, bad);
    QFETCH(bool, rightAfterClear);
    QFETCH(int, errors);

    // Establish a two-slot format and use up the pass of that command.
    ctl->onReqCmdGetLineCardInfo();
    // This frame uses up the pass granted by the command's own clear.
    ctl->processRxChunk(cobsFrame(hex("FFFF")));
    if (rightAfterClear)
        ctl->onReqClearRx();

    QSignalSpy serious(ctl.get(), &VR880Controller::notifySeriousError);
    ctl->processRxChunk(bad);
    QCOMPARE(serious.count(), errors);
    // Every error raised for a rejected frame carries code 2.
    for (const QList<QVariant> &args : qAsConst(serious))
        QCOMPARE(args.at(0).toInt(), 2);
}

void tst_VR880Controller::commandFromNotificationKeepsItsPass()
{
    // A window that answers a card information reply with the next command:
    // that command's clear must still excuse the first frame after it.
    ctl->onReqCmdGetLineCardInfo();
    // The lambda sends the next command from inside the notification, while the receive cycle that
    // emitted it is still running.
    connect(ctl.get(), &VR880Controller::notifyLineCardInfo, ctl.get(),
            [this] { ctl->onReqCmdIdentify(1); });
    ctl->processRxChunk(controllerFrames({cardPacket(longCardInfo(1, 0xFF, 10, 5))}));
    // The identify frame was really sent from within the notification.
    QCOMPARE(ctl->lastTxFrame(), commandFrame(0x04, 0x80, 1));

    QSignalSpy serious(ctl.get(), &VR880Controller::notifySeriousError);
    ctl->processRxChunk(hex("00"));   // the cut first frame after the new command
    QCOMPARE(serious.count(), 0);
}

void tst_VR880Controller::confusedCardGetsOneResend()
{
    ctl->onReqCmdListen();
    // Captured so that the resend can be checked byte for byte.
    const QByteArray sent = ctl->lastTxFrame();
    QSignalSpy writes(ctl.get(), &VR880Controller::reqWrite);

    const QByteArray confused = cardPacket(reply(0x00, hex("FFFF")));
    ctl->processRxChunk(controllerFrames({confused}));
    // The first confused reply resends exactly the last command.
    QCOMPARE(writes.count(), 1);
    QCOMPARE(writes.at(0).at(0).toByteArray(), sent);
    QCOMPARE(ctl->confusedCount(), 1);
    // The card's record is flagged, and that flag is what stops a second resend.
    QVERIFY(ctl->lineCardInfo(0)->confused);

    // Still confused: counted, not resent again.
    ctl->processRxChunk(controllerFrames({confused}));
    QCOMPARE(writes.count(), 1);
    QCOMPARE(ctl->confusedCount(), 2);

    // A sensible reply in between earns the card another try.
    ctl->processRxChunk(controllerFrames({cardPacket(reply(0x12, hex("FFFF")))}));
    QVERIFY(!ctl->lineCardInfo(0)->confused);
    ctl->processRxChunk(controllerFrames({confused}));
    QCOMPARE(writes.count(), 2);
}

void tst_VR880Controller::frameRateReplies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("rate");   // -1: application error
    QTest::newRow("03 F4 01") << hex("03F401") << 499;
    QTest::newRow("raw 0xFF digit") << hex("03FF01") << 510;
    QTest::newRow("longer reply") << hex("03320001") << 50;
    // A body too short for a rate gives one application error and no rate.
    QTest::newRow("too short") << hex("03F4") << -1;
}

void tst_VR880Controller::frameRateReplies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, rate);

    ctl->onReqCmdFrameInterval(5000);
    QSignalSpy rates(ctl.get(), &VR880Controller::notifyFrameRate);
    QSignalSpy appErrors(ctl.get(), &VR880Controller::notifyLineCardApplicationError);
    // The reply sits in the second slot, so both signals carry slot index 1 as their first
    // argument.
    ctl->processRxChunk(controllerFrames({QByteArray(), cardPacket(body)}));
    if (rate < 0) {
        QCOMPARE(rates.count(), 0);
        QCOMPARE(appErrors.count(), 1);
        QCOMPARE(appErrors.at(0).at(0).toInt(), 1);
    } else {
        QCOMPARE(appErrors.count(), 0);
        QCOMPARE(rates.count(), 1);
        QCOMPARE(rates.at(0).at(0).toInt(), 1);
        QCOMPARE(rates.at(0).at(1).toInt(), rate);
    }
}

void tst_VR880Controller::ledReplies_data()
{
    QTest::addColumn<int>("opcode");
    QTest::addColumn<bool>("notified");
    // Each of these opcodes must give one notifyLed.
    for (int op : {0x20, 0x21, 0x22, 0x23, 0x28, 0x29})
        QTest::addRow("0x%02x", op) << op << true;
    // The slow flash reply gives no notification, even though the slow flash command exists.
    QTest::newRow("slow flash") << 0x2A << false;
    QTest::newRow("beacon") << 0x10 << false;
    // 0xC0 | 0x22 is 0xE2. The notified value is 0xE2 & 0x3F = 0x22, so the top two bits are
    // cleared before matching.
    QTest::newRow("opcode bits 6-7 ignored") << (0xC0 | 0x22) << true;
}

void tst_VR880Controller::ledReplies()
{
    QFETCH(int, opcode);
    QFETCH(bool, notified);
    ctl->onReqCmdLedRed();
    QSignalSpy leds(ctl.get(), &VR880Controller::notifyLed);
    ctl->processRxChunk(controllerFrames({cardPacket(reply(quint8(opcode), hex("FFFF")))}));
    QCOMPARE(leds.count(), notified ? 1 : 0);
    if (notified) {
        // The reply sits in the only slot, index 0.
        QCOMPARE(leds.at(0).at(0).toInt(), 0);
        QCOMPARE(leds.at(0).at(1).toInt(), opcode & 0x3F);
    }
}

void tst_VR880Controller::reflashReplies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::newRow("done") << hex("07FFFF01") << true;
    QTest::newRow("failed") << hex("07FFFF00") << false;
    // Even a body too short to carry a result byte reports exactly one result, and that result is
    // false.
    QTest::newRow("too short to say") << hex("07FFFF") << false;
}

void tst_VR880Controller::reflashReplies()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    ctl->onReqReflashAction();
    QSignalSpy results(ctl.get(), &VR880Controller::notifyReflashResult);
    ctl->processRxChunk(controllerFrames({cardPacket(body)}));
    QCOMPARE(results.count(), 1);
    QCOMPARE(results.at(0).at(0).toBool(), ok);
}

void tst_VR880Controller::bootLoaderPacketTouchesNoRecord()
{
    ctl->onReqCmdGetLineCardInfo();
    // Gives slot 0 a record with serial 42 and sets lastRawLength.
    ctl->processRxChunk(controllerFrames({cardPacket(longCardInfo(4, 0xFF, 10, 42))}));
    const int rawLength = ctl->lastRawLength();

    ctl->onReqCmdGetLineCardInfo();
    QSignalSpy infos(ctl.get(), &VR880Controller::notifyLineCardInfo);
    // An opcode 0x02 packet after the request: no notification, the stored serial survives, and
    // lastRawLength is unchanged.
    ctl->processRxChunk(controllerFrames({cardPacket(hex("02FFFF3A0102"))}));
    QCOMPARE(infos.count(), 0);
    QCOMPARE(ctl->lineCardInfo(0)->serialNumber, 42u);
    QCOMPARE(ctl->lastRawLength(), rawLength);
}

void tst_VR880Controller::listenClampStates()
{
    // Leg bytes FF FF mean nothing there at all: both legs so -> the pair is absent.
    const QByteArray absent = hex("FFFF00FFFF00");
    const QByteArray present = straightRecord(12);
    ctl->onReqCmdListen();

    struct Step {
        QByteArray record;
        const char *signal;
    };
    // Insertion is reported on the first present record. Removal is reported only on the third
    // absent record in a row. Each step yields exactly one signal, so inserted and removed replace
    // the listen result for that record.
    const QList<Step> steps = {
        {present, "inserted"}, {present, "listen"}, {absent, "listen"},
        {absent, "listen"},    {absent, "removed"}, {absent, "listen"},
        {present, "inserted"},
    };
    QStringList seen;
    connect(ctl.get(), &VR880Controller::notifyCardInserted, this, [&] { seen << "inserted"; });
    connect(ctl.get(), &VR880Controller::notifyCardRemoved, this, [&] { seen << "removed"; });
    connect(ctl.get(), &VR880Controller::notifyListenResult, this, [&] { seen << "listen"; });
    QStringList expected;
    for (const Step &step : steps) {
        ctl->processRxChunk(controllerFrames({cardPacket(reply(0x11, step.record))}));
        expected << step.signal;
    }
    QCOMPARE(seen, expected);
    // A card that never sent card information still gets one pair, and the repeated records
    // replace its results instead of appending.
    QCOMPARE(ctl->lineCardInfo(0)->listen1.size(), 1);
}

void tst_VR880Controller::listenRepliesFillPairResults_data()
{
    QTest::addColumn<int>("pairsByte");   // from the card information reply
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");   // second wire pairs of a 4-wire card
    QTest::addColumn<int>("flagsA");           // of the first pair
    QTest::addColumn<int>("valueA");

    // The text of a straight pair is the bare value.
    QTest::newRow("straight") << 1 << straightRecord(12) << QStringList{"12"} << QStringList{}
                              << 0x20 << 12;
    // Crossed legs give text naming each leg's far side, and flagsA 0x2C instead of 0x20.
    QTest::newRow("crossed legs") << 1 << hex("0C8000 0C0000") << QStringList{"B12:A12"}
                                  << QStringList{} << 0x2C << 12;
    // A leg with nothing heard shows "?" and valueA 0.
    QTest::newRow("nothing on A, far B on B")
        << 1 << hex("FF7F00 078000") << QStringList{"?:B7"} << QStringList{} << 0x01 << 0;
    // 1296 is 0x0510: bit 7 of 0x85 marks the B leg, leaving 5 × 256 + 0x10.
    QTest::newRow("X cable value 0x85 0x10")
        << 1 << hex("108500 108500") << QStringList{"B1296:B1296"} << QStringList{} << 0x2C
        << 1296;
    // The two trailing bytes are not a full 6-byte record and add no pair.
    QTest::newRow("two pairs, partial record ignored")
        << 2 << straightRecord(3) + straightRecord(4) + hex("0102") << QStringList{"3", "4"}
        << QStringList{} << 0x20 << 3;
    // On a 4-wire card, records alternate between listen1 and listen2, so values 1 and 3 go first
    // and 2 and 4 go second.
    QTest::newRow("4-wire alternates wire pairs")
        << (0x80 | 2) << straightRecord(1) + straightRecord(2) + straightRecord(3) + straightRecord(4)
        << QStringList{"1", "3"} << QStringList{"2", "4"} << 0x20 << 1;
}

void tst_VR880Controller::listenRepliesFillPairResults()
{
    QFETCH(int, pairsByte);
    QFETCH(QByteArray, records);
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(int, flagsA);
    QFETCH(int, valueA);

    ctl->onReqCmdGetLineCardInfo();
    // Card information first, so the pairs byte fixes the pair count and wire layout before the
    // listen reply is read.
    ctl->processRxChunk(controllerFrames({cardPacket(longCardInfo(1, 0xFF, quint8(pairsByte), 8))}));
    ctl->onReqCmdListen();
    QSignalSpy inserted(ctl.get(), &VR880Controller::notifyCardInserted);
    ctl->processRxChunk(controllerFrames({cardPacket(reply(0x11, records))}));
    // The first listen reply for a card reports insertion.
    QCOMPARE(inserted.count(), 1);

    const LineCardInfo *info = ctl->lineCardInfo(0);
    QStringList texts1, texts2;
    for (const PairListenResult &r : info->listen1)
        texts1 << r.text;
    for (const PairListenResult &r : info->listen2)
        texts2 << r.text;
    QCOMPARE(texts1, first);
    QCOMPARE(texts2, second);
    QCOMPARE(int(info->listen1.at(0).flagsA), flagsA);
    QCOMPARE(int(info->listen1.at(0).valueA), valueA);
}

void tst_VR880Controller::countersResetBeforeMeasuring_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<bool>("reset");
    // The beacon, listen and continuity commands reset the counters. The clamp and card info
    // commands leave them.
    QTest::newRow("beacon") << "onReqCmdBeacon" << true;
    QTest::newRow("listen") << "onReqCmdListen" << true;
    QTest::newRow("continuity") << "onReqCmdContinuity" << true;
    QTest::newRow("clamp") << "onReqCmdClamp" << false;
    QTest::newRow("card info") << "onReqCmdGetLineCardInfo" << false;
}

void tst_VR880Controller::countersResetBeforeMeasuring()
{
    QFETCH(QString, slot);
    QFETCH(bool, reset);

    // One pair with a listen total and continuity accumulators running (each
    // measuring command would reset the other's, so both replies come after
    // one command).
    ctl->onReqCmdClamp();
    QByteArray record = straightRecord(5);
    record[2] = char(9);   // leg A has heard 9 identities
    ctl->processRxChunk(controllerFrames({cardPacket(reply(0x11, record))}));
    // The 0x13 continuity reply's first accumulator reads 1, as the next check shows.
    ctl->processRxChunk(controllerFrames({cardPacket(reply(0x13, hex("01020304")))}));
    const LineCardInfo *info = ctl->lineCardInfo(0);
    QCOMPARE(info->listen1.at(0).totalA, 9u);
    QCOMPARE(info->continuity1.at(0).accumulators[0], 1u);

    QVERIFY(QMetaObject::invokeMethod(ctl.get(), slot.toLatin1().constData(),
                                      Qt::DirectConnection));
    // After a reset, both counters read LineCard::kNoCount. Otherwise they keep 9 and 1.
    QCOMPARE(info->listen1.at(0).totalA == LineCard::kNoCount, reset);
    QCOMPARE(info->continuity1.at(0).accumulators[0] == LineCard::kNoCount, reset);
    // What the pair was heard as stays for the window to show.
    QCOMPARE(info->listen1.at(0).text, QStringLiteral("5"));
}

// ---- GPS ----------------------------------------------------------------

void tst_VR880Controller::gpsSignals_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("emitted");   // latitude per chunk that emits, in order

    const QByteArray rmcA = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W\r\n";
    const QByteArray rmcB = "$GNRMC,123520,V,4807.040,N,01131.002,E,022.4,084.4,230394,003.1,W\r\n";
    // An RMC line with status V and empty position fields yields no signals.
    const QByteArray noFix = "$GPRMC,123521,V,,,,,,,230394,,\r\n";
    const QByteArray gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n";

    QTest::newRow("one sentence") << QList<QByteArray>{rmcA} << QStringList{"4807.038:N"};
    QTest::newRow("GNRMC, status V") << QList<QByteArray>{rmcB} << QStringList{"4807.040:N"};
    // Only the last usable RMC in a chunk is reported, and only once. The GGA line and the
    // empty-position line do not count.
    QTest::newRow("several in one chunk: last, once")
        << QList<QByteArray>{rmcA + gga + rmcB + noFix} << QStringList{"4807.040:N"};
    // A sentence split across chunks is held until its line ends.
    QTest::newRow("half sentence waits")
        << QList<QByteArray>{rmcA.left(20), rmcA.mid(20)} << QStringList{"4807.038:N"};
    QTest::newRow("no fix, other types") << QList<QByteArray>{noFix, gga} << QStringList{};
    // The two rows differ only in the checksum digit, and only the matching one is accepted.
    QTest::newRow("checksum matches")
        << QList<QByteArray>{"$GPRMC,1,A,4807.038,N,01131.000,E,0,0,230394*21\n"}
        << QStringList{"4807.038:N"};
    QTest::newRow("checksum does not match")
        << QList<QByteArray>{"$GPRMC,1,A,4807.038,N,01131.000,E,0,0,230394*22\n"}
        << QStringList{};
}

void tst_VR880Controller::gpsSignals()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, emitted);

    // Without the GPS path, these bytes would be dropped, as bytesAreDroppedWithoutAPath shows.
    ctl->onReqSelectGps();
    QSignalSpy lat(ctl.get(), &VR880Controller::notifyLatitude);
    for (const QByteArray &chunk : chunks)
        ctl->processRxChunk(chunk);
    QStringList got;
    for (const QList<QVariant> &args : qAsConst(lat))
        got << args.at(0).toString();
    QCOMPARE(got, emitted);
}

void tst_VR880Controller::gpsSignalOrder()
{
    ctl->onReqSelectGps();
    QStringList seen;
    // Values arrive as "value:hemisphere" strings, in the order latitude, longitude, date, time.
    connect(ctl.get(), &VR880Controller::notifyLatitude, this, [&](const QString &v) { seen << "lat " + v; });
    connect(ctl.get(), &VR880Controller::notifyLongitude, this, [&](const QString &v) { seen << "lon " + v; });
    connect(ctl.get(), &VR880Controller::notifyGpsDate, this, [&](const QString &v) { seen << "date " + v; });
    connect(ctl.get(), &VR880Controller::notifyGpsTime, this, [&](const QString &v) { seen << "time " + v; });

    ctl->processRxChunk("$GPRMC,123519.00,A,4807.038,N,01131.000,E,0,0,230394,,\n");
    QCOMPARE(seen, (QStringList{"lat 4807.038:N", "lon 01131.000:E", "date 230394",
                                "time 123519.00"}));
    seen.clear();
    // No date yet: the date signal is left out, the rest still come.
    ctl->processRxChunk("$GPRMC,123520,A,4807.038,S,01131.000,W,0,0,,,\n");
    // An empty date field drops only the date signal.
    QCOMPARE(seen, (QStringList{"lat 4807.038:S", "lon 01131.000:W", "time 123520"}));
}

void tst_VR880Controller::gpsSignalsComeAfterTheCycle()
{
    // A listener may feed the controller again from the position signal (a
    // nested event loop does): the cycle is over by then, so that chunk is
    // read at once instead of waiting.
    ctl->onReqSelectGps();
    QStringList seen;
    connect(ctl.get(), &VR880Controller::notifyLatitude, this, [&](const QString &v) {
        seen << "lat " + v;
        // The chunk is fed only on the first latitude, so the nested chunk's own latitude signal
        // does not feed again.
        if (seen.size() == 1)
            ctl->processRxChunk("$GPRMC,2,A,4807.040,N,01131.002,E,0,0,240394,,\n");
    });
    connect(ctl.get(), &VR880Controller::notifyGpsTime, this,
            [&](const QString &v) { seen << "time " + v; });
    ctl->processRxChunk("$GPRMC,1,A,4807.038,N,01131.000,E,0,0,230394,,\n");
    // The nested chunk's signals come at once, and the outer chunk's later
    // signals still carry its own sentence.
    QCOMPARE(seen, (QStringList{"lat 4807.038:N", "lat 4807.040:N", "time 2", "time 1"}));
}

void tst_VR880Controller::nestedEventLoopInNotificationDoesNotHang()
{
    // A window that shows a modal box on a serious error spins an event loop
    // while the receive cycle that raised the error is still on the stack;
    // a chunk that arrives then is taken once the outer cycle is done.
    ctl->onReqCmdGetLineCardInfo();
    QSignalSpy infos(ctl.get(), &VR880Controller::notifyLineCardInfo);
    const QByteArray infoStream =
        controllerFrames({cardPacket(longCardInfo(1, 0xFF, 10, 9)), QByteArray()});
    bool inner = false;
    connect(ctl.get(), &VR880Controller::notifySeriousError, this, [&] {
        // The guard keeps the nested chunk from re-entering if it raised an error of its own.
        if (inner)
            return;
        inner = true;
        ctl->processRxChunk(infoStream);   // re-entered: must not block
        // Inside the nested call the chunk has not been read yet, because the outer cycle is still
        // running.
        QCOMPARE(infos.count(), 0);
    });
    // Two undecodable frames: the first is excused by the command's clear,
    // the second raises the error.
    ctl->processRxChunk(hex("0000"));
    QVERIFY(inner);
    // QTRY_COMPARE spins the event loop until the deferred chunk is read and reported.
    QTRY_COMPARE(infos.count(), 1);
}

// A QCoreApplication is enough for these tests. QSignalSpy and QTRY_COMPARE need its event loop,
// but nothing here needs widgets.
QTEST_GUILESS_MAIN(tst_VR880Controller)
#include "tst_vr880_controller.moc"

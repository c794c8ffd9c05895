// The controller wire format: downstream frames, upstream controller frames
// and per-card packet reassembly.

#include "link/frame.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so table rows can group bytes with
// spaces.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Standard COBS, as the controller sends its frames: the slot bytes with every
// 0x00 replaced by a distance, then the 0x00 delimiter. Test frames stay far
// below 254 slotBytes.
QByteArray cobsEncode(const QByteArray &slotBytes)
{
    QByteArray out;
    // codePos marks the code byte of the current run. Each non-zero byte increments it, and each
    // zero starts a new run at 1. For slot bytes 05 00 07 this gives 01, then 02 05, then 02 05
    // 01, then 02 05 02 07, then the delimiter: 02 05 02 07 00.
    int codePos = 0;
    out.append('\x01');
    for (char c : slotBytes) {
        if (c == 0) {
            codePos = out.size();
            out.append('\x01');
        } else {
            out.append(c);
            out[codePos] = char(out.at(codePos) + 1);
        }
    }
    out.append('\0');
    return out;
}

// The serial stream a controller with `slotCount` slotBytes sends while card
// `card` sends `wire`; idle slotBytes carry `filler`.
QByteArray controllerStream(const QByteArray &wire, int card, int slotCount, char filler)
{
    // Sends one COBS frame per wire byte, so a card's packet arrives one byte per frame in slot
    // `card`. Without runs over 254 bytes, each frame is slotCount + 2 bytes long.
    QByteArray stream;
    for (char b : wire) {
        QByteArray slotBytes(slotCount, filler);
        slotBytes[card] = b;
        stream += cobsEncode(slotBytes);
    }
    return stream;
}

// Frames with one byte per slot; `perSlot[i]` is fed to slot i, byte by byte.
QList<QByteArray> slotFrames(const QList<QByteArray> &perSlot)
{
    // Builds frames as FrameSplitter hands them out, skipping COBS. There is one frame per byte of
    // the longest input, and slots whose input has run out are padded with 0x55, which is never
    // zero.
    int length = 0;
    for (const QByteArray &s : perSlot)
        length = qMax(length, s.size());
    QList<QByteArray> frames;
    for (int k = 0; k < length; ++k) {
        QByteArray frame;
        for (const QByteArray &s : perSlot)
            frame.append(k < s.size() ? s.at(k) : '\x55');
        frame.append('\0');   // the COBS phantom zero
        frames.append(frame);
    }
    return frames;
}

// Leaves flags at their default; use TxPacket directly when flags matter.
QByteArray wireFor(quint8 opcode, quint16 param, const QByteArray &payload = {})
{
    TxPacket p;
    p.opcode = opcode;
    p.param = param;
    p.payload = payload;
    return p.toWire();
}

} // namespace

class tst_Frame : public QObject
{
    Q_OBJECT

private slots:
    void workedExamples_data();
    void workedExamples();
    void paramDigits_data();
    void paramDigits();
    void unencodableBodies_data();
    void unencodableBodies();
    void roundTripThroughCardStream_data();
    void roundTripThroughCardStream();
    void idleZeroFillerNeverMakesAPacket();
    void splitter_data();
    void splitter();
    void splitterKeepsPartialFrameUntilDelimiter();
    void slotCountChangeRejectedOnceThenAccepted();
    void emptyFrameRejected();
    void clearBuffersKeepsSlotCount();
    void completeBuffers_data();
    void completeBuffers();
    void onePacketPerCardInSlotOrder();
};

void tst_Frame::workedExamples_data()
{
    // Expected wire: header byte (opcode with flags ORed in, for example 0x04 | 0x80 = 0x84), two
    // param digits, the encoded tail, the delimiter and two check bytes.
    QTest::addColumn<int>("opcode");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("param");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("card information") << 0x04 << 0x00 << 0 << hex("04FFFF0400DB1C");
    QTest::newRow("identify from 3") << 0x04 << 0x80 << 3 << hex("8403FF0400C9AA");
    QTest::newRow("beacon") << 0x10 << 0x00 << 0 << hex("10FFFF04009358");
    QTest::newRow("frame interval 500") << 0x03 << 0x00 << 50 << hex("0332FF0400E6DF");
}

void tst_Frame::workedExamples()
{
    QFETCH(int, opcode);
    QFETCH(int, flags);
    QFETCH(int, param);
    QFETCH(QByteArray, expected);

    TxPacket p;
    p.opcode = quint8(opcode);
    p.flags = quint8(flags);
    p.param = quint16(param);
    const QByteArray wire = p.toWire();
    QCOMPARE(wire.toHex(' '), expected.toHex(' '));
    // The check bytes are chosen so that Fletcher-16 over the whole wire, check bytes included,
    // comes to zero.
    QCOMPARE(Frame::fletcher16(wire), quint16(0));
}

void tst_Frame::paramDigits_data()
{
    QTest::addColumn<int>("param");
    QTest::addColumn<QByteArray>("digits");

    // All rows fit two base-255 digits, low digit first, with a zero digit written as 0xFF. For
    // example, 255 = 1×255 + 0 gives FF 01, and 0x4001 = 64×255 + 65 gives 41 40.
    QTest::newRow("0") << 0 << hex("FFFF");
    QTest::newRow("3") << 3 << hex("03FF");
    QTest::newRow("254") << 254 << hex("FEFF");
    QTest::newRow("255") << 255 << hex("FF01");
    QTest::newRow("256") << 256 << hex("0101");
    QTest::newRow("X cable pair 1") << (0x4000 | 1) << hex("4140");
    QTest::newRow("largest") << Frame::kMaxParam << hex("FEFE");
}

void tst_Frame::paramDigits()
{
    QFETCH(int, param);
    QFETCH(QByteArray, digits);

    TxPacket p;
    p.opcode = 0x04;
    p.param = quint16(param);
    // The digits follow the one-byte header in the body.
    QCOMPARE(p.body().mid(1, 2).toHex(), digits.toHex());
    // With an empty payload every param, including those with FF digits, gives the same minimum
    // wire length.
    QCOMPARE(p.toWire().size(), Frame::kMinWireFrameLength);
}

void tst_Frame::unencodableBodies_data()
{
    QTest::addColumn<int>("param");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("encodable");

    // Header and both digits are never 0x00, so they open the first run.
    QTest::newRow("trailing run of 254") << 1 << QByteArray(251, '\x11') << true;
    // The body is three header bytes plus the payload, so 251 payload bytes make a run of 254 and
    // 252 make a run of 255. After a payload zero the count restarts, so the limit there is 254
    // payload bytes.
    QTest::newRow("trailing run of 255") << 1 << QByteArray(252, '\x11') << false;
    QTest::newRow("run of 254 before a zero")
        << 1 << QByteArray(251, '\x11') + QByteArray(1, '\0') << true;
    QTest::newRow("run of 255 before a zero")
        << 1 << QByteArray(252, '\x11') + QByteArray(1, '\0') << false;
    QTest::newRow("run of 254 after a zero")
        << 1 << QByteArray(1, '\0') + QByteArray(254, '\x22') << true;
    QTest::newRow("run of 255 after a zero")
        << 1 << QByteArray(1, '\0') + QByteArray(255, '\x22') << false;
    QTest::newRow("long body broken by zeros")
        << 1 << (QByteArray(200, '\x33') + QByteArray(1, '\0')).repeated(3) << true;
    // A param that does not fit two digits gives an empty wire, the same as an overlong run.
    QTest::newRow("param above two digits") << Frame::kMaxParam + 1 << QByteArray() << false;
    QTest::newRow("param 0xFFFF") << 0xFFFF << QByteArray() << false;
}

void tst_Frame::unencodableBodies()
{
    QFETCH(int, param);
    QFETCH(QByteArray, payload);
    QFETCH(bool, encodable);

    TxPacket p;
    p.opcode = 0x02;
    p.param = quint16(param);
    p.payload = payload;
    const QByteArray wire = p.toWire();
    // An unencodable body comes back as an empty wire, never as a truncated frame.
    if (!encodable) {
        QVERIFY(wire.isEmpty());
        return;
    }
    // Only the delimiter may be 0x00, or the device would cut the frame short.
    QCOMPARE(wire.indexOf('\0'), wire.size() - 3);
    // Decoding through card 0 must restore the payload zeros that the encoding hid.
    RawPacket rx;
    QVERIFY(rx.fromRaw(0, wire));
    QCOMPARE(rx.decoded, p.body());
}

void tst_Frame::roundTripThroughCardStream_data()
{
    QTest::addColumn<int>("opcode");
    QTest::addColumn<int>("param");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("card");
    QTest::addColumn<int>("chunkSize");

    QTest::newRow("empty payload, one byte chunks") << 0x04 << 0 << QByteArray() << 0 << 1;
    QTest::newRow("zeros in payload, odd chunks")
        << 0x13 << 0 << hex("00010000FF00") << 1 << 5;
    QTest::newRow("header 0x00, last slot") << 0x00 << 0 << hex("00") << 3 << 7;
    QTest::newRow("trailing zeros, whole stream")
        << 0x11 << 17 << hex("1020300000") << 2 << 100000;
    QTest::newRow("254-byte run") << 0x02 << 1 << QByteArray(251, '\x7E') << 1 << 13;
}

void tst_Frame::roundTripThroughCardStream()
{
    QFETCH(int, opcode);
    QFETCH(int, param);
    QFETCH(QByteArray, payload);
    QFETCH(int, card);
    QFETCH(int, chunkSize);

    constexpr int kSlots = 4;
    TxPacket p;
    p.opcode = quint8(opcode);
    p.param = quint16(param);
    p.payload = payload;
    const QByteArray wire = p.toWire();
    QVERIFY(!wire.isEmpty());

    // With a 0x00 filler every idle slot needs COBS stuffing, which exercises the encoder on every
    // frame, including frames where the card byte is itself zero.
    const QByteArray stream = controllerStream(wire, card, kSlots, '\0');
    FrameSplitter splitter;
    RawPacketGetter getter;
    QList<RawPacket *> packets;
    int framesTaken = 0;
    // chunkSize cuts the stream at arbitrary points; 100000 delivers it all in one call.
    for (int at = 0; at < stream.size(); at += chunkSize) {
        const QByteArray chunk = stream.mid(at, chunkSize);
        // addBytes reports true exactly when the chunk held a delimiter.
        QCOMPARE(splitter.addBytes(chunk), chunk.contains('\0'));
        // One chunk can complete several frames, so they are drained after every chunk.
        while (splitter.hasFrame()) {
            const QByteArray frame = splitter.takeFrame();
            ++framesTaken;
            QVERIFY(getter.addFrame(frame));
            const QList<RawPacket *> got = getter.getAllCompletePackets();
            // Nothing may complete before the card's last check byte.
            if (!got.isEmpty())
                QCOMPARE(framesTaken, wire.size());
            packets += got;
        }
    }
    // The stream ends on a delimiter, so nothing may stay queued.
    QCOMPARE(splitter.queuedBytes(), 0);
    QCOMPARE(framesTaken, wire.size());
    QCOMPARE(packets.size(), 1);
    const RawPacket *rx = packets.first();
    QCOMPARE(rx->card, card);
    QCOMPARE(rx->raw, wire);
    QCOMPARE(rx->rawLength, wire.size());
    QCOMPARE(rx->decoded, p.body());
    // getAllCompletePackets returns heap packets that the caller deletes.
    qDeleteAll(packets);
}

void tst_Frame::idleZeroFillerNeverMakesAPacket()
{
    // Five idle 0x00 bytes look complete and pass Fletcher-16 modulo 255, but
    // no encoder makes them: they must not be read as an opcode-0 reply.
    RawPacketGetter getter;
    // Slot 1 is all 0xFF, so its buffer never has the 0x00 at the third-from-last position that
    // completeness needs.
    const QList<QByteArray> frames = slotFrames({QByteArray(12, '\0'), QByteArray(12, '\xFF')});
    for (const QByteArray &frame : frames) {
        QVERIFY(getter.addFrame(frame));
        const QList<RawPacket *> got = getter.getAllCompletePackets();
        QVERIFY(got.isEmpty());
    }
}

void tst_Frame::splitter_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<int>("leftOver");

    // Frames come out with the COBS code bytes removed but the phantom zero kept. A lone
    // delimiter, or a code that reaches past the delimiter as in 04 05 06 00, yields one empty
    // rejected frame, and splitting resumes after that delimiter.
    QTest::newRow("one frame, phantom zero kept")
        << QList<QByteArray>{hex("02050207 00")} << QList<QByteArray>{hex("05000700")} << 0;
    QTest::newRow("zero right after a delimiter is one rejected frame")
        << QList<QByteArray>{hex("020500 00 020600")}
        << QList<QByteArray>{hex("0500"), QByteArray(), hex("0600")} << 0;
    QTest::newRow("split inside a frame")
        << QList<QByteArray>{hex("0305"), hex("06"), hex("00 02")}
        << QList<QByteArray>{hex("050600")} << 1;
    QTest::newRow("delimiter too early is rejected, next frame fine")
        << QList<QByteArray>{hex("040506 00 020700")}
        << QList<QByteArray>{QByteArray(), hex("0700")} << 0;
    QTest::newRow("all-zero slots")
        << QList<QByteArray>{hex("01010100")} << QList<QByteArray>{hex("000000")} << 0;
}

void tst_Frame::splitter()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(int, leftOver);

    FrameSplitter splitter;
    QList<QByteArray> got;
    for (const QByteArray &chunk : chunks) {
        splitter.addBytes(chunk);
        while (splitter.hasFrame())
            got.append(splitter.takeFrame());
    }
    QCOMPARE(got, frames);
    QCOMPARE(splitter.queuedBytes(), leftOver);
    // reset drops the queued partial frame as well as any frames not yet taken.
    splitter.reset();
    QCOMPARE(splitter.queuedBytes(), 0);
    QVERIFY(!splitter.hasFrame());
}

void tst_Frame::splitterKeepsPartialFrameUntilDelimiter()
{
    FrameSplitter splitter;
    QVERIFY(!splitter.addBytes(hex("030506")));
    QVERIFY(!splitter.hasFrame());
    QVERIFY(splitter.takeFrame().isEmpty());   // nothing to take yet, nothing lost
    QCOMPARE(splitter.queuedBytes(), 3);
    // addBytes turns true as soon as a delimiter arrives, releasing the queued bytes as one frame.
    QVERIFY(splitter.addBytes(hex("00")));
    QVERIFY(splitter.hasFrame());
    QCOMPARE(splitter.takeFrame(), hex("050600"));
    QVERIFY(!splitter.hasFrame());
}

void tst_Frame::slotCountChangeRejectedOnceThenAccepted()
{
    const QByteArray wire = wireFor(0x04, 0);
    RawPacketGetter getter;
    // Enables the link debug category so the rejection message is emitted and can be matched
    // below.
    QLoggingCategory::setFilterRules(QStringLiteral("vk880.link.debug=true"));

    // First frame after a reset sets the count without an error.
    QVERIFY(getter.addFrame(QByteArray(2, '\x01') + QByteArray(1, '\0')));
    QCOMPARE(getter.slotCount(), 2);
    getter.clearBuffers();

    // Card 0 is half-way through a packet when a third slot appears.
    const QList<QByteArray> twoSlots = slotFrames({wire.left(3), hex("101010")});
    for (const QByteArray &frame : twoSlots)
        QVERIFY(getter.addFrame(frame));
    // ignoreMessage also fails the test if the message never appears.
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression(QStringLiteral("^ERROR: frame len 3  doesn't match existing 2 :")));
    // The mismatched frame is refused, yet its count is adopted and the buffers restart from its
    // bytes alone, which drops card 0's partial packet.
    QVERIFY(!getter.addFrame(hex("AABBCC00")));
    QCOMPARE(getter.slotCount(), 3);
    QCOMPARE(getter.cardBuffers, (QList<QByteArray>{hex("AA"), hex("BB"), hex("CC")}));

    // The partial packet is lost; a whole one on the new format arrives intact.
    getter.clearBuffers();
    QLoggingCategory::setFilterRules(QString());
    QList<RawPacket *> packets;
    // Slot 2 carries the whole seven-byte packet; slots 0 and 1 get one byte and then 0x55
    // padding, which never completes.
    const QList<QByteArray> threeSlots = slotFrames({hex("11"), hex("22"), wire});
    for (const QByteArray &frame : threeSlots) {
        QVERIFY(getter.addFrame(frame));
        packets += getter.getAllCompletePackets();
    }
    QCOMPARE(packets.size(), 1);
    QCOMPARE(packets.first()->card, 2);
    // The body of opcode 0x04 with param 0, whose digits are FF FF.
    QCOMPARE(packets.first()->decoded, hex("04FFFF"));
    qDeleteAll(packets);

    // After a reset any count is accepted again.
    getter.reset();
    // reset clears the slot count, unlike clearBuffers.
    QCOMPARE(getter.slotCount(), 0);
    QVERIFY(getter.addFrame(hex("0100")));
    QCOMPARE(getter.slotCount(), 1);
}

void tst_Frame::emptyFrameRejected()
{
    RawPacketGetter getter;
    // An empty frame never sets the count, and once a count exists, an empty frame is refused
    // without changing it.
    QVERIFY(!getter.addFrame(QByteArray()));
    QCOMPARE(getter.slotCount(), 0);
    QVERIFY(getter.addFrame(hex("010200")));
    QVERIFY(!getter.addFrame(QByteArray()));
    QCOMPARE(getter.slotCount(), 2);
}

void tst_Frame::clearBuffersKeepsSlotCount()
{
    RawPacketGetter getter;
    QVERIFY(getter.addFrame(hex("01020300")));
    getter.clearBuffers();
    // One empty buffer per slot remains, which is why a same-length frame is accepted next.
    QCOMPARE(getter.cardBuffers, (QList<QByteArray>{{}, {}, {}}));
    QVERIFY(getter.addFrame(hex("04050600")));   // same count: no rejection
}

void tst_Frame::completeBuffers_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QByteArray>("decoded");   // empty: dropped

    // Body 2A: encoded 2A 02, delimiter, check bytes 51 82.
    QTest::newRow("five bytes, third 0x00") << hex("2A02005182") << true << hex("2A");
    // The zero is at the third-from-last position, but fewer than five bytes can never be
    // complete.
    QTest::newRow("four bytes") << hex("02005182") << false << QByteArray();
    QTest::newRow("zero in the last two positions") << hex("2A02510082") << false << QByteArray();
    // Both check-byte rows pass the completeness test and fail only the checksum, so the packet is
    // dropped.
    QTest::newRow("bad first check byte") << hex("2A02005282") << true << QByteArray();
    QTest::newRow("bad second check byte") << hex("2A02005181") << true << QByteArray();
    QTest::newRow("worked example") << hex("04FFFF0400DB1C") << true << hex("04FFFF");
    // Changing one body byte breaks the checksum even though the length and the zero position are
    // unchanged.
    QTest::newRow("corrupted body byte") << hex("04FEFF0400DB1C") << true << QByteArray();
    // The zeros in the payload come back in the decoded body.
    const QByteArray withZeros = wireFor(0x13, 0, hex("00AA0000"));
    QTest::newRow("zeros restored") << withZeros << true << hex("13FFFF00AA0000");
}

void tst_Frame::completeBuffers()
{
    QFETCH(QByteArray, buffer);
    QFETCH(bool, complete);
    QFETCH(QByteArray, decoded);

    // isComplete depends only on the buffer's own bytes: at least five of them, with 0x00 third
    // from last.
    QCOMPARE(RawPacketGetter::isComplete(buffer), complete);

    // Fed into slot 1 of a two-slot controller.
    RawPacketGetter getter;
    QList<RawPacket *> packets;
    // The 0x42 filler in slot 0 is never zero, so every packet must come from card 1.
    for (const QByteArray &frame : slotFrames({QByteArray(buffer.size(), '\x42'), buffer})) {
        QVERIFY(getter.addFrame(frame));
        packets += getter.getAllCompletePackets();
    }
    if (decoded.isEmpty()) {
        QVERIFY(packets.isEmpty());
    } else {
        QCOMPARE(packets.size(), 1);
        QCOMPARE(packets.first()->card, 1);
        QCOMPARE(packets.first()->decoded, decoded);
    }
    // A complete buffer is emptied whether its packet checked or not.
    QCOMPARE(getter.cardBuffers.at(1).isEmpty(), complete);
    qDeleteAll(packets);
}

void tst_Frame::onePacketPerCardInSlotOrder()
{
    // a carries a 5-byte payload and b none; the comment below gives their wire lengths as 12 and
    // 7.
    const QByteArray a = wireFor(0x11, 0, hex("0102030405"));
    const QByteArray b = wireFor(0x04, 7);
    // Card 2 finishes first; cards 0 and 2 then each send a second packet.
    RawPacketGetter getter;
    QList<QList<int>> cardsPerCall;
    // Card 1 gets one 0x42 byte followed by 0x55 padding, so its buffer never completes; 19 frames
    // are produced, the length of a + b.
    const QList<QByteArray> frames = slotFrames({a + b, hex("42"), b + b});
    for (const QByteArray &frame : frames) {
        QVERIFY(getter.addFrame(frame));
        const QList<RawPacket *> got = getter.getAllCompletePackets();
        QList<int> cards;
        for (RawPacket *p : got)
            cards.append(p->card);
        if (!cards.isEmpty())
            cardsPerCall.append(cards);
        // Each call's packets are freed at once; only their card numbers are kept.
        qDeleteAll(got);
    }
    // b is 7 bytes and a is 12: card 2 completes at frames 7 and 14, card 0 at
    // 12 and 19. Card 1's single 0x42 byte never completes.
    QCOMPARE(cardsPerCall, (QList<QList<int>>{{2}, {0}, {2}, {0}}));

    // Two cards completing on the same frame come back in slot order.
    RawPacketGetter same;
    QList<RawPacket *> packets;
    // Cards 0 and 2 both complete on frame 7, the last byte of b.
    for (const QByteArray &frame : slotFrames({b, hex("42"), b})) {
        QVERIFY(same.addFrame(frame));
        packets += same.getAllCompletePackets();
    }
    QCOMPARE(packets.size(), 2);
    QCOMPARE(packets.at(0)->card, 0);
    QCOMPARE(packets.at(1)->card, 2);
    qDeleteAll(packets);
}

// APPLESS_MAIN: these tests need no event loop or application object.
QTEST_APPLESS_MAIN(tst_Frame)
#include "tst_frame.moc"

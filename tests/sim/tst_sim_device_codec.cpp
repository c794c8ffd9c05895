// The simulator's own device-side codec, checked against hand-worked frames.

#include "sim/sim_device_codec.h"

#include <QtTest>

// Checks SimCodec against hand-worked byte sequences. Device packets replace every 0x00 in the
// body with its distance from the previous zero, add a closing distance byte, a 0x00 delimiter and
// two Fletcher-16 check bytes. Controller frames prefix each run with its length up to the next
// zero and end with 0x00. Numbers travel as two base-255 digits, low first, with 0xFF standing for
// a zero digit. Each test encodes, compares the wire bytes and decodes back, and damaged input
// must make the decoder return false.
class tst_SimDeviceCodec : public QObject {
    Q_OBJECT

private slots:
    void commandFrames_data();
    void commandFrames();
    void packetRoundTrip_data();
    void packetRoundTrip();
    void longRuns_data();
    void longRuns();
    void damagedPacketsAreRejected_data();
    void damagedPacketsAreRejected();
    void controllerFrames_data();
    void controllerFrames();
    void malformedControllerFrames_data();
    void malformedControllerFrames();
    void base255_data();
    void base255();
};

// A command body is the header byte followed by the two base-255 digits of param.
static QByteArray commandBody(quint8 header, quint16 param)
{
    return QByteArray(1, char(header)) + SimCodec::base255Digits(param);
}

void tst_SimDeviceCodec::commandFrames_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("wire");

    // In each wire, the encoded body is followed by 00 and the two check bytes.
    QTest::newRow("card information") << commandBody(0x04, 0) << QByteArray::fromHex("04ffff0400db1c");
    QTest::newRow("identify from 3") << commandBody(0x84, 3) << QByteArray::fromHex("8403ff0400c9aa");
    QTest::newRow("beacon") << commandBody(0x10, 0) << QByteArray::fromHex("10ffff04009358");
    QTest::newRow("frame interval 500") << commandBody(0x03, 50) << QByteArray::fromHex("0332ff0400e6df");
}

void tst_SimDeviceCodec::commandFrames()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, wire);
    QCOMPARE(SimCodec::encodePacket(body).toHex(), wire.toHex());
    QByteArray decoded;
    QVERIFY(SimCodec::decodePacket(wire, &decoded));
    QCOMPARE(decoded.toHex(), body.toHex());
    // The check bytes are chosen so that Fletcher-16 over the whole packet, check bytes included,
    // leaves both sums at zero.
    const SimCodec::Fletcher f = SimCodec::fletcher16(wire);
    QCOMPARE(f.sum1, 0);
    QCOMPARE(f.sum2, 0);
}

void tst_SimDeviceCodec::packetRoundTrip_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("wire");  // empty: only the round trip is checked

    // 0x00 bytes become their distance from the previous zero.
    QTest::newRow("zero in payload") << QByteArray::fromHex("0301ff00") << QByteArray::fromHex("0301ff0401");
    // The zero at position 3 becomes 03, and the closing 01 marks the end one byte later.
    QTest::newRow("frame rate reply 50") << QByteArray::fromHex("033200") << QByteArray::fromHex("03320301");
    QTest::newRow("leading zero") << QByteArray::fromHex("00") << QByteArray::fromHex("0101");
    // Each zero is one byte after the previous one, so it becomes 01, plus the closing 01.
    QTest::newRow("all zeros") << QByteArray(5, '\0') << QByteArray::fromHex("010101010101");
    // Even an empty body gets a closing distance byte.
    QTest::newRow("empty body") << QByteArray() << QByteArray::fromHex("01");
    // The listen record has no hand-worked wire; only the round trip and the packet layout are
    // checked.
    QTest::newRow("listen record") << QByteArray::fromHex("11034003c0050d") << QByteArray();
}

void tst_SimDeviceCodec::packetRoundTrip()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, wire);
    const QByteArray packet = SimCodec::encodePacket(body);
    QVERIFY(!packet.isEmpty());
    // Encoded body, the delimiter, two check bytes that are never 0x00.
    QCOMPARE(packet.indexOf('\0'), packet.size() - 3);
    QVERIFY(packet.at(packet.size() - 2) != 0);
    QVERIFY(packet.at(packet.size() - 1) != 0);
    if (!wire.isEmpty())
        QCOMPARE(packet.left(packet.size() - 3).toHex(), wire.toHex());
    QByteArray decoded;
    QVERIFY(SimCodec::decodePacket(packet, &decoded));
    QCOMPARE(decoded.toHex(), body.toHex());
}

void tst_SimDeviceCodec::longRuns_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("encodable");

    // 254 bytes give a closing distance of 255, the largest a byte holds; 255 bytes would need
    // 256, so encodePacket returns an empty array.
    QTest::newRow("254 non-zero") << QByteArray(254, 'x') << true;
    QTest::newRow("255 non-zero") << QByteArray(255, 'x') << false;
    QTest::newRow("254 then zero") << QByteArray(254, 'x') + QByteArray(1, '\0') << true;
    QTest::newRow("255 then zero") << QByteArray(255, 'x') + QByteArray(1, '\0') << false;
    // A zero inside restarts the count, so a long body encodes as long as no run of non-zero bytes
    // exceeds 254.
    QTest::newRow("long with zeros") << QByteArray(200, 'x') + QByteArray(1, '\0') + QByteArray(200, 'y')
                                     << true;
}

void tst_SimDeviceCodec::longRuns()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, encodable);
    const QByteArray packet = SimCodec::encodePacket(body);
    QCOMPARE(!packet.isEmpty(), encodable);
    if (encodable) {
        QByteArray decoded;
        QVERIFY(SimCodec::decodePacket(packet, &decoded));
        QCOMPARE(decoded, body);
    }
}

void tst_SimDeviceCodec::damagedPacketsAreRejected_data()
{
    QTest::addColumn<QByteArray>("packet");
    const QByteArray good = QByteArray::fromHex("04ffff0400db1c");

    QByteArray badCheck = good;
    // Altering the last check byte, or a body byte, must break the Fletcher check.
    badCheck[6] = char(0x1d);
    QByteArray flipped = good;
    flipped[1] = char(0xfe);
    QTest::newRow("bad check byte") << badCheck;
    QTest::newRow("changed body byte") << flipped;
    // Three bytes can't hold the delimiter and both check bytes.
    QTest::newRow("too short") << QByteArray::fromHex("0100ff");
    QTest::newRow("no delimiter") << QByteArray::fromHex("04ffff04dd1c1c");
    // Valid checks over a body whose distance chain overshoots the start.
    const QByteArray chain = QByteArray::fromHex("0509") + QByteArray(1, '\0');
    QTest::newRow("broken distance chain") << chain + SimCodec::checkBytes(chain);
}

void tst_SimDeviceCodec::damagedPacketsAreRejected()
{
    QFETCH(QByteArray, packet);
    QByteArray body;
    QVERIFY(!SimCodec::decodePacket(packet, &body));
}

void tst_SimDeviceCodec::controllerFrames_data()
{
    QTest::addColumn<QByteArray>("slotBytes");
    QTest::addColumn<QByteArray>("wire");

    // The leading byte counts the run plus itself: aa bb is a run of two, so 03.
    QTest::newRow("two slots") << QByteArray::fromHex("aabb") << QByteArray::fromHex("03aabb00");
    // Each zero slot byte becomes the length code of the run after it: aa 00 bb gives 02 aa 02 bb.
    QTest::newRow("zero slot byte") << QByteArray::fromHex("aa00bb") << QByteArray::fromHex("02aa02bb00");
    QTest::newRow("all zeros") << QByteArray(2, '\0') << QByteArray::fromHex("01010100");
    QTest::newRow("one slot") << QByteArray::fromHex("ff") << QByteArray::fromHex("02ff00");
    QTest::newRow("no slots") << QByteArray() << QByteArray::fromHex("0100");
}

void tst_SimDeviceCodec::controllerFrames()
{
    QFETCH(QByteArray, slotBytes);
    QFETCH(QByteArray, wire);
    const QByteArray frame = SimCodec::encodeControllerFrame(slotBytes);
    QCOMPARE(frame.toHex(), wire.toHex());
    QByteArray decoded;
    QVERIFY(SimCodec::decodeControllerFrame(frame, &decoded));
    // The receiver's decoding ends with the final 0x00 after the slot bytes.
    QCOMPARE(decoded.toHex(), (slotBytes + QByteArray(1, '\0')).toHex());
}

void tst_SimDeviceCodec::malformedControllerFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    // Frames that open with 0x00, have a length code past the end, or lack the final 0x00 are
    // refused.
    QTest::newRow("starts with 0x00") << QByteArray::fromHex("00");
    QTest::newRow("code runs past the end") << QByteArray::fromHex("05aa00");
    QTest::newRow("no delimiter") << QByteArray::fromHex("03aabb");
    // A frame built from 254 slot bytes must still be rejected by the decoder.
    QTest::newRow("too many slots to encode") << SimCodec::encodeControllerFrame(QByteArray(254, 'x'));
}

void tst_SimDeviceCodec::malformedControllerFrames()
{
    QFETCH(QByteArray, frame);
    QByteArray decoded;
    QVERIFY(!SimCodec::decodeControllerFrame(frame, &decoded));
}

void tst_SimDeviceCodec::base255_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("digits");

    // A zero digit is written as 0xFF, so 0 becomes ff ff and 3 becomes 03 ff.
    QTest::newRow("0") << 0 << QByteArray::fromHex("ffff");
    QTest::newRow("3") << 3 << QByteArray::fromHex("03ff");
    // 255 is 0 remainder 1, so ff 01; 499 is 244 + 255, so f4 01.
    QTest::newRow("255") << 255 << QByteArray::fromHex("ff01");
    QTest::newRow("499") << 499 << QByteArray::fromHex("f401");
    // 0x4001 is 16385, which is 64*255 + 65, giving 41 then 40.
    QTest::newRow("X cable pair 1") << 0x4001 << QByteArray::fromHex("4140");
    // 65024 is 254*255 + 254, giving fe fe, the largest value both digits can hold.
    QTest::newRow("largest") << 65024 << QByteArray::fromHex("fefe");
}

void tst_SimDeviceCodec::base255()
{
    QFETCH(int, value);
    QFETCH(QByteArray, digits);
    QCOMPARE(SimCodec::base255Digits(quint16(value)).toHex(), digits.toHex());
    // Decoding the digits must give the value back.
    QCOMPARE(int(SimCodec::fromBase255Digits(quint8(digits[0]), quint8(digits[1]))), value);
}

QTEST_GUILESS_MAIN(tst_SimDeviceCodec)
#include "tst_sim_device_codec.moc"

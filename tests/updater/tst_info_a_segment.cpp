// The line card information segment: reading what a card holds, preparing it
// for a new card, and writing back a sound 64-byte segment whatever was read.

#include "updater/firmware_image.h"
#include "updater/info_a_segment.h"

#include <QtTest>

namespace {

// The calibration bytes that serialise() is expected to put in the 0x10 and 0x01 records whatever
// was read, and the 16-byte password handed to prepareForNewCard; the tests compare them byte for
// byte and never interpret them.
const QByteArray kAdcCalibration = QByteArray::fromHex("008000006C7FE6027003D37FBB010E02");
const QByteArray kClockCalibration = QByteArray::fromHex("918F968E8580C086");
const QByteArray kPassword = QByteArray::fromHex("10848E964C4ACEC7E8816698A5A5ACAD");

// One tag-length-value record; segment() writes its length as a single byte taken from
// data.size(), so only data of up to 255 bytes is described correctly.
struct Record
{
    quint8 tag;
    QByteArray data;
};

// A segment with the given records and, unless told otherwise, its correct checksum.
QByteArray segment(const QList<Record> &records, bool goodChecksum = true)
{
    // The first two bytes hold the checksum word and stay zero while the records are appended;
    // checksum() leaves them out anyway, as the stored-checksum row of checksum_data shows.
    QByteArray bytes(2, '\0');
    for (const Record &r : records) {
        bytes.append(char(r.tag));
        bytes.append(char(r.data.size()));
        bytes.append(r.data);
    }
    quint16 sum = InfoASegment::checksum(bytes);
    // Flipping bits in both checksum bytes guarantees a mismatch while the records stay intact.
    if (!goodChecksum)
        sum ^= 0x5A5A;
    // The checksum word is stored low byte first, matching the little-endian word reading in
    // checksumHolds.
    bytes[0] = char(sum & 0xFF);
    bytes[1] = char(sum >> 8);
    return bytes;
}

QByteArray erased()
{
    // kSize bytes of 0xFF, an erased segment; some rows cut or extend it to get replies of the
    // wrong size.
    return QByteArray(InfoASegment::kSize, char(0xFF));
}

QByteArray filled(int n, quint8 value)
{
    return QByteArray(n, char(value));
}

// Product record data: platform, serial stored inverted (low byte first), password.
QByteArray product(quint8 major, quint8 minor, quint32 serial, const QByteArray &password)
{
    QByteArray data;
    data.append(char(major));
    data.append(char(minor));
    // Bitwise NOT before storing: serial 1 becomes 0xFFFFFFFE and goes out as FE FF FF FF, and an
    // erased 0xFFFFFFFF field reads back as serial 0.
    const quint32 stored = ~serial;
    for (int k = 0; k < 4; ++k)
        data.append(char((stored >> (8 * k)) & 0xFF));
    data.append(password);
    return data;
}

// A card as it leaves this product's own initialisation, but with calibration
// bytes that differ from the fixed ones.
QByteArray standardCard(bool goodChecksum = true)
{
    // Fixed offsets follow from these sizes: product tag at 2, platform bytes 4 and 5, serial
    // 6..9, password 10..25; 0x10 at 26 with data 28..43; 0xFE at 44; 0x01 at 54 with data 56..63,
    // exactly 64 bytes. Later tests index written segments by these offsets.
    return segment({{0xC0, product(0x04, 0x03, 12345678, kPassword)},
                    {0x10, filled(16, 0x11)},
                    {0xFE, filled(8, 0x33)},
                    {0x01, filled(8, 0x22)}},
                   goodChecksum);
}

// The processor maker's layout: an empty record where the product record goes.
QByteArray factoryCard()
{
    // Same sizes and order as standardCard, so the 22 erased bytes under tag 0xFE sit where the
    // product record would be.
    return segment({{0xFE, filled(22, 0xFF)},
                    {0x10, filled(16, 0x44)},
                    {0xFE, filled(8, 0xFF)},
                    {0x01, filled(8, 0x55)}});
}

QByteArray noProductCard()
{
    // A 22-byte record under a tag other than 0xC0 fills the product place, so the card has no
    // product record.
    return segment({{0x08, filled(22, 0x66)},
                    {0x10, filled(16, 0x44)},
                    {0xFE, filled(8, 0xFF)},
                    {0x01, filled(8, 0x55)}});
}

// The 16-bit words of a segment: the checksum word plus the XOR of the rest is 0.
bool checksumHolds(const QByteArray &bytes)
{
    // An independent check of the rule: the XOR covers words from offset 2, a trailing odd byte is
    // ignored, an all-zero segment passes with word 0 and an erased one needs word 1.
    quint16 x = 0;
    for (int i = 2; i + 1 < bytes.size(); i += 2)
        x ^= quint16(quint8(bytes.at(i)) | (quint8(bytes.at(i + 1)) << 8));
    const quint16 word = quint16(quint8(bytes.at(0)) | (quint8(bytes.at(1)) << 8));
    return quint16(word + x) == 0;
}

FirmwareImage splitterImage()
{
    FirmwareImage image;
    // The load's result is not checked here; newCardPlatform checks image.loaded() instead.
    loadFirmwareImage(image, QString::fromLatin1(FirmwareResources::kRandmVsCompactSplitter16));
    return image;
}

} // namespace

class tst_InfoASegment : public QObject
{
    Q_OBJECT

private slots:
    void erasedSegment();
    void cardFields();
    void wrongChecksumIsAccepted();
    void checksum_data();
    void checksum();
    void serialStoredInverted_data();
    void serialStoredInverted();
    void newCardPlatform_data();
    void newCardPlatform();
    void writtenSegmentIsSound_data();
    void writtenSegmentIsSound();
    void extensionPreserved();
    void installPassword();
};

void tst_InfoASegment::erasedSegment()
{
    InfoASegment info;
    // An all-0xFF read is accepted and parsed as the standard four records, with the fixed
    // calibration bytes in place of the erased ones.
    QVERIFY(info.parse(erased()));

    QVERIFY(info.productPresent);
    QCOMPARE(info.platformMajor, quint8(0));
    QCOMPARE(info.platformMinor, quint8(0xFF));
    // The erased serial bytes are 0xFFFFFFFF, whose inverse is 0.
    QCOMPARE(info.serial, quint32(0));
    QCOMPARE(info.password, filled(16, 0xFF));
    QVERIFY(!info.extensionPresent);

    QCOMPARE(info.tags, QByteArray::fromHex("C010FE01"));
    QCOMPARE(info.records.size(), 4);
    QCOMPARE(info.records.at(0), filled(22, 0xFF));
    QCOMPARE(info.records.at(1), kAdcCalibration);
    QCOMPARE(info.records.at(2), filled(8, 0xFF));
    QCOMPARE(info.records.at(3), kClockCalibration);

    const QByteArray written = info.serialise();
    QCOMPARE(written.size(), 64);
    // Each record header, tag then length, sits at the standard offset: 0x16 = 22, 0x10 = 16, then
    // 8 and 8.
    QCOMPARE(written.mid(2, 2), QByteArray::fromHex("C016"));
    QCOMPARE(written.mid(26, 2), QByteArray::fromHex("1010"));
    QCOMPARE(written.mid(44, 2), QByteArray::fromHex("FE08"));
    QCOMPARE(written.mid(54, 2), QByteArray::fromHex("0108"));
    QVERIFY(checksumHolds(written));
}

void tst_InfoASegment::cardFields()
{
    const QByteArray card = standardCard();
    InfoASegment info;
    QVERIFY(info.parse(card));

    QVERIFY(info.checksumMatched);
    QVERIFY(info.productPresent);
    QCOMPARE(info.platformMajor, quint8(0x04));
    QCOMPARE(info.platformMinor, quint8(0x03));
    QCOMPARE(info.serial, quint32(12345678));
    QCOMPARE(info.password, kPassword);

    // The calibration records always carry this product's values; everything
    // else is written back as it was read.
    const QByteArray written = info.serialise();
    QCOMPARE(written.mid(28, 16), kAdcCalibration);
    QCOMPARE(written.mid(56, 8), kClockCalibration);
    // Bytes 2..25 are the product record's header and data, and 44..53 the 0xFE record; both must
    // come back unchanged.
    QCOMPARE(written.mid(2, 24), card.mid(2, 24));
    QCOMPARE(written.mid(44, 10), card.mid(44, 10));
    QVERIFY(checksumHolds(written));
}

void tst_InfoASegment::wrongChecksumIsAccepted()
{
    InfoASegment info;
    // parse still returns true on a checksum mismatch; only checksumMatched records it, and
    // serialise computes a fresh checksum.
    QVERIFY(info.parse(standardCard(false)));
    QVERIFY(!info.checksumMatched);
    QCOMPARE(info.serial, quint32(12345678));
    QVERIFY(checksumHolds(info.serialise()));
}

void tst_InfoASegment::checksum_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("expected");

    QByteArray zeros(64, '\0');
    QTest::newRow("all zero") << zeros << 0x0000;

    QByteArray one = zeros;
    one[2] = 0x01;
    QTest::newRow("one word of 1") << one << 0xFFFF;

    // 0x1234 at offset 2 and 0x000F at 62, each word read low byte first: 0x1234 ^ 0x000F =
    // 0x123B, and 0x10000 - 0x123B = 0xEDC5.
    QByteArray words = zeros;
    words[2] = 0x34;
    words[3] = 0x12;
    words[62] = 0x0F;
    QTest::newRow("words XORed, little-endian") << words << 0xEDC5; // -(0x1234 ^ 0x000F)

    // Bytes 0 and 1 change but the expected value does not, so checksum() starts at offset 2.
    QByteArray stored = words;
    stored[0] = char(0xAA);
    stored[1] = char(0xBB);
    QTest::newRow("stored checksum not counted") << stored << 0xEDC5;

    // 31 words of 0xFFFF XOR to 0xFFFF, whose two's complement is 1.
    QTest::newRow("erased") << erased() << 0x0001;
}

void tst_InfoASegment::checksum()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, expected);

    QCOMPARE(int(InfoASegment::checksum(bytes)), expected);
}

void tst_InfoASegment::serialStoredInverted_data()
{
    QTest::addColumn<quint32>("serial");
    QTest::addColumn<QByteArray>("stored");

    QTest::newRow("1") << quint32(1) << QByteArray::fromHex("FEFFFFFF");
    QTest::newRow("0") << quint32(0) << QByteArray::fromHex("FFFFFFFF");
    // 0x12345678 inverts to 0xEDCBA987, stored low byte first as 87 A9 CB ED.
    QTest::newRow("0x12345678") << quint32(0x12345678) << QByteArray::fromHex("87A9CBED");
    QTest::newRow("all ones") << quint32(0xFFFFFFFF) << QByteArray::fromHex("00000000");
}

void tst_InfoASegment::serialStoredInverted()
{
    QFETCH(quint32, serial);
    QFETCH(QByteArray, stored);

    InfoASegment info;
    QVERIFY(info.parse(erased()));
    info.prepareForNewCard(serial, kPassword, FirmwareImage());

    const QByteArray written = info.serialise();
    // The serial at 6..9 and the password at 10..25 of the product record rebuilt from an erased
    // read; rereading must invert back to the same serial.
    QCOMPARE(written.mid(6, 4), stored);
    QCOMPARE(written.mid(10, 16), kPassword);

    InfoASegment reread;
    QVERIFY(reread.parse(written));
    QCOMPARE(reread.serial, serial);
}

void tst_InfoASegment::newCardPlatform_data()
{
    QTest::addColumn<QByteArray>("card");
    QTest::addColumn<bool>("withImage");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");

    // The image decides when there is one; otherwise a card that had a product
    // record keeps its platform, and one without gets 4.0.
    QTest::newRow("erased, image") << erased() << true << 0x04 << 0x20;
    QTest::newRow("no product record, image") << noProductCard() << true << 0x04 << 0x20;
    QTest::newRow("no product record, no image") << noProductCard() << false << 0x04 << 0x00;
    QTest::newRow("product record, no image") << standardCard() << false << 0x04 << 0x03;
    // An erased read counts as having a product record, so without an image it keeps the 0x00/0xFF
    // platform that parse produced instead of getting 4.0.
    QTest::newRow("erased, no image") << erased() << false << 0x00 << 0xFF;
}

void tst_InfoASegment::newCardPlatform()
{
    QFETCH(QByteArray, card);
    QFETCH(bool, withImage);
    QFETCH(int, major);
    QFETCH(int, minor);

    // A default FirmwareImage is the no-image case; loaded() confirms which case the row asked
    // for.
    const FirmwareImage image = withImage ? splitterImage() : FirmwareImage();
    QCOMPARE(image.loaded(), withImage);

    InfoASegment info;
    QVERIFY(info.parse(card));
    info.prepareForNewCard(42, kPassword, image);

    const QByteArray written = info.serialise();
    // The product record is written at offset 2 with length 22 in every row, even for a card that
    // had none.
    QCOMPARE(written.mid(2, 2), QByteArray::fromHex("C016"));
    QCOMPARE(int(quint8(written.at(4))), major);
    QCOMPARE(int(quint8(written.at(5))), minor);
}

void tst_InfoASegment::writtenSegmentIsSound_data()
{
    QTest::addColumn<QByteArray>("card");
    QTest::addColumn<bool>("isSegment");

    QTest::newRow("erased") << erased() << true;
    QTest::newRow("this product's layout") << standardCard() << true;
    QTest::newRow("wrong checksum") << standardCard(false) << true;
    QTest::newRow("empty record in product place") << factoryCard() << true;
    QTest::newRow("no product record") << noProductCard() << true;

    // Whatever arrived, the card must get a 64-byte segment with its serial
    // number and the whole password, and nothing past 0x10FF.
    QTest::newRow("reply of 63 bytes") << erased().left(63) << false;
    // Replies of the wrong size make parse return false, yet prepareForNewCard and serialise must
    // still produce a full segment from them.
    QTest::newRow("reply of 65 bytes") << erased() + QByteArray(1, '\0') << false;
    QTest::newRow("empty reply") << QByteArray() << false;

    QByteArray overrun = standardCard();
    // Byte 55 is the length of the 0x01 record at 54; 0x30 = 48 claims far more than the 8 bytes
    // left.
    overrun[55] = char(0x30);
    QTest::newRow("last length runs past the end") << overrun << true;

    // These records total 62 bytes, because the 0xFE data is 7 long, so the extra 0xFE byte is a
    // tag at offset 63 with no room for its length.
    QTest::newRow("lone tag at the end")
        << segment({{0xC0, filled(22, 0xFF)}, {0x10, filled(16, 0)}, {0xFE, filled(7, 0)}, {0x01, filled(8, 0)}})
               + QByteArray(1, char(0xFE))
        << true;
    // The first record is only 8 bytes where the product record needs 22, and the 22-byte record
    // comes last under an unknown tag.
    QTest::newRow("product place too small")
        << segment({{0xFE, filled(8, 0xFF)}, {0x10, filled(16, 0)}, {0x01, filled(8, 0)}, {0x77, filled(22, 0)}})
        << true;
    // The 0x10 record has 14 bytes instead of 16, and the 0xFE record grows to 10 to keep the
    // total at 64.
    QTest::newRow("calibration record of odd size")
        << segment({{0xC0, filled(22, 0xFF)}, {0x10, filled(14, 0)}, {0xFE, filled(10, 0)}, {0x01, filled(8, 0)}})
        << true;
}

void tst_InfoASegment::writtenSegmentIsSound()
{
    QFETCH(QByteArray, card);
    QFETCH(bool, isSegment);

    InfoASegment info;
    QCOMPARE(info.parse(card), isSegment);
    // Every row is prepared the same way, with serial 0x01020304, so the reread checks below apply
    // to all of them.
    info.prepareForNewCard(0x01020304, kPassword, FirmwareImage());

    const QByteArray written = info.serialise();
    QCOMPARE(written.size(), 64);
    QVERIFY(checksumHolds(written));
    QCOMPARE(written.mid(2, 2), QByteArray::fromHex("C016"));

    InfoASegment reread;
    QVERIFY(reread.parse(written));
    QVERIFY(reread.checksumMatched);
    QVERIFY(reread.productPresent);
    QCOMPARE(reread.serial, quint32(0x01020304));
    QCOMPARE(reread.password, kPassword);
    // records runs parallel to tags, so a record is found by the index of its tag.
    QCOMPARE(reread.records.at(reread.tags.indexOf(char(0x10))), kAdcCalibration);
    QCOMPARE(reread.records.at(reread.tags.indexOf(char(0x01))), kClockCalibration);
    // Reading back what was written and writing it again changes nothing.
    QCOMPARE(reread.serialise(), written);
}

void tst_InfoASegment::extensionPreserved()
{
    // Five records fill 64 bytes exactly: product 24, 0xC1 extension 8, calibration 18 and 10, and
    // an empty 0xFE record of just its two header bytes.
    const QByteArray card = segment({{0xC0, product(4, 1, 7, kPassword)},
                                     {0xC1, QByteArray::fromHex("0A0B78563412")},
                                     {0x10, kAdcCalibration},
                                     {0x01, kClockCalibration},
                                     {0xFE, QByteArray()}});
    QCOMPARE(card.size(), 64);

    InfoASegment info;
    QVERIFY(info.parse(card));
    QVERIFY(info.extensionPresent);
    QCOMPARE(info.extension0, quint8(0x0A));
    QCOMPARE(info.extension1, quint8(0x0B));
    // The extension data is two single bytes, then a 32-bit value read low byte first: 78 56 34 12
    // gives 0x12345678.
    QCOMPARE(info.extensionValue, quint32(0x12345678));

    info.prepareForNewCard(99, kPassword, FirmwareImage());
    QByteArray written = info.serialise();
    QCOMPARE(written.size(), 64);
    // The 0xC1 record keeps its place right after the product record, at 26..33.
    QCOMPARE(written.mid(26, 8), QByteArray::fromHex("C1060A0B78563412"));

    // After the field changes, rebuild() is called, and serialise() then shows the new value low
    // byte first as BE BA FE CA, with a valid checksum.
    info.extensionValue = 0xCAFEBABE;
    info.rebuild();
    written = info.serialise();
    QCOMPARE(written.mid(26, 8), QByteArray::fromHex("C1060A0BBEBAFECA"));
    QVERIFY(checksumHolds(written));
}

void tst_InfoASegment::installPassword()
{
    const QByteArray secret = QByteArray::fromHex("A0340E142F4991D7C39F7F2044B543E8");

    InfoASegment never;
    QVERIFY(!never.installPassword(secret)); // no password read yet

    InfoASegment info;
    QVERIFY(info.parse(erased()));
    info.prepareForNewCard(5, kPassword, FirmwareImage());

    // A 15-byte password is refused, and the one from prepareForNewCard stays at offset 10.
    QVERIFY(!info.installPassword(secret.left(15)));
    QCOMPARE(info.serialise().mid(10, 16), kPassword);

    QVERIFY(info.installPassword(secret));
    QCOMPARE(info.password, secret);
    QCOMPARE(info.serialise().mid(10, 16), secret);
    // Installing the password leaves the serial alone: 5 inverts to 0xFFFFFFFA, stored as FA FF FF
    // FF.
    QCOMPARE(info.serialise().mid(6, 4), QByteArray::fromHex("FAFFFFFF"));
}

// Runs the private slots under a QCoreApplication, each _data slot supplying the rows of its test.
QTEST_GUILESS_MAIN(tst_InfoASegment)
#include "tst_info_a_segment.moc"

// The FT-X EEPROM image rules: texts, checksum, and the christened image.

#include "drivers/ftx_eeprom_image.h"

#include <QtTest>

#include <algorithm>

namespace {

// A descriptor for text at offset at, named by the pointer pair at pointerOffset.
void putText(QByteArray& image, int pointerOffset, int at, const QByteArray& text)
{
    // Each character becomes a UTF-16LE code unit, the byte then a zero, after a two-byte header,
    // so "FTDI" gives length 10 and fills at..at+9. The length is stored both as the pointer
    // pair's second byte and as the descriptor's first byte.
    const int length = 2 + 2 * text.size();
    image[pointerOffset] = char(at);
    image[pointerOffset + 1] = char(length);
    image[at] = char(length);
    // 0x03 is the USB string-descriptor type.
    image[at + 1] = 0x03;
    for (int i = 0; i < text.size(); ++i) {
        image[at + 2 + 2 * i] = text.at(i);
        image[at + 3 + 2 * i] = 0;
    }
}

// Builds a whole image holding the fields parsesFields checks. Byte 0x00 = 0x81 reads back as
// battery charge on and the VCP driver. Bytes 0x02..0x05 hold vendor 0x0403 and product 0x6015,
// low byte first. 0x09 = 45 reads back as 90 for maxPower. 0x1A..0x1D are the four CBUS functions.
QByteArray sampleImage()
{
    QByteArray image(FtxEeprom::kImageSize, '\0');
    image[0x00] = char(0x81);
    image[0x02] = 0x03;
    image[0x03] = 0x04;
    image[0x04] = 0x15;
    image[0x05] = 0x60;
    image[0x09] = 45;
    image[0x0A] = 0x04;
    image[0x1A] = 9;
    image[0x1B] = 2;
    image[0x1C] = 1;
    image[0x1D] = 5;
    image[0x40] = 0x77; // user area
    // Each factory-area byte holds its own offset, so a byte moved or overwritten there shows up
    // in any comparison.
    for (int i = 0x80; i < 0xA0; ++i)
        image[i] = char(i);
    // The texts sit back to back: 0xA0 + 10 = 0xAA, 0xAA + 34 = 0xCC, and the serial ends at 0xCC
    // + 16 = 0xDC.
    putText(image, 0x0E, 0xA0, "FTDI");
    putText(image, 0x10, 0xAA, "VD880 Controller");
    putText(image, 0x12, 0xCC, "DA01XYZ");
    // The checksum goes in last, once every covered byte is final, so checksumValid holds for the
    // returned image.
    FtxEeprom::storeChecksum(image);
    return image;
}

} // namespace

class TestFtxEepromImage : public QObject {
    Q_OBJECT

private slots:
    void checksumOfBlankImage();
    void checksumCoversConfigurationAndFactoryWords_data();
    void checksumCoversConfigurationAndFactoryWords();
    void readsTexts_data();
    void readsTexts();
    void parsesFields();
    void christenedImageSetsOnlyItsFields();
    void christenedImageNeedsWholeImages();
};

void TestFtxEepromImage::checksumOfBlankImage()
{
    // 81 words of zero: 0xAAAA rotated left 81 times, an odd count.
    QCOMPARE(FtxEeprom::checksum(QByteArray(FtxEeprom::kImageSize, '\0')), quint16(0x5555));
}

// The rows sit on both sides of each boundary. 0x23 and 0x24 split the configuration words from
// the user area, 0x7F and 0x85 split the user area from the factory area, and 0xFD and 0xFE split
// the last covered word from the checksum.
void TestFtxEepromImage::checksumCoversConfigurationAndFactoryWords_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("covered");
    QTest::newRow("options byte") << 0x00 << true;
    QTest::newRow("max power") << 0x09 << true;
    QTest::newRow("last configuration word") << 0x23 << true;
    QTest::newRow("user area start") << 0x24 << false;
    QTest::newRow("user area end") << 0x7F << false;
    QTest::newRow("factory area") << 0x85 << true;
    QTest::newRow("string area") << 0xB0 << true;
    QTest::newRow("last word before the checksum") << 0xFD << true;
    QTest::newRow("the checksum itself") << 0xFE << false;
}

void TestFtxEepromImage::checksumCoversConfigurationAndFactoryWords()
{
    QFETCH(int, offset);
    QFETCH(bool, covered);
    QByteArray image = sampleImage();
    QVERIFY(FtxEeprom::checksumValid(image));
    const quint16 before = FtxEeprom::checksum(image);
    // Flips bit 0x10 of one byte. A covered offset must change the checksum, and an uncovered one
    // must leave it equal.
    image[offset] = char(image.at(offset) ^ 0x10);
    QCOMPARE(FtxEeprom::checksum(image) != before, covered);
}

// Each row puts (at, length) into the pointer pair at 0x10/0x11, and characters are read from at +
// 2 up to at + length in steps of two. The last two rows pin the upper bound. 0xF2 + 12 = 0xFE
// just reaches the checksum and reads 0xF4..0xFC as "WXYZ!". 0xF8 + 12 = 0x104 runs past it and
// gives nothing.
void TestFtxEepromImage::readsTexts_data()
{
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << 0xA0 << 10 << QByteArray("FTDI");
    QTest::newRow("empty descriptor") << 0xA0 << 2 << QByteArray();
    QTest::newRow("no descriptor") << 0xA0 << 0 << QByteArray();
    QTest::newRow("points into the configuration words") << 0x10 << 12 << QByteArray();
    QTest::newRow("runs into the checksum") << 0xF8 << 12 << QByteArray();
    QTest::newRow("ends right before the checksum") << 0xF2 << 12 << QByteArray("WXYZ!");
}

void TestFtxEepromImage::readsTexts()
{
    QFETCH(int, at);
    QFETCH(int, length);
    QFETCH(QByteArray, expected);
    QByteArray image(FtxEeprom::kImageSize, '\0');
    // Letters fill every even offset of the string area, and the odd offsets stay zero as high
    // bytes. The descriptor header bytes are left as filler letters, so the plain row passes only
    // if readString takes the length from the pointer pair.
    for (int i = 0xA0; i + 1 < 0xFE; i += 2)
        image[i] = char('A' + (i % 26));
    image[0xA2] = 'F';
    image[0xA4] = 'T';
    image[0xA6] = 'D';
    image[0xA8] = 'I';
    image[0xF4] = 'W';
    image[0xF6] = 'X';
    image[0xF8] = 'Y';
    image[0xFA] = 'Z';
    image[0xFC] = '!';
    image[0x10] = char(at);
    image[0x11] = char(length);
    QCOMPARE(FtxEeprom::readString(image, 0x10), expected);
    // A truncated image gives an empty text even when the pointer would be valid in a whole one.
    QCOMPARE(FtxEeprom::readString(image.left(100), 0x10), QByteArray());
}

void TestFtxEepromImage::parsesFields()
{
    FtdiEepromX record;
    FtdiEepromStrings strings;
    FtxEeprom::parse(sampleImage(), record, strings);
    QCOMPARE(record.deviceType, FT_DEVICE_X_SERIES);
    QCOMPARE(record.vendorId, quint16(0x0403));
    QCOMPARE(record.productId, quint16(0x6015));
    QCOMPARE(record.maxPower, quint16(90));
    QCOMPARE(record.cbusFunction[0], quint8(9));
    QCOMPARE(record.cbusFunction[1], quint8(2));
    QCOMPARE(record.cbusFunction[2], quint8(1));
    QCOMPARE(record.cbusFunction[3], quint8(5));
    QVERIFY(record.batteryChargeEnable);
    QCOMPARE(record.driverType, quint8(FT_DRIVER_VCP));
    QCOMPARE(strings.manufacturer, QByteArray("FTDI"));
    QCOMPARE(strings.description, QByteArray("VD880 Controller"));
    QCOMPARE(strings.serialNumber, QByteArray("DA01XYZ"));
    QVERIFY(strings.manufacturerId.isEmpty());
}

void TestFtxEepromImage::christenedImageSetsOnlyItsFields()
{
    // The checks trace where christenedImage takes each part from. Byte 0x00 and the CBUS bytes
    // come from record. Byte 0x0A joins asRead's pull-downs (0x04) with the serial-number bit
    // (0x08) to make 0x0C. The pointers and the string area come from withNewStrings, and
    // 0x24..0x9F comes from asRead.
    const QByteArray asRead = sampleImage();
    // What libftdi builds: new texts, but the rest rebuilt from what it knows.
    QByteArray withNewStrings(FtxEeprom::kImageSize, '\0');
    withNewStrings[0x00] = char(0x80);
    withNewStrings[0x0A] = 0x08;
    putText(withNewStrings, 0x0E, 0xA0, "FTDI");
    putText(withNewStrings, 0x10, 0xAA, "VR880");
    putText(withNewStrings, 0x12, 0xB6, "0000042");

    FtdiEepromX record;
    record.vendorId = 0x0403;
    record.productId = 0x6015;
    record.maxPower = 600; // more than a port grants
    const quint8 cbus[4] = {FT_CBUS_IOMODE, FT_CBUS_IOMODE, FT_CBUS_TXLED, FT_CBUS_SLEEP};
    std::copy(cbus, cbus + 4, record.cbusFunction);
    record.batteryChargeEnable = false;
    record.driverType = FT_DRIVER_D2XX;

    const QByteArray image = FtxEeprom::christenedImage(asRead, withNewStrings, record);
    QCOMPARE(image.size(), FtxEeprom::kImageSize);
    QVERIFY(FtxEeprom::checksumValid(image));
    QCOMPARE(quint8(image[0x00]), quint8(0x00));
    // 600 mA is capped: 250 is 500 mA in 2 mA units.
    QCOMPARE(quint8(image[0x09]), quint8(250));
    QCOMPARE(quint8(image[0x0A]), quint8(0x0C)); // pull-downs as read, serial number on
    QCOMPARE(image.mid(0x1A, 4), QByteArray("\x08\x08\x01\x05", 4));
    QCOMPARE(image.mid(0x0E, 6), withNewStrings.mid(0x0E, 6));
    QCOMPARE(image.mid(0xA0, 0x5E), withNewStrings.mid(0xA0, 0x5E));
    QCOMPARE(image.mid(0x24, 0x7C), asRead.mid(0x24, 0x7C)); // user and factory areas

    FtdiEepromX back;
    FtdiEepromStrings strings;
    FtxEeprom::parse(image, back, strings);
    QCOMPARE(strings.description, QByteArray("VR880"));
    QCOMPARE(strings.serialNumber, QByteArray("0000042"));
    QCOMPARE(back.driverType, quint8(FT_DRIVER_D2XX));

    // Battery charge and VCP stay settable, and zero ids keep the chip's own.
    record.batteryChargeEnable = true;
    record.driverType = FT_DRIVER_VCP;
    record.vendorId = 0;
    record.productId = 0;
    const QByteArray vcp = FtxEeprom::christenedImage(asRead, withNewStrings, record);
    // 0x81 has both the driver bit 0x80 and the battery bit 0x01 set.
    QCOMPARE(quint8(vcp[0x00]), quint8(0x81));
    QCOMPARE(vcp.mid(0x02, 4), asRead.mid(0x02, 4));
}

void TestFtxEepromImage::christenedImageNeedsWholeImages()
{
    // If either image is shorter than a whole one, here 128 bytes or nothing at all, the result is
    // empty instead of a partial image.
    const QByteArray whole = sampleImage();
    QVERIFY(FtxEeprom::christenedImage(whole.left(128), whole, FtdiEepromX()).isEmpty());
    QVERIFY(FtxEeprom::christenedImage(whole, QByteArray(), FtdiEepromX()).isEmpty());
}

QTEST_GUILESS_MAIN(TestFtxEepromImage)
#include "tst_ftx_eeprom_image.moc"

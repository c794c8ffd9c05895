// Firmware image files: what loads, what is refused, how the data is paged,
// the embedded images, and the choice of image for a card's block.

#include "updater/firmware_image.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds one data line as kBytesPerLine two-digit upper-case hex tokens joined by single spaces,
// counting up from n * 16 and wrapping past 0xFF; dataLine(1), for example, gives "10 11 ... 1F",
// and dataLine(4) ends in "4F".
QString dataLine(int n)
{
    QStringList bytes;
    for (int i = 0; i < FirmwareImage::kBytesPerLine; ++i)
        bytes << QStringLiteral("%1").arg((n * 16 + i) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    return bytes.join(QLatin1Char(' '));
}

// A small image: five data lines (80 bytes, so the second page is short).
QStringList baseLines()
{
    return {
        QStringLiteral("#:FIRMWARE_NOTE=      "),
        QStringLiteral("#:DEVICE_ID=25 53 ?? ??"),
        QStringLiteral("#:PLATFORM_ID=04 03   "),
        QStringLiteral("#:MINIMUM_FLASH=3000"),
        QStringLiteral("#:MINIMUM_SRAM=0200"),
        QStringLiteral("#:CRYPTO_IV=A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF"),
        QStringLiteral("@D000"),
        dataLine(0), dataLine(1), dataLine(2), dataLine(3), dataLine(4),
        QStringLiteral("q"),
    };
}

QByteArray text(const QStringList &lines)
{
    // Joins with CR LF and ends the last line with CR LF too, the shape the default rows and the
    // disk test feed to the parser.
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

// The base image with the first line starting with `prefix` replaced by
// `line`, or removed when `line` is null.
QByteArray replaced(const QString &prefix, const QString &line = QString())
{
    // Only the first line starting with the prefix changes, so "@" hits "@D000" and "q" hits the
    // end marker; if nothing matches, the base image comes back unchanged.
    QStringList lines = baseLines();
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(prefix)) {
            // A null QString removes the line, while a non-null value, even "@" or an empty
            // literal, replaces it, so rows that want an empty line use inserted() instead.
            if (line.isNull())
                lines.removeAt(i);
            else
                lines[i] = line;
            break;
        }
    }
    return text(lines);
}

// The base image with `line` inserted before the line at `index` (-1: at the end).
QByteArray inserted(int index, const QString &line)
{
    QStringList lines = baseLines();
    // Inserting at lines.size() appends, which is how -1 puts a line after "q".
    lines.insert(index < 0 ? lines.size() : index, line);
    return text(lines);
}

QByteArray rawResource(const QString &path)
{
    QFile file(path);
    // An unreadable resource yields an empty array, which then fails the size check in
    // embeddedImage rather than crashing.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

// Each slot checks one part of the FirmwareImage contract: parse results, parsed values and
// paging, state after a failed load, hex token conversion, the embedded images and the
// card-to-image choice.
class tst_FirmwareImage : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void parsedFields();
    void lineOrder();
    void failedParseLeavesNothingLoaded();
    void loadFromDisk();
    void hexBytes_data();
    void hexBytes();
    void embeddedImage_data();
    void embeddedImage();
    void embeddedImagesDiffer();
    void unsupportedCard_data();
    void unsupportedCard();
};

void tst_FirmwareImage::parse_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("loads");

    // The base image has six header lines and "@D000" at index 6, so firstData is 7, the index of
    // dataLine(0).
    const int firstData = baseLines().indexOf(QStringLiteral("@D000")) + 1;

    QTest::newRow("base image") << text(baseLines()) << true;
    // Bare LF line ends and a missing final line end must load just as the CR LF form does.
    QTest::newRow("LF line ends") << (baseLines().join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8() << true;
    QTest::newRow("no final line end") << baseLines().join(QStringLiteral("\r\n")).toUtf8() << true;
    QTest::newRow("empty file") << QByteArray() << false;

    // Anything that is neither header, address nor end marker is a data line.
    QTest::newRow("empty line among data") << inserted(firstData + 2, QString()) << false;
    QTest::newRow("empty line after q") << inserted(-1, QString()) << false;
    QTest::newRow("empty line in header") << inserted(1, QString()) << false;
    QTest::newRow("data line with trailing space") << replaced(dataLine(1), dataLine(1) + QLatin1Char(' ')) << false;
    QTest::newRow("data line with leading space") << replaced(dataLine(1), QLatin1Char(' ') + dataLine(1)) << false;
    // Position 2 is the space after the first token; replacing it with two spaces leaves an empty
    // token between the first two bytes.
    QTest::newRow("data line with a doubled space")
        << replaced(dataLine(1), QString(dataLine(1)).replace(2, 1, QStringLiteral("  "))) << false;
    // Fifteen tokens take 15 * 3 - 1 = 44 characters, so left(44) drops exactly the last byte.
    QTest::newRow("15-byte data line") << replaced(dataLine(2), dataLine(2).left(44)) << false;
    QTest::newRow("17-byte data line") << replaced(dataLine(2), dataLine(2) + QStringLiteral(" 00")) << false;
    // Lower-case hex is accepted, matching the "a3" token that hexBytes converts.
    QTest::newRow("lower-case hex") << replaced(dataLine(2), dataLine(2).toLower()) << true;
    QTest::newRow("token wider than a byte")
        << replaced(dataLine(2), QString(dataLine(2)).replace(0, 2, QStringLiteral("100"))) << false;
    QTest::newRow("token with 0x prefix")
        << replaced(dataLine(2), QString(dataLine(2)).replace(0, 2, QStringLiteral("0x"))) << false;
    QTest::newRow("non-hex token")
        << replaced(dataLine(2), QString(dataLine(2)).replace(0, 2, QStringLiteral("G0"))) << false;
    // A trailing tab makes the last token malformed, so whitespace other than single spaces is not
    // skipped.
    QTest::newRow("tab-padded token")
        << replaced(dataLine(2), dataLine(2) + QLatin1Char('\t')) << false;

    // A second '=' is refused, yet "#:=" with empty key and value loads, so exactly one '=' is
    // required and neither side may be empty-checked.
    QTest::newRow("'=' in a header value") << replaced(QStringLiteral("#:FIRMWARE_NOTE"), QStringLiteral("#:FIRMWARE_NOTE=a=b")) << false;
    QTest::newRow("header without '='") << replaced(QStringLiteral("#:FIRMWARE_NOTE"), QStringLiteral("#:FIRMWARE_NOTE")) << false;
    QTest::newRow("header with empty key and value") << inserted(0, QStringLiteral("#:=")) << true;

    QTest::newRow("no CRYPTO_IV") << replaced(QStringLiteral("#:CRYPTO_IV")) << false;
    QTest::newRow("no MINIMUM_FLASH") << replaced(QStringLiteral("#:MINIMUM_FLASH")) << false;
    QTest::newRow("no MINIMUM_SRAM") << replaced(QStringLiteral("#:MINIMUM_SRAM")) << false;
    QTest::newRow("no PLATFORM_ID") << replaced(QStringLiteral("#:PLATFORM_ID")) << false;
    QTest::newRow("no DEVICE_ID") << replaced(QStringLiteral("#:DEVICE_ID")) << true;
    // The IV length is not checked when parsing, but its hex must be well formed; a trailing space
    // or an empty value fails.
    QTest::newRow("CRYPTO_IV of 3 bytes") << replaced(QStringLiteral("#:CRYPTO_IV"), QStringLiteral("#:CRYPTO_IV=01 02 03")) << true;
    QTest::newRow("CRYPTO_IV with trailing space") << replaced(QStringLiteral("#:CRYPTO_IV"), QStringLiteral("#:CRYPTO_IV=01 02 ")) << false;
    QTest::newRow("empty CRYPTO_IV") << replaced(QStringLiteral("#:CRYPTO_IV"), QStringLiteral("#:CRYPTO_IV=")) << false;
    QTest::newRow("MINIMUM_FLASH not hex") << replaced(QStringLiteral("#:MINIMUM_FLASH"), QStringLiteral("#:MINIMUM_FLASH=30G0")) << false;
    // 0x10000 needs seventeen bits, so MINIMUM_FLASH must fit in a quint16.
    QTest::newRow("MINIMUM_FLASH over 16 bits") << replaced(QStringLiteral("#:MINIMUM_FLASH"), QStringLiteral("#:MINIMUM_FLASH=10000")) << false;
    QTest::newRow("MINIMUM_SRAM not hex") << replaced(QStringLiteral("#:MINIMUM_SRAM"), QStringLiteral("#:MINIMUM_SRAM=x")) << false;
    // "04 20" loads even without the base value's padding, while "4 1" is refused although toBytes
    // accepts a one-digit token.
    QTest::newRow("PLATFORM_ID unpadded") << replaced(QStringLiteral("#:PLATFORM_ID"), QStringLiteral("#:PLATFORM_ID=04 20")) << true;
    QTest::newRow("PLATFORM_ID too short") << replaced(QStringLiteral("#:PLATFORM_ID"), QStringLiteral("#:PLATFORM_ID=4 1")) << false;
    QTest::newRow("PLATFORM_ID not hex") << replaced(QStringLiteral("#:PLATFORM_ID"), QStringLiteral("#:PLATFORM_ID=0Z 01")) << false;

    // The end marker is optional, and data after it still counts, as lineOrder confirms by size.
    QTest::newRow("no q") << replaced(QStringLiteral("q")) << true;
    QTest::newRow("data after q") << inserted(-1, dataLine(5)) << true;
    // Without an address the payload has nowhere to go.
    QTest::newRow("no @") << replaced(QStringLiteral("@")) << false;
    QTest::newRow("@ not hex") << replaced(QStringLiteral("@"), QStringLiteral("@D0X0")) << false;
    QTest::newRow("empty @") << replaced(QStringLiteral("@"), QStringLiteral("@")) << false;
    // Index 8 puts the address after dataLine(0); an address may come only before the first data
    // line, while two in a row before it are allowed.
    QTest::newRow("@ after data") << inserted(firstData + 1, QStringLiteral("@E000")) << false;
    QTest::newRow("two @ before data") << inserted(firstData, QStringLiteral("@E000")) << true;
    // mid(0, 7) keeps the six headers and "@D000" and drops every data line and "q".
    QTest::newRow("no data lines") << text(baseLines().mid(0, firstData)) << false;
    // 80 bytes end exactly at the top of the address space, or run past it.
    QTest::newRow("data ends at 0xFFFF") << replaced(QStringLiteral("@"), QStringLiteral("@FFB0")) << true;
    QTest::newRow("data runs past 0xFFFF") << replaced(QStringLiteral("@"), QStringLiteral("@FFC0")) << false;
    QTest::newRow("address over 16 bits") << replaced(QStringLiteral("@"), QStringLiteral("@10000")) << false;
}

void tst_FirmwareImage::parse()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, loads);

    FirmwareImage image;
    // Both the return value and loaded() must agree with the expected result.
    QCOMPARE(image.parse(file), loads);
    QCOMPARE(image.loaded(), loads);
}

void tst_FirmwareImage::parsedFields()
{
    FirmwareImage image;
    QVERIFY(image.parse(text(baseLines())));

    // Values are kept exactly as written, padding and all.
    QCOMPARE(image.headerValue(QStringLiteral("FIRMWARE_NOTE")), QStringLiteral("      "));
    QCOMPARE(image.headerValue(QStringLiteral("PLATFORM_ID")), QStringLiteral("04 03   "));
    QCOMPARE(image.headerValue(QStringLiteral("NO_SUCH_KEY")), QString());
    // Six header lines give six entries, so the header map holds keys without the "#:" prefix.
    QCOMPARE(image.header().size(), 6);

    QCOMPARE(image.loadAddress(), quint16(0xD000));
    QCOMPARE(image.minimumFlash(), quint16(0x3000));
    QCOMPARE(image.minimumSram(), quint16(0x0200));
    QCOMPARE(image.cryptoIv(), QByteArray::fromHex("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF"));
    QCOMPARE(image.platformMajor(), quint8(0x04));
    QCOMPARE(image.platformMinor(), quint8(0x03));

    // Five lines of 16 bytes give 80; the first byte is 00 from dataLine(0) and the last is 4F
    // from dataLine(4).
    QCOMPARE(image.data().size(), 80);
    QCOMPARE(image.data().left(3), QByteArray::fromHex("000102"));
    QCOMPARE(image.data().right(1), QByteArray::fromHex("4F"));

    // With 64-byte pages, 80 bytes make two pages, the second holding the remaining 16;
    // out-of-range indexes on either side return empty arrays.
    QCOMPARE(image.pageSize(), 64);
    QCOMPARE(image.pageCount(), 2);
    QCOMPARE(image.page(0), image.data().left(64));
    QCOMPARE(image.page(1), image.data().mid(64));
    QCOMPARE(image.page(1).size(), 16);
    QVERIFY(image.page(2).isEmpty());
    QVERIFY(image.page(-1).isEmpty());
    QCOMPARE(image.getPageAddress(0), quint16(0xD000));
    // Page addresses step by the page size from the load address: 0xD000 + 64 = 0xD040.
    QCOMPARE(image.getPageAddress(1), quint16(0xD040));
}

void tst_FirmwareImage::lineOrder()
{
    // A later duplicate key wins; the last "@" before the data counts; data
    // after "q" is still part of the image.
    QStringList lines = baseLines();
    // The duplicate MINIMUM_SRAM goes just before "@D000", so it is parsed after the original.
    lines.insert(lines.indexOf(QStringLiteral("@D000")), QStringLiteral("#:MINIMUM_SRAM=0400"));
    // "@C000" goes right after "@D000", so the data follows two addresses and the second one is
    // used.
    lines.insert(lines.indexOf(QStringLiteral("@D000")) + 1, QStringLiteral("@C000"));
    lines << dataLine(5);

    FirmwareImage image;
    QVERIFY(image.parse(text(lines)));
    QCOMPARE(image.minimumSram(), quint16(0x0400));
    QCOMPARE(image.loadAddress(), quint16(0xC000));
    // Six data lines of 16 bytes, the last after "q", give 96 bytes; passing nullptr to toBytes
    // means no success flag is wanted.
    QCOMPARE(image.data().size(), 96);
    QCOMPARE(image.data().right(16), FirmwareHex::toBytes(dataLine(5), nullptr));
}

void tst_FirmwareImage::failedParseLeavesNothingLoaded()
{
    FirmwareImage image;
    // A good parse first, so the failed parse below must clear earlier state rather than just
    // leave an empty object empty.
    QVERIFY(image.parse(text(baseLines())));
    QVERIFY(!image.parse(replaced(QStringLiteral("#:CRYPTO_IV"))));
    QVERIFY(!image.loaded());
    QVERIFY(image.data().isEmpty());
    QVERIFY(image.header().isEmpty());
    QVERIFY(image.cryptoIv().isEmpty());
    QCOMPARE(image.pageCount(), 0);
    QVERIFY(image.page(0).isEmpty());
}

void tst_FirmwareImage::loadFromDisk()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("image.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text(baseLines()));
    file.close();

    FirmwareImage image;
    QVERIFY(loadFirmwareImage(image, path));
    QCOMPARE(image.data().size(), 80);

    // A missing file also clears the image loaded just before, not only a bad parse.
    QVERIFY(!loadFirmwareImage(image, dir.filePath(QStringLiteral("missing.txt"))));
    QVERIFY(!image.loaded());
    QVERIFY(image.data().isEmpty());
}

void tst_FirmwareImage::hexBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("bytes") << QStringLiteral("1F 00 a3 FF") << true << QByteArray::fromHex("1F00A3FF");
    QTest::newRow("one digit") << QStringLiteral("7") << true << QByteArray::fromHex("07");
    // Leading zeros are allowed as long as the value fits in one byte, so "00FF" gives the single
    // byte FF.
    QTest::newRow("leading zeros") << QStringLiteral("00FF") << true << QByteArray::fromHex("FF");
    QTest::newRow("empty") << QString() << false << QByteArray();
    QTest::newRow("leading space") << QStringLiteral(" 1F") << false << QByteArray();
    QTest::newRow("trailing space") << QStringLiteral("1F ") << false << QByteArray();
    QTest::newRow("doubled space") << QStringLiteral("1F  00") << false << QByteArray();
    QTest::newRow("over a byte") << QStringLiteral("1F 100") << false << QByteArray();
    QTest::newRow("sign") << QStringLiteral("+1") << false << QByteArray();
    QTest::newRow("wildcard") << QStringLiteral("25 ??") << false << QByteArray();
}

void tst_FirmwareImage::hexBytes()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, bytes);

    // The flag starts opposite to the expected result, so the test fails if toBytes never writes
    // it.
    bool converted = !ok;
    QCOMPARE(FirmwareHex::toBytes(text, &converted), bytes);
    QCOMPARE(converted, ok);
}

void tst_FirmwareImage::embeddedImage_data()
{
    QTest::addColumn<int>("manufacturer");
    QTest::addColumn<int>("blockType");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("platformMajor");
    QTest::addColumn<int>("platformMinor");

    // Display names keep their double spaces exactly, since QCOMPARE matches them character for
    // character.
    QTest::newRow("Krone LSA-PLUS") << 0 << 0 << "Krone LSA-PLUS 10 pair"
                                    << ":/firmware/VL880_KRONE_LSAPLUS_S2_10PAIR.txt" << 4 << 1;
    QTest::newRow("Quante 10") << 5 << 0 << "Quante SID-C  10 pair"
                               << ":/firmware/VL880_QUANTE_SIDC_10PAIR.txt" << 4 << 1;
    QTest::newRow("Quante 20") << 5 << 1 << "Quante SID-C  20 pair"
                               << ":/firmware/VL880_QUANTE_SIDC_20PAIR.txt" << 4 << 3;
    QTest::newRow("R&M 10") << 6 << 0 << "R&M VS Compact  10 pair"
                            << ":/firmware/VL880_RANDM_VS_COMPACT_10PAIR.txt" << 4 << 1;
    QTest::newRow("R&M 20") << 6 << 1 << "R&M VS Compact  20 pair"
                            << ":/firmware/VL880_RANDM_VS_COMPACT_20PAIR.txt" << 4 << 3;
    QTest::newRow("R&M splitter") << 6 << 11 << "R&M VS Compact (Splitters)  16 pair"
                                  << ":/firmware/VL880_RANDM_VS_COMPACT_16PAIR_XC.txt" << 4 << 0x20;
    QTest::newRow("Krone HD") << 8 << 0 << "Krone HD  10 pair"
                              << ":/firmware/VL880_KRONE_LSAPLUS_HD180_10PAIR.txt" << 4 << 1;
}

void tst_FirmwareImage::embeddedImage()
{
    QFETCH(int, manufacturer);
    QFETCH(int, blockType);
    QFETCH(QString, displayName);
    QFETCH(QString, path);
    QFETCH(int, platformMajor);
    QFETCH(int, platformMinor);

    // Card index 0 is the only index that gets an image; unsupportedCard shows other indexes get
    // nothing.
    const FirmwareChoice choice = chooseFirmware(0, manufacturer, blockType);
    QCOMPARE(choice.displayName, displayName);
    QCOMPARE(choice.resourcePath, path);
    QVERIFY(choice.supported());

    FirmwareImage image;
    QVERIFY(loadFirmwareImage(image, path));
    QCOMPARE(image.data().size(), 8192);
    QCOMPARE(image.loadAddress(), quint16(0xD000));
    QCOMPARE(image.minimumFlash(), quint16(0x3000));
    QCOMPARE(image.minimumSram(), quint16(0x0200));
    QCOMPARE(image.cryptoIv().size(), 16);
    // 512 data lines of 16 bytes make 8192 bytes, and 8192 / 64 gives 128 full pages.
    QCOMPARE(image.pageCount(), 128);
    QCOMPARE(image.page(127).size(), 64);
    // The last page starts at 0xD000 + 127 * 64 = 0xD000 + 0x1FC0 = 0xEFC0.
    QCOMPARE(image.getPageAddress(127), quint16(0xEFC0));
    QCOMPARE(int(image.platformMajor()), platformMajor);
    QCOMPARE(int(image.platformMinor()), platformMinor);

    // The image says which block it is for, in its own header.
    const QString base = QFileInfo(path).completeBaseName();
    // The header values are padded, so they are trimmed before comparing; the block and driver
    // codes are read as hex.
    QCOMPARE(image.headerValue(QStringLiteral("VL880_OBJECT")).trimmed(), base);
    QCOMPARE(image.headerValue(QStringLiteral("VL880_BLOCK")).trimmed().toInt(nullptr, 16), manufacturer);
    QCOMPARE(image.headerValue(QStringLiteral("VL880_DRIVER")).trimmed().toInt(nullptr, 16), blockType);
    QVERIFY(image.headerValue(QStringLiteral("DEVICE_ID")).startsWith(QStringLiteral("25 53 ??")));

    // The shipped layout: 26084 bytes, CR LF, the first fourteen header lines
    // padded to 61 characters, "@D000" then 512 data lines and "q".
    const QByteArray raw = rawResource(path);
    QCOMPARE(raw.size(), 26084);
    QVERIFY(raw.endsWith("\r\nq\r\n"));
    // Splitting on '\n' leaves each line with its '\r' and adds an empty last element after the
    // final CR LF, hence 17 headers + "@D000" + 512 data + "q" + 1.
    const QList<QByteArray> lines = raw.split('\n');
    QCOMPARE(lines.size(), 17 + 1 + 512 + 1 + 1);
    for (int i = 0; i < 14; ++i)
        QCOMPARE(lines.at(i).size(), 61 + 1);
    QCOMPARE(lines.at(14), QByteArray("#:MINIMUM_FLASH=3000\r"));
    QCOMPARE(lines.at(15), QByteArray("#:MINIMUM_SRAM=0200\r"));
    QVERIFY(lines.at(16).startsWith("#:CRYPTO_IV="));
    QCOMPARE(lines.at(17), QByteArray("@D000\r"));
}

void tst_FirmwareImage::embeddedImagesDiffer()
{
    QSet<QByteArray> payloads;
    QSet<QByteArray> ivs;
    // Each target must load; the resource path is printed if one fails.
    for (const FirmwareTarget &target : firmwareTargets()) {
        FirmwareImage image;
        QVERIFY2(loadFirmwareImage(image, target.resourcePath), qPrintable(target.resourcePath));
        payloads.insert(image.data());
        ivs.insert(image.cryptoIv());
    }
    QCOMPARE(firmwareTargets().size(), 7);
    // A set drops duplicates, so seven entries mean every payload and every IV differ across the
    // seven targets.
    QCOMPARE(payloads.size(), 7);
    QCOMPARE(ivs.size(), 7);
}

void tst_FirmwareImage::unsupportedCard_data()
{
    QTest::addColumn<int>("cardIndex");
    QTest::addColumn<int>("manufacturer");
    QTest::addColumn<int>("blockType");
    QTest::addColumn<QString>("displayName");

    // Known manufacturers paired with block types not in the table come back as "Unknown", as does
    // a manufacturer that is missing or negative.
    QTest::newRow("R&M block type 2") << 0 << 6 << 2 << "Unknown";
    QTest::newRow("Krone HD block type 1") << 0 << 8 << 1 << "Unknown";
    QTest::newRow("unknown manufacturer") << 0 << 1 << 0 << "Unknown";
    QTest::newRow("negative codes") << 0 << -1 << -1 << "Unknown";
    // Only the first card is looked up, whatever block it has.
    QTest::newRow("second card, known block") << 1 << 6 << 0 << "";
    QTest::newRow("third card, splitter block") << 2 << 6 << 11 << "";
}

void tst_FirmwareImage::unsupportedCard()
{
    QFETCH(int, cardIndex);
    QFETCH(int, manufacturer);
    QFETCH(int, blockType);
    QFETCH(QString, displayName);

    const FirmwareChoice choice = chooseFirmware(cardIndex, manufacturer, blockType);
    QCOMPARE(choice.displayName, displayName);
    // Every unsupported case, whichever name it gets, has no resource path and reports supported()
    // as false.
    QVERIFY(choice.resourcePath.isEmpty());
    QVERIFY(!choice.supported());
}

// Runs the tests without a GUI application object; the moc include is needed because the Q_OBJECT
// class lives in this source file.
QTEST_GUILESS_MAIN(tst_FirmwareImage)
#include "tst_firmware_image.moc"

// GPS sentence decoding: line assembly from serial chunks and acceptance of
// recommended-minimum sentences.

#include "link/gps_decoder.h"

#include <QtTest>

namespace {

// The receiver's own line ending.
QByteArray crlf(const QByteArray &line)
{
    return line + "\r\n";
}

// A fix that every rejection test starts from, so "changes nothing" is visible.
const QString kEarlierFix =
    QStringLiteral("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A");

struct Fields
{
    QString sentence, latitude, longitude, time, date;
};

Fields fieldsOf(const GpsDecoder &gps)
{
    return {gps.sentence(), gps.latitude(), gps.longitude(), gps.time(), gps.date()};
}

// Feeds chunks as the controller's receive cycle does and returns what it
// would emit: how many chunks ended with an accepted sentence, and the
// latitudes it would emit, one per such chunk.
QStringList latitudesEmitted(GpsDecoder &gps, const QList<QByteArray> &chunks)
{
    QStringList emitted;
    for (const QByteArray &chunk : chunks) {
        // Cleared for each chunk, so a sentence accepted in an earlier chunk is not reported again
        // for a later one.
        bool fix = false;
        // addBytes returns true only when the chunk contained a line feed; otherwise nothing is
        // taken and the bytes wait for the next chunk.
        if (gps.addBytes(chunk)) {
            // Every queued line is parsed even after one is accepted: parseLine sits before || so
            // short-circuiting cannot skip it. The latitude read afterwards is the last accepted
            // line's, e.g. fixA then fixB in one chunk emits only 2222.222:N.
            while (gps.hasLine())
                fix = gps.parseLine(gps.takeLine()) || fix;
        }
        // At most one entry per chunk, however many sentences the chunk carried.
        if (fix)
            emitted.append(gps.latitude());
    }
    return emitted;
}

} // namespace

class tst_GpsDecoder : public QObject
{
    Q_OBJECT

private slots:
    void acceptedSentences_data();
    void acceptedSentences();
    void rejectedLinesChangeNothing_data();
    void rejectedLinesChangeNothing();
    void lineAssembly_data();
    void lineAssembly();
    void chunksEmitLastAcceptedOnce_data();
    void chunksEmitLastAcceptedOnce();
    void resetClearsQueueAndFields();
};

void tst_GpsDecoder::acceptedSentences_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QString>("latitude");
    QTest::addColumn<QString>("longitude");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("date");

    // Latitude and longitude come back as value and hemisphere joined by a colon, while time and
    // date are the raw fields, here 123519 and 230394.
    QTest::newRow("GPRMC with checksum") << kEarlierFix << "$GPRMC" << "4807.038:N"
                                         << "01131.000:E" << "123519" << "230394";
    // The GN talker is accepted like GP, and the sentence field keeps whichever talker was sent.
    QTest::newRow("GNRMC like GPRMC")
        << "$GNRMC,093015.00,A,5130.1234,N,00007.5678,W,0.02,,121226,,,A*4C"
        << "$GNRMC" << "5130.1234:N" << "00007.5678:W" << "093015.00" << "121226";
    // Status V is still accepted as long as the latitude field is usable.
    QTest::newRow("status V with a latitude")
        << "$GPRMC,235959.50,V,3345.6789,S,15112.3456,E,,,311299,,,N*5D"
        << "$GPRMC" << "3345.6789:S" << "15112.3456:E" << "235959.50" << "311299";
    // Checksum hex digits match without regard to case: 5d and 5D both pass.
    QTest::newRow("lowercase checksum digits")
        << "$GPRMC,235959.50,V,3345.6789,S,15112.3456,E,,,311299,,,N*5d"
        << "$GPRMC" << "3345.6789:S" << "15112.3456:E" << "235959.50" << "311299";
    // Without an asterisk there is no checksum to verify and the line is taken.
    QTest::newRow("no checksum")
        << "$GPRMC,101010,A,5130.1,N,00007.5,W,,,121226" << "$GPRMC" << "5130.1:N"
        << "00007.5:W" << "101010" << "121226";
    // The checksum may follow the tenth field directly; the date is then read without it.
    QTest::newRow("checksum right after the date")
        << "$GPRMC,101010,A,4807.038,N,01131.000,E,,,010203*1E" << "$GPRMC" << "4807.038:N"
        << "01131.000:E" << "101010" << "010203";
    // Ten comma-separated fields are enough: the date comes back empty instead of the line being
    // refused. Compare the nine-field row among the rejections.
    QTest::newRow("ten fields, empty date")
        << "$GPRMC,101010,A,4807.038,N,01131.000,E,,,*1E" << "$GPRMC" << "4807.038:N"
        << "01131.000:E" << "101010" << "";
}

void tst_GpsDecoder::acceptedSentences()
{
    QFETCH(QString, line);
    QFETCH(QString, sentence);
    QFETCH(QString, latitude);
    QFETCH(QString, longitude);
    QFETCH(QString, time);
    QFETCH(QString, date);

    // A fresh decoder per row, so each line is judged with no earlier state.
    GpsDecoder gps;
    QVERIFY(gps.parseLine(line));
    QCOMPARE(gps.sentence(), sentence);
    QCOMPARE(gps.latitude(), latitude);
    QCOMPARE(gps.longitude(), longitude);
    QCOMPARE(gps.time(), time);
    QCOMPARE(gps.date(), date);
}

void tst_GpsDecoder::rejectedLinesChangeNothing_data()
{
    QTest::addColumn<QString>("line");

    // Refused although status V lines with a latitude are accepted: the latitude field itself must
    // not be empty.
    QTest::newRow("no fix, empty latitude") << "$GPRMC,101010,V,,,,,,,121226,,,N*56";
    // A four-character latitude is refused, while six characters (5130.1) and eight (4807.038) are
    // accepted.
    QTest::newRow("four-character latitude") << "$GPRMC,101010,A,4807,N,01131.000,E,,,121226,,,A*62";
    QTest::newRow("other sentence type")
        << "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
    // Talker and type are matched case-sensitively, and the $ must be the first character.
    QTest::newRow("lowercase talker") << "$gprmc,101010,A,4807.038,N,01131.000,E,,,121226";
    QTest::newRow("no leading $") << "GPRMC,101010,A,4807.038,N,01131.000,E,,,121226";
    QTest::newRow("empty line") << "";
    // Control and high bytes around a stray $, comma and asterisk must be refused like any other
    // malformed line.
    QTest::newRow("garbage") << QString::fromLatin1("\x01\xff$,,*");
    // Both have a usable latitude but too few fields, nine and four, against the ten that the
    // empty-date row shows are enough.
    QTest::newRow("long latitude, nine fields") << "$GPRMC,101010,A,4807.038,N,01131.000,E,,";
    QTest::newRow("long latitude, four fields") << "$GPRMC,101010,A,4807.038";
    // A mismatch is caught both when the stated value changes (6A to 6B) and when a covered
    // character changes under an unchanged 6A.
    QTest::newRow("checksum does not match")
        << "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6B";
    QTest::newRow("digit flipped in a covered field")
        << "$GPRMC,123519,A,4807.088,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
    // The checksum must be two hex digits: one digit, or a non-hex G, is refused.
    QTest::newRow("one checksum digit")
        << "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6";
    QTest::newRow("non-hex checksum")
        << "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*G1";
    // Two sentences run together on one line are refused as a whole, even though the first one is
    // valid with its checksum.
    QTest::newRow("two lines run together")
        << "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A$GPRMC,1";
}

void tst_GpsDecoder::rejectedLinesChangeNothing()
{
    QFETCH(QString, line);

    GpsDecoder gps;
    // Starting from an accepted sentence makes any rejection that cleared or partly overwrote
    // fields show up as a difference.
    QVERIFY(gps.parseLine(kEarlierFix));
    const Fields before = fieldsOf(gps);
    QVERIFY(!gps.parseLine(line));
    const Fields after = fieldsOf(gps);
    QCOMPARE(after.sentence, before.sentence);
    QCOMPARE(after.latitude, before.latitude);
    QCOMPARE(after.longitude, before.longitude);
    QCOMPARE(after.time, before.time);
    QCOMPARE(after.date, before.date);
}

void tst_GpsDecoder::lineAssembly_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<bool>>("chunkHadLineFeed");
    QTest::addColumn<QStringList>("lines");

    // Each row lists the chunks, whether addBytes should report a line feed for each chunk, and
    // the lines taken in order.
    QTest::newRow("carriage returns never reach a line")
        << QList<QByteArray>{"ab\r\ncd\r\n"} << QList<bool>{true} << QStringList{"ab", "cd"};
    // A \r ending one chunk and the \n starting the next still end one line; the trailing $GP
    // stays pending.
    QTest::newRow("half a line waits for the rest")
        << QList<QByteArray>{"$GPR", "MC,1\r", "\n$GP"} << QList<bool>{false, false, true}
        << QStringList{"$GPRMC,1"};
    // A lone \n and a \r\n each yield an empty line, which is queued rather than dropped.
    QTest::newRow("empty lines")
        << QList<QByteArray>{"\n\r\n"} << QList<bool>{true} << QStringList{"", ""};
    // Bytes above 0x7F map one to one to Latin-1 characters, so two bytes give a two-character
    // line.
    QTest::newRow("high bytes one character each")
        << QList<QByteArray>{"\xB0\xFF\n"} << QList<bool>{true}
        << QStringList{QString::fromLatin1("\xB0\xFF")};
}

void tst_GpsDecoder::lineAssembly()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<bool>, chunkHadLineFeed);
    QFETCH(QStringList, lines);

    GpsDecoder gps;
    QStringList got;
    for (int i = 0; i < chunks.size(); ++i) {
        QCOMPARE(gps.addBytes(chunks.at(i)), chunkHadLineFeed.at(i));
        while (gps.hasLine())
            got.append(gps.takeLine());
    }
    QCOMPARE(got, lines);
    QCOMPARE(gps.takeLine(), QString());   // an unfinished line stays queued
}

void tst_GpsDecoder::chunksEmitLastAcceptedOnce_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("emitted");

    // Sentences without checksums that differ in talker, time and latitude, so the emitted
    // latitude tells which one was accepted last.
    const QByteArray fixA = crlf("$GPRMC,101010,A,1111.111,N,00007.5,W,,,121226");
    const QByteArray fixB = crlf("$GNRMC,101011,A,2222.222,N,00007.5,W,,,121226");
    const QByteArray gga =
        crlf("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47");
    // The same flipped digit as in the rejection rows, so its *6A checksum fails.
    const QByteArray corrupt =
        crlf("$GPRMC,123519,A,4807.088,N,01131.000,E,022.4,084.4,230394,003.1,W*6A");

    QTest::newRow("several sentences in one chunk")
        << QList<QByteArray>{fixA + gga + fixB + gga} << QStringList{"2222.222:N"};
    // Cuts at bytes 10 and 30 fall inside the sentence; only the last chunk carries the CRLF, so
    // there is one emission.
    QTest::newRow("sentence split over three chunks")
        << QList<QByteArray>{fixA.left(10), fixA.mid(10, 20), fixA.mid(30)}
        << QStringList{"1111.111:N"};
    // The refused line after fixA leaves the latitude fixA set, and that chunk still counts as one
    // emission.
    QTest::newRow("corrupted sentence after a good one")
        << QList<QByteArray>{fixA + corrupt} << QStringList{"1111.111:N"};
    QTest::newRow("only other sentences") << QList<QByteArray>{gga + gga} << QStringList{};
    // The GGA-only middle chunk adds no entry, so entries match chunks with an accepted sentence,
    // not chunks received.
    QTest::newRow("one per chunk")
        << QList<QByteArray>{fixA, gga, fixB} << QStringList{"1111.111:N", "2222.222:N"};
}

void tst_GpsDecoder::chunksEmitLastAcceptedOnce()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, emitted);

    GpsDecoder gps;
    QCOMPARE(latitudesEmitted(gps, chunks), emitted);
    // Every row's data ends in CRLF, so nothing may remain queued.
    QVERIFY(!gps.hasLine());
}

void tst_GpsDecoder::resetClearsQueueAndFields()
{
    GpsDecoder gps;
    QVERIFY(gps.parseLine(kEarlierFix));
    // No line feed: these bytes stay pending in the decoder until reset.
    gps.addBytes("$GPRMC,half a line");
    gps.reset();
    // Every field is cleared by reset, not just the pending bytes.
    QVERIFY(gps.sentence().isEmpty());
    QVERIFY(gps.latitude().isEmpty());
    QVERIFY(gps.longitude().isEmpty());
    QVERIFY(gps.time().isEmpty());
    QVERIFY(gps.date().isEmpty());
    // The half line from before the reset must not prefix the next one.
    gps.addBytes(crlf(kEarlierFix.toLatin1()));
    // The line must come back exactly, with no leftover bytes in front and the CRLF removed.
    QCOMPARE(gps.takeLine(), kEarlierFix);
}

QTEST_APPLESS_MAIN(tst_GpsDecoder)
#include "tst_gps_decoder.moc"

// The simulated GPS receiver: NMEA lines once a second on the GPS path, a fix
// after the configured delay, valid checksums unless a fault asks otherwise.

#include "sim/sim_gps.h"
#include "sim_host_probe.h"

#include <QtTest>

namespace {

// One second in microseconds; NMEA bursts come once a second.
constexpr qint64 kSecondUs = 1000 * 1000;

// Builds a driver with one controller whose gps object is gpsJson, and switches to the manual
// clock so bursts appear only as far as the test moves simulated time.
std::unique_ptr<SimDriver> makeDriver(const QByteArray& gpsJson)
{
    QString error;
    auto driver = SimDriver::fromScenarioJson("{\"controllers\": [{\"gps\": " + gpsJson + "}]}", &error);
    if (!driver) {
        qWarning() << "scenario rejected:" << error;
        return nullptr;
    }
    driver->setManualClock(true);
    return driver;
}

// Splits received text into lines; false if a line lacks its CR LF ending.
bool splitLines(const QByteArray& text, QList<QByteArray>* lines)
{
    // Each line must end in CR LF; the CR is stripped before the line is appended. A LF at the
    // very start or after any other byte fails, and leftover text without a LF fails too, though
    // earlier lines are already appended: "A\r\nB" appends "A" and returns false.
    QByteArray rest = text;
    int end;
    while ((end = rest.indexOf('\n')) >= 0) {
        if (end == 0 || rest.at(end - 1) != '\r')
            return false;
        lines->append(rest.left(end - 1));
        rest.remove(0, end + 1);
    }
    return rest.isEmpty();
}

bool checksumMatches(const QByteArray& line)
{
    // The checksum covers the text between '$' and the last '*'; checksumSuffix of that text must
    // equal everything from the '*' on, star included.
    const int star = line.lastIndexOf('*');
    return line.startsWith('$') && star > 0
            && SimGps::checksumSuffix(line.mid(1, star - 1)) == line.mid(star);
}

QList<QByteArray> fieldsOf(const QByteArray& line)
{
    // Cuts the checksum at the last '*' and splits on commas, so field 0 is the sentence tag such
    // as "$GPRMC".
    return line.left(line.lastIndexOf('*')).split(',');
}

} // namespace

class tst_SimGps : public QObject {
    Q_OBJECT

private slots:
    void checksumOfAWellKnownSentence();
    void angleFields_data();
    void angleFields();
    void burstsBeforeAndAfterTheFix();
    void talkerIdAndSentenceChoice();
    void badChecksumFault();
    void neverAFix();
    void onlyOnTheGpsPath();
};

void tst_SimGps::checksumOfAWellKnownSentence()
{
    // checksumSuffix yields '*' plus two hex digits; sentence wraps its argument with '$', that
    // suffix and CR LF.
    QCOMPARE(SimGps::checksumSuffix("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"),
             QByteArray("*6A"));
    QCOMPARE(SimGps::sentence("GPGSV,1,1,00"), QByteArray("$GPGSV,1,1,00*79\r\n"));
}

void tst_SimGps::angleFields_data()
{
    QTest::addColumn<double>("degrees");
    QTest::addColumn<bool>("latitude");
    QTest::addColumn<QByteArray>("field");

    // Latitude prints as ddmm.mmmm and longitude as dddmm.mmmm, with the hemisphere from the sign.
    // For -33.856784: 0.856784 × 60 = 51.40704 minutes, giving "3351.4070,S". For 47.9999999 the
    // minutes 59.999994 round to 60.0000 at four places and carry into the degrees.
    QTest::newRow("south") << -33.856784 << true << QByteArray("3351.4070,S");
    QTest::newRow("east") << 151.215297 << false << QByteArray("15112.9178,E");
    QTest::newRow("north, small") << 0.5 << true << QByteArray("0030.0000,N");
    QTest::newRow("west") << -8.25 << false << QByteArray("00815.0000,W");
    QTest::newRow("minutes round up to a degree") << 47.9999999 << true << QByteArray("4800.0000,N");
}

void tst_SimGps::angleFields()
{
    QFETCH(double, degrees);
    QFETCH(bool, latitude);
    QFETCH(QByteArray, field);
    QCOMPARE(latitude ? SimGps::latitudeField(degrees) : SimGps::longitudeField(degrees), field);
}

void tst_SimGps::burstsBeforeAndAfterTheFix()
{
    auto driver = makeDriver(R"({"fixDelayMs": 2500, "latitude": -33.856784, "longitude": 151.215297,
                                 "utc": "2026-12-12T09:30:00Z"})");
    QVERIFY(driver);
    // fixDelayMs 2500 puts the fix between the bursts at 2 s and 3 s, so the first two RMC
    // sentences are void with empty position fields and the third is valid with the configured
    // position. Each burst's time field advances one second from the configured UTC time, and the
    // date field is that day in ddmmyy form.
    SimHostProbe host(*driver);
    host.selectGps();
    host.run(kSecondUs / 2);
    QCOMPARE(host.rx(), QByteArray());   // the first burst comes a second after power-up

    host.run(3 * kSecondUs);
    QList<QByteArray> lines;
    QVERIFY2(splitLines(host.rx(), &lines), host.rx());
    QCOMPARE(lines.size(), 9);           // GGA, RMC, GSV at 1 s, 2 s and 3 s
    QList<QByteArray> rmc;
    for (const QByteArray& line : lines) {
        QVERIFY2(checksumMatches(line), line);
        if (line.startsWith("$GPRMC"))
            rmc.append(line);
    }
    QCOMPARE(rmc.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QList<QByteArray> f = fieldsOf(rmc[i]);
        // Thirteen fields, counting the tag in field 0.
        QCOMPARE(f.size(), 13);
        QCOMPARE(f[1], "09300" + QByteArray::number(i + 1) + ".00");
        QCOMPARE(f[9], QByteArray("121226"));
        const bool fix = i == 2;
        QCOMPARE(f[2], QByteArray(fix ? "A" : "V"));
        QCOMPARE(f[3], QByteArray(fix ? "3351.4070" : ""));
        QCOMPARE(f[4], QByteArray(fix ? "S" : ""));
        QCOMPARE(f[5], QByteArray(fix ? "15112.9178" : ""));
        QCOMPARE(f[6], QByteArray(fix ? "E" : ""));
    }
    QVERIFY(driver->state(0).gpsFix);
}

void tst_SimGps::talkerIdAndSentenceChoice()
{
    // otherSentences false leaves only RMC in each burst, and fixDelayMs 0 gives a valid fix from
    // the first one; 2.5 s yields two bursts.
    auto driver = makeDriver(R"({"fixDelayMs": 0, "talkerId": "GN", "otherSentences": false})");
    QVERIFY(driver);
    SimHostProbe host(*driver);
    host.selectGps();
    host.run(2 * kSecondUs + 500 * 1000);
    QList<QByteArray> lines;
    QVERIFY(splitLines(host.rx(), &lines));
    QCOMPARE(lines.size(), 2);
    for (const QByteArray& line : lines) {
        QVERIFY(line.startsWith("$GNRMC,"));
        QVERIFY(checksumMatches(line));
        QCOMPARE(fieldsOf(line)[2], QByteArray("A"));
    }
}

void tst_SimGps::badChecksumFault()
{
    // badChecksumEvery 2 spoils every second sentence, starting with the second, over four
    // one-sentence bursts.
    auto driver = makeDriver(R"({"fixDelayMs": 0, "badChecksumEvery": 2, "otherSentences": false})");
    QVERIFY(driver);
    SimHostProbe host(*driver);
    host.selectGps();
    host.run(4 * kSecondUs + 500 * 1000);
    QList<QByteArray> lines;
    QVERIFY(splitLines(host.rx(), &lines));
    QCOMPARE(lines.size(), 4);
    QVector<bool> good;
    for (const QByteArray& line : lines)
        good.append(checksumMatches(line));
    QCOMPARE(good, (QVector<bool>{true, false, true, false}));
}

void tst_SimGps::neverAFix()
{
    // fixDelayMs -1 means no fix ever: ten bursts of three lines in 10.5 s, each RMC void.
    auto driver = makeDriver(R"({"fixDelayMs": -1})");
    QVERIFY(driver);
    SimHostProbe host(*driver);
    host.selectGps();
    host.run(10 * kSecondUs + 500 * 1000);
    QList<QByteArray> lines;
    QVERIFY(splitLines(host.rx(), &lines));
    QCOMPARE(lines.size(), 30);
    for (const QByteArray& line : lines)
        if (line.startsWith("$GPRMC"))
            QCOMPARE(fieldsOf(line)[2], QByteArray("V"));
    QVERIFY(!driver->state(0).gpsFix);
}

void tst_SimGps::onlyOnTheGpsPath()
{
    // On the line-card path no GPS text reaches the host.
    auto driver = makeDriver(R"({"fixDelayMs": 0})");
    QVERIFY(driver);
    SimHostProbe host(*driver);
    host.selectLineCards();
    host.run(3 * kSecondUs);
    QCOMPARE(host.rx(), QByteArray());

    // Switching away in the middle of a burst cuts it off.
    host.selectGps();
    // A little over a second on the GPS path puts a burst under way when GPS is deselected. The
    // text is non-empty, lacks its CR LF ending and stays under 40 bytes after three more seconds,
    // so no later burst arrives either.
    host.run(kSecondUs + 20 * 1000);
    host.setMasks(QByteArray::fromHex("2233"));  // GPS deselected
    host.run(3 * kSecondUs);
    QVERIFY(!host.rx().isEmpty());
    QVERIFY(!host.rx().endsWith("\r\n"));
    QVERIFY(host.rx().size() < 40);
}

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication; the moc include serves the Q_OBJECT
// class declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_SimGps)
#include "tst_sim_gps.moc"

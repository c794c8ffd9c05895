// The signed result file: what save writes, that verify accepts exactly the
// files it wrote, and that a failed save never leaves a damaged file behind.

#include "mapper/export_csv.h"
#include "result_job_fixture.h"
#include "sha256_resumable.h"

#include "support/file_dialog_answerer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Fixed save time shared by every test, so file names and header lines come out the same on each
// run; every expected default file name starts with this string.
const QString saveTime = QStringLiteral("20261212_102030");

// Returns an empty array when the file cannot be opened, so a missing file shows up as a failed
// comparison rather than an error here.
QByteArray readAll(const QString& fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates first and reports success only when every byte was written, so a short write counts as
// failure.
bool writeAll(const QString& fileName, const QByteArray& data)
{
    QFile f(fileName);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Splitting on line feeds leaves one empty piece after the final line feed; dropping it makes a
// file of N terminated lines give exactly N entries, while any carriage returns stay inside the
// lines.
QStringList linesOf(const QByteArray& data)
{
    QStringList lines = QString::fromUtf8(data).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A job with both cables, several cards, every kind of result and one cell
// not committed yet.
void fillMixedJob(ResultJob& job)
{
    // addCard numbers cards per cable: this X card and the C card below both show block number 0
    // in the saved rows, while the second X card shows 1.
    const int x0 = job.addCard("X");
    job.addSuccess("X", x0, 1);
    job.addCell("X", x0, 2, {3, "A", "X", 3, "B", "X"}, "P/P", "3", "error-committed");
    // The trailing true, 2, 2 mark the cell committed and become the two leg-flag columns, as the
    // expected row for pair 3 ends in 0,2,2.
    job.addCell("X", x0, 3, {0, "", "", 0, "", ""}, "N/N", "?/?", "absent-committed", true, 2, 2);
    // Passing false leaves the cell uncommitted, so the saved file has no row for it.
    job.addCell("X", x0, 4, {0, "", "", 0, "", ""}, "/", "", "none", false);
    const int x1 = job.addCard("X");
    job.addCell("X", x1, 11, {11, "B", "X", 11, "A", "X"}, "V/V", "11B/11A", "error-committed", true, 8, 0);
    job.addSuccess("X", x1, 12);
    const int c0 = job.addCard("C");
    job.addCell("C", c0, 21, {21, "A", "X", 21, "B", "X"}, "S/S", "21/21", "error-committed");
    job.addSuccess("C", c0, 22);
}

} // namespace

// Qt Test class: each private slot is one test, and each slot ending in _data fills the table that
// the slot of the same name without _data runs once per row.
class tst_ExportCSV : public QObject {
    Q_OBJECT

private slots:
    void randomStringComesFromTheSeededGenerator();
    void savedJobHasTheFileLayoutAndVerifies();
    void everyChangedCharacterFailsVerification();
    void tamperings_data();
    void tamperings();
    void writtenFormsVerify_data();
    void writtenFormsVerify();
    void unreadableFileFailsVerification();
    void nothingCommittedGivesTwelveLines();
    void defaultFileName_data();
    void defaultFileName();
    void typedNamesKeptInTheHeader();
    void statusColumns_data();
    void statusColumns();
    void talkerColumns_data();
    void talkerColumns();
    void sameSecondAutoSaveReplacesTheFile();
    void saveIntoMissingDirectoryFails();
    void writeFailureKeepsThePreviousFile();
    void nextSaveRemovesWhatAKilledSaveLeft();
    void manualSaveAsksForTheFile();
    void cancelledSaveWritesNothing();
};

// The random string is fixed when an ExportCSV is constructed from the std::rand sequence, so
// reseeding before each construction decides it: the same seed gives equal strings, a different
// seed a different one.
void tst_ExportCSV::randomStringComesFromTheSeededGenerator()
{
    std::srand(4242);
    ExportCSV first;
    std::srand(4242);
    ExportCSV again;
    std::srand(777);
    ExportCSV other;

    const QRegularExpression hex64("^[0-9a-f]{64}$");
    QVERIFY(hex64.match(first.randomString()).hasMatch());
    QCOMPARE(again.randomString(), first.randomString());
    QVERIFY(other.randomString() != first.randomString());
    // Before any save or verify there is no last file name.
    QVERIFY(first.lastFileName().isEmpty());
}

void tst_ExportCSV::savedJobHasTheFileLayoutAndVerifies()
{
    QTemporaryDir dir;
    ResultJob job;
    fillMixedJob(job);
    // The talker card goes into the job, yet the expected rows below hold only X and C cables.
    const int talkerCard = job.addCard("T"); // talker rows are never written
    Q_UNUSED(talkerCard)
    ExportCSV writer;

    // saveAutomatic writes to the default path, which the job builds from the save time and its
    // exchange and site, here "Exchange" and "Site".
    QVERIFY(job.saveAutomatic(writer, dir.path(), saveTime));
    const QString file = ExportCSV::defaultFilePath(dir.path(), saveTime, "Exchange", "Site");
    const QByteArray data = readAll(file);
    // The writer ends lines with bare line feeds and terminates the last line too; verify accepts
    // carriage returns before line feeds only when they are added afterwards.
    QVERIFY(!data.contains('\r'));
    QVERIFY(data.endsWith('\n'));

    // The file layout by line index: 0 digest, 1 random, 2 to 9 header comments, 10 empty, 11
    // column header, 12 on the data rows.
    const QStringList lines = linesOf(data);
    const QStringList expected{
        "random=" + writer.randomString(),
        "# DateTime Test Done:2026-12-12 10:20:30",
        "# DateTime GPS:12/12/26 10:20:30",
        "# Latitude:3748.1234:S",
        "# Longitude:14457.5678:E",
        "# Listener Exchange:Exchange",
        "# Listener Site:Site",
        "# Listener Layout:Normal",
        "# Talker Layout:Normal",
        "",
        "ListenerPair,ListenerSide,Status,TalkerPair,TalkerSide,ListenerPair,ListenerSide,Status,"
        "TalkerPair,TalkerSide,Linecard Block Number,Linecard A Leg Flag,Linecard B Leg Flag",
        // X before C; card index per cable; the uncommitted pair 4 is left out.
        "1,AX,-,1,AX,1,BX,-,1,BX,0,0,0",
        "2,AX,P,3,AX,2,BX,P,3,BX,0,0,0",
        "3,AX,N,?,,3,BX,N,?,,0,2,2",
        "11,AX,V,11,BX,11,BX,V,11,AX,1,8,0",
        "12,AX,-,12,AX,12,BX,-,12,BX,1,0,0",
        "21,AC,S,21,AX,21,BC,S,21,BX,0,0,0",
        "22,AC,-,22,AC,22,BC,-,22,BC,0,0,0",
    };
    QCOMPARE(lines.mid(1), expected);
    QVERIFY(QRegularExpression("^digest=[0-9a-f]{64}$").match(lines.first()).hasMatch());

    // The digest covers the random line and the body, under the key.
    const int bodyStart = data.indexOf('\n', data.indexOf('\n') + 1) + 1;
    // mid(7) drops the seven characters of "digest=", leaving the hex digest to compare with
    // digestOf over the random string and the body.
    QCOMPARE(lines.first().mid(7).toLatin1(),
             ExportCSV::digestOf(writer.randomString().toLatin1(), data.mid(bodyStart)));

    // A new instance knows nothing of the writer's random string, so everything verify checks must
    // come from the file and the class itself.
    ExportCSV checker; // a fresh one, as the open actions make
    QVERIFY(checker.verify(file));
    // lastFileName records the path just verified.
    QCOMPARE(checker.lastFileName(), file);
}

// Verification must fail after any single-byte change anywhere in the file, checked one byte at a
// time.
void tst_ExportCSV::everyChangedCharacterFailsVerification()
{
    QTemporaryDir dir;
    ResultJob job;
    fillMixedJob(job);
    ExportCSV writer;
    QVERIFY(job.saveAutomatic(writer, dir.path(), saveTime));
    const QByteArray good = readAll(ExportCSV::defaultFilePath(dir.path(), saveTime, "Exchange", "Site"));
    const QString probe = dir.filePath("probe.csv");

    // Every character of every line, the digest line included.
    for (int i = 0; i < good.size(); ++i) {
        // Line feeds are skipped; removing, adding or moving whole lines is covered by the
        // tamperings rows.
        if (good.at(i) == '\n')
            continue;
        QByteArray changed = good;
        // Writing 'b' over an 'a' guarantees the byte really differs from the original.
        changed[i] = good.at(i) == 'a' ? 'b' : 'a';
        QVERIFY(writeAll(probe, changed));
        if (writer.verify(probe))
            QFAIL(qPrintable(QString("a change at byte %1 still verifies").arg(i)));
    }
}

// Each row names a change that tampered applies, or that lengthExtended makes for "extend", and
// whether verify must still accept the result; only carriage returns placed directly before line
// feeds are tolerated.
void tst_ExportCSV::tamperings_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("verifies");

    QTest::newRow("unchanged") << "none" << true;
    QTest::newRow("carriage return before every line feed") << "crlf" << true;
    QTest::newRow("carriage return before one line feed") << "crlf-one" << true;
    QTest::newRow("data row removed") << "remove-row" << false;
    QTest::newRow("empty line removed") << "remove-empty" << false;
    QTest::newRow("random line removed") << "remove-random" << false;
    QTest::newRow("data row appended") << "append-row" << false;
    QTest::newRow("empty line appended") << "append-empty" << false;
    QTest::newRow("two data rows swapped") << "swap-rows" << false;
    QTest::newRow("carriage return inside a line") << "cr-inside" << false;
    QTest::newRow("tab inside a line") << "tab-inside" << false;
    QTest::newRow("next-line control character in the site") << "nel" << false;
    QTest::newRow("digest in capitals") << "upper-digest" << false;
    QTest::newRow("NUL at the end of a data row") << "nul-row-end" << false;
    QTest::newRow("NUL and hidden text after the site") << "nul-hidden" << false;
    QTest::newRow("byte-order mark at the start of the file") << "bom-digest" << false;
    QTest::newRow("byte-order mark before the random line") << "bom-random" << false;
    QTest::newRow("byte-order mark before the exchange line") << "bom-exchange" << false;
    QTest::newRow("byte-order mark before the column header") << "bom-header" << false;
    QTest::newRow("byte-order mark before the first data row") << "bom-row" << false;
    QTest::newRow("byte-order mark inside a line") << "bom-inside" << false;
    QTest::newRow("invalid byte for the replacement character") << "bad-byte" << false;
    QTest::newRow("overlong form of a letter") << "overlong" << false;
    QTest::newRow("encoded surrogate") << "surrogate" << false;
    QTest::newRow("sequence cut at the line end") << "cut" << false;
    QTest::newRow("length extension with a row appended") << "extend" << false;
}

namespace {

// Typed names with letters beyond ASCII and a replacement character, as the
// writer writes them.
const QString tamperExchange = QString::fromUtf8("Z\xc3\xbcrich");
// The site carries the replacement character that the "bad-byte" row swaps for a single invalid
// byte.
const QString tamperSite = QString::fromUtf8("Pit \xef\xbf\xbd 3");

// A saved file changed as `change` says.
QByteArray tampered(const QByteArray& good, const QString& change)
{
    // Whole-line changes edit lines and rejoin; byte changes edit data in place, which is a copy,
    // so good stays untouched.
    QByteArray data = good;
    QList<QByteArray> lines = data.split('\n');
    // Without the trailing empty piece, list indices match file line indices: 0 digest, 1 random,
    // 6 exchange, 10 empty, 11 column header, 12 first data row.
    lines.removeLast(); // after the final line feed
    const QByteArray bom = "\xef\xbb\xbf";
    const QByteArray siteLine = "# Listener Site:" + tamperSite.toUtf8();
    // Prepends to one line and rejoins with the final line feed restored, so only that one line
    // differs.
    auto prefixLine = [&](int index, const QByteArray& prefix) {
        lines[index].prepend(prefix);
        return lines.join('\n') + '\n';
    };

    if (change == "crlf")
        return data.replace("\n", "\r\n");
    if (change == "crlf-one")
        return data.replace("# Latitude:3748.1234:S\n", "# Latitude:3748.1234:S\r\n");
    if (change == "cr-inside")
        return data.replace("# Latitude:3748.1234:S", "# Latitude:3748.1234\r:S");
    if (change == "tab-inside")
        return data.replace("# Latitude:3748.1234:S", "# Latitude:3748.1234\t:S");
    if (change == "nel")
        return data.replace(siteLine, siteLine + "\xc2\x85");
    // Rebuilds the first line with capital hex and keeps everything from the first line feed
    // onwards unchanged.
    if (change == "upper-digest")
        return "digest=" + lines.first().mid(7).toUpper() + data.mid(data.indexOf('\n'));
    // The explicit length 35 (33 characters of the row, NUL, line feed) keeps the embedded NUL,
    // which a plain C string would stop at.
    if (change == "nul-row-end")
        return data.replace("12,AX,-,12,AX,12,BX,-,12,BX,1,0,0\n",
                            QByteArray("12,AX,-,12,AX,12,BX,-,12,BX,1,0,0\0\n", 35));
    // Length 19 covers the NUL, the 17 characters of text and the line feed.
    if (change == "nul-hidden")
        return data.replace(siteLine + '\n', siteLine + QByteArray("\0 and 3 more pairs\n", 19));
    if (change == "bom-digest")
        return prefixLine(0, bom);
    if (change == "bom-random")
        return prefixLine(1, bom);
    if (change == "bom-exchange")
        return prefixLine(6, bom);
    if (change == "bom-header")
        return prefixLine(11, bom);
    if (change == "bom-row")
        return prefixLine(12, bom);
    if (change == "bom-inside")
        return data.replace(siteLine, siteLine + bom);
    if (change == "bad-byte")
        return data.replace("\xef\xbf\xbd", "\x80");
    if (change == "overlong")
        return data.replace("\xc3\xbc", "\xe0\x83\xbc");
    if (change == "surrogate")
        return data.replace(siteLine, siteLine + "\xed\xa0\x80");
    if (change == "cut")
        return data.replace(siteLine + '\n', siteLine + "\xc3\n");

    // Index 14 is the third data row, 10 the empty line, 1 the random line; 12 and 13 are the
    // first two data rows.
    if (change == "remove-row")
        lines.removeAt(14);
    else if (change == "remove-empty")
        lines.removeAt(10);
    else if (change == "remove-random")
        lines.removeAt(1);
    else if (change == "append-row")
        lines.append("22,AC,-,22,AC,22,BC,-,22,BC,0,0,0");
    else if (change == "append-empty")
        lines.append(QByteArray());
    else if (change == "swap-rows")
        lines.swapItemsAt(12, 13);
    return lines.join('\n') + '\n';
}

// The signed message starts with "secret=", the 64-character key and a line
// feed; an attacker guesses this length and needs nothing else of the key.
constexpr int secretLineLength = 7 + 64 + 1;

// Extends the signed message with a row, computing the new digest from the
// stored one alone: the file then holds the old text, SHA-256's glue padding
// and the row. Checks that the digest is the true one for that message.
QByteArray lengthExtended(const QByteArray& good, const QString& random)
{
    // firstEnd marks the end of the digest line; the hex between "digest=" and it is turned back
    // into the 32 raw digest bytes.
    const int firstEnd = good.indexOf('\n');
    const QByteArray storedDigest = QByteArray::fromHex(good.mid(7, firstEnd - 7));
    const QByteArray signedText = good.mid(firstEnd + 1); // random line and body
    // The length the hasher had processed: the 72-byte secret line plus the random line and the
    // body, everything after the digest line.
    const quint64 signedLength = quint64(secretLineLength + signedText.size());
    const QByteArray appended = "5,AX,-,5,AX,5,BX,-,5,BX,0,0,0\n";

    // Resumes SHA-256 from the stored digest as if signedLength bytes had been hashed, so adding
    // the row and finishing gives the digest of the original message, its padding and the row.
    Sha256Resumable extension = Sha256Resumable::fromDigest(storedDigest, signedLength);
    extension.add(appended);
    const QByteArray forgedDigest = extension.result().toHex();
    // The padding SHA-256 appended to the original message has to appear in the forged file, so
    // the file holds exactly the message the resumed hash assumed.
    const QByteArray forgedText = signedText + Sha256Resumable::padding(signedLength) + appended;

    // A genuine forgery: the writer's own digest of that body is the same.
    const QByteArray randomLine = "random=" + random.toLatin1() + "\n";
    // An empty result makes tamperings fail at its isEmpty check, so the "extend" row can only
    // pass by verify rejecting a forgery whose digest is genuinely correct for its body.
    if (!forgedText.startsWith(randomLine)
        || ExportCSV::digestOf(random.toLatin1(), forgedText.mid(randomLine.size())) != forgedDigest)
        return QByteArray();
    return "digest=" + forgedDigest + "\n" + forgedText;
}

} // namespace

// Saves with the tamper names so the byte changes find their targets, checks the untouched file
// verifies, then writes the changed bytes over it.
void tst_ExportCSV::tamperings()
{
    QFETCH(QString, change);
    QFETCH(bool, verifies);
    QTemporaryDir dir;
    ResultJob job;
    fillMixedJob(job);
    ExportCSV writer;
    QVERIFY(job.saveAutomatic(writer, dir.path(), saveTime, tamperExchange, tamperSite));
    const QString file = ExportCSV::defaultFilePath(dir.path(), saveTime, tamperExchange, tamperSite);
    const QByteArray good = readAll(file);
    QVERIFY(writer.verify(file));

    const QByteArray data = change == "extend" ? lengthExtended(good, writer.randomString())
                                               : tampered(good, change);
    QVERIFY(!data.isEmpty());
    // Only "none" may leave the bytes equal; any other row whose pattern was not found would
    // otherwise pass without testing anything.
    QCOMPARE(data == good, change == "none");
    QVERIFY(writeAll(file, data));

    // verify on the file and verifyData on the same bytes must give the same answer.
    QCOMPARE(writer.verify(file), verifies);
    QCOMPARE(ExportCSV::verifyData(data), verifies);
    // The reader refuses every line verify refuses, whatever the digest says.
    if (!isResultFileData(data)) {
        ResultFileReading reading;
        QVERIFY(!readResultFile(file, reading));
    }
}

// Each row gives what was typed or received and what reading the file back must return; characters
// the writer does not keep come back as the replacement character.
void tst_ExportCSV::writtenFormsVerify_data()
{
    QTest::addColumn<QString>("exchange");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("latitude");
    QTest::addColumn<bool>("crlf");
    QTest::addColumn<QString>("readExchange");
    QTest::addColumn<QString>("readSite");
    QTest::addColumn<QString>("readLatitude");

    const QString lat = QStringLiteral("3748.1234:S");
    const QString fffd(QChar(0xFFFD));
    const QString letters = QString::fromUtf8("\xc5\x81\xc3\xb3\x64\xc5\xba \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x93\x9e");
    QTest::newRow("letters beyond ASCII") << tamperExchange << letters << lat << false
                                          << tamperExchange << letters << lat;
    QTest::newRow("replacement character") << "Kew" << tamperSite << lat << false << "Kew" << tamperSite << lat;
    // This row converts the saved file to carriage-return line ends before checking; it must still
    // verify and read the same.
    QTest::newRow("carriage return line ends") << tamperExchange << "Pit" << lat << true
                                               << tamperExchange << "Pit" << lat;
    QTest::newRow("tab and line feed typed") << "A\tB" << "C\nD" << lat << false
                                             << "A" + fffd + "B" << "C" + fffd + "D" << lat;
    QTest::newRow("byte-order mark typed") << QString(QChar(0xFEFF)) + "Kew" << "Pit" << lat << false
                                           << fffd + "Kew" << "Pit" << lat;
    QTest::newRow("lone surrogate typed") << QString(QChar(0xD800)) + "x" << "Pit" << lat << false
                                          << fffd + "x" << "Pit" << lat;
    QTest::newRow("control byte and NUL from the GPS")
        << "Kew" << "Pit" << QString("37") + QChar(1) + "48" + QChar(0) + ".1:S" << false << "Kew" << "Pit"
        << "37" + fffd + "48" + fffd + ".1:S";
}

// Whatever was typed or received, the file the writer writes verifies and
// reads back line for line.
void tst_ExportCSV::writtenFormsVerify()
{
    QFETCH(QString, exchange);
    QFETCH(QString, site);
    QFETCH(QString, latitude);
    QFETCH(bool, crlf);
    QFETCH(QString, readExchange);
    QFETCH(QString, readSite);
    QFETCH(QString, readLatitude);
    QTemporaryDir dir;
    ResultJob job;
    fillMixedJob(job);
    ExportCSV writer;
    QVERIFY(job.saveAutomatic(writer, dir.path(), saveTime, exchange, site, latitude));
    // The file is found by listing because the typed names change the default file name.
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    const QString file = dir.filePath(files.first());
    if (crlf)
        QVERIFY(writeAll(file, readAll(file).replace("\n", "\r\n")));

    QVERIFY(writer.verify(file));
    ResultFileReading reading;
    QVERIFY(readResultFile(file, reading));
    QCOMPARE(reading.exchange, readExchange);
    QCOMPARE(reading.site, readSite);
    QCOMPARE(reading.latitude, readLatitude);
    // The counts match the two X cards and one C card fillMixedJob adds.
    QCOMPARE(reading.rows().value("X").size(), 2);
    QCOMPARE(reading.rows().value("C").size(), 1);
}

// Both a missing file and an empty one fail, and lastFileName is set even when verify fails.
void tst_ExportCSV::unreadableFileFailsVerification()
{
    QTemporaryDir dir;
    ExportCSV checker;
    const QString missing = dir.filePath("missing.csv");
    QVERIFY(!checker.verify(missing));
    QCOMPARE(checker.lastFileName(), missing);

    const QString empty = dir.filePath("empty.csv");
    QVERIFY(writeAll(empty, QByteArray()));
    QVERIFY(!checker.verify(empty));
    QCOMPARE(checker.lastFileName(), empty);
}

// Neither cell is committed, so the file has only its 12 fixed lines: digest, random, eight header
// comments, the empty line and the column header.
void tst_ExportCSV::nothingCommittedGivesTwelveLines()
{
    QTemporaryDir dir;
    ResultJob job;
    const int card = job.addCard("X");
    job.addCell("X", card, 1, {1, "A", "X", 1, "B", "X"}, "/", "1", "success", false);
    job.addCell("X", card, 2, {}, "/", "", "none", false);
    ExportCSV writer;

    QVERIFY(job.saveAutomatic(writer, dir.path(), saveTime));
    const QString file = ExportCSV::defaultFilePath(dir.path(), saveTime, "Exchange", "Site");
    const QByteArray data = readAll(file);
    QCOMPARE(data.count('\n'), 12);
    QVERIFY(data.endsWith(QByteArray(ExportCSV::columnHeader) + '\n'));
    QVERIFY(writer.verify(file));
}

// Slashes, colons, percent, at and hyphen become underscores while spaces stay; empty names leave
// the underscores side by side, e.g. "20261212_102030__.csv".
void tst_ExportCSV::defaultFileName_data()
{
    QTest::addColumn<QString>("exchange");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("name");

    QTest::newRow("slash and colon") << "A/B" << "12:30" << "20261212_102030_A_B_12_30.csv";
    QTest::newRow("percent, at, hyphen") << "50%@x" << "a-b" << "20261212_102030_50__x_a_b.csv";
    QTest::newRow("plain") << "Kew" << "Pit 3" << "20261212_102030_Kew_Pit 3.csv";
    QTest::newRow("empty names") << "" << "" << "20261212_102030__.csv";
}

void tst_ExportCSV::defaultFileName()
{
    QFETCH(QString, exchange);
    QFETCH(QString, site);
    QFETCH(QString, name);
    // defaultFilePath only builds a string: the directory, a slash and the name; nothing is
    // written.
    QCOMPARE(ExportCSV::defaultFilePath("/jobs", saveTime, exchange, site), "/jobs/" + name);
}

// The file name is sanitised, but the header lines at indices 6 and 7 keep the names exactly as
// typed.
void tst_ExportCSV::typedNamesKeptInTheHeader()
{
    QTemporaryDir dir;
    ResultJob job;
    ExportCSV writer;
    QVERIFY(job.saveAutomatic(writer, dir.path(), saveTime, "A/B", "12:30"));

    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    QCOMPARE(files, QStringList{"20261212_102030_A_B_12_30.csv"});
    const QStringList lines = linesOf(readAll(dir.filePath(files.first())));
    QCOMPARE(lines.at(6), QStringLiteral("# Listener Exchange:A/B"));
    QCOMPARE(lines.at(7), QStringLiteral("# Listener Site:12:30"));
}

// The label is split at the slash: the left part is the A-leg status, the right part the B-leg
// status, and an empty side or empty label gives "-".
void tst_ExportCSV::statusColumns_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("statusA");
    QTest::addColumn<QString>("statusB");

    QTest::newRow("clean") << "/" << "-" << "-";
    QTest::newRow("A leg only") << "P/" << "P" << "-";
    QTest::newRow("B leg only") << "/N" << "-" << "N";
    QTest::newRow("both legs, several marks") << "FD/PVS" << "FD" << "PVS";
    QTest::newRow("no label") << "" << "-" << "-";
}

void tst_ExportCSV::statusColumns()
{
    QFETCH(QString, label);
    QFETCH(QString, statusA);
    QFETCH(QString, statusB);
    ResultJob job;
    const int card = job.addCard("X");
    const ResultCell* cell = job.addCell("X", card, 7, {7, "A", "X", 7, "B", "X"}, label, "7", "error-committed");

    // dataRow needs no file; its second argument is the block number column, and status A and B
    // sit at columns 2 and 7 of the 13.
    const QStringList columns = ExportCSV::dataRow(*cell, 0).split(',');
    QCOMPARE(columns.size(), 13);
    QCOMPARE(columns.at(2), statusA);
    QCOMPARE(columns.at(7), statusB);
}

// A heard pair of 0 gives "?"; in the 48/50-Terminations layout pairs 49 and 50 give PAD whatever
// was heard, while 51 is handled like any other pair.
void tst_ExportCSV::talkerColumns_data()
{
    QTest::addColumn<QString>("listenerLayout");
    QTest::addColumn<int>("pair");
    QTest::addColumn<int>("heardA");
    QTest::addColumn<int>("heardB");
    QTest::addColumn<QString>("expectedRow");

    QTest::newRow("heard") << "Normal" << 5 << 6 << 5 << "5,AX,-,6,AX,5,BX,-,5,BX,3,1,2";
    QTest::newRow("nothing heard on A") << "Normal" << 5 << 0 << 5 << "5,AX,-,?,AX,5,BX,-,5,BX,3,1,2";
    QTest::newRow("padding position") << "48/50-Terminations" << 49 << 0 << 0 << "49,AX,-,PAD,AX,49,BX,-,PAD,BX,3,1,2";
    QTest::newRow("padding wins over heard") << "48/50-Terminations" << 50 << 50 << 50 << "50,AX,-,PAD,AX,50,BX,-,PAD,BX,3,1,2";
    QTest::newRow("first pair after padding") << "48/50-Terminations" << 51 << 51 << 0 << "51,AX,-,51,AX,51,BX,-,?,BX,3,1,2";
}

void tst_ExportCSV::talkerColumns()
{
    QFETCH(QString, listenerLayout);
    QFETCH(int, pair);
    QFETCH(int, heardA);
    QFETCH(int, heardB);
    QFETCH(QString, expectedRow);
    ResultJob job;
    job.listenerLayout = listenerLayout;
    const int card = job.addCard("X");
    const ResultCell* cell = job.addCell("X", card, pair, {heardA, "A", "X", heardB, "B", "X"}, "/", "",
                                         "error-committed", true, 1, 2);
    // The trailing 3,1,2 in each expected row are the card number passed to dataRow and the two
    // flags given to addCell.
    QCOMPARE(ExportCSV::dataRow(*cell, 3), expectedRow);
}

// The same save time and names give the same path, so the second save replaces the first file; 13
// lines are the 12 fixed lines plus the one new row.
void tst_ExportCSV::sameSecondAutoSaveReplacesTheFile()
{
    QTemporaryDir dir;
    ResultJob job;
    ExportCSV writer;
    QVERIFY(job.saveAutomatic(writer, dir.path(), saveTime));
    job.addSuccess("X", job.addCard("X"), 1);
    QVERIFY(job.saveAutomatic(writer, dir.path(), saveTime));

    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    const QString file = dir.filePath(files.first());
    QCOMPARE(linesOf(readAll(file)).size(), 13);
    QVERIFY(writer.verify(file));
}

// A save into a directory that does not exist fails and leaves nothing at all in the parent.
void tst_ExportCSV::saveIntoMissingDirectoryFails()
{
    QTemporaryDir dir;
    ResultJob job;
    ExportCSV writer;
    QVERIFY(!job.saveAutomatic(writer, dir.filePath("not/there"), saveTime));
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// A failed save must keep the earlier file byte for byte, still verifying, and leave no other
// entry.
void tst_ExportCSV::writeFailureKeepsThePreviousFile()
{
    QTemporaryDir dir;
    ResultJob job;
    ExportCSV writer;
    QVERIFY(job.saveAutomatic(writer, dir.path(), saveTime));
    const QString file = ExportCSV::defaultFilePath(dir.path(), saveTime, "Exchange", "Site");
    const QByteArray previous = readAll(file);
    QVERIFY(!previous.isEmpty());

    // A big job written while the disk takes only a little more: the file
    // size limit stands in for a full disk.
    job.addCardOfSuccesses("X", 200);
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes writes past the limit fail with an error instead of killing the test
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Allows only 100 bytes beyond the previous file, far less than 200 more success rows need.
    small.rlim_cur = rlim_t(previous.size() + 100);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = job.saveAutomatic(writer, dir.path(), saveTime);
    // Limit and handler are restored before any check, since a failing QVERIFY returns at once and
    // would leave them lowered.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!written);
    QCOMPARE(readAll(file), previous);
    QVERIFY(writer.verify(file));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
}

// A save killed halfway (here by the kernel, at the file size limit) leaves
// its unfinished file aside and the previous result untouched; the next save
// of the job removes that leftover, and nothing of the user's.
void tst_ExportCSV::nextSaveRemovesWhatAKilledSaveLeft()
{
    QTemporaryDir dir;
    ResultJob job;
    ExportCSV writer;
    QVERIFY(job.saveAutomatic(writer, dir.path(), saveTime));
    const QString file = ExportCSV::defaultFilePath(dir.path(), saveTime, "Exchange", "Site");
    const QByteArray previous = readAll(file);
    job.addCardOfSuccesses("X", 200);
    const QString name = QFileInfo(file).fileName();
    // Names close to, but not equal to, what a save leaves behind; the final listing shows none of
    // them is removed.
    QStringList usersFiles{name + ".backup", name + ".abc123", name + ".vk880-saving.old",
                           "other.csv.vk880-saving", "notes.txt"};
    for (const QString& other : qAsConst(usersFiles))
        QVERIFY(writeAll(dir.filePath(other), "digest=\n"));

    // The save runs in a child process so that the kernel can kill it mid-write without taking the
    // test down.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Core dumps off and the default SIGXFSZ action back, so reaching the 1000-byte limit
        // kills the child by that signal.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit small{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &small);
        job.saveAutomatic(writer, dir.path(), saveTime);
        // _exit skips exit handlers and stdio flushing in the child; a save that returned normally
        // leaves exit status 0, which the WIFSIGNALED check rejects.
        _exit(0);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGXFSZ);
    const QDir folder(dir.path());
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QCOMPARE(readAll(file), previous);
    // The two extra entries are the untouched result file and the unfinished file the killed save
    // left.
    QCOMPARE(folder.entryList(all).size(), usersFiles.size() + 2); // the result and the leftover

    // A successful save removes the leftover, so the sorted listing is exactly the user's files
    // plus the result file.
    QVERIFY(job.saveAutomatic(writer, dir.path(), saveTime));
    QVERIFY(writer.verify(file));
    usersFiles.append(name);
    usersFiles.sort();
    QCOMPARE(folder.entryList(all, QDir::Name), usersFiles);
}

void tst_ExportCSV::manualSaveAsksForTheFile()
{
    QTemporaryDir dir;
    ResultJob job;
    job.addSuccess("C", job.addCard("C"), 3);
    ExportCSV writer;
    const QString chosen = dir.filePath("chosen.csv");
    QString caption;
    QStringList proposed;
    QString filter;
    // The callback answers the next file dialog: it records what the dialog proposed, then picks
    // chosen.csv and accepts.
    answerNextFileDialog([&](QFileDialog* picker) {
        caption = picker->windowTitle();
        proposed = picker->selectedFiles();
        filter = picker->nameFilters().join(';');
        picker->selectFile(chosen);
        static_cast<QDialog*>(picker)->accept(); // dispatches to the picker's own accept
    });

    // With false as the last argument save asks for the file through the dialog instead of writing
    // to the default path.
    QVERIFY(writer.save(saveTime, "12/12/26 10:20:30", "", "", "Kew", "Pit", "Normal", "Normal",
                        job.listenerRows, job.talkerRows, dir.path(), false));

    QCOMPARE(caption, QStringLiteral("Save file"));
    QCOMPARE(proposed, QStringList{ExportCSV::defaultFilePath(dir.path(), saveTime, "Kew", "Pit")});
    QCOMPARE(filter, QStringLiteral("CSV files (*.csv)"));
    // Only the chosen file exists; nothing is written at the proposed default path.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"chosen.csv"});
    QVERIFY(writer.verify(chosen));
}

void tst_ExportCSV::cancelledSaveWritesNothing()
{
    QTemporaryDir dir;
    ResultJob job;
    ExportCSV writer;
    // Rejecting the dialog must make save return false and create no file at all.
    answerNextFileDialog([](QFileDialog* picker) { picker->reject(); });

    QVERIFY(!writer.save(saveTime, "", "", "", "Kew", "Pit", "Normal", "Normal", job.listenerRows,
                         job.talkerRows, dir.path(), false));
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

QTEST_MAIN(tst_ExportCSV)
#include "tst_export_csv.moc"

// The signed result file: what save writes, that verify accepts exactly the
// files it wrote, and that a failed save never leaves a damaged file behind.

#include "mapper/export_csv.h"
#include "result_job_fixture.h"

#include "support/file_dialog_answerer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>

namespace {

const QString saveTime = QStringLiteral("20261212_102030");

QByteArray readAll(const QString& fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& fileName, const QByteArray& data)
{
    QFile f(fileName);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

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
    const int x0 = job.addCard("X");
    job.addSuccess("X", x0, 1);
    job.addCell("X", x0, 2, {3, "A", "X", 3, "B", "X"}, "P/P", "3", "error-committed");
    job.addCell("X", x0, 3, {0, "", "", 0, "", ""}, "N/N", "?/?", "absent-committed", true, 2, 2);
    job.addCell("X", x0, 4, {0, "", "", 0, "", ""}, "/", "", "none", false);
    const int x1 = job.addCard("X");
    job.addCell("X", x1, 11, {11, "B", "X", 11, "A", "X"}, "V/V", "11B/11A", "error-committed", true, 8, 0);
    job.addSuccess("X", x1, 12);
    const int c0 = job.addCard("C");
    job.addCell("C", c0, 21, {21, "A", "X", 21, "B", "X"}, "S/S", "21/21", "error-committed");
    job.addSuccess("C", c0, 22);
}

} // namespace

class tst_ExportCSV : public QObject {
    Q_OBJECT

private slots:
    void randomStringComesFromTheSeededGenerator();
    void savedJobHasTheFileLayoutAndVerifies();
    void everyChangedCharacterFailsVerification();
    void tamperings_data();
    void tamperings();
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
    void manualSaveAsksForTheFile();
    void cancelledSaveWritesNothing();
};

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
    QVERIFY(first.lastFileName().isEmpty());
}

void tst_ExportCSV::savedJobHasTheFileLayoutAndVerifies()
{
    QTemporaryDir dir;
    ResultJob job;
    fillMixedJob(job);
    const int talkerCard = job.addCard("T"); // talker rows are never written
    Q_UNUSED(talkerCard)
    ExportCSV writer;

    QVERIFY(job.saveAutomatic(writer, dir.path(), saveTime));
    const QString file = ExportCSV::defaultFilePath(dir.path(), saveTime, "Exchange", "Site");
    const QByteArray data = readAll(file);
    QVERIFY(!data.contains('\r'));
    QVERIFY(data.endsWith('\n'));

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
    QCOMPARE(lines.first().mid(7).toLatin1(),
             ExportCSV::digestOf(writer.randomString().toLatin1(), data.mid(bodyStart)));

    ExportCSV checker; // a fresh one, as the open actions make
    QVERIFY(checker.verify(file));
    QCOMPARE(checker.lastFileName(), file);
}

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
        if (good.at(i) == '\n')
            continue;
        QByteArray changed = good;
        changed[i] = good.at(i) == 'a' ? 'b' : 'a';
        QVERIFY(writeAll(probe, changed));
        if (writer.verify(probe))
            QFAIL(qPrintable(QString("a change at byte %1 still verifies").arg(i)));
    }
}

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
    QTest::newRow("digest in capitals") << "upper-digest" << false;
}

void tst_ExportCSV::tamperings()
{
    QFETCH(QString, change);
    QFETCH(bool, verifies);
    QTemporaryDir dir;
    ResultJob job;
    fillMixedJob(job);
    ExportCSV writer;
    QVERIFY(job.saveAutomatic(writer, dir.path(), saveTime));
    const QString file = ExportCSV::defaultFilePath(dir.path(), saveTime, "Exchange", "Site");
    QByteArray data = readAll(file);
    QList<QByteArray> lines = data.split('\n');
    lines.removeLast(); // after the final line feed

    if (change == "crlf") {
        data.replace("\n", "\r\n");
    } else if (change == "crlf-one") {
        data.replace("# Latitude:3748.1234:S\n", "# Latitude:3748.1234:S\r\n");
    } else if (change == "cr-inside") {
        data.replace("# Latitude:3748.1234:S", "# Latitude:3748.1234\r:S");
    } else if (change == "upper-digest") {
        data = "digest=" + lines.first().mid(7).toUpper() + data.mid(data.indexOf('\n'));
    } else if (change != "none") {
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
        data = lines.join('\n') + '\n';
    }
    QVERIFY(writeAll(file, data));

    QCOMPARE(writer.verify(file), verifies);
}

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
    QCOMPARE(ExportCSV::defaultFilePath("/jobs", saveTime, exchange, site), "/jobs/" + name);
}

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

    const QStringList columns = ExportCSV::dataRow(*cell, 0).split(',');
    QCOMPARE(columns.size(), 13);
    QCOMPARE(columns.at(2), statusA);
    QCOMPARE(columns.at(7), statusB);
}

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
    QCOMPARE(ExportCSV::dataRow(*cell, 3), expectedRow);
}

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

void tst_ExportCSV::saveIntoMissingDirectoryFails()
{
    QTemporaryDir dir;
    ResultJob job;
    ExportCSV writer;
    QVERIFY(!job.saveAutomatic(writer, dir.filePath("not/there"), saveTime));
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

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
    const int card = job.addCard("X");
    for (int pair = 1; pair <= 200; ++pair)
        job.addSuccess("X", card, pair);
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = rlim_t(previous.size() + 100);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = job.saveAutomatic(writer, dir.path(), saveTime);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!written);
    QCOMPARE(readAll(file), previous);
    QVERIFY(writer.verify(file));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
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
    answerNextFileDialog([&](QFileDialog* picker) {
        caption = picker->windowTitle();
        proposed = picker->selectedFiles();
        filter = picker->nameFilters().join(';');
        picker->selectFile(chosen);
        static_cast<QDialog*>(picker)->accept(); // dispatches to the picker's own accept
    });

    QVERIFY(writer.save(saveTime, "12/12/26 10:20:30", "", "", "Kew", "Pit", "Normal", "Normal",
                        job.listenerRows, job.talkerRows, dir.path(), false));

    QCOMPARE(caption, QStringLiteral("Save file"));
    QCOMPARE(proposed, QStringList{ExportCSV::defaultFilePath(dir.path(), saveTime, "Kew", "Pit")});
    QCOMPARE(filter, QStringLiteral("CSV files (*.csv)"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"chosen.csv"});
    QVERIFY(writer.verify(chosen));
}

void tst_ExportCSV::cancelledSaveWritesNothing()
{
    QTemporaryDir dir;
    ResultJob job;
    ExportCSV writer;
    answerNextFileDialog([](QFileDialog* picker) { picker->reject(); });

    QVERIFY(!writer.save(saveTime, "", "", "", "Kew", "Pit", "Normal", "Normal", job.listenerRows,
                         job.talkerRows, dir.path(), false));
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

QTEST_MAIN(tst_ExportCSV)
#include "tst_export_csv.moc"

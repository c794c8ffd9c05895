// Reading a verified result file back into result rows: the header values,
// each cell's text and status, the error count and cells, and what a row
// too short to hold both legs does.

#include "mapper/export_csv.h"
#include "result_job_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// This save time is passed both to the writer and to defaultFilePath, so the test can find the
// file it saved.
const QString saveTime = QStringLiteral("20261212_102030");

// Each "# Key:value" line stores everything after the first colon, own colons included. After a
// blank line comes the column header: five columns for each leg, then block number and the A and B
// leg flags, thirteen in all.
const QByteArray header =
    "digest=00\n"
    "random=00\n"
    "# DateTime Test Done:2026-12-12 10:20:30\n"
    "# DateTime GPS:12/12/26 10:20:30\n"
    "# Latitude:3748.1234:S\n"
    "# Longitude:14457.5678:E\n"
    "# Listener Exchange:A/B\n"
    "# Listener Site:12:30\n"
    "# Listener Layout:48/50-Terminations\n"
    "# Talker Layout:Loopback\n"
    "\n"
    "ListenerPair,ListenerSide,Status,TalkerPair,TalkerSide,ListenerPair,ListenerSide,Status,"
    "TalkerPair,TalkerSide,Linecard Block Number,Linecard A Leg Flag,Linecard B Leg Flag\n";

} // namespace

class tst_ResultFileReading : public QObject {
    Q_OBJECT

private slots:
    void headerValues();
    void oneRow_data();
    void oneRow();
    void rowsGroupByCableAndBlock();
    void shortRowsAreSkipped();
    void carriageReturnsAreIgnored();
    void savedJobReadsBackTheSame();
    void takenRowsBelongToTheCaller();
    void missingFileIsNotRead();
    void linesNoWriterWritesAreRefused_data();
    void linesNoWriterWritesAreRefused();
    void textNoWriterWritesIsRefused();
};

void tst_ResultFileReading::headerValues()
{
    // parseResultText works on text already in memory, without checking the file.
    const ResultFileReading r = parseResultText(QString::fromUtf8(header));
    QVERIFY(r.hasGpsDateTime);
    QCOMPARE(r.gpsDate, QStringLiteral("12/12/26"));
    QCOMPARE(r.gpsTime, QStringLiteral("10:20:30"));
    // Values keep their own colons: the hemisphere stays with the latitude.
    QCOMPARE(r.latitude, QStringLiteral("3748.1234:S"));
    QCOMPARE(r.longitude, QStringLiteral("14457.5678:E"));
    QCOMPARE(r.exchange, QStringLiteral("A/B"));
    QCOMPARE(r.site, QStringLiteral("12:30"));
    QCOMPARE(r.listenerLayout, QStringLiteral("48/50-Terminations"));
    QCOMPARE(r.talkerLayout, QStringLiteral("Loopback"));
    QVERIFY(r.rows().isEmpty());
    QCOMPARE(r.errorCount, 0);
    QVERIFY(r.listenerCable.isEmpty());

    // A job saved before any GPS fix has an empty date and time.
    const ResultFileReading noFix = parseResultText("# DateTime GPS: \n# Listener Site:\n");
    QVERIFY(noFix.hasGpsDateTime);
    QCOMPARE(noFix.gpsDate, QString());
    QCOMPARE(noFix.gpsTime, QString());
    QVERIFY(noFix.hasSite);
    QVERIFY(!noFix.hasExchange);
}

void tst_ResultFileReading::oneRow_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("cable");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("errors");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("heardA");
    QTest::addColumn<QString>("heardLegA");
    QTest::addColumn<QString>("heardSideA");

    // The cable key is the letter after the leg in the side column, so "AX" gives X. Equal heard
    // pairs on both legs give one number as text, and "-" status marks give the label "/".
    QTest::newRow("success") << "12,AX,-,12,AX,12,BX,-,12,BX,0,0,0"
                             << "X" << "12" << "success-committed" << 0 << "/" << 12 << "A" << "X";
    // "?" heard on both legs with N marks is "absent" and counts as one error. The heard mapping
    // gets raw 0 with empty leg and side.
    QTest::newRow("nothing heard") << "5,AX,N,?,,5,BX,N,?,,0,2,2"
                                   << "X" << "?/?" << "absent-committed" << 1 << "N/N" << 0 << "" << "";
    QTest::newRow("other pair, both legs") << "5,AX,P,7,AX,5,BX,P,7,BX,0,0,0"
                                           << "X" << "7" << "error-committed" << 1 << "P/P" << 7 << "A" << "X";
    // When the legs differ, the text shows both, with leg letters: "5B/5A".
    QTest::newRow("legs swapped") << "5,AX,V,5,BX,5,BX,V,5,AX,0,8,0"
                                  << "X" << "5B/5A" << "error-committed" << 1 << "V/V" << 5 << "B" << "X";
    QTest::newRow("other cable") << "3,AC,S,3,AX,3,BC,S,3,BX,0,0,0"
                                 << "C" << "3" << "error-committed" << 1 << "S/S" << 3 << "A" << "X";
    // Differing heard pairs give text in the form "9/8". Only the marked leg carries P in the
    // label.
    QTest::newRow("split pair") << "8,AX,P,9,AX,8,BX,-,8,BX,0,0,0"
                                << "X" << "9/8" << "error-committed" << 1 << "P/" << 9 << "A" << "X";
    QTest::newRow("one leg silent") << "8,AX,N,?,,8,BX,-,8,BX,0,2,0"
                                    << "X" << "?/8" << "error-committed" << 1 << "N/" << 0 << "" << "";
    // Padding reads back as padding, not as a success.
    QTest::newRow("padding") << "49,AX,-,PAD,AX,49,BX,-,PAD,BX,0,0,0"
                             << "X" << "PAD" << "PAD" << 0 << "/" << 0 << "A" << "X";
    // A fault on leg B alone is a fault: the B leg's Status column counts.
    QTest::newRow("leg B on the other leg") << "5,AX,-,5,AX,5,BX,V,5,AX,0,0,0"
                                            << "X" << "5" << "error-committed" << 1 << "/V" << 5 << "A" << "X";
    QTest::newRow("leg B marked") << "6,AX,-,6,AX,6,BX,F,6,BX,0,0,64"
                                  << "X" << "6" << "error-committed" << 1 << "/F" << 6 << "A" << "X";
    // Without a cable letter the rows go under the empty key, and the expected pair reads as 0.
    QTest::newRow("no cable letter") << "4,A,-,4,A,4,B,-,4,B,0,0,0"
                                     << "" << "4" << "success-committed" << 0 << "/" << 4 << "A" << "";
}

void tst_ResultFileReading::oneRow()
{
    QFETCH(QString, row);
    QFETCH(QString, cable);
    QFETCH(QString, text);
    QFETCH(QString, status);
    QFETCH(int, errors);
    QFETCH(QString, label);
    QFETCH(int, heardA);
    QFETCH(QString, heardLegA);
    QFETCH(QString, heardSideA);

    const ResultFileReading r = parseResultText(QString::fromUtf8(header) + row + "\n");
    // Each single-row file gives one cable key, one row and one cell. The cell is committed
    // straight from the file.
    QCOMPARE(r.rows().keys(), QStringList{cable});
    QCOMPARE(r.rows().value(cable).size(), 1);
    QCOMPARE(r.rows().value(cable).first().size(), 1);
    const ResultCell* cell = r.rows().value(cable).first().first();
    QCOMPARE(cell->text(), text);
    QCOMPARE(cell->status(), status);
    QVERIFY(cell->committed());
    QCOMPARE(r.errorCount, errors);
    // errorCells maps cable to block to the set of cell indexes with errors. This one cell is
    // index 0 of block 0.
    QCOMPARE(r.errorCells.value(cable).value(0).size(), errors);

    const PairMapping expected = cell->expected();
    const int pair = cable.isEmpty() ? 0 : row.section(',', 0, 0).toInt();
    QCOMPARE(expected.rawA, pair);
    QCOMPARE(expected.rawB, pair);
    QCOMPARE(expected.legA, QStringLiteral("A"));
    QCOMPARE(expected.legB, QStringLiteral("B"));
    QCOMPARE(expected.sideA, cable);
    QCOMPARE(expected.layout, QStringLiteral("48/50-Terminations"));
    QCOMPARE(expected.label, label);
    // The expected A flags come from column twelve, which is index 11.
    QCOMPARE(expected.flagsA, row.section(',', 11, 11).toInt());
    const PairMapping heard = cell->heard();
    QCOMPARE(heard.rawA, heardA);
    QCOMPARE(heard.legA, heardLegA);
    QCOMPARE(heard.sideA, heardSideA);
    QCOMPARE(heard.layout, QStringLiteral("Loopback"));
    // listenerCable is checked only when the row had a cable letter.
    if (!cable.isEmpty())
        QCOMPARE(r.listenerCable, cable);
}

void tst_ResultFileReading::rowsGroupByCableAndBlock()
{
    // Block numbers 0 and 1 on X, and block 0 on C. Cells group into one row per block within each
    // cable.
    const QString text = QString::fromUtf8(header)
        + "1,AX,-,1,AX,1,BX,-,1,BX,0,0,0\n"
          "2,AX,P,3,AX,2,BX,P,3,BX,0,0,0\n"
          "11,AX,-,11,AX,11,BX,-,11,BX,1,0,0\n"
          "12,AX,N,?,,12,BX,N,?,,1,2,2\n"
          "21,AC,-,21,AC,21,BC,-,21,BC,0,0,0\n"
          "22,AC,V,22,BC,22,BC,V,22,AC,0,8,0\n";
    const ResultFileReading r = parseResultText(text);

    QCOMPARE(r.rows().value("X").size(), 2);
    QCOMPARE(r.rows().value("X").at(0).size(), 2);
    QCOMPARE(r.rows().value("X").at(1).size(), 2);
    QCOMPARE(r.rows().value("C").size(), 1);
    QCOMPARE(r.rows().value("C").at(0).at(1)->text(), QStringLiteral("22B/22A"));
    // The three errors are the crossed pair 2, the absent pair 12 and the reversed pair 22. Each
    // is at index 1 of its row.
    QCOMPARE(r.errorCount, 3);
    QCOMPARE(r.errorCells.value("X").value(0), QSet<int>{1});
    QCOMPARE(r.errorCells.value("X").value(1), QSet<int>{1});
    QCOMPARE(r.errorCells.value("C").value(0), QSet<int>{1});
    QCOMPARE(r.listenerCable, QStringLiteral("C"));
    // firstPair holds, per cable, the listener pair of that cable's first cell: 1 for X and 21 for
    // C.
    QCOMPARE(r.firstPair.value("X"), 1);
    QCOMPARE(r.firstPair.value("C"), 21);
}

void tst_ResultFileReading::shortRowsAreSkipped()
{
    // Ten columns still hold both legs: the block and flags are then unknown.
    const QString text = QString::fromUtf8(header)
        + "1,AX,-,1,AX,1,BX,-,1,BX\n"
          "2,AX,-,2,AX,2,BX,-,2\n"
          "3,AX\n"
          "4,AX,-,4,AX,4,BX,-,4,BX,0,0,0\n";
    const ResultFileReading r = parseResultText(text);

    // The nine-column and two-column rows are skipped and counted. The ten-column row is kept.
    QCOMPARE(r.dataRowsSkipped, 2);
    const ResultRows rows = r.rows().value("X");
    // The row with no block number is ordered before block 0.
    QCOMPARE(rows.size(), 2); // no block number, then block 0
    QCOMPARE(rows.at(0).size(), 1);
    // The missing flags read as 2147483647, the largest int.
    QCOMPARE(rows.at(0).first()->expected().flagsA, 2147483647);
    QCOMPARE(rows.at(0).first()->expected().flagsB, 2147483647);
    QCOMPARE(rows.at(1).first()->text(), QStringLiteral("4"));
    QCOMPARE(r.errorCount, 0);
}

void tst_ResultFileReading::carriageReturnsAreIgnored()
{
    QString text = QString::fromUtf8(header) + "5,AX,N,?,,5,BX,N,?,,0,2,2\n";
    // Each "\r\n" pair is read like "\n", so the site and the last flag column carry no stray
    // "\r".
    text.replace("\n", "\r\n");
    const ResultFileReading r = parseResultText(text);
    QCOMPARE(r.site, QStringLiteral("12:30"));
    const ResultCell* cell = r.rows().value("X").first().first();
    QCOMPARE(cell->expected().flagsB, 2);
    QCOMPARE(cell->status(), QStringLiteral("absent-committed"));
}

void tst_ResultFileReading::savedJobReadsBackTheSame()
{
    QTemporaryDir dir;
    ResultJob job;
    job.listenerLayout = "48/50-Terminations";
    // Each addCard starts a new row on the named cable and returns its index, used by the addCell
    // calls that follow.
    const int x0 = job.addCard("X");
    job.addSuccess("X", x0, 47);
    job.addCell("X", x0, 48, {46, "A", "X", 46, "B", "X"}, "P/P", "46", "error-committed");
    job.addCell("X", x0, 49, {0, "", "", 0, "", ""}, "/", "PAD", "PAD");
    job.addCell("X", x0, 51, {0, "", "", 0, "", ""}, "N/N", "?/?", "absent-committed", true, 2, 2);
    const int x1 = job.addCard("X");
    job.addCell("X", x1, 61, {61, "B", "X", 61, "A", "X"}, "V/V", "61B/61A", "error-committed", true, 8, 0);
    job.addCell("X", x1, 62, {62, "A", "X", 0, "", ""}, "/N", "62/?", "error-committed", true, 0, 2);
    const int c0 = job.addCard("C");
    job.addSuccess("C", c0, 1);
    job.addCell("C", c0, 2, {2, "A", "X", 2, "B", "X"}, "S/S", "2", "error-committed");
    ExportCSV writer;
    // saveAutomatic writes to defaultFilePath for the same folder, time, exchange and site. That
    // is why the file can be found again here.
    QVERIFY(job.saveAutomatic(writer, dir.path(), saveTime, "Kew:East", "Pit 3"));
    const QString file = ExportCSV::defaultFilePath(dir.path(), saveTime, "Kew:East", "Pit 3");

    ExportCSV checker;
    // A separate writer object verifies the file. readResultFile then reads the name that verify
    // last checked.
    QVERIFY(checker.verify(file));
    ResultFileReading r;
    QVERIFY(readResultFile(checker.lastFileName(), r));

    QCOMPARE(r.exchange, QStringLiteral("Kew:East"));
    QCOMPARE(r.site, QStringLiteral("Pit 3"));
    QCOMPARE(r.listenerLayout, job.listenerLayout);
    QCOMPARE(r.talkerLayout, job.talkerLayout);
    int expectedErrors = 0;
    for (const QString& cable : {QStringLiteral("X"), QStringLiteral("C")}) {
        const ResultRows original = job.listenerRows.value(cable);
        const ResultRows read = r.rows().value(cable);
        QCOMPARE(read.size(), original.size());
        for (int card = 0; card < original.size(); ++card) {
            QCOMPARE(read.at(card).size(), original.at(card).size());
            for (int i = 0; i < original.at(card).size(); ++i) {
                const ResultCell* a = original.at(card).at(i);
                const ResultCell* b = read.at(card).at(i);
                QCOMPARE(b->text(), a->text());
                QCOMPARE(b->status(), a->status());
                QCOMPARE(b->expected().shownA, a->expected().shownA);
                QCOMPARE(b->expected().sideAShown, a->expected().sideAShown);
                // Every cell that is neither success-committed nor PAD is expected to count as an
                // error when read back.
                if (a->status() != "success-committed" && a->status() != "PAD")
                    ++expectedErrors;
            }
        }
    }
    QCOMPARE(r.errorCount, expectedErrors);

    // Saving what was read writes the same rows again.
    QTemporaryDir again;
    ResultRowMap readRows = r.rows();
    // Saving the rows that were read, with the header values written the first time, must give a
    // byte-identical file. So reading keeps everything this writer writes.
    QVERIFY(writer.save(saveTime, "12/12/26 10:20:30", "3748.1234:S", "14457.5678:E", "Kew:East",
                        "Pit 3", r.listenerLayout, r.talkerLayout, readRows, ResultRowMap(),
                        again.path(), true));
    QFile first(file);
    QFile second(ExportCSV::defaultFilePath(again.path(), saveTime, "Kew:East", "Pit 3"));
    QVERIFY(first.open(QIODevice::ReadOnly));
    QVERIFY(second.open(QIODevice::ReadOnly));
    QCOMPARE(second.readAll(), first.readAll());
}

void tst_ResultFileReading::takenRowsBelongToTheCaller()
{
    ResultRows taken;
    {
        ResultFileReading r = parseResultText(QString::fromUtf8(header)
                                              + "1,AX,-,1,AX,1,BX,-,1,BX,0,0,0\n"
                                                "2,AC,-,2,AC,2,BC,-,2,BC,0,0,0\n");
        // takeRows removes the X rows from the reading and gives their cells to the caller. The C
        // rows stay with it.
        taken = r.takeRows("X");
        QVERIFY(!r.rows().contains("X"));
        QCOMPARE(r.rows().value("C").size(), 1);
        // Moving the reading carries its remaining rows across to the new object.
        ResultFileReading moved = std::move(r);
        QCOMPARE(moved.rows().value("C").size(), 1);
    } // the C cells go with the reading; the X cells stay alive
    QCOMPARE(taken.size(), 1);
    QCOMPARE(taken.first().first()->text(), QStringLiteral("1"));
    // The taken cells are the caller's to delete.
    for (const ResultRow& row : taken)
        qDeleteAll(row);
}

void tst_ResultFileReading::missingFileIsNotRead()
{
    QTemporaryDir dir;
    ResultFileReading r;
    // A missing file reads as false and leaves no rows.
    QVERIFY(!readResultFile(dir.filePath("missing.csv"), r));
    QVERIFY(r.rows().isEmpty());
}

void tst_ResultFileReading::linesNoWriterWritesAreRefused_data()
{
    QTest::addColumn<QByteArray>("data");

    const QByteArray row = "1,AX,-,1,AX,1,BX,-,1,BX,0,0,0\n";
    // The explicit length of 31 keeps the embedded NUL and the rest of the row in the data.
    QTest::newRow("NUL in a data row") << header + QByteArray("1,AX,-,1,AX\0,1,BX,-,1,BX,0,0,0\n", 31);
    QTest::newRow("byte-order mark at the start") << "\xef\xbb\xbf" + header + row;
    QTest::newRow("byte-order mark before a data row") << header + "\xef\xbb\xbf" + row;
    QTest::newRow("tab in a header line") << QByteArray(header).replace("A/B", "A\tB") + row;
    QTest::newRow("carriage return inside a line") << QByteArray(header).replace("A/B", "A\rB") + row;
    QTest::newRow("C1 control character") << QByteArray(header).replace("A/B", "A\xc2\x9b" "B") + row;
    QTest::newRow("invalid byte") << QByteArray(header).replace("A/B", "A\xff" "B") + row;
    QTest::newRow("overlong slash") << QByteArray(header).replace("A/B", "A\xc0\xaf" "B") + row;
    QTest::newRow("encoded surrogate") << QByteArray(header).replace("A/B", "A\xed\xb0\x80") + row;
    QTest::newRow("above U+10FFFF") << QByteArray(header).replace("A/B", "\xf4\x90\x80\x80") + row;
}

// What verify refuses the reader refuses too, digest or not: nothing is read.
void tst_ResultFileReading::linesNoWriterWritesAreRefused()
{
    QFETCH(QByteArray, data);
    QTemporaryDir dir;
    const QString file = dir.filePath("refused.csv");
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QVERIFY(out.write(data) == data.size());
    out.close();

    // The raw bytes fail verifyData, and readResultFile fails on the same file, leaving no rows.
    QVERIFY(!ExportCSV::verifyData(data));
    ResultFileReading r;
    QVERIFY(!readResultFile(file, r));
    QVERIFY(r.rows().isEmpty());
}

void tst_ResultFileReading::textNoWriterWritesIsRefused()
{
    // Text that is already decoded is refused if it holds NUL, tab, U+0085, U+FEFF or a lone
    // surrogate. The refused flag is set, and the header values are dropped as well: hasExchange
    // stays false even though the header has that line.
    for (const QChar bad : {QChar(0), QChar(0x09), QChar(0x85), QChar(0xFEFF), QChar(0xD800)}) {
        const ResultFileReading r = parseResultText(QString::fromUtf8(header) + "1,AX,-,1,AX" + bad
                                                    + ",1,BX,-,1,BX,0,0,0\n");
        QVERIFY2(r.refused, qPrintable(QString::number(bad.unicode(), 16)));
        QVERIFY(r.rows().isEmpty());
        QVERIFY(!r.hasExchange);
    }
}

QTEST_MAIN(tst_ResultFileReading)
#include "tst_result_file_reading.moc"

// Reports of fixture result files through the library: the job read with the
// mapper's reader, the colour map cell by cell, the text of the job and
// re-test PDFs, the banner on every page of a changed file, and both papers.

#include "mapper/export_csv.h"
#include "mapper/result_cell.h"
#include "mapper/table_cell_delegate.h"
#include "mapper/result_job_fixture.h"
#include "support/pdf_text.h"
#include "report/report_map.h"
#include "report/report_pdf.h"
#include "report/report_reading.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString fixture(const char* name)
{
    // Joins the build-time VK880_REPORT_DATA folder and the fixture name, so "job_before.csv"
    // becomes that folder plus "/job_before.csv"; every fixture in these tests is reached through
    // here.
    return QStringLiteral(VK880_REPORT_DATA "/") + QLatin1String(name);
}

// Reads a fixture with the mapper's reader; a failed read only warns and returns the default-built
// job, so the failure shows up in the caller's own checks rather than stopping here.
ReportJob load(const char* name)
{
    ReportJob job;
    QString problem;
    if (!loadResultJob(fixture(name), &job, &problem))
        qWarning("%s: %s", name, qPrintable(problem));
    return job;
}

// The faulty positions of job_before.csv, as the window showed them.
struct Expected {
    // Pair number on cable X, then the text its cell shows and its status word.
    int pair;
    const char* text;
    const char* status;
};
// Only faulty pairs are listed; any pair not found here is expected as success-committed with its
// own number as text, a default filled in by jobFromFile.
const Expected kBeforeFaults[] = {
    {2, "2B/2A", "error-committed"}, {5, "6", "error-committed"},  {6, "5", "error-committed"},
    {11, "11/?", "error-committed"}, {12, "?/?", "absent-committed"}, {13, "?/13", "error-committed"},
    {14, "14", "error-committed"},
};

} // namespace

class tst_ReportFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void jobFromFile();
    void foreignAndMissingFiles_data();
    void foreignAndMissingFiles();
    void mapColoursCellByCell();
    void jobReportText();
    void changedFileHasBannerOnEveryPage();
    void bothPapersFit_data();
    void bothPapersFit();
    void comparisonReportText();

private:
    // Holds every file the tests write, the binary copy and all PDFs, and is removed together with
    // the test object.
    QTemporaryDir out;
};

void tst_ReportFiles::initTestCase()
{
    // Stops the whole run when the PDF text tool is missing, since most later checks read the
    // written PDFs back through it.
    const QString problem = pdfToolProblem();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(out.isValid());
    QFile source(fixture("job_before.csv"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QFile binary(out.filePath(QStringLiteral("binary.csv")));
    QVERIFY(binary.open(QIODevice::WriteOnly));
    // The copy keeps every line of the real fixture except the site name, which now holds a zero
    // byte, so the "binary" row below tests the byte check alone rather than a missing header.
    binary.write(source.readAll().replace("Pit 4", QByteArray("Pit\0\xff" "4", 5)));
}

void tst_ReportFiles::jobFromFile()
{
    const ReportJob job = load("job_before.csv");
    // True means the reader found the file unchanged since the mapper saved it; job_tampered.csv
    // at the end must come out false.
    QVERIFY(job.verified);
    QCOMPARE(job.fileName, QStringLiteral("job_before.csv"));
    QCOMPARE(job.exchange, QStringLiteral("Redfern"));
    QCOMPARE(job.site, QStringLiteral("Pit 4"));
    QCOMPARE(job.role, QStringLiteral("Listener"));
    QCOMPARE(job.latitude, QStringLiteral("3353.9123:S"));
    QCOMPARE(job.savedAt, QStringLiteral("2026-12-12 10:20:30"));
    QCOMPARE(job.gpsDate, QStringLiteral("12/12/26"));
    QCOMPARE(job.cables.size(), 2);
    QCOMPARE(job.cables.at(0).key, QStringLiteral("X"));
    QCOMPARE(job.cables.at(0).cards.size(), 2);
    QCOMPARE(job.cables.at(1).key, QStringLiteral("C"));

    // Keyed by pair so each position of the cable can look up its expected fault in one step.
    QMap<int, Expected> faults;
    for (const Expected& e : kBeforeFaults)
        faults.insert(e.pair, e);
    // The two cards of cable X are joined into one list, giving every position of the cable in
    // card order.
    for (const ReportPosition& p : job.cables.at(0).cards.at(0) + job.cables.at(0).cards.at(1)) {
        // A pair missing from the table gets a success-committed default with a null text, which
        // the next check turns into the pair number, so pair 3 must read "3".
        const Expected e = faults.value(p.pair, {p.pair, nullptr, "success-committed"});
        QCOMPARE(p.status, QLatin1String(e.status));
        QCOMPARE(p.text, e.text ? QLatin1String(e.text) : QString::number(p.pair));
    }
    // Index 4 of the first card is its fifth position, pair 5, the one the fault table shows as
    // heard on pair 6.
    const ReportPosition swapped = job.cables.at(0).cards.at(0).at(4);
    QCOMPARE(swapped.pair, 5);
    QCOMPARE(swapped.legA.marks, QStringLiteral("P"));
    QCOMPARE(swapped.legA.heardPair, 6);
    QCOMPARE(swapped.legB.heardLeg, QStringLiteral("B"));

    QVERIFY(!load("job_tampered.csv").verified);
}

void tst_ReportFiles::foreignAndMissingFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("problem");
    QTest::newRow("foreign csv") << fixture("contacts.csv")
                                 << "not a result file (it has no column header line)";
    // The expected problem strings are compared whole, so the reader's wording, including the
    // system's error text, must match exactly.
    QTest::newRow("missing") << fixture("no_such_job.csv") << "cannot be read (No such file or directory)";
    QTest::newRow("folder") << QStringLiteral(VK880_REPORT_DATA) << "is a folder, not a result file";
    // A result file's lines with a byte no writer writes among them.
    QTest::newRow("binary") << out.filePath(QStringLiteral("binary.csv"))
                            << "not a result file (it holds a line no result file holds)";
}

void tst_ReportFiles::foreignAndMissingFiles()
{
    QFETCH(QString, path);
    QFETCH(QString, problem);
    ReportJob job;
    QString said;
    // Every row must make the reader fail and give its reason through the third argument.
    QVERIFY(!loadResultJob(path, &job, &said));
    QCOMPARE(said, problem);
}

void tst_ReportFiles::mapColoursCellByCell()
{
    const ReportJob job = load("job_before.csv");
    const MapGrid grid = mapGrid(job.cables.at(0));
    // As the window lays it out: highest pairs on top, ten to a row.
    QCOMPARE(grid.rowLabels, QStringList({"11-20", "1-10"}));
    QCOMPARE(grid.columnLabels, QStringList({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));

    // The image is drawn with the geometry fitted here, and the probes below use the same
    // geometry, so computed cell positions and painted cells agree.
    const MapGeometry geometry = fitMapGeometry(grid, 600, 24);
    const QImage image = renderMapImage(grid, geometry);
    QMap<int, ReportPosition> byPair;
    for (const QList<ReportPosition>& card : job.cables.at(0).cards)
        for (const ReportPosition& p : card)
            byPair.insert(p.pair, p);
    // Each grid cell is mapped back to its pair: row 0 is the upper row, so row 0 column 0 gives
    // (1-0)*10+0+1 = 11 and row 1 column 9 gives 0+9+1 = 10.
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 10; ++column) {
            const int pair = (1 - row) * 10 + column + 1;
            QCOMPARE(grid.rows.at(row).at(column).text, byPair.value(pair).text);
            // Inside the cell, clear of its frame and its centred text.
            const QRectF cell = geometry.cellRect(QPointF(0, geometry.rowHeight), row, column);
            // Three pixels in from the top-left corner lands on the fill colour, past the frame
            // and short of the centred text.
            const QPoint probe = (cell.topLeft() + QPointF(3, 3)).toPoint();
            QCOMPARE(image.pixelColor(probe),
                     TableCellDelegate::statusColour(byPair.value(pair).status));
        }
    }
    // The colours themselves, not only the same function twice.
    const auto at = [&](int row, int column) {
        // Same probe as in the loop, for spot checks by row and column.
        return image.pixelColor(
            (geometry.cellRect(QPointF(0, geometry.rowHeight), row, column).topLeft() + QPointF(3, 3))
                .toPoint());
    };
    // Fixed colours catch a change to statusColour that the loop above would miss, since both
    // sides of its comparison call that function.
    QCOMPARE(at(1, 0), QColor(120, 211, 101)); // pair 1 OK
    QCOMPARE(at(1, 1), QColor(211, 104, 114)); // pair 2 reversed
    QCOMPARE(at(0, 1), QColor(144, 148, 151)); // pair 12 absent
}

void tst_ReportFiles::jobReportText()
{
    const ReportJob job = load("job_before.csv");
    const QString pdf = out.filePath(QStringLiteral("before.pdf"));
    QString error;
    // Default options are used; on failure the writer's reason fills error and is printed.
    QVERIFY2(writeJobReport(job, pdf, ReportOptions(), &error), qPrintable(error));
    const QString text = pdfText(pdf);
    // An empty extraction would make every contains check below fail with a vaguer message, so it
    // is stopped here.
    QVERIFY2(!text.isEmpty(), "pdftotext read nothing");
    for (const char* expected : {
             "Verified: unchanged since saved",
             "Exchange Redfern", "Site Pit 4", "Role Listener",
             "Listener layout Normal", "Talker layout Normal",
             "GPS position 3353.9123:S, 15112.3456:E", "GPS date and time 12/12/26 09:58:02",
             "Date 2026-12-12", "Saved at 10:20:30", "Start time not recorded in the file",
             "Positions tested 30", "Pairs OK 22", "Faulty positions 8",
             "wrong pair 3", "legs reversed 1", "wrong cable side 1", "no signal 2", "padding 0",
             "absent 1",
             "Cable X map", "Cable C map", "11-20",
             "Faulty positions (8)",
             "X 2: legs reversed on both legs (leg A heard 2B on X, leg B heard 2A on X)",
             "X 5: wrong pair on both legs (leg A heard 6A on X, leg B heard 6B on X)",
             "X 11: no signal on leg B (leg A heard 11A on X, leg B heard nothing)",
             "X 12: absent (nothing heard on either leg)",
             "X 14: wrong cable side on both legs (leg A heard 14A on C, leg B heard 14B on C)",
             "C 3: wrong pair on both legs (leg A heard 4A on C, leg B heard 4B on C)",
             "Page 1 of 1",
         })
        QVERIFY2(text.contains(QLatin1String(expected)), expected);
    // A verified job must not carry the banner meant for changed files.
    QVERIFY(!text.contains(QLatin1String("NOT VERIFIED")));
}

void tst_ReportFiles::changedFileHasBannerOnEveryPage()
{
    // A job long enough for several pages, saved by the mapper's writer and
    // then changed by hand.
    QTemporaryDir dir;
    ResultJob big;
    // Twelve cards of twenty give pairs 1 to 240; card 3, position 0 is 3*20+0+1 = 61.
    for (int card = 0; card < 12; ++card) {
        big.addCard(QStringLiteral("X"));
        for (int i = 0; i < 20; ++i)
            big.addSuccess(QStringLiteral("X"), card, card * 20 + i + 1);
    }
    ExportCSV writer;
    QVERIFY(big.saveAutomatic(writer, dir.path(), QStringLiteral("20261212_102030")));
    // The file name is chosen by the writer, so the path is taken from it after saving.
    const QString path = writer.lastSavePath();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray data = file.readAll();
    // Changing the site after saving is what the reader must detect; the file is emptied with
    // resize(0) and rewritten, since writing right after readAll would only append.
    data.replace("# Listener Site:Site", "# Listener Site:Elsewhere");
    QVERIFY(file.resize(0));
    file.write(data);
    file.close();

    ReportJob job;
    QString problem;
    // Reading still succeeds for a changed file; only verified is false.
    QVERIFY(loadResultJob(path, &job, &problem));
    QVERIFY(!job.verified);
    const QString pdf = out.filePath(QStringLiteral("changed.pdf"));
    QVERIFY2(writeJobReport(job, pdf, ReportOptions(), &problem), qPrintable(problem));
    const int pages = pdfPageCount(pdf);
    // 240 pairs make 24 map rows, meant to need more than one page.
    QVERIFY2(pages >= 2, qPrintable(QString::number(pages)));
    for (int page = 1; page <= pages; ++page) {
        const QString text = pdfText(pdf, page);
        // Each page is read on its own, so a banner on the first page alone fails here; the first
        // 200 characters of that page are shown on failure.
        QVERIFY2(text.contains(QLatin1String(kNotVerifiedBanner)), qPrintable(text.left(200)));
        QVERIFY(text.contains(QStringLiteral("Page %1 of %2").arg(page).arg(pages)));
    }
    QVERIFY(!pdfText(pdf).contains(QLatin1String(kVerifiedLine)));
    // Every row of the map is there, across the pages.
    QVERIFY(pdfText(pdf).contains(QLatin1String("231-240")));
    QVERIFY(pdfText(pdf).contains(QLatin1String("1-10")));
}

void tst_ReportFiles::bothPapersFit_data()
{
    QTest::addColumn<int>("paper");
    // The page size enum is stored as int for the data column and converted back in bothPapersFit.
    QTest::newRow("A4") << int(QPageSize::A4);
    QTest::newRow("Letter") << int(QPageSize::Letter);
}

void tst_ReportFiles::bothPapersFit()
{
    QFETCH(int, paper);
    ReportOptions options;
    options.pageSize = QPageSize(QPageSize::PageSizeId(paper));
    const QString pdf = out.filePath(QStringLiteral("paper.pdf"));
    QString error;
    QVERIFY(writeJobReport(load("job_before.csv"), pdf, options, &error));

    const QList<PdfPage> pages = pdfWords(pdf);
    QVERIFY(!pages.isEmpty());
    const QSizeF points = options.pageSize.size(QPageSize::Point);
    // Margins of 15 mm; a little less is allowed for the glyphs' own boxes.
    const qreal margin = 15.0 / 25.4 * 72 - 3;
    for (const PdfPage& page : pages) {
        // Page sizes may differ from the paper by under one point, allowing for rounding by the
        // writer or the reading tool.
        QVERIFY(qAbs(page.size.width() - points.width()) < 1);
        QVERIFY(qAbs(page.size.height() - points.height()) < 1);
        const QRectF inside(margin, margin, page.size.width() - 2 * margin,
                            page.size.height() - 2 * margin);
        // Any word whose box crosses into the margin fails, with that word's text as the message.
        for (const PdfWord& word : page.words)
            QVERIFY2(inside.contains(word.box), qPrintable(word.text));
    }
    // The last map column and the longest fault line are whole.
    const QString text = pdfText(pdf);
    QVERIFY(text.contains(QLatin1String("8 9 10")));
    QVERIFY(text.contains(QLatin1String("(leg A heard 14A on C, leg B heard 14B on C)")));
}

void tst_ReportFiles::comparisonReportText()
{
    const ReportJob before = load("job_before.csv");
    const ReportJob after = load("job_after.csv");
    // An empty reason means both files are taken as the same cable, which the comparison report
    // needs.
    QVERIFY(differentCableReason(before, after).isEmpty());
    const QString pdf = out.filePath(QStringLiteral("changes.pdf"));
    QString error;
    // Both jobs are passed in order, before then after, which decides what counts as fixed and
    // what as newly faulty.
    QVERIFY2(writeComparisonReport(before, after, pdf, ReportOptions(), &error), qPrintable(error));
    const QString text = pdfText(pdf);
    for (const char* expected : {
             "Re-test after repair", "Exchange Redfern", "Site Pit 4",
             "job_before.csv: Verified: unchanged since saved",
             "job_after.csv: Verified: unchanged since saved",
             "Fixed 5", "Newly faulty 1", "Still faulty 3", "OK both times 21",
             "Fixed (5)",
             "X 2: now OK, was legs reversed on both legs (leg A heard 2B on X, leg B heard 2A on X)",
             "X 6: now OK, was wrong pair on both legs",
             "X 13: now OK, was no signal on leg A",
             "X 14: now OK, was wrong cable side on both legs",
             "C 3: now OK, was wrong pair on both legs",
             "Newly faulty (1)",
             "X 17: wrong pair on both legs (leg A heard 18A on X, leg B heard 18B on X), was OK",
             "Still faulty (3)",
             "X 5: legs reversed on both legs (leg A heard 5B on X, leg B heard 5A on X), was wrong "
             "pair on both legs",
             "X 11: no signal on leg B (leg A heard 11A on X, leg B heard nothing), unchanged",
             "X 12: absent (nothing heard on either leg), unchanged",
         })
        QVERIFY2(text.contains(QLatin1String(expected)), expected);
    // Fixed positions are not listed among the others.
    QCOMPARE(text.count(QLatin1String("X 2:")), 1);
}

QTEST_MAIN(tst_ReportFiles)
#include "tst_report_files.moc"

// The result file viewer: a fixed 500 x 13 table filled with the file's
// lines and fields as stored, nothing interpreted.

#include "mapper/csv_file_view.h"
#include "result_job_fixture.h"

#include <QFile>
#include <QHBoxLayout>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// writeAll returns true only if the file opened and every byte was written; Truncate replaces any
// earlier content.
bool writeAll(const QString& fileName, const QByteArray& data)
{
    QFile f(fileName);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QString cellText(const QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

// filledRows returns the index of the last row holding any item, plus one, so empty rows before it
// still count and an empty table gives 0.
int filledRows(const QTableWidget* table)
{
    int last = -1;
    for (int r = 0; r < table->rowCount(); ++r)
        for (int c = 0; c < table->columnCount(); ++c)
            if (table->item(r, c))
                last = r;
    return last + 1;
}

} // namespace

class tst_CSVFileView : public QObject {
    Q_OBJECT

private slots:
    void form();
    void resultFileFillsOneRowPerLine();
    void fieldsAsStored_data();
    void fieldsAsStored();
    void tableNeverGrows();
    void unreadableFileGivesAnEmptyTable();
    void reloadingForgetsTheOldFile();
};

// Before any load the table is 1 x 1; load brings it to its fixed size.
void tst_CSVFileView::form()
{
    CSVFileView view;
    QCOMPARE(view.objectName(), QStringLiteral("CSVFileView"));
    QCOMPARE(view.windowTitle(), QStringLiteral("CSVFile"));
    QCOMPARE(view.size(), QSize(1065, 740));
    QVERIFY(view.widgetResizable());
    QCOMPARE(view.widget()->objectName(), QStringLiteral("scrollAreaWidgetContents"));
    QVERIFY(view.widget()->findChild<QHBoxLayout*>("horizontalLayout"));
    QTableWidget* table = view.table();
    QCOMPARE(table->objectName(), QStringLiteral("csvTable"));
    QCOMPARE(table->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(table->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->columnCount(), 1);
}

void tst_CSVFileView::resultFileFillsOneRowPerLine()
{
    QTemporaryDir dir;
    ResultJob job;
    job.addCardOfSuccesses("X", 20);
    ExportCSV writer;
    // The save time given here becomes the start of the file name that defaultFilePath rebuilds
    // below.
    QVERIFY(job.saveAutomatic(writer, dir.path(), "20261212_102030"));

    CSVFileView view;
    // The exchange and site match the fixture's defaults, so this is the file saveAutomatic just
    // wrote.
    view.load(ExportCSV::defaultFilePath(dir.path(), "20261212_102030", "Exchange", "Site"));
    const QTableWidget* table = view.table();

    QCOMPARE(table->rowCount(), 500);
    QCOMPARE(table->columnCount(), 13);
    QCOMPARE(filledRows(table), 32); // 2 signed lines, 8 headers, 1 empty, column header, 20 rows
    QCOMPARE(view.windowTitle(), QStringLiteral("CSVFile: 20261212_102030_Exchange_Site.csv"));
    QVERIFY(cellText(table, 0, 0).startsWith("digest="));
    // The signature and header lines run across the table; the column header
    // and the data rows keep one field per column.
    for (int row : {0, 1, 2, 9})
        QCOMPARE(table->columnSpan(row, 0), 13);
    // Row 11 is the column header, and rows 12 and 31 are the first and last data rows, pairs 1
    // and 20.
    for (int row : {11, 12, 31})
        QCOMPARE(table->columnSpan(row, 0), 1);
    // The random line is checked against the writer that saved the file.
    QCOMPARE(cellText(table, 1, 0), "random=" + writer.randomString());
    QCOMPARE(cellText(table, 4, 0), QStringLiteral("# Latitude:3748.1234:S"));
    // The empty line still gets an item, holding empty text.
    QCOMPARE(cellText(table, 10, 0), QString());
    QCOMPARE(cellText(table, 11, 0), QStringLiteral("ListenerPair"));
    QCOMPARE(cellText(table, 11, 12), QStringLiteral("Linecard B Leg Flag"));
    QCOMPARE(cellText(table, 12, 0), QStringLiteral("1"));
    QCOMPARE(cellText(table, 12, 1), QStringLiteral("AX"));
    QCOMPARE(cellText(table, 31, 5), QStringLiteral("20"));
    QCOMPARE(cellText(table, 31, 12), QStringLiteral("0"));
    QCOMPARE(cellText(table, 32, 0), QStringLiteral("<none>"));
    // A spanned header row has an item only in column 0.
    QCOMPARE(cellText(table, 4, 1), QStringLiteral("<none>"));
}

// Each row gives the file bytes, the table row to check and its fields left to right; the test
// also expects no item in the column after the last field.
void tst_CSVFileView::fieldsAsStored_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("fields");

    // Header lines are shown whole, across the table.
    QTest::newRow("comma in a header value") << QByteArray("x\n# Listener Exchange:Kew,North\n")
                                            << 1 << QStringList{"# Listener Exchange:Kew,North"};
    // A line starting with random= is kept whole, like a # header line.
    QTest::newRow("comma in the random line") << QByteArray("digest=ab\nrandom=x,y\n") << 1
                                             << QStringList{"random=x,y"};
    QTest::newRow("comma in a data row") << QByteArray("x\n3,AX\n") << 1
                                        << QStringList{"3", "AX"};
    // A trailing comma yields a final empty field, so "a,,c," gives four fields.
    QTest::newRow("empty fields kept") << QByteArray("a,,c,\n") << 0 << QStringList{"a", "", "c", ""};
    // With CRLF endings, the second line is still "c" and "d", with no carriage return left on
    // "d".
    QTest::newRow("carriage returns dropped") << QByteArray("a,b\r\nc,d\r\n") << 1 << QStringList{"c", "d"};
    QTest::newRow("no final line feed") << QByteArray("a\nlast,line") << 1 << QStringList{"last", "line"};
    // The file is read as UTF-8, so the two bytes after K show as one character.
    QTest::newRow("UTF-8 text") << QByteArray("# Listener Site:K\xc3\xb6ln\n") << 0
                               << QStringList{QString::fromUtf8("# Listener Site:K\xc3\xb6ln")};
}

void tst_CSVFileView::fieldsAsStored()
{
    QFETCH(QByteArray, content);
    QFETCH(int, row);
    QFETCH(QStringList, fields);
    QTemporaryDir dir;
    QVERIFY(writeAll(dir.filePath("f.csv"), content));

    CSVFileView view;
    view.load(dir.filePath("f.csv"));
    for (int c = 0; c < fields.size(); ++c)
        QCOMPARE(cellText(view.table(), row, c), fields.at(c));
    QCOMPARE(cellText(view.table(), row, fields.size()), QStringLiteral("<none>"));
}

// 600 lines of 16 fields each: lines past 500 and fields past 13 are dropped, so row 499 runs
// "499" to "12".
void tst_CSVFileView::tableNeverGrows()
{
    QTemporaryDir dir;
    QByteArray content;
    for (int line = 0; line < 600; ++line)
        content += QByteArray::number(line) + ",1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n";
    QVERIFY(writeAll(dir.filePath("big.csv"), content));

    CSVFileView view;
    view.load(dir.filePath("big.csv"));
    QCOMPARE(view.table()->rowCount(), 500);
    QCOMPARE(view.table()->columnCount(), 13);
    QCOMPARE(cellText(view.table(), 499, 0), QStringLiteral("499"));
    QCOMPARE(cellText(view.table(), 499, 12), QStringLiteral("12"));
}

// A missing file leaves the table at its fixed size with no items, and no failure is reported.
void tst_CSVFileView::unreadableFileGivesAnEmptyTable()
{
    QTemporaryDir dir;
    CSVFileView view;
    view.load(dir.filePath("missing.csv"));
    QCOMPARE(view.table()->rowCount(), 500);
    QCOMPARE(view.table()->columnCount(), 13);
    QCOMPARE(filledRows(view.table()), 0);
}

// Loading a new file replaces the items and the title, so the one-line file leaves one filled row
// and no "b" in column 1.
void tst_CSVFileView::reloadingForgetsTheOldFile()
{
    QTemporaryDir dir;
    QVERIFY(writeAll(dir.filePath("long.csv"), "a,b,c\nd,e,f\ng,h,i\n"));
    QVERIFY(writeAll(dir.filePath("short.csv"), "x\n"));
    CSVFileView view;
    view.load(dir.filePath("long.csv"));
    view.load(dir.filePath("short.csv"));
    QCOMPARE(filledRows(view.table()), 1);
    QCOMPARE(cellText(view.table(), 0, 1), QStringLiteral("<none>"));
    QCOMPARE(view.windowTitle(), QStringLiteral("CSVFile: short.csv"));

    // A header line of the first file leaves no span behind.
    QVERIFY(writeAll(dir.filePath("header.csv"), "# Listener Site:Kew\n"));
    view.load(dir.filePath("header.csv"));
    QCOMPARE(view.table()->columnSpan(0, 0), 13);
    view.load(dir.filePath("short.csv"));
    // A line without # gets its single-column span back.
    QCOMPARE(view.table()->columnSpan(0, 0), 1);
}

QTEST_MAIN(tst_CSVFileView)
#include "tst_csv_file_view.moc"

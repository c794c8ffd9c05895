// The result table model: row flow and labels, key mapping, roles, status rules,
// and the cell record it borrows.
#include "mapper/cell_tooltip.h"
#include "mapper/result_cell.h"
#include "mapper/test_item.h"

#include <QAbstractItemModelTester>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Owns the cells of a test the way the main window does; the model only borrows.
// Each cell's text is its source key "block-index", so a test can see where it went.
struct CellBlocks
{
    // Holds the only owning pointers. The ResultCell objects live as long as this struct, so a
    // model built from blocks can be deleted without touching them.
    std::vector<std::unique_ptr<ResultCell>> owned;
    // One ResultRow per block, in the order given by sizes; its pointers alias the objects held in
    // owned.
    ResultRows blocks;
    // Maps a block index to its first pair. A block with no entry gets no key, which the
    // missing-start row expects the model to read as 0.
    QMap<int, int> starts;

    CellBlocks(const QList<int> &sizes, const QList<int> &blockStarts)
    {
        for (int b = 0; b < sizes.size(); ++b) {
            ResultRow block;
            for (int i = 0; i < sizes.at(b); ++i) {
                owned.push_back(std::make_unique<ResultCell>(
                    QString::number(b) + QLatin1Char('-') + QString::number(i)));
                // The block keeps a raw pointer to the cell just placed in owned. Later push_backs
                // may move the unique_ptrs but never the ResultCell they point to, so the pointer
                // stays valid.
                block.append(owned.back().get());
            }
            blocks.append(block);
        }
        for (int b = 0; b < blockStarts.size(); ++b)
            starts.insert(b, blockStarts.at(b));
    }
};

// Collects each row's display-role label, top row first, so a test can compare it against a plain
// list.
QStringList verticalHeaders(const TestItem &model)
{
    QStringList labels;
    for (int r = 0; r < model.rowCount(); ++r)
        labels << model.headerData(r, Qt::Vertical).toString();
    return labels;
}

QStringList horizontalHeaders(const TestItem &model)
{
    QStringList labels;
    for (int c = 0; c < model.columnCount(); ++c)
        labels << model.headerData(c, Qt::Horizontal).toString();
    return labels;
}

} // namespace

class tst_TestItem : public QObject
{
    Q_OBJECT

private slots:
    void rowFlow_data();
    void rowFlow();
    void viewKey_data();
    void viewKey();
    void headers();
    void roles();
    void shortRowAndBadIndexes();
    void modelTester();
    void destroyingModelKeepsCells();
    void combineStatus_data();
    void combineStatus();
    void cellConstruction();
};

void tst_TestItem::rowFlow_data()
{
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QList<int>>("starts");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QList<int>>("rowLengths");

    // Blocks stack from the bottom, so the block starting at pair 1 is the lower row. Each
    // ten-wide label runs from the row's start to start plus columns minus one.
    QTest::newRow("two blocks of 10") << QList<int>{10, 10} << 10 << QList<int>{1, 11}
                                      << QStringList{"11-20", "1-10"} << QList<int>{10, 10};
    // A block longer than the width breaks into rows with the later pairs above: 20 pairs from 21
    // give 21-30 below and 31-40 on top.
    QTest::newRow("one block of 20") << QList<int>{20} << 10 << QList<int>{21}
                                     << QStringList{"31-40", "21-30"} << QList<int>{10, 10};
    QTest::newRow("two blocks of 20")
        << QList<int>{20, 20} << 10 << QList<int>{1, 21}
        << QStringList{"31-40", "21-30", "11-20", "1-10"} << QList<int>{10, 10, 10, 10};
    // At eight columns each label is a two-digit number instead of a range, and both rows of the
    // single 16-pair block carry the same one.
    QTest::newRow("16 pairs 8 wide") << QList<int>{16} << 8 << QList<int>{17}
                                     << QStringList{"02", "02"} << QList<int>{8, 8};
    // The partial top row has no start of its own: n = 0, whose pair is the
    // non-negative remainder 16 of row 0.
    QTest::newRow("20 pairs 8 wide, partial row") << QList<int>{20} << 8 << QList<int>{17}
                                                  << QStringList{"00", "02", "02"}
                                                  << QList<int>{4, 8, 8};
    // Two 16-pair blocks at 1 and 33 make four full rows, with the later block's two rows on top.
    QTest::newRow("splitter rows 1 and 3") << QList<int>{16, 16} << 8 << QList<int>{1, 33}
                                           << QStringList{"03", "03", "01", "01"}
                                           << QList<int>{8, 8, 8, 8};
    // The second block's five cells form a short row on top. Its label still spans ten pairs
    // because the range comes from the start and the column count, not the cell count.
    QTest::newRow("short last row") << QList<int>{10, 5} << 10 << QList<int>{1, 11}
                                    << QStringList{"11-20", "1-10"} << QList<int>{5, 10};
    // Two five-cell blocks fit into one ten-wide row, and its label follows the later block's
    // start 6, giving 6-15.
    QTest::newRow("short blocks share a row") << QList<int>{5, 5} << 10 << QList<int>{1, 6}
                                              << QStringList{"6-15"} << QList<int>{10};
    // Block 0 has no entry in the start map, so its label begins at 0.
    QTest::newRow("missing start counts as 0") << QList<int>{10} << 10 << QList<int>{}
                                               << QStringList{"0-9"} << QList<int>{10};
    // No blocks give no rows and no labels, and the last-cell check below is skipped.
    QTest::newRow("no blocks") << QList<int>{} << 10 << QList<int>{} << QStringList{}
                               << QList<int>{};
}

void tst_TestItem::rowFlow()
{
    QFETCH(QList<int>, sizes);
    QFETCH(int, columns);
    QFETCH(QList<int>, starts);
    QFETCH(QStringList, labels);
    QFETCH(QList<int>, rowLengths);

    CellBlocks cells(sizes, starts);
    TestItem model(cells.blocks, columns, cells.starts);

    QCOMPARE(model.rowCount(), rowLengths.size());
    QCOMPARE(model.columnCount(), columns);
    QCOMPARE(verticalHeaders(model), labels);
    for (int r = 0; r < rowLengths.size(); ++r)
        QCOMPARE(model.rows().at(r).size(), rowLengths.at(r));

    // Every cell is shown exactly where its view key says, and the last block's
    // last cell sits in the top row.
    int shown = 0;
    for (const ResultRow &block : cells.blocks) {
        for (const ResultCell *cell : block) {
            // Each cell's text is its source key, so viewKeyFor turns it into a row-column key
            // that cellAt must resolve back to the very same pointer.
            const QStringList key = model.viewKeyFor(cell->text()).split(QLatin1Char('-'));
            QCOMPARE(key.size(), 2);
            QCOMPARE(model.cellAt(key.at(0).toInt(), key.at(1).toInt()), cell);
            ++shown;
        }
    }
    // The number of source cells must equal the number of filled slots in the expected row
    // lengths.
    int total = 0;
    for (int length : rowLengths)
        total += length;
    QCOMPARE(shown, total);
    // The final block's final cell must land in row 0, the top row.
    if (!sizes.isEmpty()) {
        const ResultRow &last = cells.blocks.last();
        QVERIFY(model.viewKeyFor(last.last()->text()).startsWith(QLatin1String("0-")));
    }
}

void tst_TestItem::viewKey_data()
{
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QString>("sourceKey");
    QTest::addColumn<QString>("viewKey");

    QTest::newRow("single block first cell") << QList<int>{10} << "0-0" << "0-0";
    QTest::newRow("single block last cell") << QList<int>{10} << "0-9" << "0-9";
    // With two blocks the first sits in the lower row, so source 0-0 maps to view 1-0 while block
    // 1 takes row 0.
    QTest::newRow("two blocks first cell") << QList<int>{10, 10} << "0-0" << "1-0";
    QTest::newRow("two blocks second block") << QList<int>{10, 10} << "1-3" << "0-3";
    // Cell 12 of a 20-cell block is the third cell of its second ten-wide row, and that row is on
    // top, hence 0-2.
    QTest::newRow("long block second row") << QList<int>{20} << "0-12" << "0-2";
    // A block index with no block, or text that is not a key at all, yields an empty view key.
    QTest::newRow("unknown key") << QList<int>{10} << "1-0" << "";
    QTest::newRow("not a key") << QList<int>{10} << "" << "";
}

void tst_TestItem::viewKey()
{
    QFETCH(QList<int>, sizes);
    QFETCH(QString, sourceKey);
    QFETCH(QString, viewKey);

    // Starts are fixed at 1 and 11 and the width at 10, so only the block sizes change between
    // rows.
    CellBlocks cells(sizes, {1, 11});
    TestItem model(cells.blocks, 10, cells.starts);
    QCOMPARE(model.viewKeyFor(sourceKey), viewKey);
}

void tst_TestItem::headers()
{
    // Both widths use the same borrowed blocks, so only the column labels differ between the two
    // models.
    CellBlocks cells({16, 10}, {17, 33});
    TestItem eight(cells.blocks, 8, cells.starts);
    // At eight columns the labels step by two, from 2 to 16; at ten they count from 1 to 10.
    QCOMPARE(horizontalHeaders(eight),
             (QStringList{"2", "4", "6", "8", "10", "12", "14", "16"}));
    TestItem ten(cells.blocks, 10, cells.starts);
    QCOMPARE(horizontalHeaders(ten),
             (QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));

    // Only the display role answers; rows past the end have no label.
    QCOMPARE(ten.headerData(0, Qt::Horizontal, Qt::ToolTipRole), QVariant());
    QCOMPARE(ten.headerData(0, Qt::Vertical, Qt::DecorationRole), QVariant());
    QCOMPARE(ten.headerData(ten.rowCount(), Qt::Vertical).toString(), QString());
}

void tst_TestItem::roles()
{
    CellBlocks cells({10}, {1});
    ResultCell *cell = cells.blocks.at(0).at(4);
    cell->setStatus(QStringLiteral("success"));
    TestItem model(cells.blocks, 10, cells.starts);
    const QModelIndex index = model.index(0, 4);

    QCOMPARE(model.data(index, Qt::DisplayRole).toString(), QStringLiteral("0-4"));
    // The background role returns the cell's status string.
    QCOMPARE(model.data(index, Qt::BackgroundRole).toString(), QStringLiteral("success"));
    // The pointer resting on a cell reads it in words.
    QCOMPARE(model.data(index, Qt::ToolTipRole).toString(), cellToolTip(*cell));
    QVERIFY(!cellToolTip(*cell).isEmpty());

    // The spy counts dataChanged, so each accepted write can be shown to emit once and each
    // refused write not at all.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // A background-role write replaces the borrowed cell's status, and a display-role write
    // replaces its text.
    QVERIFY(model.setData(index, QStringLiteral("error"), Qt::BackgroundRole));
    QCOMPARE(cell->status(), QStringLiteral("error"));
    QVERIFY(model.setData(index, QStringLiteral("P:"), Qt::DisplayRole));
    QCOMPARE(cell->text(), QStringLiteral("P:"));
    QCOMPARE(changed.count(), 2);

    // Tooltip writes are refused: false comes back, the cell keeps error and P:, and the signal
    // count stays at two.
    QVERIFY(!model.setData(index, QStringLiteral("absent"), Qt::ToolTipRole));
    QVERIFY(!model.setData(index, QStringLiteral("absent"), Qt::EditRole + 1));
    QCOMPARE(cell->status(), QStringLiteral("error"));
    QCOMPARE(cell->text(), QStringLiteral("P:"));
    QCOMPARE(changed.count(), 2);
}

void tst_TestItem::shortRowAndBadIndexes()
{
    // A four-cell second block leaves the top row four cells long, while the model still reports
    // ten columns.
    CellBlocks cells({10, 4}, {1, 11});
    TestItem model(cells.blocks, 10, cells.starts);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.columnCount(), 10);

    // The short top row leaves its trailing columns empty and refuses edits there.
    const QModelIndex past = model.index(0, 4);
    QVERIFY(past.isValid());
    QCOMPARE(model.data(past, Qt::DisplayRole), QVariant());
    QCOMPARE(model.data(past, Qt::BackgroundRole), QVariant());
    QVERIFY(!model.setData(past, QStringLiteral("error"), Qt::BackgroundRole));
    // Column 3 of the top row holds the last cell of block 1, source key 1-3.
    QCOMPARE(model.data(model.index(0, 3)).toString(), QStringLiteral("1-3"));

    // An invalid index, a negative row, a row past the end and a column past the width all give
    // nothing rather than a cell.
    QCOMPARE(model.data(QModelIndex()), QVariant());
    QVERIFY(!model.setData(QModelIndex(), QStringLiteral("x"), Qt::DisplayRole));
    QCOMPARE(model.cellAt(-1, 0), nullptr);
    QCOMPARE(model.cellAt(2, 0), nullptr);
    QCOMPARE(model.cellAt(1, 10), nullptr);
}

void tst_TestItem::modelTester()
{
    // Three uneven blocks at eight wide give rows of different lengths and one cell with the
    // status PAD, so the tester walks a layout that is not rectangular.
    CellBlocks cells({16, 10, 3}, {1, 17, 27});
    cells.blocks[0][0]->setStatus(QStringLiteral("PAD"));
    TestItem model(cells.blocks, 8, cells.starts);
    // QAbstractItemModelTester checks the model's structure and reports any inconsistency as a
    // QtTest failure. It also checks the dataChanged emitted by the write below.
    QAbstractItemModelTester tester(&model,
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(model.setData(model.index(1, 1), QStringLiteral("absent"), Qt::BackgroundRole));
}

void tst_TestItem::destroyingModelKeepsCells()
{
    CellBlocks cells({10}, {1});
    {
        // The model is created and deleted inside this scope, so its destructor has run before the
        // cells are used again.
        auto *model = new TestItem(cells.blocks, 10, cells.starts);
        delete model;
    }
    // The cells belong to their owner and stay usable after the model is gone.
    cells.blocks.at(0).at(0)->setStatus(QStringLiteral("error"));
    QCOMPARE(cells.blocks.at(0).at(0)->status(), QStringLiteral("error"));
}

void tst_TestItem::combineStatus_data()
{
    // An empty comparison moves a status to its committed form and leaves PAD and none as they
    // are. The comparison / gives success for every status except PAD. Other comparisons can undo
    // a commit: N/N with absent-committed gives absent.
    QTest::addColumn<QString>("comparison");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("result");

    // Plain C strings keep the table as literals and let addRow name each row with a printf-style
    // format.
    struct Row
    {
        const char *comparison;
        const char *current;
        const char *result;
    };
    // Columns of the rule: success, success-committed, error, error-committed,
    // absent, absent-committed, then statuses outside those six.
    const Row rows[] = {
        {"", "success", "success-committed"},
        {"", "success-committed", "success-committed"},
        {"", "error", "error-committed"},
        {"", "error-committed", "error-committed"},
        {"", "absent", "absent-committed"},
        {"", "absent-committed", "absent-committed"},
        {"", "PAD", "PAD"},
        {"", "none", "none"},
        {"/", "success-committed", "success"},
        {"/", "error-committed", "success"},
        {"/", "absent", "success"},
        {"/", "none", "success"},
        {"/", "PAD", "PAD"},
        {"N/N", "success", "success-committed"},
        {"N/N", "error-committed", "error-committed"},
        {"N/N", "absent-committed", "absent"},
        {"N/N", "none", "absent"},
        {"P/P", "success-committed", "success-committed"},
        {"P/P", "error-committed", "error"},
        {"N/", "absent-committed", "error"},
        {"FD/V", "error", "error"},
        {"S/S", "PAD", "error"},
    };
    // Rows are named comparison with current, and an empty comparison is shown as commit, so the
    // eight empty-comparison rows get distinct, readable names.
    for (const Row &row : rows) {
        QTest::addRow("%s with %s", row.comparison[0] ? row.comparison : "commit",
                      row.current)
            << QString::fromLatin1(row.comparison) << QString::fromLatin1(row.current)
            << QString::fromLatin1(row.result);
    }
}

void tst_TestItem::combineStatus()
{
    QFETCH(QString, comparison);
    QFETCH(QString, current);
    QFETCH(QString, result);
    // combineStatus is called without an object, so the rule needs no model and no cell.
    QCOMPARE(TestItem::combineStatus(comparison, current), result);
}

void tst_TestItem::cellConstruction()
{
    // A default cell has no text, status none, zero counters, all three flags clear, and empty
    // expected and heard mappings.
    const ResultCell fresh;
    QCOMPARE(fresh.text(), QString());
    QCOMPARE(fresh.status(), QStringLiteral("none"));
    QCOMPARE(fresh.runCountA() + fresh.runCountB() + fresh.lastFrameA() + fresh.lastFrameB()
                 + fresh.frameTick(),
             0);
    QVERIFY(!fresh.activeA() && !fresh.activeB() && !fresh.committed());
    QCOMPARE(fresh.expected().shownA, 0);
    QCOMPARE(fresh.expected().sideBShown, QString());
    QCOMPARE(fresh.heard().layout, QString());

    // The arguments run text, status, the two run counts, the two last frames, the frame tick,
    // then activeA, activeB and committed, matching the order in which the getters below read them
    // back.
    ResultCell cell("P:", "error", 1, 2, 3, 4, 5, true, false, true);
    QCOMPARE(cell.text(), QStringLiteral("P:"));
    QCOMPARE(cell.status(), QStringLiteral("error"));
    QCOMPARE(cell.runCountA(), 1);
    QCOMPARE(cell.runCountB(), 2);
    QCOMPARE(cell.lastFrameA(), 3);
    QCOMPARE(cell.lastFrameB(), 4);
    QCOMPARE(cell.frameTick(), 5);
    QVERIFY(cell.activeA());
    QVERIFY(!cell.activeB());
    QVERIFY(cell.committed());

    // Mappings are read and assigned as whole values.
    const PairMapping heard(7, "B", 8, "A", "C", "C", "Normal");
    // setHeard replaces only the heard mapping, so expected still compares equal to a fresh
    // cell's.
    cell.setHeard(heard);
    QCOMPARE(cell.heard(), heard);
    QCOMPARE(cell.expected(), fresh.expected());
}

QTEST_GUILESS_MAIN(tst_TestItem)
#include "tst_test_item.moc"

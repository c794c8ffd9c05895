// Committing a cable's result rows before they are saved.
#include "mapper/result_commit.h"

#include <QtTest>

#include <memory>
#include <vector>

class tst_ResultCommit : public QObject
{
    Q_OBJECT

private slots:
    void commitsMeasuredCells_data();
    void commitsMeasuredCells();
    void sharedCellAndRepeatedCommit();
};

void tst_ResultCommit::commitsMeasuredCells_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("committed");

    // A measured status gains the suffix "-committed", once. An already committed status is left
    // as it is.
    QTest::newRow("success") << "success" << "success-committed" << true;
    QTest::newRow("error") << "error" << "error-committed" << true;
    QTest::newRow("absent") << "absent" << "absent-committed" << true;
    QTest::newRow("already committed") << "error-committed" << "error-committed" << true;
    // Padding keeps its status yet counts as committed. "none" is not committed at all.
    QTest::newRow("padding stays padding") << "PAD" << "PAD" << true;
    QTest::newRow("unmeasured stays open") << "none" << "none" << false;
}

void tst_ResultCommit::commitsMeasuredCells()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, committed);

    // The cell under test sits among ordinary cells of two rows.
    ResultCell neighbour(QString(), QStringLiteral("success"));
    ResultCell cell(QStringLiteral("P:"), before);
    ResultCell other(QString(), QStringLiteral("absent"));
    // The rows are vectors of cell pointers. The test cells stay owned by this stack frame.
    const ResultRows rows{{&neighbour, &cell}, {&other}};

    // The return value is the number of committed cells. The neighbour and the other cell always
    // count, and the cell under test counts unless it is "none", so the result is 3 or 2.
    QCOMPARE(commitResultRows(rows), committed ? 3 : 2);
    QCOMPARE(cell.status(), after);
    QCOMPARE(cell.committed(), committed);
    // Committing never changes the cell text.
    QCOMPARE(cell.text(), QStringLiteral("P:"));
    QCOMPARE(neighbour.status(), QStringLiteral("success-committed"));
    QCOMPARE(other.status(), QStringLiteral("absent-committed"));
}

void tst_ResultCommit::sharedCellAndRepeatedCommit()
{
    // A talker row can hold the listener's own cell; committing both rows, and
    // committing again later, leaves it in its committed form.
    ResultCell shared(QString(), QStringLiteral("success"));
    ResultCell error(QString(), QStringLiteral("error"));
    // The shared cell appears in both rows, and a null entry sits among the cells. Two commits
    // must still give a single "-committed" suffix.
    const ResultRows rows{{&shared, &error}, {&shared, nullptr}};

    commitResultRows(rows);
    commitResultRows(rows);
    QCOMPARE(shared.status(), QStringLiteral("success-committed"));
    QCOMPARE(error.status(), QStringLiteral("error-committed"));
    QVERIFY(shared.committed() && error.committed());
    // Empty rows commit nothing and return 0.
    QCOMPARE(commitResultRows(ResultRows()), 0);
}

QTEST_GUILESS_MAIN(tst_ResultCommit)
#include "tst_result_commit.moc"

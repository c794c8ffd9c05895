// What the status bar says at the talker end: the cable and the pair
// positions the counted cards drive.

#include "mapper/talker_status_text.h"

#include <QtTest>

// Each data row gives a cable key, card start pairs and pair counts, which drivenPairs turns into
// driven pairs, plus the talking flag; text() compares talkerStatusText against the exact string
// named.
class tst_TalkerStatusText : public QObject
{
    Q_OBJECT

private slots:
    void text_data();
    void text();
};

void tst_TalkerStatusText::text_data()
{
    QTest::addColumn<QString>("cable");
    QTest::addColumn<QList<int>>("starts");
    QTest::addColumn<QList<int>>("pairs");
    QTest::addColumn<bool>("talking");
    QTest::addColumn<QString>("expected");

    // Cards at 1, 11 and 31 with 10, 20 and 10 pairs cover 1-10, 11-30 and 31-40. The range
    // therefore reads 1-40, and three cards make the noun plural.
    QTest::newRow("three cards") << "X" << QList<int>{1, 11, 31} << QList<int>{10, 20, 10}
                                 << true << "Talking on cable X: pairs 1-40 from 3 line cards";
    QTest::newRow("one card") << "C" << QList<int>{21} << QList<int>{20} << true
                              << "Talking on cable C: pairs 21-40 from 1 line card";
    // While paused, the expected text leaves out the card count, and the key XC reads as two
    // cables, X and C.
    QTest::newRow("both cables, paused") << "XC" << QList<int>{1, 17} << QList<int>{16, 16}
                                         << false << "Talker paused on cables X and C: pairs 1-32";
    QTest::newRow("cards reported out of order") << "X" << QList<int>{11, 1} << QList<int>{10, 10}
                                                 << true
                                                 << "Talking on cable X: pairs 1-20 from 2 line cards";
    // With no cards counted, the text stops after the cable name.
    QTest::newRow("nothing counted") << "X" << QList<int>{} << QList<int>{} << true
                                     << "Talking on cable X";
    // Only one start has a matching pair count, so one card covering 1-10 is expected and the
    // second start is dropped.
    QTest::newRow("lists of unequal length") << "X" << QList<int>{1, 11} << QList<int>{10}
                                             << true
                                             << "Talking on cable X: pairs 1-10 from 1 line card";
}

void tst_TalkerStatusText::text()
{
    QFETCH(QString, cable);
    QFETCH(QList<int>, starts);
    QFETCH(QList<int>, pairs);
    QFETCH(bool, talking);
    QFETCH(QString, expected);
    QCOMPARE(talkerStatusText(cable, drivenPairs(starts, pairs), talking), expected);
}

QTEST_GUILESS_MAIN(tst_TalkerStatusText)
#include "tst_talker_status_text.moc"

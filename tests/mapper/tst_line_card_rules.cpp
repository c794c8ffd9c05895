// What the mapper decides from a line card's reported facts.
#include "mapper/line_card_rules.h"

#include <QtTest>

// Runs with no application object (QTEST_APPLESS_MAIN below), since the four LineCardRules
// functions it checks take plain numbers and need no widgets.
class tst_LineCardRules : public QObject
{
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
};

void tst_LineCardRules::rules_data()
{
    QTest::addColumn<int>("wiresPerPair");
    QTest::addColumn<int>("firmwareVersion");
    QTest::addColumn<int>("blockPairCount");
    QTest::addColumn<bool>("fourWire");
    QTest::addColumn<bool>("upgrade");
    QTest::addColumn<bool>("listenable");
    QTest::addColumn<int>("talkerWidth");

    // In these rows firmware 19 and 40 need no upgrade while 18 and 0 do, and only the 16-pair
    // blocks are refused by the listener and give a talker table 8 wide instead of 10, whether on
    // 2 wires or 4.
    QTest::newRow("10-pair block, current") << 2 << 19 << 10 << false << false << true << 10;
    QTest::newRow("20-pair block, newer") << 2 << 40 << 20 << false << false << true << 10;
    QTest::newRow("firmware 1.2") << 2 << 18 << 10 << false << true << true << 10;
    QTest::newRow("firmware unknown") << 2 << 0 << 10 << false << true << true << 10;
    QTest::newRow("16-pair splitter") << 4 << 19 << 16 << true << false << false << 8;
    QTest::newRow("16 pairs on 2 wires") << 2 << 19 << 16 << false << false << false << 8;
}

void tst_LineCardRules::rules()
{
    QFETCH(int, wiresPerPair);
    QFETCH(int, firmwareVersion);
    QFETCH(int, blockPairCount);
    QFETCH(bool, fourWire);
    QFETCH(bool, upgrade);
    QFETCH(bool, listenable);
    QFETCH(int, talkerWidth);

    // Every row checks all four functions at once, so each column must hold for its row even where
    // the row's name is about another rule.
    QCOMPARE(LineCardRules::isFourWireCard(wiresPerPair), fourWire);
    QCOMPARE(LineCardRules::needsFirmwareUpgrade(firmwareVersion), upgrade);
    QCOMPARE(LineCardRules::listenerAccepts(blockPairCount), listenable);
    QCOMPARE(LineCardRules::talkerTableWidth(blockPairCount), talkerWidth);
}

QTEST_APPLESS_MAIN(tst_LineCardRules)
#include "tst_line_card_rules.moc"

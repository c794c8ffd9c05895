// Pair numbering under every layout, labels, comparisons and start texts.
#include "mapper/pair_mapping.h"

#include <QtTest>

class tst_PairMapping : public QObject
{
    Q_OBJECT

private slots:
    void shownNumbers_data();
    void shownNumbers();
    void constructionKeepsLegsApart();
    void effectiveLayout_data();
    void effectiveLayout();
    void rowPair_data();
    void rowPair();
    void startPair_data();
    void startPair();
    void identify_data();
    void identify();
    void flagLetters_data();
    void flagLetters();
    void label_data();
    void label();
    void compare_data();
    void compare();
    void startField_data();
    void startField();
};

void tst_PairMapping::shownNumbers_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("raw");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("sideShown");

    // Layout names are matched exactly. The effectiveLayout rows show that a lower-case
    // "terminations" is not recognised.
    const QString t48 = QStringLiteral("48/50-Terminations");
    const QString t96 = QStringLiteral("96/100-Terminations");
    const QString t384 = QStringLiteral("384/400-Terminations");
    const QString pad = QStringLiteral("PAD");
    const QString x = QStringLiteral("X");

    // Under Normal and Loopback-Normal the shown number is the raw number unchanged.
    QTest::newRow("normal") << "Normal" << 37 << 37 << x;
    QTest::newRow("loopback normal") << "Loopback-Normal" << 37 << 37 << x;
    QTest::newRow("nbn 1") << "NBN-Splitter (Decimal)" << 1 << 1 << x;
    // The NBN splitter rows fit shown = (raw + 1) / 2, so two raw positions share one shown
    // number. For example, raw 7 gives 4, and raw 8 gives 4.
    QTest::newRow("nbn 2") << "NBN-Splitter (Decimal)" << 2 << 1 << x;
    QTest::newRow("nbn 7") << "NBN-Splitter (Decimal)" << 7 << 4 << x;
    QTest::newRow("nbn 8") << "NBN-Splitter (Row+Pair)" << 8 << 4 << x;
    // Raw 0 means nothing was heard and stays 0 under every layout.
    QTest::newRow("nbn nothing heard") << "NBN-Splitter (Row+Pair)" << 0 << 0 << x;
    // Under 48/50 every block of 50 raw positions holds 48 pairs and then two padding positions.
    // Padding shows 0 on side "PAD". Raw 101 lies in the third block at offset 1, so it shows 2 *
    // 48 + 1 = 97.
    QTest::newRow("48 last pair") << t48 << 48 << 48 << x;
    QTest::newRow("48 pad 49") << t48 << 49 << 0 << pad;
    QTest::newRow("48 pad 50") << t48 << 50 << 0 << pad;
    QTest::newRow("48 next block") << t48 << 51 << 49 << x;
    QTest::newRow("48 pad 100") << t48 << 100 << 0 << pad;
    QTest::newRow("48 third block") << t48 << 101 << 97 << x;
    // The 96/100 layout works the same way with blocks of 100. Raw 101 is the first pair of the
    // second block, so it shows 96 + 1 = 97.
    QTest::newRow("96 last pair") << t96 << 96 << 96 << x;
    QTest::newRow("96 pad 97") << t96 << 97 << 0 << pad;
    QTest::newRow("96 pad 100") << t96 << 100 << 0 << pad;
    QTest::newRow("96 next block") << t96 << 101 << 97 << x;
    QTest::newRow("96 pad 200") << t96 << 200 << 0 << pad;
    // The 384/400 layout works the same way: raw 401 shows 384 + 1 = 385.
    QTest::newRow("384 last pair") << t384 << 384 << 384 << x;
    QTest::newRow("384 pad 385") << t384 << 385 << 0 << pad;
    QTest::newRow("384 pad 400") << t384 << 400 << 0 << pad;
    QTest::newRow("384 next block") << t384 << 401 << 385 << x;
    // A "Loopback-" prefix leaves the terminations numbering and padding unchanged.
    QTest::newRow("loopback 48 pad") << "Loopback-" + t48 << 49 << 0 << pad;
    QTest::newRow("loopback 48 next") << "Loopback-" + t48 << 51 << 49 << x;
    QTest::newRow("loopback 96 pad") << "Loopback-" + t96 << 97 << 0 << pad;
    QTest::newRow("loopback 384 pad") << "Loopback-" + t384 << 385 << 0 << pad;
    QTest::newRow("loopback 384 next") << "Loopback-" + t384 << 401 << 385 << x;
    // With no layout name every pair shows 0, but the side letter is kept, not turned into PAD.
    QTest::newRow("no layout") << "" << 5 << 0 << x;
}

void tst_PairMapping::shownNumbers()
{
    QFETCH(QString, layout);
    QFETCH(int, raw);
    QFETCH(int, shown);
    QFETCH(QString, sideShown);

    // The same raw number goes on both legs, so both shown numbers and sides must agree. Leg
    // letters pass through unchanged.
    const PairMapping m(raw, "A", raw, "B", "X", "X", layout);
    QCOMPARE(m.shownA, shown);
    QCOMPARE(m.shownB, shown);
    QCOMPARE(m.sideAShown, sideShown);
    QCOMPARE(m.sideBShown, sideShown);
    QCOMPARE(m.legAShown, QStringLiteral("A"));
    QCOMPARE(m.legBShown, QStringLiteral("B"));
    QCOMPARE(m.layout, layout);
}

void tst_PairMapping::constructionKeepsLegsApart()
{
    // Each leg is numbered on its own: a padding A leg does not pad the B leg.
    const PairMapping m(49, "B", 51, "A", "C", "X", "48/50-Terminations");
    // The raw numbers, leg letters and sides are stored exactly as given, even when the letters
    // are swapped.
    QCOMPARE(m.rawA, 49);
    QCOMPARE(m.legA, QStringLiteral("B"));
    QCOMPARE(m.rawB, 51);
    QCOMPARE(m.legB, QStringLiteral("A"));
    QCOMPARE(m.sideA, QStringLiteral("C"));
    QCOMPARE(m.sideB, QStringLiteral("X"));
    // Raw 49 is padding under 48/50, while raw 51 on the other leg is numbered as the first pair
    // of the next block, 49.
    QCOMPARE(m.shownA, 0);
    QCOMPARE(m.sideAShown, QStringLiteral("PAD"));
    QVERIFY(m.isPaddingA());
    QCOMPARE(m.shownB, 49);
    QCOMPARE(m.sideBShown, QStringLiteral("X"));
    QVERIFY(!m.isPaddingB());
    QCOMPARE(m.legAShown, QStringLiteral("B"));
    QCOMPARE(m.legBShown, QStringLiteral("A"));
}

void tst_PairMapping::effectiveLayout_data()
{
    QTest::addColumn<QString>("talker");
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QString>("effective");

    // When the talker is Normal, the listener's recognised layout is used as it stands.
    QTest::newRow("normal normal") << "Normal" << "Normal" << "Normal";
    QTest::newRow("normal 48") << "Normal" << "48/50-Terminations" << "48/50-Terminations";
    QTest::newRow("normal 96") << "Normal" << "96/100-Terminations" << "96/100-Terminations";
    QTest::newRow("normal 384") << "Normal" << "384/400-Terminations"
                                << "384/400-Terminations";
    // An unrecognised listener name falls back to Normal.
    QTest::newRow("normal unknown") << "Normal" << "48/50-terminations" << "Normal";
    // A Loopback talker prefixes the listener's layout with "Loopback-". An empty listener layout
    // counts as Normal.
    QTest::newRow("loopback normal") << "Loopback" << "Normal" << "Loopback-Normal";
    QTest::newRow("loopback 48") << "Loopback" << "48/50-Terminations"
                                 << "Loopback-48/50-Terminations";
    QTest::newRow("loopback 96") << "Loopback" << "96/100-Terminations"
                                 << "Loopback-96/100-Terminations";
    QTest::newRow("loopback 384") << "Loopback" << "384/400-Terminations"
                                  << "Loopback-384/400-Terminations";
    QTest::newRow("loopback empty") << "Loopback" << "" << "Loopback-Normal";
    // An NBN-Splitter talker layout overrides whatever the listener uses.
    QTest::newRow("nbn decimal") << "NBN-Splitter (Decimal)" << "96/100-Terminations"
                                 << "NBN-Splitter (Decimal)";
    QTest::newRow("nbn row pair") << "NBN-Splitter (Row+Pair)" << "48/50-Terminations"
                                  << "NBN-Splitter (Row+Pair)";
}

void tst_PairMapping::effectiveLayout()
{
    QFETCH(QString, talker);
    QFETCH(QString, listener);
    QFETCH(QString, effective);
    QCOMPARE(effectiveLayoutName(talker, listener), effective);
}

void tst_PairMapping::rowPair_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("code");

    // The code gives a two-digit row and a two-digit pair, at 16 pairs per row. For example, 48 is
    // row 3, pair 16, giving "0316". 17 is row 2, pair 1, giving "0201". 160 is row 10, pair 16,
    // giving "1016". A trailing leg letter is kept.
    QTest::newRow("48") << "48" << "0316";
    QTest::newRow("1 leg A") << "1A" << "0101A";
    QTest::newRow("17") << "17" << "0201";
    QTest::newRow("16 leg B") << "16B" << "0116B";
    QTest::newRow("160") << "160" << "1016";
    // Zero, empty, negative or non-numeric text, and "?" even with a leg letter, all give "?".
    QTest::newRow("question mark") << "?" << "?";
    QTest::newRow("zero") << "0" << "?";
    QTest::newRow("question mark with leg") << "?A" << "?";
    QTest::newRow("empty") << "" << "?";
    QTest::newRow("not a number") << "P:V" << "?";
    QTest::newRow("negative") << "-3" << "?";
}

void tst_PairMapping::rowPair()
{
    QFETCH(QString, text);
    QFETCH(QString, code);
    QCOMPARE(rowPairText(text), code);
}

void tst_PairMapping::startPair_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("startPair");

    const QString dec = QStringLiteral("NBN-Splitter (Decimal)");
    const QString row = QStringLiteral("NBN-Splitter (Row+Pair)");

    // Under the decimal splitter, LTn starts at (n - 1) * 96 + 1. For example, LT2 gives 97 and
    // LT8 gives 673. Only LT1 to LT8 are valid; anything else gives 0.
    QTest::newRow("LT1 decimal") << "LT1" << dec << 1;
    QTest::newRow("LT2 decimal") << "LT2" << dec << 97;
    QTest::newRow("LT3 decimal") << "LT3" << dec << 193;
    // "LT" text is accepted under Row+Pair as well, with the same start as decimal.
    QTest::newRow("LT3 row pair") << "LT3" << row << 193;
    QTest::newRow("LT7 decimal") << "LT7" << dec << 577;
    QTest::newRow("LT8 decimal") << "LT8" << dec << 673;
    QTest::newRow("LT8 row pair") << "LT8" << row << 673;
    QTest::newRow("LT9 decimal") << "LT9" << dec << 0;
    QTest::newRow("LT0 decimal") << "LT0" << dec << 0;
    QTest::newRow("LT alone") << "LT" << dec << 0;
    // Plain digits under the decimal splitter are taken as the pair itself.
    QTest::newRow("digits decimal") << "25" << dec << 25;
    QTest::newRow("empty decimal") << "" << dec << 0;
    // Under Row+Pair, row n starts at (n - 1) * 16 + 1. For example, row 48 gives 753. Rows
    // outside 1 to 48, or empty text, give 0.
    QTest::newRow("row 1") << "1" << row << 1;
    QTest::newRow("row 2") << "2" << row << 17;
    QTest::newRow("row 3") << "3" << row << 33;
    QTest::newRow("row 48") << "48" << row << 753;
    QTest::newRow("row 0") << "0" << row << 0;
    QTest::newRow("row 49") << "49" << row << 0;
    QTest::newRow("row empty") << "" << row << 0;
    // Normal and Loopback take plain digits as the pair. They refuse "LT" text.
    QTest::newRow("normal 3") << "3" << "Normal" << 3;
    QTest::newRow("loopback 3") << "3" << "Loopback" << 3;
    QTest::newRow("normal LT3") << "LT3" << "Normal" << 0;
    QTest::newRow("normal empty") << "" << "Normal" << 0;
    // 16383 is the largest start accepted. 16384 would set 0x4000, the bit identifyAddress uses
    // for the X cable, and a value too large for an int also gives 0.
    QTest::newRow("normal largest") << "16383" << "Normal" << 16383;
    QTest::newRow("normal into cable bit") << "16384" << "Normal" << 0;
    QTest::newRow("normal overflow") << "99999999999" << "Normal" << 0;
}

void tst_PairMapping::startPair()
{
    QFETCH(QString, text);
    QFETCH(QString, layout);
    QFETCH(int, startPair);
    QCOMPARE(startPairFromText(text, layout), startPair);
}

void tst_PairMapping::identify_data()
{
    QTest::addColumn<int>("startPair");
    QTest::addColumn<bool>("xCable");
    QTest::addColumn<int>("address");

    // identifyAddress ORs 0x4000 into the start pair for the X cable and leaves C unchanged. For
    // example, 5 on X gives 0x4005, and 16383 on X gives 0x7FFF.
    QTest::newRow("5 on X") << 5 << true << 0x4005;
    QTest::newRow("5 on C") << 5 << false << 5;
    QTest::newRow("1 on X") << 1 << true << 0x4001;
    QTest::newRow("largest on X") << 16383 << true << 0x7FFF;
}

void tst_PairMapping::identify()
{
    QFETCH(int, startPair);
    QFETCH(bool, xCable);
    QFETCH(int, address);
    QCOMPARE(identifyAddress(startPair, xCable), address);
}

void tst_PairMapping::flagLetters_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("side");
    QTest::addColumn<QString>("leg");
    QTest::addColumn<QString>("mark");

    // The flag bits are: 0x01 dead "D", 0x02 not heard "N" (dead wins), 0x08 leg B, 0x10 X and
    // 0x20 C (X wins).
    QTest::newRow("clear") << 0x00 << "" << "A" << "";
    // The leg letter is "B" whenever 0x08 is set. Otherwise it is "A", unless a dead or not-heard
    // bit leaves it empty.
    QTest::newRow("dead") << 0x01 << "" << "" << "D";
    QTest::newRow("not heard") << 0x02 << "" << "" << "N";
    QTest::newRow("dead wins over not heard") << 0x03 << "" << "" << "D";
    QTest::newRow("leg B") << 0x08 << "" << "B" << "";
    QTest::newRow("leg B not heard") << 0x0A << "" << "B" << "N";
    QTest::newRow("X cable") << 0x10 << "X" << "A" << "";
    QTest::newRow("C cable leg B") << 0x28 << "C" << "B" << "";
    QTest::newRow("X wins over C") << 0x30 << "X" << "A" << "";
    // Bit 0x40 changes none of the three letters.
    QTest::newRow("run marker") << 0x40 << "" << "A" << "";
}

void tst_PairMapping::flagLetters()
{
    QFETCH(int, flags);
    QFETCH(QString, side);
    QFETCH(QString, leg);
    QFETCH(QString, mark);
    QCOMPARE(sideLetter(flags), side);
    QCOMPARE(legLetter(flags), leg);
    QCOMPARE(markLetter(flags), mark);
}

void tst_PairMapping::label_data()
{
    QTest::addColumn<int>("flagsA");
    QTest::addColumn<int>("flagsB");
    QTest::addColumn<int>("countA");
    QTest::addColumn<int>("countB");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<bool>("forceA");
    QTest::addColumn<bool>("forceB");
    QTest::addColumn<QString>("label");

    // The label is the A part, "/", then the B part. Each part is "F" if its count reaches a
    // nonzero threshold or it is forced, followed by the mark letter. For example, "F before mark"
    // gives A: 9 ≥ 3, so F then N; B is forced, so F then D; the result is "FN/FD".
    QTest::newRow("marks below threshold") << 1 << 2 << 3 << 4 << 5 << false << false << "D/N";
    // Side and leg bits carry no mark, so these flags give an empty part on each side.
    QTest::newRow("clean") << 0x10 << 0x18 << 0 << 0 << 5 << false << false << "/";
    QTest::newRow("count reaches threshold") << 0 << 0 << 5 << 4 << 5 << false << false << "F/";
    // A zero threshold never yields F from counts alone. Forcing still does.
    QTest::newRow("zero threshold never F") << 0 << 2 << 100 << 100 << 0 << false << false
                                            << "/N";
    QTest::newRow("forced with zero threshold") << 0 << 0 << 0 << 0 << 0 << false << true
                                                << "/F";
    QTest::newRow("F before mark") << 2 << 1 << 9 << 0 << 3 << false << true << "FN/FD";
}

void tst_PairMapping::label()
{
    QFETCH(int, flagsA);
    QFETCH(int, flagsB);
    QFETCH(int, countA);
    QFETCH(int, countB);
    QFETCH(int, threshold);
    QFETCH(bool, forceA);
    QFETCH(bool, forceB);
    QFETCH(QString, label);

    // buildLabel both returns the label and stores it, together with the flags it was given.
    PairMapping m(3, "A", 3, "B", "X", "X", "Normal");
    QCOMPARE(m.buildLabel(flagsA, flagsB, countA, countB, threshold, forceA, forceB), label);
    QCOMPARE(m.label, label);
    QCOMPARE(m.flagsA, flagsA);
    QCOMPARE(m.flagsB, flagsB);
}

void tst_PairMapping::compare_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("cable");
    QTest::addColumn<QString>("marksA");
    QTest::addColumn<QString>("marksB");
    QTest::addColumn<int>("heardRawA");
    QTest::addColumn<int>("heardRawB");
    QTest::addColumn<QString>("heardLegA");
    QTest::addColumn<QString>("heardLegB");
    QTest::addColumn<QString>("heardSide");
    QTest::addColumn<QString>("comparison");

    const QString normal = QStringLiteral("Normal");
    const QString loop = QStringLiteral("Loopback-Normal");
    const QString t48 = QStringLiteral("48/50-Terminations");

    // Letters per leg, in this order: P when the shown pair differs, V when the leg letter is
    // reversed, S when the cable is wrong. "crossed reversed wrong cable" shows all three as
    // "PVS".
    QTest::newRow("straight") << normal << 5 << "X" << "" << "" << 5 << 5 << "A" << "B" << "X"
                              << "/";
    QTest::newRow("crossed") << normal << 5 << "X" << "" << "" << 6 << 6 << "A" << "B" << "X"
                             << "P/P";
    QTest::newRow("split") << normal << 5 << "X" << "" << "" << 5 << 6 << "A" << "B" << "X"
                           << "/P";
    QTest::newRow("reversed") << normal << 5 << "C" << "" << "" << 5 << 5 << "B" << "A" << "C"
                              << "V/V";
    QTest::newRow("wrong cable") << normal << 5 << "X" << "" << "" << 5 << 5 << "A" << "B"
                                 << "C" << "S/S";
    QTest::newRow("crossed reversed wrong cable")
        << normal << 5 << "X" << "" << "" << 9 << 9 << "B" << "A" << "C" << "PVS/PVS";
    // A mark from marksA or marksB is kept, and heard 0 then adds no P. The other leg is still
    // compared, as "dead leg" gives "D/P" for heard 7 against expected 5.
    QTest::newRow("absent") << normal << 5 << "X" << "N" << "N" << 0 << 0 << "" << "" << ""
                            << "N/N";
    QTest::newRow("dead leg") << normal << 5 << "X" << "D" << "" << 0 << 7 << "" << "B" << "X"
                              << "D/P";
    // An F mark is kept ahead of the comparison letters, so a differing pair reads "FP".
    QTest::newRow("forced leg still compared")
        << normal << 5 << "X" << "F" << "" << 6 << 5 << "A" << "B" << "X" << "FP/";
    // Under a loopback layout the pair must come back on the other cable. Hearing it on the same
    // cable gives S.
    QTest::newRow("loopback other cable") << loop << 5 << "X" << "" << "" << 5 << 5 << "A"
                                          << "B" << "C" << "/";
    QTest::newRow("loopback same cable") << loop << 5 << "X" << "" << "" << 5 << 5 << "A"
                                         << "B" << "X" << "S/S";
    // A silent padding position is a success, shown as "/", and its N marks are dropped. A padding
    // position that hears a pair gets P.
    QTest::newRow("padding silent") << t48 << 49 << "X" << "N" << "N" << 0 << 0 << "" << ""
                                    << "" << "/";
    QTest::newRow("padding hears a pair") << t48 << 50 << "X" << "" << "" << 7 << 7 << "A"
                                          << "B" << "X" << "P/P";
    // From the padding marks "DN", D is kept and N is dropped.
    QTest::newRow("padding dead mark kept") << t48 << 49 << "X" << "DN" << "N" << 0 << 0 << ""
                                            << "" << "" << "D/";
    // Raw 51 under 48/50 shows 49 on both sides, so the comparison matches.
    QTest::newRow("terminations after padding") << t48 << 51 << "C" << "" << "" << 51 << 51
                                                << "A" << "B" << "C" << "/";
    // Raw 7 and raw 8 both show 4 under the decimal splitter, so hearing the neighbouring position
    // is not P.
    QTest::newRow("nbn neighbour position") << "NBN-Splitter (Decimal)" << 7 << "X" << ""
                                            << "" << 8 << 8 << "A" << "B" << "X" << "/";
}

void tst_PairMapping::compare()
{
    QFETCH(QString, layout);
    QFETCH(int, position);
    QFETCH(QString, cable);
    QFETCH(QString, marksA);
    QFETCH(QString, marksB);
    QFETCH(int, heardRawA);
    QFETCH(int, heardRawB);
    QFETCH(QString, heardLegA);
    QFETCH(QString, heardLegB);
    QFETCH(QString, heardSide);
    QFETCH(QString, comparison);

    // Built the way the listener builds them: the cell's own position on both
    // legs, and the talker pairs heard numbered under the same layout.
    PairMapping expected(position, "A", position, "B", cable, cable, layout);
    // The heard mapping is numbered under the same layout, so its shown numbers are directly
    // comparable with the expected ones.
    const PairMapping heard(heardRawA, heardLegA, heardRawB, heardLegB, heardSide, heardSide,
                            layout);
    QCOMPARE(expected.compareWith(marksA, marksB, heard.shownA, heard.shownB, heard.legAShown,
                                  heard.legBShown, heard.sideA, heard.sideB, layout),
             comparison);
    // compareWith also stores its result as the mapping's label.
    QCOMPARE(expected.label, comparison);
}

void tst_PairMapping::startField_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("accepted");

    const QString dec = QStringLiteral("NBN-Splitter (Decimal)");
    const QString row = QStringLiteral("NBN-Splitter (Row+Pair)");
    const QString pair = QStringLiteral("START PAIR");

    // The decimal splitter accepts digits, empty text and upper-case LT1 to LT8. It refuses lower
    // case, "LT" alone, LT9, and mixed text.
    QTest::newRow("decimal digits") << dec << "123" << pair << true;
    QTest::newRow("decimal empty") << dec << "" << pair << true;
    QTest::newRow("decimal LT1") << dec << "LT1" << pair << true;
    QTest::newRow("decimal LT8") << dec << "LT8" << pair << true;
    QTest::newRow("decimal LT9") << dec << "LT9" << pair << false;
    QTest::newRow("decimal lower case") << dec << "lt3" << pair << false;
    QTest::newRow("decimal LT alone") << dec << "LT" << pair << false;
    QTest::newRow("decimal mixed") << dec << "12a" << pair << false;
    // Row+Pair relabels the field "START ROW" and accepts only rows 1 to 48, refusing "LT" text.
    QTest::newRow("row 1") << row << "1" << "START ROW" << true;
    QTest::newRow("row 48") << row << "48" << "START ROW" << true;
    QTest::newRow("row 0") << row << "0" << "START ROW" << false;
    QTest::newRow("row 49") << row << "49" << "START ROW" << false;
    QTest::newRow("row LT3") << row << "LT3" << "START ROW" << false;
    // Normal and Loopback accept digits only. A minus sign is refused.
    QTest::newRow("normal digits") << "Normal" << "17" << pair << true;
    QTest::newRow("normal LT3") << "Normal" << "LT3" << pair << false;
    QTest::newRow("loopback sign") << "Loopback" << "-4" << pair << false;
}

void tst_PairMapping::startField()
{
    QFETCH(QString, layout);
    QFETCH(QString, text);
    QFETCH(QString, label);
    QFETCH(bool, accepted);

    const StartFieldRule rule = startFieldRule(layout);
    QCOMPARE(rule.label, label);
    QCOMPARE(rule.accepts(text), accepted);
}

QTEST_APPLESS_MAIN(tst_PairMapping)
#include "tst_pair_mapping.moc"

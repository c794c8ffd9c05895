// A result cell in plain words: the tooltip names the position, each leg's
// verdict and what was heard, for every kind of fault the comparison finds,
// and for padding and unheard cells. The cells are built the way the
// listener run builds them, from a listen report's values and flag bytes.

#include "mapper/cell_tooltip.h"

#include "mapper/pair_mapping.h"
#include "mapper/result_cell.h"

#include <QtTest>

namespace {

// Flag bytes of a leg as the line card reports them on the X or C cable.
constexpr int legAOnX = ListenFlag::CableX;
constexpr int legBOnX = ListenFlag::LegB | ListenFlag::CableX;
// The reversed pair moves the LegB flag: it sits on the A leg's byte and is missing from the B
// leg's, the opposite of legAOnX and legBOnX, and both reversed bytes also set 0x04.
constexpr int legAReversedOnX = 0x04 | ListenFlag::LegB | ListenFlag::CableX;
constexpr int legBReversedOnX = 0x04 | ListenFlag::CableX;
// These are the same two legs reported on cable C, while cellAfter always expects cable X, so they
// drive the wrong-cable row.
constexpr int legAOnC = ListenFlag::CableC;
constexpr int legBOnC = ListenFlag::LegB | ListenFlag::CableC;
// nothing and unreadable are used alone as a leg's whole byte, with no cable or leg bits, and the
// rows always pair them with a heard number of 0.
constexpr int nothing = ListenFlag::NotHeard;
constexpr int unreadable = ListenFlag::Dead;

// Report holds one listen report for a single position: the pair number heard on each leg and each
// leg's flag byte.
struct Report
{
    int position;
    int heardA;
    int heardB;
    int flagsA;
    int flagsB;
    // markerA goes to buildLabel as the A-leg marker; the matching B argument is always false in
    // these tests.
    bool markerA;
};

// A cell after one listen report on the X cable, compared as the listener does.
ResultCell cellAfter(const Report &r, const QString &layout, const QString &text,
                     const QString &status, bool committed)
{
    // expected puts both legs at the reported position, A on leg A and B on leg B, both on cable
    // X. It is not const because compareWith is called on it before it goes into the cell.
    PairMapping expected(r.position, QStringLiteral("A"), r.position, QStringLiteral("B"),
                         QStringLiteral("X"), QStringLiteral("X"), layout);
    // The leg and side letters come from the flag bytes through legLetter and sideLetter, so a
    // reversed or C-cable byte changes these letters, not the pair numbers.
    const PairMapping heard(r.heardA, legLetter(r.flagsA), r.heardB, legLetter(r.flagsB),
                            sideLetter(r.flagsA), sideLetter(r.flagsB), layout);
    // The text before the first slash and after the last one become the two legs' parts. If the
    // label has no slash, section returns the whole label for both, so "20" gives "20" and "20".
    const QString label = expected.buildLabel(r.flagsA, r.flagsB, 0, 0, 0, r.markerA, false);
    // compareWith runs before setExpected, so the cell is handed an expected mapping that has
    // already been compared.
    expected.compareWith(label.section(QLatin1Char('/'), 0, 0),
                         label.section(QLatin1Char('/'), -1), heard.shownA, heard.shownB,
                         heard.legA, heard.legB, heard.sideA, heard.sideB, layout);
    // The text and status are stored as given and not derived from the mappings, which is why each
    // row supplies its own.
    ResultCell cell(text, status);
    cell.setExpected(expected);
    cell.setHeard(heard);
    cell.setCommitted(committed);
    return cell;
}

} // namespace

class tst_CellToolTip : public QObject
{
    Q_OBJECT

private slots:
    void words_data();
    void words();
    void cellWithoutPosition();
    void legVerdicts_data();
    void legVerdicts();
};

// Each row gives one report, the layout, the cell's shown text, its status and committed state,
// and the exact tooltip expected.
void tst_CellToolTip::words_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("heardA");
    QTest::addColumn<int>("heardB");
    QTest::addColumn<int>("flagsA");
    QTest::addColumn<int>("flagsB");
    QTest::addColumn<bool>("markerA");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("committed");
    QTest::addColumn<QString>("tip");

    const QString normal = LayoutName::Normal;
    // In the clean case the heard numbers equal the position and both bytes are the plain X-cable
    // ones, so both legs read OK and the tip ends with the cell text.
    QTest::newRow("arrived where expected")
        << 12 << 12 << 12 << legAOnX << legBOnX << false << normal << "12" << "success" << false
        << "Pair 12: both legs OK; heard 12";
    QTest::newRow("legs reversed")
        << 2 << 2 << 2 << legAReversedOnX << legBReversedOnX << false << normal << "2B/2A"
        << "error" << false << "Pair 2: leg A reversed, leg B reversed; heard 2B/2A";
    QTest::newRow("one leg reversed")
        << 12 << 12 << 12 << legAReversedOnX << legBOnX << false << normal << "12B/12"
        << "error" << false << "Pair 12: leg A reversed, leg B OK; heard 12B/12";
    // Both legs are heard on pair 6 at position 5, and the verdict is given per leg: wrong pair
    // for each.
    QTest::newRow("swapped with another pair")
        << 5 << 6 << 6 << legAOnX << legBOnX << false << normal << "6" << "error" << false
        << "Pair 5: leg A wrong pair, leg B wrong pair; heard 6";
    // Only leg B lands elsewhere (9), so leg A stays OK.
    QTest::newRow("split")
        << 8 << 8 << 9 << legAOnX << legBOnX << false << normal << "8/9" << "error" << false
        << "Pair 8: leg A OK, leg B wrong pair; heard 8/9";
    // When one leg is both on the wrong pair and reversed, its verdict joins the two with "and".
    QTest::newRow("other pair on the other leg")
        << 5 << 6 << 6 << legAReversedOnX << legBReversedOnX << false << normal << "6B/6A"
        << "error" << false
        << "Pair 5: leg A wrong pair and reversed, leg B wrong pair and reversed; heard 6B/6A";
    QTest::newRow("open leg")
        << 11 << 11 << 0 << legAOnX << nothing << false << normal << "11/?" << "error" << false
        << "Pair 11: leg A OK, leg B nothing heard; heard 11/?";
    QTest::newRow("unreadable leg")
        << 13 << 0 << 13 << unreadable << legBOnX << false << normal << "?/13" << "error"
        << false << "Pair 13: leg A unreadable, leg B OK; heard ?/13";
    // C-cable bytes against an X expectation add "on cable C" after the heard text.
    QTest::newRow("wrong cable")
        << 14 << 14 << 14 << legAOnC << legBOnC << false << normal << "14" << "error" << false
        << "Pair 14: leg A wrong cable, leg B wrong cable; heard 14 on cable C";
    // markerA with clean bytes flags leg A alone, and the status is error.
    QTest::newRow("flagged by the card")
        << 20 << 20 << 20 << legAOnX << legBOnX << true << normal << "20" << "error" << false
        << "Pair 20: leg A flagged by the line card, leg B OK; heard 20";
    // When both legs are unheard, the tip collapses into one phrase instead of two leg verdicts.
    QTest::newRow("absent")
        << 12 << 0 << 0 << nothing << nothing << false << normal << "?/?" << "absent" << false
        << "Pair 12: nothing heard on either leg";
    // Position 49 under Terminations48 is padding, so the tip says Position rather than Pair and
    // gives no legs.
    QTest::newRow("padding")
        << 49 << 49 << 49 << legAOnX << legBOnX << false << LayoutName::Terminations48 << "PAD"
        << "PAD" << false << "Position 49: padding, no pair on this block in this layout";
    // The pair number in the tip comes through the layout (position 53 becomes pair 51), while
    // "heard" repeats the cell text 53 unchanged.
    QTest::newRow("shown number of a terminations layout")
        << 53 << 53 << 53 << legAOnX << legBOnX << false << LayoutName::Terminations48 << "53"
        << "success" << false << "Pair 51: both legs OK; heard 53";
    QTest::newRow("row and pair numbering")
        << 33 << 33 << 33 << legAOnX << legBOnX << false << LayoutName::NbnRowPair << "0201"
        << "success" << false << "Pair 0201: both legs OK; heard 0201";
    // All-zero flags with status none give no leg verdicts, only "not heard yet".
    QTest::newRow("not heard yet")
        << 7 << 0 << 0 << 0 << 0 << false << normal << "" << "none" << false
        << "Pair 7: not heard yet";
    // Both the -committed status and the committed flag are set in these rows, and the tip gains a
    // second line after a newline.
    QTest::newRow("committed error")
        << 5 << 6 << 6 << legAOnX << legBOnX << false << normal << "6" << "error-committed"
        << true
        << "Pair 5: leg A wrong pair, leg B wrong pair; heard 6\n"
           "Committed: kept in the job and saved with it.";
    QTest::newRow("committed absent")
        << 57 << 0 << 0 << nothing << nothing << false << normal << "?/?" << "absent-committed"
        << true << "Pair 57: nothing heard on either leg\n"
                   "Committed: kept in the job and saved with it.";
}

void tst_CellToolTip::words()
{
    QFETCH(int, position);
    QFETCH(int, heardA);
    QFETCH(int, heardB);
    QFETCH(int, flagsA);
    QFETCH(int, flagsB);
    QFETCH(bool, markerA);
    QFETCH(QString, layout);
    QFETCH(QString, text);
    QFETCH(QString, status);
    QFETCH(bool, committed);
    QFETCH(QString, tip);

    const ResultCell cell = cellAfter({position, heardA, heardB, flagsA, flagsB, markerA},
                                      layout, text, status, committed);
    QCOMPARE(cellToolTip(cell), tip);
}

// A default-constructed cell has no position, and its tip starts with a capital N and carries no
// pair number.
void tst_CellToolTip::cellWithoutPosition()
{
    // A talker cell made for a position the listener has not reported.
    QCOMPARE(cellToolTip(ResultCell()), QStringLiteral("Not heard yet"));
}

// The marks are letters passed straight to legVerdict. N outranks F ("FN" reads nothing heard),
// and several marks join with "and" in the order F, P, V, S.
void tst_CellToolTip::legVerdicts_data()
{
    QTest::addColumn<QString>("marks");
    QTest::addColumn<QString>("words");
    QTest::newRow("clean") << "" << "OK";
    QTest::newRow("nothing") << "N" << "nothing heard";
    QTest::newRow("marked nothing") << "FN" << "nothing heard";
    QTest::newRow("dead") << "D" << "unreadable";
    QTest::newRow("everything") << "FPVS"
                                << "flagged by the line card and wrong pair and reversed and "
                                   "wrong cable";
}

void tst_CellToolTip::legVerdicts()
{
    QFETCH(QString, marks);
    QFETCH(QString, words);
    QCOMPARE(legVerdict(marks), words);
}

// Only strings are compared here, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_CellToolTip)
#include "tst_cell_tooltip.moc"

// The listener's rules without a window: what one listen report makes of a
// cell, the run counters and activity checks, a committed cell judged again
// under another layout, and how status changes move the error count.

#include "mapper/listen_rules.h"

#include <QtTest>

namespace {
// Short names for the flag bits: in the rows a leg heard right carries its cable bit, with B added
// on leg B.
constexpr int X = ListenFlag::CableX;
constexpr int C = ListenFlag::CableC;
constexpr int B = ListenFlag::LegB;
const QString normal = LayoutName::Normal;
} // namespace

class tst_ListenRules : public QObject
{
    Q_OBJECT

private slots:
    void judge_data();
    void judge();
    void committedCellKeepsWhatWasCommitted_data();
    void committedCellKeepsWhatWasCommitted();
    void counters_data();
    void counters();
    void rederiveCommitted_data();
    void rederiveCommitted();
    void errorCountChange_data();
    void errorCountChange();
    void stateWords();
};

// The comparison column holds one code per leg, split by the slash, and the rows pair each letter
// with the fault their names give; an empty side means that leg is right.
void tst_ListenRules::judge_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("cable");
    QTest::addColumn<int>("valueA");
    QTest::addColumn<int>("valueB");
    QTest::addColumn<int>("flagsA");
    QTest::addColumn<int>("flagsB");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("comparison");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("text");

    QTest::newRow("right") << 12 << "X" << 12 << 12 << X << (B | X) << normal << "/"
                           << "success" << "12";
    // Leg A arrives with leg B's flags and leg B with leg A's, so both sides are marked and the
    // text names the leg each one heard.
    QTest::newRow("legs reversed") << 2 << "X" << 2 << 2 << (B | X) << X << normal << "V/V"
                                   << "error" << "2B/2A";
    QTest::newRow("leg B only on leg A") << 5 << "X" << 5 << 5 << X << X << normal << "/V"
                                         << "error" << "5";
    QTest::newRow("leg A only, other pair") << 8 << "C" << 9 << 8 << C << (B | C) << normal
                                            << "P/" << "error" << "9/8";
    QTest::newRow("other cable") << 14 << "X" << 14 << 14 << C << (B | C) << normal << "S/S"
                                 << "error" << "14";
    // Nothing heard is its own status, absent, not an error, and shows ? for both legs.
    QTest::newRow("nothing heard") << 12 << "X" << 0 << 0 << ListenFlag::NotHeard
                                   << ListenFlag::NotHeard << normal << "N/N" << "absent"
                                   << "?/?";
    QTest::newRow("dead leg A") << 13 << "X" << 0 << 13 << ListenFlag::Dead << (B | X) << normal
                                << "D/" << "error" << "?/13";
    // Under Terminations48 position 49 falls in the padding, so hearing nothing there gives PAD
    // instead of absent; position 51 after it is judged as usual.
    QTest::newRow("padding stays padding")
        << 49 << "X" << 0 << 0 << ListenFlag::NotHeard << ListenFlag::NotHeard
        << LayoutName::Terminations48 << "/" << "PAD" << "PAD";
    QTest::newRow("after padding") << 51 << "X" << 51 << 51 << X << (B | X)
                                   << LayoutName::Terminations48 << "/" << "success" << "51";
    // A Loopback- layout turns the cable check round: for cable X the C flags are right, and X
    // flags give the S/S error that the row other cable gives under Normal.
    QTest::newRow("loopback hears the other cable")
        << 3 << "X" << 3 << 3 << C << (B | C) << QStringLiteral("Loopback-Normal") << "/"
        << "success" << "3";
    QTest::newRow("loopback on the same cable")
        << 3 << "X" << 3 << 3 << X << (B | X) << QStringLiteral("Loopback-Normal") << "S/S"
        << "error" << "3";
    // Under NbnRowPair position 17 is shown as 0201, and a reversal adds the leg letters to that
    // code as it does to a plain number.
    QTest::newRow("row and pair codes") << 17 << "C" << 17 << 17 << C << (B | C)
                                        << LayoutName::NbnRowPair << "/" << "success" << "0201";
    QTest::newRow("row and pair codes per leg")
        << 17 << "C" << 17 << 17 << (B | C) << C << LayoutName::NbnRowPair << "V/V" << "error"
        << "0201B/0201A";
}

void tst_ListenRules::judge()
{
    QFETCH(int, position);
    QFETCH(QString, cable);
    QFETCH(int, valueA);
    QFETCH(int, valueB);
    QFETCH(int, flagsA);
    QFETCH(int, flagsB);
    QFETCH(QString, layout);
    QFETCH(QString, comparison);
    QFETCH(QString, status);
    QFETCH(QString, text);

    // Empty counters and threshold 0 keep the run marker out, and not committed with state None
    // makes each row a first report on a fresh cell.
    const ListenRules::Verdict v =
        ListenRules::judge(position, cable, valueA, valueB, flagsA, flagsB, {}, 0, layout, false,
                           CellState::None);
    QCOMPARE(v.comparison, comparison);
    QCOMPARE(v.expected.label, comparison);
    QCOMPARE(cellStateWord(v.status), status);
    QVERIFY(v.textChanges);
    QCOMPARE(v.text, text);
    // The expected mapping's A side is the cable asked for, and the heard mapping keeps leg A's
    // raw value whatever the verdict.
    QCOMPARE(v.expected.sideA, cable);
    QCOMPARE(v.heard.rawA, valueA);
}

void tst_ListenRules::committedCellKeepsWhatWasCommitted_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("heardRight");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("textChanges");

    // A committed success is kept as it is when a fault is heard, text included; a committed error
    // or absence goes back to a plain status with new text, success when heard right and error
    // when not.
    QTest::newRow("committed success hears a fault") << "success-committed" << false
                                                     << "success-committed" << false;
    QTest::newRow("committed error heard right") << "error-committed" << true << "success"
                                                 << true;
    QTest::newRow("committed error hears a fault") << "error-committed" << false << "error"
                                                   << true;
    QTest::newRow("committed absent heard right") << "absent-committed" << true << "success"
                                                  << true;
}

void tst_ListenRules::committedCellKeepsWhatWasCommitted()
{
    QFETCH(QString, current);
    QFETCH(bool, heardRight);
    QFETCH(QString, status);
    QFETCH(bool, textChanges);

    // Leg B arriving with leg A's flags is the fault of the row leg B only on leg A in judge_data.
    const int flagsB = heardRight ? (B | X) : X; // a fault: leg B on leg A
    const ListenRules::Verdict v =
        ListenRules::judge(4, "X", 4, 4, X, flagsB, {}, 0, normal, true, cellStateOf(current));
    QCOMPARE(cellStateWord(v.status), status);
    QCOMPARE(v.textChanges, textChanges);
}

void tst_ListenRules::counters_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("reports");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("totalStep");
    QTest::addColumn<int>("runCount");
    QTest::addColumn<int>("frameTick");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("mark");

    // In these rows repeated marker flags raise leg A's run count by one a report; reaching the
    // threshold of 3 gives the F mark and a frame tick of 0, while below it, or with threshold 0,
    // the tick equals the run count and no mark is made.
    QTest::newRow("marker below the threshold") << 3 << 2 << ListenRules::kRunMarkerFlags << 0
                                                << 2 << 2 << false << "";
    QTest::newRow("marker at the threshold") << 3 << 3 << ListenRules::kRunMarkerFlags << 0 << 3
                                             << 0 << false << "F";
    QTest::newRow("no threshold, no mark") << 0 << 5 << ListenRules::kRunMarkerFlags << 0 << 5
                                           << 5 << false << "";
    // With ordinary flags the mark comes from the totals instead: a step of 11 a report makes leg
    // A active and marked at threshold 2, a step of 5 does neither.
    QTest::newRow("moving counter is active") << 2 << 2 << X << 11 << 0 << 0 << true << "F";
    QTest::newRow("slow counter is not") << 2 << 2 << X << 5 << 0 << 0 << false << "";
}

void tst_ListenRules::counters()
{
    QFETCH(int, threshold);
    QFETCH(int, reports);
    QFETCH(int, flags);
    QFETCH(int, totalStep);
    QFETCH(int, runCount);
    QFETCH(int, frameTick);
    QFETCH(bool, active);
    QFETCH(QString, mark);

    ListenRules::Counters c;
    quint32 total = 0;
    // The same running total is given for both legs, while leg B always has right flags, so its
    // run count stays 0.
    for (int i = 0; i < reports; ++i) {
        total += quint32(totalStep);
        c = ListenRules::step(c, flags, B | X, total, total, threshold);
    }
    QCOMPARE(c.runCountA, runCount);
    QCOMPARE(c.runCountB, 0);
    QCOMPARE(c.frameTick, frameTick);
    QCOMPARE(c.activeA, active);
    const ListenRules::Verdict v =
        ListenRules::judge(7, "X", 7, 7, flags, B | X, c, threshold, normal, false,
                           CellState::None);
    // Only the first letter of the A side is compared with F.
    QCOMPARE(v.comparison.section('/', 0, 0).left(1) == "F", mark == "F");

    // Counters stored in a cell read back equal, which lets a run keep them on the cells between
    // reports, as measure in tst_job does.
    ResultCell cell;
    c.storeIn(cell);
    QCOMPARE(ListenRules::Counters::of(cell), c);
}

void tst_ListenRules::rederiveCommitted_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("text");

    // Pair 49 heard right, committed under Normal.
    QTest::newRow("same layout") << normal << "success-committed" << "49";
    // Judged again under Terminations48 the pair becomes PAD, under NbnDecimal it stays
    // success-committed, and its text stays 49 in all three rows.
    QTest::newRow("now padding") << LayoutName::Terminations48 << "PAD" << "49";
    QTest::newRow("now a splitter row") << LayoutName::NbnDecimal << "success-committed" << "49";
}

void tst_ListenRules::rederiveCommitted()
{
    QFETCH(QString, layout);
    QFETCH(QString, status);
    QFETCH(QString, text);

    ListenRules::Verdict measured =
        ListenRules::judge(49, "X", 49, 49, X, B | X, {}, 0, normal, false, CellState::None);
    ResultCell cell(measured.text, CellStatus::SuccessCommitted);
    cell.setExpected(measured.expected);
    cell.setHeard(measured.heard);
    cell.setCommitted(true);
    const ListenRules::Verdict v = ListenRules::rederiveCommitted(cell, {}, 0, layout);
    QCOMPARE(cellStateWord(v.status), status);
    // When the verdict leaves the text alone, the cell's own text is what must match.
    QCOMPARE(v.textChanges ? v.text : cell.text(), text);
    // The expected mapping takes the new layout even where status and text stay.
    QCOMPARE(v.expected.layout, layout);
}

void tst_ListenRules::errorCountChange_data()
{
    QTest::addColumn<QString>("previous");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("change");

    // A move into error or absence from a success or from none adds one, a move from error or
    // absence, committed or not, to success takes one off; staying among errors, staying among
    // successes and becoming padding change nothing.
    QTest::newRow("error to success") << "error" << "success" << -1;
    QTest::newRow("committed absent to success") << "absent-committed" << "success" << -1;
    QTest::newRow("success to absent") << "success" << "absent" << 1;
    QTest::newRow("none to error") << "none" << "error" << 1;
    QTest::newRow("error stays") << "error" << "error" << 0;
    QTest::newRow("committed error opens again") << "error-committed" << "error" << 0;
    QTest::newRow("padding") << "none" << "PAD" << 0;
    QTest::newRow("success stays") << "success" << "success-committed" << 0;
}

void tst_ListenRules::errorCountChange()
{
    QFETCH(QString, previous);
    QFETCH(QString, status);
    QFETCH(int, change);
    QCOMPARE(ListenRules::errorCountChange(cellStateOf(previous), cellStateOf(status)), change);
}

void tst_ListenRules::stateWords()
{
    // Each state has one word and reads back from it; any other word is
    // Other and has none.
    for (CellState state : {CellState::None, CellState::Success, CellState::SuccessCommitted,
                            CellState::Error, CellState::ErrorCommitted, CellState::Absent,
                            CellState::AbsentCommitted, CellState::Pad}) {
        QVERIFY(!cellStateWord(state).isEmpty());
        QCOMPARE(cellStateOf(cellStateWord(state)), state);
    }
    QCOMPARE(cellStateWord(CellState::Pad), QStringLiteral("PAD"));
    // Words are matched case by case: Success with a capital is Other.
    QCOMPARE(cellStateOf(QStringLiteral("Success")), CellState::Other);
    QCOMPARE(cellStateWord(CellState::Other), QString());

    ResultCell cell;
    // An unknown status text is kept as written while the state reads Other; setting a state then
    // writes that state's word.
    cell.setStatus(QStringLiteral("tomato"));
    QCOMPARE(cell.state(), CellState::Other);
    QCOMPARE(cell.status(), QStringLiteral("tomato"));
    cell.setState(CellState::ErrorCommitted);
    QCOMPARE(cell.status(), QStringLiteral("error-committed"));
}

QTEST_MAIN(tst_ListenRules)
#include "tst_listen_rules.moc"

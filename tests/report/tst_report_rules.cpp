// The report's rules over plain positions: what a position's status and
// marks say in words, the summary counts, the before/after grouping, when two
// jobs are not the same cable, the office summary line and the paper.

#include "report/report_job.h"
#include "report/report_pdf.h"

#include <QtTest>

namespace {

// A position of cable X from its status word and the marks of its two legs
// ("P/", "N/N"); heard pairs as given, 0 for nothing.
ReportPosition position(int pair, const QString& status, const QString& marks = QStringLiteral("/"),
                        int heardA = -1, int heardB = -1, bool padding = false)
{
    ReportPosition p;
    p.cable = QStringLiteral("X");
    p.pair = pair;
    p.status = status;
    p.padding = padding;
    // The marks split at '/': "FS/DS" gives leg A "FS" and leg B "DS", and "/" gives two empty
    // marks. A heard pair of -1 means the leg heard its own pair, e.g. 7 for position 7.
    p.legA = {marks.section(QLatin1Char('/'), 0, 0), heardA < 0 ? pair : heardA, QStringLiteral("A"),
              QStringLiteral("X")};
    p.legB = {marks.section(QLatin1Char('/'), 1), heardB < 0 ? pair : heardB, QStringLiteral("B"),
              QStringLiteral("X")};
    // A heard pair of 0 means nothing was heard, so the leg and cable are cleared as well;
    // heardWords then reads "heard nothing".
    if (p.legA.heardPair == 0)
        p.legA.heardLeg = p.legA.heardCable = QString();
    if (p.legB.heardPair == 0)
        p.legB.heardLeg = p.legB.heardCable = QString();
    return p;
}

// Positions are grouped by cable in a QMap, so cables come out sorted by name. The file name is
// the exchange plus ".csv", which is why both jobs in the differentCable messages are named
// Redfern.csv.
ReportJob job(const QString& exchange, const QString& site, const QList<ReportPosition>& positions)
{
    ReportJob j;
    j.exchange = exchange;
    j.site = site;
    j.fileName = exchange + QStringLiteral(".csv");
    QMap<QString, QList<ReportPosition>> byCable;
    for (const ReportPosition& p : positions)
        byCable[p.cable].append(p);
    for (auto it = byCable.begin(); it != byCable.end(); ++it)
        j.cables.append({it.key(), {it.value()}});
    return j;
}

QStringList pairsOf(const QList<PositionChange>& changes)
{
    QStringList pairs;
    for (const PositionChange& c : changes)
        pairs << QString::number(c.after.pair);
    return pairs;
}

} // namespace

class tst_ReportRules : public QObject {
    Q_OBJECT

private slots:
    void faultWords_data();
    void faultWords();
    void summaryCounts();
    void faultLineNamesRowAndPair();
    void comparisonGroups();
    void differentCable_data();
    void differentCable();
    void summaryLine_data();
    void summaryLine();
    void paper_data();
    void paper();
};

// Every row is pair 7 on cable X, so -1 heard means 7 and the heard text reads "7A"/"7B".
void tst_ReportRules::faultWords_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("marks");
    QTest::addColumn<int>("heardA");
    QTest::addColumn<int>("heardB");
    QTest::addColumn<bool>("padding");
    QTest::addColumn<bool>("faulty");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("heard");

    QTest::newRow("ok") << "success-committed" << "/" << -1 << -1 << false << false << ""
                        << "leg A heard 7A on X, leg B heard 7B on X";
    QTest::newRow("swapped pair") << "error-committed" << "P/P" << 8 << 8 << false << true
                                  << "wrong pair on both legs"
                                  << "leg A heard 8A on X, leg B heard 8B on X";
    QTest::newRow("reversed") << "error" << "V/V" << -1 << -1 << false << true
                              << "legs reversed on both legs" << "leg A heard 7A on X, leg B heard 7B on X";
    QTest::newRow("open leg B") << "error-committed" << "/N" << -1 << 0 << false << true
                                << "no signal on leg B" << "leg A heard 7A on X, leg B heard nothing";
    QTest::newRow("split on B") << "error-committed" << "/P" << -1 << 9 << false << true
                                << "wrong pair on leg B" << "leg A heard 7A on X, leg B heard 9B on X";
    QTest::newRow("other side, marked") << "error-committed" << "FS/DS" << -1 << -1 << false << true
                                        << "wrong cable side on both legs, line card fault mark on leg B, "
                                           "flagged by the line card on leg A"
                                        << "leg A heard 7A on X, leg B heard 7B on X";
    QTest::newRow("two kinds on A") << "error-committed" << "PV/" << 9 << -1 << false << true
                                    << "wrong pair on leg A, legs reversed on leg A"
                                    << "leg A heard 9A on X, leg B heard 7B on X";
    // N/N marks on an absent position are described only as "absent", never as "no signal".
    QTest::newRow("absent") << "absent-committed" << "N/N" << 0 << 0 << false << true << "absent"
                            << "nothing heard on either leg";
    // Padding that heard nothing is not faulty and gets no words.
    QTest::newRow("quiet padding") << "PAD" << "/" << 0 << 0 << true << false << ""
                                   << "nothing heard on either leg";
    // Padding that heard a pair is faulty, and its words are just "padding" whatever the marks
    // say.
    QTest::newRow("pair on padding") << "error-committed" << "P/P" << 49 << 49 << true << true
                                     << "padding" << "leg A heard 49A on X, leg B heard 49B on X";
    // A fault is never called right, even without a mark to explain it.
    QTest::newRow("fault without marks") << "error-committed" << "/" << -1 << -1 << false << true
                                         << "fault without a recorded mark"
                                         << "leg A heard 7A on X, leg B heard 7B on X";
    // Status "none" is neither faulty nor ok; summaryCounts counts it as not measured.
    QTest::newRow("not measured") << "none" << "/" << 0 << 0 << false << false << ""
                                  << "nothing heard on either leg";
}

void tst_ReportRules::faultWords()
{
    QFETCH(QString, status);
    QFETCH(QString, marks);
    QFETCH(int, heardA);
    QFETCH(int, heardB);
    QFETCH(bool, padding);
    QFETCH(bool, faulty);
    QFETCH(QString, words);
    QFETCH(QString, heard);
    const ReportPosition p = position(7, status, marks, heardA, heardB, padding);
    QCOMPARE(isFaulty(p), faulty);
    QCOMPARE(::faultWords(p), words);
    QCOMPARE(heardWords(p), heard);
    // faultLine is only checked for faulty rows; with the "Normal" naming it gives "X 7: ", the
    // words, then the heard text in brackets.
    if (faulty)
        QCOMPARE(faultLine(p, QStringLiteral("Normal")),
                 QStringLiteral("X 7: ") + words + QStringLiteral(" (") + heard + QLatin1Char(')'));
}

void tst_ReportRules::summaryCounts()
{
    const QList<ReportPosition> positions{
        position(1, "success-committed"),
        position(2, "success"),
        position(3, "error-committed", "P/P", 4, 4),
        position(4, "error-committed", "P/P", 3, 3),
        position(5, "error-committed", "V/V"),
        position(6, "error-committed", "S/S"),
        position(7, "error-committed", "/N", -1, 0),
        position(8, "error-committed", "N/P", 0, 9),
        position(9, "absent-committed", "N/N", 0, 0),
        position(10, "absent", "N/N", 0, 0),
        position(49, "PAD", "/", 0, 0, true),
        position(50, "error-committed", "P/P", 12, 12, true),
        position(11, "none"),
    };
    // Faulty positions are 3 to 10 plus the heard padding 50, so 2 ok + 9 faulty + 1 quiet padding
    // + 1 not measured = 13. Kinds count once per position, not per leg: P/P on 3 adds one wrong
    // pair, 50 counts only as padding, 6 gives the single wrong cable side, and no F or D mark
    // gives zero line card marks.
    const JobSummary s = summarise(positions);
    QCOMPARE(s.positions, 13);
    QCOMPARE(s.ok, 2);
    QCOMPARE(s.faulty, 9);
    QCOMPARE(s.quietPadding, 1);
    QCOMPARE(s.notMeasured, 1);
    QCOMPARE(s.count(FaultKind::WrongPair), 3); // 3, 4 and the P of 8
    QCOMPARE(s.count(FaultKind::LegsReversed), 1);
    QCOMPARE(s.count(FaultKind::WrongCableSide), 1);
    QCOMPARE(s.count(FaultKind::NoSignal), 2); // 7 and 8: an absent pair counts as absent only
    QCOMPARE(s.count(FaultKind::Padding), 1);
    QCOMPARE(s.count(FaultKind::Absent), 2);
    QCOMPARE(s.count(FaultKind::LineCardMark), 0);
}

void tst_ReportRules::faultLineNamesRowAndPair()
{
    const ReportPosition p = position(17, "error-committed", "P/P", 18, 18);
    // Pair 17 appears as 0201 under the row-and-pair scheme and as the bare number under the
    // decimal one.
    QCOMPARE(positionName(p, QStringLiteral("NBN-Splitter (Row+Pair)")), QStringLiteral("X 17 (0201)"));
    QCOMPARE(positionName(p, QStringLiteral("NBN-Splitter (Decimal)")), QStringLiteral("X 17"));
}

void tst_ReportRules::comparisonGroups()
{
    const ReportJob before = job("Redfern", "Pit 4",
                                 {position(1, "success-committed"),
                                  position(2, "error-committed", "V/V"),
                                  position(3, "absent-committed", "N/N", 0, 0),
                                  position(4, "error-committed", "P/P", 5, 5),
                                  position(5, "success-committed"),
                                  position(6, "PAD", "/", 0, 0, true)});
    const ReportJob after = job("Redfern", "Pit 4",
                                {position(1, "success-committed"),
                                 position(2, "success-committed"),
                                 position(3, "absent-committed", "N/N", 0, 0),
                                 position(4, "error-committed", "/N", -1, 0),
                                 position(5, "error-committed", "S/S"),
                                 position(6, "PAD", "/", 0, 0, true)});
    // Tracing pairs: 2 goes from reversed to ok (fixed), 5 from ok to S/S (newly faulty), 3 and 4
    // stay faulty, and 1 and the quiet padding 6 make stillOk 2, so quiet padding counts as still
    // ok.
    const JobComparison c = compareJobs(before, after);
    QCOMPARE(pairsOf(c.fixed), QStringList{"2"});
    QCOMPARE(pairsOf(c.newlyFaulty), QStringList{"5"});
    // The still-faulty list is in pair order, so at(1) below is pair 4, whose fault changes kind
    // yet still counts as still faulty.
    QCOMPARE(pairsOf(c.stillFaulty), QStringList({"3", "4"}));
    QCOMPARE(c.stillOk, 2);
    QCOMPARE(::faultWords(c.stillFaulty.at(1).before), QStringLiteral("wrong pair on both legs"));
    QCOMPARE(::faultWords(c.stillFaulty.at(1).after), QStringLiteral("no signal on leg B"));
}

void tst_ReportRules::differentCable_data()
{
    QTest::addColumn<QString>("exchange");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QList<int>>("pairs");
    QTest::addColumn<QString>("reason");

    // The order of positions does not matter, only the set of them.
    QTest::newRow("same cable") << "Redfern" << "Pit 4" << QList<int>{1, 2, 3} << "";
    QTest::newRow("same cable, other order") << "Redfern" << "Pit 4" << QList<int>{3, 1, 2} << "";
    QTest::newRow("exchange") << "Newtown" << "Pit 4" << QList<int>{1, 2, 3}
                              << "the exchange differs (\"Redfern\" in Redfern.csv, \"Newtown\" in "
                                 "Newtown.csv)";
    QTest::newRow("site") << "Redfern" << "Pit 9" << QList<int>{1, 2, 3}
                          << "the site differs (\"Pit 4\" in Redfern.csv, \"Pit 9\" in Redfern.csv)";
    // Because job() names both files Redfern.csv, these messages cannot tell the before and after
    // files apart; the missing position is X 3 in the first case and X 4 in the second.
    QTest::newRow("fewer positions") << "Redfern" << "Pit 4" << QList<int>{1, 2}
                                     << "the positions differ (X 3 is only in Redfern.csv)";
    QTest::newRow("more positions") << "Redfern" << "Pit 4" << QList<int>{1, 2, 3, 4}
                                    << "the positions differ (X 4 is only in Redfern.csv)";
}

void tst_ReportRules::differentCable()
{
    QFETCH(QString, exchange);
    QFETCH(QString, site);
    QFETCH(QList<int>, pairs);
    QFETCH(QString, reason);
    const ReportJob before = job("Redfern", "Pit 4",
                                 {position(1, "success-committed"), position(2, "success-committed"),
                                  position(3, "success-committed")});
    QList<ReportPosition> positions;
    for (int pair : pairs)
        positions << position(pair, "success-committed");
    QCOMPARE(differentCableReason(before, job(exchange, site, positions)), reason);
}

void tst_ReportRules::summaryLine_data()
{
    QTest::addColumn<QString>("exchange");
    QTest::addColumn<bool>("verified");
    QTest::addColumn<QString>("line");

    // Three positions of which two are faulty (reversed and absent) give the final "3,2".
    QTest::newRow("verified") << "Redfern" << true << "a.csv,verified,Redfern,Pit 4,3,2";
    QTest::newRow("tampered") << "Redfern" << false << "a.csv,NOT VERIFIED,Redfern,Pit 4,3,2";
    // A field containing a comma is wrapped in double quotes, and quotes inside a field are
    // doubled.
    QTest::newRow("comma") << "Redfern, North" << true << "a.csv,verified,\"Redfern, North\",Pit 4,3,2";
    QTest::newRow("quote") << "The \"Big\" one" << true
                           << "a.csv,verified,\"The \"\"Big\"\" one\",Pit 4,3,2";
}

void tst_ReportRules::summaryLine()
{
    QFETCH(QString, exchange);
    QFETCH(bool, verified);
    QFETCH(QString, line);
    ReportJob j = job(exchange, QStringLiteral("Pit 4"),
                      {position(1, "success-committed"), position(2, "error-committed", "V/V"),
                       position(3, "absent-committed", "N/N", 0, 0)});
    j.verified = verified;
    QCOMPARE(::summaryLine(QStringLiteral("a.csv"), j), line);
    QCOMPARE(summaryHeader(), QStringLiteral("file,verified,exchange,site,positions,errors"));
}

void tst_ReportRules::paper_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("paper");
    // Letter is chosen by country whatever the language or codeset, e.g. fr_CA; every other case
    // below, including "C", a locale with an "@euro" modifier and an empty string, falls back to
    // A4.
    QTest::newRow("US") << "en_US.UTF-8" << int(QPageSize::Letter);
    QTest::newRow("Canada, French") << "fr_CA.UTF-8" << int(QPageSize::Letter);
    QTest::newRow("Mexico") << "es_MX" << int(QPageSize::Letter);
    QTest::newRow("Australia") << "en_AU.UTF-8" << int(QPageSize::A4);
    QTest::newRow("Britain") << "en_GB.UTF-8" << int(QPageSize::A4);
    QTest::newRow("Germany, modifier") << "de_DE.UTF-8@euro" << int(QPageSize::A4);
    QTest::newRow("C") << "C" << int(QPageSize::A4);
    QTest::newRow("unset") << "" << int(QPageSize::A4);
}

void tst_ReportRules::paper()
{
    QFETCH(QString, locale);
    QFETCH(int, paper);
    // Both sides are compared as int because the data column is stored as int.
    QCOMPARE(int(paperForLocale(locale)), paper);
}

QTEST_GUILESS_MAIN(tst_ReportRules)
#include "tst_report_rules.moc"

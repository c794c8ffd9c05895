/*
 * Turns the plain position records of a job into the words and numbers a report prints.
 * positionResult classifies each position by its status, while faultKinds and legHas read the
 * per-leg mark letters through the kMarkKinds table. summarise, faultWords, heardWords and
 * faultLine all build on those two. compareJobs and differentCableReason match two jobs position
 * by position through a cable-and-pair key, and the CSV helpers format one summary line per job.
 */
#include "report/report_job.h"

#include "mapper/pair_mapping.h"
#include "mapper/result_cell.h"

#include <QSet>

namespace {

// Pairs a mark letter of a leg's marks string with the fault kind it stands for. Only kinds
// carried by a leg mark have an entry, so Padding and Absent never appear in the table.
struct MarkKind {
    QChar letter;
    FaultKind kind;
};
// In the order the fault words are given.
const MarkKind kMarkKinds[] = {
    {QLatin1Char('P'), FaultKind::WrongPair},   {QLatin1Char('V'), FaultKind::LegsReversed},
    {QLatin1Char('S'), FaultKind::WrongCableSide}, {QLatin1Char('N'), FaultKind::NoSignal},
    {QLatin1Char('D'), FaultKind::LineCardMark}, {QLatin1Char('F'), FaultKind::Flagged},
};

// Finds the letter for kind and tests whether the leg's marks hold it. A kind with no letter
// (Padding, Absent) gives false. The table order also fixes the order in which faultKinds lists
// kinds.
bool legHas(const ReportLeg& leg, FaultKind kind)
{
    for (const MarkKind& m : kMarkKinds)
        if (m.kind == kind)
            return leg.marks.contains(m.letter);
    return false;
}

// Spells one leg's hearing as pair number, leg letter and, when known, cable: pair 6, leg "A",
// cable "X" gives "6A on X". A zero or negative pair means nothing was heard.
QString heardLeg(const ReportLeg& leg)
{
    if (leg.heardPair <= 0)
        return QStringLiteral("nothing");
    QString text = QString::number(leg.heardPair) + leg.heardLeg;
    if (!leg.heardCable.isEmpty())
        text += QStringLiteral(" on ") + leg.heardCable;
    return text;
}

// Identifies a position across two jobs by cable and listener pair, e.g. "X 17". The card index is
// not part of the key.
QString positionKey(const ReportPosition& p)
{
    return p.cable + QLatin1Char(' ') + QString::number(p.pair);
}

// Wraps the value in double quotes without escaping, so csvField doubles any inner quotes before
// calling it.
QString quoted(const QString& value)
{
    return QLatin1Char('"') + value + QLatin1Char('"');
}

} // namespace

// Gives the report word for each kind. The empty string after the switch is reached only for a
// value outside the enum.
QString faultWord(FaultKind kind)
{
    switch (kind) {
    case FaultKind::WrongPair:
        return QStringLiteral("wrong pair");
    case FaultKind::LegsReversed:
        return QStringLiteral("legs reversed");
    case FaultKind::WrongCableSide:
        return QStringLiteral("wrong cable side");
    case FaultKind::NoSignal:
        return QStringLiteral("no signal");
    case FaultKind::Padding:
        return QStringLiteral("padding");
    case FaultKind::Absent:
        return QStringLiteral("absent");
    case FaultKind::LineCardMark:
        return QStringLiteral("line card fault mark");
    case FaultKind::Flagged:
        return QStringLiteral("flagged by the line card");
    }
    return QString();
}

// Flattens the job into one list: cables in stored order, and within each cable the cards in
// order. The fault list and the comparison keep this order.
QList<ReportPosition> ReportJob::positions() const
{
    QList<ReportPosition> all;
    for (const ReportCable& cable : cables)
        for (const QList<ReportPosition>& card : cable.cards)
            all += card;
    return all;
}

// Classifies by status alone through cellStateOf. Committed and uncommitted states count alike,
// and None and Other end as NotMeasured.
PositionResult positionResult(const ReportPosition& position)
{
    switch (cellStateOf(position.status)) {
    case CellState::Success:
    case CellState::SuccessCommitted:
        return PositionResult::Ok;
    case CellState::Error:
    case CellState::ErrorCommitted:
        return PositionResult::Faulty;
    case CellState::Absent:
    case CellState::AbsentCommitted:
        return PositionResult::Absent;
    case CellState::Pad:
        return PositionResult::Padding;
    case CellState::None:
    case CellState::Other:
        break;
    }
    return PositionResult::NotMeasured;
}

// Absent counts as a fault as well as Faulty. The fault list, the error count and the comparison
// all use this same test.
bool isFaulty(const ReportPosition& position)
{
    const PositionResult r = positionResult(position);
    return r == PositionResult::Faulty || r == PositionResult::Absent;
}

// Absent gives only Absent, and a faulty padding position gives only Padding without looking at
// its legs. Otherwise each marked kind is listed once if either leg carries it, in kMarkKinds
// order. A faulty position whose legs carry no letter yields an empty list.
QList<FaultKind> faultKinds(const ReportPosition& position)
{
    switch (positionResult(position)) {
    case PositionResult::Absent:
        return {FaultKind::Absent};
    case PositionResult::Faulty:
        break;
    default:
        return {};
    }
    if (position.padding)
        return {FaultKind::Padding};
    QList<FaultKind> kinds;
    for (const MarkKind& m : kMarkKinds)
        if (legHas(position.legA, m.kind) || legHas(position.legB, m.kind))
            kinds.append(m.kind);
    return kinds;
}

// Puts each position in exactly one result bucket, while byKind counts each kind once per
// position: wrong pair on both legs adds 1, not 2. A faulty padding position counts in faulty and
// under Padding. quietPadding only takes positions whose status is itself padding.
JobSummary summarise(const QList<ReportPosition>& positions)
{
    JobSummary s;
    for (const ReportPosition& p : positions) {
        ++s.positions;
        switch (positionResult(p)) {
        case PositionResult::Ok:
            ++s.ok;
            break;
        case PositionResult::Faulty:
        case PositionResult::Absent:
            ++s.faulty;
            break;
        case PositionResult::Padding:
            ++s.quietPadding;
            break;
        case PositionResult::NotMeasured:
            ++s.notMeasured;
            break;
        }
        for (FaultKind kind : faultKinds(p))
            ++s.byKind[int(kind)];
    }
    return s;
}

QString positionName(const ReportPosition& position, const QString& talkerLayout)
{
    // The base name is the same text as positionKey. Only the NbnRowPair talker layout appends the
    // rowPairText of the pair in brackets.
    QString name = position.cable + QLatin1Char(' ') + QString::number(position.pair);
    if (talkerLayout == LayoutName::NbnRowPair)
        name += QStringLiteral(" (") + rowPairText(QString::number(position.pair))
            + QLatin1Char(')');
    return name;
}

// Gives an empty string for a position that is not faulty, and a fixed phrase for a faulty one
// without marks.
QString faultWords(const ReportPosition& position)
{
    const QList<FaultKind> kinds = faultKinds(position);
    if (kinds.isEmpty())
        return isFaulty(position) ? QStringLiteral("fault without a recorded mark") : QString();
    QStringList words;
    for (FaultKind kind : kinds) {
        if (kind == FaultKind::Absent || kind == FaultKind::Padding) {
            words << faultWord(kind);
            continue;
        }
        // Each mark kind is looked up on both legs again: letters on A only give "no signal on leg
        // A". A kind found on neither leg would not be in the list, so the last branch means leg
        // B.
        const bool a = legHas(position.legA, kind);
        const bool b = legHas(position.legB, kind);
        words << faultWord(kind)
                + (a && b ? QStringLiteral(" on both legs")
                          : a ? QStringLiteral(" on leg A") : QStringLiteral(" on leg B"));
    }
    return words.join(QStringLiteral(", "));
}

QString heardWords(const ReportPosition& position)
{
    // Only when both legs heard nothing is there a single phrase; one silent leg is spelled
    // "nothing" by heardLeg.
    if (position.legA.heardPair <= 0 && position.legB.heardPair <= 0)
        return QStringLiteral("nothing heard on either leg");
    return QStringLiteral("leg A heard ") + heardLeg(position.legA) + QStringLiteral(", leg B heard ")
        + heardLeg(position.legB);
}

QString faultLine(const ReportPosition& position, const QString& talkerLayout)
{
    return positionName(position, talkerLayout) + QStringLiteral(": ") + faultWords(position)
        + QStringLiteral(" (") + heardWords(position) + QLatin1Char(')');
}

// Indexes the earlier job by position key; with a duplicate key, the last record wins. The later
// job is walked in its own order. Positions missing from the earlier job are skipped, and earlier
// positions missing now are never visited, so the four results cover matched positions only.
JobComparison compareJobs(const ReportJob& before, const ReportJob& after)
{
    QMap<QString, ReportPosition> earlier;
    for (const ReportPosition& p : before.positions())
        earlier.insert(positionKey(p), p);
    JobComparison c;
    for (const ReportPosition& now : after.positions()) {
        const auto it = earlier.constFind(positionKey(now));
        if (it == earlier.constEnd())
            continue;
        const bool wasFaulty = isFaulty(it.value());
        const bool faulty = isFaulty(now);
        if (wasFaulty && faulty)
            c.stillFaulty.append({it.value(), now});
        else if (wasFaulty)
            c.fixed.append({it.value(), now});
        else if (faulty)
            c.newlyFaulty.append({it.value(), now});
        else
            ++c.stillOk;
    }
    return c;
}

// Checks in a fixed order and reports only the first difference: exchange, then site, then the
// first key only in the earlier job, then the first only in the later one. Key sets are compared,
// so repeats and order do not matter. An empty result means both jobs share exchange, site and
// keys.
QString differentCableReason(const ReportJob& before, const ReportJob& after)
{
    const auto differs = [&](const char* what, const QString& a, const QString& b) {
        return QStringLiteral("the %1 differs (%2 in %3, %4 in %5)")
            .arg(QLatin1String(what), quoted(a), before.fileName, quoted(b), after.fileName);
    };
    if (before.exchange != after.exchange)
        return differs("exchange", before.exchange, after.exchange);
    if (before.site != after.site)
        return differs("site", before.site, after.site);

    QStringList beforeKeys;
    for (const ReportPosition& p : before.positions())
        beforeKeys << positionKey(p);
    QStringList afterKeys;
    for (const ReportPosition& p : after.positions())
        afterKeys << positionKey(p);
    const QSet<QString> beforeSet(beforeKeys.begin(), beforeKeys.end());
    const QSet<QString> afterSet(afterKeys.begin(), afterKeys.end());
    for (const QString& key : qAsConst(beforeKeys))
        if (!afterSet.contains(key))
            return QStringLiteral("the positions differ (%1 is only in %2)").arg(key, before.fileName);
    for (const QString& key : qAsConst(afterKeys))
        if (!beforeSet.contains(key))
            return QStringLiteral("the positions differ (%1 is only in %2)").arg(key, after.fileName);
    return QString();
}

QString summaryHeader()
{
    return QStringLiteral("file,verified,exchange,site,positions,errors");
}

// Leaves a field bare unless it holds a comma, quote or line break. In that case inner quotes are
// doubled and the whole field is quoted, so a"b becomes "a""b".
QString csvField(const QString& value)
{
    if (!value.contains(QLatin1Char(',')) && !value.contains(QLatin1Char('"'))
        && !value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')))
        return value;
    QString escaped = value;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return quoted(escaped);
}

// Columns follow summaryHeader. The errors column is the faulty count, which includes absent
// positions. The file name is passed in rather than taken from the job.
QString summaryLine(const QString& fileName, const ReportJob& job)
{
    const JobSummary s = summarise(job.positions());
    return QStringList{csvField(fileName),
                       job.verified ? QStringLiteral("verified") : QStringLiteral("NOT VERIFIED"),
                       csvField(job.exchange), csvField(job.site), QString::number(s.positions),
                       QString::number(s.faulty)}
        .join(QLatin1Char(','));
}

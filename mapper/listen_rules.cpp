/*
 * Decides the listener table's results. step() advances a cell's per-leg run counts and activity
 * on each frame. judge() builds the expected and heard mappings, compares them into a comparison
 * string, and turns it into a status and cell text; for cells already committed, combine() merges
 * the new comparison into the current status. rederiveCommitted() recomputes a committed cell's
 * verdict from its stored mappings under a layout. The comparison "/" means matched and "N/N"
 * nothing heard; errorCountChange turns a status change into a change of the error count.
 */
#include "mapper/listen_rules.h"

#include <climits>

namespace ListenRules {

namespace {
const QString legA = QStringLiteral("A");
const QString legB = QStringLiteral("B");
const QString noPair = QStringLiteral("?");
const QString success = QStringLiteral("/");
const QString nothingHeard = QStringLiteral("N/N");
const QChar slash = QLatin1Char('/');
// About five seconds, in microseconds less one.
constexpr qint64 watchWindowUs = 4999999;

int countUp(int value)
{
    // Saturates at INT_MAX instead of overflowing.
    return value < INT_MAX ? value + 1 : INT_MAX;
}

QString talkerPairColumn(bool padding, int heardRaw)
{
    if (padding)
        return kPaddingText;
    // A raw pair of 0 is shown as "?".
    return heardRaw == 0 ? noPair : QString::number(heardRaw);
}

bool isCommittedForm(CellState status)
{
    return status == CellState::SuccessCommitted || status == CellState::ErrorCommitted
        || status == CellState::AbsentCommitted;
}

bool isSuccess(CellState s)
{
    return s == CellState::Success || s == CellState::SuccessCommitted;
}

bool isError(CellState s)
{
    return s == CellState::Error || s == CellState::ErrorCommitted;
}

bool isAbsent(CellState s)
{
    return s == CellState::Absent || s == CellState::AbsentCommitted;
}

QString comparisonOf(PairMapping &expected, const PairMapping &heard, const QString &label,
                     const QString &layout)
{
    return expected.compareWith(label.section(slash, 0, 0), label.section(slash, -1),
                                heard.shownA, heard.shownB, heard.legA, heard.legB, heard.sideA,
                                heard.sideB, layout);
}

} // namespace

// Example: a 1000 us frame interval and 10 slots give 10000, and 1 + 4999999 / 10000 = 500 frames.
// A product below 1 gives 0, which a counted-up frame tick never equals, so activity is then never
// sampled.
int frameThreshold(int frameIntervalUs, int slotCount)
{
    const qint64 product = qint64(frameIntervalUs) * slotCount;
    if (product < 1)
        return 0;
    return int(1 + watchWindowUs / product);
}

Counters Counters::of(const ResultCell &cell)
{
    Counters c;
    c.runCountA = cell.runCountA();
    c.runCountB = cell.runCountB();
    c.lastFrameA = cell.lastFrameA();
    c.lastFrameB = cell.lastFrameB();
    c.frameTick = cell.frameTick();
    c.activeA = cell.activeA();
    c.activeB = cell.activeB();
    return c;
}

void Counters::storeIn(ResultCell &cell) const
{
    cell.setRunCountA(runCountA);
    cell.setRunCountB(runCountB);
    cell.setLastFrameA(lastFrameA);
    cell.setLastFrameB(lastFrameB);
    cell.setFrameTick(frameTick);
    cell.setActiveA(activeA);
    cell.setActiveB(activeB);
}

bool Counters::operator==(const Counters &o) const
{
    return runCountA == o.runCountA && runCountB == o.runCountB && lastFrameA == o.lastFrameA
        && lastFrameB == o.lastFrameB && frameTick == o.frameTick && activeA == o.activeA
        && activeB == o.activeB;
}

Counters step(const Counters &counters, int flagsA, int flagsB, quint32 totalA, quint32 totalB,
              int threshold)
{
    Counters c = counters;
    // Any frame whose flags are not the run marker resets that leg's run count to 0.
    c.runCountA = flagsA == kRunMarkerFlags ? countUp(c.runCountA) : 0;
    c.runCountB = flagsB == kRunMarkerFlags ? countUp(c.runCountB) : 0;
    c.frameTick = countUp(c.frameTick);
    // Every threshold frames the tick restarts and each leg is active when its total rose by more
    // than kActiveCountStep since the last sample; totals are read as signed 32-bit, so 0xFFFFFFFF
    // counts as -1.
    if (c.frameTick == threshold) {
        c.frameTick = 0;
        const qint64 a = qint32(totalA);
        const qint64 b = qint32(totalB);
        c.activeA = a - c.lastFrameA > kActiveCountStep;
        c.activeB = b - c.lastFrameB > kActiveCountStep;
        c.lastFrameA = int(a);
        c.lastFrameB = int(b);
    }
    return c;
}

QString heardText(const PairMapping &expected, const PairMapping &heard)
{
    const QString a = talkerPairColumn(expected.isPaddingA(), heard.rawA);
    const QString b = talkerPairColumn(expected.isPaddingB(), heard.rawB);
    const QString markA = expected.label.section(slash, 0, 0);
    if (a == b && markA.isEmpty())
        return a;
    // A leg's letter is shown only when it differs from the expected one: pair 12 heard on leg B
    // for A and on leg A for B reads "12B/12A".
    const QString letterA = heard.legA == legA ? QString() : heard.legA;
    const QString letterB = heard.legB == legB ? QString() : heard.legB;
    // Two "?" legs keep the slash form "?/?" unless the first label mark is empty, which returned
    // "?" above.
    if (letterA.isEmpty() && letterB.isEmpty() && a != noPair && a == b)
        return a;
    return a + letterA + slash + b + letterB;
}

CellState combine(const QString &comparison, CellState current)
{
    // An empty comparison turns each open result into its committed form.
    if (comparison.isEmpty()) {
        if (isSuccess(current))
            return CellState::SuccessCommitted;
        if (isError(current))
            return CellState::ErrorCommitted;
        if (isAbsent(current))
            return CellState::AbsentCommitted;
        // Padding and unmeasured cells have no result to commit: committing
        // must not turn them into an error or a success.
        return current;
    }
    if (comparison == success) {
        // A padding position that stays silent is still padding.
        return current == CellState::Pad ? CellState::Pad : CellState::Success;
    }
    // Nothing heard keeps a success or error as committed; any other cell becomes an open Absent.
    if (comparison == nothingHeard) {
        if (isSuccess(current))
            return CellState::SuccessCommitted;
        if (isError(current))
            return CellState::ErrorCommitted;
        return CellState::Absent;
    }
    // Any other comparison keeps a success as committed and makes every other cell an open Error.
    return isSuccess(current) ? CellState::SuccessCommitted : CellState::Error;
}

QString rowPairCellText(const QString &text, CellState status, const QString &comparison)
{
    // The text is reformatted whole unless it is an error with a slash whose comparison is not "P"
    // on both halves; then each half is reformatted on its own.
    const bool wholeText = status != CellState::Error
        || (comparison.section(slash, 0, 0) == QLatin1String("P")
            && comparison.section(slash, -1) == QLatin1String("P"))
        || !text.contains(slash);
    if (wholeText)
        return rowPairText(text);
    return rowPairText(text.section(slash, 0, 0)) + slash + rowPairText(text.section(slash, -1));
}

Verdict judge(int position, const QString &cableKey, int valueA, int valueB, int flagsA,
              int flagsB, const Counters &counters, int threshold, const QString &layout,
              bool committed, CellState current)
{
    Verdict v;
    v.expected = PairMapping(position, legA, position, legB, cableKey, cableKey, layout);
    v.heard = PairMapping(valueA, legLetter(flagsA), valueB, legLetter(flagsB), sideLetter(flagsA),
                          sideLetter(flagsB), layout);
    const QString label = v.expected.buildLabel(flagsA, flagsB, counters.runCountA,
                                                counters.runCountB, threshold, counters.activeA,
                                                counters.activeB);
    v.comparison = comparisonOf(v.expected, v.heard, label, layout);

    // Committed cells go through combine(); the rest take their status straight from the
    // comparison.
    if (committed) {
        v.status = combine(v.comparison, current);
    } else if (v.comparison == success) {
        v.status = (v.expected.isPaddingA() || v.expected.isPaddingB()) ? CellState::Pad
                                                                        : CellState::Success;
    } else if (v.comparison == nothingHeard) {
        v.status = CellState::Absent;
    } else {
        v.status = CellState::Error;
    }

    // A committed result that stays committed keeps what was committed, and
    // with it what the result file says about the cell.
    v.textChanges = !(committed && isCommittedForm(v.status));
    if (v.textChanges) {
        v.text = heardText(v.expected, v.heard);
        // In the row-pair layout the text is reformatted except for absent cells and padding text.
        if (layout == LayoutName::NbnRowPair && v.status != CellState::Absent
            && v.text != kPaddingText)
            v.text = rowPairCellText(v.text, v.status, v.comparison);
    }
    return v;
}

Verdict rederiveCommitted(const ResultCell &cell, const Counters &counters, int threshold,
                          const QString &layout)
{
    const PairMapping oldExpected = cell.expected();
    const PairMapping oldHeard = cell.heard();
    Verdict v;
    // The stored raw pairs, legs and sides are rebuilt under the given layout; the label uses the
    // stored expected flags with the caller's counters.
    v.expected = PairMapping(oldExpected.rawA, oldExpected.legA, oldExpected.rawB,
                             oldExpected.legB, oldExpected.sideA, oldExpected.sideB, layout);
    v.heard = PairMapping(oldHeard.rawA, oldHeard.legA, oldHeard.rawB, oldHeard.legB,
                          oldHeard.sideA, oldHeard.sideB, layout);
    const QString label = v.expected.buildLabel(oldExpected.flagsA, oldExpected.flagsB,
                                                counters.runCountA, counters.runCountB,
                                                threshold, counters.activeA, counters.activeB);
    v.comparison = comparisonOf(v.expected, v.heard, label, layout);
    // Unlike judge(), every result lands in its committed form, except a matched padding position,
    // which stays Pad.
    if (v.comparison == success)
        v.status = (v.expected.isPaddingA() || v.expected.isPaddingB())
            ? CellState::Pad
            : CellState::SuccessCommitted;
    else if (v.comparison == nothingHeard)
        v.status = CellState::AbsentCommitted;
    else
        v.status = CellState::ErrorCommitted;
    // Only committed errors whose comparison holds no 'S' get new text; every other cell keeps its
    // stored text.
    v.textChanges = v.status == CellState::ErrorCommitted && !v.comparison.contains(QLatin1Char('S'));
    if (v.textChanges) {
        v.text = heardText(v.expected, v.heard);
        if (layout == LayoutName::NbnRowPair)
            v.text = rowPairCellText(v.text, v.status, v.comparison);
    }
    return v;
}

bool isOpenError(CellState status)
{
    // Open means not committed: only Error and Absent.
    return status == CellState::Error || status == CellState::Absent;
}

bool isAnyError(CellState status)
{
    return isError(status) || isAbsent(status);
}

// Examples: Error to Success gives -1, Success or Pad to Error gives +1, Error to Absent or Error
// to ErrorCommitted gives 0.
int errorCountChange(CellState previous, CellState status)
{
    if (status == CellState::Success && isAnyError(previous))
        return -1;
    if (isOpenError(status) && !isAnyError(previous))
        return +1;
    return 0;
}

} // namespace ListenRules

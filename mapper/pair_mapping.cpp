#include "mapper/pair_mapping.h"

#include <QRegularExpression>

namespace {

// Every termination layout pads the tail of each block: blocks of `blockSize`
// raw positions of which the first `pairsPerBlock` are real pairs.
struct TerminationBlock
{
    const QString &name;
    int blockSize;
    int pairsPerBlock;
};

const TerminationBlock kTerminationBlocks[] = {
    {LayoutName::Terminations48, 50, 48},
    {LayoutName::Terminations96, 100, 96},
    {LayoutName::Terminations384, 400, 384},
};

// An NBN splitter block carries each shown pair on two raw positions.
constexpr int kNbnRawPerPair = 2;
// The "LTn" start texts name blocks of 96 raw positions.
constexpr int kLineTerminationSize = 96;
constexpr int kLineTerminationCount = 8;
// A row of an NBN splitter in row-and-pair numbering holds 16 pairs.
constexpr int kPairsPerRow = 16;
constexpr int kMaxStartRow = 48;
constexpr int kRowPairDigits = 4;

const QString kNbnSplitter = QStringLiteral("NBN-Splitter");
const QString kNoPair = QStringLiteral("?");

// Start of the LTn block (1-based n), or 0 when the text is not a known LTn.
int lineTerminationStart(const QString &text)
{
    bool ok = false;
    const int n = text.mid(2).toInt(&ok);
    if (!ok || n < 1 || n > kLineTerminationCount)
        return 0;
    return kLineTerminationSize * (n - 1) + 1;
}

int boundedStartPair(int value)
{
    return (value >= 1 && value <= kMaxStartPair) ? value : 0;
}

} // namespace

ShownLeg shownLeg(int raw, const QString &side, const QString &layout)
{
    ShownLeg leg{0, side};
    // A raw value of 0 means the leg heard no talker pair: it shows as no pair in
    // every layout instead of being folded into pair 1 by the splitter arithmetic.
    if (raw < 1)
        return leg;
    if (layout.contains(LayoutName::Normal))
        leg.shown = raw;
    if (layout.contains(kNbnSplitter))
        leg.shown = (raw - 1) / kNbnRawPerPair + 1;
    for (const TerminationBlock &block : kTerminationBlocks) {
        if (!layout.contains(block.name))
            continue;
        const int q = (raw - 1) / block.blockSize;
        const int m = (raw - 1) % block.blockSize;
        if (m < block.pairsPerBlock) {
            leg.shown = block.pairsPerBlock * q + m + 1;
        } else {
            leg.shown = 0;
            leg.side = kPaddingText;
        }
    }
    return leg;
}

PairMapping::PairMapping(int rawA_, const QString &legA_, int rawB_, const QString &legB_,
                         const QString &sideA_, const QString &sideB_, const QString &layout_)
    : rawA(rawA_)
    , legA(legA_)
    , rawB(rawB_)
    , legB(legB_)
    , sideA(sideA_)
    , sideB(sideB_)
    , legAShown(legA_)
    , legBShown(legB_)
    , layout(layout_)
{
    const ShownLeg a = shownLeg(rawA, sideA, layout);
    const ShownLeg b = shownLeg(rawB, sideB, layout);
    shownA = a.shown;
    sideAShown = a.side;
    shownB = b.shown;
    sideBShown = b.side;
}

QString PairMapping::buildLabel(int flagsA_, int flagsB_, int countA, int countB,
                                int threshold, bool forceA, bool forceB)
{
    flagsA = flagsA_;
    flagsB = flagsB_;
    QString a;
    QString b;
    if ((countA >= threshold && threshold != 0) || forceA)
        a += QLatin1Char('F');
    if ((countB >= threshold && threshold != 0) || forceB)
        b += QLatin1Char('F');
    a += markLetter(flagsA);
    b += markLetter(flagsB);
    label = a + QLatin1Char('/') + b;
    return label;
}

namespace {

QString legMarks(QString marks, int expectedShown, const QString &expectedLeg,
                 const QString &expectedSide, bool expectedPadding, int heardShown,
                 const QString &heardLeg, const QString &heardSide, bool loopback)
{
    if (!marks.contains(QLatin1Char('N')) && !marks.contains(QLatin1Char('D'))) {
        if (heardShown != expectedShown)
            marks += QLatin1Char('P');
        if (heardLeg != expectedLeg)
            marks += QLatin1Char('V');
        // A loopback brings the pair back on the other cable, so arriving on the
        // cable it left from is the fault there.
        if ((heardSide != expectedSide) != loopback)
            marks += QLatin1Char('S');
    }
    // Nothing is expected on a padding position, so silence there is no fault.
    if (expectedPadding)
        marks.remove(QLatin1Char('N'));
    return marks;
}

} // namespace

QString PairMapping::compareWith(const QString &marksA, const QString &marksB,
                                 int heardShownA, int heardShownB, const QString &heardLegA,
                                 const QString &heardLegB, const QString &heardSideA,
                                 const QString &heardSideB, const QString &layout_)
{
    const bool loopback = layout_.contains(LayoutName::Loopback);
    const QString a = legMarks(marksA, shownA, legA, sideA, isPaddingA(), heardShownA,
                               heardLegA, heardSideA, loopback);
    const QString b = legMarks(marksB, shownB, legB, sideB, isPaddingB(), heardShownB,
                               heardLegB, heardSideB, loopback);
    label = a + QLatin1Char('/') + b;
    return label;
}

bool PairMapping::operator==(const PairMapping &o) const
{
    return rawA == o.rawA && legA == o.legA && rawB == o.rawB && legB == o.legB
        && sideA == o.sideA && sideB == o.sideB && shownA == o.shownA
        && legAShown == o.legAShown && shownB == o.shownB && legBShown == o.legBShown
        && sideAShown == o.sideAShown && sideBShown == o.sideBShown && layout == o.layout
        && flagsA == o.flagsA && flagsB == o.flagsB && label == o.label;
}

QString effectiveLayoutName(const QString &talkerChoice, const QString &listenerChoice)
{
    if (talkerChoice == LayoutName::NbnDecimal || talkerChoice == LayoutName::NbnRowPair)
        return talkerChoice;
    const bool terminations = listenerChoice == LayoutName::Terminations48
        || listenerChoice == LayoutName::Terminations96
        || listenerChoice == LayoutName::Terminations384;
    const QString listenerPart = terminations ? listenerChoice : LayoutName::Normal;
    if (talkerChoice == LayoutName::Loopback)
        return LayoutName::LoopbackPrefix + listenerPart;
    return listenerPart;
}

int startPairFromText(const QString &text, const QString &talkerLayout)
{
    const bool nbn = talkerLayout == LayoutName::NbnDecimal
        || talkerLayout == LayoutName::NbnRowPair;
    if (nbn && text.startsWith(QLatin1String("LT")))
        return lineTerminationStart(text);

    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok)
        return 0;
    if (talkerLayout == LayoutName::NbnRowPair) {
        if (number < 1 || number > kMaxStartRow)
            return 0;
        return kPairsPerRow * (number - 1) + 1;
    }
    // Plain digits name the raw start pair, as the "START PAIR" label says, in the
    // decimal splitter layout as in every other.
    return boundedStartPair(number);
}

int identifyAddress(int startPair, bool xCable)
{
    return xCable ? (startPair | kIdentifyXCableBit) : startPair;
}

QString rowPairText(const QString &shownText)
{
    QString text = shownText;
    QString suffix;
    if (text.contains(QLatin1Char('A'))) {
        text.remove(QLatin1Char('A'));
        suffix = QStringLiteral("A");
    } else if (text.contains(QLatin1Char('B'))) {
        text.remove(QLatin1Char('B'));
        suffix = QStringLiteral("B");
    }
    if (text == kNoPair || text == QLatin1String("0"))
        return kNoPair;
    bool ok = false;
    const int n = text.toInt(&ok);
    // Anything that is not a pair number has no row and pair either.
    if (!ok || n < 1)
        return kNoPair;
    const int pair = (n - 1) % kPairsPerRow + 1;
    const int row = (n - pair) / kPairsPerRow + 1;
    return QStringLiteral("%1").arg(100 * row + pair, kRowPairDigits, 10, QLatin1Char('0'))
        + suffix;
}

QString sideLetter(int flags)
{
    if (flags & ListenFlag::CableX)
        return QStringLiteral("X");
    if (flags & ListenFlag::CableC)
        return QStringLiteral("C");
    return QString();
}

QString legLetter(int flags)
{
    if (flags & ListenFlag::LegB)
        return QStringLiteral("B");
    if (!(flags & (ListenFlag::Dead | ListenFlag::NotHeard)))
        return QStringLiteral("A");
    return QString();
}

QString markLetter(int flags)
{
    if (flags & ListenFlag::Dead)
        return QStringLiteral("D");
    if (flags & ListenFlag::NotHeard)
        return QStringLiteral("N");
    return QString();
}

bool StartFieldRule::accepts(const QString &text) const
{
    if (hasRange()) {
        bool ok = false;
        const int value = text.toInt(&ok);
        return ok && value >= minimum && value <= maximum;
    }
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
    return re.match(text).hasMatch();
}

StartFieldRule startFieldRule(const QString &talkerLayout)
{
    const QString startPair = QStringLiteral("START PAIR");
    if (talkerLayout == LayoutName::NbnDecimal)
        return {startPair, QStringLiteral("\\d*|[L][T][1-8]"), 0, 0};
    if (talkerLayout == LayoutName::NbnRowPair)
        return {QStringLiteral("START ROW"), QString(), 1, kMaxStartRow};
    return {startPair, QStringLiteral("\\d*"), 0, 0};
}

/*
 * Builds a cell's tooltip from a position prefix, taken from the expected mapping, and a sentence
 * chosen by the cell's status. For error cells the expected label is split at the slash into each
 * leg's marks, which legVerdict turns into words through a fixed letter table, and a wrong-cable
 * mark adds the cable name from the heard mapping.
 */
#include "mapper/cell_tooltip.h"

#include "mapper/pair_mapping.h"
#include "mapper/result_cell.h"

#include <QStringList>

namespace {

const QChar slash = QLatin1Char('/');

// What each comparison letter says about a leg, in the order the listen
// comparison adds them: the card's marker, then pair, leg and cable.
struct MarkWords
{
    QChar letter;
    const char *words;
};
// Words join in this table's order, not the marks' order: "VF" reads "flagged by the line card and
// reversed".
const MarkWords kMarkWords[] = {
    {QLatin1Char('F'), "flagged by the line card"},
    {QLatin1Char('P'), "wrong pair"},
    {QLatin1Char('V'), "reversed"},
    {QLatin1Char('S'), "wrong cable"},
};

bool isSuccess(const QString &status)
{
    return status == CellStatus::Success || status == CellStatus::SuccessCommitted;
}

bool isAbsent(const QString &status)
{
    return status == CellStatus::Absent || status == CellStatus::AbsentCommitted;
}

bool isError(const QString &status)
{
    return status == CellStatus::Error || status == CellStatus::ErrorCommitted;
}

// "Pair 12", "Pair 0316" under row-and-pair numbering, "Position 49" for a
// padding position; empty when the cell was never given a position.
QString positionText(const PairMapping &expected)
{
    // This test comes before the shownA check, so a padding cell is named by its raw A number even
    // when shownA is below 1.
    if (expected.isPaddingA() || expected.isPaddingB())
        return QStringLiteral("Position %1").arg(expected.rawA);
    if (expected.shownA < 1)
        return QString();
    const QString number = QString::number(expected.shownA);
    if (expected.layout == LayoutName::NbnRowPair)
        return QStringLiteral("Pair ") + rowPairText(number);
    return QStringLiteral("Pair ") + number;
}

QString withPosition(const QString &position, const QString &words)
{
    // With no position the first letter is raised: "nothing heard on either leg" becomes "Nothing
    // heard on either leg".
    if (position.isEmpty()) {
        QString sentence = words;
        if (!sentence.isEmpty())
            sentence[0] = sentence.at(0).toUpper();
        return sentence;
    }
    return position + QStringLiteral(": ") + words;
}

// The cable a leg was heard on, when a leg was marked as on the wrong one.
QString wrongCableText(const QString &marksA, const QString &marksB, const PairMapping &heard)
{
    QString cable;
    // When both legs carry S, only side A's cable is named.
    if (marksA.contains(QLatin1Char('S')))
        cable = heard.sideA;
    else if (marksB.contains(QLatin1Char('S')))
        cable = heard.sideB;
    return cable.isEmpty() ? QString() : QStringLiteral(" on cable ") + cable;
}

} // namespace

QString legVerdict(const QString &marks)
{
    // N wins over D, and either one replaces all other marks: "NP" reads just "nothing heard".
    if (marks.contains(QLatin1Char('N')))
        return QStringLiteral("nothing heard");
    if (marks.contains(QLatin1Char('D')))
        return QStringLiteral("unreadable");
    QStringList words;
    for (const MarkWords &mark : kMarkWords)
        if (marks.contains(mark.letter))
            words << QLatin1String(mark.words);
    if (words.isEmpty())
        return QStringLiteral("OK");
    return words.join(QStringLiteral(" and "));
}

QString cellToolTip(const ResultCell &cell)
{
    const PairMapping expected = cell.expected();
    const QString status = cell.status();
    const QString position = positionText(expected);

    QString text;
    // Checked before padding, so even a padding position reads "not heard yet" until it has a
    // status.
    if (status == CellStatus::None) {
        text = withPosition(position, QStringLiteral("not heard yet"));
    } else if (expected.isPaddingA() || expected.isPaddingB() || status == CellStatus::Pad) {
        text = withPosition(position,
                            QStringLiteral("padding, no pair on this block in this layout"));
    } else if (isAbsent(status)) {
        text = withPosition(position, QStringLiteral("nothing heard on either leg"));
    } else if (isSuccess(status)) {
        text = withPosition(position, QStringLiteral("both legs OK; heard ") + cell.text());
    } else if (isError(status)) {
        // section(slash, 0, 0) is the text before the first slash and section(slash, -1) the text
        // after the last; a label with no slash gives both legs the same marks, so "V" reads leg A
        // reversed, leg B reversed.
        const QString marksA = expected.label.section(slash, 0, 0);
        const QString marksB = expected.label.section(slash, -1);
        text = withPosition(position, QStringLiteral("leg A ") + legVerdict(marksA)
                                          + QStringLiteral(", leg B ") + legVerdict(marksB)
                                          + QStringLiteral("; heard ") + cell.text()
                                          + wrongCableText(marksA, marksB, cell.heard()));
    } else {
        text = withPosition(position, QStringLiteral("no result"));
    }
    if (cell.committed() && status != CellStatus::None)
        text += QStringLiteral("\nCommitted: kept in the job and saved with it.");
    return text;
}

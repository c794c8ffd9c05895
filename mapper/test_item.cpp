#include "mapper/test_item.h"

#include "mapper/cell_tooltip.h"
#include "mapper/listen_rules.h"

namespace {

// Talker tables of 16-pair splitter blocks are 8 cells wide and are labelled by
// splitter row, with the columns counting every second pair.
constexpr int kSplitterColumns = 8;
constexpr int kPairsPerSplitterRow = 16;
constexpr int kRowCodeDigits = 4;
constexpr int kRowLabelDigits = 2;

QString joinKey(int first, int second)
{
    return QString::number(first) + QLatin1Char('-') + QString::number(second);
}

} // namespace

TestItem::TestItem(const ResultRows &blocks, int columns, const QMap<int, int> &blockStarts,
                   QObject *parent)
    : QAbstractTableModel(parent)
    , m_columns(columns)
{
    // Pass 1: flow the cells into working rows. The column counter runs on across
    // blocks, so a block shorter than a row shares that row with the next block.
    ResultRows working;
    QMap<QString, QString> workingToSource;
    QMap<int, int> rowStarts;
    int column = 0;
    for (int b = 0; b < blocks.size(); ++b) {
        const ResultRow &block = blocks.at(b);
        const int start = blockStarts.value(b, 0);
        bool firstRow = true;
        for (int i = 0; i < block.size(); ++i) {
            if (column == 0)
                working.append(ResultRow());
            const int r = working.size() - 1;
            working[r].append(block.at(i));
            workingToSource.insert(joinKey(r, column), joinKey(b, i));
            ++column;
            if (column == m_columns) {
                column = 0;
                if (m_columns != block.size() && r > 0 && !firstRow) {
                    rowStarts[r] = rowStarts.value(r - 1, 0) + m_columns;
                } else {
                    firstRow = false;
                    rowStarts[r] = start;
                }
            } else if (column == block.size()) {
                rowStarts[r] = start;
            }
        }
    }

    // Pass 2: the last working row becomes the top display row, so the highest
    // pair numbers read first.
    for (int r = working.size() - 1; r >= 0; --r) {
        const int d = m_rows.size();
        m_rows.append(ResultRow());
        const ResultRow &row = working.at(r);
        for (int c = 0; c < row.size(); ++c) {
            m_sourceToView.insert(workingToSource.value(joinKey(r, c)), joinKey(d, c));
            m_rows[d].append(row.at(c));
        }
        m_rowLabels.insert(d, rowLabel(rowStarts.value(r, 0)));
    }
}

QString TestItem::rowLabel(int startPair) const
{
    if (m_columns == kSplitterColumns) {
        // "mod" is the non-negative remainder: a row with no start of its
        // own (0) reads as pair 16 of row 0, not as pair 0 of row 1.
        const int remainder = (startPair - 1) % kPairsPerSplitterRow;
        const int pair = (remainder < 0 ? remainder + kPairsPerSplitterRow : remainder) + 1;
        const int block = (startPair - pair) / kPairsPerSplitterRow + 1;
        const QString code =
            QStringLiteral("%1").arg(block * 100 + pair, kRowCodeDigits, 10, QLatin1Char('0'));
        return code.left(kRowLabelDigits);
    }
    return joinKey(startPair, startPair + m_columns - 1);
}

int TestItem::rowCount(const QModelIndex &parent) const
{
    // A table has no children below its cells.
    return parent.isValid() ? 0 : m_rows.size();
}

int TestItem::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_columns;
}

ResultCell *TestItem::cellAt(int row, int column) const
{
    if (row < 0 || row >= m_rows.size())
        return nullptr;
    const ResultRow &cells = m_rows.at(row);
    if (column < 0 || column >= cells.size())
        return nullptr;
    return cells.at(column);
}

ResultCell *TestItem::cellFor(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    return cellAt(index.row(), index.column());
}

QVariant TestItem::data(const QModelIndex &index, int role) const
{
    const ResultCell *cell = cellFor(index);
    if (!cell)
        return QVariant();
    if (role == Qt::DisplayRole)
        return cell->text();
    if (role == Qt::BackgroundRole)
        return cell->status();
    if (role == Qt::ToolTipRole)
        return cellToolTip(*cell);
    return QVariant();
}

bool TestItem::setData(const QModelIndex &index, const QVariant &value, int role)
{
    ResultCell *cell = cellFor(index);
    if (!cell || (role != Qt::DisplayRole && role != Qt::BackgroundRole))
        return false;
    if (role == Qt::DisplayRole)
        cell->setText(value.toString());
    else
        cell->setStatus(value.toString());
    // Views showing this model repaint the cell straight away.
    emit dataChanged(index, index, {role});
    return true;
}

QVariant TestItem::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal) {
        const int number = m_columns == kSplitterColumns ? 2 * section + 2 : section + 1;
        return QString::number(number);
    }
    return m_rowLabels.value(section, QString());
}

QString TestItem::viewKeyFor(const QString &sourceKey) const
{
    return m_sourceToView.value(sourceKey, QString());
}

QString TestItem::combineStatus(const QString &comparison, const QString &current)
{
    const CellState combined = ListenRules::combine(comparison, cellStateOf(current));
    // A word that names no state stays the word it was.
    return combined == CellState::Other ? current : cellStateWord(combined);
}

/*
 * Paints every table cell as a rectangle in the colour of its status word, then draws the cell's
 * display text centred over it. The word comes from BackgroundRole, where the model puts text
 * rather than a brush. statusColour looks the word up in a fixed table, and any word not listed,
 * Pad included, gets one shared light colour. The font size is forced only when the delegate was
 * given a positive pixel size.
 */
#include "mapper/table_cell_delegate.h"

#include "mapper/result_cell.h"

#include <QPainter>

namespace {

struct StatusColour
{
    // A reference to the CellStatus constant, so the table compares against the same words the
    // cells carry.
    const QString &status;
    QColor colour;
};

// Pad has no entry and falls through to kOtherColour. Each listed word appears once, so the scan
// order does not matter.
const StatusColour kStatusColours[] = {
    {CellStatus::Success, QColor(50, 205, 50)},
    {CellStatus::SuccessCommitted, QColor(120, 211, 101)},
    {CellStatus::ErrorCommitted, QColor(211, 104, 114)},
    {CellStatus::Error, QColor(255, 99, 71)},
    {CellStatus::AbsentCommitted, QColor(144, 148, 151)},
    {CellStatus::Absent, QColor(240, 243, 244)},
    {CellStatus::None, QColor(255, 165, 0)},
};

// Padding positions, and any word the table does not know.
const QColor kOtherColour(206, 235, 253);

} // namespace

TableCellDelegate::TableCellDelegate(int fontPixelSize, QObject *parent)
    : QItemDelegate(parent)
    , m_fontPixelSize(fontPixelSize)
{
}

QColor TableCellDelegate::statusColour(const QString &status)
{
    for (const StatusColour &entry : kStatusColours) {
        if (entry.status == status)
            return entry.colour;
    }
    return kOtherColour;
}

void TableCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    // Works on a copy of the painter's font, so only the pixel size changes.
    QFont font = painter->font();
    // A size of 0 or less is no size at all; the painter's own size stands then.
    if (m_fontPixelSize > 0)
        font.setPixelSize(m_fontPixelSize);
    // TestItem::data answers BackgroundRole with the status word itself, for example "error",
    // which gives the colour (255, 99, 71).
    const QString status = index.data(Qt::BackgroundRole).toString();
    painter->fillRect(option.rect, statusColour(status));
    painter->setFont(font);
    painter->drawText(option.rect, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
}

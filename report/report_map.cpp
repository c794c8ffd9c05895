/*
 * Rebuilds a cable's colour map through the window's TestItem table model, so the report shows the
 * same rows, labels, texts and status strings, and paints that grid with QPainter. mapGrid feeds
 * temporary cells to the model and reads the layout back into plain MapGrid values. fitMapGeometry
 * sizes the label column, cells and font for a given width and row height. The paint functions
 * then draw labels and rows at any point, either onto a PDF page block by block or, through
 * renderMapImage, onto one image.
 */
#include "report/report_map.h"
#include "report/report_font.h"

#include "mapper/line_card_rules.h"
#include "mapper/result_cell.h"
#include "mapper/table_cell_delegate.h"
#include "mapper/test_item.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <memory>
#include <vector>

namespace {

// Share of the row height the cell text may take.
constexpr qreal kTextHeightShare = 0.5;
// Room left around the longest cell text, as a share of the cell width.
constexpr qreal kTextWidthShare = 0.9;
const QColor kGridColour(160, 160, 160);

// The pixel size is truncated to a whole number and never goes below 1.
QFont mapFont(qreal pixels)
{
    QFont font = reportFont();
    font.setPixelSize(qMax(1, int(pixels)));
    return font;
}

} // namespace

MapGrid mapGrid(const ReportCable& cable)
{
    // The window's model lays out cells it borrows; these stand in for the
    // window's cells just long enough to read the layout back.
    std::vector<std::unique_ptr<ResultCell>> cells;
    // Builds one ResultRow per line card. blockStarts maps each card index to the pair of its
    // first position (0 for an empty card), which the model takes along with the table width.
    ResultRows blocks;
    QMap<int, int> blockStarts;
    for (int card = 0; card < cable.cards.size(); ++card) {
        ResultRow row;
        for (const ReportPosition& p : cable.cards.at(card)) {
            cells.push_back(std::make_unique<ResultCell>(p.text, p.status));
            row.append(cells.back().get());
        }
        blockStarts.insert(card, cable.cards.at(card).isEmpty() ? 0 : cable.cards.at(card).first().pair);
        blocks.append(row);
    }
    // The model is declared after the cells vector, so it is destroyed first and never outlives
    // the cells it borrowed.
    const TestItem model(blocks, LineCardRules::kTableWidth, blockStarts);

    MapGrid grid;
    grid.cable = cable.key;
    for (int c = 0; c < model.columnCount(); ++c)
        grid.columnLabels << model.headerData(c, Qt::Horizontal).toString();
    const ResultRows rows = model.rows();
    for (int r = 0; r < rows.size(); ++r) {
        grid.rowLabels << model.headerData(r, Qt::Vertical).toString();
        QList<MapCell> line;
        for (int c = 0; c < rows.at(r).size(); ++c) {
            const QModelIndex index = model.index(r, c);
            // The status string comes back through BackgroundRole as text; the paint step turns it
            // into a colour.
            line.append({model.data(index, Qt::DisplayRole).toString(),
                         model.data(index, Qt::BackgroundRole).toString()});
        }
        grid.rows.append(line);
    }
    return grid;
}

QRectF MapGeometry::cellRect(QPointF topLeft, int row, int column) const
{
    // Column -1 is the label column at topLeft.x, and column c starts after it: with labelWidth
    // 100 and cellWidth 50, column 2 starts at x 200. Row r lies r row heights below topLeft.
    const qreal x = column < 0 ? topLeft.x() : topLeft.x() + labelWidth + column * cellWidth;
    const qreal w = column < 0 ? labelWidth : cellWidth;
    return QRectF(x, topLeft.y() + row * rowHeight, w, rowHeight);
}

MapGeometry fitMapGeometry(const MapGrid& grid, qreal width, qreal rowHeight)
{
    MapGeometry g;
    g.rowHeight = rowHeight;
    const QFontMetricsF labelMetrics(mapFont(rowHeight * kTextHeightShare));
    qreal widest = 0;
    for (const QString& label : grid.rowLabels)
        widest = qMax(widest, labelMetrics.horizontalAdvance(label));
    // The label column is the widest row label plus one row height of room, measured at the
    // starting font size.
    g.labelWidth = widest + rowHeight;
    // At least one column, so a grid without column labels does not divide by zero.
    const int columns = qMax(1, grid.columnLabels.size());
    g.cellWidth = (width - g.labelWidth) / columns;

    // The longest text decides the font, so no cell text is cut.
    qreal pixels = rowHeight * kTextHeightShare;
    const QFontMetricsF metrics(mapFont(pixels));
    qreal longest = 0;
    for (const QList<MapCell>& row : grid.rows)
        for (const MapCell& cell : row)
            longest = qMax(longest, metrics.horizontalAdvance(cell.text));
    // Scales the font down in proportion when the longest text would fill more than 90 per cent of
    // a cell. Row height 64 gives 32 pixels; with cellWidth 100 and longest 120 it becomes 32 × 90
    // / 120 = 24.
    if (longest > g.cellWidth * kTextWidthShare)
        pixels = pixels * g.cellWidth * kTextWidthShare / longest;
    g.fontPixels = qMax<qreal>(1, pixels);
    return g;
}

void paintMapColumnLabels(QPainter& painter, const MapGrid& grid, const MapGeometry& geometry,
                          QPointF topLeft)
{
    // save and restore leave the caller's font and pen as they were.
    painter.save();
    painter.setFont(mapFont(geometry.fontPixels));
    painter.setPen(Qt::black);
    for (int c = 0; c < grid.columnLabels.size(); ++c)
        painter.drawText(geometry.cellRect(topLeft, 0, c), Qt::AlignCenter, grid.columnLabels.at(c));
    painter.restore();
}

void paintMapRows(QPainter& painter, const MapGrid& grid, const MapGeometry& geometry,
                  QPointF topLeft, int firstRow, int count)
{
    painter.save();
    painter.setFont(mapFont(geometry.fontPixels));

    // Clamped to the grid, so asking past the last row paints fewer rows. shown counts from 0 at
    // topLeft, whatever firstRow is.
    const int last = qMin(grid.rows.size(), firstRow + count);
    for (int r = firstRow; r < last; ++r) {
        const int shown = r - firstRow;
        painter.setPen(Qt::black);
        // The label is right-aligned and pulled in by a quarter row height so it does not touch
        // the first cell.
        painter.drawText(geometry.cellRect(topLeft, shown, -1).adjusted(0, 0, -geometry.rowHeight / 4, 0),
                         Qt::AlignRight | Qt::AlignVCenter, grid.rowLabels.value(r));
        const QList<MapCell>& row = grid.rows.at(r);
        for (int c = 0; c < row.size(); ++c) {
            const QRectF rect = geometry.cellRect(topLeft, shown, c);
            painter.fillRect(rect, TableCellDelegate::statusColour(row.at(c).status));
            // A width-0 pen is a cosmetic pen, one device pixel wide at any scale.
            painter.setPen(QPen(kGridColour, 0));
            painter.drawRect(rect);
            painter.setPen(Qt::black);
            painter.drawText(rect, Qt::AlignCenter, row.at(c).text);
        }
    }
    painter.restore();
}

QImage renderMapImage(const MapGrid& grid, const MapGeometry& geometry)
{
    // One extra row height holds the column labels above the display rows.
    const QSizeF size(geometry.width(grid.columnLabels.size()),
                      (grid.rows.size() + 1) * geometry.rowHeight);
    // One pixel is added each way so the grid lines on the right and bottom edges fall inside the
    // image.
    QImage image(size.toSize() + QSize(1, 1), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintMapColumnLabels(painter, grid, geometry, QPointF(0, 0));
    paintMapRows(painter, grid, geometry, QPointF(0, geometry.rowHeight), 0, grid.rows.size());
    painter.end();
    return image;
}

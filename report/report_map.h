#pragma once
// The colour map of one cable key as the mapper's window draws it: the same
// display rows (highest pairs on top), row and column labels, cell texts and
// status colours, laid out by the window's own table model.

#include "report/report_job.h"

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

class QImage;
class QPainter;

struct MapCell {
    QString text;
    QString status;
};

struct MapGrid {
    QString cable;
    QStringList columnLabels;
    QStringList rowLabels;      // one per display row
    QList<QList<MapCell>> rows; // display rows, top row first; the last may be short
};

MapGrid mapGrid(const ReportCable& cable);

// Where the parts of a map go, in the painter's units.
struct MapGeometry {
    qreal labelWidth = 0;
    qreal cellWidth = 0;
    qreal rowHeight = 0;
    qreal fontPixels = 0;

    // Cell of a display row and column counted from topLeft, the label
    // column being column -1.
    QRectF cellRect(QPointF topLeft, int row, int column) const;
    qreal width(int columns) const { return labelWidth + columns * cellWidth; }
};

// A geometry that fits `columns` cells and the labels into `width`, with
// cells `rowHeight` high and a font that fits the longest text.
MapGeometry fitMapGeometry(const MapGrid& grid, qreal width, qreal rowHeight);

// The row of column labels, one row high, at topLeft.
void paintMapColumnLabels(QPainter& painter, const MapGrid& grid, const MapGeometry& geometry,
                          QPointF topLeft);
// `count` display rows from `firstRow`, the first at topLeft: each with its
// label, each cell a rectangle in its status colour with its text centred,
// framed by a thin grid line.
void paintMapRows(QPainter& painter, const MapGrid& grid, const MapGeometry& geometry,
                  QPointF topLeft, int firstRow, int count);

// The whole map as a picture, column labels on top, display row r at
// cellRect({0, rowHeight}, r, c).
QImage renderMapImage(const MapGrid& grid, const MapGeometry& geometry);

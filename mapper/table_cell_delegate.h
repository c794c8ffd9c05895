// Paints a result cell as a solid rectangle in its status colour with the cell
// text centred on it; nothing else (no selection, focus frame or decoration).
#pragma once

#include <QColor>
#include <QItemDelegate>

class TableCellDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    explicit TableCellDelegate(int fontPixelSize, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

    int fontPixelSize() const { return m_fontPixelSize; }

    // Background colour of a status word; padding and unknown words share one colour.
    static QColor statusColour(const QString &status);

private:
    int m_fontPixelSize = 0;
};

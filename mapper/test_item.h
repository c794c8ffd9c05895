// Table model of one cable's result cells: flows each line card's block of cells
// into display rows of fixed width, highest pairs on top, with row and column labels.
#pragma once

#include "mapper/result_cell.h"

#include <QAbstractTableModel>
#include <QList>
#include <QMap>
#include <QString>

class TestItem : public QAbstractTableModel
{
    Q_OBJECT

public:
    // `blocks` holds one list of cells per line card in card order; `blockStarts`
    // gives the pair number of each block's first pair. The cells are borrowed.
    TestItem(const ResultRows &blocks, int columns, const QMap<int, int> &blockStarts,
             QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value,
                 int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Display key "row-column" of the cell at index `i` of block `b` ("b-i"),
    // or an empty text when there is no such cell.
    QString viewKeyFor(const QString &sourceKey) const;

    // Display rows, top row first.
    ResultRows rows() const { return m_rows; }
    ResultCell *cellAt(int row, int column) const;

    // New status of a cell from a listen comparison ("" when committing) and its
    // current status.
    static QString combineStatus(const QString &comparison, const QString &current);

private:
    ResultCell *cellFor(const QModelIndex &index) const;
    QString rowLabel(int startPair) const;

    ResultRows m_rows;
    QMap<QString, QString> m_sourceToView;
    QMap<int, QString> m_rowLabels;
    int m_columns = 0;
};

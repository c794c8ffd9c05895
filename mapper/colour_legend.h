// What the colours of the results table mean, in a small window the user
// opens from the Help menu. The words are a plain list, so the manual and
// the window can be checked against the table's own colours.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>

struct ColourLegendEntry
{
    QString status;  // a status word of the cells; its colour is the table's
    QString meaning; // what a technician reads from that colour
};

// Every colour a result cell can take, in the order the legend shows them.
QList<ColourLegendEntry> colourLegendEntries();

class ColourLegend : public QDialog
{
    Q_OBJECT
public:
    static const char *const title;

    explicit ColourLegend(QWidget *parent = nullptr);
};

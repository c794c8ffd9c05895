/*
 * Builds the legend dialog from colourLegendEntries: each entry becomes a grid row with a
 * fixed-size swatch and its meaning. The swatch colour comes from TableCellDelegate::statusColour,
 * the same function the table uses, so the two cannot drift apart. A hint and a Close button sit
 * below the grid.
 */
#include "mapper/colour_legend.h"

#include "mapper/result_cell.h"
#include "mapper/table_cell_delegate.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
constexpr int swatchWidth = 48;
constexpr int swatchHeight = 22;
} // namespace

const char *const ColourLegend::title = "Colour Legend";

QList<ColourLegendEntry> colourLegendEntries()
{
    return {
        {CellStatus::None, QStringLiteral("Not heard yet")},
        {CellStatus::Success, QStringLiteral("The pair arrived where expected")},
        {CellStatus::Error,
         QStringLiteral("Something is wrong with the pair: another pair, legs reversed, the "
                        "other cable, or one leg open or unreadable")},
        {CellStatus::Absent, QStringLiteral("Nothing arrived on the pair")},
        {CellStatus::Pad, QStringLiteral("A padding position: no pair there on this block")},
        {CellStatus::SuccessCommitted, QStringLiteral("Committed: arrived where expected")},
        {CellStatus::ErrorCommitted, QStringLiteral("Committed: something is wrong")},
        {CellStatus::AbsentCommitted, QStringLiteral("Committed: nothing arrived")},
    };
}

ColourLegend::ColourLegend(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QLatin1String(title));
    auto *layout = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    const QList<ColourLegendEntry> entries = colourLegendEntries();
    for (int row = 0; row < entries.size(); ++row) {
        const ColourLegendEntry &entry = entries.at(row);
        auto *swatch = new QLabel;
        // The object name carries the status word, so each swatch can be found by name as
        // "swatch_" followed by its status.
        swatch->setObjectName(QStringLiteral("swatch_") + entry.status);
        swatch->setFixedSize(swatchWidth, swatchHeight);
        // A QLabel paints no background of its own; without auto fill the Window colour set below
        // would not show.
        swatch->setAutoFillBackground(true);
        QPalette palette = swatch->palette();
        palette.setColor(QPalette::Window, TableCellDelegate::statusColour(entry.status));
        swatch->setPalette(palette);
        grid->addWidget(swatch, row, 0);
        grid->addWidget(new QLabel(entry.meaning), row, 1);
    }
    // Adding the grid to the dialog's layout makes the dialog own it and every widget placed in
    // it.
    layout->addLayout(grid);
    auto *hint = new QLabel(
        tr("Rest the pointer on a cell to read what was heard on each leg. Pause and Save "
           "commit the results shown; committed cells are kept in the job and saved."));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // The Close button has the reject role, so its click arrives as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(buttons);
}

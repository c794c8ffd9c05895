#include "mapper/result_commit.h"

#include "mapper/listen_rules.h"

int commitResultRows(const ResultRows &rows)
{
    int committed = 0;
    for (int r = rows.size() - 1; r >= 0; --r) {
        for (ResultCell *cell : rows.at(r)) {
            if (!cell || cell->state() == CellState::None)
                continue;
            cell->setCommitted(true);
            // A word of no state of its own (a model's text) stays as it is.
            const CellState next = ListenRules::combine(QString(), cell->state());
            if (next != CellState::Other)
                cell->setState(next);
            ++committed;
        }
    }
    return committed;
}

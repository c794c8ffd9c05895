#include "mapper/result_commit.h"

int commitResultRows(const ResultRows &rows)
{
    int committed = 0;
    for (int r = rows.size() - 1; r >= 0; --r) {
        for (ResultCell *cell : rows.at(r)) {
            if (!cell || cell->status() == CellStatus::None)
                continue;
            cell->setCommitted(true);
            cell->setStatus(TestItem::combineStatus(QString(), cell->status()));
            ++committed;
        }
    }
    return committed;
}

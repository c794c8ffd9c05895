// Committing results: fixes every measured cell of a cable's rows so that it is
// written to the result file. Shared by the window's actions and the auto-save.
#pragma once

#include "mapper/test_item.h"

// Commits every cell whose status is not "none", last row first; returns how
// many cells were committed. Cells shared by several rows are committed once in
// effect, since committing a committed cell changes nothing.
int commitResultRows(const ResultRows &rows);

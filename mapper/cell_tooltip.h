// Plain words for one result cell, shown when the pointer rests on it: which
// pair it is, what each leg's verdict is and what was heard, so a technician
// can read a red cell without knowing the fault letters of the saved file.
#pragma once

#include <QString>

class ResultCell;

// "Pair 12: leg A reversed, leg B OK; heard 12B/12A". A committed result
// gets a second line saying so. Pure: reads the cell only.
QString cellToolTip(const ResultCell &cell);

// Words for one leg's comparison marks ("" -> "OK", "N" -> "nothing heard",
// "PV" -> "wrong pair and reversed").
QString legVerdict(const QString &marks);

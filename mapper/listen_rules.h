#pragma once
// The listener's rules as pure functions: what one listen report makes of a
// cell (counters, the expected and heard mappings, the comparison, the
// status and the text shown), what a layout change makes of a committed
// cell, and how a change of status moves the error count. No window, no
// controller: the listener run applies them card by card.

#include "mapper/pair_mapping.h"
#include "mapper/result_cell.h"

#include <QString>

struct PairListenResult;

namespace ListenRules {

// A leg flag byte of exactly this value is a run-counter tick.
constexpr int kRunMarkerFlags = 0x40;
// A leg counts as active when its identity counter moved by more than this
// between two checks.
constexpr qint64 kActiveCountStep = 10;

// Frames in about five seconds at the controller's frame rate: how long a
// leg's counters are watched before they are judged. 0 when the rate is not
// known (an interval or slot count of 0).
int frameThreshold(int frameIntervalUs, int slotCount);

// A cell's listen counters.
struct Counters
{
    int runCountA = 0;
    int runCountB = 0;
    int lastFrameA = 0;
    int lastFrameB = 0;
    int frameTick = 0;
    bool activeA = false;
    bool activeB = false;

    static Counters of(const ResultCell &cell);
    void storeIn(ResultCell &cell) const;
    bool operator==(const Counters &other) const;
};

// The counters after one more report of a pair.
Counters step(const Counters &counters, int flagsA, int flagsB, quint32 totalA, quint32 totalB,
              int threshold);

// What a report (or a committed cell under a new layout) makes of a cell.
struct Verdict
{
    PairMapping expected;
    PairMapping heard;
    QString comparison; // "<marks A>/<marks B>", "/" when right
    CellState status = CellState::None;
    // False when the cell keeps the text it shows (a committed success, or a
    // committed error whose comparison holds "S").
    bool textChanges = true;
    QString text;
};

// One listen report for the cell at raw position `position` of a card
// filed under `cableKey` ("X" or "C"), with the counters already stepped.
Verdict judge(int position, const QString &cableKey, int valueA, int valueB, int flagsA,
              int flagsB, const Counters &counters, int threshold, const QString &layout,
              bool committed, CellState current);

// The status a cell takes from a comparison and its current status: an
// empty comparison commits the current result, any other one is a new
// report on a committed cell. A current status outside the measured ones
// (none, padding) stays as it is when committed.
CellState combine(const QString &comparison, CellState current);

// A committed cell judged again under another effective layout: its raw
// positions, leg and side letters and flag words stay, its shown numbers,
// status and (for marks other than "S") text follow the layout.
Verdict rederiveCommitted(const ResultCell &cell, const Counters &counters, int threshold,
                          const QString &layout);

// The text a cell shows for what it heard: the talker pair ("12"), or per
// leg the pair and a leg letter that is not the leg's own ("12B/12A",
// "11/?", "PAD"). The result file rebuilds the same text.
QString heardText(const PairMapping &expected, const PairMapping &heard);

// Row-and-pair codes of a cell text under "NBN-Splitter (Row+Pair)".
QString rowPairCellText(const QString &text, CellState status, const QString &comparison);

// -1 when a cell stops being an error, +1 when it becomes one, else 0. The
// committed forms of an error were counted when the cell first went wrong.
int errorCountChange(CellState previous, CellState status);

bool isOpenError(CellState status);
bool isAnyError(CellState status);

} // namespace ListenRules

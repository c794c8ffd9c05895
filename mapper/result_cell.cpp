/*
 * Builds result cells from their shown text, status word and listen counters, and translates
 * between status words and CellState through one shared table. The constructor derives the state
 * from the word, so the two agree from the start. cellStateWord and cellStateOf walk the same
 * table in opposite directions, so every listed word and state round-trip. An unlisted word maps
 * to Other, and Other maps to the empty noWord.
 */
#include "mapper/result_cell.h"

// The state comes from the given word rather than a separate argument, so a word outside the table
// starts the cell as Other; "PAD", for example, starts it as Pad.
ResultCell::ResultCell(const QString &text, const QString &status, int runCountA,
                       int runCountB, int lastFrameA, int lastFrameB, int frameTick,
                       bool activeA, bool activeB, bool committed)
    : m_text(text)
    , m_status(status)
    , m_state(cellStateOf(status))
    , m_runCountA(runCountA)
    , m_runCountB(runCountB)
    , m_lastFrameA(lastFrameA)
    , m_lastFrameB(lastFrameB)
    , m_frameTick(frameTick)
    , m_activeA(activeA)
    , m_activeB(activeB)
    , m_committed(committed)
{
}

namespace {
// Points at the CellStatus constant instead of holding a copy of its text.
struct StateWord {
    CellState state;
    const QString *word;
};
// Every state except Other has exactly one entry, and no word repeats, so both lookups have a
// single answer.
const StateWord stateWords[] = {
    {CellState::None, &CellStatus::None},
    {CellState::Success, &CellStatus::Success},
    {CellState::SuccessCommitted, &CellStatus::SuccessCommitted},
    {CellState::Error, &CellStatus::Error},
    {CellState::ErrorCommitted, &CellStatus::ErrorCommitted},
    {CellState::Absent, &CellStatus::Absent},
    {CellState::AbsentCommitted, &CellStatus::AbsentCommitted},
    {CellState::Pad, &CellStatus::Pad},
};
// Lives for the whole program, so the reference that cellStateWord returns for Other never
// dangles.
const QString noWord;
} // namespace

const QString &cellStateWord(CellState state)
{
    for (const StateWord &entry : stateWords)
        if (entry.state == state)
            return *entry.word;
    return noWord;
}

CellState cellStateOf(const QString &word)
{
    for (const StateWord &entry : stateWords)
        if (*entry.word == word)
            return entry.state;
    return CellState::Other;
}

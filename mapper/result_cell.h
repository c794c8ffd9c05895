// One pair position of one line card in a result table: what it should hear,
// what it heard, the text and status shown, and the listen counters. Plain data.
#pragma once

#include "mapper/pair_mapping.h"

#include <QList>
#include <QString>

#include <utility>

// Status words of a cell. They decide its colour, error counting and what is saved.
namespace CellStatus {
inline const QString None = QStringLiteral("none");
inline const QString Success = QStringLiteral("success");
inline const QString SuccessCommitted = QStringLiteral("success-committed");
inline const QString Error = QStringLiteral("error");
inline const QString ErrorCommitted = QStringLiteral("error-committed");
inline const QString Absent = QStringLiteral("absent");
inline const QString AbsentCommitted = QStringLiteral("absent-committed");
inline const QString Pad = QStringLiteral("PAD");
}

// A cell's status as the rules see it. The words above name each state where
// a word is wanted: the table model hands them to the delegate (which paints
// by word), and they are what a status reads as anywhere else. Any word that
// names no state (a model given a text of its own) is Other.
enum class CellState : quint8 {
    None,
    Success,
    SuccessCommitted,
    Error,
    ErrorCommitted,
    Absent,
    AbsentCommitted,
    Pad,
    Other,
};
// The word of a state; empty for Other.
const QString &cellStateWord(CellState state);
CellState cellStateOf(const QString &word);

class ResultCell
{
public:
    ResultCell(const QString &text = QString(), const QString &status = CellStatus::None,
               int runCountA = 0, int runCountB = 0, int lastFrameA = 0, int lastFrameB = 0,
               int frameTick = 0, bool activeA = false, bool activeB = false,
               bool committed = false);

    PairMapping expected() const { return m_expected; }
    void setExpected(PairMapping mapping) { m_expected = std::move(mapping); }
    PairMapping heard() const { return m_heard; }
    void setHeard(PairMapping mapping) { m_heard = std::move(mapping); }

    QString text() const { return m_text; }
    void setText(QString text) { m_text = std::move(text); }
    QString status() const { return m_status; }
    void setStatus(QString status)
    {
        m_state = cellStateOf(status);
        m_status = std::move(status);
    }
    CellState state() const { return m_state; }
    void setState(CellState state)
    {
        m_state = state;
        m_status = cellStateWord(state);
    }

    int runCountA() const { return m_runCountA; }
    void setRunCountA(int value) { m_runCountA = value; }
    int runCountB() const { return m_runCountB; }
    void setRunCountB(int value) { m_runCountB = value; }
    int lastFrameA() const { return m_lastFrameA; }
    void setLastFrameA(int value) { m_lastFrameA = value; }
    int lastFrameB() const { return m_lastFrameB; }
    void setLastFrameB(int value) { m_lastFrameB = value; }
    int frameTick() const { return m_frameTick; }
    void setFrameTick(int value) { m_frameTick = value; }
    bool activeA() const { return m_activeA; }
    void setActiveA(bool value) { m_activeA = value; }
    bool activeB() const { return m_activeB; }
    void setActiveB(bool value) { m_activeB = value; }
    bool committed() const { return m_committed; }
    void setCommitted(bool value) { m_committed = value; }

private:
    // Both mappings start from pair 0, empty texts and no layout, so nothing is shown.
    PairMapping m_expected{0, QString(), 0, QString(), QString(), QString(), QString()};
    PairMapping m_heard{0, QString(), 0, QString(), QString(), QString(), QString()};
    QString m_text;
    QString m_status;
    CellState m_state = CellState::None;
    int m_runCountA = 0;
    int m_runCountB = 0;
    int m_lastFrameA = 0;
    int m_lastFrameB = 0;
    int m_frameTick = 0;
    bool m_activeA = false;
    bool m_activeB = false;
    bool m_committed = false;
};

// One line card's cells in pair order, and a cable's rows of them. The cells are
// owned by whoever made them (the main window); lists only point at them.
using ResultRow = QList<ResultCell *>;
using ResultRows = QList<ResultRow>;

#include "mapper/result_cell.h"

ResultCell::ResultCell(const QString &text, const QString &status, int runCountA,
                       int runCountB, int lastFrameA, int lastFrameB, int frameTick,
                       bool activeA, bool activeB, bool committed)
    : m_text(text)
    , m_status(status)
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

/*
 * Tracks how long ago the last good listen result came and how many frames were rejected since
 * then; only rejections while listening count.
 */
#include "mapper/line_health.h"

void LineHealth::startListening(qint64 nowMs)
{
    m_listening = true;
    m_lastGoodMs = nowMs;
    m_rejected = 0;
}

void LineHealth::stopListening()
{
    m_listening = false;
    m_rejected = 0;
}

void LineHealth::goodResult(qint64 nowMs)
{
    m_lastGoodMs = nowMs;
    m_rejected = 0;
}

void LineHealth::rejectedFrame()
{
    if (m_listening)
        ++m_rejected;
}

LineHealth::State LineHealth::state(qint64 nowMs) const
{
    // Below 3000 ms since the last result the line is fine; from exactly 3000 ms on it is quiet or
    // noisy.
    if (!m_listening || sinceLastResultMs(nowMs) < kQuietLimitMs)
        return State::Fine;
    return m_rejected > 0 ? State::Noisy : State::Quiet;
}

qint64 LineHealth::sinceLastResultMs(qint64 nowMs) const
{
    return nowMs - m_lastGoodMs;
}

/*
 * Keeps virtual time as a base plus scaled real time elapsed since the last rebase, which folds
 * elapsed time into the base so that factor or mode changes never jump.
 */
#include "sim/sim_clock.h"

#include <cmath>

SimClock::SimClock()
{
    m_real.start();
}

qint64 SimClock::nowNs()
{
    if (m_manual)
        return m_virtualBaseNs;
    const qint64 realElapsed = m_real.nsecsElapsed() - m_realBaseNs;
    return m_virtualBaseNs + qint64(std::llround(double(realElapsed) * m_factor));
}

void SimClock::rebase()
{
    const qint64 now = nowNs();
    m_realBaseNs = m_real.nsecsElapsed();
    m_virtualBaseNs = now;
}

void SimClock::setSpeedFactor(double factor)
{
    // Rejects zero, negative and NaN factors.
    if (!(factor > 0.0))
        return;
    rebase();
    m_factor = factor;
}

void SimClock::setManual(bool manual)
{
    rebase();
    m_manual = manual;
}

void SimClock::advance(qint64 ns)
{
    if (m_manual && ns > 0)
        m_virtualBaseNs += ns;
}

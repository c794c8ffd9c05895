#pragma once
// The simulator's virtual clock: real time scaled by a speed factor, or a
// clock that only moves when a test advances it by hand.

#include <QElapsedTimer>
#include <QtGlobal>

class SimClock {
public:
    SimClock();

    // Current virtual time in nanoseconds since the clock was made.
    qint64 nowNs();

    // Changing the factor keeps the virtual time continuous.
    void setSpeedFactor(double factor);
    double speedFactor() const { return m_factor; }

    // A manual clock stands still between advance() calls, so a test can
    // look at the line at exact instants.
    void setManual(bool manual);
    bool isManual() const { return m_manual; }
    void advance(qint64 ns);

private:
    void rebase();

    QElapsedTimer m_real;
    qint64 m_realBaseNs = 0;
    qint64 m_virtualBaseNs = 0;
    double m_factor = 1.0;
    bool m_manual = false;
};

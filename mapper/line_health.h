#pragma once
// Whether listen results are getting through the line from the controller.
// While the listener runs, a line on which no good result has arrived for a
// few seconds is "quiet", or "noisy" when the controller's frames were being
// rejected meanwhile; the window tells the user and takes the notice back with
// the next good result. Times are milliseconds on any steady clock.

#include <QtGlobal>

class LineHealth
{
public:
    // How long a listening line may go without a good result before the user
    // is told: several listen replies' worth even on a full controller.
    static constexpr qint64 kQuietLimitMs = 3000;

    enum class State { Fine, Quiet, Noisy };

    void startListening(qint64 nowMs);
    void stopListening();
    void goodResult(qint64 nowMs);
    void rejectedFrame();

    bool isListening() const { return m_listening; }
    State state(qint64 nowMs) const;
    // Time since the last good result (or since listening began).
    qint64 sinceLastResultMs(qint64 nowMs) const;
    int rejectedSinceResult() const { return m_rejected; }

private:
    bool m_listening = false;
    qint64 m_lastGoodMs = 0;
    int m_rejected = 0;
};

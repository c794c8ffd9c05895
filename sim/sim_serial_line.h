#pragma once
// One direction of the 9600-baud serial line: bytes are put on the wire one
// after another, 11 bits each, and only count as received once their last
// bit has arrived.

#include <QByteArray>
#include <QtGlobal>

#include <deque>

class SimSerialLine {
public:
    // 11 bits (start, 8 data, 2 stop) at 9600 baud, rounded up so that a byte
    // is never seen before its real line time.
    static constexpr qint64 kByteNs = (11LL * 1000000000LL + 9599LL) / 9600LL;

    // Queues bytes to go out back to back, the first starting no earlier than
    // startNs. Returns when the last one will have arrived.
    qint64 send(qint64 startNs, const QByteArray& bytes);
    // Queues one byte that cannot arrive before doneNs (an echo finishes
    // together with the byte it mirrors).
    qint64 sendDoneAt(qint64 doneNs, char byte);

    // What the receiving chip and its driver hold before bytes are lost.
    static constexpr int kReceiveCapacity = 64 * 1024;

    // Moves every byte that has fully arrived by nowNs to the received queue;
    // bytes arriving at a full queue are lost, as on a chip nobody reads.
    void deliverUntil(qint64 nowNs);

    QByteArray& received() { return m_received; }
    const QByteArray& received() const { return m_received; }
    // Bytes on the wire or waiting to go out, not yet received.
    int pendingCount() const { return int(m_pending.size()); }
    // Forgets bytes that have not started by nowNs (the sender stopped).
    void dropUnstarted(qint64 nowNs);
    // Forgets everything, received and pending (power loss).
    void clear();
    qint64 freeAtNs() const { return m_freeAtNs; }
    int overruns() const { return m_overruns; }

private:
    struct Timed {
        qint64 doneNs;
        char byte;
    };
    std::deque<Timed> m_pending;
    QByteArray m_received;
    qint64 m_freeAtNs = 0;
    int m_overruns = 0;
};

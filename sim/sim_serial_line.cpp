/*
 * Each byte is queued with the time its last bit arrives, and m_freeAtNs marks when the wire next
 * falls idle so sends never overlap; deliverUntil later moves arrived bytes into the received
 * buffer.
 */
#include "sim/sim_serial_line.h"

#include <algorithm>

qint64 SimSerialLine::send(qint64 startNs, const QByteArray& bytes)
{
    qint64 at = std::max(startNs, m_freeAtNs);
    for (char b : bytes) {
        at += kByteNs;
        m_pending.push_back({at, b});
    }
    m_freeAtNs = at;
    return at;
}

qint64 SimSerialLine::sendDoneAt(qint64 doneNs, char byte)
{
    // Even when doneNs is earlier, the byte still occupies a full byte time after the line frees.
    const qint64 at = std::max(doneNs, m_freeAtNs + kByteNs);
    m_pending.push_back({at, byte});
    m_freeAtNs = at;
    return at;
}

void SimSerialLine::deliverUntil(qint64 nowNs)
{
    while (!m_pending.empty() && m_pending.front().doneNs <= nowNs) {
        if (m_received.size() < kReceiveCapacity)
            m_received.append(m_pending.front().byte);
        else
            ++m_overruns;
        m_pending.pop_front();
    }
}

void SimSerialLine::dropUnstarted(qint64 nowNs)
{
    // A byte began at doneNs minus kByteNs, so any byte beginning at or after nowNs has not
    // started.
    while (!m_pending.empty() && m_pending.back().doneNs - kByteNs >= nowNs)
        m_pending.pop_back();
    m_freeAtNs = m_pending.empty() ? std::min(m_freeAtNs, nowNs) : m_pending.back().doneNs;
}

void SimSerialLine::clear()
{
    m_pending.clear();
    m_received.clear();
    m_freeAtNs = 0;
}

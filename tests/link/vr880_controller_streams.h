#pragma once
// Upstream byte streams for controller tests, built the way a VR880 sends
// them: card packets in their slots, one byte per COBS-encoded controller
// frame.

#include "link/frame.h"

#include <QByteArray>
#include <QList>

namespace ControllerStreams {

// A card packet as it travels in its slot: zero-substituted body, 0x00, and
// the two check bytes that bring its Fletcher-16 to zero.
inline QByteArray cardPacket(const QByteArray &body)
{
    QByteArray bytes = Frame::zeroSubstitute(body);
    bytes.append('\0');
    const quint16 sums = Frame::fletcher16(bytes);
    const int sum1 = sums & 0xFF;
    const int sum2 = sums >> 8;
    const int c0 = 255 - ((sum1 + sum2) % 255);
    const int c1 = 255 - ((sum1 + c0) % 255);
    bytes.append(char(c0));
    bytes.append(char(c1));
    return bytes;
}

// COBS-encodes one controller frame's slot bytes and appends the delimiter.
inline QByteArray cobsFrame(const QByteArray &slotBytes)
{
    QByteArray out;
    QByteArray block;
    for (char b : slotBytes) {
        if (b == '\0') {
            out.append(char(block.size() + 1));
            out.append(block);
            block.clear();
        } else {
            block.append(b);
        }
    }
    out.append(char(block.size() + 1));
    out.append(block);
    out.append('\0');
    return out;
}

// The controller frames that carry one byte stream per slot, one byte per
// frame. A slot whose stream has ended carries 0xFF, which never completes a
// packet.
inline QByteArray controllerFrames(const QList<QByteArray> &streams)
{
    int longest = 0;
    for (const QByteArray &s : streams)
        longest = qMax(longest, s.size());
    QByteArray out;
    for (int i = 0; i < longest; ++i) {
        QByteArray slotBytes;
        for (const QByteArray &s : streams)
            slotBytes.append(i < s.size() ? s.at(i) : char(0xFF));
        out.append(cobsFrame(slotBytes));
    }
    return out;
}

} // namespace ControllerStreams

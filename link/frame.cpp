#include "link/frame.h"
#include "link/link_log.h"

#include <QDebug>
#include <QTime>

namespace {

constexpr int kFletcherModulus = 255;
constexpr quint8 kZeroDigit = 0xFF;        // a base-255 digit of 0 is sent as this
constexpr int kDigitBase = 255;
constexpr int kTrailerLength = 3;          // 0x00 delimiter and two check bytes
constexpr int kMinCompleteBuffer = 5;      // one body byte, distance, trailer

QString timeText()
{
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"));
}

quint8 digit(int value)
{
    return value == 0 ? kZeroDigit : quint8(value);
}

} // namespace

namespace Frame {

quint16 fletcher16(const QByteArray &bytes)
{
    int sum1 = 0;
    int sum2 = 0;
    for (char c : bytes) {
        sum1 = (sum1 + quint8(c)) % kFletcherModulus;
        sum2 = (sum2 + sum1) % kFletcherModulus;
    }
    return quint16((sum2 << 8) | sum1);
}

QByteArray zeroSubstitute(const QByteArray &body)
{
    QByteArray out;
    out.reserve(body.size() + 1);
    int distance = 0;
    for (char c : body) {
        ++distance;
        if (c == 0) {
            // A distance of 256 would wrap to 0x00 and end the frame early.
            if (distance > kMaxZeroFreeRun + 1)
                return {};
            out.append(char(distance));
            distance = 0;
        } else {
            out.append(c);
        }
    }
    if (distance + 1 > kMaxZeroFreeRun + 1)
        return {};
    out.append(char(distance + 1));
    return out;
}

bool isWellFormedPacket(const QByteArray &buffer)
{
    const int encodedLength = buffer.size() - kTrailerLength;
    if (encodedLength < 2 || buffer.at(encodedLength) != 0)
        return false;
    // Follow the distance chain from the final distance byte back to the
    // start: it must land exactly before the first byte, and no encoded byte
    // may be 0x00.
    int pos = encodedLength - 1;
    while (pos >= 0) {
        const int distance = quint8(buffer.at(pos));
        if (distance == 0)
            return false;
        pos -= distance;
    }
    if (pos != -1)
        return false;
    return !buffer.left(encodedLength).contains('\0');
}

} // namespace Frame

QByteArray TxPacket::body() const
{
    QByteArray out;
    out.reserve(3 + payload.size());
    out.append(char(opcode | flags));
    out.append(char(digit(param % kDigitBase)));
    out.append(char(digit(param / kDigitBase)));
    out.append(payload);
    return out;
}

QByteArray TxPacket::toWire() const
{
    // A high digit of 255 would go out as 0xFF and be read back as 0.
    if (param > Frame::kMaxParam)
        return {};
    QByteArray frame = Frame::zeroSubstitute(body());
    if (frame.isEmpty())
        return {};
    frame.append('\0');

    const quint16 sums = Frame::fletcher16(frame);
    const int sum1 = sums & 0xFF;
    const int sum2 = sums >> 8;
    const int c0 = kFletcherModulus - ((sum1 + sum2) % kFletcherModulus);
    const int c1 = kFletcherModulus - ((sum1 + c0) % kFletcherModulus);
    frame.append(char(c0));
    frame.append(char(c1));
    return frame;
}

bool RawPacket::fromRaw(int cardIndex, const QByteArray &buffer)
{
    card = cardIndex;
    if (buffer.size() < kMinCompleteBuffer || Frame::fletcher16(buffer) != 0)
        return false;
    // Fletcher-16 modulo 255 cannot tell 0x00 from 0xFF, so a run of idle
    // zero bytes would pass it; an encoder never produces one.
    if (!Frame::isWellFormedPacket(buffer))
        return false;
    raw = buffer;
    decoded = toLocalFormat(buffer);
    return true;
}

QByteArray RawPacket::toLocalFormat(const QByteArray &buffer)
{
    qCDebug(lcLink) << "RawPacket::toLocalFormat() hex:" << buffer.toHex();
    rawLength = buffer.size();
    const int bodyLength = rawLength - kTrailerLength - 1;
    if (bodyLength < 0)
        return {};

    // Walk back from the final distance byte: each distance says how far the
    // previous 0x00 lies, and the byte found there holds the next distance.
    quint8 code = quint8(buffer.at(bodyLength));
    QByteArray body = buffer.left(bodyLength);
    for (int i = bodyLength - 1; i >= 0; --i) {
        --code;
        if (code == 0) {
            code = quint8(body.at(i));
            body[i] = '\0';
        }
    }
    qCDebug(lcLink) << "payload:" << body.toHex() << "result len=" << body.size();
    return body;
}

bool FrameSplitter::addBytes(const QByteArray &bytes)
{
    m_queue.append(bytes);
    return bytes.contains('\0');
}

bool FrameSplitter::hasFrame() const
{
    return m_queue.contains('\0');
}

QByteArray FrameSplitter::takeFrame()
{
    const int end = m_queue.indexOf('\0');
    if (end < 0)
        return {};
    if (end == 0) {
        m_queue.remove(0, 1);
        return {};
    }

    QByteArray out;
    out.reserve(end + 1);
    quint8 code = quint8(m_queue.at(0));
    bool good = false;
    for (int pos = 1; pos <= end; ++pos) {
        --code;
        const quint8 b = quint8(m_queue.at(pos));
        if (b == 0) {
            out.append('\0');
            good = (code == 0);
            break;
        }
        if (code != 0) {
            out.append(char(b));
        } else {
            code = b;
            out.append('\0');
        }
    }
    m_queue.remove(0, end + 1);
    return good ? out : QByteArray();
}

void FrameSplitter::reset()
{
    m_queue.clear();
}

bool RawPacketGetter::addFrame(const QByteArray &frame)
{
    if (frame.isEmpty())
        return false;

    const int frameSlots = frame.size() - 1;
    bool accepted = true;
    if (cardBuffers.size() != frameSlots) {
        if (!cardBuffers.isEmpty()) {
            qCDebug(lcLink) << "ERROR: frame len" << frameSlots << " doesn't match existing"
                         << cardBuffers.size() << ":" << frame.toHex();
            accepted = false;
        }
        cardBuffers.clear();
        for (int i = 0; i < frameSlots; ++i)
            cardBuffers.append(QByteArray());
    }
    for (int i = 0; i < frameSlots; ++i)
        cardBuffers[i].append(frame.at(i));
    return accepted;
}

bool RawPacketGetter::isComplete(const QByteArray &buffer)
{
    return buffer.size() >= kMinCompleteBuffer && buffer.at(buffer.size() - kTrailerLength) == 0;
}

QList<RawPacket *> RawPacketGetter::getAllCompletePackets()
{
    QList<RawPacket *> packets;
    for (int i = 0; i < cardBuffers.size(); ++i) {
        QByteArray &buffer = cardBuffers[i];
        qCDebug(lcLink) << "RawPacketGetter::getCompletePacket i:" << i << "pkt:" << buffer.toHex();
        if (!isComplete(buffer))
            continue;
        qCDebug(lcLink) << timeText() << " :" << "raw packet:" << buffer.toHex();
        auto *packet = new RawPacket;
        if (packet->fromRaw(i, buffer))
            packets.append(packet);
        else
            delete packet;
        buffer.clear();
    }
    return packets;
}

void RawPacketGetter::clearBuffers()
{
    for (QByteArray &buffer : cardBuffers)
        buffer.clear();
}

void RawPacketGetter::reset()
{
    cardBuffers.clear();
}

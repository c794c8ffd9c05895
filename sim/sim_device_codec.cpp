/*
 * Encodes and decodes the simulated devices' wire format: Fletcher-16 sums and the check bytes
 * that zero them, zero-substitution packets closed by a 0x00 delimiter and two check bytes, COBS
 * controller frames, and base-255 digit pairs. encodePacket appends checkBytes of its own encoded
 * output, and decodePacket checks the result by summing the whole packet. The functions keep no
 * state.
 */
#include "sim/sim_device_codec.h"

namespace SimCodec {

namespace {
constexpr int kModulus = 255;
constexpr int kMaxRun = 254;       // non-zero bytes one COBS code byte can span
constexpr int kMaxDistance = 255;  // largest zero-substitution distance that fits a byte
constexpr quint8 kZeroDigit = 0xFF;
} // namespace

Fletcher fletcher16(const QByteArray& bytes)
{
    Fletcher f;
    for (char c : bytes) {
        // Both sums are reduced mod 255 after every byte, so a correctly checked packet sums to
        // exactly 0 in decodePacket, never to 255.
        f.sum1 = (f.sum1 + quint8(c)) % kModulus;
        f.sum2 = (f.sum2 + f.sum1) % kModulus;
    }
    return f;
}

QByteArray checkBytes(const QByteArray& bytes)
{
    const Fletcher f = fletcher16(bytes);
    // c0 and c1 are each 255 minus a value in 0..254, so both lie in 1..255; the delimiter stays
    // the only 0x00 in a packet.
    const int c0 = kModulus - ((f.sum1 + f.sum2) % kModulus);
    const int c1 = kModulus - ((f.sum1 + c0) % kModulus);
    QByteArray out;
    out.append(char(c0));
    out.append(char(c1));
    return out;
}

QByteArray encodePacket(const QByteArray& body)
{
    QByteArray out;
    out.reserve(body.size() + 4);
    // distance counts bytes since the last zero or the start, the current one included, and
    // replaces each 0x00. Example: body 'A',0,'B' becomes 'A',2,'B' and then the closing count 2.
    int distance = 0;
    for (char c : body) {
        ++distance;
        if (distance > kMaxDistance)
            return QByteArray();
        if (c == 0) {
            out.append(char(distance));
            distance = 0;
        } else {
            out.append(c);
        }
    }
    if (distance + 1 > kMaxDistance)
        return QByteArray();
    // The closing byte points back from itself to the last substituted zero; for an empty body it
    // is 1, giving the 4-byte packet 1,0,c0,c1.
    out.append(char(distance + 1));
    out.append('\0');
    out.append(checkBytes(out));
    return out;
}

bool decodePacket(const QByteArray& packet, QByteArray* body)
{
    // Shortest packet: one distance byte, the delimiter, two check bytes.
    if (packet.size() < 4 || packet.at(packet.size() - 3) != 0)
        return false;
    const Fletcher f = fletcher16(packet);
    if (f.sum1 != 0 || f.sum2 != 0)
        return false;
    QByteArray encoded = packet.left(packet.size() - 3);
    // Distance bytes are never 0x00, so one here is corruption; it also keeps every step of the
    // walk below at 1 or more, so the walk ends.
    if (encoded.contains('\0'))
        return false;
    // Walk the distance chain back from the final byte; it must land exactly
    // one before the start.
    const int length = encoded.size() - 1;
    // Example: encoded 'A',2,'B',2 has length 3; zeroAt = 3-2 = 1, that byte becomes 0, and its
    // step of 2 lands on -1.
    int zeroAt = length - quint8(encoded.at(length));
    while (zeroAt >= 0) {
        const int step = quint8(encoded.at(zeroAt));
        encoded[zeroAt] = 0;
        zeroAt -= step;
    }
    if (zeroAt != -1)
        return false;
    encoded.chop(1);
    *body = encoded;
    return true;
}

QByteArray encodeControllerFrame(const QByteArray& slotBytes)
{
    if (slotBytes.size() > kMaxRun - 1)
        return QByteArray();
    QByteArray out;
    out.reserve(slotBytes.size() + 2);
    // codeAt is the index of the current block's code byte; each zero, and the end, fills it with
    // the block length counting the code byte. Example: slots 5,0 give 2,5,1,0.
    int codeAt = 0;
    out.append('\0');  // placeholder for the first code byte
    for (char c : slotBytes) {
        if (c == 0) {
            out[codeAt] = char(out.size() - codeAt);
            codeAt = out.size();
            out.append('\0');
        } else {
            out.append(c);
        }
    }
    out[codeAt] = char(out.size() - codeAt);
    out.append('\0');
    return out;
}

bool decodeControllerFrame(const QByteArray& frame, QByteArray* decoded)
{
    // frame: code bytes and data, ending in its 0x00 delimiter.
    if (frame.isEmpty() || frame.back() != 0 || frame.at(0) == 0)
        return false;
    QByteArray out;
    int i = 0;
    const int end = frame.size() - 1;
    while (i < end) {
        // Each block is code-1 data bytes plus an implied 0x00, the last block included, which is
        // where the extra final 0x00 comes from.
        const int code = quint8(frame.at(i++));
        if (code == 0 || i + code - 1 > end)
            return false;
        for (int k = 1; k < code; ++k) {
            if (frame.at(i) == 0)
                return false;
            out.append(frame.at(i++));
        }
        out.append('\0');
    }
    *decoded = out;
    return true;
}

QByteArray base255Digits(quint16 value)
{
    // The low digit is 0..254, so 0xFF can stand for 0 and the low byte is never 0x00. Example:
    // 510 gives 0xFF then 2.
    const int low = value % kModulus;
    const int high = value / kModulus;
    QByteArray out;
    out.append(char(low == 0 ? kZeroDigit : low));
    out.append(char(high == 0 ? kZeroDigit : high));
    return out;
}

quint16 fromBase255Digits(quint8 low, quint8 high)
{
    const int l = low == kZeroDigit ? 0 : low;
    const int h = high == kZeroDigit ? 0 : high;
    return quint16(l + kModulus * h);
}

} // namespace SimCodec

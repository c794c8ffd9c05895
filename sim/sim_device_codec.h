#pragma once
// The controller's and line cards' own side of the wire format, written
// independently of the host's codec so that the simulator catches its mistakes:
// COBS controller frames going up, zero-substitution packets with a Fletcher-16
// check going both ways.

#include <QByteArray>
#include <QtGlobal>

namespace SimCodec {

// Both Fletcher-16 sums (mod 255) over bytes.
struct Fletcher {
    int sum1 = 0;
    int sum2 = 0;
};
Fletcher fletcher16(const QByteArray& bytes);

// The two check bytes that make the Fletcher-16 of bytes + checks zero.
QByteArray checkBytes(const QByteArray& bytes);

// A packet body as it goes on the wire: zero-substitution encoding, the 0x00
// delimiter and the two check bytes. Empty when a run of more than 254
// non-zero bytes cannot be encoded.
QByteArray encodePacket(const QByteArray& body);

// The body of one received packet (encoded body, 0x00, two check bytes), or
// false when the checks or the encoding are wrong.
bool decodePacket(const QByteArray& packet, QByteArray* body);

// One controller frame: the slot bytes COBS-encoded and the 0x00 delimiter.
// The receiver's decoding adds a final 0x00 after the slot bytes. Empty for
// more than 253 slots, which one code byte cannot span.
QByteArray encodeControllerFrame(const QByteArray& slotBytes);

// The inverse, as the host decodes it: the slot bytes followed by the final
// 0x00. False for a malformed frame (a 0x00 inside, or a code running past the end).
bool decodeControllerFrame(const QByteArray& frame, QByteArray* decoded);

// A 16-bit value as two base-255 digits, low first, a 0 digit sent as 0xFF.
QByteArray base255Digits(quint16 value);
// The inverse: a 0xFF digit reads as 0.
quint16 fromBase255Digits(quint8 low, quint8 high);

} // namespace SimCodec

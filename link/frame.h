#pragma once
// The wire format between the host and the VR880 controller: downstream command
// frames, upstream controller frames and the per-card packets they carry.
// Plain values with no I/O; used only on the controller's thread.

#include <QByteArray>
#include <QList>
#include <QtGlobal>

namespace Frame {

// Fletcher-16 over `bytes`, both sums modulo 255, starting at 0:
// (sum2 << 8) | sum1. A correctly checked frame sums to 0.
quint16 fletcher16(const QByteArray &bytes);

// Zero-substitution encoding of a packet body: every 0x00 becomes its distance
// from the previous 0x00 (or the start) and the distance from the last 0x00 to
// the end is appended. Returns an empty array when a run of non-zero bytes is
// too long for an 8-bit distance (more than kMaxZeroFreeRun).
QByteArray zeroSubstitute(const QByteArray &body);

// True when a complete card buffer (encoded body, final distance byte, 0x00,
// two check bytes) is something zeroSubstitute could have produced: no 0x00
// before the delimiter and a chain of distances that ends at the first byte.
bool isWellFormedPacket(const QByteArray &buffer);

// The longest run of non-zero bytes zeroSubstitute can represent.
constexpr int kMaxZeroFreeRun = 254;

// The largest parameter that fits in two base-255 digits (254 * 255 + 254).
constexpr int kMaxParam = 65024;

// A downstream frame is never shorter than this (3-byte body, its distance
// byte, the delimiter and two check bytes).
constexpr int kMinWireFrameLength = 7;

} // namespace Frame

// One outgoing controller packet, built on the stack by each command.
struct TxPacket
{
    quint8 opcode = 0x00;   // command code, low 6 bits
    quint8 flags = 0x00;    // high bits of the header byte: 0x80 = identify
    quint16 param = 0;      // start address, frame interval or 0
    QByteArray payload;     // command arguments after the header

    // Header byte, param in base-255 digits (a 0 digit sent as 0xFF, low digit
    // first), payload.
    QByteArray body() const;

    // The complete downstream frame without the 0x55 sync byte the writer
    // adds: encoded body, 0x00, two check bytes. Empty when the packet cannot
    // be represented on the wire (a param above Frame::kMaxParam, or a run of
    // more than Frame::kMaxZeroFreeRun non-zero body bytes): a frame the device
    // would misread must never be sent, and the caller refuses short frames.
    QByteArray toWire() const;
};

// One received, checked packet from one line card slot. Made by
// RawPacketGetter; whoever receives it deletes it after use.
class RawPacket
{
public:
    QByteArray decoded;   // header byte, two address bytes, payload
    QByteArray raw;       // as reassembled: encoded body, 0x00, check bytes
    int card = 0;         // slot index in the controller frame
    int rawLength = 0;    // length of raw, set when decoding

    // Checks (Fletcher-16 of the whole buffer must be 0) and decodes a card
    // buffer. On success raw, decoded and rawLength are set and true returned.
    bool fromRaw(int card, const QByteArray &buffer);

    // Undoes the zero substitution of a complete buffer (encoded body, final
    // distance byte, 0x00, two check bytes) and returns the packet body.
    QByteArray toLocalFormat(const QByteArray &buffer);
};

// Cuts the upstream serial byte stream into COBS-decoded controller frames.
class FrameSplitter
{
public:
    // Queues every byte; true when the added bytes held a 0x00 (frame end).
    bool addBytes(const QByteArray &bytes);

    // True while the queue holds a 0x00, i.e. a whole frame can be taken.
    bool hasFrame() const;

    // Removes one frame from the front of the queue and returns it decoded,
    // ending with the COBS phantom 0x00. Returns an empty array when the frame
    // fails to decode; the bytes up to and including its delimiter are then
    // consumed (only the 0x00 itself when the frame starts with one). With no
    // delimiter queued yet nothing is consumed: the partial frame waits.
    QByteArray takeFrame();

    // Empties the queue.
    void reset();

    int queuedBytes() const { return m_queue.size(); }

private:
    QByteArray m_queue;
};

// Spreads controller frames over one byte stream per line card slot and
// reassembles each stream into checked packets.
class RawPacketGetter
{
public:
    QList<QByteArray> cardBuffers;   // one per slot of the current frame format

    // Appends byte i of a decoded controller frame to card buffer i (the final
    // phantom byte is not used). False for an empty frame, and for a frame
    // whose slot count differs from the current one: the buffers are then
    // rebuilt for the new count (partial packets are lost) and still get the
    // frame's bytes. The first frame after reset() sets the count and is
    // accepted.
    bool addFrame(const QByteArray &frame);

    // At most one packet per card, in slot order; the caller owns and deletes
    // them. Complete buffers are emptied whether their packet checks or not.
    QList<RawPacket *> getAllCompletePackets();

    // Empties every card buffer, keeping the slot count.
    void clearBuffers();

    // Removes all card buffers (slot count 0).
    void reset();

    int slotCount() const { return cardBuffers.size(); }

    // A buffer holds a whole packet when it ends in 0x00 and two check bytes.
    static bool isComplete(const QByteArray &buffer);
};

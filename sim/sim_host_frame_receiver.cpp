/*
 * Turns a received byte stream into host commands. `feed` steps a three-state machine: wait for
 * sync, collect the body up to a zero byte, then take two check bytes. It then hands the collected
 * frame to `SimCodec::decodePacket` and splits the decoded body with `parseHostCommandBody`.
 * `reset` returns the machine to waiting for sync.
 */
#include "sim/sim_host_frame_receiver.h"

#include "sim/sim_device_codec.h"

namespace {
constexpr char kSync = 0x55;
constexpr quint8 kOpcodeMask = 0x3F;
constexpr int kHeaderLength = 3;  // header byte and two parameter digits
} // namespace

SimHostCommand parseHostCommandBody(const QByteArray& body)
{
    SimHostCommand c;
    c.body = body;
    if (body.size() < kHeaderLength)
        return c;
    c.valid = true;
    // The low 6 bits of the header byte are the opcode and the top 2 bits are flags; for example,
    // 0x93 gives opcode 0x13 and flags 0x80.
    c.opcode = quint8(body.at(0)) & kOpcodeMask;
    c.flags = quint8(body.at(0)) & ~kOpcodeMask;
    c.param = SimCodec::fromBase255Digits(quint8(body.at(1)), quint8(body.at(2)));
    c.payload = body.mid(kHeaderLength);
    return c;
}

bool SimHostFrameReceiver::feed(char byte, SimHostCommand* command)
{
    switch (m_state) {
    case State::WaitSync:
        if (byte == kSync) {
            m_buffer.clear();
            m_state = State::Body;
        }
        return false;
    case State::Body:
        m_buffer.append(byte);
        // The zero byte stays in the buffer, so `decodePacket` receives everything from the first
        // body byte through both check bytes; the sync byte is not included.
        if (byte == 0) {
            m_state = State::Checks;
            m_checksLeft = 2;
        } else if (m_buffer.size() > kMaxFrame) {
            reset();
        }
        return false;
    case State::Checks:
        m_buffer.append(byte);
        if (--m_checksLeft > 0)
            return false;
        break;
    }
    QByteArray body;
    *command = SimCodec::decodePacket(m_buffer, &body) ? parseHostCommandBody(body) : SimHostCommand();
    if (!command->valid)
        command->body = m_buffer;
    reset();
    return true;
}

void SimHostFrameReceiver::reset()
{
    m_state = State::WaitSync;
    m_buffer.clear();
    m_checksLeft = 0;
}

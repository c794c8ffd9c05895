/*
 * Models one line card's side of the bus. `onCommand` updates card state and sets up a reply, and
 * the controller then pulls that reply one byte per frame through `nextByte`. A reply is either a
 * single packet queued by `sendOnce`, or a repeating kind (info, listen, continuity). A repeating
 * body is rebuilt from the cable in `nextByte` each time the previous packet has fully gone out.
 * Every body passes through `SimCodec::encodePacket` into `m_out`. `powerUp` drops the reply and
 * card state but carries the command and packet counters across.
 */
#include "sim/sim_line_card.h"

#include "sim/sim_device_codec.h"

namespace {
enum Opcode : quint8 {
    kConfused = 0x00,
    kBootloader = 0x02,
    kFrameInterval = 0x03,
    kCardInfo = 0x04,
    kFlashVersion = 0x06,
    kReflash = 0x07,
    kBeacon = 0x10,
    kListen = 0x11,
    kClamp = 0x12,
    kContinuity = 0x13,
    kLedRed = 0x21,
    kLedGreen = 0x22,
    kLedYellow = 0x23,
    kLedOff = 0x28,
    kLedOn = 0x29,
    kLedSlowFlash = 0x2A,
};
constexpr quint8 kFourWireBit = 0x80;
constexpr int kMaxPairsInByte = 128;   // sent as 0
constexpr quint16 kPositionMask = 0x3FFF;
constexpr char kClampClosed = 0x01;

// Lowest byte first: 0x12345678 is appended as 78 56 34 12.
void appendLittleEndian(QByteArray& out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}
} // namespace

SimLineCard::SimLineCard(const SimLineCardConfig& config)
    : m_config(config),
      m_bootloader(config.bootloader, config.serialNumber, config.bootloaderVersion),
      m_confusedLeft(config.confusedReplies)
{
}

SimLineCardState SimLineCard::state() const
{
    // The bootloader fields come from the live bootloader object, not from `m_state`.
    SimLineCardState s = m_state;
    s.bootloaderVersion = m_bootloader.version();
    s.bootloader = m_bootloader.state();
    return s;
}

void SimLineCard::powerUp()
{
    m_bootloader.powerUp();
    // A fresh state clears the address, identification, LED and beaconing; only the two counters
    // are copied across.
    SimLineCardState fresh;
    fresh.commands = m_state.commands;
    fresh.packetsSent = m_state.packetsSent;
    m_state = fresh;
    // With no repeat and no pending bytes, `hasBytes` is false after power-up until a command
    // arrives.
    m_repeat = Reply::None;
    m_out.clear();
    m_continuity.clear();
}

void SimLineCard::setAddress(quint16 address, bool identified)
{
    m_state.address = address;
    m_state.identified = identified;
}

QByteArray SimLineCard::addressDigits() const
{
    return SimCodec::base255Digits(m_state.address);
}

void SimLineCard::queue(const QByteArray& body)
{
    // A reply too long for the packet encoding is not sent at all.
    m_out = SimCodec::encodePacket(body);
}

void SimLineCard::sendOnce(const QByteArray& body)
{
    m_repeat = Reply::None;
    queue(body);
}

void SimLineCard::stopTalking()
{
    m_repeat = Reply::None;
    m_out.clear();
}

void SimLineCard::onGarbledCommand()
{
    ++m_state.commands;
    sendOnce(QByteArray(1, char(kConfused)) + addressDigits());
}

void SimLineCard::onCommand(const SimHostCommand& command, quint16 frameInterval)
{
    ++m_state.commands;
    // The first `confusedReplies` commands get a confused reply instead of being acted on.
    // `m_confusedLeft` is set only by the constructor, so `powerUp` does not restore it.
    if (m_confusedLeft > 0) {
        --m_confusedLeft;
        sendOnce(QByteArray(1, char(kConfused)) + addressDigits());
        return;
    }
    const QByteArray header(1, char(command.opcode));
    switch (command.opcode) {
    case kCardInfo:
        // For identify the controller has already handed out the address.
        m_state.beaconing = false;
        // Setting the repeat kind makes `nextByte` rebuild the info packet each time the previous
        // one has been sent.
        m_repeat = Reply::Info;
        queue(infoBody());
        break;
    case kFrameInterval: {
        QByteArray body = header;
        // The interval goes out as two base-255 digits, low first; for example, 1000 gives 235,
        // then 3.
        body.append(char(frameInterval % 255));
        body.append(char(frameInterval / 255));
        sendOnce(body);
        break;
    }
    case kFlashVersion:
        sendOnce(header + addressDigits() + m_bootloader.version() + m_config.bundledBootloaderVersion);
        break;
    case kReflash: {
        const bool ok = !m_config.reflashFails;
        // The bundled version is installed only on success; the reply's last byte is 1 for success
        // and 0 for failure.
        if (ok)
            m_bootloader.setVersion(m_config.bundledBootloaderVersion);
        sendOnce(header + addressDigits() + QByteArray(1, char(ok ? 1 : 0)));
        break;
    }
    case kBeacon:
        m_state.beaconing = true;
        sendOnce(header + addressDigits());
        break;
    case kListen:
        m_state.beaconing = false;
        m_repeat = Reply::Listen;
        // Nothing is queued here. `nextByte` builds the first listen packet when the controller
        // asks for a byte, so it reflects the cable at that moment.
        m_out.clear();
        break;
    case kContinuity:
        m_state.beaconing = false;
        // Continuity counters restart from zero with each continuity command.
        m_continuity.clear();
        m_repeat = Reply::Continuity;
        m_out.clear();
        break;
    case kClamp:
        sendOnce(header + addressDigits() + QByteArray(1, kClampClosed));
        break;
    case kLedRed:
    case kLedGreen:
    case kLedYellow:
        m_state.ledColour = command.opcode;
        sendOnce(header + addressDigits());
        break;
    case kLedOff:
    case kLedOn:
    case kLedSlowFlash:
        m_state.ledMode = command.opcode;
        sendOnce(header + addressDigits());
        break;
    case kBootloader: {
        // A lost reply leaves the card quiet, as a card that never heard the packet.
        const QByteArray reply = m_bootloader.handle(command.payload);
        // An empty answer from the bootloader clears any pending reply instead of sending an empty
        // packet.
        if (reply.isEmpty())
            stopTalking();
        else
            sendOnce(SimCardBootloader::carrierBody(reply, m_state.address));
        break;
    }
    default:
        sendOnce(QByteArray(1, char(kConfused)) + addressDigits());
        break;
    }
}

bool SimLineCard::hasBytes() const
{
    // A silent card never offers bytes, although it still takes commands and changes state.
    return !m_config.silent && (!m_out.isEmpty() || m_repeat != Reply::None);
}

char SimLineCard::nextByte(const SimCable& cable, qint64 nowNs)
{
    if (m_out.isEmpty()) {
        switch (m_repeat) {
        case Reply::Info:
            queue(infoBody());
            break;
        case Reply::Listen:
            queue(listenBody(cable, nowNs));
            break;
        case Reply::Continuity:
            queue(continuityBody(cable, nowNs));
            break;
        case Reply::None:
            break;
        }
    }
    // Reached when no reply was pending or when a repeating body could not be encoded; 0xFF is
    // returned as the frame byte.
    if (m_out.isEmpty()) {
        // Nothing encodable to send: stop rather than loop.
        m_repeat = Reply::None;
        return char(0xFF);
    }
    const char byte = m_out.at(0);
    m_out.remove(0, 1);
    // A packet is counted only when its last byte leaves, so one cut short by `stopTalking` or a
    // new command is not counted.
    if (m_out.isEmpty())
        ++m_state.packetsSent;
    return byte;
}

QByteArray SimLineCard::infoBody() const
{
    QByteArray body(1, char(kCardInfo));
    body += addressDigits();
    if (m_config.longInfo) {
        body.append(char(m_config.productId));
        body.append(char(m_config.platformId));
    }
    body.append(char(m_config.blockManufacturer));
    body.append(char(m_config.blockType));
    // Pair counts of 128 or more are sent as 0, and bit 7 marks a 4-wire card; for example, 24
    // pairs on 4 wires gives 0x98.
    const quint8 pairs = quint8(m_config.pairs >= kMaxPairsInByte ? 0 : m_config.pairs);
    body.append(char(pairs | (m_config.wires == 4 ? kFourWireBit : 0)));
    body.append(char(m_config.infoByte1));
    body.append(char(m_config.infoByte2));
    body.append(char(m_config.infoByte3));
    body.append(char(m_config.firmwareVersion));
    appendLittleEndian(body, m_config.serialNumber);
    appendLittleEndian(body, m_config.secondWord);
    return body;
}

QVector<int> SimLineCard::wirePairPositions() const
{
    // A 4-wire card reports both wire pairs of each pair in turn.
    const int first = m_state.address & kPositionMask;
    const int perPair = m_config.wires == 4 ? 2 : 1;
    QVector<int> positions;
    positions.reserve(m_config.pairs * perPair);
    for (int k = 0; k < m_config.pairs; ++k)
        for (int w = 0; w < perPair; ++w)
            positions.append(first + k);
    return positions;
}

QByteArray SimLineCard::listenBody(const SimCable& cable, qint64 nowNs) const
{
    QByteArray body(1, char(kListen));
    const QVector<int> positions = wirePairPositions();
    const int perPair = m_config.wires == 4 ? 2 : 1;
    for (int i = 0; i < positions.size(); ++i)
        body += SimCable::listenRecord(cable.hear(positions[i], nowNs, i % perPair), nowNs);
    return body;
}

QByteArray SimLineCard::continuityBody(const SimCable& cable, qint64 nowNs)
{
    const QVector<int> positions = wirePairPositions();
    // The counters are rebuilt and zeroed only when the number of wire pairs changes, so their
    // counts persist from packet to packet.
    if (m_continuity.size() != positions.size() * 4)
        m_continuity = QVector<quint8>(positions.size() * 4, 0);
    QByteArray body(1, char(kContinuity));
    for (int i = 0; i < positions.size(); ++i) {
        quint8 steps[4];
        SimCable::continuitySteps(
            cable.hear(positions[i], nowNs, i % (m_config.wires == 4 ? 2 : 1)), steps);
        for (int k = 0; k < 4; ++k) {
            quint8& counter = m_continuity[i * 4 + k];
            // Counters wrap modulo 256; for example, 250 plus a step of 10 becomes 4.
            counter = quint8(counter + steps[k]);
            body.append(char(counter));
        }
    }
    return body;
}

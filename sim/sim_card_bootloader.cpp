/*
 * Simulates a line card's bootloader answering host packets. handle numbers every packet, drops it
 * or its reply as the fault config says, and logs what arrives. It then passes the packet to
 * execute, which parses the optional address field, applies configured refusals and dispatches on
 * the command byte. All card memory and flags live in m_state: the flash image, the information
 * segment, the lock and login flags, and the pages written since the last app start. A passing app
 * check needs an app start followed by writes to every page index; a mass erase or powerUp clears
 * both.
 */
#include "sim/sim_card_bootloader.h"

#include "sim/sim_device_codec.h"

namespace {

// Commands, as the card's bootloader knows them.
enum : quint8 {
    kCmdFastFrame = 0x03,
    kCmdRxDataBlock = 0x10,
    kCmdRxPassword = 0x11,
    kCmdEraseSegment = 0x12,
    kCmdToggleInfoLock = 0x13,
    kCmdMassErase = 0x15,
    kCmdCrcCheck = 0x16,
    kCmdLoadPc = 0x17,
    kCmdTxDataBlock = 0x18,
    kCmdTxBslVersion = 0x19,
    kCmdTxBufferSize = 0x1A,
    kCmdBlankCheck = 0x1C,
    kCmdGetPlatformId = 0x1D,
    kCmdGetDeviceId = 0x1E,
    kCmdCapacityCheck = 0x1F,
    kCmdAppCheck = 0x20,
    kCmdAppStart = 0x21,
    kCmdAppPage = 0x22,
};

// The address field is a little-endian 16-bit address followed by a high byte that must be zero.
constexpr int kAddressFieldSize = 3;
constexpr int kLengthFieldSize = 2;
constexpr int kVersionSize = 4;
// The first byte of carrierBody.
constexpr quint8 kBootLoaderOpcode = 0x02;
// Used as the message code of the toggle-lock reply.
constexpr quint8 kLockedReply = 1;
constexpr quint8 kUnlockedReply = 0;

// Where the product record keeps its fields inside the segment: checksum (2),
// tag and length (2), platform (2), inverted serial (4), then the password.
constexpr int kProductTagOffset = 2;
constexpr quint8 kProductTag = 0xC0;
constexpr int kProductLength = 22;
// The password starts at byte 10: 2 checksum bytes, 2 tag and length bytes, 2 platform bytes, then
// 4 serial bytes.
constexpr int kPasswordOffset = 10;

// An older application is in flash until the card is erased, so an install
// that skips pages cannot pass for a complete one.
constexpr int kOldAppStep = 7;
// Flash byte i starts as (7*i + 3) & 0xFF: byte 0 is 3, byte 1 is 10 and byte 37 is 6.
// Neighbouring bytes differ by 7, so no two of them are both erased, and a blank check over two or
// more bytes fails until a mass erase.
constexpr int kOldAppOffset = 3;

// Lowest byte first; littleEndian(0x0104, 2) gives the bytes 04 01.
QByteArray littleEndian(quint32 value, int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
    return bytes;
}

// Callers check that data holds exactly two bytes before calling.
quint16 lengthField(const QByteArray& data)
{
    return quint16(quint8(data.at(0)) | (quint8(data.at(1)) << 8));
}

// A message reply is the kReplyMessage byte followed by the code.
QByteArray message(quint8 code)
{
    QByteArray reply;
    reply.append(char(SimCardBootloader::kReplyMessage));
    reply.append(char(code));
    return reply;
}

QByteArray dataReply(const QByteArray& data)
{
    return QByteArray(1, char(SimCardBootloader::kReplyData)) + data;
}

// These commands carry the 3-byte address field right after the command byte; all others carry
// data directly.
bool hasAddress(quint8 command)
{
    switch (command) {
    case kCmdRxDataBlock:
    case kCmdEraseSegment:
    case kCmdCrcCheck:
    case kCmdLoadPc:
    case kCmdTxDataBlock:
    case kCmdBlankCheck:
    case kCmdCapacityCheck:
    case kCmdAppStart:
    case kCmdAppPage:
        return true;
    default:
        return false;
    }
}

// The end is exclusive and a zero length is refused. The sum is taken in 32 bits, so a range
// running past 0xFFFF cannot wrap back inside.
bool inApp(quint32 address, int length)
{
    return length > 0 && address >= SimCardBootloader::kAppStart
            && address + quint32(length) <= SimCardBootloader::kAppEnd;
}

bool inInfoA(quint32 address, int length)
{
    return length > 0 && address >= SimCardBootloader::kInfoAAddress
            && address + quint32(length) <= quint32(SimCardBootloader::kInfoAAddress) + SimCardBootloader::kInfoASize;
}

// Flash only clears bits: a write over bytes that were not erased shows.
void program(QByteArray& memory, int offset, const QByteArray& data)
{
    for (int i = 0; i < data.size(); ++i)
        memory[offset + i] = char(quint8(memory.at(offset + i)) & quint8(data.at(i)));
}

} // namespace

// One byte per logged packet, with '\0' for an empty one. Lost and silenced packets were never
// logged, so they are absent here.
QByteArray SimCardBootloaderState::receivedCommands() const
{
    QByteArray commands;
    for (const QByteArray& packet : received)
        commands.append(packet.isEmpty() ? '\0' : packet.at(0));
    return commands;
}

// An empty packet counts as command 0.
int SimCardBootloaderState::countReceived(quint8 command) const
{
    return receivedCommands().count(char(command));
}

SimCardBootloader::SimCardBootloader(const SimBootloaderConfig& config, quint32 serial,
                                     const QByteArray& version)
    : m_config(config), m_version(version)
{
    m_state.flash.resize(kAppSize);
    for (int i = 0; i < kAppSize; ++i)
        m_state.flash[i] = char((i * kOldAppStep + kOldAppOffset) & 0xFF);
    // A configured segment is used only when it has exactly kInfoASize bytes. Otherwise the
    // standard one is built, with the platform id cut or zero-padded to two bytes.
    if (config.infoA.size() == kInfoASize) {
        m_state.infoA = config.infoA;
    } else {
        const QByteArray platform = config.platformId.leftJustified(2, '\0', true);
        m_state.infoA = standardInfoA(serial, config.password, quint8(platform.at(0)), quint8(platform.at(1)));
    }
    m_state.infoLocked = config.infoLocked;
    // Zero in the config means "always", stored as -1, because writePage keeps rejecting while the
    // counter is not 0 and only positive counters count down.
    m_rejectionsLeft = config.rejectPageTimes > 0 ? config.rejectPageTimes : -1;
    m_stuckTogglesLeft = config.stuckLockToggles;
}

// Keeps the flash, segment, lock, packet numbering, received log and mass-erase count; only the
// session flags and written pages reset.
void SimCardBootloader::powerUp()
{
    m_state.loggedIn = false;
    m_state.appStarted = false;
    m_state.pagesWritten.clear();
}

QByteArray SimCardBootloader::handle(const QByteArray& packet)
{
    // Every packet takes a number, lost and silenced ones included, so fault numbers follow
    // arrival order. With lostCommands {3}, the third packet gets no reply and is not logged.
    const int number = ++m_packetNumber;
    if (m_config.lostCommands.contains(number) || (m_config.silentFrom > 0 && number >= m_config.silentFrom))
        return QByteArray();
    m_state.received.append(packet);
    const QByteArray reply = execute(packet);
    // A lost reply still lets the command act and be logged; only the host misses the answer.
    if (m_config.lostReplies.contains(number))
        return QByteArray();
    return reply;
}

QByteArray SimCardBootloader::carrierBody(const QByteArray& reply, quint16 cardAddress)
{
    return QByteArray(1, char(kBootLoaderOpcode)) + SimCodec::base255Digits(cardAddress) + reply;
}

// Up to four version bytes, lowest first; a shorter version fills fewer bytes.
quint32 SimCardBootloader::versionNumber() const
{
    quint32 value = 0;
    for (int i = 0; i < kVersionSize && i < m_version.size(); ++i)
        value |= quint32(quint8(m_version.at(i))) << (8 * i);
    return value;
}

// Read from the current segment, so erasing or rewriting the segment changes the password that
// login compares against.
QByteArray SimCardBootloader::password() const
{
    return m_state.infoA.mid(kPasswordOffset, kPasswordSize);
}

QByteArray SimCardBootloader::execute(const QByteArray& packet)
{
    if (packet.isEmpty())
        return message(MsgBadPacket);
    const quint8 command = quint8(packet.at(0));
    quint16 address = 0;
    QByteArray data;
    if (hasAddress(command)) {
        // An address-carrying packet that is too short, or has a non-zero high byte, is a bad
        // packet before any refusal applies.
        if (packet.size() < 1 + kAddressFieldSize || packet.at(3) != '\0')
            return message(MsgBadPacket);
        address = quint16(quint8(packet.at(1)) | (quint8(packet.at(2)) << 8));
        data = packet.mid(1 + kAddressFieldSize);
    } else {
        data = packet.mid(1);
    }
    // Configured refusals win over every command, but only after the packet has parsed.
    if (m_config.refused.contains(command))
        return message(m_config.refused.value(command));

    switch (command) {
    case kCmdFastFrame:
        return message(data.isEmpty() ? MsgOk : MsgBadPacket);

    case kCmdRxDataBlock:
        if (data.isEmpty())
            return message(MsgBadPacket);
        if (!m_state.loggedIn)
            return message(MsgLocked);
        // Writing needs a login, a range inside the segment and an unlocked segment, in that order
        // of checks.
        if (!inInfoA(address, data.size()) || m_state.infoLocked)
            return message(MsgRefused);
        program(m_state.infoA, address - kInfoAAddress, data);
        return message(MsgOk);

    case kCmdRxPassword:
        if (data.size() != kPasswordSize)
            return message(MsgBadPacket);
        // A wrong password also ends an earlier login.
        m_state.loggedIn = data == password();
        return message(m_state.loggedIn ? MsgOk : MsgPasswordError);

    case kCmdEraseSegment:
        if (!data.isEmpty())
            return message(MsgBadPacket);
        if (!m_state.loggedIn)
            return message(MsgLocked);
        // Only the segment's own address can be erased, and only while the segment is unlocked.
        if (address != kInfoAAddress || m_state.infoLocked)
            return message(MsgRefused);
        m_state.infoA.fill(char(kErased));
        return message(MsgOk);

    case kCmdToggleInfoLock:
        return data.isEmpty() ? toggleLock() : message(MsgBadPacket);

    case kCmdMassErase:
        if (!data.isEmpty())
            return message(MsgBadPacket);
        // Needs no login, and it clears the old application image as well as any app start.
        m_state.flash.fill(char(kErased));
        // The lock is what keeps the information segment out of a mass erase.
        if (!m_state.infoLocked)
            m_state.infoA.fill(char(kErased));
        m_state.appStarted = false;
        m_state.pagesWritten.clear();
        ++m_state.massErases;
        return message(MsgOk);

    case kCmdCrcCheck: {
        if (data.size() != kLengthFieldSize)
            return message(MsgBadPacket);
        const int length = lengthField(data);
        if (!inApp(address, length))
            return message(MsgRefused);
        // The CRC is sent low byte first.
        return dataReply(littleEndian(crc(address, length), 2));
    }

    case kCmdTxDataBlock: {
        if (data.size() != kLengthFieldSize)
            return message(MsgBadPacket);
        if (!m_state.loggedIn)
            return message(MsgLocked);
        const int length = lengthField(data);
        if (!inInfoA(address, length))
            return message(MsgRefused);
        return dataReply(m_state.infoA.mid(address - kInfoAAddress, length));
    }

    case kCmdTxBslVersion:
        return data.isEmpty() ? dataReply(m_version) : message(MsgBadPacket);

    case kCmdTxBufferSize:
        return data.isEmpty() ? dataReply(littleEndian(m_config.bufferSize, 2)) : message(MsgBadPacket);

    case kCmdBlankCheck: {
        if (data.size() != kLengthFieldSize)
            return message(MsgBadPacket);
        const int length = lengthField(data);
        if (!inApp(address, length))
            return message(MsgRefused);
        const QByteArray range = m_state.flash.mid(address - kAppStart, length);
        // Passes only when every byte in the range is still kErased.
        return message(range.count(char(kErased)) == length ? MsgOk : MsgCheckFailed);
    }

    case kCmdGetPlatformId:
        return data.isEmpty() ? dataReply(m_config.platformId) : message(MsgBadPacket);

    case kCmdGetDeviceId:
        return data.isEmpty() ? dataReply(m_config.deviceId) : message(MsgBadPacket);

    case kCmdCapacityCheck: {
        if (!data.isEmpty())
            return message(MsgBadPacket);
        // Only the address is checked: RAM inclusive of both ends, flash from flashStart to the
        // top.
        const bool inRam = address >= m_config.ramStart && address <= m_config.ramLast;
        const bool inFlash = address >= m_config.flashStart;
        return message(inRam || inFlash ? MsgOk : MsgRefused);
    }

    case kCmdAppCheck:
        if (!data.isEmpty())
            return message(MsgBadPacket);
        return message(m_state.appStarted && m_state.pagesWritten.size() == kPageCount ? MsgOk : MsgCheckFailed);

    case kCmdAppStart:
        // Needs no login. Each start replaces the IV and forgets the pages written before it.
        if (address != kAppStart || data.size() != kIvSize)
            return message(MsgRefused);
        m_state.iv = data;
        m_state.appStarted = true;
        m_state.pagesWritten.clear();
        return message(MsgOk);

    case kCmdAppPage:
        return writePage(address, data);

    default:
        return message(MsgUnknownCommand);
    }
}

// While stuck toggles remain, a toggle leaves the segment unlocked. A positive count runs down and
// -1 never does. The reply code is 1 for locked and 0 for unlocked.
QByteArray SimCardBootloader::toggleLock()
{
    if (m_stuckTogglesLeft != 0) {
        if (m_stuckTogglesLeft > 0)
            --m_stuckTogglesLeft;
        m_state.infoLocked = false;
    } else {
        m_state.infoLocked = !m_state.infoLocked;
    }
    return message(m_state.infoLocked ? kLockedReply : kUnlockedReply);
}

QByteArray SimCardBootloader::writePage(quint16 address, const QByteArray& data)
{
    if (!m_state.appStarted)
        return message(MsgRefused);
    // A page must start on a page boundary within the application area. It may be shorter than
    // kPageSize but not empty or longer.
    if (data.isEmpty() || data.size() > kPageSize || (address - kAppStart) % kPageSize != 0
        || !inApp(address, data.size()))
        return message(MsgRefused);
    const int index = (address - kAppStart) / kPageSize;
    // With rejectPageTimes 2, the first two writes of that page get rejectPageCode and the third
    // is stored.
    if (index == m_config.rejectPage && m_rejectionsLeft != 0) {
        if (m_rejectionsLeft > 0)
            --m_rejectionsLeft;
        return message(m_config.rejectPageCode);
    }
    // A forgotten page is acknowledged all the same; the app check finds it.
    if (index == m_config.forgetPage)
        return message(MsgOk);
    // Without a mass erase since power-up, the old pattern shows through the AND, and the CRC
    // reveals it.
    program(m_state.flash, address - kAppStart, data);
    m_state.pagesWritten.insert(index);
    return message(MsgOk);
}

// CRC-16 over flash bytes, most significant bit first, starting at 0xFFFF with no final XOR. A
// range outside the application returns the start value.
quint16 SimCardBootloader::crc(quint16 address, int length) const
{
    constexpr quint16 kPolynomial = 0x1021;
    constexpr quint16 kTopBit = 0x8000;
    quint16 crc = 0xFFFF;
    const int offset = address - kAppStart;
    if (offset < 0 || length < 0 || offset + length > kAppSize)
        return crc;
    for (int i = 0; i < length; ++i) {
        crc ^= quint16(quint8(m_state.flash.at(offset + i)) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & kTopBit) ? quint16((crc << 1) ^ kPolynomial) : quint16(crc << 1);
    }
    return crc;
}

QByteArray SimCardBootloader::standardInfoA(quint32 serial, const QByteArray& password,
                                            quint8 platformMajor, quint8 platformMinor)
{
    QByteArray segment(kProductTagOffset, '\0');
    segment.append(char(kProductTag));
    segment.append(char(kProductLength));
    segment.append(char(platformMajor));
    segment.append(char(platformMinor));
    segment.append(littleEndian(~serial, 4));
    // The password is cut or padded with kErased to kPasswordSize bytes.
    segment.append(password.leftJustified(kPasswordSize, char(kErased), true));
    // Calibration records as a card leaves the factory, and the empty record.
    segment.append(char(0x10));
    segment.append(char(16));
    segment.append(QByteArray::fromHex("0a0b0c0d0e0f10111213141516171819"));
    segment.append(char(0xFE));
    segment.append(char(8));
    segment.append(QByteArray(8, char(kErased)));
    segment.append(char(0x01));
    segment.append(char(8));
    segment.append(QByteArray::fromHex("8182838485868788"));
    // The checksum covers the bytes from offset 2 and is stored low byte first in bytes 0 and 1.
    const quint16 sum = infoAChecksum(segment);
    segment[0] = char(sum & 0xFF);
    segment[1] = char(sum >> 8);
    return segment;
}

// XORs the little-endian 16-bit words from offset 2 and returns the negation; an odd last byte is
// left out. A lone word 0x0016 gives 0xFFEA.
quint16 SimCardBootloader::infoAChecksum(const QByteArray& segment)
{
    quint16 x = 0;
    for (int i = kProductTagOffset; i + 1 < segment.size(); i += 2)
        x ^= quint16(quint8(segment.at(i)) | (quint8(segment.at(i + 1)) << 8));
    return quint16(-x);
}

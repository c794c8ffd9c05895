/*
 * Plays the card's bootloader for tests. handle() numbers each packet, applies the lost-command,
 * gone and lost-reply faults, logs what arrived and passes the rest to execute(). execute() splits
 * off any address field, consults the refused table and then acts on flash, the information
 * segment, the lock and the login. Replies are built by message() and dataReply(), and
 * packetBody() wraps one for the host. All state and faults are public fields: a test sets them
 * before the first packet and reads them afterwards. Writes, as on real flash, can only clear
 * bits.
 */
#include "fake_line_card_boot.h"

namespace {

// Commands, as the card's bootloader knows them.
enum : quint8 {
    // Command bytes, sent as the first byte of a packet. The nine listed in hasAddress() carry a
    // three-byte address field right after it.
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

constexpr int kAddressFieldSize = 3;
constexpr int kLengthFieldSize = 2;
constexpr quint8 kBootLoaderOpcode = 0x02;
// packetBody() writes this once for each of the two address digits.
constexpr char kZeroDigit = char(0xFF);   // a 0 digit of the packet address
// Codes a lock toggle answers with: 1 when the segment is now locked, 0 when it is open.
constexpr quint8 kLockedReply = 1;
constexpr quint8 kUnlockedReply = 0;

// Lowest byte first: 0x00020107 with size 4 gives 07 01 02 00. Bits above size bytes are dropped.
QByteArray littleEndian(quint32 value, int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
    return bytes;
}

// Reads two bytes, low byte first, so 40 00 gives 64. Each caller has already checked that the
// data is exactly two bytes.
quint16 lengthField(const QByteArray &data)
{
    return quint16(quint8(data.at(0)) | (quint8(data.at(1)) << 8));
}

} // namespace

FakeLineCardBoot::FakeLineCardBoot()
{
    // Sixteen bytes, with 25 53 first.
    deviceId = QByteArray::fromHex("2553" "0102030405060708090a0b0c0d0e");
    platformId = QByteArray::fromHex("0403");
    // An older application is in flash until the card is erased.
    flash.resize(kAppSize);
    // A pattern that is not all 0xFF, so a blank check fails until a mass erase.
    for (int i = 0; i < kAppSize; ++i)
        flash[i] = char((i * 7 + 3) & 0xFF);
    // The password starts all 0xFF, and infoA is built around it, so the two agree until a test
    // changes them.
    password = QByteArray(kPasswordSize, char(kErased));
    infoA = standardInfoA(4711, password, 0x04, 0x01);
}

QByteArray FakeLineCardBoot::handle(const QByteArray &packet)
{
    // Counts from 1 and counts every packet, lost ones too, so the fault numbers follow the order
    // in which the host sent packets.
    const int number = ++m_packetNumber;
    // A lost command is neither logged nor executed. With goneFrom at 5, packets 5 and every one
    // after it vanish.
    if (lostCommands.contains(number) || (goneFrom > 0 && number >= goneFrom))
        return QByteArray();
    received.append(packet);
    // A lost reply still runs its command first, so the card's state changes while the host hears
    // nothing.
    const QByteArray reply = execute(packet);
    if (lostReplies.contains(number))
        return QByteArray();
    return reply;
}

QByteArray FakeLineCardBoot::packetBody(const QByteArray &reply)
{
    QByteArray body;
    body.append(char(kBootLoaderOpcode));
    body.append(kZeroDigit);
    body.append(kZeroDigit);
    body.append(reply);
    return body;
}

QByteArray FakeLineCardBoot::receivedCommands() const
{
    QByteArray commands;
    // An empty packet is logged as command byte 0, so positions still line up with received.
    for (const QByteArray &packet : received)
        commands.append(packet.isEmpty() ? '\0' : packet.at(0));
    return commands;
}

int FakeLineCardBoot::countReceived(quint8 command) const
{
    return receivedCommands().count(char(command));
}

QByteArray FakeLineCardBoot::message(quint8 code)
{
    QByteArray reply;
    reply.append(char(kReplyMessage));
    reply.append(char(code));
    return reply;
}

QByteArray FakeLineCardBoot::dataReply(const QByteArray &data)
{
    return QByteArray(1, char(kReplyData)) + data;
}

bool FakeLineCardBoot::hasAddress(quint8 command)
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

bool FakeLineCardBoot::inApp(quint32 address, int length) const
{
    // kAppEnd is one past the end, so 0xEFC0 with length 64 fits and 0xEFC1 with 64 does not. A
    // zero or negative length never fits.
    return length > 0 && address >= kAppStart && address + quint32(length) <= kAppEnd;
}

bool FakeLineCardBoot::inInfoA(quint32 address, int length) const
{
    // The segment runs from 0x10C0 to 0x10FF, so 0x10C0 with length 64 is the whole of it.
    return length > 0 && address >= kInfoAAddress && address + quint32(length) <= quint32(kInfoAAddress) + kInfoASize;
}

QByteArray FakeLineCardBoot::execute(const QByteArray &packet)
{
    if (packet.isEmpty())
        return message(MsgBadPacket);
    const quint8 command = quint8(packet.at(0));
    quint16 address = 0;
    QByteArray data;
    if (hasAddress(command)) {
        // The field is two address bytes, low byte first, then a byte that must be zero. For
        // example, 18 C0 10 00 is command 0x18 at 0x10C0.
        if (packet.size() < 1 + kAddressFieldSize || packet.at(3) != '\0')
            return message(MsgBadPacket);
        address = quint16(quint8(packet.at(1)) | (quint8(packet.at(2)) << 8));
        // What follows the address field is the command's data. For commands without one, the data
        // starts right after the command byte.
        data = packet.mid(1 + kAddressFieldSize);
    } else {
        data = packet.mid(1);
    }
    // Checked after parsing but before any state test, so a refused command changes nothing, not
    // even the login.
    if (refused.contains(command))
        return message(refused.value(command));

    switch (command) {
    case kCmdFastFrame:
        return message(data.isEmpty() ? MsgOk : MsgBadPacket);

    case kCmdRxDataBlock:
        if (data.isEmpty())
            return message(MsgBadPacket);
        // The checks come in this order: bad length, then no login, then range or lock.
        if (!loggedIn)
            return message(MsgLocked);
        if (!inInfoA(address, data.size()) || infoLocked)
            return message(MsgRefused);
        // Flash only clears bits: a write over unerased bytes shows.
        for (int i = 0; i < data.size(); ++i)
            infoA[address - kInfoAAddress + i] = char(quint8(infoA.at(address - kInfoAAddress + i)) & quint8(data.at(i)));
        return message(MsgOk);

    case kCmdRxPassword:
        if (data.size() != kPasswordSize)
            return message(MsgBadPacket);
        // A wrong password logs the card out again, since loggedIn is set from the comparison
        // either way.
        loggedIn = data == password;
        return message(loggedIn ? MsgOk : MsgPasswordError);

    case kCmdEraseSegment:
        if (!data.isEmpty())
            return message(MsgBadPacket);
        if (!loggedIn)
            return message(MsgLocked);
        // Erasing by segment reaches only the information segment, and only while it is unlocked.
        if (address != kInfoAAddress || infoLocked)
            return message(MsgRefused);
        infoA.fill(char(kErased));
        return message(MsgOk);

    case kCmdToggleInfoLock:
        if (!data.isEmpty())
            return message(MsgBadPacket);
        // Each stuck toggle leaves the lock open, whatever it was before. With two stuck toggles
        // and an open lock, the answers are 0, 0 and then 1 on the third toggle.
        if (stuckLockToggles > 0) {
            --stuckLockToggles;
            infoLocked = false;
        } else {
            infoLocked = !infoLocked;
        }
        return message(infoLocked ? kLockedReply : kUnlockedReply);

    case kCmdMassErase:
        if (!data.isEmpty())
            return message(MsgBadPacket);
        // Clears the application flash, the app start and the pages written, whether or not anyone
        // has logged in.
        flash.fill(char(kErased));
        // The lock is what keeps the information segment out of a mass erase.
        if (!infoLocked)
            infoA.fill(char(kErased));
        appStarted = false;
        pagesWritten.clear();
        ++massErases;
        return message(MsgOk);

    case kCmdCrcCheck: {
        if (data.size() != kLengthFieldSize)
            return message(MsgBadPacket);
        // The length may be up to 0xFFFF, but inApp() refuses any run past 0xF000.
        const int length = lengthField(data);
        if (!inApp(address, length))
            return message(MsgRefused);
        // The CRC goes back in two bytes, low byte first.
        return dataReply(littleEndian(crc(address, length), 2));
    }

    case kCmdTxDataBlock: {
        if (data.size() != kLengthFieldSize)
            return message(MsgBadPacket);
        if (!loggedIn)
            return message(MsgLocked);
        const int length = lengthField(data);
        if (!inInfoA(address, length))
            return message(MsgRefused);
        // Reading needs a login but not an unlocked segment.
        return dataReply(infoA.mid(address - kInfoAAddress, length));
    }

    case kCmdTxBslVersion:
        return data.isEmpty() ? dataReply(littleEndian(bslVersion, 4)) : message(MsgBadPacket);

    case kCmdTxBufferSize:
        return data.isEmpty() ? dataReply(littleEndian(bufferSize, 2)) : message(MsgBadPacket);

    case kCmdBlankCheck: {
        if (data.size() != kLengthFieldSize)
            return message(MsgBadPacket);
        const int length = lengthField(data);
        if (!inApp(address, length))
            return message(MsgRefused);
        const QByteArray range = flash.mid(address - kAppStart, length);
        // Ok only when every byte in the range is still 0xFF.
        return message(range.count(char(kErased)) == length ? MsgOk : MsgCheckFailed);
    }

    case kCmdGetPlatformId:
        return data.isEmpty() ? dataReply(platformId) : message(MsgBadPacket);

    case kCmdGetDeviceId:
        return data.isEmpty() ? dataReply(deviceId) : message(MsgBadPacket);

    case kCmdCapacityCheck: {
        if (!data.isEmpty())
            return message(MsgBadPacket);
        // ramLast is included. With ramStart 0x200 and ramLast 0x3FF, address 0x3FE passes;
        // lowering ramLast to 0x2FF refuses it.
        const bool inRam = address >= ramStart && address <= ramLast;
        // Flash counts as reaching the top of the 16-bit address space, so any address from
        // flashStart up passes.
        const bool inFlash = address >= flashStart;
        return message(inRam || inFlash ? MsgOk : MsgRefused);
    }

    case kCmdAppCheck:
        if (!data.isEmpty())
            return message(MsgBadPacket);
        // Needs an app start and every page index written since it. With 0x2000 bytes of
        // application flash in 64-byte pages, that is 128 pages.
        return message(appStarted && pagesWritten.size() == kPageCount ? MsgOk : MsgCheckFailed);

    case kCmdAppStart:
        // The start must name kAppStart and carry the 16-byte IV. It also forgets any pages
        // written before it.
        if (address != kAppStart || data.size() != kIvSize)
            return message(MsgRefused);
        iv = data;
        appStarted = true;
        pagesWritten.clear();
        return message(MsgOk);

    case kCmdAppPage:
        return writePage(address, data);

    default:
        return message(MsgUnknownCommand);
    }
}

QByteArray FakeLineCardBoot::writePage(quint16 address, const QByteArray &data)
{
    if (!appStarted)
        return message(MsgRefused);
    // A page must start on a 64-byte boundary counted from kAppStart and lie wholly inside the
    // application area. It may be shorter than 64 bytes.
    if (data.isEmpty() || data.size() > kPageSize || (address - kAppStart) % kPageSize != 0
        || !inApp(address, data.size()))
        return message(MsgRefused);
    // For example, address 0xD040 is page index 1.
    const int index = (address - kAppStart) / kPageSize;
    // Checked before anything is stored, so a refused page leaves flash as it was.
    if (index == rejectPage)
        return message(rejectPageCode);
    // A forgotten page is acknowledged all the same; the app check finds it.
    if (index == forgetPage)
        return message(MsgOk);
    const int offset = address - kAppStart;
    for (int i = 0; i < data.size(); ++i)
        flash[offset + i] = char(quint8(flash.at(offset + i)) & quint8(data.at(i)));
    // Writing the same page again counts once in the set, while its bytes are ANDed into flash
    // each time.
    pagesWritten.insert(index);
    return message(MsgOk);
}

quint16 FakeLineCardBoot::crc(quint16 address, int length) const
{
    // CRC-16 taken most significant bit first: each byte enters the top of the register, followed
    // by eight shifts that feed back 0x1021 whenever the top bit falls out.
    quint16 crc = 0xFFFF;
    // The caller has checked the range with inApp(), so offset and length stay inside flash.
    const int offset = address - kAppStart;
    for (int i = 0; i < length; ++i) {
        crc ^= quint16(quint8(flash.at(offset + i)) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

QByteArray FakeLineCardBoot::standardInfoA(quint32 serial, const QByteArray &password,
                                           quint8 platformMajor, quint8 platformMinor)
{
    // Two zero bytes hold the checksum's place until the rest of the segment is known.
    QByteArray segment(2, '\0');
    // Product record.
    segment.append(char(0xC0));
    segment.append(char(22));
    segment.append(char(platformMajor));
    segment.append(char(platformMinor));
    // The serial is stored inverted: ~1234 is 0xFFFFFB2D, which is written as 2D FB FF FF.
    segment.append(littleEndian(~serial, 4));
    // With truncation on, a short password is padded with 0xFF and a long one is cut at 16 bytes.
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
    // At this point the segment is 64 bytes, the size of the information segment: 26 for the
    // checksum and product record, then 18, 10 and 10 for the three records after it.
    const quint16 sum = infoAChecksum(segment);
    segment[0] = char(sum & 0xFF);
    segment[1] = char(sum >> 8);
    return segment;
}

quint16 FakeLineCardBoot::infoAChecksum(const QByteArray &segment)
{
    quint16 x = 0;
    // Words are read low byte first, starting at offset 2, and a trailing odd byte is left out.
    // Negating the XOR means the stored checksum plus that XOR is zero modulo 0x10000.
    for (int i = 2; i + 1 < segment.size(); i += 2)
        x ^= quint16(quint8(segment.at(i)) | (quint8(segment.at(i + 1)) << 8));
    return quint16(-x);
}

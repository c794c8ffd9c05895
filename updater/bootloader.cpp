/*
 * Drives a card's bootloader through two command sequences over a packet link: installing
 * application firmware from a loaded image, and initialising a line card's INFOA segment with a
 * serial and a password. Every outgoing command goes through send(), which builds the packet,
 * records its opcode, address and bytes, and emits reqTxBytes. Replies arrive in onRxPacket(),
 * where preprocess() files data replies by the last opcode sent and step() advances the state
 * machine held in m_state. enterState() issues the command that belongs to each state, and
 * finish() returns to idle before emitting notifyBootLoaderResult. onTimeout() repeats the last
 * packet up to kMaxResends times before failing a running sequence.
 */
#include "updater/bootloader.h"
#include "updater/updater_log.h"

#include <QDebug>
#include <QStringList>

namespace BootProtocol {

namespace {

// A pattern part equal to this matches any byte at its position in the device ID.
const QString kWildcardByte = QStringLiteral("??");
// Header key in the firmware image whose value is the device ID pattern checked in
// BLS_GET_DEVICE_ID.
const QString kDeviceIdKey = QStringLiteral("DEVICE_ID");

// The default password is never kept whole in the program: it is spun out of
// this seed when needed.
constexpr quint32 kDefaultPasswordSeed = 0x6B1D52E3u;

} // namespace

// Commands listed here carry an address field after the opcode, and all others send the opcode
// followed by data only. commandPacket relies on this, so an addressed command missing from the
// list would go out with its address dropped.
bool carriesAddress(quint8 command)
{
    switch (command) {
    case CMD_RX_DATA_BLOCK:
    case CMD_ERASE_SEGMENT:
    case CMD_CRC_CHECK:
    case CMD_LOAD_PC:
    case CMD_TX_DATA_BLOCK:
    case CMD_BLANK_CHECK:
    case CMD_CAPACITY_CHECK:
    case CMD_APP_START:
    case CMD_APP_PAGE:
        return true;
    default:
        return false;
    }
}

// Layout: opcode, then for addressed commands the low address byte, the high byte and a zero byte,
// then the data. For example, CMD_CRC_CHECK at 0x8000 with length 0x0100 gives the opcode, then 00
// 80 00, then 00 01.
QByteArray commandPacket(quint8 command, quint16 address, const QByteArray &data)
{
    QByteArray packet;
    packet.reserve(1 + kAddressFieldSize + data.size());
    packet.append(char(command));
    if (carriesAddress(command)) {
        packet.append(char(address & 0xFF));
        packet.append(char(address >> 8));
        packet.append('\0');
    }
    packet.append(data);
    return packet;
}

// Low byte first: 0x1234 becomes the bytes 34 12.
QByteArray littleEndian16(quint16 value)
{
    QByteArray bytes;
    bytes.append(char(value & 0xFF));
    bytes.append(char(value >> 8));
    return bytes;
}

// Bytes before kReplyKindOffset are skipped. The byte at that offset is the kind, and the rest is
// the data. A body no longer than the offset leaves the Reply default-constructed.
Reply Reply::fromBody(const QByteArray &body)
{
    Reply reply;
    if (body.size() > kReplyKindOffset) {
        reply.kind = quint8(body.at(kReplyKindOffset));
        reply.data = body.mid(kReplyKindOffset + 1);
    }
    return reply;
}

// Walks from the last wanted byte down to the first and shifts each one in, so the first byte ends
// up least significant. For example, 78 56 34 12 with size 4 gives 0x12345678. A size outside 1 to
// 4, or data that is too short, returns false and leaves *value untouched. Bytes beyond size are
// ignored.
bool readLittleEndian(const QByteArray &data, int size, quint32 *value)
{
    if (size < 1 || size > 4 || data.size() < size)
        return false;
    quint32 v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | quint8(data.at(i));
    *value = v;
    return true;
}

bool deviceIdMatches(const QString &pattern, const QByteArray &deviceId)
{
    const QString trimmed = pattern.trimmed();
    if (trimmed.isEmpty())
        return false;
    const QStringList parts = trimmed.split(QLatin1Char(' '));
    for (int i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (part == kWildcardByte)
            continue;
        bool ok = false;
        const uint expected = part.toUInt(&ok, 16);
        // An empty part (a doubled space) or anything but a byte is a broken
        // pattern, and a broken pattern must not let an image through.
        if (!ok || part.size() > 2 || expected > 0xFF)
            return false;
        // A pattern longer than the device ID fails here instead of reading past its end.
        if (i >= deviceId.size() || quint8(deviceId.at(i)) != expected)
            return false;
    }
    return true;
}

// Runs a xorshift32 generator from the seed and keeps the top byte of each state until
// kPasswordSize bytes are collected, so every call yields the same bytes.
QByteArray defaultPassword()
{
    QByteArray password;
    password.reserve(InfoASegment::kPasswordSize);
    quint32 x = kDefaultPasswordSeed;
    while (password.size() < InfoASegment::kPasswordSize) {
        // xorshift32
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        password.append(char(x >> 24));
    }
    return password;
}

} // namespace BootProtocol

using namespace BootProtocol;

namespace {

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

} // namespace

BootLoader::BootLoader(QObject *parent)
    : QObject(parent)
{
}

BootLoader::~BootLoader() = default;

// The loaded image gates onReqAppCodeInstall and also feeds the INFOA rebuild and the install
// states' addresses and pages.
bool BootLoader::loadFirmware(const QString &path)
{
    return loadFirmwareImage(m_image, path);
}

// A secret password counts only when it is exactly kPasswordSize bytes. Card initialisation and
// the password fallback both depend on this test.
bool BootLoader::hasSecretPassword() const
{
    return m_secretPassword.size() == InfoASegment::kPasswordSize;
}

// ---------------------------------------------------------------- sending

void BootLoader::send(quint8 command, quint16 address, const QByteArray &data, quint16 recordedAddress)
{
    // Records the opcode, the address the command stands for (which may differ from the one in the
    // packet) and the bytes. Replies are then read against the latest command, and onTimeout can
    // repeat it. Resetting m_resends gives each new command its own resend budget.
    const QByteArray packet = commandPacket(command, address, data);
    m_lastTxOpcode = command;
    m_lastTxAddress = recordedAddress;
    m_lastTxPacket = packet;
    m_resends = 0;
    emit reqTxBytes(packet);
}

void BootLoader::sendAddressed(quint8 command, quint16 address, const QByteArray &data)
{
    send(command, address, data, address);
}

void BootLoader::sendSimple(quint8 command)
{
    qCDebug(lcUpdater).noquote() << QStringLiteral("BootLoader::txSimplePacket 0x%1").arg(command, 2, 16, QLatin1Char('0'));
    send(command, 0, QByteArray(), 0);
}

// Sends the page at m_pageIndex to that page's own address. stepPage advances the index only once
// the card accepts the page.
void BootLoader::sendPage()
{
    sendAddressed(CMD_APP_PAGE, m_image.getPageAddress(m_pageIndex), m_image.page(m_pageIndex));
}

void BootLoader::onTimeout()
{
    if (lcUpdater().isDebugEnabled()) {
        qCDebug(lcUpdater) << "===================== BootLoader::onTimeout() ===================================";
        qCDebug(lcUpdater) << "================== RE-SEND LAST PACKET ======================================================";
    }
    // Nothing has been sent yet, or onAbort has cleared the packet, so there is nothing to repeat.
    if (m_lastTxPacket.isEmpty())
        return;
    if (m_resends >= kMaxResends) {
        // Nothing more goes out, so the controller's reply timer stays quiet
        // from here on; a running sequence reports its failure once.
        if (m_state != BLS_IDLE)
            enterState(BLS_FINISH_FAIL);
        return;
    }
    // m_resends limits resends of this one packet. m_installResends counts them across the whole
    // install, so stepVerdict knows that late replies may still be arriving.
    ++m_resends;
    ++m_installResends;
    emit reqTxBytes(m_lastTxPacket);
}

// Clearing the last packet stops onTimeout from repeating it. A running sequence then ends through
// finish(false), which reports the failure.
void BootLoader::onAbort()
{
    m_lastTxPacket.clear();
    m_resends = 0;
    if (m_state != BLS_IDLE)
        finish(false);
}

// ---------------------------------------------------------------- requests

void BootLoader::onReqGetBslVersion()
{
    qCDebug(lcUpdater) << "BootLoader::onReqGetBslVersion()";
    // Only a version reply that follows this request is reported through notifyBslVersion.
    m_versionRequested = true;
    sendSimple(CMD_TX_BSL_VERSION);
}

void BootLoader::onReqFastFrame()
{
    // The fast frame packet carries no address, but kFastFrameRecordedAddress is recorded as the
    // address it stands for.
    send(CMD_FAST_FRAME, 0, QByteArray(), kFastFrameRecordedAddress);
}

void BootLoader::onReqGetCRC(quint16 address, quint16 length)
{
    sendAddressed(CMD_CRC_CHECK, address, littleEndian16(length));
}

void BootLoader::onReqGetPlatformId()
{
    sendSimple(CMD_GET_PLATFORM_ID);
}

void BootLoader::onReqGetBufferSize()
{
    sendSimple(CMD_TX_BUFFER_SIZE);
}

void BootLoader::onReqMassErase()
{
    sendSimple(CMD_MASS_ERASE);
}

void BootLoader::onReqApplicationCheck()
{
    sendSimple(CMD_APP_CHECK);
}

void BootLoader::onReqGetDeviceId()
{
    sendSimple(CMD_GET_DEVICE_ID);
}

void BootLoader::onReqToggleLockINFOA()
{
    sendSimple(CMD_TOGGLE_INFO_LOCK);
}

void BootLoader::onReqSendDefaultPassword()
{
    // Marks the default password as awaiting its reply. preprocessMessage clears the flag when any
    // password reply arrives.
    m_defaultPasswordPending = true;
    qCDebug(lcUpdater) << "BootLoader::onReqSendDefaultPassword()";
    send(CMD_RX_PASSWORD, 0, defaultPassword(), InfoASegment::kAddress);
}

void BootLoader::onReqSendSecretPassword()
{
    qCDebug(lcUpdater) << "BootLoader::onReqSendSecretPassword()";
    // Without a secret password nothing goes out. enterState checks this first, so that the
    // sequence does not wait for a reply that never comes.
    if (!hasSecretPassword())
        return;
    m_defaultPasswordPending = false;
    send(CMD_RX_PASSWORD, 0, m_secretPassword, InfoASegment::kAddress);
}

void BootLoader::onReqReadINFOA()
{
    // Arms the INFOA parse for the next data block and forgets any earlier success, so a failed
    // read cannot pass for a good one.
    m_infoReadPending = true;
    m_infoReadOk = false;
    sendAddressed(CMD_TX_DATA_BLOCK, InfoASegment::kAddress, littleEndian16(kInfoAReadLength));
}

void BootLoader::onReqDefaultINFOA()
{
    if (lcUpdater().isDebugEnabled()) {
        qCDebug(lcUpdater) << "BootLoader::onReqDefaultINFOA()";
        qCDebug(lcUpdater).noquote() << "BEFORE:" << hex(m_infoA.serialise());
    }
    // Rebuilds the segment read from the card, using the serial from onReqInitLineCard, the secret
    // password if one is held (the default otherwise), and the image.
    const QByteArray password = hasSecretPassword() ? m_secretPassword : defaultPassword();
    m_infoA.prepareForNewCard(quint32(m_initSerial), password, m_image);
    qCDebug(lcUpdater).noquote() << "AFTER::" << hex(m_infoA.serialise());
}

void BootLoader::onReqEraseINFOA()
{
    sendAddressed(CMD_ERASE_SEGMENT, InfoASegment::kAddress);
}

void BootLoader::onReqWriteINFOA()
{
    sendAddressed(CMD_RX_DATA_BLOCK, InfoASegment::kAddress, m_infoA.serialise());
}

void BootLoader::onReqCapacityCheck(quint16 address)
{
    sendAddressed(CMD_CAPACITY_CHECK, address);
}

void BootLoader::onReqBlankCheck(quint16 address, quint16 length)
{
    sendAddressed(CMD_BLANK_CHECK, address, littleEndian16(length));
}

void BootLoader::onReqAppCodeInstall()
{
    // Without a loaded image nothing is sent and the failure is reported at once.
    if (m_image.loaded()) {
        // Both counters are per install and feed stepVerdict's check for late replies.
        m_installResends = 0;
        m_verdictRepeats = 0;
        enterState(BLS_GET_DEVICE_ID);
    } else {
        m_state = BLS_IDLE;
        emit notifyBootLoaderResult(false);
    }
}

void BootLoader::onReqPasswordInstall()
{
    m_infoA.installPassword(m_secretPassword);
}

void BootLoader::onReqInitLineCard(int serial)
{
    if (lcUpdater().isDebugEnabled()) {
        qCDebug(lcUpdater).noquote() << QStringLiteral("BootLoader::onReqInitLineCard(%1)").arg(serial);
        qCDebug(lcUpdater).noquote() << QString(33, QLatin1Char('='));
    }
    // The card ends up with the secret password; without one there is
    // nothing to initialise it with.
    if (!hasSecretPassword())
        return;
    // Kept for BLS_BUILD_INFOA, which writes it into the rebuilt segment.
    m_initSerial = serial;
    enterState(BLS_DEFAULT_PASSWORD);
}

// ---------------------------------------------------------------- replies

void BootLoader::onRxPacket(QByteArray body)
{
    const Reply reply = Reply::fromBody(body);
    if (lcUpdater().isDebugEnabled()) {
        qCDebug(lcUpdater) << "BootLoader::onRxPacket() myState=" << m_state;
        qCDebug(lcUpdater).noquote() << "BootLoader::onRxPacket() packet=" << hex(body);
    }
    // The card answered, so the packet in flight got through.
    m_resends = 0;
    // preprocess returns false for replies it consumes itself (CRC, BSL version and buffer size),
    // and those never move the state machine.
    if (preprocess(reply))
        step(reply);
}

bool BootLoader::preprocess(const Reply &reply)
{
    if (reply.isData())
        return preprocessData(reply);
    if (reply.kind == kReplyMessage)
        preprocessMessage(reply);
    return true;
}

bool BootLoader::preprocessData(const Reply &reply)
{
    qCDebug(lcUpdater).noquote() << QStringLiteral("switch(0x%1)").arg(m_lastTxOpcode, 2, 16, QLatin1Char('0'));
    quint32 value = 0;
    // A data reply carries no sign of what it answers, so the last opcode sent decides how it is
    // read.
    switch (m_lastTxOpcode) {
    case CMD_CRC_CHECK:
        if (readLittleEndian(reply.data, 2, &value))
            m_crcValue = quint16(value);
        return false;
    case CMD_TX_DATA_BLOCK:
        m_lastDataBlock = reply.data;
        if (m_infoReadPending) {
            // Only a whole segment is a segment; a short block must not be
            // taken for one and written back over the card's own.
            m_infoReadOk = m_infoA.parse(reply.data);
            if (m_infoReadOk)
                emit notifyLineCardSerialNumber(m_infoA.serial);
        }
        // Cleared whether or not the parse succeeded, so only the block that answers the read can
        // be taken for INFOA.
        m_infoReadPending = false;
        return true;
    case CMD_TX_BSL_VERSION:
        if (readLittleEndian(reply.data, 4, &value)) {
            m_bslVersion = value;
            if (m_versionRequested)
                emit notifyBslVersion(m_bslVersion);
            m_versionRequested = false;
        }
        // Consumed even when too short to read, so a version reply never steps a sequence.
        return false;
    case CMD_TX_BUFFER_SIZE:
        if (readLittleEndian(reply.data, 2, &value))
            m_bufferSize = quint16(value);
        return false;
    case CMD_GET_DEVICE_ID:
        m_deviceId = reply.data;
        return true;
    default:
        return true;
    }
}

void BootLoader::preprocessMessage(const Reply &reply)
{
    qCDebug(lcUpdater).noquote() << QStringLiteral("lastTxOpcode: 0x%1").arg(m_lastTxOpcode, 2, 16, QLatin1Char('0'));
    // Only replies to a password command are examined here. Other messages pass to step()
    // unchanged.
    if (m_lastTxOpcode != CMD_RX_PASSWORD)
        return;
    const quint8 code = reply.messageCode();
    qCDebug(lcUpdater) << "rxMessage:" << code;
    // A refused password is worth a line in the log even untraced.
    if (code != kMessageOk)
        qCWarning(lcUpdater) << "Password FAIL";
    else
        qCDebug(lcUpdater) << "Password OK";
    m_defaultPasswordPending = false;
}

void BootLoader::step(const Reply &reply)
{
    switch (m_state) {
    case BLS_GET_DEVICE_ID:
        // The device ID must match the image header's pattern. Any other reply, or a mismatch,
        // fails the install before anything is erased.
        if (m_lastTxOpcode == CMD_GET_DEVICE_ID && reply.isData()) {
            m_deviceId = reply.data;
            const bool match = deviceIdMatches(m_image.headerValue(kDeviceIdKey), m_deviceId);
            enterState(match ? BLS_FLASH_CHECK_ENTRY : BLS_FINISH_FAIL);
        } else {
            enterState(BLS_FINISH_FAIL);
        }
        break;
    case BLS_FLASH_CHECK:
        checkMessageCode(reply, BLS_SRAM_CHECK, BLS_FINISH_FAIL);
        break;
    case BLS_SRAM_CHECK:
        checkMessageCode(reply, BLS_LOCK_INFOA, BLS_FINISH_FAIL);
        break;
    case BLS_APP_CHECK:
        stepVerdict(reply);
        break;
    case BLS_LOCK_INFOA:
        stepLockToggle(reply, BLS_MASS_ERASE);
        break;
    case BLS_MASS_ERASE:
        checkMessageCode(reply, BLS_APP_START, BLS_FINISH_FAIL);
        break;
    case BLS_APP_START:
        checkMessageCode(reply, BLS_APP_PAGE, BLS_FINISH_FAIL);
        break;
    case BLS_APP_PAGE:
        stepPage(reply);
        break;
    case BLS_DEFAULT_PASSWORD:
        // A refused default password falls back to the secret one instead of failing. For example,
        // a card already given its secret password rejects the default, and the sequence goes on
        // with BLS_SECRET_PASSWORD.
        checkMessageCode(reply, BLS_READ_INFOA, BLS_SECRET_PASSWORD);
        break;
    case BLS_SECRET_PASSWORD:
        checkMessageCode(reply, BLS_READ_INFOA, BLS_FINISH_FAIL);
        break;
    case BLS_READ_INFOA:
        // The segment is erased and written back next: without the card's own
        // segment in hand that would throw away what the card holds.
        if (m_lastTxOpcode == CMD_TX_DATA_BLOCK && reply.isData() && m_infoReadOk) {
            // BLS_BUILD_INFOA sends nothing, so entering it only rebuilds the segment in memory.
            // BLS_UNLOCK_INFOA then sends the lock toggle that the following reply answers.
            enterState(BLS_BUILD_INFOA);
            enterState(BLS_UNLOCK_INFOA);
        } else {
            m_infoReadPending = false;
            enterState(BLS_FINISH_FAIL);
        }
        break;
    case BLS_UNLOCK_INFOA:
        checkMessageCode(reply, BLS_ERASE_INFOA, BLS_FINISH_FAIL);
        break;
    case BLS_ERASE_INFOA:
        checkMessageCode(reply, BLS_WRITE_INFOA, BLS_FINISH_FAIL);
        break;
    case BLS_WRITE_INFOA:
        checkMessageCode(reply, BLS_RELOCK_INFOA, BLS_FINISH_FAIL);
        break;
    case BLS_RELOCK_INFOA:
        stepLockToggle(reply, BLS_FINISH_OK);
        break;
    default:
        // Idle, and the states that pass straight on: nothing to step.
        break;
    }
}

// Each toggle flips the INFOA lock, and the reply says which way it now stands. A "now locked"
// reply moves on to lockedState. A "now unlocked" reply toggles again while m_lockToggles is below
// kMaxLockToggles. Anything else fails.
void BootLoader::stepLockToggle(const Reply &reply, int lockedState)
{
    if (reply.isMessage())
        m_lastMessageCode = reply.messageCode();
    const quint8 code = reply.messageCode();
    if (code == kLockNowLocked) {
        enterState(lockedState);
    } else if (code == kLockNowUnlocked && m_lockToggles < kMaxLockToggles) {
        // Toggled the wrong way round: the lock was set already.
        ++m_lockToggles;
        sendSimple(CMD_TOGGLE_INFO_LOCK);
    } else {
        enterState(BLS_FINISH_FAIL);
    }
}

void BootLoader::stepPage(const Reply &reply)
{
    if (reply.isMessage())
        m_lastMessageCode = reply.messageCode();
    if (reply.messageCode() != kMessageOk) {
        // A rejected page is not sent again: the card refused it.
        enterState(BLS_FINISH_FAIL);
        return;
    }
    // The progress signal reports pages accepted so far against the total page count.
    ++m_pageIndex;
    emit notifyInstallProgress(m_pageIndex, m_image.pageCount());
    // Data lines are 16 bytes, so a page holding anything holds at least that.
    if (m_image.page(m_pageIndex).size() >= FirmwareImage::kBytesPerLine)
        sendPage();
    else
        enterState(BLS_APP_CHECK);
}

void BootLoader::stepVerdict(const Reply &reply)
{
    // A failed or missing verdict always decides at once, and so does an OK when nothing was
    // resent during the install.
    const bool ok = reply.isMessage() && reply.messageCode() == kMessageOk;
    if (!ok || m_installResends == 0) {
        checkMessageCode(reply, BLS_FINISH_OK, BLS_FINISH_FAIL);
        return;
    }
    // This OK may be a late answer to an earlier packet: ask again, so that
    // every reply still on its way is taken up and the last answer is the
    // card's own verdict.
    m_lastMessageCode = reply.messageCode();
    if (m_verdictRepeats >= kMaxVerdictRepeats) {
        qCWarning(lcUpdater) << "Install not confirmed: too many resends to be sure of the card's check";
        enterState(BLS_FINISH_FAIL);
        return;
    }
    // Each repeat spends one counted resend. For example, with two resends during the install, the
    // first OK asks again with one left, the second asks again with none left, and the third OK
    // finishes. kMaxVerdictRepeats bounds the loop.
    --m_installResends;
    ++m_verdictRepeats;
    enterState(BLS_APP_CHECK);
}

// A reply that is not a message always leads to failState. A message leads to okState only on
// kMessageOk. The code is kept in m_lastMessageCode either way.
void BootLoader::checkMessageCode(const Reply &reply, int okState, int failState)
{
    int next = failState;
    if (reply.isMessage()) {
        m_lastMessageCode = reply.messageCode();
        next = m_lastMessageCode == kMessageOk ? okState : failState;
        qCDebug(lcUpdater).noquote() << QStringLiteral("checkMessageCode(%1,%2) code=%3 newState=%4")
                                      .arg(okState).arg(failState).arg(m_lastMessageCode).arg(next);
    } else if (lcUpdater().isDebugEnabled()) {
        qCDebug(lcUpdater) << "checkMessageCode() not a message";
    }
    if (lcUpdater().isDebugEnabled()) {
        if (next == okState)
            qCDebug(lcUpdater) << "checkMessageCode OK -> new state " << next;
        else
            qCDebug(lcUpdater) << "checkMessageCode FAIL -> error state " << next;
    }
    enterState(next);
}

// ---------------------------------------------------------------- states

void BootLoader::finish(bool ok)
{
    // Idle before the result goes out: a listener may start the next sequence
    // from its slot.
    m_state = BLS_IDLE;
    if (ok && lcUpdater().isDebugEnabled())
        qCDebug(lcUpdater) << "BLS_FINISH_OK";
    emit notifyBootLoaderResult(ok);
}

// m_state is set before the switch, so a state that passes straight on, or fails on entry,
// overwrites it through the nested call.
void BootLoader::enterState(int state)
{
    if (lcUpdater().isDebugEnabled()) {
        qCDebug(lcUpdater) << "=================";
        qCDebug(lcUpdater).noquote() << QStringLiteral("enterState(%1)").arg(state);
        qCDebug(lcUpdater) << "=================";
    }
    m_state = state;
    switch (state) {
    case BLS_IDLE:
        break;
    case BLS_GET_DEVICE_ID:
        sendSimple(CMD_GET_DEVICE_ID);
        break;
    case BLS_FLASH_CHECK_ENTRY:
        enterState(BLS_FLASH_CHECK);
        break;
    case BLS_FLASH_CHECK: {
        // Checks capacity at the lower of the load address and the address minimumFlash bytes
        // below kFlashEnd. If the end were 0xFFFF and minimumFlash 0x4000, belowTop would be
        // 0xBFFF, and a load address of 0xC000 would check 0xBFFF.
        const quint16 belowTop = quint16(kFlashEnd - m_image.minimumFlash());
        sendAddressed(CMD_CAPACITY_CHECK, qMin(belowTop, m_image.loadAddress()));
        break;
    }
    case BLS_SRAM_CHECK:
        // The SRAM check asks at minimumSram plus kSramCheckOffset.
        sendAddressed(CMD_CAPACITY_CHECK, quint16(m_image.minimumSram() + kSramCheckOffset));
        break;
    case BLS_APP_CHECK:
        sendSimple(CMD_APP_CHECK);
        break;
    case BLS_LOCK_INFOA:
    case BLS_RELOCK_INFOA:
        // Counts the toggle sent here as the first. stepLockToggle allows further toggles up to
        // kMaxLockToggles. BLS_UNLOCK_INFOA leaves the counter as it stands.
        m_lockToggles = 1;
        sendSimple(CMD_TOGGLE_INFO_LOCK);
        break;
    case BLS_UNLOCK_INFOA:
        sendSimple(CMD_TOGGLE_INFO_LOCK);
        break;
    case BLS_MASS_ERASE:
        sendSimple(CMD_MASS_ERASE);
        break;
    case BLS_APP_START:
        sendAddressed(CMD_APP_START, m_image.loadAddress(), m_image.cryptoIv());
        break;
    case BLS_APP_PAGE:
        // Pages always start again from the first one each time this state is entered.
        m_pageIndex = 0;
        sendPage();
        break;
    case BLS_DEFAULT_PASSWORD:
        onReqSendDefaultPassword();
        break;
    case BLS_SECRET_PASSWORD:
        // Without a secret password nothing would go out and the sequence
        // would wait for a reply that cannot come.
        if (hasSecretPassword())
            onReqSendSecretPassword();
        else
            enterState(BLS_FINISH_FAIL);
        break;
    case BLS_READ_INFOA:
        onReqReadINFOA();
        break;
    case BLS_BUILD_INFOA:
        onReqDefaultINFOA();
        break;
    case BLS_ERASE_INFOA:
        onReqEraseINFOA();
        break;
    case BLS_WRITE_INFOA:
        onReqWriteINFOA();
        break;
    case BLS_FINISH_FAIL:
        finish(false);
        break;
    case BLS_FINISH_OK:
        finish(true);
        break;
    // An unknown state number falls back to idle without sending anything.
    default:
        m_state = BLS_IDLE;
        break;
    }
}

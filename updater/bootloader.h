#pragma once
// Drives a line card's bootloader: builds its command packets, keeps the last
// one for resending, reads the replies, and runs the application install and
// the line card initialisation as a state machine stepped on every reply.
// It knows nothing of the controller: packets leave through reqTxBytes and
// replies come in through onRxPacket, so whoever carries them only forwards.

#include "updater/firmware_image.h"
#include "updater/info_a_segment.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// The bootloader's wire vocabulary: command codes, packet layout and replies.
// Pure functions, no state.
namespace BootProtocol {

enum Command : quint8 {
    CMD_FAST_FRAME = 0x03,
    CMD_RX_DATA_BLOCK = 0x10,
    CMD_RX_PASSWORD = 0x11,
    CMD_ERASE_SEGMENT = 0x12,
    CMD_TOGGLE_INFO_LOCK = 0x13,
    CMD_MASS_ERASE = 0x15,
    CMD_CRC_CHECK = 0x16,
    CMD_LOAD_PC = 0x17,
    CMD_TX_DATA_BLOCK = 0x18,
    CMD_TX_BSL_VERSION = 0x19,
    CMD_TX_BUFFER_SIZE = 0x1A,
    CMD_BLANK_CHECK = 0x1C,
    CMD_GET_PLATFORM_ID = 0x1D,
    CMD_GET_DEVICE_ID = 0x1E,
    CMD_CAPACITY_CHECK = 0x1F,
    CMD_APP_CHECK = 0x20,
    CMD_APP_START = 0x21,
    CMD_APP_PAGE = 0x22,
};

// Reply kinds: a data reply carries the bytes asked for, a message reply one
// status code where 0 means done.
constexpr quint8 kReplyData = 0x3A;
constexpr quint8 kReplyMessage = 0x3B;
constexpr quint8 kMessageOk = 0x00;
// The code a reply has when it is not a message (or carries no code).
constexpr quint8 kNoMessageCode = 0xEE;
// Lock toggle answers: where the information segment lock now stands.
constexpr quint8 kLockNowUnlocked = 0x00;
constexpr quint8 kLockNowLocked = 0x01;

// In the controller packet body a reply arrives in: header byte, two address
// digits, then the reply kind and its data.
constexpr int kReplyKindOffset = 3;

// The address field: low byte, high byte, then this always-zero third byte.
constexpr int kAddressFieldSize = 3;

// True for the commands whose packet carries the 3-byte address field.
bool carriesAddress(quint8 command);

// Command byte, the address field when the command carries one, then data.
// No length and no checksum: the controller packet around it has both.
QByteArray commandPacket(quint8 command, quint16 address = 0, const QByteArray &data = QByteArray());

// A 16-bit length or value as sent to the card: low byte first.
QByteArray littleEndian16(quint16 value);

// One reply taken out of a controller packet body.
struct Reply
{
    quint8 kind = 0;     // kReplyData, kReplyMessage, or anything the card sent
    QByteArray data;     // the bytes after the kind

    bool isData() const { return kind == kReplyData; }
    // A message reply that carries its code.
    bool isMessage() const { return kind == kReplyMessage && !data.isEmpty(); }
    // The message code, or kNoMessageCode for anything that is not a message.
    quint8 messageCode() const { return isMessage() ? quint8(data.at(0)) : kNoMessageCode; }

    // A body too short to hold a kind gives kind 0 and no data.
    static Reply fromBody(const QByteArray &body);
};

// Reads `size` bytes (at most 4) from the front of `data`, low byte first.
// False, and *value untouched, when data is shorter.
bool readLittleEndian(const QByteArray &data, int size, quint32 *value);

// Whether the identity a card reported fits an image's DEVICE_ID pattern:
// space-separated two-digit hex bytes, "??" for a byte that may be anything.
// Padding around the pattern is not part of it. Every fixed byte must be
// present in the reply and equal; reply bytes beyond the pattern are not
// looked at. An empty or malformed pattern matches nothing, so an image that
// does not say which device it is for is never installed.
bool deviceIdMatches(const QString &pattern, const QByteArray &deviceId);

// The password every card ships with, built at run time.
QByteArray defaultPassword();

} // namespace BootProtocol

class BootLoader : public QObject
{
    Q_OBJECT
public:
    enum State {
        BLS_IDLE = 0,
        BLS_GET_DEVICE_ID = 1,
        BLS_FLASH_CHECK_ENTRY = 2,
        BLS_FLASH_CHECK = 3,
        BLS_SRAM_CHECK = 4,
        BLS_APP_CHECK = 5,
        BLS_LOCK_INFOA = 6,
        BLS_MASS_ERASE = 7,
        BLS_APP_START = 8,
        BLS_APP_PAGE = 9,
        BLS_DEFAULT_PASSWORD = 10,
        BLS_SECRET_PASSWORD = 11,
        BLS_READ_INFOA = 12,
        BLS_BUILD_INFOA = 13,
        BLS_UNLOCK_INFOA = 14,
        BLS_ERASE_INFOA = 15,
        BLS_WRITE_INFOA = 16,
        BLS_RELOCK_INFOA = 17,
        BLS_FINISH_FAIL = 18,
        BLS_FINISH_OK = 19,
    };

    // Flash ends here; an image needing minimumFlash bytes must fit below it.
    static constexpr quint16 kFlashEnd = 0xF000;
    // RAM starts at 0x200, so the last byte of minimumSram bytes of RAM sits
    // at minimumSram + 0x1FE (the top word).
    static constexpr quint16 kSramCheckOffset = 0x1FE;
    // The capacity check the controller offers on its own.
    static constexpr quint16 kDefaultCapacityCheckAddress = 0xC000;
    // What reading the information segment asks for.
    static constexpr quint16 kInfoAReadLength = 64;
    // Recorded as the address of a fast-frame request.
    static constexpr quint16 kFastFrameRecordedAddress = 400;
    // A card that stays silent through this many resends of one packet is
    // gone: the running sequence ends with failure instead of waiting for
    // ever, so the window can retry or give up.
    static constexpr int kMaxResends = 5;
    // Each toggle flips the lock, so two toggles always reach "locked". A card
    // still answering "unlocked" after this many is not toggling at all.
    static constexpr int kMaxLockToggles = 6;
    // A reply that arrives after its packet was resent is taken for the
    // answer to the packet after it: replies carry nothing that says which
    // packet they answer. So the install's verdict (the app check) is asked
    // once more for every resend the install needed, at most this many times
    // more, and every answer must be OK; an install that needed more resends
    // than that is not called good.
    static constexpr int kMaxVerdictRepeats = 2 * kMaxResends;

    explicit BootLoader(QObject *parent = nullptr);
    ~BootLoader() override;

    BootLoader(const BootLoader &) = delete;
    BootLoader &operator=(const BootLoader &) = delete;

    // Reads the image to install (a resource or disk path). The image stays
    // loaded between sequences, so a retry needs no reload.
    bool loadFirmware(const QString &path);
    const FirmwareImage &image() const { return m_image; }

    // The password written into a card at initialisation. Only a 16-byte
    // password counts; anything else means none is set.
    void setSecretPassword(const QByteArray &password) { m_secretPassword = password; }
    QByteArray secretPassword() const { return m_secretPassword; }

    int state() const { return m_state; }
    quint8 lastTxOpcode() const { return m_lastTxOpcode; }
    quint16 lastTxAddress() const { return m_lastTxAddress; }
    QByteArray lastTxPacket() const { return m_lastTxPacket; }
    int pageIndex() const { return m_pageIndex; }
    int initSerial() const { return m_initSerial; }
    quint32 bslVersion() const { return m_bslVersion; }
    quint16 crcValue() const { return m_crcValue; }
    quint16 bufferSize() const { return m_bufferSize; }
    QByteArray lastDataBlock() const { return m_lastDataBlock; }
    QByteArray deviceId() const { return m_deviceId; }
    quint8 lastMessageCode() const { return m_lastMessageCode; }
    bool infoReadPending() const { return m_infoReadPending; }
    bool defaultPasswordPending() const { return m_defaultPasswordPending; }
    const InfoASegment &infoA() const { return m_infoA; }
    // Resends of the current packet since it was first sent or last answered.
    int resendCount() const { return m_resends; }

signals:
    // A bootloader command packet to carry to the card.
    void reqTxBytes(QByteArray packet);
    // A sequence ended; exactly one per sequence.
    void notifyBootLoaderResult(bool ok);
    // The version the bootloader reported after onReqGetBslVersion.
    void notifyBslVersion(quint32 version);
    // The serial number found in the information segment just read.
    void notifyLineCardSerialNumber(quint32 serial);
    // Pages of the image the card has accepted so far, for a progress bar.
    void notifyInstallProgress(int pagesWritten, int pageCount);

public slots:
    // One reply: the whole body of a controller packet with opcode 2.
    void onRxPacket(QByteArray body);
    // The reply to the last packet did not come in time: send it again.
    void onTimeout();
    // The road to the card is gone: a running sequence ends at once with a
    // failed result; an idle bootloader stays quiet.
    void onAbort();

    void onReqGetBslVersion();
    void onReqFastFrame();
    void onReqGetCRC(quint16 address, quint16 length);
    void onReqGetPlatformId();
    void onReqGetBufferSize();
    void onReqMassErase();
    void onReqApplicationCheck();
    void onReqGetDeviceId();
    void onReqSendDefaultPassword();
    void onReqSendSecretPassword();
    void onReqReadINFOA();
    void onReqDefaultINFOA();
    void onReqEraseINFOA();
    void onReqWriteINFOA();
    void onReqToggleLockINFOA();
    void onReqCapacityCheck(quint16 address);
    void onReqBlankCheck(quint16 address, quint16 length);
    void onReqAppCodeInstall();
    void onReqPasswordInstall();
    void onReqInitLineCard(int serial);

private:
    // The one road out: record what is sent, keep it for a resend, emit it.
    void send(quint8 command, quint16 address, const QByteArray &data, quint16 recordedAddress);
    void sendAddressed(quint8 command, quint16 address, const QByteArray &data = QByteArray());
    void sendSimple(quint8 command);
    void sendPage();
    bool hasSecretPassword() const;

    // Reply handling: what the reply says on its own, then the state step.
    bool preprocess(const BootProtocol::Reply &reply);
    bool preprocessData(const BootProtocol::Reply &reply);
    void preprocessMessage(const BootProtocol::Reply &reply);
    void step(const BootProtocol::Reply &reply);
    void stepLockToggle(const BootProtocol::Reply &reply, int lockedState);
    void stepPage(const BootProtocol::Reply &reply);
    void checkMessageCode(const BootProtocol::Reply &reply, int okState, int failState);
    void stepVerdict(const BootProtocol::Reply &reply);

    void enterState(int state);
    void finish(bool ok);

    FirmwareImage m_image;
    InfoASegment m_infoA;
    int m_state = BLS_IDLE;
    quint8 m_lastTxOpcode = 0;
    quint16 m_lastTxAddress = 0;
    QByteArray m_lastTxPacket;
    int m_pageIndex = 0;
    QByteArray m_secretPassword;
    bool m_defaultPasswordPending = false;
    bool m_versionRequested = false;
    int m_initSerial = 0;
    quint32 m_bslVersion = 0;
    quint16 m_crcValue = 0;
    quint16 m_bufferSize = 0;
    QByteArray m_lastDataBlock;
    QByteArray m_deviceId;
    quint8 m_lastMessageCode = 0;
    bool m_infoReadPending = false;
    // The last segment read arrived whole and was taken into m_infoA.
    bool m_infoReadOk = false;
    int m_resends = 0;
    // Resends since the install began, each a late reply that may still be
    // on its way, and the app checks asked again for them.
    int m_installResends = 0;
    int m_verdictRepeats = 0;
    int m_lockToggles = 0;
};

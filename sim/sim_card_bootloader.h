#pragma once
// A line card's bootloader as the card runs it: takes command packets (the
// payload of an opcode-2 command) and answers with data or message replies,
// keeping the application flash (0xD000-0xEFFF), the information segment, its
// lock and the login. It speaks the card's side of the protocol from its own
// constants, so a host that gets a packet wrong is caught here.

#include "sim/sim_bootloader_config.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QtGlobal>

// What a test can see of a card's bootloader and memory.
struct SimCardBootloaderState {
    QByteArray flash;               // the application flash, from 0xD000
    QByteArray infoA;               // the information segment, from 0x10C0
    bool infoLocked = true;
    bool loggedIn = false;
    bool appStarted = false;        // an app start opened the flash for pages
    QByteArray iv;                  // given with the last app start
    QSet<int> pagesWritten;         // page indexes stored since the last app start
    int massErases = 0;
    QList<QByteArray> received;     // every packet that reached the card, in order

    // The command byte of each received packet.
    QByteArray receivedCommands() const;
    int countReceived(quint8 command) const;
};

class SimCardBootloader {
public:
    // Memory of the card.
    static constexpr quint16 kAppStart = 0xD000;
    static constexpr quint32 kAppEnd = 0xF000;           // first byte past the application flash
    static constexpr int kAppSize = int(kAppEnd - kAppStart);
    static constexpr int kPageSize = 64;
    static constexpr int kPageCount = kAppSize / kPageSize;
    static constexpr quint16 kInfoAAddress = 0x10C0;
    static constexpr int kInfoASize = 64;
    static constexpr int kPasswordSize = 16;
    static constexpr int kIvSize = 16;
    static constexpr quint8 kErased = 0xFF;

    // Reply kinds.
    static constexpr quint8 kReplyData = 0x3A;
    static constexpr quint8 kReplyMessage = 0x3B;

    // Message codes the card answers with.
    enum Message : quint8 {
        MsgOk = 0x00,
        MsgCheckFailed = 0x01,      // app check or blank check found a fault
        MsgLocked = 0x04,           // no password given yet
        MsgPasswordError = 0x05,
        MsgRefused = 0x06,          // address, length or order not allowed
        MsgUnknownCommand = 0x07,
        MsgBadPacket = 0x08,        // wrong length or address field for the command
    };

    // serial seeds the standard information segment; version is the card's
    // bootloader version as the flash version reply carries it (4 bytes).
    explicit SimCardBootloader(const SimBootloaderConfig& config = SimBootloaderConfig(),
                               quint32 serial = 0,
                               const QByteArray& version = QByteArray::fromHex("01020000"));

    const SimBootloaderConfig& config() const { return m_config; }
    const SimCardBootloaderState& state() const { return m_state; }

    // A reset ends the session: logged out, the app start forgotten. Memory stays.
    void powerUp();

    // The card's answer to one command packet: reply kind and data. Empty when
    // the reply is lost on the way back, or the command never arrived.
    QByteArray handle(const QByteArray& packet);

    // A reply as the body of the line card packet that carries it to the host:
    // the bootloader opcode, the card's two address digits, the reply.
    static QByteArray carrierBody(const QByteArray& reply, quint16 cardAddress = 0);

    // The bootloader version: 4 bytes as the flash version reply carries them,
    // and sent in the same order for a version request (read low byte first).
    QByteArray version() const { return m_version; }
    quint32 versionNumber() const;
    // A reflash installs a new bootloader.
    void setVersion(const QByteArray& version) { m_version = version; }

    // The password the card accepts: the one in its information segment's
    // product record, so that writing a new segment changes it.
    QByteArray password() const;

    // CRC-16 (polynomial 0x1021, start 0xFFFF) of application flash bytes.
    quint16 crc(quint16 address, int length) const;

    // A segment in the standard layout holding a product record with these
    // values, behind its checksum (two's complement of the XOR of the words
    // after it).
    static QByteArray standardInfoA(quint32 serial, const QByteArray& password,
                                    quint8 platformMajor, quint8 platformMinor);
    static quint16 infoAChecksum(const QByteArray& segment);

private:
    QByteArray execute(const QByteArray& packet);
    QByteArray writePage(quint16 address, const QByteArray& data);
    QByteArray toggleLock();

    SimBootloaderConfig m_config;
    SimCardBootloaderState m_state;
    QByteArray m_version;
    int m_packetNumber = 0;
    int m_rejectionsLeft = 0;       // -1: the rejected page is refused every time
    int m_stuckTogglesLeft = 0;     // -1: the lock never sets
};

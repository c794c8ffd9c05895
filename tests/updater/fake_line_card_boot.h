#pragma once
// A line card's bootloader as the card runs it, for driving the host side in
// tests: it takes command packets and answers them with data or message
// replies, keeping the application flash (0xD000-0xEFFF), the information
// segment, its lock, the password and a log of what it was sent. Faults can
// be switched on per test. It speaks the card's side of the protocol from its
// own constants, so a host that gets a packet wrong is caught here.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QtGlobal>

class FakeLineCardBoot
{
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

    FakeLineCardBoot();

    // The card's answer to one command packet: reply kind and data. Empty when
    // the reply is lost on the way back, or the command never arrived.
    QByteArray handle(const QByteArray &packet);

    // A reply as the body of the line card packet that carries it to the host
    // (bootloader opcode, the two address digits sent as FF FF, the reply).
    static QByteArray packetBody(const QByteArray &reply);

    // Every packet that reached the card, in order, and their command bytes.
    QList<QByteArray> received;
    QByteArray receivedCommands() const;
    int countReceived(quint8 command) const;

    // What the card reports about itself.
    QByteArray deviceId;                    // 25 53 and fourteen more bytes
    quint32 bslVersion = 0x00020107;
    quint16 bufferSize = 0x0104;
    QByteArray platformId;                  // two bytes
    // Implemented memory: RAM from ramStart to ramLast, flash from flashStart
    // to the top of the address space.
    quint16 ramStart = 0x0200;
    quint16 ramLast = 0x03FF;
    quint16 flashStart = 0xC000;

    // State the bootloader keeps.
    QByteArray flash;                       // kAppSize bytes from kAppStart
    QByteArray infoA;                       // kInfoASize bytes from kInfoAAddress
    bool infoLocked = true;
    QByteArray password;                    // what the card accepts
    bool loggedIn = false;
    bool appStarted = false;
    QByteArray iv;
    QSet<int> pagesWritten;                 // page indexes since the last app start
    int massErases = 0;

    // Faults.
    int rejectPage = -1;                    // this page index is refused ...
    quint8 rejectPageCode = MsgPasswordError; // ... with this code
    int forgetPage = -1;                    // this page is acknowledged but never stored
    QSet<int> lostReplies;                  // 1-based packet numbers whose reply is lost
    QSet<int> lostCommands;                 // 1-based packet numbers that never arrive
    int goneFrom = 0;                       // from this packet number on the card is gone (0: never)
    int stuckLockToggles = 0;               // toggles that leave the lock open
    QMap<quint8, quint8> refused;           // command -> message code, answered instead of acting

    // CRC-16 (polynomial 0x1021, start 0xFFFF) of application flash bytes.
    quint16 crc(quint16 address, int length) const;

    // A segment in the standard layout holding a product record with these
    // values, behind its checksum (two's complement of the XOR of the words
    // after it).
    static QByteArray standardInfoA(quint32 serial, const QByteArray &password,
                                    quint8 platformMajor, quint8 platformMinor);
    static quint16 infoAChecksum(const QByteArray &segment);

private:
    QByteArray execute(const QByteArray &packet);
    static QByteArray message(quint8 code);
    static QByteArray dataReply(const QByteArray &data);
    static bool hasAddress(quint8 command);
    bool inApp(quint32 address, int length) const;
    bool inInfoA(quint32 address, int length) const;
    QByteArray writePage(quint16 address, const QByteArray &data);
    int m_packetNumber = 0;
};

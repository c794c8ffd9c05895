#pragma once
// What a simulated line card's bootloader starts with: what it reports about
// itself, its memory at power-up, and the faults a scenario switches on.
// Plain data, Qt Core only.

#include <QByteArray>
#include <QMap>
#include <QVector>

struct SimBootloaderConfig {
    QByteArray deviceId = QByteArray::fromHex("2553" "0102030405060708090a0b0c0d0e");
    QByteArray platformId = QByteArray::fromHex("0403");
    quint16 bufferSize = 0x0104;
    // Implemented memory: RAM from ramStart to ramLast, flash from flashStart
    // to the top of the address space. Capacity checks ask about these.
    quint16 ramStart = 0x0200;
    quint16 ramLast = 0x03FF;
    quint16 flashStart = 0xC000;
    // The information segment at power-up (64 bytes). Empty: the standard
    // segment holding the card's serial number, its platform id and `password`.
    QByteArray infoA;
    QByteArray password = QByteArray(16, char(0xFF));
    bool infoLocked = true;

    // Faults. Packets are numbered from 1 in the order the card took them in
    // since the simulation started; a lost command counts too.
    int rejectPage = -1;             // this page index is refused ...
    quint8 rejectPageCode = 0x05;    // ... with this message code ...
    int rejectPageTimes = 0;         // ... this many times, then taken (0: always)
    int forgetPage = -1;             // acknowledged but never stored
    QVector<int> lostReplies;        // packets whose reply never reaches the host
    QVector<int> lostCommands;       // packets that never reach the card
    int silentFrom = 0;              // from this packet on nothing arrives (0: never)
    int stuckLockToggles = 0;        // lock toggles that leave it open (-1: all of them)
    QMap<quint8, quint8> refused;    // command -> message code answered instead of acting
};

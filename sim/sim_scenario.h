#pragma once
// What a simulation starts with: the controllers attached and their hardware
// (line cards, GPS receiver, the cable and its far-end talker, scripted
// events and faults), read from a JSON scenario (format in sim/README.md).
// Plain data; the only logic here is parsing.

#include "link/ftdi_driver.h"
#include "sim/sim_bootloader_config.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

struct SimLineCardConfig {
    quint32 serialNumber = 100201;
    quint32 secondWord = 0;
    quint8 blockManufacturer = 0;
    quint8 blockType = 0;
    int pairs = 10;                  // 1..128
    int wires = 2;                   // 2, or 4 for a splitter card
    quint8 firmwareVersion = 0x13;   // 0x13 reads as version 1.3
    quint8 infoByte1 = 0;
    quint8 infoByte2 = 0;
    quint8 infoByte3 = 0;
    bool longInfo = true;            // card information with product and platform ids
    quint8 productId = 1;
    quint8 platformId = 1;
    QByteArray bootloaderVersion = QByteArray::fromHex("01020000");
    // The bootloader version the card's application carries; a reflash installs it.
    QByteArray bundledBootloaderVersion = QByteArray::fromHex("01020000");
    bool silent = false;             // never sends a byte
    int confusedReplies = 0;         // answers this many commands with a confused reply first
    bool reflashFails = false;
    SimBootloaderConfig bootloader;
};

// The far end of the cable: a talker whose cards drive their pairs with identities.
struct SimTalkerConfig {
    bool present = true;
    int startPair = 1;
    int pairs = 100;
    bool xCable = true;              // identities carry bit 14
    // 4: a splitter talker driving both wire pairs of each pair, the second
    // with the X cable bit and the first without, whatever xCable says.
    int wires = 2;
    qint64 activeFromMs = 0;         // starts driving at this virtual time
};

enum class SimCableFaultType { Swapped, Reversed, Split, OpenLeg, Absent, Noise, WrongCable, Marker };

// One wiring fault, seen from the listener: `pair` is a listener pair position.
struct SimCableFault {
    SimCableFaultType type = SimCableFaultType::Absent;
    int pair = 0;
    int with = 0;                    // the other pair of a swap or split
    int leg = -1;                    // 0 = A, 1 = B, -1 = both (open leg, noise, marker)
};

struct SimCableConfig {
    SimTalkerConfig talker;
    QVector<SimCableFault> faults;
};

struct SimGpsConfig {
    bool present = true;
    qint64 fixDelayMs = 3000;        // negative: never a fix
    double latitude = -33.856784;    // degrees, north positive
    double longitude = 151.215297;   // degrees, east positive
    QDateTime utcStart = QDateTime(QDate(2026, 12, 12), QTime(9, 30, 0), Qt::UTC);
    QByteArray talkerId = "GP";      // "GP" or "GN"
    bool otherSentences = true;      // GGA and GSV besides RMC
    int badChecksumEvery = 0;        // every n-th RMC carries a wrong checksum; 0 never
};

struct SimTimedEvent {
    enum class Action { Unplug, Plug };
    qint64 atMs = 0;
    Action action = Action::Unplug;
};

// Trouble on the line from the controller: from atMs on, the next `count`
// bytes the controller sends are dropped or corrupted.
struct SimLineFault {
    enum class Kind { Drop, Corrupt };
    qint64 atMs = 0;
    Kind kind = Kind::Drop;
    int count = 1;
};

struct SimControllerConfig {
    FtdiEepromX eeprom;
    FtdiEepromStrings strings;
    bool plugged = true;
    quint32 frameIntervalUs = 10000;
    QVector<SimLineCardConfig> lineCards;
    SimCableConfig cable;
    SimGpsConfig gps;
    QVector<SimTimedEvent> events;
    QVector<SimLineFault> lineFaults;
};

struct SimScenario {
    double speedFactor = 1.0;
    QVector<SimControllerConfig> controllers;
};

// A controller as it comes from the factory floor: the given USB texts and an
// EEPROM that christening has not touched (small bus power, CBUS2/3 unused,
// VCP driver), CBUS0/1 already in I/O mode; a GPS receiver, no line cards.
SimControllerConfig defaultControllerConfig(const QByteArray& description, const QByteArray& serial);

// Parses a scenario. On failure returns false and says why in *error.
bool parseSimScenario(const QByteArray& json, SimScenario* scenario, QString* error);

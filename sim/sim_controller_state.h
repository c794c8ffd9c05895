#pragma once
// A snapshot of one simulated controller, as tests see it from outside: USB
// presence, the chip's line settings, CBUS levels, EEPROM, what the host sent,
// and the state of the line cards behind it.

#include "link/ftdi_driver.h"
#include "sim/sim_line_card.h"

#include <QByteArray>
#include <QVector>

// Which part of the controller the CBUS lines connect to the serial line.
enum class SimPath { None, Gps, LineCards };

struct SimControllerState {
    bool plugged = false;
    bool open = false;              // a host handle is open on the present device

    quint32 baud = 0;
    quint8 wordLength = FT_BITS_8;
    quint8 stopBits = FT_STOP_BITS_1;
    quint8 parity = FT_PARITY_NONE;
    quint16 flowControl = FT_FLOW_NONE;
    quint8 eventChar = 0;
    bool eventCharEnabled = false;
    quint8 errorChar = 0;
    bool errorCharEnabled = false;
    quint32 readTimeoutMs = 0;
    quint32 writeTimeoutMs = 0;

    bool rts = false;
    bool breakOn = false;
    bool bitBang = false;           // CBUS bit-bang mode active
    quint8 bitMask = 0;             // last mask given with CBUS bit-bang
    bool cbus0High = true;
    bool cbus1High = true;
    SimPath path = SimPath::None;

    FtdiEepromX eeprom;
    FtdiEepromStrings strings;
    QByteArray usbDescription;      // what enumeration shows (read at plug-in or rescan)
    QByteArray usbSerial;

    int strobes = 0;                // breaks seen (break on, then off)
    QByteArray hostBytes;           // every byte the host wrote, in order
    int eepromPrograms = 0;
    int rxOverruns = 0;             // bytes lost to a full receive queue

    // The controller behind the chip.
    quint16 frameInterval = 0;      // units of 10 µs
    int commands = 0;               // well-formed command frames received
    int badFrames = 0;              // frames that failed their checks
    QByteArray lastCommand;         // decoded body of the last well-formed command
    bool gpsFix = false;
    QVector<SimLineCardState> lineCards;
};

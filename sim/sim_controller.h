#pragma once
// One simulated VR880 controller: its FT-X chip (USB presence, line settings,
// CBUS lines, EEPROM, receive queue) and the controller behind it. It echoes
// the host's bytes, answers every line strobe with one byte, takes commands
// off the line, and sends either COBS frames from its line cards or NMEA lines
// from its GPS receiver, whichever path the CBUS lines select.
// Used only by SimDriver, under its lock; time comes in as virtual nanoseconds.

#include "sim/sim_cable.h"
#include "sim/sim_controller_state.h"
#include "sim/sim_host_frame_receiver.h"
#include "sim/sim_line_card.h"
#include "sim/sim_scenario.h"
#include "sim/sim_serial_line.h"

#include <deque>
#include <vector>

class SimController {
public:
    SimController(const SimControllerConfig& config, quint32 locationId);

    // USB presence. Plugging in powers the controller up: the chip reads its
    // EEPROM texts into the USB descriptors and starts with default settings.
    bool isPlugged() const { return m_state.plugged; }
    void plug(qint64 nowNs);
    void unplug();
    // Changes at every plug-in, so that a handle from before an unplug stays dead.
    quint32 generation() const { return m_generation; }
    // A bus rescan re-reads the descriptors of a device nobody has open.
    void rescan();
    FtdiDeviceRecord deviceRecord() const;

    bool isOpen() const { return m_state.open; }
    void open();
    void close();

    // Runs the controller up to nowNs: commands arriving, frames and GPS lines
    // going out, scripted events; bytes whose line time has passed are received.
    void advanceTo(qint64 nowNs);

    SimControllerState state() const;
    SimControllerState& settings() { return m_state; }

    // Chip operations. Line settings are plain stores into settings().
    void setBitMode(quint8 mask, FtdiBitMode mode, qint64 nowNs);
    void setRts(bool on) { m_state.rts = on; }
    void setBreak(bool on, qint64 nowNs);
    void write(qint64 nowNs, const QByteArray& bytes);
    int rxQueueCount() const { return m_deviceToHost.received().size(); }
    int txQueueCount(qint64 nowNs) const;
    QByteArray read(int maxCount);
    void purge(quint32 mask, qint64 nowNs);
    void eepromProgram(const FtdiEepromX& record, const FtdiEepromStrings& strings);

    // Test control.
    void injectRx(qint64 nowNs, const QByteArray& bytes) { m_deviceToHost.send(nowNs, bytes); }
    void addLineFault(const SimLineFault& fault);
    bool failStatusQuery() const { return m_failStatusQuery; }
    void setFailStatusQuery(bool fail) { m_failStatusQuery = fail; }

    // The byte the controller sends back for every line strobe.
    static constexpr char kStrobeReply = 0x00;
    // What a card's slot carries while it has nothing to send: never 0x00, so
    // it can never end a packet in the host's reassembly.
    static constexpr char kSlotFiller = char(0xFF);
    // Time between the last byte of a command and the first reply frame.
    static constexpr qint64 kTurnaroundNs = 2 * 1000 * 1000;
    static constexpr qint64 kGpsPeriodNs = 1000LL * 1000 * 1000;

private:
    struct HostByte {
        qint64 arrivesNs;
        char byte;
    };
    struct LineFaultRun {
        qint64 fromNs;
        SimLineFault::Kind kind;
        int left;                   // bytes still to hit; unused by a window
        qint64 untilNs;             // negative: not a window
        int every;
        qint64 seen;                // bytes sent inside the window so far
        bool hits(qint64 nowNs);
    };

    void resetChip();
    void powerUpHardware(qint64 nowNs);
    void updateCbusLevels(qint64 nowNs);
    void onPathChanged(SimPath from, qint64 nowNs);
    bool lineMatches() const;

    // The next thing that happens, if anything does by nowNs.
    qint64 nextEventNs() const;
    void runScriptedEvents(qint64 upToNs);
    void receiveHostByte(const HostByte& b);
    void onCommand(const SimHostCommand& command, qint64 nowNs);
    bool cardsHaveBytes() const;
    void sendFrame(qint64 nowNs);
    void sendGpsBurst(qint64 nowNs);
    // Puts controller output on the line, through the scripted line faults.
    qint64 sendFromDevice(qint64 nowNs, const QByteArray& bytes);

    SimControllerConfig m_config;
    SimControllerState m_state;
    quint32 m_locationId;
    quint32 m_generation = 0;
    bool m_failStatusQuery = false;
    // The CBUS pin functions the chip took from its EEPROM at power-up.
    quint8 m_activeCbusFunction[4] = {0, 0, 0, 0};

    qint64 m_hostTxFreeAtNs = 0;    // when the host's last written byte has left the chip
    std::deque<HostByte> m_hostToDevice;
    SimSerialLine m_deviceToHost;
    SimHostFrameReceiver m_receiver;

    std::vector<SimLineCard> m_cards;
    SimCable m_cable;
    qint64 m_nextFrameNs = 0;
    qint64 m_powerUpNs = 0;
    qint64 m_nextGpsNs = 0;
    qint64 m_gpsBursts = 0;

    size_t m_nextScripted = 0;      // index into the sorted scripted events
    std::vector<SimTimedEvent> m_scripted;
    std::vector<LineFaultRun> m_lineFaults;
};

#pragma once
// One simulated VR880 controller: its FT-X chip (USB presence, line settings,
// CBUS lines, EEPROM, receive queue) and the controller behind it, which
// echoes the host's bytes and answers every line strobe with one byte.
// Used only by SimDriver, under its lock; time comes in as virtual nanoseconds.

#include "sim/sim_controller_state.h"
#include "sim/sim_scenario.h"
#include "sim/sim_serial_line.h"

class SimController {
public:
    SimController(const SimControllerConfig& config, quint32 locationId);

    // USB presence. Plugging in powers the chip up: it reads its EEPROM texts
    // into the USB descriptors and starts with default line settings.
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

    // Brings the line up to nowNs: bytes the device sent arrive in the
    // receive queue once their line time has passed.
    void advanceTo(qint64 nowNs);

    SimControllerState& state() { return m_state; }
    const SimControllerState& state() const { return m_state; }

    // Chip operations. Line settings are plain stores into the state.
    void setBitMode(quint8 mask, FtdiBitMode mode);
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
    bool failStatusQuery() const { return m_failStatusQuery; }
    void setFailStatusQuery(bool fail) { m_failStatusQuery = fail; }

    // The byte the controller sends back for every line strobe.
    static constexpr char kStrobeReply = 0x00;

private:
    void updateCbusLevels();
    void resetChip();

    SimControllerState m_state;
    quint32 m_locationId;
    quint32 m_generation = 0;
    bool m_failStatusQuery = false;
    // The CBUS pin functions the chip took from its EEPROM at power-up.
    quint8 m_activeCbusFunction[4] = {0, 0, 0, 0};
    qint64 m_hostTxFreeAtNs = 0;    // when the host's last written byte has left the chip
    SimSerialLine m_deviceToHost;
};

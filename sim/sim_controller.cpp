#include "sim/sim_controller.h"

#include <algorithm>

namespace {
constexpr quint32 kPowerUpBaud = 9600;
constexpr quint32 kOpenedFlag = 0x1;
constexpr quint32 kFtXUsbId = 0x04036015;
constexpr quint8 kCbus0 = 0x1;
constexpr quint8 kCbus1 = 0x2;
} // namespace

SimController::SimController(const SimControllerConfig& config, quint32 locationId)
    : m_locationId(locationId)
{
    m_state.eeprom = config.eeprom;
    m_state.strings = config.strings;
    if (config.plugged)
        plug(0);
}

void SimController::resetChip()
{
    const SimControllerState keep = m_state;
    m_state = SimControllerState();
    m_state.plugged = keep.plugged;
    m_state.eeprom = keep.eeprom;
    m_state.strings = keep.strings;
    m_state.usbDescription = keep.usbDescription;
    m_state.usbSerial = keep.usbSerial;
    m_state.strobes = keep.strobes;
    m_state.hostBytes = keep.hostBytes;
    m_state.eepromPrograms = keep.eepromPrograms;
    m_state.baud = kPowerUpBaud;
    m_deviceToHost.clear();
    m_hostTxFreeAtNs = 0;
    updateCbusLevels();
}

void SimController::plug(qint64 nowNs)
{
    if (m_state.plugged)
        return;
    m_state.plugged = true;
    ++m_generation;
    std::copy(std::begin(m_state.eeprom.cbusFunction), std::end(m_state.eeprom.cbusFunction),
              std::begin(m_activeCbusFunction));
    m_state.usbDescription = m_state.strings.description;
    m_state.usbSerial = m_state.strings.serialNumber;
    resetChip();
    m_hostTxFreeAtNs = nowNs;
}

void SimController::unplug()
{
    if (!m_state.plugged)
        return;
    m_state.plugged = false;
    resetChip();
    m_state.open = false;
}

void SimController::rescan()
{
    if (m_state.plugged && !m_state.open) {
        m_state.usbDescription = m_state.strings.description;
        m_state.usbSerial = m_state.strings.serialNumber;
    }
}

FtdiDeviceRecord SimController::deviceRecord() const
{
    FtdiDeviceRecord r;
    r.flags = m_state.open ? kOpenedFlag : 0;
    r.type = FT_DEVICE_X_SERIES;
    r.id = kFtXUsbId;
    r.locationId = m_locationId;
    r.serialNumber = m_state.usbSerial;
    r.description = m_state.usbDescription;
    return r;
}

void SimController::open()
{
    // Whatever reached the chip while nobody listened is gone.
    m_state.open = true;
    m_deviceToHost.received().clear();
}

void SimController::close()
{
    m_state.open = false;
    m_state.rts = false;
    m_state.breakOn = false;
}

void SimController::advanceTo(qint64 nowNs)
{
    if (!m_state.plugged)
        return;
    m_deviceToHost.deliverUntil(nowNs);
}

void SimController::updateCbusLevels()
{
    // A pin is driven only in bit-bang mode, when its EEPROM function is I/O
    // mode and the mask enables it as an output; otherwise the controller's
    // pull-up holds it high.
    auto level = [this](int pin, quint8 bit) {
        const bool driven = m_state.bitBang && m_activeCbusFunction[pin] == FT_CBUS_IOMODE
                && (m_state.bitMask & (bit << 4));
        return driven ? bool(m_state.bitMask & bit) : true;
    };
    m_state.cbus0High = level(0, kCbus0);
    m_state.cbus1High = level(1, kCbus1);

    if (m_state.cbus0High && !m_state.cbus1High)
        m_state.path = SimPath::Gps;
    else if (!m_state.cbus0High && !m_state.cbus1High)
        m_state.path = SimPath::LineCards;
    else
        m_state.path = SimPath::None;
}

void SimController::setBitMode(quint8 mask, FtdiBitMode mode)
{
    m_state.bitBang = mode == FT_BITMODE_CBUS_BITBANG;
    m_state.bitMask = m_state.bitBang ? mask : 0;
    updateCbusLevels();
}

void SimController::setBreak(bool on, qint64 nowNs)
{
    if (on == m_state.breakOn)
        return;
    m_state.breakOn = on;
    if (on) {
        // The controller stops talking when it sees a break: a command follows.
        m_deviceToHost.dropUnstarted(nowNs);
        return;
    }
    ++m_state.strobes;
    m_deviceToHost.send(nowNs, QByteArray(1, kStrobeReply));
}

void SimController::write(qint64 nowNs, const QByteArray& bytes)
{
    m_state.hostBytes.append(bytes);
    // The host's chip sends the bytes back to back; the controller's line
    // mirrors each one as it arrives, so its echo completes with it.
    qint64 at = std::max(nowNs, m_hostTxFreeAtNs);
    for (char b : bytes) {
        at += SimSerialLine::kByteNs;
        m_deviceToHost.sendDoneAt(at, b);
    }
    m_hostTxFreeAtNs = at;
}

int SimController::txQueueCount(qint64 nowNs) const
{
    if (m_hostTxFreeAtNs <= nowNs)
        return 0;
    return int((m_hostTxFreeAtNs - nowNs + SimSerialLine::kByteNs - 1) / SimSerialLine::kByteNs);
}

QByteArray SimController::read(int maxCount)
{
    QByteArray& queue = m_deviceToHost.received();
    const QByteArray out = queue.left(maxCount);
    queue.remove(0, out.size());
    return out;
}

void SimController::purge(quint32 mask, qint64 nowNs)
{
    if (mask & FT_PURGE_RX)
        m_deviceToHost.received().clear();
    if (mask & FT_PURGE_TX)
        m_hostTxFreeAtNs = std::min(m_hostTxFreeAtNs, nowNs);
}

void SimController::eepromProgram(const FtdiEepromX& record, const FtdiEepromStrings& strings)
{
    m_state.eeprom = record;
    m_state.strings = strings;
    ++m_state.eepromPrograms;
}

/*
 * Simulates the controller behind the USB chip: host writes become bytes timed one line byte-time
 * apart, which are echoed back and fed to a frame receiver whose complete commands reach the line
 * cards. advanceTo repeatedly runs the earliest due event until none is due by the requested time:
 * a scripted plug or unplug, a host byte arrival, a line-card frame or a GPS burst. Controller
 * output passes through the line faults into the device-to-host serial line. The CBUS levels set
 * by bit mode choose whether the line cards, the GPS or nothing sends. Plugging in resets the
 * chip, keeping counters and EEPROM, then powers up the cards.
 */
#include "sim/sim_controller.h"
#include "sim/sim_log.h"

#include "sim/sim_device_codec.h"
#include "sim/sim_gps.h"

#include <algorithm>
#include <limits>

namespace {
constexpr quint32 kLineBaud = 9600;
constexpr quint32 kOpenedFlag = 0x1;
constexpr quint32 kFtXUsbId = 0x04036015;
constexpr quint8 kCbus0 = 0x1;
constexpr quint8 kCbus1 = 0x2;
constexpr qint64 kNever = std::numeric_limits<qint64>::max();
constexpr qint64 kNsPerMs = 1000 * 1000;
constexpr qint64 kNsPerIntervalUnit = 10 * 1000;   // the frame interval counts 10 µs
constexpr quint8 kOpcodeFrameInterval = 0x03;
constexpr quint8 kOpcodeCardInfo = 0x04;
constexpr quint8 kIdentifyFlag = 0x80;
// A card address holds the cable bit apart from a 14-bit pair position; position arithmetic wraps
// inside kPositionMask and leaves the cable bit alone.
constexpr quint16 kXCableBit = 0x4000;
constexpr quint16 kPositionMask = 0x3FFF;
// A corrupted byte is XORed with this nonzero mask, so corruption always changes the byte.
constexpr char kCorruptMask = 0x5A;
// What a byte sent at 9600 baud looks like to a chip listening at another speed.
constexpr char kMisreadByte = char(0xF0);
// What the controller makes of a byte the host sent at the wrong speed: never a sync byte.
constexpr char kMisheardByte = char(0xFF);
} // namespace

SimController::SimController(const SimControllerConfig& config, quint32 locationId)
    : m_config(config), m_locationId(locationId), m_cable(config.cable)
{
    m_state.eeprom = config.eeprom;
    m_state.strings = config.strings;
    for (const SimLineCardConfig& card : config.lineCards)
        m_cards.emplace_back(card);
    m_scripted.assign(config.events.begin(), config.events.end());
    // The stable sort by time keeps events with equal atMs in configuration order; advanceTo
    // consumes them in turn through m_nextScripted.
    std::stable_sort(m_scripted.begin(), m_scripted.end(),
                     [](const SimTimedEvent& a, const SimTimedEvent& b) { return a.atMs < b.atMs; });
    for (const SimLineFault& f : config.lineFaults)
        addLineFault(f);
    // A controller configured as plugged is plugged at virtual time zero, which also powers up its
    // cards.
    if (config.plugged)
        plug(0);
}

// --- USB presence ---

void SimController::resetChip()
{
    // Counters, EEPROM contents and USB descriptors survive a reset; all other fields, such as
    // line settings and bit mode, fall back to a fresh SimControllerState before the baud is set
    // to the line speed.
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
    m_state.commands = keep.commands;
    m_state.badFrames = keep.badFrames;
    m_state.lastCommand = keep.lastCommand;
    m_state.baud = kLineBaud;
    m_deviceToHost.clear();
    m_hostToDevice.clear();
    m_receiver.reset();
    m_hostTxFreeAtNs = 0;
    // Lines released: nothing selected.
    m_state.cbus0High = m_state.cbus1High = true;
    m_state.path = SimPath::None;
}

void SimController::powerUpHardware(qint64 nowNs)
{
    // The configured interval in microseconds becomes 10 µs units: 5000 µs gives 500.
    m_state.frameInterval = quint16(m_config.frameIntervalUs / 10);
    // Before any identify the cards number their pairs from 1, one after another.
    int position = 1;
    for (SimLineCard& card : m_cards) {
        card.powerUp();
        // Example: cards with 2 and 4 positions get addresses 1 and 3, without the identified
        // flag.
        card.setAddress(quint16(position & kPositionMask), false);
        position += card.positions();
    }
    m_nextFrameNs = nowNs;
    m_powerUpNs = nowNs;
    // The first GPS burst comes one full period after power-up.
    m_nextGpsNs = nowNs + kGpsPeriodNs;
    m_gpsBursts = 0;
}

void SimController::plug(qint64 nowNs)
{
    if (m_state.plugged)
        return;
    m_state.plugged = true;
    qCDebug(lcSim).noquote() << "SimController::plug()" << m_state.strings.serialNumber << "at"
                             << nowNs / 1000 << "us";
    ++m_generation;
    // CBUS functions and descriptor texts are latched here, so an EEPROM program takes effect only
    // at the next plug-in, or for the texts also at a rescan.
    std::copy(std::begin(m_state.eeprom.cbusFunction), std::end(m_state.eeprom.cbusFunction),
              std::begin(m_activeCbusFunction));
    m_state.usbDescription = m_state.strings.description;
    m_state.usbSerial = m_state.strings.serialNumber;
    resetChip();
    m_hostTxFreeAtNs = nowNs;
    powerUpHardware(nowNs);
}

void SimController::unplug()
{
    if (!m_state.plugged)
        return;
    m_state.plugged = false;
    qCDebug(lcSim).noquote() << "SimController::unplug()" << m_state.strings.serialNumber;
    resetChip();
    m_state.open = false;
    for (SimLineCard& card : m_cards)
        card.stopTalking();
}

void SimController::rescan()
{
    // Only an unopened device picks up EEPROM text changes; an open one keeps the descriptors it
    // was opened with.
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
    // Closing drops RTS and break without sending the strobe reply that releasing a break
    // otherwise gives.
    m_state.rts = false;
    m_state.breakOn = false;
}

SimControllerState SimController::state() const
{
    SimControllerState s = m_state;
    // The copy adds live values kept outside m_state: overruns from the serial line and each
    // card's state.
    s.rxOverruns = m_deviceToHost.overruns();
    s.lineCards.clear();
    for (const SimLineCard& card : m_cards)
        s.lineCards.append(card.state());
    return s;
}

// --- time ---

qint64 SimController::nextEventNs() const
{
    qint64 next = kNever;
    if (!m_hostToDevice.empty())
        next = m_hostToDevice.front().arrivesNs;
    // Frames are due only while the line-card path is selected and some card has a byte; the GPS
    // keeps its one-second schedule whatever the path.
    if (m_state.path == SimPath::LineCards && cardsHaveBytes())
        next = std::min(next, m_nextFrameNs);
    if (m_config.gps.present)
        next = std::min(next, m_nextGpsNs);
    return next;
}

void SimController::advanceTo(qint64 nowNs)
{
    for (;;) {
        const qint64 scripted = m_nextScripted < m_scripted.size()
                ? m_scripted[m_nextScripted].atMs * kNsPerMs : kNever;
        const qint64 device = m_state.plugged ? nextEventNs() : kNever;
        const qint64 at = std::min(scripted, device);
        if (at > nowNs || at == kNever)
            break;
        // Scripted events win ties, so a plug or unplug at the same instant runs before device
        // activity; while unplugged, device is kNever and only scripted events run.
        if (scripted <= device) {
            const SimTimedEvent& e = m_scripted[m_nextScripted++];
            if (e.action == SimTimedEvent::Action::Unplug)
                unplug();
            else
                plug(at);
            continue;
        }
        // At one instant a host byte goes first, then a frame; the final branch relies on the GPS
        // being the only other source nextEventNs reports.
        if (!m_hostToDevice.empty() && m_hostToDevice.front().arrivesNs == at) {
            const HostByte b = m_hostToDevice.front();
            m_hostToDevice.pop_front();
            receiveHostByte(b);
        } else if (m_state.path == SimPath::LineCards && cardsHaveBytes() && m_nextFrameNs == at) {
            sendFrame(at);
        } else {
            sendGpsBurst(at);
        }
    }
    // Bytes whose line time has passed move into the host's receive queue only while plugged.
    if (m_state.plugged)
        m_deviceToHost.deliverUntil(nowNs);
}

// --- CBUS and line control ---

void SimController::updateCbusLevels(qint64 nowNs)
{
    // A pin is driven only in bit-bang mode, when its EEPROM function is I/O
    // mode and the mask enables it as an output; otherwise the controller's
    // pull-up holds it high.
    auto level = [this](int pin, quint8 bit) {
        // The mask's high nibble selects outputs and its low nibble their levels: mask 0x30 drives
        // both pins low, selecting the line cards, while 0x31 leaves CBUS0 high and CBUS1 low,
        // selecting the GPS.
        const bool driven = m_state.bitBang && m_activeCbusFunction[pin] == FT_CBUS_IOMODE
                && (m_state.bitMask & (bit << 4));
        return driven ? bool(m_state.bitMask & bit) : true;
    };
    m_state.cbus0High = level(0, kCbus0);
    m_state.cbus1High = level(1, kCbus1);

    const SimPath before = m_state.path;
    if (m_state.cbus0High && !m_state.cbus1High)
        m_state.path = SimPath::Gps;
    else if (!m_state.cbus0High && !m_state.cbus1High)
        m_state.path = SimPath::LineCards;
    else
        m_state.path = SimPath::None;
    if (m_state.path != before)
        onPathChanged(before, nowNs);
}

void SimController::onPathChanged(SimPath from, qint64 nowNs)
{
    // The switch cuts off whatever the old path was still sending.
    m_deviceToHost.dropUnstarted(nowNs);
    // Cards are silenced only when the line-card path is left.
    if (from == SimPath::LineCards)
        for (SimLineCard& card : m_cards)
            card.stopTalking();
}

void SimController::setBitMode(quint8 mask, FtdiBitMode mode, qint64 nowNs)
{
    // Any mode other than CBUS bit-bang clears the mask, releasing both pins high and so selecting
    // no path.
    m_state.bitBang = mode == FT_BITMODE_CBUS_BITBANG;
    m_state.bitMask = m_state.bitBang ? mask : 0;
    updateCbusLevels(nowNs);
}

void SimController::setBreak(bool on, qint64 nowNs)
{
    // A repeated level is ignored, so only a set followed by a clear counts a strobe.
    if (on == m_state.breakOn)
        return;
    m_state.breakOn = on;
    if (on) {
        // A break announces a command: everyone stops talking and listens.
        m_deviceToHost.dropUnstarted(nowNs);
        m_receiver.reset();
        for (SimLineCard& card : m_cards)
            card.stopTalking();
        return;
    }
    // The strobe reply goes straight onto the serial line, bypassing the line faults and the
    // line-settings check in sendFromDevice.
    ++m_state.strobes;
    m_deviceToHost.send(nowNs, QByteArray(1, kStrobeReply));
}

bool SimController::lineMatches() const
{
    return m_state.baud == kLineBaud && m_state.wordLength == FT_BITS_8 && m_state.parity == FT_PARITY_NONE;
}

// --- data ---

void SimController::write(qint64 nowNs, const QByteArray& bytes)
{
    m_state.hostBytes.append(bytes);
    // The host's chip sends the bytes back to back; the controller's line
    // mirrors each one as it arrives, so its echo completes with it.
    const bool understood = lineMatches();
    // Bytes queue behind earlier writes: three bytes written while the line is free arrive at now
    // plus one, two and three byte-times.
    qint64 at = std::max(nowNs, m_hostTxFreeAtNs);
    for (char b : bytes) {
        at += SimSerialLine::kByteNs;
        m_deviceToHost.sendDoneAt(at, b);
        // The echo carries the byte as written; the controller hears kMisheardByte instead when
        // the host's line settings are wrong.
        m_hostToDevice.push_back({at, understood ? b : kMisheardByte});
    }
    m_hostTxFreeAtNs = at;
}

int SimController::txQueueCount(qint64 nowNs) const
{
    if (m_hostTxFreeAtNs <= nowNs)
        return 0;
    // Rounds up: 1.5 byte-times still to send counts as 2 queued bytes.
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
    if (mask & FT_PURGE_TX) {
        // A queued byte started at arrivesNs minus one byte-time; only bytes not yet started are
        // removed, from the back, so a byte already on the wire still arrives.
        while (!m_hostToDevice.empty() && m_hostToDevice.back().arrivesNs - SimSerialLine::kByteNs >= nowNs)
            m_hostToDevice.pop_back();
        // The line is free now at the latest, so the next write starts immediately.
        m_hostTxFreeAtNs = std::min(m_hostTxFreeAtNs, nowNs);
    }
}

void SimController::eepromProgram(const FtdiEepromX& record, const FtdiEepromStrings& strings)
{
    m_state.eeprom = record;
    m_state.strings = strings;
    ++m_state.eepromPrograms;
}

void SimController::addLineFault(const SimLineFault& f)
{
    // A fault with a window gets its end time and counts every byte; any other gets untilNs -1 and
    // uses count; every is at least 1, so the modulo in hits never divides by zero.
    m_lineFaults.push_back({f.atMs * kNsPerMs, f.kind, f.count,
                            f.isWindow() ? f.untilMs * kNsPerMs : -1, std::max(1, f.every), 0});
}

bool SimController::LineFaultRun::hits(qint64 nowNs)
{
    if (nowNs < fromNs)
        return false;
    // Count mode hits each due byte until left runs out, then never again.
    if (untilNs < 0) {
        if (left <= 0)
            return false;
        --left;
        return true;
    }
    if (nowNs >= untilNs)
        return false;
    // In a window every Nth byte is hit: with every 3, the 3rd, 6th and 9th bytes sent inside it.
    return ++seen % every == 0;
}

qint64 SimController::sendFromDevice(qint64 nowNs, const QByteArray& bytes)
{
    const bool readable = lineMatches();
    QByteArray out;
    out.reserve(bytes.size());
    for (char b : bytes) {
        // Every fault sees every byte it is due for; the first one that hits decides.
        bool dropped = false;
        bool corrupted = false;
        for (LineFaultRun& run : m_lineFaults) {
            if (dropped || corrupted || !run.hits(nowNs))
                continue;
            if (run.kind == SimLineFault::Kind::Drop)
                dropped = true;
            else
                corrupted = true;
        }
        if (dropped)
            continue;
        if (corrupted)
            b = char(b ^ kCorruptMask);
        // A byte that survives the faults still arrives as kMisreadByte when the host listens with
        // the wrong line settings.
        out.append(readable ? b : kMisreadByte);
    }
    // sendFrame uses the serial line's return value as the time the frame ends.
    return m_deviceToHost.send(nowNs, out);
}

// --- commands and line cards ---

void SimController::receiveHostByte(const HostByte& b)
{
    SimHostCommand command;
    // feed returns true once a whole command has been framed, valid or not.
    if (m_receiver.feed(b.byte, &command))
        onCommand(command, b.arrivesNs);
}

void SimController::onCommand(const SimHostCommand& command, qint64 nowNs)
{
    // Counters and lastCommand update whatever the path, so a test can see commands the cards
    // never heard.
    if (!command.valid)
        ++m_state.badFrames;
    else {
        ++m_state.commands;
        m_state.lastCommand = command.body;
    }
    // Commands are for the line cards; with the GPS selected nobody hears them.
    if (m_state.path != SimPath::LineCards)
        return;

    if (!command.valid) {
        for (SimLineCard& card : m_cards)
            card.onGarbledCommand();
    } else {
        if (command.opcode == kOpcodeFrameInterval)
            m_state.frameInterval = command.param;
        if (command.opcode == kOpcodeCardInfo && (command.flags & kIdentifyFlag)) {
            // Each card takes the next free pair positions; the cable bit stays.
            quint16 address = command.param;
            for (SimLineCard& card : m_cards) {
                card.setAddress(address, true);
                // Example: param 0x4001 with cards of 2 positions each gives 0x4001, 0x4003 and
                // 0x4005; positions past 0x3FFF wrap to 0 with the cable bit kept.
                const quint16 next = quint16(((address & kPositionMask) + card.positions()) & kPositionMask);
                address = quint16((address & kXCableBit) | next);
            }
        }
        // The frame interval and addresses are updated before the cards see the command, so they
        // act on the new values.
        for (SimLineCard& card : m_cards)
            card.onCommand(command, m_state.frameInterval);
    }
    // The next frame waits at least the turnaround after the command's last byte, for garbled
    // commands too.
    m_nextFrameNs = std::max(m_nextFrameNs, nowNs + kTurnaroundNs);
}

bool SimController::cardsHaveBytes() const
{
    return std::any_of(m_cards.begin(), m_cards.end(), [](const SimLineCard& c) { return c.hasBytes(); });
}

void SimController::sendFrame(qint64 nowNs)
{
    QByteArray slotBytes;
    slotBytes.reserve(int(m_cards.size()));
    for (SimLineCard& card : m_cards)
        slotBytes.append(card.hasBytes() ? card.nextByte(m_cable, nowNs) : kSlotFiller);
    const qint64 end = sendFromDevice(nowNs, SimCodec::encodeControllerFrame(slotBytes));
    // Frames start one interval apart, or back to back when the line is slower.
    m_nextFrameNs = std::max(nowNs + qint64(m_state.frameInterval) * kNsPerIntervalUnit, end);
}

void SimController::sendGpsBurst(qint64 nowNs)
{
    const SimGpsConfig& gps = m_config.gps;
    // A negative fix delay means the fix never comes; otherwise the delay is counted from
    // power-up.
    m_state.gpsFix = gps.fixDelayMs >= 0 && nowNs - m_powerUpNs >= gps.fixDelayMs * kNsPerMs;
    if (m_state.path == SimPath::Gps) {
        // UTC follows utcStart plus the virtual time itself, not the time since power-up.
        const QDateTime utc = gps.utcStart.addMSecs(nowNs / kNsPerMs);
        sendFromDevice(nowNs, SimGps::burst(gps, utc, m_state.gpsFix, m_gpsBursts));
    }
    // Bursts are counted and scheduled whatever the path, so switching to the GPS joins the
    // running one-second sequence.
    ++m_gpsBursts;
    m_nextGpsNs += kGpsPeriodNs;
}

/*
 * Implements the FtdiDriver calls on simulated controllers that share one virtual clock and one
 * mutex. Every entry point takes the mutex, and most first run syncLocked, which moves each
 * controller forward to the current virtual time before the call acts. Handles are plain integers
 * mapped to a controller index and the generation seen at open; onDevice resolves them, turning
 * unknown handles into FT_STATUS_INVALID_HANDLE and handles whose controller is unplugged or whose
 * generation no longer matches into FT_STATUS_IO_ERROR. open indexes the list fixed by the last
 * createDeviceInfoList, while the test-control calls address controllers by their index in the
 * order they were added.
 */
#include "sim/sim_driver.h"

#include "sim/sim_controller.h"

#include <QFile>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <climits>

// Resources of a static library must be registered by hand, from the global namespace.
static void initSimScenarioResources()
{
    Q_INIT_RESOURCE(scenarios);
}

namespace {
// Location IDs follow the controller index: controller 0 gets 0x1011, controller 2 gets 0x1013,
// and addController continues the sequence.
constexpr quint32 kFirstLocationId = 0x1011;
// m_nextHandle only grows, by this step per open, so a handle value from an earlier open is not
// handed out to a later one.
constexpr quintptr kHandleStep = 0x10;
constexpr qint64 kNsPerUs = 1000;
const char* const kDefaultScenarioPath = ":/sim/scenarios/default.json";

bool validEepromStrings(const FtdiEepromStrings& s)
{
    // An FT-X keeps its texts as USB string descriptors in a small area.
    constexpr int kMaxManufacturer = 31, kMaxManufacturerId = 15, kMaxDescription = 63,
                  kMaxSerial = 15, kMaxTotal = 96;
    // manufacturerId is not counted in the total. Example: every other text at its own maximum
    // gives 31+63+15 = 109, over 96, and is rejected.
    return s.manufacturer.size() <= kMaxManufacturer && s.manufacturerId.size() <= kMaxManufacturerId
            && s.description.size() <= kMaxDescription && s.serialNumber.size() <= kMaxSerial
            && s.manufacturer.size() + s.description.size() + s.serialNumber.size() <= kMaxTotal;
}
} // namespace

QByteArray SimDriver::defaultScenarioJson()
{
    initSimScenarioResources();
    QFile file(QString::fromLatin1(kDefaultScenarioPath));
    // An empty result makes withDefaultScenario use its built-in fallback, provided the parser
    // rejects empty input.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

std::unique_ptr<SimDriver> SimDriver::withDefaultScenario()
{
    QString error;
    // The parse error is dropped; a failure only selects the fallback below.
    std::unique_ptr<SimDriver> driver = fromScenarioJson(defaultScenarioJson(), &error);
    if (!driver) {
        // The built-in scenario is part of this library; fall back to one plain controller.
        SimScenario scenario;
        scenario.controllers.append(defaultControllerConfig("VR880", "0000001"));
        driver = std::make_unique<SimDriver>(scenario);
    }
    return driver;
}

std::unique_ptr<SimDriver> SimDriver::fromScenarioFile(const QString& path, QString* error)
{
    // The built-in scenarios can be named by their resource path too.
    initSimScenarioResources();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return nullptr;
    }
    return fromScenarioJson(file.readAll(), error);
}

std::unique_ptr<SimDriver> SimDriver::fromScenarioJson(const QByteArray& json, QString* error)
{
    SimScenario scenario;
    if (!parseSimScenario(json, &scenario, error))
        return nullptr;
    return std::make_unique<SimDriver>(scenario);
}

SimDriver::SimDriver(const SimScenario& scenario)
{
    // Controllers are numbered in scenario order, so test-control indexes match the scenario's
    // list.
    m_clock.setSpeedFactor(scenario.speedFactor);
    for (const SimControllerConfig& config : scenario.controllers)
        m_controllers.push_back(std::make_unique<SimController>(
                config, kFirstLocationId + quint32(m_controllers.size())));
}

SimDriver::~SimDriver() = default;

// Caller must hold m_mutex. Returns the time it synced to, so the call then acts at the same
// instant the controllers were brought to.
qint64 SimDriver::syncLocked() const
{
    const qint64 now = m_clock.nowNs();
    for (const auto& c : m_controllers)
        c->advanceTo(now);
    return now;
}

SimController* SimDriver::resolveLocked(FtdiHandle handle, int* status) const
{
    const auto it = m_handles.constFind(reinterpret_cast<quintptr>(handle));
    // An unknown handle is FT_STATUS_INVALID_HANDLE; a known one whose device is gone or came back
    // under another generation is FT_STATUS_IO_ERROR.
    if (!handle || it == m_handles.constEnd()) {
        *status = FT_STATUS_INVALID_HANDLE;
        return nullptr;
    }
    SimController* c = m_controllers[size_t(it->controller)].get();
    if (!c->isPlugged() || c->generation() != it->generation) {
        *status = FT_STATUS_IO_ERROR;
        return nullptr;
    }
    *status = FT_STATUS_OK;
    return c;
}

// --- enumeration, open, close ---

int SimDriver::createDeviceInfoList(quint32& count)
{
    QMutexLocker lock(&m_mutex);
    syncLocked();
    // The snapshot holds controller indexes of plugged devices only. Example: with controllers 0,
    // 1, 2 and 1 unplugged it is [0, 2], and open(1) reaches controller 2.
    m_enumerated.clear();
    for (size_t i = 0; i < m_controllers.size(); ++i)
        if (m_controllers[i]->isPlugged())
            m_enumerated.append(int(i));
    count = quint32(m_enumerated.size());
    return FT_STATUS_OK;
}

int SimDriver::getDeviceInfoList(QVector<FtdiDeviceRecord>& records)
{
    QMutexLocker lock(&m_mutex);
    syncLocked();
    records.clear();
    // Uses the last snapshot as it stands, so a device unplugged since then still gets a record.
    for (int index : m_enumerated)
        records.append(m_controllers[size_t(index)]->deviceRecord());
    return FT_STATUS_OK;
}

int SimDriver::rescan()
{
    QMutexLocker lock(&m_mutex);
    syncLocked();
    for (const auto& c : m_controllers)
        c->rescan();
    return FT_STATUS_OK;
}

int SimDriver::open(int index, FtdiHandle& handle)
{
    QMutexLocker lock(&m_mutex);
    syncLocked();
    handle = nullptr;
    if (index < 0 || index >= m_enumerated.size())
        return FT_STATUS_DEVICE_NOT_FOUND;
    const int controller = m_enumerated[index];
    SimController* c = m_controllers[size_t(controller)].get();
    // The snapshot can be stale, so presence is checked again here.
    if (!c->isPlugged())
        return FT_STATUS_DEVICE_NOT_FOUND;
    // A device takes one open handle at a time; a second open fails until close.
    if (c->isOpen())
        return FT_STATUS_DEVICE_NOT_OPENED;
    c->open();
    const quintptr id = m_nextHandle;
    m_nextHandle += kHandleStep;
    // The generation recorded here is what resolveLocked and close compare against later.
    m_handles.insert(id, OpenHandle{controller, c->generation()});
    handle = reinterpret_cast<FtdiHandle>(id);
    return FT_STATUS_OK;
}

int SimDriver::close(FtdiHandle handle)
{
    QMutexLocker lock(&m_mutex);
    syncLocked();
    const auto it = m_handles.find(reinterpret_cast<quintptr>(handle));
    if (!handle || it == m_handles.end())
        return FT_STATUS_INVALID_HANDLE;
    SimController* c = m_controllers[size_t(it->controller)].get();
    // A handle left over from before an unplug is released without touching
    // the device that came back.
    if (c->isPlugged() && c->generation() == it->generation)
        c->close();
    m_handles.erase(it);
    return FT_STATUS_OK;
}

template <typename Fn>
int SimDriver::onDevice(FtdiHandle handle, Fn&& fn)
{
    // fn runs under the lock with the same now that syncLocked used, so queue counts and writes
    // are measured at one instant.
    QMutexLocker lock(&m_mutex);
    const qint64 now = syncLocked();
    int status = FT_STATUS_OK;
    SimController* c = resolveLocked(handle, &status);
    if (!c)
        return status;
    return fn(*c, now);
}

// --- line set-up ---

int SimDriver::setBaudRate(FtdiHandle handle, quint32 baud)
{
    return onDevice(handle, [&](SimController& c, qint64) -> int {
        if (baud == 0)
            return FT_STATUS_INVALID_PARAMETER;
        c.settings().baud = baud;
        return FT_STATUS_OK;
    });
}

int SimDriver::setDataCharacteristics(FtdiHandle handle, FtdiWordLength bits, FtdiStopBits stop,
                                      FtdiParity parity)
{
    return onDevice(handle, [&](SimController& c, qint64) -> int {
        c.settings().wordLength = bits;
        c.settings().stopBits = stop;
        c.settings().parity = parity;
        return FT_STATUS_OK;
    });
}

int SimDriver::setChars(FtdiHandle handle, quint8 eventChar, bool eventEnable, quint8 errorChar,
                        bool errorEnable)
{
    return onDevice(handle, [&](SimController& c, qint64) -> int {
        c.settings().eventChar = eventChar;
        c.settings().eventCharEnabled = eventEnable;
        c.settings().errorChar = errorChar;
        c.settings().errorCharEnabled = errorEnable;
        return FT_STATUS_OK;
    });
}

int SimDriver::setFlowControl(FtdiHandle handle, FtdiFlowControl mode, quint8 xon, quint8 xoff)
{
    // Only the mode is stored; the XON and XOFF characters are ignored.
    Q_UNUSED(xon)
    Q_UNUSED(xoff)
    return onDevice(handle, [&](SimController& c, qint64) -> int {
        c.settings().flowControl = mode;
        return FT_STATUS_OK;
    });
}

int SimDriver::setTimeouts(FtdiHandle handle, quint32 readMs, quint32 writeMs)
{
    return onDevice(handle, [&](SimController& c, qint64) -> int {
        c.settings().readTimeoutMs = readMs;
        c.settings().writeTimeoutMs = writeMs;
        return FT_STATUS_OK;
    });
}

// --- queue state and data ---

int SimDriver::getStatus(FtdiHandle handle, quint32& rxQueue, quint32& txQueue, quint32& eventStatus)
{
    return onDevice(handle, [&](SimController& c, qint64 now) -> int {
        // Set through setFailStatusQuery; lets tests see getStatus fail on a live handle.
        if (c.failStatusQuery())
            return FT_STATUS_IO_ERROR;
        rxQueue = quint32(c.rxQueueCount());
        // The transmit count depends on now, since written bytes leave at line speed.
        txQueue = quint32(c.txQueueCount(now));
        eventStatus = 0;
        return FT_STATUS_OK;
    });
}

int SimDriver::read(FtdiHandle handle, char* buffer, quint32 count, quint32& bytesRead)
{
    // Cleared before the handle is resolved, so every failing path reports zero bytes.
    bytesRead = 0;
    return onDevice(handle, [&](SimController& c, qint64) -> int {
        if (!buffer && count > 0)
            return FT_STATUS_INVALID_PARAMETER;
        // Never blocks: the caller asks for what getStatus reported.
        const QByteArray bytes = c.read(int(std::min<quint32>(count, quint32(INT_MAX))));
        std::copy(bytes.constBegin(), bytes.constEnd(), buffer);
        bytesRead = quint32(bytes.size());
        return FT_STATUS_OK;
    });
}

int SimDriver::write(FtdiHandle handle, const char* buffer, quint32 count, quint32& bytesWritten)
{
    bytesWritten = 0;
    return onDevice(handle, [&](SimController& c, qint64 now) -> int {
        if (!buffer && count > 0)
            return FT_STATUS_INVALID_PARAMETER;
        c.write(now, QByteArray(buffer, int(count)));
        // The whole buffer is accepted at once; bytesWritten equals count whenever the call
        // succeeds.
        bytesWritten = count;
        return FT_STATUS_OK;
    });
}

int SimDriver::purge(FtdiHandle handle, quint32 mask)
{
    return onDevice(handle, [&](SimController& c, qint64 now) -> int {
        c.purge(mask, now);
        return FT_STATUS_OK;
    });
}

// --- CBUS and line control ---

int SimDriver::setBitMode(FtdiHandle handle, quint8 mask, FtdiBitMode mode)
{
    return onDevice(handle, [&](SimController& c, qint64 now) -> int {
        // Only reset and CBUS bit-bang are simulated; any other mode is rejected before reaching
        // the controller.
        if (mode != FT_BITMODE_RESET && mode != FT_BITMODE_CBUS_BITBANG)
            return FT_STATUS_INVALID_PARAMETER;
        c.setBitMode(mask, mode, now);
        return FT_STATUS_OK;
    });
}

int SimDriver::setRts(FtdiHandle handle)
{
    return onDevice(handle, [&](SimController& c, qint64) -> int {
        c.setRts(true);
        return FT_STATUS_OK;
    });
}

int SimDriver::clrRts(FtdiHandle handle)
{
    return onDevice(handle, [&](SimController& c, qint64) -> int {
        c.setRts(false);
        return FT_STATUS_OK;
    });
}

int SimDriver::setBreakOn(FtdiHandle handle)
{
    return onDevice(handle, [&](SimController& c, qint64 now) -> int {
        c.setBreak(true, now);
        return FT_STATUS_OK;
    });
}

int SimDriver::setBreakOff(FtdiHandle handle)
{
    return onDevice(handle, [&](SimController& c, qint64 now) -> int {
        c.setBreak(false, now);
        return FT_STATUS_OK;
    });
}

// --- EEPROM ---

int SimDriver::eepromRead(FtdiHandle handle, FtdiEepromX& record, FtdiEepromStrings& strings)
{
    return onDevice(handle, [&](SimController& c, qint64) -> int {
        // The caller must set record.deviceType to FT_DEVICE_X_SERIES first; the whole record is
        // then overwritten.
        if (record.deviceType != FT_DEVICE_X_SERIES)
            return FT_STATUS_INVALID_PARAMETER;
        record = c.settings().eeprom;
        strings = c.settings().strings;
        return FT_STATUS_OK;
    });
}

int SimDriver::eepromProgram(FtdiHandle handle, const FtdiEepromX& record,
                             const FtdiEepromStrings& strings)
{
    return onDevice(handle, [&](SimController& c, qint64) -> int {
        if (record.deviceType != FT_DEVICE_X_SERIES || !validEepromStrings(strings))
            return FT_STATUS_INVALID_PARAMETER;
        c.eepromProgram(record, strings);
        return FT_STATUS_OK;
    });
}

// --- test control ---

int SimDriver::controllerCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_controllers.size());
}

void SimDriver::addController(const QByteArray& description, const QByteArray& serial)
{
    QMutexLocker lock(&m_mutex);
    const qint64 now = syncLocked();
    SimControllerConfig config = defaultControllerConfig(description, serial);
    // Created unplugged and then plugged at the current virtual time, so its power-up starts now
    // rather than at time zero.
    config.plugged = false;
    m_controllers.push_back(std::make_unique<SimController>(
            config, kFirstLocationId + quint32(m_controllers.size())));
    m_controllers.back()->plug(now);
}

void SimDriver::setPlugged(int controller, bool plugged)
{
    QMutexLocker lock(&m_mutex);
    const qint64 now = syncLocked();
    if (controller < 0 || size_t(controller) >= m_controllers.size())
        return;
    // An out-of-range index is ignored, as it is in the other test-control calls.
    if (plugged)
        m_controllers[size_t(controller)]->plug(now);
    else
        m_controllers[size_t(controller)]->unplug();
}

void SimDriver::setSpeedFactor(double factor)
{
    QMutexLocker lock(&m_mutex);
    syncLocked();
    m_clock.setSpeedFactor(factor);
}

double SimDriver::speedFactor() const
{
    QMutexLocker lock(&m_mutex);
    return m_clock.speedFactor();
}

void SimDriver::injectRx(int controller, const QByteArray& bytes)
{
    QMutexLocker lock(&m_mutex);
    const qint64 now = syncLocked();
    if (controller < 0 || size_t(controller) >= m_controllers.size())
        return;
    m_controllers[size_t(controller)]->injectRx(now, bytes);
}

void SimDriver::addLineFault(int controller, const SimLineFault& fault)
{
    QMutexLocker lock(&m_mutex);
    syncLocked();
    if (controller < 0 || size_t(controller) >= m_controllers.size())
        return;
    m_controllers[size_t(controller)]->addLineFault(fault);
}

void SimDriver::setFailStatusQuery(int controller, bool fail)
{
    QMutexLocker lock(&m_mutex);
    // Does not sync the clock; the flag only affects later getStatus calls.
    if (controller < 0 || size_t(controller) >= m_controllers.size())
        return;
    m_controllers[size_t(controller)]->setFailStatusQuery(fail);
}

SimControllerState SimDriver::state(int controller) const
{
    QMutexLocker lock(&m_mutex);
    syncLocked();
    if (controller < 0 || size_t(controller) >= m_controllers.size())
        return SimControllerState();
    return m_controllers[size_t(controller)]->state();
}

void SimDriver::waitUs(qint64 microseconds)
{
    if (microseconds <= 0)
        return;
    double factor = 1.0;
    {
        QMutexLocker lock(&m_mutex);
        // On a manual clock the wait moves virtual time on at once, and the controllers catch up
        // before returning, without sleeping.
        if (m_clock.isManual()) {
            m_clock.advance(microseconds * kNsPerUs);
            syncLocked();
            return;
        }
        factor = m_clock.speedFactor();
    }
    // Example: at factor 2 a wait of 1000 µs sleeps 500 µs; at factor 4 a wait of 3 µs rounds to 0
    // and only yields.
    const qint64 realUs = qint64(double(microseconds) / factor);
    if (realUs > 0)
        QThread::usleep(static_cast<unsigned long>(realUs));
    else
        QThread::yieldCurrentThread();
}

void SimDriver::setManualClock(bool manual)
{
    QMutexLocker lock(&m_mutex);
    // Syncs before switching, so time that passed under the old mode is applied to the controllers
    // first.
    syncLocked();
    m_clock.setManual(manual);
}

void SimDriver::advanceClock(qint64 microseconds)
{
    QMutexLocker lock(&m_mutex);
    m_clock.advance(microseconds * kNsPerUs);
    // Syncs after moving the clock, so queues and line state reflect the new time before the lock
    // is released.
    syncLocked();
}

qint64 SimDriver::virtualTimeUs() const
{
    QMutexLocker lock(&m_mutex);
    // Reads the clock without syncing the controllers.
    return m_clock.nowNs() / kNsPerUs;
}

#pragma once
// The simulated hardware behind the driver interface: one or more VR880
// controllers on a virtual USB bus. No thread of its own: every call first
// brings the virtual clock up to date, so the bytes the 9600-baud line would
// have carried by then, and only those, are in the receive queue.
//
// All calls are thread-safe: tests use the control calls below from the test
// thread while the I/O thread drives the FtdiDriver side.

#include "link/ftdi_driver.h"
#include "sim/sim_clock.h"
#include "sim/sim_controller_state.h"
#include "sim/sim_scenario.h"

#include <QMap>
#include <QMutex>
#include <QString>

#include <memory>
#include <vector>

class SimController;

class SimDriver : public FtdiDriver {
public:
    // The built-in scenario (sim/scenarios/default.json).
    static std::unique_ptr<SimDriver> withDefaultScenario();
    // Null, with the reason in *error, when the file or its content is unusable.
    static std::unique_ptr<SimDriver> fromScenarioFile(const QString& path, QString* error);
    static std::unique_ptr<SimDriver> fromScenarioJson(const QByteArray& json, QString* error);
    static QByteArray defaultScenarioJson();

    explicit SimDriver(const SimScenario& scenario);
    ~SimDriver() override;

    // --- FtdiDriver ---
    int createDeviceInfoList(quint32& count) override;
    int getDeviceInfoList(QVector<FtdiDeviceRecord>& records) override;
    int rescan() override;
    int open(int index, FtdiHandle& handle) override;
    int close(FtdiHandle handle) override;
    int setBaudRate(FtdiHandle handle, quint32 baud) override;
    int setDataCharacteristics(FtdiHandle handle, FtdiWordLength bits, FtdiStopBits stop,
                               FtdiParity parity) override;
    int setChars(FtdiHandle handle, quint8 eventChar, bool eventEnable, quint8 errorChar,
                 bool errorEnable) override;
    int setFlowControl(FtdiHandle handle, FtdiFlowControl mode, quint8 xon, quint8 xoff) override;
    int setTimeouts(FtdiHandle handle, quint32 readMs, quint32 writeMs) override;
    int getStatus(FtdiHandle handle, quint32& rxQueue, quint32& txQueue, quint32& eventStatus) override;
    int read(FtdiHandle handle, char* buffer, quint32 count, quint32& bytesRead) override;
    int write(FtdiHandle handle, const char* buffer, quint32 count, quint32& bytesWritten) override;
    int purge(FtdiHandle handle, quint32 mask) override;
    int setBitMode(FtdiHandle handle, quint8 mask, FtdiBitMode mode) override;
    int setRts(FtdiHandle handle) override;
    int clrRts(FtdiHandle handle) override;
    int setBreakOn(FtdiHandle handle) override;
    int setBreakOff(FtdiHandle handle) override;
    int eepromRead(FtdiHandle handle, FtdiEepromX& record, FtdiEepromStrings& strings) override;
    int eepromProgram(FtdiHandle handle, const FtdiEepromX& record,
                      const FtdiEepromStrings& strings) override;
    // The link's waits pass on the virtual clock: scaled by the speed factor,
    // or, on a manual clock, moving it on by that much at once.
    void waitUs(qint64 microseconds) override;
    // The virtual clock: deadlines on the device's time follow it.
    qint64 nowUs() const override { return virtualTimeUs(); }

    // --- Test control ---
    int controllerCount() const;
    // Attaches one more controller (plugged in) with these USB texts.
    void addController(const QByteArray& description, const QByteArray& serial);
    // An unplugged controller vanishes from the next enumeration and every
    // call on a handle opened before fails; plugging in again powers it up
    // with the texts its EEPROM now holds.
    void setPlugged(int controller, bool plugged);
    void setSpeedFactor(double factor);
    double speedFactor() const;
    // The controller sends these bytes, at line speed, starting now.
    void injectRx(int controller, const QByteArray& bytes);
    // One more line fault on that controller, its times on the virtual clock.
    void addLineFault(int controller, const SimLineFault& fault);
    // While set, getStatus on that controller fails with an I/O error.
    void setFailStatusQuery(int controller, bool fail);
    SimControllerState state(int controller) const;

    // A manual clock only moves by advanceClock(), for exact line timing in tests.
    void setManualClock(bool manual);
    void advanceClock(qint64 microseconds);
    qint64 virtualTimeUs() const;

private:
    struct OpenHandle {
        int controller = -1;
        quint32 generation = 0;
    };

    qint64 syncLocked() const;
    // The controller behind a handle, or null with *status set.
    SimController* resolveLocked(FtdiHandle handle, int* status) const;
    // Runs fn(controller, now) under the lock for a live handle; otherwise
    // returns the handle's failure status.
    template <typename Fn>
    int onDevice(FtdiHandle handle, Fn&& fn);

    mutable QMutex m_mutex;
    mutable SimClock m_clock;
    std::vector<std::unique_ptr<SimController>> m_controllers;
    QVector<int> m_enumerated;          // controller index per entry of the last device list
    QMap<quintptr, OpenHandle> m_handles;
    quintptr m_nextHandle = 0x5100;
};

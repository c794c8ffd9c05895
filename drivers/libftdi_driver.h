#pragma once
// FtdiDriver over libftdi1, for real FT-X chips (0403:6015) on Linux.
// libftdi has no receive-queue query, so the queue is a read-ahead buffer that
// each status query tops up with one USB transfer from the chip.

#include "link/ftdi_driver.h"

#include <QMutex>
#include <QVector>

#include <memory>
#include <vector>

struct ftdi_context;

class LibftdiDriver : public FtdiDriver {
public:
    LibftdiDriver();
    ~LibftdiDriver() override;

    LibftdiDriver(const LibftdiDriver&) = delete;
    LibftdiDriver& operator=(const LibftdiDriver&) = delete;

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

    int getStatus(FtdiHandle handle, quint32& rxQueue, quint32& txQueue,
                  quint32& eventStatus) override;
    int read(FtdiHandle handle, char* buffer, quint32 count, quint32& bytesRead) override;
    int write(FtdiHandle handle, const char* buffer, quint32 count,
              quint32& bytesWritten) override;
    int purge(FtdiHandle handle, quint32 mask) override;

    int setBitMode(FtdiHandle handle, quint8 mask, FtdiBitMode mode) override;

    int setRts(FtdiHandle handle) override;
    int clrRts(FtdiHandle handle) override;
    int setBreakOn(FtdiHandle handle) override;
    int setBreakOff(FtdiHandle handle) override;

    int eepromRead(FtdiHandle handle, FtdiEepromX& record, FtdiEepromStrings& strings) override;
    int eepromProgram(FtdiHandle handle, const FtdiEepromX& record,
                      const FtdiEepromStrings& strings) override;

    // What the backend asks of the chip and of libusb; public so that tests
    // can check the chip was set up with them.
    static constexpr quint16 kVendorId = 0x0403;
    static constexpr quint16 kProductId = 0x6015;
    static constexpr quint8 kLatencyTimerMs = 2;
    static constexpr int kUsbTimeoutMs = 200;
    static constexpr int kEepromUsbTimeoutMs = 2000;

private:
    struct Port;
    struct Location {
        quint8 bus = 0;
        quint8 address = 0;
    };

    Port* portFor(FtdiHandle handle) const;
    // Runs op on the open port behind handle, under the driver's lock;
    // FT_STATUS_INVALID_HANDLE for a handle that is not (or no longer) open.
    template <typename Op>
    int onPort(FtdiHandle handle, Op op);
    bool isOpen(const Location& location) const;
    static int pollChip(Port& port);
    static int applyBaudRate(Port& port, quint32 baud);
    static int applyFraming(Port& port);
    static int restoreLine(Port& port);
    void releaseEnumerationContext();

    mutable QMutex m_mutex; // one lock around every libftdi call and all state
    ftdi_context* m_enumContext = nullptr; // never used for I/O
    QVector<FtdiDeviceRecord> m_records;
    QVector<Location> m_locations;
    std::vector<std::unique_ptr<Port>> m_ports;
    quintptr m_nextHandle = 1;
};

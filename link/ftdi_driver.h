#pragma once
// The platform interface to the USB serial chip of a VR880 controller: what
// ftd2xxRaw needs of an FTDI driver library, and the process-wide slot that
// holds the driver in use (the libftdi1 backend or the simulated hardware).

#include <QByteArray>
#include <QVector>

#include <memory>

// Status of a driver call; 0 is success.
enum FtdiStatus : int {
    FT_STATUS_OK = 0,
    FT_STATUS_INVALID_HANDLE = 1,
    FT_STATUS_DEVICE_NOT_FOUND = 2,
    FT_STATUS_DEVICE_NOT_OPENED = 3,
    FT_STATUS_IO_ERROR = 4,
    FT_STATUS_INSUFFICIENT_RESOURCES = 5,
    FT_STATUS_INVALID_PARAMETER = 6,
    FT_STATUS_EEPROM_READ_FAILED = 11,
    FT_STATUS_EEPROM_WRITE_FAILED = 12,
    FT_STATUS_NOT_SUPPORTED = 17,
    FT_STATUS_OTHER_ERROR = 18,
};

// One entry of the device list, in enumeration order.
struct FtdiDeviceRecord {
    quint32 flags = 0;
    quint32 type = 0;
    quint32 id = 0;            // vendor << 16 | product
    quint32 locationId = 0;
    QByteArray serialNumber;   // at most 15 characters
    QByteArray description;    // at most 63 characters
};

// Opaque handle of an open device; null when nothing is open.
using FtdiHandle = void*;

// Line framing, as passed to setDataCharacteristics.
enum FtdiWordLength : quint8 { FT_BITS_7 = 7, FT_BITS_8 = 8 };
enum FtdiStopBits : quint8 { FT_STOP_BITS_1 = 0, FT_STOP_BITS_2 = 2 };
enum FtdiParity : quint8 { FT_PARITY_NONE = 0, FT_PARITY_ODD = 1, FT_PARITY_EVEN = 2 };
enum FtdiFlowControl : quint16 { FT_FLOW_NONE = 0x0000, FT_FLOW_RTS_CTS = 0x0100 };
enum FtdiPurgeMask : quint32 { FT_PURGE_RX = 1, FT_PURGE_TX = 2 };
enum FtdiBitMode : quint8 { FT_BITMODE_RESET = 0x00, FT_BITMODE_CBUS_BITBANG = 0x20 };

// The CBUS pin functions that christening programs.
enum FtdiCbusFunction : quint8 {
    FT_CBUS_TXLED = 1,
    FT_CBUS_SLEEP = 5,
    FT_CBUS_IOMODE = 8,
};

// Driver types of an FT-X EEPROM record.
enum FtdiDriverType : quint8 { FT_DRIVER_D2XX = 0, FT_DRIVER_VCP = 1 };

constexpr quint32 FT_DEVICE_X_SERIES = 9;

// The FT-X EEPROM fields the program reads or programs. A backend writes back
// every field it does not expose here exactly as it read it.
struct FtdiEepromX {
    quint32 deviceType = FT_DEVICE_X_SERIES;
    quint16 vendorId = 0;
    quint16 productId = 0;
    quint16 maxPower = 0;               // mA
    quint8 cbusFunction[4] = {0, 0, 0, 0};  // CBUS0..CBUS3
    bool batteryChargeEnable = false;
    quint8 driverType = FT_DRIVER_VCP;
};

// The four EEPROM texts.
struct FtdiEepromStrings {
    QByteArray manufacturer;
    QByteArray manufacturerId;
    QByteArray description;
    QByteArray serialNumber;
};

class FtdiDriver {
public:
    virtual ~FtdiDriver() = default;

    // Enumeration. createDeviceInfoList refreshes the driver's list and gives
    // its length; getDeviceInfoList returns the records of that list.
    virtual int createDeviceInfoList(quint32& count) = 0;
    virtual int getDeviceInfoList(QVector<FtdiDeviceRecord>& records) = 0;
    // Asks the driver to look for devices plugged or unplugged since the last
    // enumeration. The result is not relied on.
    virtual int rescan() = 0;

    virtual int open(int index, FtdiHandle& handle) = 0;
    virtual int close(FtdiHandle handle) = 0;

    // Line set-up.
    virtual int setBaudRate(FtdiHandle handle, quint32 baud) = 0;
    virtual int setDataCharacteristics(FtdiHandle handle, FtdiWordLength bits, FtdiStopBits stop,
                                       FtdiParity parity) = 0;
    virtual int setChars(FtdiHandle handle, quint8 eventChar, bool eventEnable, quint8 errorChar,
                         bool errorEnable) = 0;
    virtual int setFlowControl(FtdiHandle handle, FtdiFlowControl mode, quint8 xon, quint8 xoff) = 0;
    virtual int setTimeouts(FtdiHandle handle, quint32 readMs, quint32 writeMs) = 0;

    // Queue state and data.
    virtual int getStatus(FtdiHandle handle, quint32& rxQueue, quint32& txQueue,
                          quint32& eventStatus) = 0;
    virtual int read(FtdiHandle handle, char* buffer, quint32 count, quint32& bytesRead) = 0;
    virtual int write(FtdiHandle handle, const char* buffer, quint32 count,
                      quint32& bytesWritten) = 0;
    virtual int purge(FtdiHandle handle, quint32 mask) = 0;

    // CBUS bit-bang: the high nibble of mask enables outputs, the low nibble
    // gives their levels.
    virtual int setBitMode(FtdiHandle handle, quint8 mask, FtdiBitMode mode) = 0;

    // The four line-control calls the controller watches. The controller
    // reads a break as one received byte.
    virtual int setRts(FtdiHandle handle) = 0;      // call A
    virtual int clrRts(FtdiHandle handle) = 0;      // call B
    virtual int setBreakOn(FtdiHandle handle) = 0;  // call C
    virtual int setBreakOff(FtdiHandle handle) = 0; // call D

    // The chip's EEPROM.
    virtual int eepromRead(FtdiHandle handle, FtdiEepromX& record, FtdiEepromStrings& strings) = 0;
    virtual int eepromProgram(FtdiHandle handle, const FtdiEepromX& record,
                              const FtdiEepromStrings& strings) = 0;

    // Lets `microseconds` of the device's time pass. Everything the link
    // waits for on the device (line time of a write, an echo, a CBUS or line
    // card switch settling) waits through this, so a device whose clock is
    // not the wall clock (the simulator, sped up or stepped by a test) takes
    // the link's pacing along with it. A real device simply sleeps.
    virtual void waitUs(qint64 microseconds);

    // The device's time in microseconds, on the clock waitUs() waits on: a
    // steady wall clock for a real device. Deadlines for the device's
    // replies are judged on it.
    virtual qint64 nowUs() const;
    static qint64 wallClockUs();

    // The process-wide driver. install() replaces (and deletes) the previous
    // one; it must be called before any controller is made, and not while a
    // device is open. instance() is null until a driver is installed.
    static void install(std::unique_ptr<FtdiDriver> driver);
    static FtdiDriver* instance();
};

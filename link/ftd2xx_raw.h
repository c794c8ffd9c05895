#pragma once
// Thin layer over the process-wide FtdiDriver: enumeration, open and close,
// line set-up, the CBUS lines that switch a VR880 between its GPS receiver and
// its line cards, raw reads and writes with the controller's echo removed, and
// the EEPROM record through which a controller is christened. Knows nothing of
// frames; CommsWorker uses it under its own mutex.

#include "link/ftdi_driver.h"

#include <QByteArray>
#include <QString>
#include <QVector>

class ftd2xxRaw {
public:
    ftd2xxRaw() = default;
    ~ftd2xxRaw();
    ftd2xxRaw(const ftd2xxRaw&) = delete;
    ftd2xxRaw& operator=(const ftd2xxRaw&) = delete;

    // Sync byte that starts every downstream frame.
    static constexpr char kSyncByte = 0x55;
    // Largest single read from the driver.
    static constexpr int kReadChunk = 512;

    // Time the line needs to carry `bufferLength` bytes (11 bits each at 9600
    // baud, rounded up) plus 2 ms of slack, in milliseconds.
    static int writeSleepMs(int bufferLength);
    // How long clearRxWithWait(n) waits for n bytes: 1.25 ms per byte, at
    // least 20 ms.
    static int echoBudgetMs(int n);
    // Longest the echo wait can poll before giving up, in milliseconds.
    static int echoWaitLimitMs(int n);

    // Enumerates the attached devices; true if there is at least one.
    bool getDeviceList();
    // The records of the last enumeration, in index order.
    const QVector<FtdiDeviceRecord>& deviceInfo() const { return m_deviceInfo; }
    int deviceCount() const { return m_deviceCount; }

    // Asks the driver to look for devices plugged or unplugged since the last
    // enumeration.
    void rescan();

    // Closes any open device, opens the one at `index` of the last
    // enumeration and puts the CBUS lines into their idle pattern.
    bool openDevice(int index);
    void close();
    bool isOpen() const { return m_open; }
    int openIndex() const { return m_openIndex; }
    // Serial number of the open device, from its enumeration record.
    int serialNumber() const { return m_serialNumber; }

    // 9600 baud, 8N2, no flow control, 20 ms timeouts; false at the first
    // failing step.
    bool configureLine();

    // Bytes in the driver's receive queue: 0 when closed, -1 when the status
    // query fails.
    int rxQueueCount();
    // Appends everything in the receive queue to `out`.
    bool read(QByteArray& out);
    // Sends 0x55 + data after a line strobe and swallows the controller's echo
    // of it. The bytes leave `data` whether or not the write succeeded, so a
    // failed frame is never sent again glued to the next one.
    bool write(QByteArray& data);
    void clearRxQueue();
    // Waits (bounded by echoBudgetMs(n)) for n bytes, then reads and discards
    // up to n bytes.
    bool clearRxWithWait(int n);

    // CBUS patterns. Each leaves the lines in a known end state:
    // idle / line cards deselected: CBUS0 low, CBUS1 high;
    // GPS selected: CBUS0 high, CBUS1 low; GPS deselected: both high;
    // line cards selected: both low.
    void cbusIdle();
    void selectGps();
    void deselectGps();
    void selectLineCards();
    void deselectLineCards();
    void gpsResetPulse();

    // Reads the EEPROM user fields; eepromSerial() is then the serial text.
    bool readEEPROM();
    QString eepromSerial() const { return m_eepromSerial; }
    // Christens the open device: description, the serial number as seven
    // digits, and the CBUS pin functions the bit-bang patterns need. Nothing
    // is programmed when the record cannot be read first, since writing back a
    // blank record would wipe the chip's USB identity. True when the
    // programming succeeded.
    bool writeUserParams(QString description, int serialNumber);

    int lastStatus() const { return m_lastStatus; }
    // Waits on the device's clock (see FtdiDriver::waitUs).
    void waitUs(qint64 microseconds);

private:
    FtdiDriver* driver() const { return FtdiDriver::instance(); }
    bool ok(int status);
    void setBits(quint8 mask);
    bool lineStrobe();
    int readEepromInto(FtdiEepromX& record, FtdiEepromStrings& strings);

    QVector<FtdiDeviceRecord> m_deviceInfo;
    int m_deviceCount = 0;
    bool m_open = false;
    FtdiHandle m_handle = nullptr;
    int m_lastStatus = FT_STATUS_OK;
    char m_readBuffer[kReadChunk] = {};
    int m_openIndex = -1;
    int m_serialNumber = 0;
    QString m_eepromSerial;
};

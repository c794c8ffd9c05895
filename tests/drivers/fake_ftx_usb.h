#pragma once
// FT-X chips in memory behind libusb's calls. A test program that links
// fake_ftx_usb.cpp defines libusb's enumeration, control and bulk functions
// itself, so libftdi1 talks to these chips instead of the USB bus: they answer
// the vendor requests the way an FT230X does and keep what was asked of them.

#include <QByteArray>
#include <QVector>

#include <memory>
#include <vector>

// One control request as the chip received it.
struct FakeControlRequest {
    quint8 request = 0;
    quint16 value = 0;
    quint16 index = 0;
};

class FakeFtx {
public:
    struct Identity {
        QByteArray manufacturer = "FTDI";
        QByteArray description = "FT230X Basic UART";
        QByteArray serial = "DA00000A";
        quint8 bus = 1;
        quint8 address = 2;
    };

    explicit FakeFtx(const Identity& identity);

    const Identity& identity() const { return m_identity; }

    // Line state as the host set it.
    int baudRate() const { return m_baudRate; }   // decoded from the divisor; -1 until set
    quint16 baudDivisorValue() const { return m_baudValue; }
    int dataBits() const { return m_dataBits; }
    int stopBitsCode() const { return m_stopBitsCode; }  // 0 one, 1 one and a half, 2 two
    int parityCode() const { return m_parityCode; }      // 0 none, 1 odd, 2 even
    bool breakOn() const { return m_breakOn; }
    int breaksSent() const { return m_breaksSent; }
    bool rts() const { return m_rts; }
    int latencyMs() const { return m_latency; }
    quint8 bitMode() const { return m_bitMode; }
    quint8 bitMask() const { return m_bitMask; }
    quint16 flowControl() const { return m_flowControl; }
    quint8 eventChar() const { return m_eventChar; }
    bool eventCharEnabled() const { return m_eventEnabled; }
    quint8 errorChar() const { return m_errorChar; }
    bool errorCharEnabled() const { return m_errorEnabled; }
    int receivePurges() const { return m_receivePurges; }
    const QVector<FakeControlRequest>& requests() const { return m_requests; }

    // Data: what the host wrote, and bytes arriving from the line.
    const QByteArray& written() const { return m_written; }
    void receive(const QByteArray& bytes) { m_rxFifo.append(bytes); }
    int pendingReceive() const { return m_rxFifo.size(); }

    // The 256-byte configuration memory, and how often a word was written
    // into the factory area (the real chip refuses those).
    QByteArray& eeprom() { return m_eeprom; }
    int eepromWordsWritten() const { return m_eepromWordsWritten; }
    int factoryAreaWrites() const { return m_factoryAreaWrites; }

    // Faults.
    void unplug() { m_unplugged = true; }
    bool unplugged() const { return m_unplugged; }
    void denyAccess(bool deny) { m_accessDenied = deny; }
    bool accessDenied() const { return m_accessDenied; }

    // libusb side, used by the fake libusb functions.
    int control(quint8 requestType, quint8 request, quint16 value, quint16 index,
                unsigned char* data, quint16 length);
    int bulkIn(unsigned char* data, int length);
    int bulkOut(const unsigned char* data, int length);

private:
    Identity m_identity;
    int m_baudRate = -1;
    quint16 m_baudValue = 0;
    int m_dataBits = 8;
    int m_stopBitsCode = 0;
    int m_parityCode = 0;
    bool m_breakOn = false;
    int m_breaksSent = 0;
    bool m_rts = false;
    int m_latency = 16;
    quint8 m_bitMode = 0;
    quint8 m_bitMask = 0;
    quint16 m_flowControl = 0;
    quint8 m_eventChar = 0;
    bool m_eventEnabled = false;
    quint8 m_errorChar = 0;
    bool m_errorEnabled = false;
    int m_receivePurges = 0;
    QVector<FakeControlRequest> m_requests;
    QByteArray m_written;
    QByteArray m_rxFifo;
    QByteArray m_eeprom;
    int m_eepromWordsWritten = 0;
    int m_factoryAreaWrites = 0;
    bool m_unplugged = false;
    bool m_accessDenied = false;
};

// The bus the fake libusb functions serve. Every test starts from reset().
class FakeUsbBus {
public:
    static FakeUsbBus& instance();

    // Removes every chip; all libusb handles must be closed by then.
    void reset();
    FakeFtx& plug(const FakeFtx::Identity& identity);
    const std::vector<std::unique_ptr<FakeFtx>>& chips() const { return m_chips; }

    // libusb_init() fails, as it does on a machine without a usable bus.
    void setInitFails(bool fails) { m_initFails = fails; }
    bool initFails() const { return m_initFails; }

    // Bookkeeping the tests use to find leaks of libusb resources.
    int liveContexts = 0;
    int openHandles = 0;
    int deviceReferences = 0;
    int liveDeviceLists = 0;
    int liveConfigDescriptors = 0;

private:
    std::vector<std::unique_ptr<FakeFtx>> m_chips;
    bool m_initFails = false;
};

// A realistic factory record of an FT230X with the given texts, with a valid
// checksum, battery-charge detection on and something in the user area.
QByteArray fakeFactoryEeprom(const QByteArray& manufacturer, const QByteArray& description,
                             const QByteArray& serial);

// The checksum the chip expects at 0xFE of such a record, computed here on
// the chip's side, apart from the backend's own arithmetic.
quint16 fakeEepromChecksum(const QByteArray& image);

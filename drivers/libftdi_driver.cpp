#include "drivers/libftdi_driver.h"

#include "drivers/ftx_eeprom_image.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>

// ftdi.h defines global names such as NONE, ODD and BITS_8: it stays in this file.
#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr int kDescriptionBufferSize = 64; // 63 characters and the terminator
constexpr int kSerialBufferSize = 16;      // 15 characters and the terminator
constexpr int kMaxDescriptionLength = kDescriptionBufferSize - 1;
constexpr int kMaxSerialLength = kSerialBufferSize - 1;

constexpr quint32 kOpenedFlag = 1;          // device list: opened by this process
constexpr quint32 kDefaultIoTimeoutMs = 20;
constexpr int kReadAheadLimit = 64 * 1024;  // beyond this the chip keeps the bytes
constexpr quint32 kWriteChunk = 64;         // one full-speed bulk packet
constexpr int kLibftdiDeviceNotFound = -3;  // ftdi_usb_open_bus_addr
constexpr int kLibftdiBadBaudRate = -1;     // ftdi_set_baudrate
constexpr int kLibftdiEepromTooSmall = -1;  // ftdi_eeprom_build: texts do not fit
constexpr ftdi_eeprom_value kCbusSettings[FtxEeprom::kCbusCount] = {CBUS_FUNCTION_0, CBUS_FUNCTION_1,
                                                      CBUS_FUNCTION_2, CBUS_FUNCTION_3};

int ioStatus(int libftdiResult)
{
    return libftdiResult < 0 ? FT_STATUS_IO_ERROR : FT_STATUS_OK;
}

bool toLibftdi(FtdiWordLength bits, ftdi_bits_type& out)
{
    switch (bits) {
    case FT_BITS_7: out = BITS_7; return true;
    case FT_BITS_8: out = BITS_8; return true;
    }
    return false;
}

bool toLibftdi(FtdiStopBits stop, ftdi_stopbits_type& out)
{
    switch (stop) {
    case FT_STOP_BITS_1: out = STOP_BIT_1; return true;
    case FT_STOP_BITS_2: out = STOP_BIT_2; return true;
    }
    return false;
}

bool toLibftdi(FtdiParity parity, ftdi_parity_type& out)
{
    switch (parity) {
    case FT_PARITY_NONE: out = NONE; return true;
    case FT_PARITY_ODD: out = ODD; return true;
    case FT_PARITY_EVEN: out = EVEN; return true;
    }
    return false;
}

// EEPROM work is slow (one control transfer per word, and the chip resets
// after writing), so it runs with longer libusb timeouts than line I/O.
class LongUsbTimeouts {
public:
    LongUsbTimeouts(ftdi_context* ctx, int timeoutMs)
        : m_ctx(ctx), m_read(ctx->usb_read_timeout), m_write(ctx->usb_write_timeout)
    {
        m_ctx->usb_read_timeout = timeoutMs;
        m_ctx->usb_write_timeout = timeoutMs;
    }
    ~LongUsbTimeouts()
    {
        m_ctx->usb_read_timeout = m_read;
        m_ctx->usb_write_timeout = m_write;
    }
    LongUsbTimeouts(const LongUsbTimeouts&) = delete;
    LongUsbTimeouts& operator=(const LongUsbTimeouts&) = delete;

private:
    ftdi_context* m_ctx;
    int m_read;
    int m_write;
};

int readEepromImage(ftdi_context* ctx, QByteArray& image)
{
    image.clear();
    if (ftdi_read_eeprom(ctx) < 0)
        return FT_STATUS_EEPROM_READ_FAILED;
    QByteArray buffer(FtxEeprom::kImageSize, '\0');
    if (ftdi_get_eeprom_buf(ctx, reinterpret_cast<unsigned char*>(buffer.data()), buffer.size()) < 0)
        return FT_STATUS_EEPROM_READ_FAILED;
    image = buffer;
    return FT_STATUS_OK;
}

} // namespace

// One open chip: its own libftdi context, the read-ahead buffer that stands
// in for the driver's receive queue, and the line as last set, which EEPROM
// programming has to put back and the break calls have to repeat.
struct LibftdiDriver::Port {
    quintptr id = 0;          // what the caller holds as the handle
    ftdi_context* ctx = nullptr;
    Location location;
    QByteArray readAhead;
    quint32 readTimeoutMs = kDefaultIoTimeoutMs;
    quint32 writeTimeoutMs = kDefaultIoTimeoutMs;

    quint32 baud = 0; // 0 until set: libftdi opens the chip at 9600
    bool framingSet = false;
    ftdi_bits_type bits = BITS_8;
    ftdi_stopbits_type stop = STOP_BIT_1;
    ftdi_parity_type parity = NONE;
    bool breakOn = false;
    bool flowSet = false;
    int flow = SIO_DISABLE_FLOW_CTRL;
    bool charsSet = false;
    quint8 eventChar = 0;
    bool eventEnable = false;
    quint8 errorChar = 0;
    bool errorEnable = false;
    bool bitModeSet = false;
    quint8 bitMask = 0;
    quint8 bitMode = BITMODE_RESET;

    Port() = default;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port()
    {
        if (ctx) {
            ftdi_usb_close(ctx); // fails harmlessly when the chip was unplugged
            ftdi_free(ctx);
        }
    }
};

LibftdiDriver::LibftdiDriver() = default;

LibftdiDriver::~LibftdiDriver()
{
    QMutexLocker lock(&m_mutex);
    m_ports.clear();
    releaseEnumerationContext();
}

void LibftdiDriver::releaseEnumerationContext()
{
    if (m_enumContext) {
        ftdi_free(m_enumContext);
        m_enumContext = nullptr;
    }
}

template <typename Op>
int LibftdiDriver::onPort(FtdiHandle handle, Op op)
{
    QMutexLocker lock(&m_mutex);
    Port* port = portFor(handle);
    return port ? op(*port) : int(FT_STATUS_INVALID_HANDLE);
}

LibftdiDriver::Port* LibftdiDriver::portFor(FtdiHandle handle) const
{
    for (const std::unique_ptr<Port>& port : m_ports) {
        if (port->id == reinterpret_cast<quintptr>(handle))
            return port.get();
    }
    return nullptr;
}

bool LibftdiDriver::isOpen(const Location& location) const
{
    return std::any_of(m_ports.begin(), m_ports.end(), [&](const std::unique_ptr<Port>& port) {
        return port->location.bus == location.bus && port->location.address == location.address;
    });
}

int LibftdiDriver::createDeviceInfoList(quint32& count)
{
    QMutexLocker lock(&m_mutex);
    count = 0;
    m_records.clear();
    m_locations.clear();

    // A separate context, because reading the texts closes whatever the
    // context had open. Without a USB bus (or without udev) libusb cannot
    // start and ftdi_new() fails: that is a machine with no device.
    if (!m_enumContext)
        m_enumContext = ftdi_new();
    if (!m_enumContext)
        return FT_STATUS_OK;

    ftdi_device_list* list = nullptr;
    const int found = ftdi_usb_find_all(m_enumContext, &list, kVendorId, kProductId);
    bool unreadable = false;
    for (ftdi_device_list* item = found > 0 ? list : nullptr; item; item = item->next) {
        char description[kDescriptionBufferSize] = {};
        char serial[kSerialBufferSize] = {};
        if (ftdi_usb_get_strings(m_enumContext, item->dev, nullptr, 0, description,
                                 kDescriptionBufferSize, serial, kSerialBufferSize) < 0) {
            description[0] = '\0';
            serial[0] = '\0';
            unreadable = true;
        }
        const Location location{libusb_get_bus_number(item->dev),
                                libusb_get_device_address(item->dev)};
        FtdiDeviceRecord record;
        record.flags = isOpen(location) ? kOpenedFlag : 0;
        record.type = FT_DEVICE_X_SERIES;
        record.id = (quint32(kVendorId) << 16) | kProductId;
        record.locationId = (quint32(location.bus) << 8) | location.address;
        record.description = QByteArray(description);
        record.serialNumber = QByteArray(serial);
        m_records.append(record);
        m_locations.append(location);
    }
    // Bus and address are all that opening needs later, so the libusb
    // references go straight back.
    ftdi_list_free(&list);

    if (unreadable)
        qWarning("LibftdiDriver: an FT-X chip is attached but its texts cannot be read; "
                 "is the udev rule for 0403:6015 installed?");
    count = static_cast<quint32>(m_records.size());
    return FT_STATUS_OK;
}

int LibftdiDriver::getDeviceInfoList(QVector<FtdiDeviceRecord>& records)
{
    QMutexLocker lock(&m_mutex);
    records = m_records;
    return FT_STATUS_OK;
}

int LibftdiDriver::rescan()
{
    // libusb reads the bus afresh on every enumeration: nothing to do.
    return FT_STATUS_OK;
}

int LibftdiDriver::open(int index, FtdiHandle& handle)
{
    QMutexLocker lock(&m_mutex);
    handle = nullptr;
    if (index < 0 || index >= m_locations.size())
        return FT_STATUS_DEVICE_NOT_FOUND;
    const Location location = m_locations.at(index);
    if (isOpen(location))
        return FT_STATUS_DEVICE_NOT_OPENED;

    // A context of its own per open chip: a libusb device taken from another
    // context would dangle once that context is freed.
    auto port = std::make_unique<Port>();
    port->location = location;
    port->ctx = ftdi_new();
    if (!port->ctx)
        return FT_STATUS_DEVICE_NOT_FOUND;
    port->ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;

    const int opened = ftdi_usb_open_bus_addr(port->ctx, location.bus, location.address);
    if (opened < 0) {
        qWarning("LibftdiDriver: cannot open the FT-X chip at bus %u address %u: %s (%d)",
                 unsigned(location.bus), unsigned(location.address),
                 ftdi_get_error_string(port->ctx), opened);
        return opened == kLibftdiDeviceNotFound ? FT_STATUS_DEVICE_NOT_FOUND
                                                : FT_STATUS_DEVICE_NOT_OPENED;
    }

    // A bulk read that times out loses its bytes, so libusb waits well past
    // the 20 ms the program asks for; the backend keeps the short timeouts
    // itself. The short latency timer makes the chip answer each read
    // within 2 ms, which is what keeps a status query quick.
    port->ctx->usb_read_timeout = kUsbTimeoutMs;
    port->ctx->usb_write_timeout = kUsbTimeoutMs;
    if (ftdi_set_latency_timer(port->ctx, kLatencyTimerMs) < 0)
        return FT_STATUS_DEVICE_NOT_OPENED;

    // Handles are serial numbers, never reused, so a handle kept after close
    // cannot reach a chip opened later.
    port->id = m_nextHandle++;
    handle = reinterpret_cast<FtdiHandle>(port->id);
    m_ports.push_back(std::move(port));
    return FT_STATUS_OK;
}

int LibftdiDriver::close(FtdiHandle handle)
{
    QMutexLocker lock(&m_mutex);
    const auto it = std::find_if(m_ports.begin(), m_ports.end(),
                                 [&](const std::unique_ptr<Port>& port) {
                                     return port->id == reinterpret_cast<quintptr>(handle);
                                 });
    if (it == m_ports.end())
        return FT_STATUS_INVALID_HANDLE;
    m_ports.erase(it);
    return FT_STATUS_OK;
}

int LibftdiDriver::applyBaudRate(Port& port, quint32 baud)
{
    if (baud == 0 || baud > quint32(INT_MAX))
        return FT_STATUS_INVALID_PARAMETER;
    // Once any bit mode is on, CBUS bit-bang included, libftdi multiplies
    // the rate by 4 (9600 would become 38400), which only the parallel
    // bit-bang modes want. The UART keeps running in CBUS mode, so the rate
    // is set as if no bit mode were on.
    const unsigned char bitbang = port.ctx->bitbang_enabled;
    port.ctx->bitbang_enabled = 0;
    const int result = ftdi_set_baudrate(port.ctx, static_cast<int>(baud));
    port.ctx->bitbang_enabled = bitbang;
    if (result == kLibftdiBadBaudRate)
        return FT_STATUS_INVALID_PARAMETER;
    if (result < 0)
        return FT_STATUS_IO_ERROR;
    port.baud = baud;
    return FT_STATUS_OK;
}

int LibftdiDriver::applyFraming(Port& port)
{
    // Framing and break travel in one request, so each repeats the other.
    return ioStatus(ftdi_set_line_property2(port.ctx, port.bits, port.stop, port.parity,
                                            port.breakOn ? BREAK_ON : BREAK_OFF));
}

int LibftdiDriver::restoreLine(Port& port)
{
    int status = FT_STATUS_OK;
    const auto keepFirstError = [&status](int result) {
        if (status == FT_STATUS_OK && result != FT_STATUS_OK)
            status = result;
    };
    keepFirstError(ioStatus(ftdi_set_latency_timer(port.ctx, kLatencyTimerMs)));
    if (port.baud != 0)
        keepFirstError(applyBaudRate(port, port.baud));
    if (port.framingSet)
        keepFirstError(applyFraming(port));
    if (port.flowSet)
        keepFirstError(ioStatus(ftdi_setflowctrl(port.ctx, port.flow)));
    if (port.charsSet) {
        keepFirstError(ioStatus(ftdi_set_event_char(port.ctx, port.eventChar, port.eventEnable)));
        keepFirstError(ioStatus(ftdi_set_error_char(port.ctx, port.errorChar, port.errorEnable)));
    }
    if (port.bitModeSet)
        keepFirstError(ioStatus(ftdi_set_bitmode(port.ctx, port.bitMask, port.bitMode)));
    return status;
}

int LibftdiDriver::setBaudRate(FtdiHandle handle, quint32 baud)
{
    return onPort(handle, [&](Port& port) -> int {
        return applyBaudRate(port, baud);
    });
}

int LibftdiDriver::setDataCharacteristics(FtdiHandle handle, FtdiWordLength bits, FtdiStopBits stop,
                                          FtdiParity parity)
{
    return onPort(handle, [&](Port& port) -> int {
        ftdi_bits_type newBits;
        ftdi_stopbits_type newStop;
        ftdi_parity_type newParity;
        if (!toLibftdi(bits, newBits) || !toLibftdi(stop, newStop) || !toLibftdi(parity, newParity))
            return FT_STATUS_INVALID_PARAMETER;

        const ftdi_bits_type oldBits = port.bits;
        const ftdi_stopbits_type oldStop = port.stop;
        const ftdi_parity_type oldParity = port.parity;
        port.bits = newBits;
        port.stop = newStop;
        port.parity = newParity;
        const int status = applyFraming(port);
        if (status != FT_STATUS_OK) {
            port.bits = oldBits;
            port.stop = oldStop;
            port.parity = oldParity;
            return status;
        }
        port.framingSet = true;
        return FT_STATUS_OK;
    });
}

int LibftdiDriver::setChars(FtdiHandle handle, quint8 eventChar, bool eventEnable, quint8 errorChar,
                            bool errorEnable)
{
    return onPort(handle, [&](Port& port) -> int {
        if (ftdi_set_event_char(port.ctx, eventChar, eventEnable) < 0
            || ftdi_set_error_char(port.ctx, errorChar, errorEnable) < 0)
            return FT_STATUS_IO_ERROR;
        port.charsSet = true;
        port.eventChar = eventChar;
        port.eventEnable = eventEnable;
        port.errorChar = errorChar;
        port.errorEnable = errorEnable;
        return FT_STATUS_OK;
    });
}

int LibftdiDriver::setFlowControl(FtdiHandle handle, FtdiFlowControl mode, quint8 xon, quint8 xoff)
{
    // XON and XOFF only matter to software flow control, which is not offered.
    Q_UNUSED(xon)
    Q_UNUSED(xoff)
    QMutexLocker lock(&m_mutex);
    Port* port = portFor(handle);
    if (!port)
        return FT_STATUS_INVALID_HANDLE;
    int flow = SIO_DISABLE_FLOW_CTRL;
    switch (mode) {
    case FT_FLOW_NONE: flow = SIO_DISABLE_FLOW_CTRL; break;
    case FT_FLOW_RTS_CTS: flow = SIO_RTS_CTS_HS; break;
    default: return FT_STATUS_INVALID_PARAMETER;
    }
    if (ftdi_setflowctrl(port->ctx, flow) < 0)
        return FT_STATUS_IO_ERROR;
    port->flowSet = true;
    port->flow = flow;
    return FT_STATUS_OK;
}

int LibftdiDriver::setTimeouts(FtdiHandle handle, quint32 readMs, quint32 writeMs)
{
    return onPort(handle, [&](Port& port) -> int {
        port.readTimeoutMs = readMs;
        port.writeTimeoutMs = writeMs;
        return FT_STATUS_OK;
    });
}

int LibftdiDriver::pollChip(Port& port)
{
    if (port.readAhead.size() >= kReadAheadLimit)
        return 0;
    // Asking libftdi for one byte makes exactly one USB transfer, which the
    // chip answers within its latency time; asking for more would loop for
    // as long as bytes keep trickling in. The rest of that transfer waits in
    // libftdi's own buffer and is taken from there without touching USB.
    unsigned char first = 0;
    const int got = ftdi_read_data(port.ctx, &first, 1);
    if (got == LIBUSB_ERROR_TIMEOUT)
        return 0;
    if (got <= 0)
        return got;
    port.readAhead.append(static_cast<char>(first));

    const int rest = static_cast<int>(port.ctx->readbuffer_remaining);
    if (rest <= 0)
        return got;
    const int at = port.readAhead.size();
    port.readAhead.resize(at + rest);
    const int more = ftdi_read_data(port.ctx, reinterpret_cast<unsigned char*>(port.readAhead.data() + at), rest);
    port.readAhead.resize(at + std::max(more, 0));
    return more < 0 ? more : got + more;
}

int LibftdiDriver::getStatus(FtdiHandle handle, quint32& rxQueue, quint32& txQueue, quint32& eventStatus)
{
    QMutexLocker lock(&m_mutex);
    rxQueue = 0;
    txQueue = 0;
    eventStatus = 0;
    Port* port = portFor(handle);
    if (!port)
        return FT_STATUS_INVALID_HANDLE;
    if (pollChip(*port) < 0)
        return FT_STATUS_IO_ERROR; // unplugged (-4) or the bus failed
    rxQueue = static_cast<quint32>(port->readAhead.size());
    return FT_STATUS_OK;
}

int LibftdiDriver::read(FtdiHandle handle, char* buffer, quint32 count, quint32& bytesRead)
{
    QMutexLocker lock(&m_mutex);
    bytesRead = 0;
    Port* port = portFor(handle);
    if (!port)
        return FT_STATUS_INVALID_HANDLE;
    if (count > 0 && !buffer)
        return FT_STATUS_INVALID_PARAMETER;

    // Wait up to the read timeout for count bytes, then hand over whatever
    // has arrived, as the D2XX read does.
    QElapsedTimer waited;
    waited.start();
    while (quint32(port->readAhead.size()) < count) {
        if (pollChip(*port) < 0)
            return FT_STATUS_IO_ERROR;
        if (quint32(port->readAhead.size()) >= count || waited.elapsed() >= qint64(port->readTimeoutMs))
            break;
    }
    const int n = static_cast<int>(std::min<quint32>(count, quint32(port->readAhead.size())));
    if (n > 0)
        std::memcpy(buffer, port->readAhead.constData(), static_cast<size_t>(n));
    port->readAhead.remove(0, n);
    bytesRead = static_cast<quint32>(n);
    return FT_STATUS_OK;
}

int LibftdiDriver::write(FtdiHandle handle, const char* buffer, quint32 count, quint32& bytesWritten)
{
    QMutexLocker lock(&m_mutex);
    bytesWritten = 0;
    Port* port = portFor(handle);
    if (!port)
        return FT_STATUS_INVALID_HANDLE;
    if (count > 0 && !buffer)
        return FT_STATUS_INVALID_PARAMETER;

    // libusb cannot be interrupted at 20 ms, so the write goes in packet-sized
    // pieces and stops between them once the write timeout has passed; the
    // short count tells the caller, as the D2XX write does.
    QElapsedTimer waited;
    waited.start();
    while (bytesWritten < count) {
        if (bytesWritten > 0 && waited.elapsed() >= qint64(port->writeTimeoutMs))
            break;
        const int chunk = static_cast<int>(std::min(count - bytesWritten, kWriteChunk));
        const int sent = ftdi_write_data(port->ctx,
                                         reinterpret_cast<const unsigned char*>(buffer + bytesWritten), chunk);
        if (sent < 0)
            return FT_STATUS_IO_ERROR;
        if (sent == 0)
            break;
        bytesWritten += static_cast<quint32>(sent);
    }
    return FT_STATUS_OK;
}

int LibftdiDriver::purge(FtdiHandle handle, quint32 mask)
{
    return onPort(handle, [&](Port& port) -> int {
        if (mask & ~quint32(FT_PURGE_RX | FT_PURGE_TX))
            return FT_STATUS_INVALID_PARAMETER;
        if (mask & FT_PURGE_RX) {
            // tciflush empties the chip's receive FIFO; the deprecated
            // purge_rx_buffer would empty the transmit one instead.
            port.readAhead.clear();
            if (ftdi_tciflush(port.ctx) < 0)
                return FT_STATUS_IO_ERROR;
        }
        if ((mask & FT_PURGE_TX) && ftdi_tcoflush(port.ctx) < 0)
            return FT_STATUS_IO_ERROR;
        return FT_STATUS_OK;
    });
}

int LibftdiDriver::setBitMode(FtdiHandle handle, quint8 mask, FtdiBitMode mode)
{
    return onPort(handle, [&](Port& port) -> int {
        if (mode != FT_BITMODE_RESET && mode != FT_BITMODE_CBUS_BITBANG)
            return FT_STATUS_INVALID_PARAMETER;
        if (ftdi_set_bitmode(port.ctx, mask, mode) < 0)
            return FT_STATUS_IO_ERROR;
        port.bitModeSet = true;
        port.bitMask = mask;
        port.bitMode = mode;
        return FT_STATUS_OK;
    });
}

int LibftdiDriver::setRts(FtdiHandle handle)
{
    return onPort(handle, [&](Port& port) -> int {
        return ioStatus(ftdi_setrts(port.ctx, 1));
    });
}

int LibftdiDriver::clrRts(FtdiHandle handle)
{
    return onPort(handle, [&](Port& port) -> int {
        return ioStatus(ftdi_setrts(port.ctx, 0));
    });
}

int LibftdiDriver::setBreakOn(FtdiHandle handle)
{
    return onPort(handle, [&](Port& port) -> int {
        port.breakOn = true;
        const int status = applyFraming(port);
        if (status != FT_STATUS_OK)
            port.breakOn = false;
        return status;
    });
}

int LibftdiDriver::setBreakOff(FtdiHandle handle)
{
    return onPort(handle, [&](Port& port) -> int {
        port.breakOn = false;
        return applyFraming(port);
    });
}

int LibftdiDriver::eepromRead(FtdiHandle handle, FtdiEepromX& record, FtdiEepromStrings& strings)
{
    return onPort(handle, [&](Port& port) -> int {
        if (record.deviceType != FT_DEVICE_X_SERIES)
            return FT_STATUS_INVALID_PARAMETER;
        if (port.ctx->type != TYPE_230X)
            return FT_STATUS_NOT_SUPPORTED;

        const LongUsbTimeouts slow(port.ctx, kEepromUsbTimeoutMs);
        QByteArray image;
        const int status = readEepromImage(port.ctx, image);
        if (status != FT_STATUS_OK)
            return status;
        // The texts come from the raw image: libftdi's own string getter crashes
        // on a record whose texts are empty.
        FtxEeprom::parse(image, record, strings);
        return FT_STATUS_OK;
    });
}

int LibftdiDriver::eepromProgram(FtdiHandle handle, const FtdiEepromX& record,
                                 const FtdiEepromStrings& strings)
{
    return onPort(handle, [&](Port& port) -> int {
        if (record.deviceType != FT_DEVICE_X_SERIES)
            return FT_STATUS_INVALID_PARAMETER;
        if (strings.description.size() > kMaxDescriptionLength || strings.serialNumber.size() > kMaxSerialLength
            || strings.manufacturer.size() > kMaxDescriptionLength)
            return FT_STATUS_INVALID_PARAMETER;
        if (port.ctx->type != TYPE_230X)
            return FT_STATUS_NOT_SUPPORTED;

        ftdi_context* ctx = port.ctx;
        const LongUsbTimeouts slow(ctx, kEepromUsbTimeoutMs);

        // libftdi builds from its decoded copy of the record, so the chip is read
        // and decoded first; the factory area read here also enters the checksum.
        QByteArray asRead;
        int status = readEepromImage(ctx, asRead);
        if (status != FT_STATUS_OK)
            return status;
        int chipSize = 0;
        if (ftdi_get_eeprom_value(ctx, CHIP_SIZE, &chipSize) < 0 || chipSize != FtxEeprom::kImageSize)
            return FT_STATUS_EEPROM_READ_FAILED;
        // A damaged checksum is no reason to refuse: the record written gets a new one.
        ftdi_eeprom_decode(ctx, 0);

        const QByteArray manufacturer = strings.manufacturer;
        const QByteArray description = strings.description;
        const QByteArray serial = strings.serialNumber;
        if (ftdi_eeprom_set_strings(ctx, manufacturer.constData(), description.constData(), serial.constData()) < 0)
            return FT_STATUS_EEPROM_WRITE_FAILED;
        const int power = std::min<int>(record.maxPower, FtxEeprom::kMaxBusPowerMa);
        bool valuesSet = ftdi_set_eeprom_value(ctx, MAX_POWER, power) == 0;
        for (int i = 0; i < FtxEeprom::kCbusCount; ++i)
            valuesSet = valuesSet
                    && ftdi_set_eeprom_value(ctx, kCbusSettings[i],
                                             record.cbusFunction[i]) == 0;
        if (!valuesSet)
            return FT_STATUS_EEPROM_WRITE_FAILED;

        const int built = ftdi_eeprom_build(ctx);
        if (built == kLibftdiEepromTooSmall)
            return FT_STATUS_INVALID_PARAMETER;
        if (built < 0)
            return FT_STATUS_EEPROM_WRITE_FAILED;
        QByteArray withNewStrings(FtxEeprom::kImageSize, '\0');
        if (ftdi_get_eeprom_buf(ctx, reinterpret_cast<unsigned char*>(withNewStrings.data()),
                                withNewStrings.size()) < 0)
            return FT_STATUS_EEPROM_WRITE_FAILED;

        // libftdi always marks an FT-X for the VCP driver and rebuilds the whole
        // configuration area from the few fields it knows; the image written
        // keeps every byte christening does not set as the chip had it, takes the
        // driver type and battery-charge setting from the record, and carries a
        // checksum for those bytes.
        const QByteArray image = FtxEeprom::christenedImage(asRead, withNewStrings, record);
        if (image.isEmpty()
            || ftdi_set_eeprom_buf(ctx, reinterpret_cast<const unsigned char*>(image.constData()), image.size()) < 0)
            return FT_STATUS_EEPROM_WRITE_FAILED;

        // Writing resets the chip and leaves its latency timer at 119 ms; the
        // line is set up again whether or not the write went through.
        const int written = ftdi_write_eeprom(ctx);
        const int restored = restoreLine(port);
        if (written < 0)
            return FT_STATUS_EEPROM_WRITE_FAILED;
        return restored;
    });
}

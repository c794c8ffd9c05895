/*
 * Stands in for libusb with C-linkage functions of the same names, so libftdi1 linked against it
 * drives simulated USB serial chips kept on a process-wide FakeUsbBus. A libusb_device pointer is
 * the FakeFtx's own address, while a libusb_device_handle is a heap FakeHandle pointing at it.
 * Control transfers go to FakeFtx::control, which records each request and updates line settings,
 * pins or a 256-byte EEPROM image; bulk transfers go to bulkIn, which drains the receive FIFO in
 * 64-byte packets, and bulkOut, which collects written bytes. Each context, device list, device
 * reference, open handle and config descriptor raises a counter on the bus and its release lowers
 * it, so an unbalanced call leaves a nonzero count. Most handle calls fail with
 * LIBUSB_ERROR_NO_DEVICE once the chip is unplugged.
 */
#include "fake_ftx_usb.h"

#include <libusb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Vendor requests of FTDI chips (host to device 0x40, device to host 0xC0).
constexpr quint8 kRequestTypeIn = 0x80;
constexpr quint8 kReset = 0x00;
constexpr quint8 kModemControl = 0x01;
constexpr quint8 kFlowControl = 0x02;
constexpr quint8 kBaudRate = 0x03;
constexpr quint8 kDataCharacteristics = 0x04;
constexpr quint8 kPollModemStatus = 0x05;
constexpr quint8 kEventChar = 0x06;
constexpr quint8 kErrorChar = 0x07;
constexpr quint8 kSetLatency = 0x09;
constexpr quint8 kGetLatency = 0x0A;
constexpr quint8 kBitMode = 0x0B;
constexpr quint8 kReadPins = 0x0C;
constexpr quint8 kReadEeprom = 0x90;
constexpr quint8 kWriteEeprom = 0x91;

constexpr quint16 kResetSio = 0;
constexpr quint16 kPurgeReceive = 2;   // what the host calls tciflush
// The high byte of a modem control value selects which lines change; RTS is updated only when bit
// 9 is set, and bit 1 then gives its level.
constexpr quint16 kRtsMask = 0x0200;
constexpr quint16 kRtsHigh = 0x0002;

constexpr int kEepromSize = 256;
constexpr int kEepromWords = kEepromSize / 2;
// EEPROM words 0x40 to 0x4F (bytes 0x80 to 0x9F) form the factory area: writes there are counted
// but ignored, and the checksum covers them.
constexpr int kFactoryFirstWord = 0x40;
constexpr int kFactoryEndWord = 0x50;

constexpr int kPacketSize = 64;
// Both bytes are prefixed to every bulk-in packet and also answer a modem status poll.
constexpr unsigned char kModemStatus0 = 0x01;
constexpr unsigned char kModemStatus1 = 0x60;

constexpr quint16 kFtdiVendor = 0x0403;
constexpr quint16 kFtxProduct = 0x6015;
constexpr quint16 kFtxRelease = 0x1000;   // how libftdi recognises an FT-X
constexpr quint8 kConfigurationValue = 1;
constexpr quint8 kStringManufacturer = 1;
constexpr quint8 kStringProduct = 2;
constexpr quint8 kStringSerial = 3;

// The divisor of a BM-type baud generator: 14 integer bits and a fraction
// code in bits 14..16, both over a 3 MHz base.
int decodeBaudRate(quint16 value, quint16 index)
{
    // Maps the three-bit fraction code to eighths of a step. Example for 9600 baud: value 0x4138
    // has integer part 312 and code 1, giving 312 * 8 + 4 = 2500 eighths, and 24000000 / 2500
    // rounds to 9600.
    static const int eighthsForCode[8] = {0, 4, 2, 1, 3, 5, 6, 7};
    // Bit 0 of index supplies bit 16 of the encoded divisor, the top bit of the fraction code.
    const quint32 encoded = value | (quint32(index & 0x1) << 16);
    // Divisors 0 and 1 are special cases that the fraction formula would not produce.
    if (encoded == 0)
        return 3000000;
    if (encoded == 1)
        return 2000000;
    const quint32 eighths = (encoded & 0x3FFF) * 8 + eighthsForCode[(encoded >> 14) & 0x7];
    // 24000000 is the 3 MHz base expressed in eighths; adding half the divisor rounds to nearest.
    return static_cast<int>((24000000 + eighths / 2) / eighths);
}

// A separate heap object per open, so each close frees exactly the allocation its open made while
// the device pointer stays the chip itself.
struct FakeHandle {
    FakeFtx* chip;
};

FakeFtx* chipOf(libusb_device* dev)
{
    // The device pointer is only ever cast back to the chip, never read as a libusb structure.
    return reinterpret_cast<FakeFtx*>(dev);
}

FakeFtx* chipOf(libusb_device_handle* handle)
{
    return handle ? reinterpret_cast<FakeHandle*>(handle)->chip : nullptr;
}

// The configuration descriptor in one allocation, so freeing it is one delete.
struct FakeConfig {
    // config must stay the first member: libusb_free_config_descriptor casts the config pointer
    // straight back to FakeConfig to delete it.
    libusb_config_descriptor config;
    libusb_interface interface;
    libusb_interface_descriptor altsetting;
    libusb_endpoint_descriptor endpoints[2];
};

// Writes a USB string descriptor at byte offset at (length byte, type 0x03, each character as a
// little-endian 16-bit unit with a zero high byte) and stores its offset and length in the pointer
// pair at pointerOffset. Example: "ABC" takes 2 + 6 = 8 bytes; both offset and length must fit in
// one byte.
void putDescriptor(QByteArray& image, int pointerOffset, int at, const QByteArray& text)
{
    const int length = 2 + 2 * text.size();
    image[pointerOffset] = static_cast<char>(at);
    image[pointerOffset + 1] = static_cast<char>(length);
    image[at] = static_cast<char>(length);
    image[at + 1] = 0x03;
    for (int i = 0; i < text.size(); ++i) {
        image[at + 2 + 2 * i] = text.at(i);
        image[at + 3 + 2 * i] = 0;
    }
}

quint16 checksumOf(const QByteArray& image)
{
    // Seed 0xAAAA, then for each word XOR it in and rotate the sum left by one bit.
    quint16 sum = 0xAAAA;
    for (int word = 0; word < kEepromWords - 1; ++word) {
        // Covers words 0x00 to 0x11, then jumps to 0x40 and runs to 0x7E; word 0x7F is the
        // checksum itself, so it is left out.
        if (word == 0x12)
            word = kFactoryFirstWord;
        // Words are little endian: low byte first.
        const quint16 value = static_cast<quint16>(quint8(image.at(2 * word)) | (quint8(image.at(2 * word + 1)) << 8));
        sum ^= value;
        sum = static_cast<quint16>((sum << 1) | (sum >> 15));
    }
    return sum;
}

} // namespace

QByteArray fakeFactoryEeprom(const QByteArray& manufacturer, const QByteArray& description,
                             const QByteArray& serial)
{
    QByteArray image(kEepromSize, '\0');
    image[0x00] = char(0x81);          // VCP driver, battery-charge detection on
    image[0x02] = char(kFtdiVendor & 0xFF);
    image[0x03] = char(kFtdiVendor >> 8);
    image[0x04] = char(kFtxProduct & 0xFF);
    image[0x05] = char(kFtxProduct >> 8);
    image[0x06] = char(kFtxRelease & 0xFF);
    image[0x07] = char(kFtxRelease >> 8);
    image[0x08] = char(0x80);          // bus powered
    image[0x09] = char(45);            // 90 mA
    image[0x0A] = char(0x0C);          // serial number on, suspend pull-downs on
    image[0x0C] = char(0x11);          // drive strength of DBUS and CBUS
    image[0x1A] = 9;                   // CBUS0 TXDEN
    image[0x1B] = 2;                   // CBUS1 RXLED
    image[0x1C] = 1;                   // CBUS2 TXLED
    image[0x1D] = 5;                   // CBUS3 SLEEP
    image[0x30] = char(0x5A);          // someone's user data
    image[0x31] = char(0xA5);
    // Bytes 0x80 to 0x9F get a pattern derived from their offset (wrapping modulo 256), so reads
    // of the factory area are distinguishable from blank memory.
    for (int i = 0x80; i < 0xA0; ++i)  // factory area
        image[i] = char(i * 7 + 3);

    // Strings start just past the factory area, each placed directly after the previous one.
    // Example: a four-character manufacturer takes 10 bytes, so the description starts at 0xAA.
    int at = 0xA0;
    putDescriptor(image, 0x0E, at, manufacturer);
    at += 2 + 2 * manufacturer.size();
    putDescriptor(image, 0x10, at, description);
    at += 2 + 2 * description.size();
    putDescriptor(image, 0x12, at, serial);

    // Computed last because it covers the string pointers (bytes 0x0E to 0x13) and the strings
    // from 0xA0 on; any earlier write would make it stale.
    const quint16 sum = checksumOf(image);
    image[0xFE] = char(sum & 0xFF);
    image[0xFF] = char(sum >> 8);
    return image;
}

quint16 fakeEepromChecksum(const QByteArray& image)
{
    // An image of the wrong size yields 0 rather than a checksum.
    return image.size() == kEepromSize ? checksumOf(image) : 0;
}

FakeFtx::FakeFtx(const Identity& identity)
    : m_identity(identity),
      m_eeprom(fakeFactoryEeprom(identity.manufacturer, identity.description, identity.serial))
{
}

int FakeFtx::control(quint8 requestType, quint8 request, quint16 value, quint16 index,
                     unsigned char* data, quint16 length)
{
    // Every request is recorded before dispatch, including those answered with a pipe error.
    m_requests.append({request, value, index});
    const bool in = (requestType & kRequestTypeIn) != 0;

    switch (request) {
    case kReset:
        // Only SIO reset and receive purge clear the receive FIFO; purges are counted separately.
        // Other reset values just succeed.
        if (value == kResetSio)
            m_rxFifo.clear();
        if (value == kPurgeReceive) {
            m_rxFifo.clear();
            ++m_receivePurges;
        }
        return 0;
    case kModemControl:
        if (value & kRtsMask)
            m_rts = (value & kRtsHigh) != 0;
        return 0;
    case kFlowControl:
        // Flow control mode arrives in the high byte of index.
        m_flowControl = index & 0xFF00;
        return 0;
    case kBaudRate:
        // The raw divisor is kept alongside the decoded rate.
        m_baudValue = value;
        m_baudRate = decodeBaudRate(value, index);
        return 0;
    // Low byte is data bits, bits 8 to 10 parity, bits 11 and 12 stop bits, bit 14 break. Breaks
    // are counted only on an off-to-on change, so resending with break still on adds nothing.
    case kDataCharacteristics: {
        m_dataBits = value & 0xFF;
        m_parityCode = (value >> 8) & 0x7;
        m_stopBitsCode = (value >> 11) & 0x3;
        const bool breakOn = ((value >> 14) & 0x1) != 0;
        if (breakOn && !m_breakOn)
            ++m_breaksSent;
        m_breakOn = breakOn;
        return 0;
    }
    case kPollModemStatus:
        // A device-to-host request with too little room, or sent host-to-device, gets a pipe error
        // as a stalled endpoint would give.
        if (!in || length < 2)
            return LIBUSB_ERROR_PIPE;
        data[0] = kModemStatus0;
        data[1] = kModemStatus1;
        return 2;
    case kEventChar:
        m_eventChar = value & 0xFF;
        m_eventEnabled = (value & 0x100) != 0;
        return 0;
    case kErrorChar:
        m_errorChar = value & 0xFF;
        m_errorEnabled = (value & 0x100) != 0;
        return 0;
    case kSetLatency:
        m_latency = value & 0xFF;
        return 0;
    case kGetLatency:
        if (!in || length < 1)
            return LIBUSB_ERROR_PIPE;
        data[0] = static_cast<unsigned char>(m_latency);
        return 1;
    case kBitMode:
        m_bitMask = value & 0xFF;
        m_bitMode = value >> 8;
        return 0;
    case kReadPins:
        if (!in || length < 1)
            return LIBUSB_ERROR_PIPE;
        // The pins read back as the low four bits of the mask last set with the bit mode request.
        data[0] = m_bitMask & 0x0F;
        return 1;
    case kReadEeprom:
        // index is a word address; 0x80 and above is past the 256-byte image.
        if (!in || length < 2 || index >= kEepromWords)
            return LIBUSB_ERROR_PIPE;
        data[0] = static_cast<unsigned char>(m_eeprom.at(2 * index));
        data[1] = static_cast<unsigned char>(m_eeprom.at(2 * index + 1));
        return 2;
    case kWriteEeprom:
        if (index >= kEepromWords)
            return LIBUSB_ERROR_PIPE;
        ++m_eepromWordsWritten;
        // Factory area writes still count in m_eepromWordsWritten and report success, but leave
        // the image unchanged.
        if (index >= kFactoryFirstWord && index < kFactoryEndWord) {
            ++m_factoryAreaWrites; // the chip ignores these
            return 0;
        }
        m_eeprom[2 * index] = static_cast<char>(value & 0xFF);
        m_eeprom[2 * index + 1] = static_cast<char>(value >> 8);
        return 0;
    default:
        return LIBUSB_ERROR_PIPE;
    }
}

int FakeFtx::bulkIn(unsigned char* data, int length)
{
    // Every packet starts with the two modem status bytes; a packet shorter
    // than 64 bytes ends the transfer.
    int produced = 0;
    // Stops once fewer than two bytes remain, so a buffer under 2 bytes yields 0 and an empty FIFO
    // yields one status-only packet of 2. Example with 100 bytes queued and length 200: a full
    // 64-byte packet carrying 62, then 38 in a 40-byte packet, which is short and ends the
    // transfer at 104.
    while (length - produced >= 2) {
        const int room = std::min(kPacketSize, length - produced);
        data[produced] = kModemStatus0;
        data[produced + 1] = kModemStatus1;
        const int n = std::min(room - 2, m_rxFifo.size());
        std::memcpy(data + produced + 2, m_rxFifo.constData(), static_cast<size_t>(n));
        m_rxFifo.remove(0, n);
        produced += 2 + n;
        // A full packet can be followed by more, as long as the buffer has room for another status
        // pair.
        if (2 + n < kPacketSize)
            break;
    }
    return produced;
}

int FakeFtx::bulkOut(const unsigned char* data, int length)
{
    // Always accepts the whole buffer; the bytes accumulate for later inspection.
    m_written.append(reinterpret_cast<const char*>(data), length);
    return length;
}

FakeUsbBus& FakeUsbBus::instance()
{
    // Function-local static, so every fake libusb call and every test share one bus.
    static FakeUsbBus bus;
    return bus;
}

void FakeUsbBus::reset()
{
    // Destroys every chip but leaves the bus's live counters untouched.
    m_chips.clear();
    m_initFails = false;
}

FakeFtx& FakeUsbBus::plug(const FakeFtx::Identity& identity)
{
    // unique_ptr keeps each chip at a fixed address as the vector grows, which matters because
    // device pointers are those addresses.
    m_chips.push_back(std::make_unique<FakeFtx>(identity));
    return *m_chips.back();
}

// ---- libusb, as libftdi1 sees it -------------------------------------------

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** ctx)
{
    FakeUsbBus& bus = FakeUsbBus::instance();
    if (bus.initFails())
        return LIBUSB_ERROR_OTHER;
    // The context is a heap int only so libusb_exit has something to delete; liveContexts counts
    // even when ctx is null.
    if (ctx)
        *ctx = reinterpret_cast<libusb_context*>(new int(0));
    ++bus.liveContexts;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx)
{
    delete reinterpret_cast<int*>(ctx);
    --FakeUsbBus::instance().liveContexts;
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list)
{
    FakeUsbBus& bus = FakeUsbBus::instance();
    std::vector<FakeFtx*> present;
    for (const std::unique_ptr<FakeFtx>& chip : bus.chips()) {
        if (!chip->unplugged())
            present.push_back(chip.get());
    }
    // One extra zeroed slot terminates the list, which libusb_free_device_list walks to find its
    // end.
    auto** devices = static_cast<libusb_device**>(std::calloc(present.size() + 1, sizeof(libusb_device*)));
    for (size_t i = 0; i < present.size(); ++i) {
        // Unplugged chips are left out; each listed device takes one reference.
        devices[i] = reinterpret_cast<libusb_device*>(present[i]);
        ++bus.deviceReferences;
    }
    *list = devices;
    ++bus.liveDeviceLists;
    return static_cast<ssize_t>(present.size());
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices)
{
    if (!list)
        return;
    FakeUsbBus& bus = FakeUsbBus::instance();
    if (unref_devices) {
        // Walks to the null terminator, dropping one reference per device.
        for (libusb_device** dev = list; *dev; ++dev)
            --bus.deviceReferences;
    }
    std::free(list);
    --bus.liveDeviceLists;
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev)
{
    ++FakeUsbBus::instance().deviceReferences;
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device*)
{
    --FakeUsbBus::instance().deviceReferences;
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device*, libusb_device_descriptor* desc)
{
    // Every chip reports the same descriptor; only bus number and address, taken from its
    // identity, tell chips apart.
    std::memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 8;
    desc->idVendor = kFtdiVendor;
    desc->idProduct = kFtxProduct;
    desc->bcdDevice = kFtxRelease;
    desc->iManufacturer = kStringManufacturer;
    desc->iProduct = kStringProduct;
    desc->iSerialNumber = kStringSerial;
    desc->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev)
{
    return chipOf(dev)->identity().bus;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev)
{
    return chipOf(dev)->identity().address;
}

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** dev_handle)
{
    FakeFtx* chip = chipOf(dev);
    if (chip->unplugged())
        return LIBUSB_ERROR_NO_DEVICE;
    if (chip->accessDenied())
        return LIBUSB_ERROR_ACCESS;
    *dev_handle = reinterpret_cast<libusb_device_handle*>(new FakeHandle{chip});
    FakeUsbBus& bus = FakeUsbBus::instance();
    ++bus.openHandles;
    ++bus.deviceReferences;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* dev_handle)
{
    if (!dev_handle)
        return;
    delete reinterpret_cast<FakeHandle*>(dev_handle);
    FakeUsbBus& bus = FakeUsbBus::instance();
    --bus.openHandles;
    --bus.deviceReferences;
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* dev_handle, uint8_t desc_index,
                                                   unsigned char* data, int length)
{
    FakeFtx* chip = chipOf(dev_handle);
    if (chip->unplugged())
        return LIBUSB_ERROR_NO_DEVICE;
    QByteArray text;
    switch (desc_index) {
    case kStringManufacturer: text = chip->identity().manufacturer; break;
    case kStringProduct: text = chip->identity().description; break;
    case kStringSerial: text = chip->identity().serial; break;
    default: return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (length <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Truncated to length minus one to leave room for the terminator; returns the count without
    // it. Example: a three-character text with length 3 gives two characters and a nul, returning
    // 2.
    const int n = std::min(text.size(), length - 1);
    std::memcpy(data, text.constData(), static_cast<size_t>(n));
    data[n] = '\0';
    return n;
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device*, uint8_t, libusb_config_descriptor** config)
{
    auto* fake = new FakeConfig();
    std::memset(fake, 0, sizeof *fake);
    for (int i = 0; i < 2; ++i) {
        fake->endpoints[i].bLength = LIBUSB_DT_ENDPOINT_SIZE;
        fake->endpoints[i].bDescriptorType = LIBUSB_DT_ENDPOINT;
        // 0x81 is the bulk IN endpoint and 0x02 the bulk OUT, both with 64-byte packets to match
        // bulkIn.
        fake->endpoints[i].bEndpointAddress = i == 0 ? 0x81 : 0x02;
        fake->endpoints[i].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
        fake->endpoints[i].wMaxPacketSize = kPacketSize;
    }
    fake->altsetting.bLength = LIBUSB_DT_INTERFACE_SIZE;
    fake->altsetting.bDescriptorType = LIBUSB_DT_INTERFACE;
    fake->altsetting.bNumEndpoints = 2;
    fake->altsetting.bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
    fake->altsetting.endpoint = fake->endpoints;
    fake->interface.altsetting = &fake->altsetting;
    fake->interface.num_altsetting = 1;
    fake->config.bLength = LIBUSB_DT_CONFIG_SIZE;
    fake->config.bDescriptorType = LIBUSB_DT_CONFIG;
    fake->config.bNumInterfaces = 1;
    fake->config.bConfigurationValue = kConfigurationValue;
    // Configuration units are 2 mA, matching the 90 mA set in the EEPROM image.
    fake->config.MaxPower = 45;
    fake->config.interface = &fake->interface;
    *config = &fake->config;
    ++FakeUsbBus::instance().liveConfigDescriptors;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_free_config_descriptor(libusb_config_descriptor* config)
{
    if (!config)
        return;
    delete reinterpret_cast<FakeConfig*>(config);
    --FakeUsbBus::instance().liveConfigDescriptors;
}

int LIBUSB_CALL libusb_get_configuration(libusb_device_handle* dev_handle, int* config)
{
    if (chipOf(dev_handle)->unplugged())
        return LIBUSB_ERROR_NO_DEVICE;
    *config = kConfigurationValue;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_set_configuration(libusb_device_handle* dev_handle, int)
{
    return chipOf(dev_handle)->unplugged() ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle*, int)
{
    return LIBUSB_ERROR_NOT_FOUND; // no kernel driver bound in here
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int)
{
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* dev_handle, int)
{
    return chipOf(dev_handle)->unplugged() ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* dev_handle, int)
{
    return chipOf(dev_handle)->unplugged() ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* dev_handle, uint8_t request_type,
                                        uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                        unsigned char* data, uint16_t wLength, unsigned int)
{
    FakeFtx* chip = chipOf(dev_handle);
    if (chip->unplugged())
        return LIBUSB_ERROR_NO_DEVICE;
    return chip->control(request_type, bRequest, wValue, wIndex, data, wLength);
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* dev_handle, unsigned char endpoint,
                                     unsigned char* data, int length, int* actual_length, unsigned int)
{
    FakeFtx* chip = chipOf(dev_handle);
    // Zeroed first so a failed transfer reports no bytes moved.
    if (actual_length)
        *actual_length = 0;
    if (chip->unplugged())
        return LIBUSB_ERROR_NO_DEVICE;
    // The direction bit of the endpoint picks the path; the transfer succeeds even when bulkIn
    // returns fewer bytes than asked.
    const int moved = (endpoint & LIBUSB_ENDPOINT_IN) ? chip->bulkIn(data, length)
                                                      : chip->bulkOut(data, length);
    if (actual_length)
        *actual_length = moved;
    return LIBUSB_SUCCESS;
}

// libftdi's asynchronous calls are not used by the backend; should one be
// reached, it fails instead of handing a fake context to the real libusb.
libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int)
{
    return nullptr;
}

void LIBUSB_CALL libusb_free_transfer(libusb_transfer*) {}

int LIBUSB_CALL libusb_submit_transfer(libusb_transfer*)
{
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_cancel_transfer(libusb_transfer*)
{
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context*, struct timeval*)
{
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context*, struct timeval*, int*)
{
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

} // extern "C"

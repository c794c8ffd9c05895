/*
 * Reads and rebuilds the 256-byte FT-X EEPROM image as plain bytes. parse gathers ids, power, CBUS
 * functions, option bits and the three texts through readString. checksum folds the configuration
 * words with XOR and a one-bit left rotation. christenedImage merges a chip's image with new texts
 * and record fields and finishes with storeChecksum, so checksumValid holds for its result. Each
 * function checks for an image of exactly kImageSize bytes first and otherwise returns empty,
 * default or false results, or changes nothing.
 */
#include "drivers/ftx_eeprom_image.h"

#include <algorithm>

namespace FtxEeprom {

namespace {

constexpr int kDescriptorHeaderBytes = 2;     // bLength, bDescriptorType
constexpr quint16 kChecksumSeed = 0xAAAA;
// These are word indices, not byte offsets: word 0x12 is byte 0x24 and word 0x40 is byte 0x80, so
// the skip covers exactly the user area.
constexpr int kFirstUncheckedWord = 0x12;
constexpr int kFirstCheckedFactoryWord = 0x40;

quint8 byteAt(const QByteArray& image, int offset)
{
    return static_cast<quint8>(image.at(offset));
}

quint16 wordAt(const QByteArray& image, int offset)
{
    // Little-endian: bytes 0x34 then 0x12 give 0x1234.
    return static_cast<quint16>(byteAt(image, offset) | (byteAt(image, offset + 1) << 8));
}

void putWord(QByteArray& image, int offset, quint16 value)
{
    image[offset] = static_cast<char>(value & 0xFF);
    image[offset + 1] = static_cast<char>(value >> 8);
}

void copyRange(QByteArray& to, const QByteArray& from, int begin, int end)
{
    for (int i = begin; i < end; ++i)
        to[i] = from.at(i);
}

} // namespace

QByteArray readString(const QByteArray& image, int pointerOffset)
{
    if (image.size() != kImageSize || pointerOffset < 0 || pointerOffset + 1 >= kImageSize)
        return {};
    // The pair holds the descriptor's offset, then its length in bytes including the two header
    // bytes.
    const int offset = byteAt(image, pointerOffset);
    const int length = byteAt(image, pointerOffset + 1);
    // A pointer into the configuration words, or a descriptor running into
    // the checksum, is a damaged record: show nothing rather than garbage.
    if (length < kDescriptorHeaderBytes || offset < kStringAreaStart
        || offset + length > kChecksumOffset)
        return {};

    QByteArray text;
    // A length of 10 gives 4 characters; an odd length drops its last byte.
    const int characters = (length - kDescriptorHeaderBytes) / 2;
    for (int i = 0; i < characters; ++i) {
        const char c = image.at(offset + kDescriptorHeaderBytes + 2 * i); // UTF-16LE, ASCII half
        // A NUL character ends the text early.
        if (c == '\0')
            break;
        text.append(c);
    }
    return text;
}

void parse(const QByteArray& image, FtdiEepromX& record, FtdiEepromStrings& strings)
{
    // Reset first, so an image of the wrong size leaves default values rather than earlier
    // contents.
    record = FtdiEepromX();
    strings = FtdiEepromStrings();
    if (image.size() != kImageSize)
        return;

    const quint8 options = byteAt(image, kOptionsOffset);
    record.deviceType = FT_DEVICE_X_SERIES;
    record.vendorId = wordAt(image, kVendorIdOffset);
    record.productId = wordAt(image, kProductIdOffset);
    // The byte counts 2 mA units: a stored 250 gives 500 mA.
    record.maxPower = static_cast<quint16>(byteAt(image, kMaxPowerOffset) * kMaxPowerUnitMa);
    for (int i = 0; i < kCbusCount; ++i)
        record.cbusFunction[i] = byteAt(image, kCbusOffset + i);
    record.batteryChargeEnable = (options & kBatteryChargeBit) != 0;
    record.driverType = (options & kVcpDriverBit) ? FT_DRIVER_VCP : FT_DRIVER_D2XX;

    strings.manufacturer = readString(image, kManufacturerPointer);
    strings.description = readString(image, kDescriptionPointer);
    strings.serialNumber = readString(image, kSerialPointer);
    // FT-X records carry no separate manufacturer id; it stays empty.
}

quint16 checksum(const QByteArray& image)
{
    quint16 sum = kChecksumSeed;
    if (image.size() != kImageSize)
        return sum;
    // Word 0x7F holds the checksum itself, so the loop stops just before it.
    const int lastWord = kChecksumOffset / 2;
    for (int word = 0; word < lastWord; ++word) {
        // On reaching word 0x12 the loop jumps straight to 0x40, so it folds 18 low words plus the
        // 63 words 0x40..0x7E.
        if (word == kFirstUncheckedWord)
            word = kFirstCheckedFactoryWord;
        sum ^= wordAt(image, word * 2);
        // Rotates left by one bit: 0x8001 becomes 0x0003.
        sum = static_cast<quint16>((sum << 1) | (sum >> 15));
    }
    return sum;
}

void storeChecksum(QByteArray& image)
{
    if (image.size() == kImageSize)
        putWord(image, kChecksumOffset, checksum(image));
}

bool checksumValid(const QByteArray& image)
{
    return image.size() == kImageSize && wordAt(image, kChecksumOffset) == checksum(image);
}

QByteArray christenedImage(const QByteArray& asRead, const QByteArray& withNewStrings,
                           const FtdiEepromX& record)
{
    if (asRead.size() != kImageSize || withNewStrings.size() != kImageSize)
        return {};

    // Starting from the bytes read keeps the factory area and every unlisted field unchanged.
    QByteArray image = asRead;

    copyRange(image, withNewStrings, kManufacturerPointer, kStringPointersEnd);
    copyRange(image, withNewStrings, kStringAreaStart, kChecksumOffset);
    // Only the use-serial bit comes from the new image; the other peripheral-control bits stay as
    // read.
    const quint8 useSerial = byteAt(withNewStrings, kPeripheralControlOffset) & kUseSerialBit;
    image[kPeripheralControlOffset] = static_cast<char>(
            (byteAt(image, kPeripheralControlOffset) & ~kUseSerialBit) | useSerial);

    // Both bits are cleared first, so a false field in record clears a bit the chip had set.
    quint8 options = byteAt(image, kOptionsOffset) & ~(kBatteryChargeBit | kVcpDriverBit);
    if (record.batteryChargeEnable)
        options |= kBatteryChargeBit;
    if (record.driverType == FT_DRIVER_VCP)
        options |= kVcpDriverBit;
    image[kOptionsOffset] = static_cast<char>(options);

    // Zero ids would make the chip unfindable: keep what it had.
    if (record.vendorId != 0)
        putWord(image, kVendorIdOffset, record.vendorId);
    if (record.productId != 0)
        putWord(image, kProductIdOffset, record.productId);

    // Clamped, then halved: 600 mA becomes 500 and is stored as 250; an odd 101 truncates to 50.
    const quint16 power = std::min(record.maxPower, kMaxBusPowerMa);
    image[kMaxPowerOffset] = static_cast<char>(power / kMaxPowerUnitMa);

    for (int i = 0; i < kCbusCount; ++i)
        image[kCbusOffset + i] = static_cast<char>(record.cbusFunction[i]);

    // Computed last, so the checksum covers every edit above.
    storeChecksum(image);
    return image;
}

} // namespace FtxEeprom

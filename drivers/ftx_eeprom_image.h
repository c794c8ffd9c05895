#pragma once
// The 256-byte configuration image of an FT-X chip's EEPROM: its fields and
// texts, its checksum, and the image christening writes back. Pure functions
// over bytes, so the rules are checked without a chip.

#include "link/ftdi_driver.h"

#include <QByteArray>

namespace FtxEeprom {

constexpr int kImageSize = 256;

// Byte 0: chip options. Bit 0 turns battery-charge detection on; bit 7 makes
// Windows load the virtual COM port driver instead of D2XX.
constexpr int kOptionsOffset = 0x00;
constexpr quint8 kBatteryChargeBit = 0x01;
constexpr quint8 kVcpDriverBit = 0x80;

constexpr int kVendorIdOffset = 0x02;
constexpr int kProductIdOffset = 0x04;
constexpr int kMaxPowerOffset = 0x09;       // in units of 2 mA
constexpr int kMaxPowerUnitMa = 2;
constexpr quint16 kMaxBusPowerMa = 500;     // the most a USB 2.0 port grants
constexpr int kPeripheralControlOffset = 0x0A;
constexpr quint8 kUseSerialBit = 0x08;

// Each text is a USB string descriptor somewhere in the string area; these
// pairs hold its offset and its length in bytes (descriptor header included).
constexpr int kManufacturerPointer = 0x0E;
constexpr int kDescriptionPointer = 0x10;
constexpr int kSerialPointer = 0x12;
constexpr int kStringPointersEnd = 0x14;

constexpr int kCbusOffset = 0x1A;           // CBUS0..CBUS3, one byte each
constexpr int kCbusCount = 4;

// Words 0x12..0x3F are a free user area outside the checksum; the factory
// area 0x80..0x9F cannot be written but is part of the checksum.
constexpr int kUserAreaStart = 0x24;
constexpr int kUserAreaEnd = 0x80;
constexpr int kFactoryAreaStart = 0x80;
constexpr int kFactoryAreaEnd = 0xA0;
constexpr int kStringAreaStart = 0xA0;
constexpr int kChecksumOffset = 0xFE;

// The text a descriptor pointer pair names; empty when the pair is unset or
// points outside the string area.
QByteArray readString(const QByteArray& image, int pointerOffset);

// The fields and texts the program uses. image must be kImageSize bytes.
void parse(const QByteArray& image, FtdiEepromX& record, FtdiEepromStrings& strings);

// The chip's checksum over the configuration words (0x00..0x11, 0x40..0x7E).
quint16 checksum(const QByteArray& image);
void storeChecksum(QByteArray& image);
bool checksumValid(const QByteArray& image);

// The image to write when christening: the image read from the chip with the
// texts (string area and pointers) taken from withNewStrings, and maximum
// power, CBUS functions, battery-charge detection, driver type and the USB ids
// taken from record. Every other byte stays as read, and the checksum is
// recomputed. Empty when either image has the wrong size.
QByteArray christenedImage(const QByteArray& asRead, const QByteArray& withNewStrings,
                           const FtdiEepromX& record);

} // namespace FtxEeprom

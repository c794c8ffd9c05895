#pragma once
// The line card's 64-byte information segment (INFOA, at 0x10C0): a checksum
// word and tag-length-value records holding the product record (platform,
// serial number, bootloader password) and the processor's calibration values.
// Plain data: it is read from the card, changed here and written back.

#include <QByteArray>
#include <QList>
#include <QtGlobal>

class FirmwareImage;

class InfoASegment
{
public:
    static constexpr quint16 kAddress = 0x10C0;
    static constexpr int kSize = 64;
    static constexpr int kPasswordSize = 16;

    static constexpr quint8 kTagProduct = 0xC0;
    static constexpr quint8 kTagExtension = 0xC1;
    static constexpr quint8 kTagAdcCalibration = 0x10;
    static constexpr quint8 kTagEmpty = 0xFE;
    static constexpr quint8 kTagClockCalibration = 0x01;
    static constexpr quint8 kErased = 0xFF;

    // Platform (2), serial (4), password (16).
    static constexpr int kProductRecordSize = 22;
    // Byte 0, byte 1, a 32-bit value.
    static constexpr int kExtensionRecordSize = 6;

    // Fills the model from the bytes read from the card. Erased record headers
    // at the standard positions are restored, and the calibration records get
    // this product's fixed values. A reply that is not 64 bytes long is not a
    // segment: the model then holds an erased segment and false is returned.
    // A stored checksum that does not match is accepted (see checksumMatched).
    bool parse(const QByteArray &bytes);

    // Puts the product and extension fields back into their records. When the
    // records cannot hold a full product record, the segment is laid out anew
    // in the standard layout, so the segment written is always 64 bytes.
    void rebuild();

    // The segment image to write: checksum, then every record as tag, length,
    // data.
    QByteArray serialise() const;

    // Prepares the segment for a newly initialised card: the platform of the
    // loaded image (or 4.0 for a card that had no product record and no image
    // to take it from), the given serial number and password, then rebuild().
    void prepareForNewCard(quint32 newSerial, const QByteArray &newPassword, const FirmwareImage &image);

    // Replaces the stored password with `secret` and rebuilds, only when both
    // are 16 bytes long. Returns whether it did.
    bool installPassword(const QByteArray &secret);

    // The checksum the segment should carry: two's complement of the XOR of
    // the little-endian words from offset 2 to the end.
    static quint16 checksum(const QByteArray &segment);

    // Fields of the model.
    QList<QByteArray> records;  // record data, in segment order
    QByteArray tags;            // tag of each record, parallel to records
    bool productPresent = false;
    quint8 platformMajor = 0;
    quint8 platformMinor = 0;
    quint32 serial = 0;         // as the card means it (stored inverted)
    QByteArray password;
    bool extensionPresent = false;
    quint8 extension0 = 0;
    quint8 extension1 = 0;
    quint32 extensionValue = 0;
    bool checksumMatched = false; // the last parsed segment carried its correct checksum

private:
    int indexOfTag(quint8 tag) const;
    int recordBytes() const;
    void useStandardLayout();
};

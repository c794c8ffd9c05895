#include "updater/info_a_segment.h"
#include "updater/updater_log.h"

#include "updater/firmware_image.h"

#include <QDebug>

namespace {

// The standard layout: where each record header sits, and its tag and length.
struct StandardRecord
{
    int offset;
    quint8 tag;
    quint8 length;
};
constexpr StandardRecord kStandardLayout[] = {
    {2, InfoASegment::kTagProduct, InfoASegment::kProductRecordSize},
    {26, InfoASegment::kTagAdcCalibration, 16},
    {44, InfoASegment::kTagEmpty, 8},
    {54, InfoASegment::kTagClockCalibration, 8},
};

// The first record starts after the checksum word.
constexpr int kFirstRecordOffset = 2;

// This product's line cards always carry these calibration values; whatever
// the segment held before is replaced by them.
const QByteArray kAdcCalibration =
    QByteArray::fromHex("00800000" "6C7FE602" "7003D37F" "BB010E02");
const QByteArray kClockCalibration = QByteArray::fromHex("918F968E8580C086");

// A byte of a record that may be shorter than its layout says; what is not
// there reads as erased flash.
quint8 byteAt(const QByteArray &record, int i, quint8 missing = InfoASegment::kErased)
{
    return i < record.size() ? quint8(record.at(i)) : missing;
}

quint32 le32At(const QByteArray &record, int i, quint8 missing)
{
    quint32 v = 0;
    for (int k = 3; k >= 0; --k)
        v = (v << 8) | byteAt(record, i + k, missing);
    return v;
}

void putLe32(QByteArray &out, quint32 v)
{
    for (int k = 0; k < 4; ++k)
        out.append(char((v >> (8 * k)) & 0xFF));
}

// Writes `bytes` over the start of `record` without changing its length: the
// segment is a fixed 64 bytes and records must not grow into each other.
void overwriteStart(QByteArray &record, const QByteArray &bytes)
{
    const int n = qMin(record.size(), bytes.size());
    for (int i = 0; i < n; ++i)
        record[i] = bytes.at(i);
}

} // namespace

quint16 InfoASegment::checksum(const QByteArray &segment)
{
    quint16 x = 0;
    for (int i = kFirstRecordOffset; i < segment.size(); i += 2) {
        const quint16 low = quint8(segment.at(i));
        const quint16 high = i + 1 < segment.size() ? quint8(segment.at(i + 1)) : 0;
        x ^= quint16(low | (high << 8));
    }
    return quint16(0x10000 - x);
}

bool InfoASegment::parse(const QByteArray &bytes)
{
    qCDebug(lcUpdater).noquote() << "INFOA in hex:" << bytes.toHex(' ');

    if (bytes.size() != kSize) {
        // Not a segment. Model an erased one rather than keep whatever an
        // earlier card had, so nothing stale is written back.
        parse(QByteArray(kSize, char(kErased)));
        return false;
    }

    const quint16 stored = quint16(quint8(bytes.at(0)) | (quint8(bytes.at(1)) << 8));
    checksumMatched = stored == checksum(bytes);

    // An erased record header means the segment never held one there: put the
    // standard one back so the records can be found and rewritten.
    QByteArray segment = bytes;
    for (const StandardRecord &standard : kStandardLayout) {
        if (quint8(segment.at(standard.offset)) == kErased) {
            segment[standard.offset] = char(standard.tag);
            segment[standard.offset + 1] = char(standard.length);
        }
    }

    records.clear();
    tags.clear();
    bool malformed = false;
    int offset = kFirstRecordOffset;
    while (offset < segment.size()) {
        if (offset + 1 >= segment.size()) {
            // A tag with no room for its length byte.
            malformed = true;
            break;
        }
        const quint8 tag = quint8(segment.at(offset));
        const int length = quint8(segment.at(offset + 1));
        // A length running past the end keeps only the bytes that are there.
        tags.append(char(tag));
        records.append(segment.mid(offset + 2, length));
        offset += length + 2;
    }

    productPresent = false;
    platformMajor = 0;
    platformMinor = 0;
    serial = 0;
    password.clear();
    int product = indexOfTag(kTagProduct);
    if (product < 0 && !tags.isEmpty() && quint8(tags.at(0)) == kTagEmpty)
        product = 0;
    if (product >= 0) {
        productPresent = true;
        const QByteArray &record = records.at(product);
        const bool erased = record.count(char(kErased)) == record.size();
        platformMajor = erased ? 0 : byteAt(record, 0);
        platformMinor = byteAt(record, 1);
        serial = ~le32At(record, 2, kErased);
        password = record.mid(6, kPasswordSize);
    }

    extensionPresent = false;
    extension0 = 0;
    extension1 = 0;
    extensionValue = 0;
    const int extension = indexOfTag(kTagExtension);
    if (extension >= 0) {
        extensionPresent = true;
        const QByteArray &record = records.at(extension);
        extension0 = byteAt(record, 0, 0);
        extension1 = byteAt(record, 1, 0);
        extensionValue = le32At(record, 2, 0);
    }

    const int adc = indexOfTag(kTagAdcCalibration);
    if (adc >= 0)
        records[adc] = kAdcCalibration;
    const int clock = indexOfTag(kTagClockCalibration);
    if (clock >= 0)
        records[clock] = kClockCalibration;

    if (malformed || recordBytes() != kSize - kFirstRecordOffset)
        useStandardLayout();
    return true;
}

void InfoASegment::rebuild()
{
    if (productPresent) {
        int product = indexOfTag(kTagProduct);
        if (product < 0 && !tags.isEmpty() && quint8(tags.at(0)) == kTagEmpty) {
            tags[0] = char(kTagProduct);
            product = 0;
        }
        if (product < 0 || records.at(product).size() < kProductRecordSize) {
            // No record that can hold the serial number and the whole
            // password: a card initialised without them could not be logged
            // into again.
            useStandardLayout();
        } else {
            QByteArray data;
            data.append(char(platformMajor));
            data.append(char(platformMinor));
            putLe32(data, ~serial);
            data.append(password.left(kPasswordSize));
            data.append(QByteArray(kPasswordSize - qMin(password.size(), kPasswordSize), char(kErased)));
            overwriteStart(records[product], data);
        }
    }

    if (extensionPresent) {
        const int extension = indexOfTag(kTagExtension);
        if (extension >= 0) {
            QByteArray data;
            data.append(char(extension0));
            data.append(char(extension1));
            putLe32(data, extensionValue);
            overwriteStart(records[extension], data);
        }
    }
}

QByteArray InfoASegment::serialise() const
{
    QByteArray out(kFirstRecordOffset, '\0');
    for (int i = 0; i < records.size(); ++i) {
        out.append(tags.at(i));
        out.append(char(records.at(i).size()));
        out.append(records.at(i));
    }
    const quint16 sum = checksum(out);
    out[0] = char(sum & 0xFF);
    out[1] = char(sum >> 8);
    return out;
}

void InfoASegment::prepareForNewCard(quint32 newSerial, const QByteArray &newPassword, const FirmwareImage &image)
{
    if (!productPresent) {
        platformMajor = 4;
        platformMinor = 0;
    }
    if (image.loaded()) {
        platformMajor = image.platformMajor();
        platformMinor = image.platformMinor();
    }
    serial = newSerial;
    productPresent = true;
    password = newPassword;
    rebuild();
}

bool InfoASegment::installPassword(const QByteArray &secret)
{
    if (secret.size() != kPasswordSize || password.size() != kPasswordSize)
        return false;
    password = secret;
    rebuild();
    return true;
}

int InfoASegment::indexOfTag(quint8 tag) const
{
    return tags.indexOf(char(tag));
}

int InfoASegment::recordBytes() const
{
    int total = 0;
    for (const QByteArray &record : records)
        total += 2 + record.size();
    return total;
}

void InfoASegment::useStandardLayout()
{
    // The product record is filled by rebuild(); an extension record has no
    // place in this layout and is given up.
    tags.clear();
    records.clear();
    for (const StandardRecord &standard : kStandardLayout) {
        tags.append(char(standard.tag));
        if (standard.tag == kTagAdcCalibration)
            records.append(kAdcCalibration);
        else if (standard.tag == kTagClockCalibration)
            records.append(kClockCalibration);
        else
            records.append(QByteArray(standard.length, char(kErased)));
    }
    extensionPresent = false;
    if (productPresent)
        rebuild();
}

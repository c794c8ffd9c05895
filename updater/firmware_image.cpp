#include "updater/firmware_image.h"
#include "updater/updater_log.h"

#include <QDebug>
#include <QFile>
#include <QStringList>

// The images live in this static library's resources. Nothing else refers to
// the generated resource object, so the linker would drop it unless the code
// that opens the images asks for it.
static void initFirmwareResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(firmware);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

const QString kHeaderPrefix = QStringLiteral("#:");
const QChar kAddressPrefix = QLatin1Char('@');
const QChar kEndMarker = QLatin1Char('q');

const QString kKeyCryptoIv = QStringLiteral("CRYPTO_IV");
const QString kKeyMinimumFlash = QStringLiteral("MINIMUM_FLASH");
const QString kKeyMinimumSram = QStringLiteral("MINIMUM_SRAM");
const QString kKeyPlatformId = QStringLiteral("PLATFORM_ID");

// A shipped image is about 26 KB; anything far larger is not an image.
constexpr qint64 kMaxImageFileSize = 1024 * 1024;

// One byte written as hexadecimal digits, nothing else: no sign, no prefix, no
// blanks, and no value that a byte cannot hold (it would be cut silently).
bool hexByte(const QString &token, quint8 *value)
{
    constexpr int kMaxDigits = 4; // leading zeros are harmless, more is noise
    if (token.isEmpty() || token.size() > kMaxDigits)
        return false;
    uint v = 0;
    for (const QChar c : token) {
        const ushort u = c.unicode();
        int digit = -1;
        if (u >= '0' && u <= '9')
            digit = u - '0';
        else if (u >= 'a' && u <= 'f')
            digit = u - 'a' + 10;
        else if (u >= 'A' && u <= 'F')
            digit = u - 'A' + 10;
        if (digit < 0)
            return false;
        v = v * 16 + uint(digit);
    }
    if (v > 0xFF)
        return false;
    *value = quint8(v);
    return true;
}

// Lines as a text reader sees them: split at LF, one CR before the LF dropped,
// and no extra empty line after a final line ending.
QStringList splitLines(const QByteArray &text)
{
    QList<QByteArray> raw = text.split('\n');
    if (!raw.isEmpty() && raw.last().isEmpty())
        raw.removeLast();
    QStringList lines;
    lines.reserve(raw.size());
    for (QByteArray &line : raw) {
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(QString::fromUtf8(line));
    }
    return lines;
}

} // namespace

namespace FirmwareHex {

QByteArray toBytes(const QString &text, bool *ok)
{
    QByteArray bytes;
    // Splitting keeps empty parts, so a doubled, leading or trailing space
    // yields an empty token and fails.
    const QStringList tokens = text.split(QLatin1Char(' '));
    bytes.reserve(tokens.size());
    for (const QString &token : tokens) {
        quint8 value = 0;
        if (!hexByte(token, &value)) {
            if (ok)
                *ok = false;
            return QByteArray();
        }
        bytes.append(char(value));
    }
    if (ok)
        *ok = true;
    return bytes;
}

} // namespace FirmwareHex

void FirmwareImage::clear()
{
    m_loaded = false;
    m_header.clear();
    m_data.clear();
    m_loadAddress = 0;
    m_minimumFlash = 0;
    m_minimumSram = 0;
    m_cryptoIv.clear();
    m_platformMajor = 0;
    m_platformMinor = 0;
}

bool FirmwareImage::parse(const QByteArray &text)
{
    clear();
    if (parseText(text))
        return true;
    // Half a refused image must never be installed.
    clear();
    return false;
}

bool FirmwareImage::parseText(const QByteArray &text)
{
    bool sawAddress = false;
    const QStringList lines = splitLines(text);
    for (const QString &line : lines) {
        if (line.startsWith(kHeaderPrefix)) {
            // KEY=VALUE, the value kept exactly as written, padding included.
            // A value with its own "=" cannot be told apart from a broken line.
            const QStringList parts = line.mid(kHeaderPrefix.size()).split(QLatin1Char('='));
            if (parts.size() != 2)
                return false;
            m_header.insert(parts.at(0), parts.at(1));
        } else if (line.startsWith(kAddressPrefix)) {
            // The image is one contiguous block: an address after data would
            // move the lines already read to somewhere they were not meant for,
            // and an address that does not read would put them at 0.
            if (!m_data.isEmpty())
                return false;
            bool ok = false;
            const uint address = line.mid(1).toUInt(&ok, 16);
            if (!ok || address >= kAddressSpaceEnd)
                return false;
            m_loadAddress = address;
            sawAddress = true;
            qCDebug(lcUpdater).noquote() << QStringLiteral("loadAddress=%1").arg(m_loadAddress, 4, 16, QLatin1Char('0'));
        } else if (line.startsWith(kEndMarker)) {
            // End marker; anything after it is still read.
            continue;
        } else {
            bool ok = false;
            const QByteArray bytes = FirmwareHex::toBytes(line, &ok);
            if (!ok || bytes.size() != kBytesPerLine)
                return false;
            m_data.append(bytes);
        }
    }

    // Without its own address the payload would be written wherever the
    // previous image happened to be, or at 0.
    if (!sawAddress || m_data.isEmpty())
        return false;
    if (m_loadAddress + quint32(m_data.size()) > kAddressSpaceEnd)
        return false;

    if (!m_header.contains(kKeyCryptoIv))
        return false;
    bool ok = false;
    const QByteArray iv = FirmwareHex::toBytes(m_header.value(kKeyCryptoIv), &ok);
    if (!ok)
        return false;

    if (!m_header.contains(kKeyMinimumFlash))
        return false;
    const quint16 minimumFlash = m_header.value(kKeyMinimumFlash).toUShort(&ok, 16);
    if (!ok)
        return false;

    if (!m_header.contains(kKeyMinimumSram))
        return false;
    const quint16 minimumSram = m_header.value(kKeyMinimumSram).toUShort(&ok, 16);
    if (!ok)
        return false;

    // "MM mm": the platform bytes end up in the card's product record, so a
    // value that does not read must not become 0 there.
    if (!m_header.contains(kKeyPlatformId))
        return false;
    const QString platformId = m_header.value(kKeyPlatformId);
    quint8 major = 0;
    quint8 minor = 0;
    if (platformId.size() < 5 || !hexByte(platformId.mid(0, 2), &major) || !hexByte(platformId.mid(3, 2), &minor))
        return false;

    m_cryptoIv = iv;
    m_minimumFlash = minimumFlash;
    m_minimumSram = minimumSram;
    m_platformMajor = major;
    m_platformMinor = minor;
    m_loaded = true;
    return true;
}

int FirmwareImage::pageCount() const
{
    return (m_data.size() + kPageSize - 1) / kPageSize;
}

quint16 FirmwareImage::getPageAddress(int n) const
{
    const quint16 address = quint16(m_loadAddress + quint32(kPageSize) * quint32(n));
    qCDebug(lcUpdater).noquote() << QStringLiteral("getPageAddress() %1 %2").arg(n).arg(address, 4, 16, QLatin1Char('0'));
    return address;
}

QByteArray FirmwareImage::page(int n) const
{
    if (n < 0 || n >= pageCount())
        return QByteArray();
    return m_data.mid(n * kPageSize, kPageSize);
}

bool loadFirmwareImage(FirmwareImage &image, const QString &path)
{
    initFirmwareResources();
    image.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (file.size() > kMaxImageFileSize)
        return false;
    return image.parse(file.readAll());
}

const QList<FirmwareTarget> &firmwareTargets()
{
    // The codes are what the card reports for its block. The names are shown
    // to the technician as they stand, double spaces included.
    static const QList<FirmwareTarget> targets = {
        {0, 0, QStringLiteral("Krone LSA-PLUS 10 pair"), QLatin1String(FirmwareResources::kKroneLsaPlus10)},
        {5, 0, QStringLiteral("Quante SID-C  10 pair"), QLatin1String(FirmwareResources::kQuanteSidc10)},
        {5, 1, QStringLiteral("Quante SID-C  20 pair"), QLatin1String(FirmwareResources::kQuanteSidc20)},
        {6, 0, QStringLiteral("R&M VS Compact  10 pair"), QLatin1String(FirmwareResources::kRandmVsCompact10)},
        {6, 1, QStringLiteral("R&M VS Compact  20 pair"), QLatin1String(FirmwareResources::kRandmVsCompact20)},
        {6, 11, QStringLiteral("R&M VS Compact (Splitters)  16 pair"),
         QLatin1String(FirmwareResources::kRandmVsCompactSplitter16)},
        {8, 0, QStringLiteral("Krone HD  10 pair"), QLatin1String(FirmwareResources::kKroneHd10)},
    };
    return targets;
}

FirmwareChoice chooseFirmware(int cardIndex, int blockManufacturer, int blockType)
{
    initFirmwareResources();
    if (cardIndex != 0)
        return {};
    for (const FirmwareTarget &target : firmwareTargets()) {
        if (target.blockManufacturer == blockManufacturer && target.blockType == blockType)
            return {target.displayName, target.resourcePath};
    }
    return {QStringLiteral("Unknown"), QString()};
}

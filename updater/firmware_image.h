#pragma once
// A line card firmware image: the parsed text file ("#:" header lines, one "@"
// load address, lines of 16 hex bytes, "q") cut into 64-byte flash pages, and
// the choice of embedded image for a card's connection block.
// The payload is enciphered; it is passed to the card untouched.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

class FirmwareImage
{
public:
    // Every data line carries exactly this many bytes.
    static constexpr int kBytesPerLine = 16;
    // The card's bootloader takes the application in pages of this size.
    static constexpr int kPageSize = 64;
    // Load address and data must stay inside the 16-bit address space of the card.
    static constexpr quint32 kAddressSpaceEnd = 0x10000;

    // Parses the text of an image file (lines ended by CR LF or LF). Clears the
    // image first; on any refusal returns false and leaves loaded() false.
    bool parse(const QByteArray &text);

    // Forgets everything parsed so far.
    void clear();

    bool loaded() const { return m_loaded; }

    // The raw value of a header key, padding included; empty when absent.
    QString headerValue(const QString &key) const { return m_header.value(key); }
    const QMap<QString, QString> &header() const { return m_header; }

    // All data lines, concatenated in file order.
    const QByteArray &data() const { return m_data; }

    quint16 loadAddress() const { return quint16(m_loadAddress); }
    quint16 minimumFlash() const { return m_minimumFlash; }
    quint16 minimumSram() const { return m_minimumSram; }
    const QByteArray &cryptoIv() const { return m_cryptoIv; }
    quint8 platformMajor() const { return m_platformMajor; }
    quint8 platformMinor() const { return m_platformMinor; }
    int pageSize() const { return kPageSize; }

    // Number of pages the data fills; the last one may be short.
    int pageCount() const;
    // Flash address of page n: loadAddress + 64 * n, in 16-bit arithmetic.
    quint16 getPageAddress(int n) const;
    // Up to 64 bytes of data from 64 * n; empty beyond the end.
    QByteArray page(int n) const;

private:
    bool parseText(const QByteArray &text);

    bool m_loaded = false;
    QMap<QString, QString> m_header;
    QByteArray m_data;
    quint32 m_loadAddress = 0;
    quint16 m_minimumFlash = 0;
    quint16 m_minimumSram = 0;
    QByteArray m_cryptoIv;
    quint8 m_platformMajor = 0;
    quint8 m_platformMinor = 0;
};

// Reads the image file at `path` (a resource path such as
// ":/firmware/VL880_QUANTE_SIDC_10PAIR.txt" or a disk path) into `image`.
// False when the file cannot be read or does not parse.
bool loadFirmwareImage(FirmwareImage &image, const QString &path);

namespace FirmwareHex {

// Space-separated byte tokens ("1F 00 A3") to bytes. Every token must be
// hexadecimal digits worth one byte; an empty token (doubled, leading or
// trailing space) or anything else fails the whole conversion. On failure
// returns an empty array and sets *ok to false.
QByteArray toBytes(const QString &text, bool *ok);

} // namespace FirmwareHex

// The embedded images, as resource paths.
namespace FirmwareResources {
inline const char kKroneLsaPlus10[] = ":/firmware/VL880_KRONE_LSAPLUS_S2_10PAIR.txt";
inline const char kKroneHd10[] = ":/firmware/VL880_KRONE_LSAPLUS_HD180_10PAIR.txt";
inline const char kQuanteSidc10[] = ":/firmware/VL880_QUANTE_SIDC_10PAIR.txt";
inline const char kQuanteSidc20[] = ":/firmware/VL880_QUANTE_SIDC_20PAIR.txt";
inline const char kRandmVsCompact10[] = ":/firmware/VL880_RANDM_VS_COMPACT_10PAIR.txt";
inline const char kRandmVsCompact20[] = ":/firmware/VL880_RANDM_VS_COMPACT_20PAIR.txt";
inline const char kRandmVsCompactSplitter16[] = ":/firmware/VL880_RANDM_VS_COMPACT_16PAIR_XC.txt";
} // namespace FirmwareResources

// One supported connection block: the codes a line card reports for it, the
// name shown to the technician and the image it needs.
struct FirmwareTarget
{
    int blockManufacturer;
    int blockType;
    QString displayName;
    QString resourcePath;
};

// Every supported block, one row per embedded image.
const QList<FirmwareTarget> &firmwareTargets();

// What to show for a card and which image to install on it.
struct FirmwareChoice
{
    QString displayName;
    QString resourcePath;   // empty: the card is not supported
    bool supported() const { return !resourcePath.isEmpty(); }
};

// The firmware choice for the card at `cardIndex`. Only the first card is
// looked up: it gets the row's name and image, or "Unknown" and no image when
// its codes match no row. Any other card gets an empty name and no image.
FirmwareChoice chooseFirmware(int cardIndex, int blockManufacturer, int blockType);

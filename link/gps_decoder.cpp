/*
 * Bytes go in through addBytes, which drops carriage returns and queues the rest. takeLine peels
 * complete lines off the front of the queue. parseLine checks each line's checksum and fields
 * before it replaces the stored sentence, position, time and date. Queue and fields persist across
 * calls until reset.
 */
#include "link/gps_decoder.h"

#include <QStringList>

namespace {

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr QChar kChecksumMark = QLatin1Char('*');
constexpr QChar kSentenceStart = QLatin1Char('$');
constexpr int kChecksumDigits = 2;

// Field positions of a recommended-minimum sentence.
constexpr int kFieldTime = 1;
constexpr int kFieldLatitude = 3;
constexpr int kFieldNorthSouth = 4;
constexpr int kFieldLongitude = 5;
constexpr int kFieldEastWest = 6;
constexpr int kFieldDate = 9;
constexpr int kMinFields = kFieldDate + 1;

// An empty or truncated latitude means no fix; ddmm.m is the shortest usable.
constexpr int kMinLatitudeLength = 5;

bool isRecommendedMinimum(const QString &field)
{
    return field == QLatin1String("$GPRMC") || field == QLatin1String("$GNRMC");
}

} // namespace

bool GpsDecoder::addBytes(const QByteArray &bytes)
{
    m_queue.reserve(m_queue.size() + bytes.size());
    for (char c : bytes) {
        if (c != kCarriageReturn)
            m_queue.append(c);
    }
    // Checked on the incoming chunk, not the queue, so a line completed earlier but not yet taken
    // does not make this true again; hasLine answers that.
    return bytes.contains(kLineFeed);
}

bool GpsDecoder::hasLine() const
{
    return m_queue.contains(kLineFeed);
}

QString GpsDecoder::takeLine()
{
    const int end = m_queue.indexOf(kLineFeed);
    if (end < 0)
        return QString();
    // fromLatin1 turns each byte into one character whatever its value.
    const QString line = QString::fromLatin1(m_queue.constData(), end);
    m_queue.remove(0, end + 1);
    return line;
}

bool GpsDecoder::stripChecksum(const QString &line, QString *body)
{
    const int mark = line.lastIndexOf(kChecksumMark);
    if (mark < 0) {
        *body = line;
        return true;
    }
    // The suffix must be exactly two characters after the last '*', and the line must start with
    // '$', because the sum covers only the text after it.
    if (line.size() - mark - 1 != kChecksumDigits || !line.startsWith(kSentenceStart))
        return false;
    bool ok = false;
    const uint expected = line.midRef(mark + 1).toUInt(&ok, 16);
    if (!ok)
        return false;
    uint sum = 0;
    // XOR of every character from index 1 up to the mark: for "$AB*03", 'A' (0x41) XOR 'B' (0x42)
    // is 0x03, which matches.
    for (int i = 1; i < mark; ++i)
        sum ^= line.at(i).unicode();
    if (sum != expected)
        return false;
    *body = line.left(mark);
    return true;
}

bool GpsDecoder::parseLine(const QString &line)
{
    // A corrupted sentence must not stamp a job with a wrong place or time.
    QString body;
    if (!stripChecksum(line, &body))
        return false;

    // split() keeps empty fields: a receiver without a fix sends ",,".
    const QStringList fields = body.split(QLatin1Char(','));
    // split always yields at least one field, so at(0) exists even for an empty line.
    if (!isRecommendedMinimum(fields.at(0)))
        return false;
    if (fields.size() < kMinFields)
        return false;
    // A receiver without a fix sends an empty latitude; refusing it here keeps the last good
    // position.
    if (fields.at(kFieldLatitude).size() < kMinLatitudeLength)
        return false;

    m_sentence = fields.at(0);
    m_latitude = fields.at(kFieldLatitude) + QLatin1Char(':') + fields.at(kFieldNorthSouth);
    m_longitude = fields.at(kFieldLongitude) + QLatin1Char(':') + fields.at(kFieldEastWest);
    m_time = fields.at(kFieldTime);
    m_date = fields.at(kFieldDate);
    return true;
}

void GpsDecoder::reset()
{
    m_queue.clear();
    m_sentence.clear();
    m_latitude.clear();
    m_longitude.clear();
    m_time.clear();
    m_date.clear();
}

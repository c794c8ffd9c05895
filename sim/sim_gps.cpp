/*
 * Builds the NMEA text a simulated GPS receiver sends: each burst is an RMC sentence, with a GGA
 * before it and a GSV after it when otherSentences is set. Each sentence is framed as $body*XX
 * followed by CR LF, XX being the XOR of the body bytes. Positions are degrees and decimal
 * minutes; without a fix they are left empty and the status fields show no fix. When
 * badChecksumEvery is positive, every burst that count selects carries an RMC whose checksum does
 * not match its text.
 */
#include "sim/sim_gps.h"

#include <cmath>

namespace SimGps {

namespace {
constexpr double kMinutesPerDegree = 60.0;

QByteArray angleField(double degrees, int degreeDigits, char positive, char negative)
{
    const double magnitude = std::fabs(degrees);
    int whole = int(magnitude);
    // Rounded to the 4 decimals sent; carry a minute of 60.0000 into the degrees.
    double minutes = std::round((magnitude - whole) * kMinutesPerDegree * 10000.0) / 10000.0;
    // Example: 12.99999999 degrees gives 59.9999994 minutes, which rounds to 60.0000 and is
    // carried, giving 13 degrees and 00.0000.
    if (minutes >= kMinutesPerDegree) {
        minutes -= kMinutesPerDegree;
        ++whole;
    }
    QByteArray out = QByteArray::number(whole).rightJustified(degreeDigits, '0');
    // Minutes are padded to 7 characters, so 5.5 becomes 05.5000.
    out += QByteArray::number(minutes, 'f', 4).rightJustified(7, '0');
    out += ',';
    out += degrees < 0 ? negative : positive;
    return out;
}

QByteArray timeField(const QDateTime& utc)
{
    // Seconds are always sent with a .00 fraction.
    return utc.time().toString(QStringLiteral("hhmmss.00")).toLatin1();
}
} // namespace

QByteArray checksumSuffix(const QByteArray& sentenceBody)
{
    quint8 x = 0;
    for (char c : sentenceBody)
        x ^= quint8(c);
    // Two uppercase hex digits, zero-padded: an XOR of 0x0A gives *0A.
    return '*' + QByteArray::number(x, 16).toUpper().rightJustified(2, '0');
}

QByteArray sentence(const QByteArray& body)
{
    return '$' + body + checksumSuffix(body) + "\r\n";
}

QByteArray latitudeField(double degrees)
{
    return angleField(degrees, 2, 'N', 'S');
}

QByteArray longitudeField(double degrees)
{
    return angleField(degrees, 3, 'E', 'W');
}

QByteArray burst(const SimGpsConfig& config, const QDateTime& utc, bool fix, qint64 index)
{
    const QByteArray id = config.talkerId;
    const QByteArray time = timeField(utc);
    const QByteArray date = utc.date().toString(QStringLiteral("ddMMyy")).toLatin1();
    const QByteArray position = fix ? latitudeField(config.latitude) + ',' + longitudeField(config.longitude)
                                    : QByteArray(",,,");
    QByteArray out;
    if (config.otherSentences)
        out += sentence(id + "GGA," + time + ',' + position + (fix ? ",1,08,0.9,42.0,M,21.3,M,," : ",0,00,99.9,,M,,M,,"));

    QByteArray rmc = id + "RMC," + time + (fix ? ",A," : ",V,") + position + ",0.0,0.0," + date
            + (fix ? ",,,A" : ",,,N");
    QByteArray line = sentence(rmc);
    // index counts from 0, so with badChecksumEvery = 3 the bursts with index 2, 5, 8 and so on
    // are corrupted.
    const bool corrupt = config.badChecksumEvery > 0 && (index + 1) % config.badChecksumEvery == 0;
    if (corrupt) {
        // Same text, a checksum that does not match it.
        const QByteArray good = checksumSuffix(rmc);
        const QByteArray bad = checksumSuffix(rmc + 'X');
        line = '$' + rmc + (bad == good ? checksumSuffix(rmc + "XY") : bad) + "\r\n";
    }
    out += line;

    if (config.otherSentences)
        out += sentence(id + (fix ? "GSV,1,1,04,05,62,110,44,13,48,270,41,15,30,045,38,20,12,190,30"
                                  : "GSV,1,1,00"));
    return out;
}

} // namespace SimGps

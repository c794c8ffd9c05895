#include "mapper/test_status_gps_text.h"

#include <QtMath>

namespace GpsText {

namespace {
constexpr int significantDigits = 8;
constexpr double minutesPerDegree = 60.0;
constexpr int degreesScale = 100;   // ddmm.mmmm: minutes sit in the last two integer digits
constexpr int dayMonthYearLength = 4; // a longer text holds at least a day and a month
constexpr int hhmmssLength = 6;
constexpr int yearsPerCentury = 100;
constexpr int firstYearOfCentury = 2000;
}

QString decimalDegrees(const QString &nmeaPosition)
{
    const int colon = nmeaPosition.indexOf(QLatin1Char(':'));
    const QString value = colon < 0 ? nmeaPosition : nmeaPosition.left(colon);
    const QString hemisphere = colon < 0 ? QString() : nmeaPosition.mid(colon + 1).trimmed();
    bool ok = false;
    const double raw = value.trimmed().toDouble(&ok);
    if (!ok || !qIsFinite(raw) || raw < 0)
        return QString();
    const double degrees = qFloor(raw / degreesScale);
    const double minutes = raw - degrees * degreesScale;
    double decimal = degrees + minutes / minutesPerDegree;
    if (hemisphere == QLatin1String("S") || hemisphere == QLatin1String("W"))
        decimal = -decimal;
    return QStringLiteral("%1").arg(decimal, 0, 'g', significantDigits);
}

QString dateText(const QString &ddmmyy)
{
    QString text = ddmmyy;
    if (text.length() > dayMonthYearLength) {
        text.insert(2, QLatin1Char('/'));
        text.insert(5, QLatin1Char('/'));
    }
    return text;
}

QString timeText(const QString &hhmmss)
{
    // The receiver may or may not send a fraction of a second; the seconds
    // end after six digits either way.
    if (hhmmss.length() < hhmmssLength)
        return hhmmss;
    QString text = hhmmss.left(hhmmssLength);
    text.insert(2, QLatin1Char(':'));
    text.insert(5, QLatin1Char(':'));
    return text;
}

QDateTime utcFromStamp(const QString &stamp)
{
    QDateTime time = QDateTime::fromString(stamp, stampPattern);
    if (!time.isValid())
        return QDateTime();
    // Two-digit years read as 19yy; the receiver's years are this century's,
    // and the local offset of 1926 is not that of 2026.
    QDate date = time.date();
    if (date.year() < firstYearOfCentury)
        date = date.addYears(yearsPerCentury);
    return QDateTime(date, time.time(), Qt::UTC);
}

} // namespace GpsText

#pragma once
// How the window shows what the GPS receiver reports: NMEA position texts as
// decimal degrees, the ddmmyy date and hhmmss time with separators, and the
// UTC stamp read back for showing in local time. Pure functions.

#include <QDateTime>
#include <QString>

namespace GpsText {

// Pattern of the stamp the window builds from the shown GPS date and time.
inline const QString stampPattern = QStringLiteral("dd/MM/yy hh:mm:ss");

// "3351.40704:S" (degrees and minutes, then the hemisphere letter) as signed
// decimal degrees with 8 significant digits, "-33.856784"; south and west are
// negative. Empty when the text does not hold a number.
QString decimalDegrees(const QString &nmeaPosition);

// "121226" -> "12/12/26": separators after the day and the month of a text
// longer than 4 characters; shorter texts are kept as they are.
QString dateText(const QString &ddmmyy);

// "093000.00" -> "09:30:00": the fraction of a second is dropped and
// separators are put between hours, minutes and seconds. Texts shorter than
// six characters are kept as they are.
QString timeText(const QString &hhmmss);

// The stamp "dd/MM/yy hh:mm:ss" as a UTC time in this century; invalid when
// the text does not read.
QDateTime utcFromStamp(const QString &stamp);

} // namespace GpsText

#pragma once
// The controller's GPS receiver: once a second a burst of NMEA 0183 lines
// (GGA, RMC, GSV), without a position until the fix delay has passed.

#include "sim/sim_scenario.h"

#include <QByteArray>
#include <QDateTime>

namespace SimGps {

// "*hh" for the text between '$' and '*': the XOR of its bytes in upper-case hex.
QByteArray checksumSuffix(const QByteArray& sentenceBody);
// "$" + body + "*hh\r\n".
QByteArray sentence(const QByteArray& body);

// Degrees as NMEA ddmm.mmmm (latitude) or dddmm.mmmm (longitude) and the hemisphere letter.
QByteArray latitudeField(double degrees);
QByteArray longitudeField(double degrees);

// The lines sent in second `index` (0 at power-up) at UTC `utc`.
QByteArray burst(const SimGpsConfig& config, const QDateTime& utc, bool fix, qint64 index);

} // namespace SimGps

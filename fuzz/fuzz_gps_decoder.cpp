// The GPS receiver's NMEA text, as the controller reads it while the GPS path
// is selected: chunks into lines, lines into recommended-minimum sentences.
// Input: byte 0 picks the chunk size; the rest is what the receiver sent.

#include "fuzz_target.h"

#include "link/gps_decoder.h"

namespace {
constexpr int kMaxChunk = 80;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int chunk = 1 + data[0] % kMaxChunk;
    const QByteArray stream = fuzzBytes(data + 1, size - 1);

    GpsDecoder gps;
    for (int pos = 0; pos < stream.size(); pos += chunk) {
        if (!gps.addBytes(stream.mid(pos, chunk)))
            continue;
        while (gps.hasLine()) {
            const QString line = gps.takeLine();
            FUZZ_CHECK(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')));
            QString body;
            GpsDecoder::stripChecksum(line, &body);
            if (gps.parseLine(line)) {
                FUZZ_CHECK(gps.sentence() == QLatin1String("$GPRMC")
                           || gps.sentence() == QLatin1String("$GNRMC"));
                FUZZ_CHECK(gps.latitude().contains(QLatin1Char(':')));
            }
        }
    }
    gps.reset();
    FUZZ_CHECK(!gps.hasLine() && gps.latitude().isEmpty());
    return 0;
}

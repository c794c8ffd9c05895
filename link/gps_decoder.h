#pragma once
// Collects the GPS receiver's NMEA text into lines and takes position, time
// and date from recommended-minimum sentences ("$GPRMC", "$GNRMC"). Plain
// value, owned by the controller and used on its thread only.

#include <QByteArray>
#include <QString>

class GpsDecoder
{
public:
    // Queues every byte except carriage returns; true when the chunk held a
    // line feed, i.e. at least one line may now be complete.
    bool addBytes(const QByteArray &bytes);

    // True while a whole line (ended by a line feed) is queued.
    bool hasLine() const;

    // Removes the first line and its line feed from the queue and returns it
    // without the line feed, one character per byte. Returns an empty string
    // and consumes nothing while no line is complete.
    QString takeLine();

    // True, and the fields below updated, when the line is an accepted
    // sentence: "$GPRMC" or "$GNRMC" with all ten fields up to the date, a
    // latitude of five or more characters, and, when it carries a "*hh"
    // suffix, a checksum that matches. Anything else changes nothing.
    bool parseLine(const QString &line);

    // Empties the queue and the fields (the device was closed).
    void reset();

    // From the last accepted sentence, as received; latitude and longitude
    // joined to their hemisphere letter with ":".
    QString sentence() const { return m_sentence; }
    QString latitude() const { return m_latitude; }
    QString longitude() const { return m_longitude; }
    QString time() const { return m_time; }
    QString date() const { return m_date; }

    // Splits off a "*hh" suffix: false when the line has a '*' that is not
    // followed by exactly two hexadecimal digits matching the XOR of the
    // characters between the leading '$' and the '*'. On success `body` is
    // the line without the suffix (the whole line when it has none).
    static bool stripChecksum(const QString &line, QString *body);

private:
    QByteArray m_queue;
    QString m_sentence;
    QString m_latitude;
    QString m_longitude;
    QString m_time;
    QString m_date;
};

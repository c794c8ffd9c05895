/*
 * Validates single fields of one JSON object. Each reader method does nothing once an error is
 * recorded or when the key is absent; otherwise it checks type and range and writes `*out` only on
 * success. `fail` keeps only the first message, prefixed by the location text, so a caller can
 * read many fields in a row and check `ok()` once at the end.
 */
#include "sim/sim_json_reader.h"

#include <QJsonArray>
#include <QStringList>

#include <cmath>

SimJsonReader::SimJsonReader(const QJsonObject& object, const QString& where, QString* error)
    : m_object(object), m_where(where), m_error(error)
{
}

void SimJsonReader::fail(const QString& why)
{
    // Later failures keep the first message, because only the first one reaches `*m_error`.
    if (!m_ok)
        return;
    m_ok = false;
    if (m_error)
        *m_error = m_where.isEmpty() ? why : m_where + QStringLiteral(": ") + why;
}

void SimJsonReader::integer(const char* key, qint64 min, qint64 max, qint64* out)
{
    if (!m_ok || !has(key))
        return;
    const QJsonValue v = value(key);
    // A non-number reads as NaN, which also fails the floor test because NaN never equals itself.
    // The floor test rejects fractions: with a range of 0 to 10, 2.5 fails and 2.0 passes.
    const double d = v.toDouble(std::nan(""));
    if (!v.isDouble() || d < double(min) || d > double(max) || d != std::floor(d)) {
        fail(QStringLiteral("\"%1\" must be a whole number from %2 to %3")
                     .arg(QLatin1String(key)).arg(min).arg(max));
        return;
    }
    *out = qint64(d);
}

void SimJsonReader::number(const char* key, double min, double max, double* out)
{
    if (!m_ok || !has(key))
        return;
    const QJsonValue v = value(key);
    const double d = v.toDouble(std::nan(""));
    // Written as a negated conjunction so that NaN, which fails every comparison, is rejected.
    if (!v.isDouble() || !(d >= min && d <= max)) {
        fail(QStringLiteral("\"%1\" must be a number from %2 to %3").arg(QLatin1String(key)).arg(min).arg(max));
        return;
    }
    *out = d;
}

void SimJsonReader::boolean(const char* key, bool* out)
{
    if (!m_ok || !has(key))
        return;
    const QJsonValue v = value(key);
    if (!v.isBool()) {
        fail(QStringLiteral("\"%1\" must be true or false").arg(QLatin1String(key)));
        return;
    }
    *out = v.toBool();
}

void SimJsonReader::text(const char* key, int maxLength, QByteArray* out)
{
    if (!m_ok || !has(key))
        return;
    const QJsonValue v = value(key);
    if (!v.isString()) {
        fail(QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key)));
        return;
    }
    // `maxLength` counts the bytes of the Latin-1 conversion, not the characters of the JSON
    // string.
    const QByteArray t = v.toString().toLatin1();
    if (t.size() > maxLength) {
        fail(QStringLiteral("\"%1\" is longer than %2 characters").arg(QLatin1String(key)).arg(maxLength));
        return;
    }
    *out = t;
}

void SimJsonReader::choice(const char* key, const QStringList& words, int* out)
{
    if (!m_ok || !has(key))
        return;
    // `indexOf` runs before the type check; a non-string becomes an empty string here, and the
    // `isString` test rejects it regardless of the word list.
    const int index = words.indexOf(value(key).toString());
    if (!value(key).isString() || index < 0) {
        fail(QStringLiteral("\"%1\" must be one of: %2").arg(QLatin1String(key), words.join(QStringLiteral(", "))));
        return;
    }
    *out = index;
}

void SimJsonReader::hexBytes(const char* key, int length, QByteArray* out)
{
    hexBytes(key, length, length, out);
}

void SimJsonReader::hexBytes(const char* key, int minLength, int maxLength, QByteArray* out)
{
    if (!m_ok || !has(key))
        return;
    const QString t = value(key).toString();
    const QByteArray bytes = QByteArray::fromHex(t.toLatin1());
    // An empty string counts as hex only when zero bytes are allowed; with `minLength` 4, ""
    // fails.
    bool hexOnly = !t.isEmpty() || minLength == 0;
    for (QChar c : t)
        hexOnly = hexOnly && (c.isDigit() || QStringLiteral("abcdefABCDEF").contains(c));
    // Requiring the text to be exactly twice the byte count rejects an odd number of digits and
    // any characters `fromHex` would skip.
    const bool sized = bytes.size() >= minLength && bytes.size() <= maxLength && t.size() == 2 * bytes.size();
    if (!value(key).isString() || !hexOnly || !sized) {
        if (minLength == maxLength)
            fail(QStringLiteral("\"%1\" must be %2 bytes in hex").arg(QLatin1String(key)).arg(minLength));
        else
            fail(QStringLiteral("\"%1\" must be %2 to %3 bytes in hex")
                         .arg(QLatin1String(key)).arg(minLength).arg(maxLength));
        return;
    }
    *out = bytes;
}

void SimJsonReader::integerList(const char* key, qint64 min, qint64 max, QVector<int>* out)
{
    if (!m_ok || !has(key))
        return;
    const QJsonValue v = value(key);
    QVector<int> list;
    bool good = v.isArray();
    // After the first bad item, `good` stays false and nothing more is appended. A non-array
    // yields an empty `toArray()` and fails through `isArray`.
    for (const QJsonValue& item : v.toArray()) {
        const double d = item.toDouble(std::nan(""));
        good = good && item.isDouble() && d >= double(min) && d <= double(max) && d == std::floor(d);
        if (good)
            list.append(int(d));
    }
    if (!good) {
        fail(QStringLiteral("\"%1\" must list whole numbers from %2 to %3")
                     .arg(QLatin1String(key)).arg(min).arg(max));
        return;
    }
    *out = list;
}

// Returns true only when the field exists and is an object, so callers can chain sub-object
// parsing with &&.
bool SimJsonReader::object(const char* key, QJsonObject* out)
{
    if (!m_ok || !has(key))
        return false;
    if (!value(key).isObject()) {
        fail(QStringLiteral("\"%1\" must be an object").arg(QLatin1String(key)));
        return false;
    }
    *out = value(key).toObject();
    return true;
}

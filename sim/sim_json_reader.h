#pragma once
// Reads optional, range-checked fields from one JSON object of a scenario and
// keeps the first complaint, so parsing code reads as a list of fields.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

class SimJsonReader {
public:
    SimJsonReader(const QJsonObject& object, const QString& where, QString* error);

    bool ok() const { return m_ok; }
    const QString& where() const { return m_where; }
    bool has(const char* key) const { return m_object.contains(QLatin1String(key)); }
    QJsonValue value(const char* key) const { return m_object.value(QLatin1String(key)); }

    // Each leaves *out untouched when the key is missing or an error was already found.
    void integer(const char* key, qint64 min, qint64 max, qint64* out);
    void number(const char* key, double min, double max, double* out);
    void boolean(const char* key, bool* out);
    void text(const char* key, int maxLength, QByteArray* out);
    // One of the given words; *out is its index.
    void choice(const char* key, const QStringList& words, int* out);
    // A hex string of exactly `length` bytes.
    void hexBytes(const char* key, int length, QByteArray* out);
    // A hex string of minLength to maxLength bytes ("" for none, when minLength is 0).
    void hexBytes(const char* key, int minLength, int maxLength, QByteArray* out);
    // A list of whole numbers from min to max.
    void integerList(const char* key, qint64 min, qint64 max, QVector<int>* out);
    // An object field; false (with no error) when missing.
    bool object(const char* key, QJsonObject* out);

    template <typename T>
    void integerAs(const char* key, qint64 min, qint64 max, T* out)
    {
        qint64 v = qint64(*out);
        integer(key, min, max, &v);
        *out = T(v);
    }

    void fail(const QString& why);

private:
    QJsonObject m_object;
    QString m_where;
    QString* m_error;
    bool m_ok = true;
};

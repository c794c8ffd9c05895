#include "sim/sim_scenario.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr quint16 kFtdiVendorId = 0x0403;
constexpr quint16 kFtXProductId = 0x6015;
constexpr quint16 kFactoryMaxPowerMa = 100;
constexpr int kMaxDescriptionLength = 63;
constexpr int kMaxSerialLength = 15;

bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

bool readText(const QJsonObject& o, const char* key, int maxLength, QByteArray* out, QString* error,
              const QString& where)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return true;
    if (!v.isString())
        return fail(error, QStringLiteral("%1: \"%2\" must be a string").arg(where, QLatin1String(key)));
    const QByteArray text = v.toString().toLatin1();
    if (text.size() > maxLength)
        return fail(error, QStringLiteral("%1: \"%2\" is longer than %3 characters")
                                   .arg(where, QLatin1String(key)).arg(maxLength));
    *out = text;
    return true;
}

bool readUInt(const QJsonObject& o, const char* key, quint32 max, quint32* out, QString* error,
              const QString& where)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return true;
    const double d = v.toDouble(-1.0);
    if (!v.isDouble() || d < 0 || d > max || d != double(quint32(d)))
        return fail(error, QStringLiteral("%1: \"%2\" must be a whole number from 0 to %3")
                                   .arg(where, QLatin1String(key)).arg(max));
    *out = quint32(d);
    return true;
}

bool readBool(const QJsonObject& o, const char* key, bool* out, QString* error, const QString& where)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return true;
    if (!v.isBool())
        return fail(error, QStringLiteral("%1: \"%2\" must be true or false").arg(where, QLatin1String(key)));
    *out = v.toBool();
    return true;
}

bool parseEeprom(const QJsonObject& o, SimControllerConfig* c, QString* error, const QString& where)
{
    quint32 value = 0;
    value = c->eeprom.vendorId;
    if (!readUInt(o, "vendorId", 0xFFFF, &value, error, where))
        return false;
    c->eeprom.vendorId = quint16(value);
    value = c->eeprom.productId;
    if (!readUInt(o, "productId", 0xFFFF, &value, error, where))
        return false;
    c->eeprom.productId = quint16(value);
    value = c->eeprom.maxPower;
    if (!readUInt(o, "maxPower", 500, &value, error, where))
        return false;
    c->eeprom.maxPower = quint16(value);
    value = c->eeprom.driverType;
    if (!readUInt(o, "driverType", 1, &value, error, where))
        return false;
    c->eeprom.driverType = quint8(value);
    if (!readBool(o, "batteryChargeEnable", &c->eeprom.batteryChargeEnable, error, where))
        return false;
    if (!readText(o, "manufacturer", 31, &c->strings.manufacturer, error, where)
        || !readText(o, "manufacturerId", 15, &c->strings.manufacturerId, error, where))
        return false;
    const QJsonValue cbus = o.value(QLatin1String("cbusFunctions"));
    if (!cbus.isUndefined()) {
        const QJsonArray a = cbus.toArray();
        if (!cbus.isArray() || a.size() != 4)
            return fail(error, where + QStringLiteral(": \"cbusFunctions\" must list four numbers"));
        for (int i = 0; i < 4; ++i) {
            const double d = a.at(i).toDouble(-1.0);
            if (d < 0 || d > 255 || d != double(int(d)))
                return fail(error, where + QStringLiteral(": \"cbusFunctions\" must list four numbers"));
            c->eeprom.cbusFunction[i] = quint8(d);
        }
    }
    return true;
}

bool parseController(const QJsonValue& value, int index, SimControllerConfig* c, QString* error)
{
    const QString where = QStringLiteral("controller %1").arg(index);
    if (!value.isObject())
        return fail(error, where + QStringLiteral(" must be an object"));
    const QJsonObject o = value.toObject();
    QByteArray description = "VR880";
    QByteArray serial = "0000001";
    if (!readText(o, "description", kMaxDescriptionLength, &description, error, where)
        || !readText(o, "serial", kMaxSerialLength, &serial, error, where))
        return false;
    *c = defaultControllerConfig(description, serial);
    if (!readBool(o, "plugged", &c->plugged, error, where))
        return false;
    const QJsonValue eeprom = o.value(QLatin1String("eeprom"));
    if (!eeprom.isUndefined()) {
        if (!eeprom.isObject())
            return fail(error, where + QStringLiteral(": \"eeprom\" must be an object"));
        if (!parseEeprom(eeprom.toObject(), c, error, where))
            return false;
    }
    return true;
}

} // namespace

SimControllerConfig defaultControllerConfig(const QByteArray& description, const QByteArray& serial)
{
    SimControllerConfig c;
    c.eeprom.deviceType = FT_DEVICE_X_SERIES;
    c.eeprom.vendorId = kFtdiVendorId;
    c.eeprom.productId = kFtXProductId;
    c.eeprom.maxPower = kFactoryMaxPowerMa;
    c.eeprom.cbusFunction[0] = FT_CBUS_IOMODE;
    c.eeprom.cbusFunction[1] = FT_CBUS_IOMODE;
    c.eeprom.cbusFunction[2] = 0;
    c.eeprom.cbusFunction[3] = 0;
    c.eeprom.batteryChargeEnable = true;
    c.eeprom.driverType = FT_DRIVER_VCP;
    c.strings.manufacturer = "FTDI";
    c.strings.manufacturerId = "FT";
    c.strings.description = description.left(kMaxDescriptionLength);
    c.strings.serialNumber = serial.left(kMaxSerialLength);
    return c;
}

bool parseSimScenario(const QByteArray& json, SimScenario* scenario, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (doc.isNull())
        return fail(error, QStringLiteral("not valid JSON: %1 at offset %2")
                                   .arg(parseError.errorString()).arg(parseError.offset));
    if (!doc.isObject())
        return fail(error, QStringLiteral("the scenario must be a JSON object"));
    const QJsonObject root = doc.object();

    SimScenario result;
    const QJsonValue speed = root.value(QLatin1String("speedFactor"));
    if (!speed.isUndefined()) {
        if (!speed.isDouble() || !(speed.toDouble() > 0.0))
            return fail(error, QStringLiteral("\"speedFactor\" must be a number above 0"));
        result.speedFactor = speed.toDouble();
    }
    const QJsonValue controllers = root.value(QLatin1String("controllers"));
    if (!controllers.isUndefined() && !controllers.isArray())
        return fail(error, QStringLiteral("\"controllers\" must be a list"));
    const QJsonArray list = controllers.toArray();
    for (int i = 0; i < list.size(); ++i) {
        SimControllerConfig c;
        if (!parseController(list.at(i), i, &c, error))
            return false;
        result.controllers.append(c);
    }
    *scenario = result;
    return true;
}

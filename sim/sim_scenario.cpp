/*
 * Turns a scenario's JSON text into a `SimScenario`. `parseSimScenario` checks the document, reads
 * the speed factor and passes each controller to `parseController`. `parseController` starts from
 * `defaultControllerConfig` and overrides it field by field through the eeprom, gps, cable,
 * line-card and event parsers. Every parser reads through a `SimJsonReader` whose location text,
 * for example "controller 0 line card 2", prefixes its first error. Each parser returns false on
 * the first problem it meets. The caller's scenario is assigned only after everything has parsed.
 */
#include "sim/sim_scenario.h"

#include "sim/sim_card_bootloader.h"
#include "sim/sim_json_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

namespace {

constexpr quint16 kFtdiVendorId = 0x0403;
constexpr quint16 kFtXProductId = 0x6015;
constexpr quint16 kFactoryMaxPowerMa = 100;
constexpr int kMaxDescriptionLength = 63;
constexpr int kMaxSerialLength = 15;
constexpr int kMaxCards = 32;
constexpr int kMaxPairPosition = 0x3FFF;   // pair numbers live in the low 14 bits
// One year in milliseconds; this is the upper bound for every time field.
constexpr qint64 kMaxTimeMs = 365LL * 24 * 3600 * 1000;
constexpr int kMaxIntervalUs = 650240;     // largest frame interval the command can carry
// A card's bootloader.
constexpr int kMaxDeviceIdLength = 32;
constexpr int kPlatformIdLength = 2;
constexpr int kInfoASize = SimCardBootloader::kInfoASize;
constexpr int kPasswordSize = SimCardBootloader::kPasswordSize;
constexpr int kPageCount = SimCardBootloader::kPageCount;
constexpr int kMaxFaultCount = 1000000;

// Stores the message when an error string is supplied and returns false, so callers can write
// `return fail(...)`.
bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// A list field: missing is an empty list; anything but a list is an error.
bool readList(SimJsonReader& r, const char* key, QJsonArray* out)
{
    // If the reader has already failed, returns false without adding a message; a missing key on a
    // healthy reader returns true and leaves `out` empty.
    if (!r.ok() || !r.has(key))
        return r.ok();
    if (!r.value(key).isArray()) {
        r.fail(QStringLiteral("\"%1\" must be a list").arg(QLatin1String(key)));
        return false;
    }
    *out = r.value(key).toArray();
    return true;
}

// Used for list items, which have no key and so cannot be checked by the reader itself.
bool asObject(const QJsonValue& v, const QString& where, QJsonObject* out, QString* error)
{
    if (!v.isObject())
        return fail(error, where + QStringLiteral(" must be an object"));
    *out = v.toObject();
    return true;
}

void parseEeprom(const QJsonObject& o, SimControllerConfig* c, const QString& where, QString* error,
                 bool* ok)
{
    // The location gains " eeprom", so an error reads, for example, "controller 0 eeprom: …".
    SimJsonReader r(o, where + QStringLiteral(" eeprom"), error);
    r.integerAs("vendorId", 0, 0xFFFF, &c->eeprom.vendorId);
    r.integerAs("productId", 0, 0xFFFF, &c->eeprom.productId);
    r.integerAs("maxPower", 0, 500, &c->eeprom.maxPower);
    r.integerAs("driverType", 0, 1, &c->eeprom.driverType);
    r.boolean("batteryChargeEnable", &c->eeprom.batteryChargeEnable);
    r.text("manufacturer", 31, &c->strings.manufacturer);
    r.text("manufacturerId", 15, &c->strings.manufacturerId);
    if (r.ok() && r.has("cbusFunctions")) {
        const QJsonArray a = r.value("cbusFunctions").toArray();
        bool good = r.value("cbusFunctions").isArray() && a.size() == 4;
        for (int i = 0; good && i < 4; ++i) {
            const double d = a.at(i).toDouble(-1.0);
            // The comparison with `int(d)` rejects fractions; the range test before it keeps that
            // conversion within `int`.
            good = d >= 0 && d <= 255 && d == double(int(d));
            if (good)
                c->eeprom.cbusFunction[i] = quint8(d);
        }
        if (!good)
            r.fail(QStringLiteral("\"cbusFunctions\" must list four numbers from 0 to 255"));
    }
    *ok = r.ok();
}

bool parseBootloader(const QJsonObject& o, const QString& where, SimBootloaderConfig* boot, QString* error)
{
    SimJsonReader r(o, where, error);
    r.hexBytes("deviceId", 0, kMaxDeviceIdLength, &boot->deviceId);
    r.hexBytes("platformId", kPlatformIdLength, &boot->platformId);
    r.integerAs("bufferSize", 0, 0xFFFF, &boot->bufferSize);
    r.integerAs("ramStart", 0, 0xFFFF, &boot->ramStart);
    r.integerAs("ramLast", 0, 0xFFFF, &boot->ramLast);
    r.integerAs("flashStart", 0, 0xFFFF, &boot->flashStart);
    r.hexBytes("infoA", kInfoASize, &boot->infoA);
    r.hexBytes("password", kPasswordSize, &boot->password);
    r.boolean("infoLocked", &boot->infoLocked);
    // The range admits -1 in addition to the page numbers 0 to `kPageCount - 1`.
    r.integerAs("rejectPage", -1, kPageCount - 1, &boot->rejectPage);
    r.integerAs("rejectPageCode", 0, 255, &boot->rejectPageCode);
    r.integerAs("rejectPageTimes", 0, kMaxFaultCount, &boot->rejectPageTimes);
    r.integerAs("forgetPage", -1, kPageCount - 1, &boot->forgetPage);
    r.integerList("lostReplies", 1, kMaxFaultCount, &boot->lostReplies);
    r.integerList("lostCommands", 1, kMaxFaultCount, &boot->lostCommands);
    r.integerAs("silentFrom", 0, kMaxFaultCount, &boot->silentFrom);
    r.integerAs("stuckLockToggles", -1, kMaxFaultCount, &boot->stuckLockToggles);
    QJsonObject refused;
    if (r.object("refuse", &refused)) {
        // Keys must be exactly two hex digits and values whole numbers from 0 to 255; for example,
        // {"1a": 7} stores 7 under command 0x1A. The loop stops at the first bad entry because
        // `r.ok()` is part of its condition.
        for (auto it = refused.begin(); r.ok() && it != refused.end(); ++it) {
            const QByteArray command = QByteArray::fromHex(it.key().toLatin1());
            const double code = it.value().toDouble(-1.0);
            if (command.size() != 1 || it.key().size() != 2 || code < 0 || code > 255 || code != double(int(code)))
                r.fail(QStringLiteral("\"refuse\" maps a command in two hex digits to a message code from 0 to 255"));
            else
                boot->refused.insert(quint8(command.at(0)), quint8(code));
        }
    }
    return r.ok();
}

bool parseCard(const QJsonValue& v, const QString& where, SimLineCardConfig* card, QString* error)
{
    QJsonObject o;
    if (!asObject(v, where, &o, error))
        return false;
    SimJsonReader r(o, where, error);
    r.integerAs("serial", 0, 0xFFFFFFFFLL, &card->serialNumber);
    r.integerAs("secondWord", 0, 0xFFFFFFFFLL, &card->secondWord);
    r.integerAs("blockManufacturer", 0, 255, &card->blockManufacturer);
    r.integerAs("blockType", 0, 255, &card->blockType);
    // The range allows at most 128 pairs, a count that `infoBody` sends as 0.
    r.integerAs("pairs", 1, 128, &card->pairs);
    r.integerAs("firmwareVersion", 0, 255, &card->firmwareVersion);
    r.integerAs("infoByte1", 0, 255, &card->infoByte1);
    r.integerAs("infoByte2", 0, 255, &card->infoByte2);
    r.integerAs("infoByte3", 0, 255, &card->infoByte3);
    r.integerAs("productId", 0, 255, &card->productId);
    r.integerAs("platformId", 0, 255, &card->platformId);
    r.integerAs("confusedReplies", 0, 1000, &card->confusedReplies);
    r.boolean("silent", &card->silent);
    r.boolean("reflashFails", &card->reflashFails);
    r.hexBytes("bootloaderVersion", 4, &card->bootloaderVersion);
    r.hexBytes("bundledBootloaderVersion", 4, &card->bundledBootloaderVersion);
    // `integerAs` accepts 2 to 4, and the check below rejects 3.
    r.integerAs("wires", 2, 4, &card->wires);
    if (r.ok() && card->wires == 3)
        r.fail(QStringLiteral("\"wires\" must be 2 or 4"));
    // The current `longInfo` maps to its word's index ("long" is 0, "short" is 1), so a missing
    // "infoForm" keeps the default.
    int form = card->longInfo ? 0 : 1;
    r.choice("infoForm", {QStringLiteral("long"), QStringLiteral("short")}, &form);
    card->longInfo = form == 0;
    QJsonObject boot;
    // A failing bootloader object returns at once; its own reader has already written the message.
    if (r.object("bootloader", &boot)
        && !parseBootloader(boot, where + QStringLiteral(" bootloader"), &card->bootloader, error))
        return false;
    return r.ok();
}

bool parseFault(const QJsonValue& v, const QString& where, SimCableFault* fault, QString* error)
{
    QJsonObject o;
    if (!asObject(v, where, &o, error))
        return false;
    SimJsonReader r(o, where, error);
    static const QStringList types = {QStringLiteral("swapped"), QStringLiteral("reversed"),
                                      QStringLiteral("split"), QStringLiteral("openLeg"),
                                      QStringLiteral("absent"), QStringLiteral("noise"),
                                      QStringLiteral("wrongCable"), QStringLiteral("marker")};
    // A missing type or pair fails up front, and the reads that follow then do nothing because the
    // reader has failed.
    if (!r.has("type") || !r.has("pair"))
        r.fail(QStringLiteral("a fault needs \"type\" and \"pair\""));
    // `type` stays 0 on failure, so the cast is always in range, and `types.at` below is reached
    // only after a successful choice.
    int type = 0;
    r.choice("type", types, &type);
    fault->type = SimCableFaultType(type);
    r.integerAs("pair", 1, kMaxPairPosition, &fault->pair);
    // Swapped and split faults must name a second pair in "with"; other types may still supply it.
    const bool needsOther = fault->type == SimCableFaultType::Swapped || fault->type == SimCableFaultType::Split;
    if (r.ok() && needsOther && !r.has("with"))
        r.fail(QStringLiteral("a %1 fault needs \"with\"").arg(types.at(type)));
    r.integerAs("with", 1, kMaxPairPosition, &fault->with);
    // The default index 2 means "both" and is stored as -1; "A" and "B" store 0 and 1.
    int leg = 2;
    r.choice("leg", {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("both")}, &leg);
    fault->leg = leg == 2 ? -1 : leg;
    return r.ok();
}

bool parseCable(const QJsonObject& o, const QString& where, SimCableConfig* cable, QString* error)
{
    SimJsonReader r(o, where, error);
    QJsonObject talker;
    if (r.object("talker", &talker)) {
        SimJsonReader t(talker, where + QStringLiteral(" talker"), error);
        t.boolean("present", &cable->talker.present);
        t.integerAs("startPair", 1, kMaxPairPosition, &cable->talker.startPair);
        t.integerAs("pairs", 0, kMaxPairPosition, &cable->talker.pairs);
        t.integerAs("activeFromMs", 0, kMaxTimeMs, &cable->talker.activeFromMs);
        // "X" is index 0 and "C" index 1; the existing `xCable` flag chooses the default.
        int side = cable->talker.xCable ? 0 : 1;
        t.choice("cable", {QStringLiteral("X"), QStringLiteral("C")}, &side);
        cable->talker.xCable = side == 0;
        t.integerAs("wires", 2, 4, &cable->talker.wires);
        if (t.ok() && cable->talker.wires == 3)
            t.fail(QStringLiteral("\"wires\" must be 2 or 4"));
        // A talker error returns at once, because the talker reader holds its own message.
        if (!t.ok())
            return false;
    }
    QJsonArray faults;
    if (!readList(r, "faults", &faults))
        return false;
    for (int i = 0; i < faults.size(); ++i) {
        SimCableFault fault;
        // Each fault is located as, for example, "controller 1 cable fault 3".
        if (!parseFault(faults.at(i), where + QStringLiteral(" fault %1").arg(i), &fault, error))
            return false;
        cable->faults.append(fault);
    }
    return r.ok();
}

bool parseGps(const QJsonObject& o, const QString& where, SimGpsConfig* gps, QString* error)
{
    SimJsonReader r(o, where, error);
    r.boolean("present", &gps->present);
    // The range also admits -1 below zero.
    r.integer("fixDelayMs", -1, kMaxTimeMs, &gps->fixDelayMs);
    r.number("latitude", -90.0, 90.0, &gps->latitude);
    r.number("longitude", -180.0, 180.0, &gps->longitude);
    r.boolean("otherSentences", &gps->otherSentences);
    r.integerAs("badChecksumEvery", 0, 1000000, &gps->badChecksumEvery);
    // The current `talkerId` picks the default word; anything other than "GN" counts as "GP".
    int talker = gps->talkerId == "GN" ? 1 : 0;
    r.choice("talkerId", {QStringLiteral("GP"), QStringLiteral("GN")}, &talker);
    gps->talkerId = talker == 1 ? "GN" : "GP";
    if (r.ok() && r.has("utc")) {
        // Parsed as ISO 8601 and converted to UTC. A non-string reads as an empty string, which
        // gives an invalid date and time and fails.
        const QDateTime t = QDateTime::fromString(r.value("utc").toString(), Qt::ISODate);
        if (!t.isValid())
            r.fail(QStringLiteral("\"utc\" must be a date and time like 2026-12-12T09:30:00Z"));
        else
            gps->utcStart = t.toUTC();
    }
    return r.ok();
}

bool parseEvents(SimJsonReader& r, const QString& where, SimControllerConfig* c, QString* error)
{
    QJsonArray events;
    if (!readList(r, "events", &events))
        return false;
    for (int i = 0; i < events.size(); ++i) {
        QJsonObject o;
        const QString here = where + QStringLiteral(" event %1").arg(i);
        if (!asObject(events.at(i), here, &o, error))
            return false;
        SimJsonReader e(o, here, error);
        SimTimedEvent event;
        // Both keys are required; the action index becomes `SimTimedEvent::Action`, with "unplug"
        // as 0 and "plug" as 1.
        if (!e.has("atMs") || !e.has("action"))
            e.fail(QStringLiteral("an event needs \"atMs\" and \"action\""));
        e.integer("atMs", 0, kMaxTimeMs, &event.atMs);
        int action = 0;
        e.choice("action", {QStringLiteral("unplug"), QStringLiteral("plug")}, &action);
        event.action = SimTimedEvent::Action(action);
        // Events are appended as each one passes; on a later failure the caller discards the whole
        // controller config.
        if (!e.ok())
            return false;
        c->events.append(event);
    }
    QJsonArray faults;
    if (!readList(r, "lineFaults", &faults))
        return false;
    for (int i = 0; i < faults.size(); ++i) {
        QJsonObject o;
        const QString here = where + QStringLiteral(" line fault %1").arg(i);
        if (!asObject(faults.at(i), here, &o, error))
            return false;
        SimJsonReader f(o, here, error);
        SimLineFault fault;
        if (!f.has("atMs") || !f.has("kind"))
            f.fail(QStringLiteral("a line fault needs \"atMs\" and \"kind\""));
        f.integer("atMs", 0, kMaxTimeMs, &fault.atMs);
        int kind = 0;
        f.choice("kind", {QStringLiteral("drop"), QStringLiteral("corrupt")}, &kind);
        fault.kind = SimLineFault::Kind(kind);
        // When "count" is absent, the `SimLineFault` default is kept.
        f.integerAs("count", 1, 1000000, &fault.count);
        if (!f.ok())
            return false;
        c->lineFaults.append(fault);
    }
    // Errors of the controller's own reader are checked by the caller through `r.ok()`.
    return true;
}

bool parseController(const QJsonValue& value, int index, SimControllerConfig* c, QString* error)
{
    const QString where = QStringLiteral("controller %1").arg(index);
    QJsonObject o;
    if (!asObject(value, where, &o, error))
        return false;
    SimJsonReader r(o, where, error);
    // Description and serial are read first because `defaultControllerConfig` needs them; these
    // defaults apply when the keys are absent.
    QByteArray description = "VR880";
    QByteArray serial = "0000001";
    r.text("description", kMaxDescriptionLength, &description);
    r.text("serial", kMaxSerialLength, &serial);
    if (!r.ok())
        return false;
    *c = defaultControllerConfig(description, serial);
    r.boolean("plugged", &c->plugged);
    // Two base-255 digits hold at most 254 + 254 × 255 = 65024 units of 10 µs, which is 650240 µs.
    r.integerAs("frameIntervalUs", 10, kMaxIntervalUs, &c->frameIntervalUs);

    QJsonObject sub;
    // `sub` is reused for each sub-object; each parser returns false with its own located message.
    if (r.object("eeprom", &sub)) {
        bool ok = true;
        parseEeprom(sub, c, where, error, &ok);
        if (!ok)
            return false;
    }
    if (r.object("gps", &sub) && !parseGps(sub, where + QStringLiteral(" gps"), &c->gps, error))
        return false;
    if (r.object("cable", &sub) && !parseCable(sub, where + QStringLiteral(" cable"), &c->cable, error))
        return false;

    QJsonArray cards;
    if (!readList(r, "lineCards", &cards))
        return false;
    // Too many cards fail before any card is parsed.
    if (cards.size() > kMaxCards)
        return fail(error, where + QStringLiteral(": at most %1 line cards").arg(kMaxCards));
    for (int i = 0; i < cards.size(); ++i) {
        SimLineCardConfig card;
        // Cards without a "serial" get the default serial plus their index; for example, the third
        // card gets the default plus 2.
        card.serialNumber += quint32(i);
        if (!parseCard(cards.at(i), where + QStringLiteral(" line card %1").arg(i), &card, error))
            return false;
        c->lineCards.append(card);
    }
    // Success needs both the events and the controller's own reader to be free of errors.
    return parseEvents(r, where, c, error) && r.ok();
}

} // namespace

SimControllerConfig defaultControllerConfig(const QByteArray& description, const QByteArray& serial)
{
    SimControllerConfig c;
    // Factory values for the controller's USB chip: the default vendor and product ids, 100 mA
    // maximum power, the first two CBUS pins in I/O mode and the virtual COM port driver.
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
    // An over-long description or serial is cut to 63 and 15 bytes, the same limits the scenario
    // reader enforces.
    c.strings.description = description.left(kMaxDescriptionLength);
    c.strings.serialNumber = serial.left(kMaxSerialLength);
    return c;
}

bool parseSimScenario(const QByteArray& json, SimScenario* scenario, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    // A syntax error reports Qt's message and the byte offset where parsing stopped.
    if (doc.isNull())
        return fail(error, QStringLiteral("not valid JSON: %1 at offset %2")
                                   .arg(parseError.errorString()).arg(parseError.offset));
    if (!doc.isObject())
        return fail(error, QStringLiteral("the scenario must be a JSON object"));

    // Parsing fills a local result, so a failure at any controller leaves `*scenario` unchanged.
    SimScenario result;
    SimJsonReader r(doc.object(), QString(), error);
    // The speed factor may range from 0.001 to 1000000; when it is absent, the `SimScenario`
    // default stays.
    r.number("speedFactor", 1e-3, 1e6, &result.speedFactor);
    QJsonArray controllers;
    if (!readList(r, "controllers", &controllers))
        return false;
    for (int i = 0; i < controllers.size(); ++i) {
        SimControllerConfig c;
        // The controller's list index becomes part of every error location, as in "controller 2".
        if (!parseController(controllers.at(i), i, &c, error))
            return false;
        result.controllers.append(c);
    }
    *scenario = result;
    return true;
}

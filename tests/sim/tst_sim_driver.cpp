// The simulated controller seen through the driver interface: enumeration,
// open and close, CBUS paths, echo timing, EEPROM and unplugging.

#include "sim/sim_driver.h"
#include "sim/sim_controller.h"
#include "sim/sim_serial_line.h"

#include <QtTest>

namespace {

// Byte time of the serial line in whole microseconds, rounded up so that advancing the manual
// clock by kByteUs always covers at least one full byte; a byte time of 1500 ns, for instance,
// would give (1500 + 999) / 1000 = 2 us.
constexpr qint64 kByteUs = (SimSerialLine::kByteNs + 999) / 1000;

// Wraps a comma-separated list of controller objects into a scenario document; an empty argument
// gives an empty controller list, which the empty-driver case in
// enumerationListsPluggedControllersInOrder relies on.
QByteArray scenario(const QByteArray& controllers)
{
    return "{ \"controllers\": [" + controllers + "] }";
}

// Returns null after logging the parse error, so each caller's QVERIFY(driver) fails with the
// reason in the log.
std::unique_ptr<SimDriver> makeDriver(const QByteArray& json)
{
    QString error;
    std::unique_ptr<SimDriver> driver = SimDriver::fromScenarioJson(json, &error);
    if (!driver)
        qWarning() << "scenario rejected:" << error;
    return driver;
}

// Lists each enumerated device as description, slash, serial, in driver order. The count starts at
// 99 so that a list whose size disagrees with the reported count, or a count left unwritten, shows
// up as the single "<enumeration failed>" entry instead of passing a comparison by accident.
QByteArrayList enumerate(SimDriver& driver)
{
    quint32 count = 99;
    QVector<FtdiDeviceRecord> records;
    if (driver.createDeviceInfoList(count) != FT_STATUS_OK
        || driver.getDeviceInfoList(records) != FT_STATUS_OK || int(count) != records.size())
        return {"<enumeration failed>"};
    QByteArrayList list;
    for (const FtdiDeviceRecord& r : records)
        list << r.description + '/' + r.serialNumber;
    return list;
}

// Refreshes the device list before opening index 0, and turns any failing status into a null
// handle so tests can QVERIFY the result.
FtdiHandle openFirst(SimDriver& driver)
{
    quint32 count = 0;
    driver.createDeviceInfoList(count);
    FtdiHandle handle = nullptr;
    if (driver.open(0, handle) != FT_STATUS_OK)
        return nullptr;
    return handle;
}

// Asks getStatus how many bytes are waiting, reads exactly that many and trims to what read
// delivered; failures come back as marker text so a QCOMPARE against expected bytes fails visibly
// instead of matching an empty array.
QByteArray readAll(SimDriver& driver, FtdiHandle handle)
{
    quint32 rx = 0, tx = 0, events = 0;
    if (driver.getStatus(handle, rx, tx, events) != FT_STATUS_OK)
        return "<status failed>";
    QByteArray out(int(rx), '\0');
    quint32 got = 0;
    if (driver.read(handle, out.data(), rx, got) != FT_STATUS_OK)
        return "<read failed>";
    out.resize(int(got));
    return out;
}

// The line strobe the link sends before each write: A, C, pause, B, A, D.
void strobe(SimDriver& driver, FtdiHandle handle)
{
    driver.setRts(handle);
    driver.setBreakOn(handle);
    // The pause is 2100 us of simulated time; after the whole sequence RTS is set and the break is
    // off, as echoAndStrobeByteArriveAtLineTime checks.
    driver.advanceClock(2100);
    driver.clrRts(handle);
    driver.setRts(handle);
    driver.setBreakOff(handle);
}

} // namespace

// Each private slot is one test case run by QtTest; a slot ending in _data fills the rows that the
// slot of the same name reads with QFETCH and QTEST.
class tst_SimDriver : public QObject {
    Q_OBJECT

private slots:
    void defaultScenarioHasOneChristenedController();
    void enumerationListsPluggedControllersInOrder();
    void openAndClose();
    void lineSetupIsStored();
    void cbusEndStates_data();
    void cbusEndStates();
    void cbusPinsNotInIoModeStayHigh();
    void echoAndStrobeByteArriveAtLineTime();
    void injectedBytesArriveAtLineSpeed();
    void breakStopsControllerOutput();
    void fullReceiveQueueLosesBytes();
    void purgeDropsOnlyWhatHasArrived();
    void eepromRoundTrip();
    void eepromProgramRejectsBadInput_data();
    void eepromProgramRejectsBadInput();
    void newDescriptionShowsAfterReplugOrRescan();
    void unplugKillsTheHandle();
    void failingStatusQuery();
    void scriptedUnplugAndReplug();
    void realClockFollowsSpeedFactor();
    void controlFromAnotherThread();
    void scenarioErrors_data();
    void scenarioErrors();
    void scenarioFile();
    void builtInScenarios_data();
    void builtInScenarios();
};

// The built-in scenario must parse and hold one controller whose description has the checked
// prefix and whose serial number is seven characters long.
void tst_SimDriver::defaultScenarioHasOneChristenedController()
{
    std::unique_ptr<SimDriver> driver = SimDriver::withDefaultScenario();
    QVERIFY(driver);
    QVERIFY(!SimDriver::defaultScenarioJson().isEmpty());
    QCOMPARE(driver->controllerCount(), 1);
    const QByteArrayList list = enumerate(*driver);
    QCOMPARE(list.size(), 1);
    QVERIFY2(list.first().startsWith("VR880/"), list.first());
    QCOMPARE(driver->state(0).strings.serialNumber.size(), 7);
}

void tst_SimDriver::enumerationListsPluggedControllersInOrder()
{
    // The second controller starts unplugged, so only the first is listed; plugging it and adding
    // a third appends both in index order, and unplugging index 0 removes it without reordering
    // the rest.
    auto driver = makeDriver(scenario(R"({"description": "VD880 Controller", "serial": "A1"},
                                         {"description": "VR880", "serial": "0000042", "plugged": false})"));
    QVERIFY(driver);
    QCOMPARE(enumerate(*driver), QByteArrayList({"VD880 Controller/A1"}));

    driver->setPlugged(1, true);
    driver->addController("VR880", "0000077");
    QCOMPARE(driver->controllerCount(), 3);
    QCOMPARE(enumerate(*driver),
             QByteArrayList({"VD880 Controller/A1", "VR880/0000042", "VR880/0000077"}));

    driver->setPlugged(0, false);
    QCOMPARE(enumerate(*driver), QByteArrayList({"VR880/0000042", "VR880/0000077"}));

    QVector<FtdiDeviceRecord> records;
    driver->getDeviceInfoList(records);
    // The device id carries vendor id 0x0403 in its upper half and product id 0x6015 in its lower
    // half, the same values eepromRoundTrip reads from the record.
    QCOMPARE(records.first().id, quint32(0x04036015));
    QCOMPARE(records.first().type, quint32(FT_DEVICE_X_SERIES));
    QVERIFY(records[0].locationId != records[1].locationId);

    // With no controllers the count, seeded with 7, must be overwritten with 0, and opening index
    // 0 fails with DEVICE_NOT_FOUND while leaving the handle null.
    auto empty = makeDriver(scenario(""));
    QVERIFY(empty);
    quint32 count = 7;
    QCOMPARE(empty->createDeviceInfoList(count), int(FT_STATUS_OK));
    QCOMPARE(count, 0u);
    FtdiHandle handle = nullptr;
    QCOMPARE(empty->open(0, handle), int(FT_STATUS_DEVICE_NOT_FOUND));
    QVERIFY(!handle);
}

void tst_SimDriver::openAndClose()
{
    auto driver = makeDriver(scenario(R"({"serial": "1"}, {"serial": "2"})"));
    QVERIFY(driver);
    quint32 count = 0;
    driver->createDeviceInfoList(count);

    FtdiHandle first = nullptr, second = nullptr, again = nullptr;
    // Opening an index that is already open answers DEVICE_NOT_OPENED, an index past the list
    // answers DEVICE_NOT_FOUND, and each successful open yields its own handle.
    QCOMPARE(driver->open(1, second), int(FT_STATUS_OK));
    QVERIFY(second);
    QVERIFY(driver->state(1).open);
    QVERIFY(!driver->state(0).open);
    QCOMPARE(driver->open(1, again), int(FT_STATUS_DEVICE_NOT_OPENED));
    QCOMPARE(driver->open(2, again), int(FT_STATUS_DEVICE_NOT_FOUND));
    QCOMPARE(driver->open(0, first), int(FT_STATUS_OK));
    QVERIFY(first != second);

    QVector<FtdiDeviceRecord> records;
    driver->getDeviceInfoList(records);
    // Bit 0 of the record flags is set for a controller that has an open handle.
    QVERIFY(records[1].flags & 1);

    QCOMPARE(driver->close(second), int(FT_STATUS_OK));
    QVERIFY(!driver->state(1).open);
    // A second close of the same handle, and any call with a closed or null handle, answers
    // INVALID_HANDLE; the index itself can be opened again afterwards.
    QCOMPARE(driver->close(second), int(FT_STATUS_INVALID_HANDLE));
    quint32 rx, tx, ev;
    QCOMPARE(driver->getStatus(second, rx, tx, ev), int(FT_STATUS_INVALID_HANDLE));
    QCOMPARE(driver->getStatus(nullptr, rx, tx, ev), int(FT_STATUS_INVALID_HANDLE));
    QCOMPARE(driver->open(1, again), int(FT_STATUS_OK));
    driver->close(again);
    driver->close(first);
}

void tst_SimDriver::lineSetupIsStored()
{
    auto driver = SimDriver::withDefaultScenario();
    FtdiHandle h = openFirst(*driver);
    QVERIFY(h);
    // Each setter's values must land in the controller state. The zero baud rate is refused after
    // 9600 was set, and the state still shows 9600, so a rejected call leaves the stored value
    // alone.
    QCOMPARE(driver->setBaudRate(h, 9600), int(FT_STATUS_OK));
    QCOMPARE(driver->setDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE), int(FT_STATUS_OK));
    QCOMPARE(driver->setChars(h, 0x00, true, 0xFF, false), int(FT_STATUS_OK));
    QCOMPARE(driver->setFlowControl(h, FT_FLOW_NONE, 0x11, 0x13), int(FT_STATUS_OK));
    QCOMPARE(driver->setTimeouts(h, 20, 20), int(FT_STATUS_OK));
    QCOMPARE(driver->setBaudRate(h, 0), int(FT_STATUS_INVALID_PARAMETER));

    const SimControllerState s = driver->state(0);
    QCOMPARE(s.baud, 9600u);
    QCOMPARE(s.wordLength, quint8(FT_BITS_8));
    QCOMPARE(s.stopBits, quint8(FT_STOP_BITS_2));
    QCOMPARE(s.parity, quint8(FT_PARITY_NONE));
    QCOMPARE(s.eventChar, quint8(0));
    QVERIFY(s.eventCharEnabled);
    QCOMPARE(s.errorChar, quint8(0xFF));
    QVERIFY(!s.errorCharEnabled);
    QCOMPARE(s.readTimeoutMs, 20u);
    QCOMPARE(s.writeTimeoutMs, 20u);
    driver->close(h);
}

// Each row is a sequence of CBUS bit-bang masks applied in order after a fresh open, with the line
// levels and path expected at the end. Across the rows, cbus0 high with cbus1 low reads as the GPS
// path, both low as the line cards, and the other combinations as no path.
void tst_SimDriver::cbusEndStates_data()
{
    QTest::addColumn<QByteArray>("masks");
    QTest::addColumn<bool>("cbus0High");
    QTest::addColumn<bool>("cbus1High");
    QTest::addColumn<int>("path");

    QTest::newRow("idle after open") << QByteArray::fromHex("2232") << false << true << int(SimPath::None);
    QTest::newRow("select GPS") << QByteArray::fromHex("221131") << true << false << int(SimPath::Gps);
    QTest::newRow("deselect GPS") << QByteArray::fromHex("2233") << true << true << int(SimPath::None);
    QTest::newRow("select line cards") << QByteArray::fromHex("221030") << false << false
                                       << int(SimPath::LineCards);
    QTest::newRow("deselect line cards") << QByteArray::fromHex("2232") << false << true << int(SimPath::None);
    QTest::newRow("outputs disabled float high") << QByteArray::fromHex("3000") << true << true
                                                 << int(SimPath::None);
}

void tst_SimDriver::cbusEndStates()
{
    QFETCH(QByteArray, masks);
    auto driver = SimDriver::withDefaultScenario();
    FtdiHandle h = openFirst(*driver);
    QVERIFY(h);
    // Before any bit-bang the pull-ups hold both lines high: nothing selected.
    QCOMPARE(driver->state(0).path, SimPath::None);
    // Every mask must be accepted; only the last one is expected to remain as the stored bit mask.
    for (char mask : masks)
        QCOMPARE(driver->setBitMode(h, quint8(mask), FT_BITMODE_CBUS_BITBANG), int(FT_STATUS_OK));

    const SimControllerState s = driver->state(0);
    QVERIFY(s.bitBang);
    QCOMPARE(s.bitMask, quint8(masks.back()));
    QTEST(s.cbus0High, "cbus0High");
    QTEST(s.cbus1High, "cbus1High");
    QTEST(int(s.path), "path");

    // Leaving bit-bang releases the lines.
    driver->setBitMode(h, 0, FT_BITMODE_RESET);
    QCOMPARE(driver->state(0).path, SimPath::None);
    QVERIFY(driver->state(0).cbus0High && driver->state(0).cbus1High);
    driver->close(h);
}

void tst_SimDriver::cbusPinsNotInIoModeStayHigh()
{
    // The same 0x30 mask that leaves both lines high in the default scenario drives cbus1 low
    // here, so the configured cbus functions decide which pins the mask reaches; cbus0 stays high
    // and the pair reads as the GPS path.
    auto driver = makeDriver(scenario(R"({"eeprom": {"cbusFunctions": [1, 8, 0, 0]}})"));
    QVERIFY(driver);
    FtdiHandle h = openFirst(*driver);
    QVERIFY(h);
    driver->setBitMode(h, 0x30, FT_BITMODE_CBUS_BITBANG);
    QVERIFY(driver->state(0).cbus0High);
    QVERIFY(!driver->state(0).cbus1High);
    QCOMPARE(driver->state(0).path, SimPath::Gps);
    driver->close(h);
}

void tst_SimDriver::echoAndStrobeByteArriveAtLineTime()
{
    auto driver = SimDriver::withDefaultScenario();
    // With the manual clock, simulated time moves only through advanceClock, so each byte's
    // arrival can be checked to the microsecond.
    driver->setManualClock(true);
    FtdiHandle h = openFirst(*driver);
    QVERIFY(h);

    strobe(*driver, h);
    // One strobe sequence counts as one strobe; its reply byte is not readable at once but only
    // after one more byte time.
    QCOMPARE(driver->state(0).strobes, 1);
    QVERIFY(driver->state(0).rts);
    QVERIFY(!driver->state(0).breakOn);
    QCOMPARE(readAll(*driver, h), QByteArray());
    driver->advanceClock(kByteUs);
    QCOMPARE(readAll(*driver, h), QByteArray(1, SimController::kStrobeReply));

    const QByteArray frame = QByteArray::fromHex("5504ffff0400db1c");
    quint32 written = 0;
    // The write is accepted in full and its bytes sit in the transmit queue until line time
    // passes.
    QCOMPARE(driver->write(h, frame.constData(), quint32(frame.size()), written), int(FT_STATUS_OK));
    QCOMPARE(written, quint32(frame.size()));
    quint32 rx = 0, tx = 0, ev = 0;
    driver->getStatus(h, rx, tx, ev);
    QCOMPARE(tx, quint32(frame.size()));

    // Each echo byte completes with the byte it mirrors: none early, none late.
    QByteArray echo;
    // For byte i the clock stands first at i byte times minus 2 us, then at i byte times, counted
    // from the strobe reply: byte i must be absent at the first check and present at the second.
    // Once all echoes have arrived the transmit queue is empty.
    for (int i = 1; i <= frame.size(); ++i) {
        driver->advanceClock(kByteUs - 2);
        echo += readAll(*driver, h);
        QCOMPARE(echo.size(), i - 1);
        driver->advanceClock(2);
        echo += readAll(*driver, h);
        QCOMPARE(echo.size(), i);
    }
    QCOMPARE(echo, frame);
    driver->getStatus(h, rx, tx, ev);
    QCOMPARE(tx, 0u);
    QCOMPARE(driver->state(0).hostBytes, frame);

    // A second write is recorded after the first, sync byte included.
    driver->write(h, "\x55\x10", 2, written);
    // hostBytes grows at write time: no clock step separates this write from the check.
    QCOMPARE(driver->state(0).hostBytes, frame + QByteArray("\x55\x10"));
    driver->close(h);
}

void tst_SimDriver::injectedBytesArriveAtLineSpeed()
{
    auto driver = SimDriver::withDefaultScenario();
    driver->setManualClock(true);
    FtdiHandle h = openFirst(*driver);
    QVERIFY(h);
    // The 600 injected bytes each take one byte time on the line, so the amount readable grows
    // with the clock.
    const QByteArray bytes(600, 'x');
    driver->injectRx(0, bytes);
    // 100 byte times give exactly 100 bytes.
    driver->advanceClock(100 * SimSerialLine::kByteNs / 1000);
    // Integer division truncates the wait to whole microseconds, which stops just short of the end
    // of the 100th byte: 99 are readable, and one more microsecond completes the 100th.
    QCOMPARE(readAll(*driver, h).size(), 99);
    driver->advanceClock(1);
    QCOMPARE(readAll(*driver, h).size(), 1);
    // This wait far exceeds the time the remaining 500 bytes need, so all of them are queued when
    // the reads below run.
    driver->advanceClock(1000 * kByteUs);

    // A read takes at most what it asks for and leaves the rest queued.
    char buffer[512];
    quint32 got = 0;
    QCOMPARE(driver->read(h, buffer, 512, got), int(FT_STATUS_OK));
    QCOMPARE(got, 500u);
    QCOMPARE(driver->read(h, buffer, 512, got), int(FT_STATUS_OK));
    QCOMPARE(got, 0u);
    driver->close(h);
}

void tst_SimDriver::breakStopsControllerOutput()
{
    auto driver = SimDriver::withDefaultScenario();
    driver->setManualClock(true);
    FtdiHandle h = openFirst(*driver);
    QVERIFY(h);
    driver->injectRx(0, QByteArray(10, 'x'));
    // After three byte times three bytes have arrived and the fourth is on the wire when the break
    // starts. No further 'x' arrives during the 20 byte times of break or the byte time after it,
    // and the received data ends with a single zero byte.
    driver->advanceClock(3 * kByteUs);
    driver->setBreakOn(h);
    driver->advanceClock(20 * kByteUs);
    driver->setBreakOff(h);
    driver->advanceClock(kByteUs);
    // The byte already on the wire when the break began still arrives.
    QCOMPARE(readAll(*driver, h), QByteArray("xxxx") + QByteArray(1, '\0'));
    driver->close(h);
}

void tst_SimDriver::fullReceiveQueueLosesBytes()
{
    auto driver = SimDriver::withDefaultScenario();
    driver->setManualClock(true);
    FtdiHandle h = openFirst(*driver);
    QVERIFY(h);
    const int capacity = SimSerialLine::kReceiveCapacity;
    // Injects 100 bytes more than the receive queue holds and waits one byte time beyond all of
    // them, so every byte has reached the queue: it stops at capacity and each byte that did not
    // fit counts as one overrun.
    driver->injectRx(0, QByteArray(capacity + 100, 'q'));
    driver->advanceClock((capacity + 101) * kByteUs);
    quint32 rx = 0, tx = 0, ev = 0;
    driver->getStatus(h, rx, tx, ev);
    QCOMPARE(int(rx), capacity);
    QCOMPARE(driver->state(0).rxOverruns, 100);
    driver->close(h);
}

void tst_SimDriver::purgeDropsOnlyWhatHasArrived()
{
    auto driver = SimDriver::withDefaultScenario();
    driver->setManualClock(true);
    FtdiHandle h = openFirst(*driver);
    QVERIFY(h);
    // After two byte times "ab" has arrived and is purged; "cdef" is still on the line, so it
    // survives the purge and arrives during the next wait.
    driver->injectRx(0, "abcdef");
    driver->advanceClock(2 * kByteUs);
    QCOMPARE(driver->purge(h, FT_PURGE_RX), int(FT_STATUS_OK));
    QCOMPARE(readAll(*driver, h), QByteArray());
    driver->advanceClock(10 * kByteUs);
    QCOMPARE(readAll(*driver, h), QByteArray("cdef"));
    driver->close(h);
}

void tst_SimDriver::eepromRoundTrip()
{
    auto driver = makeDriver(scenario(R"({"description": "VD880 Controller", "serial": "FT12AB"})"));
    QVERIFY(driver);
    FtdiHandle h = openFirst(*driver);
    QVERIFY(h);

    FtdiEepromX record;
    FtdiEepromStrings strings;
    // The first read returns the scenario's description and serial along with the vendor and
    // product ids.
    QCOMPARE(driver->eepromRead(h, record, strings), int(FT_STATUS_OK));
    QCOMPARE(strings.description, QByteArray("VD880 Controller"));
    QCOMPARE(strings.serialNumber, QByteArray("FT12AB"));
    QCOMPARE(record.vendorId, quint16(0x0403));
    QCOMPARE(record.productId, quint16(0x6015));
    // A factory record differs from a christened one in every field christening sets.
    QVERIFY(record.maxPower != 500);
    QVERIFY(record.cbusFunction[2] != FT_CBUS_TXLED);
    QVERIFY(record.cbusFunction[3] != FT_CBUS_SLEEP);
    QVERIFY(record.batteryChargeEnable);
    QCOMPARE(record.driverType, quint8(FT_DRIVER_VCP));

    // Every field christening sets is changed, plus both strings; programming must count once and
    // update the stored record and strings.
    record.maxPower = 500;
    record.cbusFunction[2] = FT_CBUS_TXLED;
    record.cbusFunction[3] = FT_CBUS_SLEEP;
    record.batteryChargeEnable = false;
    record.driverType = FT_DRIVER_D2XX;
    strings.description = "VR880";
    strings.serialNumber = "0000042";
    QCOMPARE(driver->eepromProgram(h, record, strings), int(FT_STATUS_OK));

    const SimControllerState s = driver->state(0);
    QCOMPARE(s.eepromPrograms, 1);
    QCOMPARE(s.strings.description, QByteArray("VR880"));
    QCOMPARE(s.strings.serialNumber, QByteArray("0000042"));
    // The manufacturer string, passed back as read, survives programming, and cbusFunction[0],
    // which the test never sets, ends up as IOMODE.
    QCOMPARE(s.strings.manufacturer, QByteArray("FTDI"));
    QCOMPARE(s.eeprom.maxPower, quint16(500));
    QCOMPARE(s.eeprom.cbusFunction[0], quint8(FT_CBUS_IOMODE));
    QCOMPARE(s.eeprom.cbusFunction[2], quint8(FT_CBUS_TXLED));
    QCOMPARE(s.eeprom.driverType, quint8(FT_DRIVER_D2XX));
    QVERIFY(!s.eeprom.batteryChargeEnable);

    FtdiEepromX back;
    FtdiEepromStrings backStrings;
    // Reading again returns the programmed values, not the ones from before.
    QCOMPARE(driver->eepromRead(h, back, backStrings), int(FT_STATUS_OK));
    QCOMPARE(backStrings.description, QByteArray("VR880"));
    QCOMPARE(back.maxPower, quint16(500));
    driver->close(h);
}

void tst_SimDriver::eepromProgramRejectsBadInput_data()
{
    QTest::addColumn<quint32>("deviceType");
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QByteArray>("serial");

    // Each row breaks one rule: a device type of 0, a 64-character description, or a 16-character
    // serial number.
    QTest::newRow("not an FT-X record") << quint32(0) << QByteArray("VR880") << QByteArray("0000042");
    QTest::newRow("description too long") << FT_DEVICE_X_SERIES << QByteArray(64, 'd')
                                          << QByteArray("0000042");
    QTest::newRow("serial too long") << FT_DEVICE_X_SERIES << QByteArray("VR880") << QByteArray(16, '7');
}

void tst_SimDriver::eepromProgramRejectsBadInput()
{
    QFETCH(quint32, deviceType);
    QFETCH(QByteArray, description);
    QFETCH(QByteArray, serial);
    auto driver = SimDriver::withDefaultScenario();
    FtdiHandle h = openFirst(*driver);
    QVERIFY(h);
    FtdiEepromX record;
    FtdiEepromStrings strings;
    QCOMPARE(driver->eepromRead(h, record, strings), int(FT_STATUS_OK));
    const FtdiEepromStrings before = strings;
    // Only the current row's fields are changed on a record read from the device; a refusal must
    // leave the program count at zero and the stored description untouched.
    record.deviceType = deviceType;
    strings.description = description;
    strings.serialNumber = serial;
    QCOMPARE(driver->eepromProgram(h, record, strings), int(FT_STATUS_INVALID_PARAMETER));
    QCOMPARE(driver->state(0).eepromPrograms, 0);
    QCOMPARE(driver->state(0).strings.description, before.description);
    driver->close(h);
}

void tst_SimDriver::newDescriptionShowsAfterReplugOrRescan()
{
    auto driver = makeDriver(scenario(R"({"description": "VD880 Controller", "serial": "A1"})"));
    QVERIFY(driver);
    FtdiHandle h = openFirst(*driver);
    QVERIFY(h);
    FtdiEepromX record;
    FtdiEepromStrings strings;
    driver->eepromRead(h, record, strings);
    strings.description = "VR880";
    strings.serialNumber = "0000042";
    QCOMPARE(driver->eepromProgram(h, record, strings), int(FT_STATUS_OK));

    // The USB descriptors are read at power-up: the old texts stay until then.
    QCOMPARE(enumerate(*driver), QByteArrayList({"VD880 Controller/A1"}));
    // A rescan while the handle is open keeps the old texts; only a rescan after close shows the
    // programmed ones.
    driver->rescan();
    QCOMPARE(enumerate(*driver), QByteArrayList({"VD880 Controller/A1"}));  // still open
    driver->close(h);
    driver->rescan();
    QCOMPARE(enumerate(*driver), QByteArrayList({"VR880/0000042"}));

    // Unplugging and replugging also reloads the texts; only the description changed, so the
    // serial stays "A1", and usbDescription follows the new description.
    auto replugged = makeDriver(scenario(R"({"description": "VD880 Controller", "serial": "A1"})"));
    h = openFirst(*replugged);
    replugged->eepromRead(h, record, strings);
    strings.description = "VR880";
    replugged->eepromProgram(h, record, strings);
    replugged->close(h);
    replugged->setPlugged(0, false);
    replugged->setPlugged(0, true);
    QCOMPARE(enumerate(*replugged), QByteArrayList({"VR880/A1"}));
    QCOMPARE(replugged->state(0).usbDescription, QByteArray("VR880"));
}

void tst_SimDriver::unplugKillsTheHandle()
{
    auto driver = SimDriver::withDefaultScenario();
    FtdiHandle h = openFirst(*driver);
    QVERIFY(h);
    driver->setBitMode(h, 0x31, FT_BITMODE_CBUS_BITBANG);
    QCOMPARE(driver->state(0).path, SimPath::Gps);

    // Unplugging closes the controller, releases the CBUS path and drops it from enumeration.
    driver->setPlugged(0, false);
    const SimControllerState gone = driver->state(0);
    QVERIFY(!gone.plugged);
    QVERIFY(!gone.open);
    QCOMPARE(gone.path, SimPath::None);
    QCOMPARE(enumerate(*driver), QByteArrayList());

    quint32 rx = 0, tx = 0, ev = 0, n = 0;
    char buffer[4];
    FtdiEepromX record;
    FtdiEepromStrings strings;
    // Every call on the handle of an unplugged controller answers IO_ERROR rather than
    // INVALID_HANDLE.
    QCOMPARE(driver->getStatus(h, rx, tx, ev), int(FT_STATUS_IO_ERROR));
    QCOMPARE(driver->read(h, buffer, 4, n), int(FT_STATUS_IO_ERROR));
    QCOMPARE(driver->write(h, "\x55", 1, n), int(FT_STATUS_IO_ERROR));
    QCOMPARE(driver->setBitMode(h, 0x22, FT_BITMODE_CBUS_BITBANG), int(FT_STATUS_IO_ERROR));
    QCOMPARE(driver->setBreakOn(h), int(FT_STATUS_IO_ERROR));
    QCOMPARE(driver->eepromRead(h, record, strings), int(FT_STATUS_IO_ERROR));

    // Back again it is a new device: the stale handle stays dead, a new open works.
    driver->setPlugged(0, true);
    QCOMPARE(driver->getStatus(h, rx, tx, ev), int(FT_STATUS_IO_ERROR));
    FtdiHandle fresh = openFirst(*driver);
    QVERIFY(fresh);
    QVERIFY(fresh != h);
    // Closing the stale handle succeeds and does not close the controller's new handle.
    QCOMPARE(driver->close(h), int(FT_STATUS_OK));
    QVERIFY(driver->state(0).open);
    QCOMPARE(driver->getStatus(fresh, rx, tx, ev), int(FT_STATUS_OK));
    driver->close(fresh);
}

void tst_SimDriver::failingStatusQuery()
{
    auto driver = SimDriver::withDefaultScenario();
    FtdiHandle h = openFirst(*driver);
    QVERIFY(h);
    quint32 rx = 0, tx = 0, ev = 0;
    // The failure flag affects status queries on controller 0 until it is cleared; afterwards the
    // same handle answers OK again.
    driver->setFailStatusQuery(0, true);
    QCOMPARE(driver->getStatus(h, rx, tx, ev), int(FT_STATUS_IO_ERROR));
    driver->setFailStatusQuery(0, false);
    QCOMPARE(driver->getStatus(h, rx, tx, ev), int(FT_STATUS_OK));
    driver->close(h);
}

void tst_SimDriver::scriptedUnplugAndReplug()
{
    // The events are listed out of time order; they fire in atMs order, unplug at 1000 ms and plug
    // at 3000 ms.
    auto driver = makeDriver(scenario(R"({"serial": "7", "events": [
        {"atMs": 3000, "action": "plug"}, {"atMs": 1000, "action": "unplug"}]})"));
    QVERIFY(driver);
    driver->setManualClock(true);
    FtdiHandle h = openFirst(*driver);
    QVERIFY(h);
    quint32 rx = 0, tx = 0, ev = 0;
    // At 999 ms the controller is still present; one more millisecond reaches 1000 ms exactly and
    // the unplug has taken effect.
    driver->advanceClock(999 * 1000);
    QCOMPARE(driver->getStatus(h, rx, tx, ev), int(FT_STATUS_OK));
    driver->advanceClock(1000);
    QCOMPARE(driver->getStatus(h, rx, tx, ev), int(FT_STATUS_IO_ERROR));
    QCOMPARE(enumerate(*driver), QByteArrayList());
    // At 3000 ms the controller is listed again, but the handle from before the unplug stays dead,
    // while a new open succeeds.
    driver->advanceClock(2000 * 1000);
    QCOMPARE(enumerate(*driver), QByteArrayList({"VR880/7"}));
    QCOMPARE(driver->getStatus(h, rx, tx, ev), int(FT_STATUS_IO_ERROR));
    driver->close(h);
    FtdiHandle again = openFirst(*driver);
    QVERIFY(again);
    driver->close(again);
}

void tst_SimDriver::realClockFollowsSpeedFactor()
{
    auto driver = SimDriver::withDefaultScenario();
    QCOMPARE(driver->speedFactor(), 1.0);
    driver->setSpeedFactor(50.0);
    QCOMPARE(driver->speedFactor(), 50.0);
    FtdiHandle h = openFirst(*driver);
    QVERIFY(h);
    // 2000 bytes take 2.3 s of line time, well under a second of real time at 50x.
    const qint64 start = driver->virtualTimeUs();
    driver->injectRx(0, QByteArray(2000, 'z'));
    QByteArray got;
    // Without the manual clock simulated time runs by itself, scaled by the speed factor.
    // QTRY_VERIFY_WITH_TIMEOUT re-evaluates the expression while polling for up to 20 s, and each
    // readAll drains the queue, so the bytes are appended to got across polls. The elapsed virtual
    // time must cover at least 2000 byte times.
    QTRY_VERIFY_WITH_TIMEOUT((got += readAll(*driver, h)).size() >= 2000, 20000);
    QCOMPARE(got, QByteArray(2000, 'z'));
    QVERIFY(driver->virtualTimeUs() - start >= 2000 * SimSerialLine::kByteNs / 1000);
    driver->close(h);
}

void tst_SimDriver::controlFromAnotherThread()
{
    // The I/O side polls on its own thread while the test thread pokes the
    // simulation, as the link's tests do.
    auto driver = SimDriver::withDefaultScenario();
    // A speed factor of 20 keeps simulated time moving quickly while both threads run.
    driver->setSpeedFactor(20.0);
    FtdiHandle h = openFirst(*driver);
    QVERIFY(h);
    driver->setBitMode(h, 0x31, FT_BITMODE_CBUS_BITBANG);
    QAtomicInt stop(0);
    QAtomicInt reads(0);
    // The I/O thread loops on status, read and write until stop is set; reads counts loop passes,
    // not bytes. Reads are capped at the buffer size and skipped whenever getStatus fails, which
    // the test thread forces on every even iteration. After the unplug below the handle is dead,
    // so its calls return errors until the loop stops.
    QThread* io = QThread::create([&] {
        char buffer[512];
        while (!stop.loadAcquire()) {
            quint32 rx = 0, tx = 0, ev = 0, got = 0;
            if (driver->getStatus(h, rx, tx, ev) == FT_STATUS_OK && rx > 0)
                driver->read(h, buffer, qMin<quint32>(rx, sizeof buffer), got);
            driver->write(h, "\x55\x01", 2, got);
            reads.fetchAndAddRelaxed(1);
        }
    });
    io->start();
    for (int i = 0; i < 200; ++i) {
        driver->injectRx(0, "abc");
        (void)driver->state(0);
        driver->setFailStatusQuery(0, i % 2 == 0);
        QThread::usleep(200);
    }
    driver->setPlugged(0, false);
    driver->setPlugged(0, true);
    // The release store pairs with the acquire load in the thread's loop; wait bounds the join at
    // 10 s so a hang fails the test instead of blocking it.
    stop.storeRelease(1);
    QVERIFY(io->wait(10000));
    delete io;
    QVERIFY(reads.loadAcquire() > 0);
    driver->close(h);
}

void tst_SimDriver::scenarioErrors_data()
{
    // Each row is a malformed scenario and a piece of text the error message must contain; the
    // bootloader rows also check the prefix that names line card 0.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("mentions");

    QTest::newRow("not json") << QByteArray("{controllers") << "JSON";
    QTest::newRow("not an object") << QByteArray("[1]") << "object";
    QTest::newRow("zero speed") << QByteArray(R"({"speedFactor": 0})") << "speedFactor";
    QTest::newRow("controllers not a list") << QByteArray(R"({"controllers": 3})") << "controllers";
    QTest::newRow("long serial") << scenario(R"({"serial": "1234567890123456"})") << "serial";
    QTest::newRow("description not text") << scenario(R"({"description": 5})") << "description";
    QTest::newRow("three cbus functions") << scenario(R"({"eeprom": {"cbusFunctions": [8, 8, 1]}})")
                                          << "cbusFunctions";
    QTest::newRow("power out of range") << scenario(R"({"eeprom": {"maxPower": 900}})") << "maxPower";
    QTest::newRow("three wires") << scenario(R"({"lineCards": [{"wires": 3}]})") << "wires";
    QTest::newRow("no pairs") << scenario(R"({"lineCards": [{"pairs": 0}]})") << "pairs";
    QTest::newRow("swap without partner") << scenario(R"({"cable": {"faults": [{"type": "swapped", "pair": 2}]}})")
                                          << "with";
    QTest::newRow("unknown fault") << scenario(R"({"cable": {"faults": [{"type": "bent", "pair": 2}]}})")
                                   << "type";
    QTest::newRow("unknown cable") << scenario(R"({"cable": {"talker": {"cable": "Y"}}})") << "cable";
    QTest::newRow("event without time") << scenario(R"({"events": [{"action": "unplug"}]})") << "atMs";
    QTest::newRow("bad line fault kind") << scenario(R"({"lineFaults": [{"atMs": 1, "kind": "melt"}]})")
                                         << "kind";
    // A noise window whose untilMs equals its atMs is refused.
    QTest::newRow("noise window ends first")
        << scenario(R"({"lineFaults": [{"atMs": 500, "untilMs": 500, "kind": "corrupt"}]})") << "untilMs";
    QTest::newRow("short version") << scenario(R"({"lineCards": [{"bootloaderVersion": "0102"}]})")
                                   << "bootloaderVersion";
    QTest::newRow("bootloader not an object") << scenario(R"({"lineCards": [{"bootloader": 3}]})")
                                              << "line card 0: \"bootloader\" must be an object";
    QTest::newRow("device id not hex") << scenario(R"({"lineCards": [{"bootloader": {"deviceId": "25xx"}}]})")
                                       << "line card 0 bootloader: \"deviceId\"";
    QTest::newRow("short information segment")
        << scenario(R"({"lineCards": [{"bootloader": {"infoA": "00ff"}}]})") << "infoA";
    QTest::newRow("rejected page past the flash")
        << scenario(R"({"lineCards": [{"bootloader": {"rejectPage": 128}}]})") << "rejectPage";
    QTest::newRow("packet number 0") << scenario(R"({"lineCards": [{"bootloader": {"lostReplies": [0]}}]})")
                                     << "lostReplies";
    QTest::newRow("lost commands not a list")
        << scenario(R"({"lineCards": [{"bootloader": {"lostCommands": 4}}]})") << "lostCommands";
    QTest::newRow("refused command of three digits")
        << scenario(R"({"lineCards": [{"bootloader": {"refuse": {"115": 1}}}]})") << "refuse";
    QTest::newRow("refused with a code too big")
        << scenario(R"({"lineCards": [{"bootloader": {"refuse": {"15": 256}}}]})") << "refuse";
    QTest::newRow("bad utc") << scenario(R"({"gps": {"utc": "noon"}})") << "utc";
    QTest::newRow("latitude beyond the pole") << scenario(R"({"gps": {"latitude": 91}})") << "latitude";
}

void tst_SimDriver::scenarioErrors()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, mentions);
    QString error;
    // The factory must return null and fill the error text with a message naming the offending key
    // or path.
    QVERIFY(!SimDriver::fromScenarioJson(json, &error));
    QVERIFY2(error.contains(mentions), qPrintable(error));
}

void tst_SimDriver::scenarioFile()
{
    // The scenario is written to a file in a temporary directory removed when dir goes out of
    // scope; a path that does not exist must fail and leave a non-empty error.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("two.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(scenario(R"({"serial": "1"}, {"serial": "2"})"));
    file.close();

    QString error;
    auto driver = SimDriver::fromScenarioFile(path, &error);
    QVERIFY2(driver, qPrintable(error));
    QCOMPARE(driver->controllerCount(), 2);
    QVERIFY(!SimDriver::fromScenarioFile(dir.filePath(QStringLiteral("missing.json")), &error));
    QVERIFY(!error.isEmpty());
}

void tst_SimDriver::builtInScenarios_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("controllers");
    QTest::addColumn<int>("cards");

    // Paths starting with ":/" are Qt resource paths, so these scenario files must be compiled
    // into the test's resources; cards is the number of line cards on controller 0.
    QTest::newRow("default") << ":/sim/scenarios/default.json" << 1 << 2;
    QTest::newRow("faulty cable") << ":/sim/scenarios/faulty_cable.json" << 1 << 2;
    QTest::newRow("two controllers") << ":/sim/scenarios/two_controllers.json" << 2 << 1;
    QTest::newRow("one card for the updater") << ":/sim/scenarios/one_card.json" << 1 << 1;
}

void tst_SimDriver::builtInScenarios()
{
    QFETCH(QString, path);
    QFETCH(int, controllers);
    QFETCH(int, cards);
    QString error;
    auto driver = SimDriver::fromScenarioFile(path, &error);
    QVERIFY2(driver, qPrintable(error));
    QCOMPARE(driver->controllerCount(), controllers);
    QCOMPARE(driver->state(0).lineCards.size(), cards);
}

// QTEST_GUILESS_MAIN runs all slots under a QCoreApplication; the moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_SimDriver)
#include "tst_sim_driver.moc"

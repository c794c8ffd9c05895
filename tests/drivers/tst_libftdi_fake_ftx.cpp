// The libftdi1 backend end to end: real libftdi1 over FT-X chips held in
// memory behind libusb's calls (fake_ftx_usb.cpp).

#include "drivers/libftdi_driver.h"
#include "fake_ftx_usb.h"

#include <QtTest>

namespace {

// This is the mode byte the chip records after a CBUS bit-bang request; the
// FT_BITMODE_CBUS_BITBANG argument of setBitMode must arrive as this value.
constexpr quint8 kCbusBitBang = 0x20;
constexpr quint16 kDivisorFor9600 = 0x4138;   // 312.5 x 3 MHz / 9600 on a BM-type generator
constexpr int kBaud = 9600;

// The manufacturer stays at its default. Distinct addresses give chips on the same bus distinct
// location ids, which enumeratesDescriptionAndSerial relies on.
FakeFtx::Identity identity(const QByteArray& description, const QByteArray& serial, quint8 address)
{
    FakeFtx::Identity id;
    id.description = description;
    id.serial = serial;
    id.address = address;
    return id;
}

// Enumerates and opens the chip at index, as ftd2xxRaw does.
FtdiHandle openChip(LibftdiDriver& driver, int index = 0)
{
    // Any failure, including an index at or beyond the count, yields nullptr, so callers need only
    // QVERIFY(handle). Each call enumerates afresh before opening.
    quint32 count = 0;
    if (driver.createDeviceInfoList(count) != FT_STATUS_OK || int(count) <= index)
        return nullptr;
    FtdiHandle handle = nullptr;
    return driver.open(index, handle) == FT_STATUS_OK ? handle : nullptr;
}

// Reads a text straight out of an EEPROM image: pointer, length, UTF-16LE.
QByteArray descriptorText(const QByteArray& image, int pointerOffset)
{
    // Takes the low byte of each UTF-16LE unit from at + 2 up to at + length, so the pointer pair
    // (0xA0, 10) yields four characters. It does not go through the backend, so programmed texts
    // are checked against the raw image.
    const int at = quint8(image.at(pointerOffset));
    const int length = quint8(image.at(pointerOffset + 1));
    QByteArray text;
    for (int i = at + 2; i < at + length; i += 2)
        text.append(image.at(i));
    return text;
}

quint16 storedChecksum(const QByteArray& image)
{
    // The checksum word is stored at 0xFE with its low byte first.
    return quint16(quint8(image.at(0xFE)) | (quint8(image.at(0xFF)) << 8));
}

} // namespace

class TestLibftdiFakeFtx : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void enumeratesDescriptionAndSerial();
    void reportsNoDevice_data();
    void reportsNoDevice();
    void unreadableChipIsListedWithoutTexts();
    void opensTheChipAtTheIndex();
    void refusesUnknownIndexAndHandle();

    void lineSetUpReachesTheChip();
    void baudRateStays9600UnderCbusBitBang();
    void lineControlCallsReachTheChip_data();
    void lineControlCallsReachTheChip();

    void writeReadAndQueueCount();
    void readAheadStripsStatusBytesOfEveryPacket();
    void readGivesWhatArrivedWithinTheTimeout();
    void purgeEmptiesChipAndReadAhead();
    void unpluggedChipIsAnIoError();

    void eepromReadGivesFieldsAndTexts();
    void eepromReadSurvivesEmptyTexts();
    void christeningProgramsTheFields();
    void christeningRejectsTextsThatDoNotFit();
};

void TestLibftdiFakeFtx::init()
{
    // Each test starts with no chips on the bus, so a chip plugged by one test never shows up in
    // the next.
    FakeUsbBus::instance().reset();
}

void TestLibftdiFakeFtx::cleanup()
{
    // Each test has destroyed its driver by now: nothing of libusb may be left.
    const FakeUsbBus& bus = FakeUsbBus::instance();
    // The driver lives on the test function's stack, so its destruction has already released
    // everything. A nonzero count names the kind of libusb resource left behind.
    QCOMPARE(bus.openHandles, 0);
    QCOMPARE(bus.deviceReferences, 0);
    QCOMPARE(bus.liveDeviceLists, 0);
    QCOMPARE(bus.liveConfigDescriptors, 0);
    QCOMPARE(bus.liveContexts, 0);
}

void TestLibftdiFakeFtx::enumeratesDescriptionAndSerial()
{
    FakeUsbBus& bus = FakeUsbBus::instance();
    // Addresses 7 and 9 make the two location ids differ, and the records are expected back in
    // plug order.
    bus.plug(identity("VD880 Controller", "DA01XYZ", 7));
    bus.plug(identity("VR880", "0000042", 9));

    LibftdiDriver driver;
    quint32 count = 0;
    QCOMPARE(driver.createDeviceInfoList(count), int(FT_STATUS_OK));
    QCOMPARE(count, 2u);
    QVector<FtdiDeviceRecord> records;
    QCOMPARE(driver.getDeviceInfoList(records), int(FT_STATUS_OK));
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].description, QByteArray("VD880 Controller"));
    QCOMPARE(records[0].serialNumber, QByteArray("DA01XYZ"));
    QCOMPARE(records[1].description, QByteArray("VR880"));
    QCOMPARE(records[1].serialNumber, QByteArray("0000042"));
    for (const FtdiDeviceRecord& record : records) {
        // 0x04036015 holds vendor 0x0403 in the high half and product 0x6015 in the low half. The
        // flags are 0 because neither chip is open.
        QCOMPARE(record.id, 0x04036015u);
        QCOMPARE(record.type, FT_DEVICE_X_SERIES);
        QCOMPARE(record.flags, 0u);
    }
    QVERIFY(records[0].locationId != records[1].locationId);
}

void TestLibftdiFakeFtx::reportsNoDevice_data()
{
    QTest::addColumn<bool>("libusbStarts");
    QTest::newRow("empty bus") << true;
    QTest::newRow("libusb cannot start, ftdi_new() is null") << false;
}

// An empty bus and a libusb that cannot start must look the same to callers. Both give OK with
// zero devices, an empty list, DEVICE_NOT_FOUND with the handle nulled, and a rescan that
// succeeds.
void TestLibftdiFakeFtx::reportsNoDevice()
{
    QFETCH(bool, libusbStarts);
    FakeUsbBus::instance().setInitFails(!libusbStarts);

    LibftdiDriver driver;
    quint32 count = 99;
    QCOMPARE(driver.createDeviceInfoList(count), int(FT_STATUS_OK));
    QCOMPARE(count, 0u);
    QVector<FtdiDeviceRecord> records(1);
    QCOMPARE(driver.getDeviceInfoList(records), int(FT_STATUS_OK));
    QVERIFY(records.isEmpty());
    FtdiHandle handle = reinterpret_cast<FtdiHandle>(0x1);
    QCOMPARE(driver.open(0, handle), int(FT_STATUS_DEVICE_NOT_FOUND));
    QVERIFY(!handle);
    QCOMPARE(driver.rescan(), int(FT_STATUS_OK));
}

void TestLibftdiFakeFtx::unreadableChipIsListedWithoutTexts()
{
    // Without the udev rule the chip is seen on the bus but cannot be opened.
    FakeUsbBus::instance().plug(identity("VR880", "0000042", 3)).denyAccess(true);

    LibftdiDriver driver;
    quint32 count = 0;
    // ignoreMessage must come before the call that warns. QtTest also fails the test if the
    // expected warning never appears, so this asserts that the hint about the udev rule is given.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("udev rule"));
    QCOMPARE(driver.createDeviceInfoList(count), int(FT_STATUS_OK));
    QCOMPARE(count, 1u);
    QVector<FtdiDeviceRecord> records;
    driver.getDeviceInfoList(records);
    QVERIFY(records[0].description.isEmpty());
    QVERIFY(records[0].serialNumber.isEmpty());

    FtdiHandle handle = nullptr;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot open"));
    // The status is DEVICE_NOT_OPENED rather than DEVICE_NOT_FOUND: the chip exists, but access to
    // it was denied.
    QCOMPARE(driver.open(0, handle), int(FT_STATUS_DEVICE_NOT_OPENED));
    QVERIFY(!handle);
}

void TestLibftdiFakeFtx::opensTheChipAtTheIndex()
{
    FakeUsbBus& bus = FakeUsbBus::instance();
    FakeFtx& first = bus.plug(identity("VR880", "0000001", 4));
    FakeFtx& second = bus.plug(identity("VR880", "0000002", 6));

    LibftdiDriver driver;
    const FtdiHandle handle = openChip(driver, 1);
    QVERIFY(handle);
    // The latency value shows that open configured the second chip, and the empty request log
    // shows the first chip was never touched.
    QCOMPARE(second.latencyMs(), int(LibftdiDriver::kLatencyTimerMs));
    QCOMPARE(first.requests().size(), 0);

    quint32 written = 0;
    QCOMPARE(driver.write(handle, "x", 1, written), int(FT_STATUS_OK));
    QCOMPARE(second.written(), QByteArray("x"));
    QVERIFY(first.written().isEmpty());

    // A fresh enumeration marks the open chip, and it cannot be opened twice.
    quint32 count = 0;
    QCOMPARE(driver.createDeviceInfoList(count), int(FT_STATUS_OK));
    QVector<FtdiDeviceRecord> records;
    driver.getDeviceInfoList(records);
    // Flag 1 marks the chip this driver holds open.
    QCOMPARE(records[0].flags, 0u);
    QCOMPARE(records[1].flags, 1u);
    FtdiHandle again = nullptr;
    QCOMPARE(driver.open(1, again), int(FT_STATUS_DEVICE_NOT_OPENED));
    QVERIFY(!again);

    QCOMPARE(driver.close(handle), int(FT_STATUS_OK));
    // Closing frees the chip, so the same index opens again.
    QCOMPARE(driver.open(1, again), int(FT_STATUS_OK));
    QCOMPARE(driver.close(again), int(FT_STATUS_OK));
}

void TestLibftdiFakeFtx::refusesUnknownIndexAndHandle()
{
    FakeUsbBus::instance().plug(identity("VR880", "0000042", 2));
    LibftdiDriver driver;
    const FtdiHandle handle = openChip(driver);
    QVERIFY(handle);

    FtdiHandle other = nullptr;
    // Both -1 and 1 miss, because only index 0 exists.
    QCOMPARE(driver.open(-1, other), int(FT_STATUS_DEVICE_NOT_FOUND));
    QCOMPARE(driver.open(1, other), int(FT_STATUS_DEVICE_NOT_FOUND));

    QCOMPARE(driver.close(handle), int(FT_STATUS_OK));
    // The closed handle is stale now, like one never handed out.
    quint32 rx = 1, tx = 1, event = 1, n = 1;
    char byte = 0;
    QCOMPARE(driver.getStatus(handle, rx, tx, event), int(FT_STATUS_INVALID_HANDLE));
    // Even a refused status call zeroes rx, which started at 1.
    QCOMPARE(rx, 0u);
    QCOMPARE(driver.read(handle, &byte, 1, n), int(FT_STATUS_INVALID_HANDLE));
    QCOMPARE(driver.write(handle, &byte, 1, n), int(FT_STATUS_INVALID_HANDLE));
    QCOMPARE(driver.setRts(handle), int(FT_STATUS_INVALID_HANDLE));
    QCOMPARE(driver.setBaudRate(handle, kBaud), int(FT_STATUS_INVALID_HANDLE));
    QCOMPARE(driver.close(handle), int(FT_STATUS_INVALID_HANDLE));

    // Nor does it reach the same chip opened again.
    FtdiHandle reopened = nullptr;
    QCOMPARE(driver.open(0, reopened), int(FT_STATUS_OK));
    // The new handle differs from the closed one, and the old value still gets INVALID_HANDLE, so
    // a stale handle cannot reach the reopened chip.
    QVERIFY(reopened != handle);
    QCOMPARE(driver.setRts(handle), int(FT_STATUS_INVALID_HANDLE));
    QCOMPARE(driver.close(reopened), int(FT_STATUS_OK));
}

void TestLibftdiFakeFtx::lineSetUpReachesTheChip()
{
    FakeFtx& chip = FakeUsbBus::instance().plug(identity("VR880", "0000042", 2));
    LibftdiDriver driver;
    const FtdiHandle handle = openChip(driver);
    QVERIFY(handle);

    // Each setting is checked against the chip's own recorded state, not against what the driver
    // reports.
    QCOMPARE(driver.setBaudRate(handle, kBaud), int(FT_STATUS_OK));
    QCOMPARE(driver.setDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE), int(FT_STATUS_OK));
    // Event character 0x00 is enabled and error character 0xFF is disabled. The chip keeps both
    // values and both flags separately.
    QCOMPARE(driver.setChars(handle, 0x00, true, 0xFF, false), int(FT_STATUS_OK));
    QCOMPARE(driver.setFlowControl(handle, FT_FLOW_NONE, 0x11, 0x13), int(FT_STATUS_OK));
    QCOMPARE(driver.setTimeouts(handle, 20, 20), int(FT_STATUS_OK));

    QCOMPARE(chip.baudRate(), kBaud);
    QCOMPARE(chip.dataBits(), 8);
    QCOMPARE(chip.stopBitsCode(), 2);
    QCOMPARE(chip.parityCode(), 0);
    QVERIFY(!chip.breakOn());
    QCOMPARE(chip.eventChar(), quint8(0x00));
    QVERIFY(chip.eventCharEnabled());
    QCOMPARE(chip.errorChar(), quint8(0xFF));
    QVERIFY(!chip.errorCharEnabled());
    QCOMPARE(chip.flowControl(), quint16(0));

    // A zero baud rate and a five-bit word are both refused, and dataBits is still 8 afterwards.
    QCOMPARE(driver.setBaudRate(handle, 0), int(FT_STATUS_INVALID_PARAMETER));
    QCOMPARE(driver.setDataCharacteristics(handle, FtdiWordLength(5), FT_STOP_BITS_2, FT_PARITY_NONE),
             int(FT_STATUS_INVALID_PARAMETER));
    QCOMPARE(chip.dataBits(), 8);
    QCOMPARE(driver.close(handle), int(FT_STATUS_OK));
}

void TestLibftdiFakeFtx::baudRateStays9600UnderCbusBitBang()
{
    FakeFtx& chip = FakeUsbBus::instance().plug(identity("VR880", "0000042", 2));
    LibftdiDriver driver;
    const FtdiHandle handle = openChip(driver);
    QVERIFY(handle);

    // The controller's lines are driven first, then the line is set up.
    QCOMPARE(driver.setBitMode(handle, 0x22, FT_BITMODE_CBUS_BITBANG), int(FT_STATUS_OK));
    QCOMPARE(driver.setBitMode(handle, 0x32, FT_BITMODE_CBUS_BITBANG), int(FT_STATUS_OK));
    QCOMPARE(chip.bitMode(), kCbusBitBang);
    // The later mask 0x32 replaces the earlier 0x22.
    QCOMPARE(chip.bitMask(), quint8(0x32));

    QCOMPARE(driver.setBaudRate(handle, kBaud), int(FT_STATUS_OK));
    // The raw divisor is compared as well as the decoded rate, which pins down the exact request
    // value sent while bit-bang mode is active.
    QCOMPARE(chip.baudDivisorValue(), kDivisorFor9600);
    QCOMPARE(chip.baudRate(), kBaud);

    // Still so on the next call: the bit-bang state libftdi keeps is untouched.
    QCOMPARE(driver.setBitMode(handle, 0x10, FT_BITMODE_CBUS_BITBANG), int(FT_STATUS_OK));
    QCOMPARE(driver.setBaudRate(handle, kBaud), int(FT_STATUS_OK));
    QCOMPARE(chip.baudRate(), kBaud);
    QCOMPARE(chip.bitMode(), kCbusBitBang);
    QCOMPARE(driver.close(handle), int(FT_STATUS_OK));
}

void TestLibftdiFakeFtx::lineControlCallsReachTheChip_data()
{
    // Calls by letter: A setRts, B clrRts, C setBreakOn, D setBreakOff.
    QTest::addColumn<QString>("calls");
    QTest::addColumn<bool>("rts");
    QTest::addColumn<bool>("breakOn");
    QTest::addColumn<int>("breaksSent");
    QTest::newRow("A raises RTS") << "A" << true << false << 0;
    QTest::newRow("B lowers it again") << "AB" << false << false << 0;
    QTest::newRow("C starts a break") << "AC" << true << true << 1;
    QTest::newRow("D ends it") << "ACD" << true << false << 1;
    QTest::newRow("the write strobe A C B A D") << "ACBAD" << true << false << 1;
    QTest::newRow("two strobes, two breaks") << "ACBADACBAD" << true << false << 2;
}

void TestLibftdiFakeFtx::lineControlCallsReachTheChip()
{
    QFETCH(QString, calls);
    QFETCH(bool, rts);
    QFETCH(bool, breakOn);
    QFETCH(int, breaksSent);

    FakeFtx& chip = FakeUsbBus::instance().plug(identity("VR880", "0000042", 2));
    LibftdiDriver driver;
    const FtdiHandle handle = openChip(driver);
    QVERIFY(handle);
    // The framing is set to 8N2 first, so the checks after the calls can show that breaks left it
    // unchanged.
    QCOMPARE(driver.setDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE), int(FT_STATUS_OK));

    for (const QChar call : calls) {
        // Starting from OTHER_ERROR makes any letter outside A..D fail the comparison below.
        int status = FT_STATUS_OTHER_ERROR;
        switch (call.toLatin1()) {
        case 'A': status = driver.setRts(handle); break;
        case 'B': status = driver.clrRts(handle); break;
        case 'C': status = driver.setBreakOn(handle); break;
        case 'D': status = driver.setBreakOff(handle); break;
        }
        QCOMPARE(status, int(FT_STATUS_OK));
    }
    QCOMPARE(chip.rts(), rts);
    QCOMPARE(chip.breakOn(), breakOn);
    QCOMPARE(chip.breaksSent(), breaksSent);
    // A break must not disturb the framing it travels with.
    QCOMPARE(chip.dataBits(), 8);
    QCOMPARE(chip.stopBitsCode(), 2);
    QCOMPARE(chip.parityCode(), 0);
    QCOMPARE(driver.close(handle), int(FT_STATUS_OK));
}

void TestLibftdiFakeFtx::writeReadAndQueueCount()
{
    FakeFtx& chip = FakeUsbBus::instance().plug(identity("VR880", "0000042", 2));
    LibftdiDriver driver;
    const FtdiHandle handle = openChip(driver);
    QVERIFY(handle);

    // A five-byte frame that contains a zero byte; the explicit size stops the zero from ending
    // the literal.
    const QByteArray frame("\x55\x01\x02\x00\x03", 5);
    quint32 written = 0;
    QCOMPARE(driver.write(handle, frame.constData(), quint32(frame.size()), written), int(FT_STATUS_OK));
    QCOMPARE(written, quint32(frame.size()));
    QCOMPARE(chip.written(), frame);

    // Starting at 99 shows that getStatus writes zero for both queues when nothing is pending.
    quint32 rx = 99, tx = 99, event = 99;
    QCOMPARE(driver.getStatus(handle, rx, tx, event), int(FT_STATUS_OK));
    QCOMPARE(rx, 0u);
    QCOMPARE(tx, 0u);

    // The explicit length keeps the leading zero byte, which must be delivered as data.
    chip.receive(QByteArray("\x00hello", 6));
    QCOMPARE(driver.getStatus(handle, rx, tx, event), int(FT_STATUS_OK));
    QCOMPARE(rx, 6u);
    // getStatus pulled the bytes out of the chip into the backend's read-ahead. The count includes
    // them, and the chip has none left.
    QCOMPARE(chip.pendingReceive(), 0); // held by the backend now

    char buffer[16] = {};
    quint32 got = 0;
    QCOMPARE(driver.read(handle, buffer, 4, got), int(FT_STATUS_OK));
    QCOMPARE(QByteArray(buffer, int(got)), QByteArray("\x00hel", 4));
    QCOMPARE(driver.getStatus(handle, rx, tx, event), int(FT_STATUS_OK));
    // Reading 4 of the 6 bytes leaves 2 counted, and reading those leaves 0.
    QCOMPARE(rx, 2u);
    QCOMPARE(driver.read(handle, buffer, rx, got), int(FT_STATUS_OK));
    QCOMPARE(QByteArray(buffer, int(got)), QByteArray("lo"));
    QCOMPARE(driver.getStatus(handle, rx, tx, event), int(FT_STATUS_OK));
    QCOMPARE(rx, 0u);
    QCOMPARE(driver.close(handle), int(FT_STATUS_OK));
}

void TestLibftdiFakeFtx::readAheadStripsStatusBytesOfEveryPacket()
{
    // 300 bytes come as five 64-byte packets, each led by two status bytes.
    FakeFtx& chip = FakeUsbBus::instance().plug(identity("VR880", "0000042", 2));
    LibftdiDriver driver;
    const FtdiHandle handle = openChip(driver);
    QVERIFY(handle);

    QByteArray line;
    for (int i = 0; i < 300; ++i)
        line.append(char(i * 13 + 1));
    chip.receive(line);

    quint32 rx = 0, tx = 0, event = 0;
    QCOMPARE(driver.getStatus(handle, rx, tx, event), int(FT_STATUS_OK));
    // With 62 data bytes per 64-byte packet, 300 bytes take five packets: four of 62 and one of
    // 52. All 300 must be counted.
    QCOMPARE(rx, 300u);
    // The buffer is larger than needed, and only the first n bytes are compared.
    QByteArray got(512, '\0');
    quint32 n = 0;
    QCOMPARE(driver.read(handle, got.data(), rx, n), int(FT_STATUS_OK));
    QCOMPARE(got.left(int(n)), line);
    QCOMPARE(driver.close(handle), int(FT_STATUS_OK));
}

void TestLibftdiFakeFtx::readGivesWhatArrivedWithinTheTimeout()
{
    FakeFtx& chip = FakeUsbBus::instance().plug(identity("VR880", "0000042", 2));
    LibftdiDriver driver;
    const FtdiHandle handle = openChip(driver);
    QVERIFY(handle);
    // 20 ms bounds how long each read waits for bytes that have not arrived.
    QCOMPARE(driver.setTimeouts(handle, 20, 20), int(FT_STATUS_OK));

    // Not yet asked for by a status query: read fetches it from the chip itself.
    chip.receive("abc");
    char buffer[10] = {};
    quint32 n = 0;
    QCOMPARE(driver.read(handle, buffer, sizeof buffer, n), int(FT_STATUS_OK));
    QCOMPARE(QByteArray(buffer, int(n)), QByteArray("abc"));
    // With nothing left, read still returns OK with zero bytes once the timeout passes; running
    // out of time is not an error.
    QCOMPARE(driver.read(handle, buffer, sizeof buffer, n), int(FT_STATUS_OK));
    QCOMPARE(n, 0u);
    QCOMPARE(driver.close(handle), int(FT_STATUS_OK));
}

void TestLibftdiFakeFtx::purgeEmptiesChipAndReadAhead()
{
    FakeFtx& chip = FakeUsbBus::instance().plug(identity("VR880", "0000042", 2));
    LibftdiDriver driver;
    const FtdiHandle handle = openChip(driver);
    QVERIFY(handle);

    // "echo" reaches the backend's read-ahead through getStatus, while "late" stays in the chip,
    // so the purge must clear both places.
    chip.receive("echo");
    quint32 rx = 0, tx = 0, event = 0;
    QCOMPARE(driver.getStatus(handle, rx, tx, event), int(FT_STATUS_OK));
    QCOMPARE(rx, 4u);
    chip.receive("late");

    QCOMPARE(driver.purge(handle, FT_PURGE_RX), int(FT_STATUS_OK));
    // One purge request reached the chip and the chip now holds nothing. The read-ahead is empty
    // too, since rx reads 0.
    QCOMPARE(chip.receivePurges(), 1);
    QCOMPARE(chip.pendingReceive(), 0);
    QCOMPARE(driver.getStatus(handle, rx, tx, event), int(FT_STATUS_OK));
    QCOMPARE(rx, 0u);
    QCOMPARE(driver.close(handle), int(FT_STATUS_OK));
}

void TestLibftdiFakeFtx::unpluggedChipIsAnIoError()
{
    FakeFtx& chip = FakeUsbBus::instance().plug(identity("VR880", "0000042", 2));
    LibftdiDriver driver;
    const FtdiHandle handle = openChip(driver);
    QVERIFY(handle);

    chip.unplug(); // libusb now answers -4, no device
    quint32 rx = 0, tx = 0, event = 0, n = 0;
    char buffer[4] = {};
    QCOMPARE(driver.getStatus(handle, rx, tx, event), int(FT_STATUS_IO_ERROR));
    QCOMPARE(driver.read(handle, buffer, sizeof buffer, n), int(FT_STATUS_IO_ERROR));
    QCOMPARE(driver.write(handle, "x", 1, n), int(FT_STATUS_IO_ERROR));
    QCOMPARE(driver.setRts(handle), int(FT_STATUS_IO_ERROR));
    // close still succeeds on an unplugged chip, so the handle is released and cleanup finds no
    // open handle.
    QCOMPARE(driver.close(handle), int(FT_STATUS_OK));

    // count starts at 1, so the zero shows the unplugged chip is gone from a new enumeration.
    quint32 count = 1;
    QCOMPARE(driver.createDeviceInfoList(count), int(FT_STATUS_OK));
    QCOMPARE(count, 0u);
}

void TestLibftdiFakeFtx::eepromReadGivesFieldsAndTexts()
{
    FakeUsbBus::instance().plug(identity("VD880 Controller", "DA01XYZ", 2));
    LibftdiDriver driver;
    const FtdiHandle handle = openChip(driver);
    QVERIFY(handle);

    FtdiEepromX record;
    FtdiEepromStrings strings;
    // These values are expected from the chip's image. They match what parsesFields decodes from
    // its own sample image: 90 for maxPower, CBUS functions 9 and 5, battery charge on and the VCP
    // driver.
    QCOMPARE(driver.eepromRead(handle, record, strings), int(FT_STATUS_OK));
    QCOMPARE(strings.manufacturer, QByteArray("FTDI"));
    QCOMPARE(strings.description, QByteArray("VD880 Controller"));
    QCOMPARE(strings.serialNumber, QByteArray("DA01XYZ"));
    QCOMPARE(record.vendorId, quint16(0x0403));
    QCOMPARE(record.productId, quint16(0x6015));
    QCOMPARE(record.maxPower, quint16(90));
    QCOMPARE(record.cbusFunction[0], quint8(9));
    QCOMPARE(record.cbusFunction[3], quint8(5));
    QVERIFY(record.batteryChargeEnable);
    QCOMPARE(record.driverType, quint8(FT_DRIVER_VCP));

    FtdiEepromX wrongType;
    // A record that asks for another device type is refused with INVALID_PARAMETER rather than
    // filled with the X-series decoding.
    wrongType.deviceType = 4;
    QCOMPARE(driver.eepromRead(handle, wrongType, strings), int(FT_STATUS_INVALID_PARAMETER));
    QCOMPARE(driver.close(handle), int(FT_STATUS_OK));
}

void TestLibftdiFakeFtx::eepromReadSurvivesEmptyTexts()
{
    FakeFtx& chip = FakeUsbBus::instance().plug(identity("VR880", "0000042", 2));
    chip.eeprom() = fakeFactoryEeprom("", "", "");
    QByteArray& image = chip.eeprom();
    image[0x0F] = 0; // a manufacturer pointer with no descriptor at all
    LibftdiDriver driver;
    const FtdiHandle handle = openChip(driver);
    QVERIFY(handle);

    FtdiEepromX record;
    // Every text starts as "old", so the checks show that eepromRead clears texts that are empty
    // or missing instead of leaving earlier values.
    FtdiEepromStrings strings{"old", "old", "old", "old"};
    QCOMPARE(driver.eepromRead(handle, record, strings), int(FT_STATUS_OK));
    QVERIFY(strings.manufacturer.isEmpty());
    QVERIFY(strings.description.isEmpty());
    QVERIFY(strings.serialNumber.isEmpty());
    QCOMPARE(driver.close(handle), int(FT_STATUS_OK));
}

void TestLibftdiFakeFtx::christeningProgramsTheFields()
{
    FakeFtx& chip = FakeUsbBus::instance().plug(identity("VD880 Controller", "DA01XYZ", 2));
    // Keeps the image from before programming, for the fields that programming must leave alone.
    const QByteArray before = chip.eeprom();
    LibftdiDriver driver;
    const FtdiHandle handle = openChip(driver);
    QVERIFY(handle);
    // The line as the program runs it, which programming must leave in place.
    QCOMPARE(driver.setBitMode(handle, 0x32, FT_BITMODE_CBUS_BITBANG), int(FT_STATUS_OK));
    QCOMPARE(driver.setBaudRate(handle, kBaud), int(FT_STATUS_OK));
    QCOMPARE(driver.setDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE), int(FT_STATUS_OK));
    QCOMPARE(driver.setChars(handle, 0x00, true, 0x00, false), int(FT_STATUS_OK));
    QCOMPARE(driver.setFlowControl(handle, FT_FLOW_NONE, 0x11, 0x13), int(FT_STATUS_OK));

    FtdiEepromX record;
    FtdiEepromStrings strings;
    QCOMPARE(driver.eepromRead(handle, record, strings), int(FT_STATUS_OK));
    strings.description = "VR880";
    // 42 padded to seven digits gives "0000042".
    strings.serialNumber = QByteArray::number(42).rightJustified(7, '0');
    record.maxPower = 500;
    record.cbusFunction[0] = FT_CBUS_IOMODE;
    record.cbusFunction[1] = FT_CBUS_IOMODE;
    record.cbusFunction[2] = FT_CBUS_TXLED;
    record.cbusFunction[3] = FT_CBUS_SLEEP;
    record.batteryChargeEnable = false;
    record.driverType = FT_DRIVER_D2XX;
    // Only these fields and two texts differ from what eepromRead returned, so every other field
    // must survive programming.
    QCOMPARE(driver.eepromProgram(handle, record, strings), int(FT_STATUS_OK));

    const QByteArray after = chip.eeprom();
    QVERIFY(chip.eepromWordsWritten() > 0);
    QCOMPARE(descriptorText(after, 0x0E), QByteArray("FTDI"));
    QCOMPARE(descriptorText(after, 0x10), QByteArray("VR880"));
    QCOMPARE(descriptorText(after, 0x12), QByteArray("0000042"));
    QCOMPARE(quint8(after[0x09]), quint8(250));                       // 500 mA in 2 mA units
    QCOMPARE(after.mid(0x1A, 4), QByteArray("\x08\x08\x01\x05", 4));  // CBUS0..3
    QCOMPARE(quint8(after[0x00]) & 0x80, 0);                          // D2XX driver
    QCOMPARE(quint8(after[0x00]) & 0x01, 0);                          // battery charge off
    // fakeEepromChecksum computes the sum on the chip's side. This catches a wrong checksum even
    // when the backend's own check would agree with it.
    QCOMPARE(storedChecksum(after), fakeEepromChecksum(after));

    // Everything christening does not set is as it was.
    QCOMPARE(after.mid(0x02, 6), before.mid(0x02, 6));   // ids, release
    QCOMPARE(after[0x08], before[0x08]);
    QCOMPARE(after[0x0A], before[0x0A]);                 // serial number on, pull-downs
    QCOMPARE(after[0x0C], before[0x0C]);                 // drive strength
    QCOMPARE(after.mid(0x24, 0x5C), before.mid(0x24, 0x5C)); // user area
    QCOMPARE(after.mid(0x80, 0x20), before.mid(0x80, 0x20)); // factory area
    // No word was written into the factory area 0x80..0x9F, which the real chip refuses.
    QCOMPARE(chip.factoryAreaWrites(), 0);

    // The chip reset during programming; the line is as it was before.
    QCOMPARE(chip.latencyMs(), int(LibftdiDriver::kLatencyTimerMs));
    QCOMPARE(chip.baudRate(), kBaud);
    QCOMPARE(chip.stopBitsCode(), 2);
    QCOMPARE(chip.bitMode(), kCbusBitBang);
    QCOMPARE(chip.bitMask(), quint8(0x32));
    QVERIFY(chip.eventCharEnabled());

    FtdiEepromX reread;
    FtdiEepromStrings rereadStrings;
    // A second read through the same handle must return the programmed values.
    QCOMPARE(driver.eepromRead(handle, reread, rereadStrings), int(FT_STATUS_OK));
    QCOMPARE(rereadStrings.description, QByteArray("VR880"));
    QCOMPARE(rereadStrings.serialNumber, QByteArray("0000042"));
    QCOMPARE(reread.maxPower, quint16(500));
    QCOMPARE(reread.driverType, quint8(FT_DRIVER_D2XX));
    QVERIFY(!reread.batteryChargeEnable);
    QCOMPARE(driver.close(handle), int(FT_STATUS_OK));
}

void TestLibftdiFakeFtx::christeningRejectsTextsThatDoNotFit()
{
    FakeFtx& chip = FakeUsbBus::instance().plug(identity("VD880 Controller", "DA01XYZ", 2));
    const QByteArray before = chip.eeprom();
    LibftdiDriver driver;
    const FtdiHandle handle = openChip(driver);
    QVERIFY(handle);

    FtdiEepromX record;
    FtdiEepromStrings strings;
    QCOMPARE(driver.eepromRead(handle, record, strings), int(FT_STATUS_OK));

    FtdiEepromStrings tooLong = strings;
    // Sixteen characters are refused for the serial even though the three descriptors would take
    // only 10 + 34 + 34 = 78 bytes. That is less than the 94 bytes from 0xA0 to the checksum, so
    // the refusal comes from the serial's own limit.
    tooLong.serialNumber = QByteArray(16, '1');
    QCOMPARE(driver.eepromProgram(handle, record, tooLong), int(FT_STATUS_INVALID_PARAMETER));
    // Each text fits on its own, but together they overflow the string area.
    tooLong = strings;
    // Each 30-character text takes 2 + 60 = 62 bytes. Together the two need 124 bytes before the
    // serial is counted, more than the 94 bytes from 0xA0 to the checksum.
    tooLong.manufacturer = QByteArray(30, 'M');
    tooLong.description = QByteArray(30, 'D');
    QCOMPARE(driver.eepromProgram(handle, record, tooLong), int(FT_STATUS_INVALID_PARAMETER));

    // Both refusals happen before anything is written: no EEPROM word was touched, and the image
    // is byte for byte as before.
    QCOMPARE(chip.eepromWordsWritten(), 0);
    QCOMPARE(chip.eeprom(), before);
    QCOMPARE(driver.close(handle), int(FT_STATUS_OK));
}

QTEST_GUILESS_MAIN(TestLibftdiFakeFtx)
#include "tst_libftdi_fake_ftx.moc"

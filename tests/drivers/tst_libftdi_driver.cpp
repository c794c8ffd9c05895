// The libftdi1 backend on this machine's real USB. CI machines have no FT-X
// attached (often no USB bus at all): the backend must report no device and
// fail to open cleanly. With VK880_HARDWARE_TEST=1 and a controller plugged
// in, the hardware check runs too.

#include "drivers/libftdi_driver.h"

#include <QtTest>

class TestLibftdiDriver : public QObject {
    Q_OBJECT

private slots:
    void enumeratesNothingWithoutDevice();
    void openFailsCleanlyWithoutDevice_data();
    void openFailsCleanlyWithoutDevice();
    void callsOnNullHandleAreRefused();
    void realControllerOpensAndSetsUpTheLine();
};

// count starts at 99 so the test sees it overwritten. The skip keeps a machine with a chip
// attached from failing the test.
void TestLibftdiDriver::enumeratesNothingWithoutDevice()
{
    LibftdiDriver driver;
    quint32 count = 99;
    QCOMPARE(driver.createDeviceInfoList(count), int(FT_STATUS_OK));
    if (count > 0)
        QSKIP("An FT-X chip is attached to this machine.");
    // records starts with one element, to show that getDeviceInfoList empties it when nothing is
    // found.
    QVector<FtdiDeviceRecord> records(1);
    QCOMPARE(driver.getDeviceInfoList(records), int(FT_STATUS_OK));
    QVERIFY(records.isEmpty());
    QCOMPARE(driver.rescan(), int(FT_STATUS_OK));
    // A second enumeration reuses the enumeration context.
    QCOMPARE(driver.createDeviceInfoList(count), int(FT_STATUS_OK));
    QCOMPARE(count, 0u);
}

// open must give DEVICE_NOT_FOUND whether no enumeration ran, the enumeration was empty, or the
// index is negative.
void TestLibftdiDriver::openFailsCleanlyWithoutDevice_data()
{
    QTest::addColumn<bool>("enumerateFirst");
    QTest::addColumn<int>("index");
    QTest::newRow("never enumerated") << false << 0;
    QTest::newRow("enumerated, first index") << true << 0;
    QTest::newRow("negative index") << true << -1;
}

void TestLibftdiDriver::openFailsCleanlyWithoutDevice()
{
    QFETCH(bool, enumerateFirst);
    QFETCH(int, index);

    LibftdiDriver driver;
    quint32 count = 0;
    if (enumerateFirst) {
        QCOMPARE(driver.createDeviceInfoList(count), int(FT_STATUS_OK));
        if (count > 0)
            QSKIP("An FT-X chip is attached to this machine.");
    }
    // A non-null starting value shows that a failed open clears the handle rather than leaving it
    // as it was.
    FtdiHandle handle = reinterpret_cast<FtdiHandle>(0x1);
    QCOMPARE(driver.open(index, handle), int(FT_STATUS_DEVICE_NOT_FOUND));
    QVERIFY(!handle);
}

void TestLibftdiDriver::callsOnNullHandleAreRefused()
{
    // What ftd2xxRaw may do after a failed open must neither crash nor succeed.
    LibftdiDriver driver;
    // The out-parameters start at 1, so the checks after the refused calls prove they are zeroed.
    quint32 rx = 1, tx = 1, event = 1, n = 1;
    char byte = 0;
    FtdiEepromX record;
    FtdiEepromStrings strings;
    QCOMPARE(driver.getStatus(nullptr, rx, tx, event), int(FT_STATUS_INVALID_HANDLE));
    QCOMPARE(rx, 0u);
    QCOMPARE(driver.read(nullptr, &byte, 1, n), int(FT_STATUS_INVALID_HANDLE));
    QCOMPARE(n, 0u);
    QCOMPARE(driver.write(nullptr, &byte, 1, n), int(FT_STATUS_INVALID_HANDLE));
    QCOMPARE(driver.purge(nullptr, FT_PURGE_RX), int(FT_STATUS_INVALID_HANDLE));
    QCOMPARE(driver.setBitMode(nullptr, 0x22, FT_BITMODE_CBUS_BITBANG), int(FT_STATUS_INVALID_HANDLE));
    QCOMPARE(driver.setBreakOn(nullptr), int(FT_STATUS_INVALID_HANDLE));
    QCOMPARE(driver.eepromRead(nullptr, record, strings), int(FT_STATUS_INVALID_HANDLE));
    QCOMPARE(driver.eepromProgram(nullptr, record, strings), int(FT_STATUS_INVALID_HANDLE));
    QCOMPARE(driver.close(nullptr), int(FT_STATUS_INVALID_HANDLE));
}

void TestLibftdiDriver::realControllerOpensAndSetsUpTheLine()
{
    // Runs only on request, because it needs a real chip and changes that chip's line settings.
    if (qgetenv("VK880_HARDWARE_TEST") != "1")
        QSKIP("Set VK880_HARDWARE_TEST=1 with a controller attached to run this.");

    LibftdiDriver driver;
    quint32 count = 0;
    QCOMPARE(driver.createDeviceInfoList(count), int(FT_STATUS_OK));
    if (count == 0)
        QSKIP("No FT-X chip is attached.");
    FtdiHandle handle = nullptr;
    QCOMPARE(driver.open(0, handle), int(FT_STATUS_OK));
    // Uses the same line settings as the fake-chip tests: 9600 baud, eight data bits, two stop
    // bits, no parity, no flow control and 20 ms timeouts. The EEPROM read that follows must
    // return a non-empty description.
    QCOMPARE(driver.setBaudRate(handle, 9600), int(FT_STATUS_OK));
    QCOMPARE(driver.setDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE),
             int(FT_STATUS_OK));
    QCOMPARE(driver.setFlowControl(handle, FT_FLOW_NONE, 0x11, 0x13), int(FT_STATUS_OK));
    QCOMPARE(driver.setTimeouts(handle, 20, 20), int(FT_STATUS_OK));
    quint32 rx = 0, tx = 0, event = 0;
    QCOMPARE(driver.getStatus(handle, rx, tx, event), int(FT_STATUS_OK));
    FtdiEepromX record;
    FtdiEepromStrings strings;
    QCOMPARE(driver.eepromRead(handle, record, strings), int(FT_STATUS_OK));
    QVERIFY(!strings.description.isEmpty());
    QCOMPARE(driver.close(handle), int(FT_STATUS_OK));
}

QTEST_GUILESS_MAIN(TestLibftdiDriver)
#include "tst_libftdi_driver.moc"

// ftd2xxRaw against the simulated controller: framing of writes, echo
// removal, line timing arithmetic, CBUS patterns, line set-up, enumeration
// and christening.

#include "link/ftd2xx_raw.h"
#include "sim/sim_driver.h"

#include <QElapsedTimer>
#include <QtTest>

namespace {

// Forwards to the simulator and notes what ftd2xxRaw asked of the driver, so
// a test can check call order and read sizes that the device cannot see.
class RecordingDriver : public FtdiDriver {
public:
    // Takes ownership of the simulator, so installing this driver also keeps the simulator alive.
    explicit RecordingDriver(std::unique_ptr<SimDriver> sim) : m_sim(std::move(sim)) {}
    SimDriver* sim() const { return m_sim.get(); }

    QStringList calls;               // line control, CBUS masks and writes, in order
    QVector<quint32> readRequests;   // count asked of every read
    // The total bytes returned by all reads, used to count the echo and strobe reply that a write
    // consumes.
    qint64 bytesRead = 0;
    // When set, EEPROM reads fail before reaching the simulator, so its state is untouched.
    bool failEepromRead = false;

    int createDeviceInfoList(quint32& count) override { return m_sim->createDeviceInfoList(count); }
    int getDeviceInfoList(QVector<FtdiDeviceRecord>& records) override
    {
        return m_sim->getDeviceInfoList(records);
    }
    int rescan() override { return m_sim->rescan(); }
    int open(int index, FtdiHandle& handle) override { return m_sim->open(index, handle); }
    int close(FtdiHandle handle) override { return m_sim->close(handle); }
    int setBaudRate(FtdiHandle h, quint32 baud) override { return m_sim->setBaudRate(h, baud); }
    int setDataCharacteristics(FtdiHandle h, FtdiWordLength bits, FtdiStopBits stop,
                               FtdiParity parity) override
    {
        return m_sim->setDataCharacteristics(h, bits, stop, parity);
    }
    int setChars(FtdiHandle h, quint8 eventChar, bool eventEnable, quint8 errorChar,
                 bool errorEnable) override
    {
        return m_sim->setChars(h, eventChar, eventEnable, errorChar, errorEnable);
    }
    int setFlowControl(FtdiHandle h, FtdiFlowControl mode, quint8 xon, quint8 xoff) override
    {
        return m_sim->setFlowControl(h, mode, xon, xoff);
    }
    int setTimeouts(FtdiHandle h, quint32 readMs, quint32 writeMs) override
    {
        return m_sim->setTimeouts(h, readMs, writeMs);
    }
    int getStatus(FtdiHandle h, quint32& rx, quint32& tx, quint32& events) override
    {
        return m_sim->getStatus(h, rx, tx, events);
    }
    // Records the requested count before forwarding, and adds whatever the simulator reports as
    // read.
    int read(FtdiHandle h, char* buffer, quint32 count, quint32& got) override
    {
        readRequests << count;
        const int status = m_sim->read(h, buffer, count, got);
        bytesRead += got;
        return status;
    }
    int write(FtdiHandle h, const char* buffer, quint32 count, quint32& written) override
    {
        // Only the fact of a write is logged; its bytes are read back from the simulator's
        // hostBytes.
        calls << QStringLiteral("write");
        return m_sim->write(h, buffer, count, written);
    }
    int purge(FtdiHandle h, quint32 mask) override { return m_sim->purge(h, mask); }
    int setBitMode(FtdiHandle h, quint8 mask, FtdiBitMode mode) override
    {
        // Logged as a hex mask, so 0x22 becomes "22". The letter entries are one character and
        // "write" is five, which lets cbusPatterns pick out the masks by length.
        calls << QString::number(mask, 16);
        return m_sim->setBitMode(h, mask, mode);
    }
    // The RTS and break calls are logged as single letters: A sets RTS, B clears it, C turns break
    // on, D turns it off.
    int setRts(FtdiHandle h) override { return note("A", m_sim->setRts(h)); }
    int clrRts(FtdiHandle h) override { return note("B", m_sim->clrRts(h)); }
    int setBreakOn(FtdiHandle h) override { return note("C", m_sim->setBreakOn(h)); }
    int setBreakOff(FtdiHandle h) override { return note("D", m_sim->setBreakOff(h)); }
    int eepromRead(FtdiHandle h, FtdiEepromX& record, FtdiEepromStrings& strings) override
    {
        if (failEepromRead)
            return FT_STATUS_EEPROM_READ_FAILED;
        return m_sim->eepromRead(h, record, strings);
    }
    int eepromProgram(FtdiHandle h, const FtdiEepromX& record,
                      const FtdiEepromStrings& strings) override
    {
        return m_sim->eepromProgram(h, record, strings);
    }

private:
    int note(const char* call, int status)
    {
        calls << QLatin1String(call);
        return status;
    }
    std::unique_ptr<SimDriver> m_sim;
};

// Row values for cbusPatterns, stored as int in the data table and cast back in the test.
enum Pattern { Idle, SelectGps, DeselectGps, SelectLineCards, DeselectLineCards, ResetGps };

void apply(ftd2xxRaw& raw, Pattern pattern)
{
    switch (pattern) {
    case Idle: raw.cbusIdle(); break;
    case SelectGps: raw.selectGps(); break;
    case DeselectGps: raw.deselectGps(); break;
    case SelectLineCards: raw.selectLineCards(); break;
    case DeselectLineCards: raw.deselectLineCards(); break;
    // The reset row expects the same masks as selecting GPS alone, so the pulse itself adds no
    // bit-mode mask.
    case ResetGps:
        raw.selectGps();
        raw.gpsResetPulse();
        break;
    }
}

} // namespace

// Lets SimPath serve as a QTest data column.
Q_DECLARE_METATYPE(SimPath)

class tst_ftd2xxRaw : public QObject {
    Q_OBJECT

private:
    // Installs a simulator with controllers of these descriptions (serials
    // "0000042", "0000043", ...).
    void installSim(const QList<QByteArray>& descriptions)
    {
        auto sim = std::make_unique<SimDriver>(SimScenario{});
        // 42 + i padded to seven digits: index 1 becomes "0000043".
        for (int i = 0; i < descriptions.size(); ++i)
            sim->addController(descriptions.at(i), QByteArray::number(42 + i).rightJustified(7, '0'));
        // The installed recording driver owns the simulator; both member pointers only borrow it.
        auto recording = std::make_unique<RecordingDriver>(std::move(sim));
        m_driver = recording.get();
        m_sim = m_driver->sim();
        FtdiDriver::install(std::move(recording));
    }

    void openFirst(ftd2xxRaw& raw)
    {
        QVERIFY(raw.getDeviceList());
        QVERIFY(raw.openDevice(0));
        QVERIFY(raw.configureLine());
    }

    RecordingDriver* m_driver = nullptr;
    SimDriver* m_sim = nullptr;

private slots:
    // Each test starts with one VR880 controller; enumeration installs its own set on top.
    void init() { installSim({"VR880"}); }
    void cleanup()
    {
        FtdiDriver::install(nullptr);
        m_driver = nullptr;
        m_sim = nullptr;
    }

    void writeTiming_data()
    {
        QTest::addColumn<int>("frameLength");
        QTest::addColumn<int>("wireLength");
        QTest::addColumn<int>("sleepMs");
        QTest::addColumn<int>("echoBytes");
        QTest::addColumn<int>("budgetMs");
        QTest::addColumn<int>("waitLimitMs");
        // The echo wait polls every 2 ms while its budget is not negative.
        QTest::newRow("7-byte frame") << 7 << 8 << 12 << 9 << 20 << 22;
        QTest::newRow("1-byte frame") << 1 << 2 << 5 << 3 << 20 << 22;
        QTest::newRow("60-byte frame") << 60 << 61 << 72 << 62 << 77 << 78;
    }

    // The arithmetic, and a real write that sleeps at least that long and
    // swallows exactly the echo plus the strobe reply.
    void writeTiming()
    {
        QFETCH(int, frameLength);
        QFETCH(int, wireLength);
        QFETCH(int, sleepMs);
        QFETCH(int, echoBytes);
        QFETCH(int, budgetMs);
        QFETCH(int, waitLimitMs);

        QCOMPARE(ftd2xxRaw::writeSleepMs(wireLength), sleepMs);
        QCOMPARE(ftd2xxRaw::echoBudgetMs(echoBytes), budgetMs);
        QCOMPARE(ftd2xxRaw::echoWaitLimitMs(echoBytes), waitLimitMs);

        ftd2xxRaw raw;
        openFirst(raw);
        // Cleared after opening, so only the reads made by this write are counted.
        m_driver->bytesRead = 0;
        QByteArray data(frameLength, '\x5a');
        QElapsedTimer clock;
        clock.start();
        QVERIFY(raw.write(data));
        // Only a lower bound: the write must at least sleep out the frame's line time.
        QVERIFY(clock.elapsed() >= sleepMs);
        QCOMPARE(m_sim->state(0).hostBytes.size(), wireLength);
        QCOMPARE(m_driver->bytesRead, qint64(echoBytes));
        // The echo and the strobe reply were consumed inside write, leaving nothing queued.
        QCOMPARE(raw.rxQueueCount(), 0);
    }

    void echoBudget_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("budgetMs");
        QTest::newRow("clearRxWithWait(4) keeps the floor") << 4 << 20;
        QTest::newRow("16 bytes, still the floor") << 16 << 20;
        // 17 × 1.25 = 21.25, truncated to 21; 16 × 1.25 is exactly the 20 ms floor.
        QTest::newRow("17 bytes, 1.25 ms each") << 17 << 21;
        QTest::newRow("400 bytes") << 400 << 500;
    }

    void echoBudget()
    {
        QFETCH(int, n);
        QFETCH(int, budgetMs);
        QCOMPARE(ftd2xxRaw::echoBudgetMs(n), budgetMs);
    }

    void writeSendsSyncAndFrameAfterStrobe()
    {
        ftd2xxRaw raw;
        openFirst(raw);
        // Cleared after opening, so only the write's own calls are recorded.
        m_driver->calls.clear();
        const int strobesBefore = m_sim->state(0).strobes;
        const QByteArray frame = QByteArray::fromHex("0a0b0c0d00f1f2");
        QByteArray data = frame;

        QVERIFY(raw.write(data));
        QVERIFY(data.isEmpty());
        QCOMPARE(m_sim->state(0).hostBytes, QByteArray(1, '\x55') + frame);
        QCOMPARE(m_sim->state(0).strobes, strobesBefore + 1);
        // RTS set, break on, RTS cleared, RTS set, break off: the strobe completes before the data
        // goes out.
        QCOMPARE(m_driver->calls.mid(0, 6),
                 QStringList({"A", "C", "B", "A", "D", "write"}));

        // Neither the echo nor the strobe reply is left for the reader, even
        // after the line has long gone quiet.
        QTest::qWait(100);
        QByteArray rx;
        QVERIFY(raw.read(rx));
        QCOMPARE(rx, QByteArray());

        // What the controller sends afterwards does reach it.
        m_sim->injectRx(0, "reply");
        // QTRY because the simulator delivers at line speed.
        QTRY_COMPARE(raw.rxQueueCount(), 5);
        QVERIFY(raw.read(rx));
        QCOMPARE(rx, QByteArray("reply"));
    }

    void writeRefusesNothingAndClosedDevice()
    {
        ftd2xxRaw raw;
        QByteArray empty;
        QByteArray frame("\x01\x02", 2);
        // A refused write still clears its argument.
        QVERIFY(!raw.write(frame));  // closed
        QVERIFY(frame.isEmpty());

        openFirst(raw);
        // An empty write fails without sending anything, not even the sync byte.
        QVERIFY(!raw.write(empty));
        QCOMPARE(m_sim->state(0).hostBytes, QByteArray());
    }

    void writeToUnpluggedDeviceFails()
    {
        ftd2xxRaw raw;
        openFirst(raw);
        m_sim->setPlugged(0, false);
        QByteArray frame("\x01\x02", 2);
        QVERIFY(!raw.write(frame));
        // Dropped rather than kept, so it is never glued to the next frame.
        QVERIFY(frame.isEmpty());
    }

    void readDrainsInChunksOf512()
    {
        ftd2xxRaw raw;
        openFirst(raw);
        m_sim->setSpeedFactor(50.0);
        // i * 7 wraps modulo 256, giving varied bytes, zeros included, so loss or reordering would
        // show in the comparison.
        QByteArray sent(1300, '\0');
        for (int i = 0; i < sent.size(); ++i)
            sent[i] = char(i * 7);
        m_sim->injectRx(0, sent);
        QTRY_COMPARE_WITH_TIMEOUT(raw.rxQueueCount(), sent.size(), 20000);

        m_driver->readRequests.clear();
        QByteArray rx("kept");
        // read appends to what rx already holds.
        QVERIFY(raw.read(rx));
        QCOMPARE(rx, QByteArray("kept") + sent);
        // 1300 = 512 + 512 + 276, so each read asks for at most 512 bytes.
        QCOMPARE(m_driver->readRequests, QVector<quint32>({512, 512, 276}));
    }

    void rxQueueCount()
    {
        ftd2xxRaw raw;
        QCOMPARE(raw.rxQueueCount(), 0);  // closed: no data, not a failure
        openFirst(raw);
        QCOMPARE(raw.rxQueueCount(), 0);
        // A failed status query reports -1, and read fails with it.
        m_sim->setFailStatusQuery(0, true);
        QCOMPARE(raw.rxQueueCount(), -1);
        QByteArray rx;
        QVERIFY(!raw.read(rx));
        // After close the count is 0 again, as for a device that was never opened.
        raw.close();
        QCOMPARE(raw.rxQueueCount(), 0);
    }

    void cbusPatterns_data()
    {
        QTest::addColumn<int>("pattern");
        QTest::addColumn<QStringList>("masks");
        QTest::addColumn<bool>("cbus0High");
        QTest::addColumn<bool>("cbus1High");
        QTest::addColumn<SimPath>("path");
        // Each row lists the bit-mode masks in order, then the CBUS0 and CBUS1 levels and the path
        // the simulator routes afterwards.
        QTest::newRow("idle") << int(Idle) << QStringList({"22", "32"}) << false << true
                              << SimPath::None;
        QTest::newRow("select GPS") << int(SelectGps) << QStringList({"22", "11", "31"}) << true
                                    << false << SimPath::Gps;
        QTest::newRow("deselect GPS") << int(DeselectGps) << QStringList({"22", "33"}) << true
                                      << true << SimPath::None;
        QTest::newRow("select line cards") << int(SelectLineCards)
                                           << QStringList({"22", "10", "30"}) << false << false
                                           << SimPath::LineCards;
        QTest::newRow("deselect line cards") << int(DeselectLineCards) << QStringList({"22", "32"})
                                             << false << true << SimPath::None;
        QTest::newRow("GPS reset") << int(ResetGps) << QStringList({"22", "11", "31"}) << true
                                   << false << SimPath::Gps;
    }

    void cbusPatterns()
    {
        QFETCH(int, pattern);
        QFETCH(QStringList, masks);
        QFETCH(bool, cbus0High);
        QFETCH(bool, cbus1High);
        QFETCH(SimPath, path);

        ftd2xxRaw raw;
        openFirst(raw);
        // Start from the opposite corner so every row must move the lines.
        raw.selectLineCards();
        // selectLineCards already ends with both lines low, so for that row deselectGps first
        // drives them both high.
        if (pattern == SelectLineCards)
            raw.deselectGps();
        m_driver->calls.clear();

        apply(raw, Pattern(pattern));
        QStringList seenMasks;
        for (const QString& call : qAsConst(m_driver->calls))
            if (call.size() == 2)
                seenMasks << call;
        QCOMPARE(seenMasks, masks);

        const SimControllerState state = m_sim->state(0);
        // Every pattern leaves the chip in bit-bang mode.
        QVERIFY(state.bitBang);
        QCOMPARE(state.cbus0High, cbus0High);
        QCOMPARE(state.cbus1High, cbus1High);
        QCOMPARE(state.path, path);
    }

    void openPutsLinesIdle()
    {
        ftd2xxRaw raw;
        QVERIFY(raw.getDeviceList());
        QVERIFY(raw.openDevice(0));
        // The serial "0000042" is read as the number 42.
        QCOMPARE(raw.openIndex(), 0);
        QCOMPARE(raw.serialNumber(), 42);
        const SimControllerState state = m_sim->state(0);
        // Opening alone leaves the idle levels: CBUS0 low, CBUS1 high.
        QVERIFY(!state.cbus0High);
        QVERIFY(state.cbus1High);
        raw.close();
        QVERIFY(!raw.isOpen());
        // close resets the index to -1 and closes the simulator's handle.
        QCOMPARE(raw.openIndex(), -1);
        QVERIFY(!m_sim->state(0).open);
    }

    void configureLine()
    {
        ftd2xxRaw raw;
        QVERIFY(!raw.configureLine());  // nothing open
        openFirst(raw);
        const SimControllerState s = m_sim->state(0);
        QCOMPARE(s.baud, 9600u);
        QCOMPARE(s.wordLength, quint8(FT_BITS_8));
        QCOMPARE(s.stopBits, quint8(FT_STOP_BITS_2));
        QCOMPARE(s.parity, quint8(FT_PARITY_NONE));
        QCOMPARE(s.flowControl, quint16(FT_FLOW_NONE));
        QCOMPARE(s.eventChar, quint8(0x00));
        QVERIFY(s.eventCharEnabled);
        QCOMPARE(s.errorChar, quint8(0x00));
        QVERIFY(!s.errorCharEnabled);
        QCOMPARE(s.readTimeoutMs, 20u);
        QCOMPARE(s.writeTimeoutMs, 20u);
    }

    void enumeration_data()
    {
        QTest::addColumn<bool>("withDriver");
        QTest::addColumn<QList<QByteArray>>("attached");
        QTest::addColumn<bool>("found");
        QTest::newRow("no device") << true << QList<QByteArray>() << false;
        // With no driver installed, enumeration behaves like an empty bus: no devices and a false
        // result.
        QTest::newRow("no driver installed") << false << QList<QByteArray>() << false;
        QTest::newRow("one") << true << QList<QByteArray>({"VR880"}) << true;
        QTest::newRow("two, in order") << true
                                       << QList<QByteArray>({"VD880 Controller", "VR880"}) << true;
    }

    void enumeration()
    {
        QFETCH(bool, withDriver);
        QFETCH(QList<QByteArray>, attached);
        QFETCH(bool, found);

        if (withDriver)
            installSim(attached);
        else
            FtdiDriver::install(nullptr);

        ftd2xxRaw raw;
        QCOMPARE(raw.getDeviceList(), found);
        QCOMPARE(raw.deviceCount(), attached.size());
        QList<QByteArray> descriptions;
        for (const FtdiDeviceRecord& record : raw.deviceInfo())
            descriptions << record.description;
        QCOMPARE(descriptions, attached);
        // An index equal to the device count is out of range, and opening it fails.
        QVERIFY(!raw.openDevice(attached.size()));
        QVERIFY(!raw.isOpen());
    }

    void enumerationForgetsDevicesThatLeft()
    {
        installSim({"VR880", "VR880"});
        ftd2xxRaw raw;
        QVERIFY(raw.getDeviceList());
        QCOMPARE(raw.deviceCount(), 2);
        m_sim->setPlugged(0, false);
        m_sim->setPlugged(1, false);
        // The refresh fails and empties the cached list, so the stale index 0 cannot be opened.
        QVERIFY(!raw.getDeviceList());
        QCOMPARE(raw.deviceCount(), 0);
        QVERIFY(raw.deviceInfo().isEmpty());
        QVERIFY(!raw.openDevice(0));
    }

    void christening()
    {
        ftd2xxRaw raw;
        openFirst(raw);
        const SimControllerState before = m_sim->state(0);

        // Programs the EEPROM once, with the description and the serial padded to seven digits;
        // the manufacturer strings and USB ids are carried over from the record that was read.
        QVERIFY(raw.writeUserParams(QStringLiteral("VR880"), 42));

        const SimControllerState after = m_sim->state(0);
        QCOMPARE(after.eepromPrograms, before.eepromPrograms + 1);
        QCOMPARE(after.strings.description, QByteArray("VR880"));
        QCOMPARE(after.strings.serialNumber, QByteArray("0000042"));
        QCOMPARE(after.strings.manufacturer, before.strings.manufacturer);
        QCOMPARE(after.strings.manufacturerId, before.strings.manufacturerId);
        // CBUS0 and CBUS1, the two lines the patterns drive, become I/O pins.
        QCOMPARE(after.eeprom.cbusFunction[0], quint8(FT_CBUS_IOMODE));
        QCOMPARE(after.eeprom.cbusFunction[1], quint8(FT_CBUS_IOMODE));
        QCOMPARE(after.eeprom.cbusFunction[2], quint8(FT_CBUS_TXLED));
        QCOMPARE(after.eeprom.cbusFunction[3], quint8(FT_CBUS_SLEEP));
        QCOMPARE(after.eeprom.maxPower, quint16(500));
        QCOMPARE(after.eeprom.driverType, quint8(FT_DRIVER_D2XX));
        QVERIFY(!after.eeprom.batteryChargeEnable);
        QCOMPARE(after.eeprom.vendorId, before.eeprom.vendorId);
        QCOMPARE(after.eeprom.productId, before.eeprom.productId);

        // readEEPROM refreshes eepromSerial from the chip.
        QVERIFY(raw.readEEPROM());
        QCOMPARE(raw.eepromSerial(), QStringLiteral("0000042"));
    }

    // Writing back a record that could not be read would wipe the chip's
    // USB identity; nothing is programmed and christening reports failure.
    void christeningNeedsReadableEeprom()
    {
        ftd2xxRaw raw;
        openFirst(raw);
        m_driver->failEepromRead = true;
        // A failed read leaves the serial empty.
        QVERIFY(!raw.readEEPROM());
        QVERIFY(raw.eepromSerial().isEmpty());
        QVERIFY(!raw.writeUserParams(QStringLiteral("VR880"), 42));
        // Nothing was programmed, so the simulator's program count stays at zero.
        QCOMPARE(m_sim->state(0).eepromPrograms, 0);
    }
};

QTEST_GUILESS_MAIN(tst_ftd2xxRaw)
#include "tst_ftd2xx_raw.moc"

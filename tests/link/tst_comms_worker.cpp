// CommsWorker on its own WorkerThread against the simulated controller, the
// way the controller drives it: queued slots on the I/O thread, direct calls
// from this (GUI) thread, notifications received queued. The simulator runs
// on its manual clock: the line carries bytes only as the test moves it on,
// and the worker's own waits on the device (line time, settling) move it
// themselves.

#include "link/comms_worker.h"
#include "sim/sim_driver.h"
#include "support/sim_clock_pump.h"

#include <QTimer>
#include <QtTest>

namespace {

// One byte the worker sends ahead of each outgoing batch of frames, as twoQueuedWritesGoOutAsOne
// checks on the line.
const QByteArray kSync(1, '\x55');

// What the worker told us, received on the test thread.
struct Notifications {
    int rxData = 0;
    int ioErrors = 0;
    int deviceClosed = 0;
    // Each list records the flag of every notice in arrival order, so a test can check both the
    // count and the outcome.
    QList<bool> tx;
    QList<bool> gps;
    QList<bool> lineCards;
};

QByteArray serialText(int serial)
{
    // Pads to seven digits, for example 42 becomes "0000042", the serial form readControllerSerial
    // turns back into 42.
    return QByteArray::number(serial).rightJustified(7, '0');
}

} // namespace

class tst_CommsWorker : public QObject {
    Q_OBJECT

private:
    // One simulator with controllers of these descriptions and serials, and a
    // worker on a started I/O thread.
    void start(const QList<QByteArray>& descriptions, const QList<QByteArray>& serials = {})
    {
        // An empty scenario, so the only controllers are the ones added below. Without explicit
        // serials they are numbered from 42, so controller i reads back as 42 + i.
        auto sim = std::make_unique<SimDriver>(SimScenario{});
        for (int i = 0; i < descriptions.size(); ++i)
            sim->addController(descriptions.at(i),
                               i < serials.size() ? serials.at(i) : serialText(42 + i));
        // The raw pointer is kept before ownership moves into the installed driver, so tests can
        // inject bytes and inspect state.
        m_sim = sim.get();
        FtdiDriver::install(std::move(sim));
        // Attaching the pump to the simulator lets letLineCarry move its manual clock.
        m_pump.attach(m_sim);

        // Cleared on each start, because some tests call stop() and start() again within one
        // function.
        m_note = Notifications{};
        m_thread = new WorkerThread;
        m_worker = new CommsWorker;
        // The move happens before the thread starts, so every queued or blocking call afterwards
        // runs on the I/O thread.
        m_worker->moveToThread(m_thread);
        // The receiver lives on the test thread, so these notices are queued. They are counted
        // only when this thread handles events, which is why tests use QTRY_ or processEvents
        // before reading the counts.
        connect(m_worker, &CommsWorker::notifyRxData, this, [this] { ++m_note.rxData; });
        connect(m_worker, &CommsWorker::notifyIOError, this, [this] { ++m_note.ioErrors; });
        connect(m_worker, &CommsWorker::notifyDeviceClosed, this, [this] { ++m_note.deviceClosed; });
        connect(m_worker, &CommsWorker::notifyTxData, this, [this](bool ok) { m_note.tx << ok; });
        connect(m_worker, &CommsWorker::notifyGpsSelected, this, [this](bool ok) { m_note.gps << ok; });
        connect(m_worker, &CommsWorker::notifyLineCardsSelected, this,
                [this](bool ok) { m_note.lineCards << ok; });
        m_thread->start(QThread::TimeCriticalPriority);
    }

    void stop()
    {
        if (m_thread) {
            // The thread is stopped and joined before the worker is deleted, so no slot is still
            // running on it.
            m_thread->quit();
            m_thread->wait();
        }
        delete m_worker;
        delete m_thread;
        m_worker = nullptr;
        m_thread = nullptr;
        // The pump lets go of the simulator before the driver is uninstalled and m_sim is cleared.
        m_pump.attach(nullptr);
        FtdiDriver::install(nullptr);
        m_sim = nullptr;
    }

    // Runs a slot on the I/O thread and waits for it to finish.
    void call(const char* slot)
    {
        // The caller blocks until the slot has run on the I/O thread. That gives the test a fixed
        // point after which the worker's effects can be checked.
        QVERIFY(QMetaObject::invokeMethod(m_worker, slot, Qt::BlockingQueuedConnection));
    }
    void queueWrite(const QByteArray& bytes)
    {
        // The frame goes through a by-name invocation, so it is passed with Q_ARG and runs on the
        // I/O thread like the controller's requests.
        QVERIFY(QMetaObject::invokeMethod(m_worker, "onReqWrite", Qt::BlockingQueuedConnection,
                                          Q_ARG(QByteArray, bytes)));
    }

    // Opens the first controller and selects its GPS path, as start-up does.
    void openOnGps()
    {
        // Enumeration comes first; selectDevice fails until the device list has been read, as the
        // selectDevice test shows.
        QVERIFY(!m_worker->debuggableGetDeviceList().isEmpty());
        QVERIFY(m_worker->selectDevice(m_worker->debuggableGetDeviceList().first()));
        call("onReqSelectGps");
        // The selection notice is queued, so QTRY_COMPARE spins the event loop until it arrives.
        QTRY_COMPARE(m_note.gps, QList<bool>({true}));
        QVERIFY(m_worker->isWorkEnabled());
    }

    // Lets the simulated line deliver what was injected: far more device
    // time than the few bytes take.
    void letLineCarry() { m_pump.run(150); }

    SimClockPump m_pump;
    SimDriver* m_sim = nullptr;
    WorkerThread* m_thread = nullptr;
    CommsWorker* m_worker = nullptr;
    Notifications m_note;

private slots:
    // Each test starts with one controller under this description, with serial "0000042".
    void init() { start({"VR880"}); }
    void cleanup() { stop(); }

    void workerRunsOnItsOwnThread()
    {
        QThread* ranOn = nullptr;
        // The lambda runs in the worker's thread context, which is what proves where queued slots
        // execute.
        QVERIFY(QMetaObject::invokeMethod(
            m_worker, [&ranOn] { ranOn = QThread::currentThread(); }, Qt::BlockingQueuedConnection));
        QCOMPARE(ranOn, static_cast<QThread*>(m_thread));
        QVERIFY(ranOn != QThread::currentThread());

        // A thread deleted while still running stops itself first.
        auto* loose = new WorkerThread;
        loose->start();
        QTRY_VERIFY(loose->isRunning());
        delete loose;
    }

    void serviceCyclesDeliverReceivedBytes()
    {
        openOnGps();
        QByteArray collected;
        // Bytes are taken inside the notice handler on the test thread, the way the controller
        // consumes them.
        connect(m_worker, &CommsWorker::notifyRxData, this,
                [this, &collected] { collected += m_worker->takeRxBytes(); });
        QTimer tick;
        // The timer is on the test thread and the worker is on the I/O thread, so each tick queues
        // serviceComms there.
        connect(&tick, &QTimer::timeout, m_worker, &CommsWorker::serviceComms);
        tick.start(10);

        const QByteArray sentence("$GPRMC,123519,A,4807.038,N,01131.000,E*6A\r\n");
        m_sim->injectRx(0, sentence);
        letLineCarry();
        // The tick is the host's: it comes on the wall clock.
        QTRY_COMPARE_WITH_TIMEOUT(collected, sentence, 10000);
        QVERIFY(m_note.rxData >= 1);
        QVERIFY(m_worker->serviceCycles() >= 1);
        tick.stop();
        // Taking the bytes empties the worker's buffer, so a second take returns nothing.
        QCOMPARE(m_worker->takeRxBytes(), QByteArray());
    }

    void cycleWithoutOpenDeviceDoesNothing()
    {
        m_sim->injectRx(0, "ignored");
        // With no device open the cycle still counts, giving 1, but nothing is read from or
        // written to the line.
        call("serviceComms");
        QCOMPARE(m_worker->serviceCycles(), 1);
        QCOMPARE(m_worker->takeRxBytes(), QByteArray());
        QCOMPARE(m_sim->state(0).hostBytes, QByteArray());
    }

    // Whatever arrives while paused is read off the driver and thrown away,
    // so it can never be taken for the reply to the next command.
    void pausedWorkerDrainsAndDrops()
    {
        openOnGps();
        m_worker->onReqPauseWork();
        QVERIFY(!m_worker->isWorkEnabled());
        m_sim->injectRx(0, "stale");
        letLineCarry();
        // This cycle reads "stale" off the driver and discards it because work is paused.
        call("serviceComms");

        m_worker->onReqResumeWork();
        call("serviceComms");
        // Queued notices are handled before rxData is checked, so a late notice would be caught.
        QCoreApplication::processEvents();
        QCOMPARE(m_worker->takeRxBytes(), QByteArray());
        QCOMPARE(m_note.rxData, 0);

        m_sim->injectRx(0, "fresh");
        letLineCarry();
        call("serviceComms");
        QCOMPARE(m_worker->takeRxBytes(), QByteArray("fresh"));
        QTRY_COMPARE(m_note.rxData, 1);
    }

    void twoQueuedWritesGoOutAsOne()
    {
        openOnGps();
        // Taken after opening, because opening and selecting the path may already have strobed the
        // line.
        const int strobesBefore = m_sim->state(0).strobes;
        const QByteArray first = QByteArray::fromHex("1122330000ab");
        const QByteArray second = QByteArray::fromHex("44556600cdef");

        queueWrite(first);
        queueWrite(second);
        call("serviceComms");

        // One cycle sends both frames back to back after a single sync byte: 1 + 6 + 6 = 13 bytes,
        // with one strobe.
        QCOMPARE(m_sim->state(0).hostBytes, kSync + first + second);
        QCOMPARE(m_sim->state(0).strobes, strobesBefore + 1);
        QTRY_COMPARE(m_note.tx, QList<bool>({true}));

        // Nothing more to send, and the echo never shows up as received data.
        letLineCarry();
        call("serviceComms");
        QCOMPARE(m_sim->state(0).strobes, strobesBefore + 1);
        QCOMPARE(m_worker->takeRxBytes(), QByteArray());
        QCoreApplication::processEvents();
        QCOMPARE(m_note.rxData, 0);
        QCOMPARE(m_note.tx.size(), 1);
    }

    // A new write request discards received bytes that were never taken.
    void writeClearsUntakenBytes()
    {
        openOnGps();
        m_sim->injectRx(0, "old reply");
        letLineCarry();
        call("serviceComms");
        queueWrite("\x01\x02");
        QCOMPARE(m_worker->takeRxBytes(), QByteArray());
    }

    // The controller announces a write before queueing it. Bytes read before
    // the worker takes the request are the previous command's: a receive
    // notice still in flight must not hand them over.
    void announcedWriteHoldsBackOldBytes()
    {
        openOnGps();
        m_sim->injectRx(0, "old reply");
        letLineCarry();
        call("serviceComms");
        // Holding drops what is buffered and keeps dropping reads until the write request is
        // taken; "still old" below is dropped the same way.
        m_worker->holdRxForWrite();
        QCOMPARE(m_worker->takeRxBytes(), QByteArray());

        m_sim->injectRx(0, "still old");
        letLineCarry();
        call("serviceComms");
        QCOMPARE(m_worker->takeRxBytes(), QByteArray());

        queueWrite("\x01\x02");
        call("serviceComms");
        m_sim->injectRx(0, "new reply");
        letLineCarry();
        call("serviceComms");
        // Once the write has gone out, later bytes are delivered as its reply.
        QCOMPARE(m_worker->takeRxBytes(), QByteArray("new reply"));
    }

    void resumeDropsQueuedFrame()
    {
        openOnGps();
        m_worker->onReqPauseWork();
        // A frame queued while paused is dropped on resume, so nothing reaches the line.
        queueWrite("\x01\x02");
        m_worker->onReqResumeWork();
        call("serviceComms");
        QCOMPARE(m_sim->state(0).hostBytes, QByteArray());
    }

    void workEnabledFollowsRequests()
    {
        // Work stays disabled until a device is open and a path is selected.
        QVERIFY(!m_worker->isWorkEnabled());
        openOnGps();
        QCOMPARE(m_sim->state(0).path, SimPath::Gps);

        m_worker->onReqPauseWork();
        QVERIFY(!m_worker->isWorkEnabled());
        m_worker->onReqResumeWork();
        QVERIFY(m_worker->isWorkEnabled());

        call("onReqSelectLineCards");
        QVERIFY(m_worker->isWorkEnabled());
        QTRY_COMPARE(m_note.lineCards, QList<bool>({true}));
        QCOMPARE(m_sim->state(0).path, SimPath::LineCards);

        // Deselecting the line cards both disables work and leaves no path selected.
        call("onReqDeselectLineCards");
        QVERIFY(!m_worker->isWorkEnabled());
        QCOMPARE(m_sim->state(0).path, SimPath::None);

        call("onReqSelectGps");
        QVERIFY(m_worker->isWorkEnabled());
        // The clean slate closes the device and disables work, and the close is announced once.
        call("onReqCleanSlate");
        QVERIFY(!m_worker->isWorkEnabled());
        QVERIFY(!m_worker->isDeviceOpen());
        QVERIFY(!m_sim->state(0).open);
        QTRY_COMPARE(m_note.deviceClosed, 1);
    }

    void gpsPathRequests()
    {
        openOnGps();
        call("onReqDeselectGps");
        QVERIFY(m_sim->state(0).cbus0High);
        QVERIFY(m_sim->state(0).cbus1High);
        // The reset brings back the GPS path at 9600 baud, right after the path was deselected.
        m_worker->onReqResetGps();  // a direct call, as the controller makes it
        QCOMPARE(m_sim->state(0).path, SimPath::Gps);
        QCOMPARE(m_sim->state(0).baud, 9600u);
    }

    void selectWithoutOpenDeviceReportsFailure()
    {
        call("onReqSelectGps");
        QTRY_COMPARE(m_note.gps, QList<bool>({false}));
    }

    void selectDevice_data()
    {
        QTest::addColumn<QList<QByteArray>>("attached");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<int>("serial");
        // Columns: the attached descriptions, the wanted description, whether it opens, and the
        // serial expected afterwards (-1 when nothing is open).
        QTest::newRow("unknown description")
            << QList<QByteArray>({"VR880"}) << QStringLiteral("VD880 Controller") << false << -1;
        QTest::newRow("first of two that match")
            << QList<QByteArray>({"VR880", "VR880"}) << QStringLiteral("VR880") << true << 42;
        // The second controller matches, so its serial 43 shows the choice goes by description.
        QTest::newRow("by description, not position")
            << QList<QByteArray>({"VD880 Controller", "VR880"}) << QStringLiteral("VR880") << true
            << 43;
    }

    void selectDevice()
    {
        QFETCH(QList<QByteArray>, attached);
        QFETCH(QString, wanted);
        QFETCH(bool, opened);
        QFETCH(int, serial);
        // Replaces the fixture set up in init with this row's controllers.
        stop();
        start(attached);

        QVERIFY(!m_worker->selectDevice(wanted));  // nothing enumerated yet
        QCOMPARE(m_worker->debuggableGetDeviceList().size(), attached.size());
        QCOMPARE(m_worker->selectDevice(wanted), opened);
        QCOMPARE(m_worker->isDeviceOpen(), opened);
        QCOMPARE(m_worker->controllerSerialNumber(), serial);
        if (opened)
            QCOMPARE(m_sim->state(serial - 42).baud, 9600u);  // line configured
    }

    void deviceListWithNoDeviceIsEmpty()
    {
        stop();
        start({});
        QCOMPARE(m_worker->debuggableGetDeviceList(), QStringList());
    }

    void readControllerSerial_data()
    {
        QTest::addColumn<QList<QByteArray>>("attached");
        QTest::addColumn<QList<QByteArray>>("serials");
        QTest::addColumn<bool>("openBefore");
        QTest::addColumn<int>("expected");
        const QList<QByteArray> one{"VR880"};
        const QList<QByteArray> two{"VR880", "VR880"};
        // -1 when no controller is attached, when two are, or when the only one still has its
        // other description and a serial that is not digits.
        QTest::newRow("none") << QList<QByteArray>() << QList<QByteArray>() << false << -1;
        QTest::newRow("one") << one << QList<QByteArray>({"0000042"}) << false << 42;
        QTest::newRow("one, open before") << one << QList<QByteArray>({"0000042"}) << true << 42;
        QTest::newRow("two") << two << QList<QByteArray>({"0000042", "0000043"}) << false << -1;
        QTest::newRow("two, open before")
            << two << QList<QByteArray>({"0000042", "0000043"}) << true << -1;
        QTest::newRow("one, not christened")
            << QList<QByteArray>({"VD880 Controller"}) << QList<QByteArray>({"FT6XK2QB"}) << false
            << -1;
    }

    void readControllerSerial()
    {
        QFETCH(QList<QByteArray>, attached);
        QFETCH(QList<QByteArray>, serials);
        QFETCH(bool, openBefore);
        QFETCH(int, expected);
        stop();
        start(attached, serials);

        // Stays -1 when the device was not opened first, since a device left closed reports no
        // serial.
        int serialBefore = -1;
        if (openBefore) {
            QVERIFY(m_worker->selectDevice(m_worker->debuggableGetDeviceList().first()));
            serialBefore = m_worker->controllerSerialNumber();
        }

        QCOMPARE(m_worker->readControllerSerial(), expected);
        // The device is left as it was found.
        QCOMPARE(m_worker->isDeviceOpen(), openBefore);
        QCOMPARE(m_worker->controllerSerialNumber(), serialBefore);
    }

    void christenController_data()
    {
        QTest::addColumn<QList<QByteArray>>("attached");
        QTest::addColumn<int>("serial");
        QTest::addColumn<bool>("christened");
        const QList<QByteArray> one{"VD880 Controller"};
        // Accepted: exactly one controller and a serial of at most seven digits (42, 9999999).
        // Refused: eight digits, a negative serial, none attached, or two attached.
        QTest::newRow("none") << QList<QByteArray>() << 42 << false;
        QTest::newRow("one") << one << 42 << true;
        QTest::newRow("one, largest serial") << one << 9999999 << true;
        QTest::newRow("two") << QList<QByteArray>({"VD880 Controller", "VD880 Controller"}) << 42
                             << false;
        QTest::newRow("serial of eight digits") << one << 10000000 << false;
        QTest::newRow("negative serial") << one << -42 << false;
    }

    void christenController()
    {
        QFETCH(QList<QByteArray>, attached);
        QFETCH(int, serial);
        QFETCH(bool, christened);
        stop();
        QList<QByteArray> factorySerials;
        // Distinct per controller and not in the seven-digit form, so no controller reads as
        // christened beforehand.
        for (int i = 0; i < attached.size(); ++i)
            factorySerials << "FT6XK2Q" + QByteArray::number(i);
        start(attached, factorySerials);

        QCOMPARE(m_worker->christenController(serial), christened);
        for (int i = 0; i < attached.size(); ++i)
            QCOMPARE(m_sim->state(i).eepromPrograms, christened ? 1 : 0);
        if (!christened)
            return;

        const SimControllerState state = m_sim->state(0);
        QCOMPARE(state.strings.description, QByteArray("VR880"));
        // The new serial is stored padded: 42 becomes "0000042".
        QCOMPARE(state.strings.serialNumber, serialText(serial));
        QCOMPARE(state.eeprom.cbusFunction[0], quint8(FT_CBUS_IOMODE));
        QCOMPARE(state.eeprom.cbusFunction[1], quint8(FT_CBUS_IOMODE));

        // The controller closes the device afterwards; a rescan then shows the
        // new name and the serial reads back.
        m_worker->closeDevice();
        QCOMPARE(m_worker->readControllerSerial(), serial);
        QCOMPARE(m_worker->debuggableGetDeviceList(), QStringList({"VR880"}));
    }

    void ioErrorIsReported()
    {
        openOnGps();
        m_sim->injectRx(0, "lost");
        letLineCarry();
        // A failing status query turns the cycle into an I/O error, and "lost" is never delivered.
        m_sim->setFailStatusQuery(0, true);
        call("serviceComms");
        QTRY_COMPARE(m_note.ioErrors, 1);
        QCOMPARE(m_note.rxData, 0);
        QCOMPARE(m_worker->takeRxBytes(), QByteArray());

        // Paused after the error, the mapper still watches the link.
        m_worker->onReqPauseWork();
        call("serviceComms");
        // A second error shows the status check still runs while paused.
        QTRY_COMPARE(m_note.ioErrors, 2);
    }

    void unpluggedDeviceFailsTheWrite()
    {
        openOnGps();
        queueWrite("\x01\x02\x03");
        // The controller is unplugged after the frame is queued, so the write itself fails.
        m_sim->setPlugged(0, false);
        call("serviceComms");
        QTRY_COMPARE(m_note.tx, QList<bool>({false}));
        QTRY_VERIFY(m_note.ioErrors >= 1);
        QCOMPARE(m_sim->state(0).hostBytes, QByteArray());

        // Not retried: the failed frame is gone.
        call("serviceComms");
        QCoreApplication::processEvents();
        QCOMPARE(m_note.tx.size(), 1);
    }

    void tracesOnlyWhenAskedFor()
    {
        // Quiet by default.
        static int messages = 0;
        messages = 0;
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {
                ++messages;
            });
        {
            // Constructed and destroyed while the counting handler is installed, so any message
            // from either would be counted.
            CommsWorker quiet;
            quiet.debuggableGetDeviceList();
        }
        qInstallMessageHandler(previous);
        QCOMPARE(messages, 0);

        QLoggingCategory::setFilterRules(QStringLiteral("vk880.link.debug=true"));
        // ignoreMessage both expects and swallows the exact text. The test fails if the message
        // never comes, which proves tracing follows the category rule.
        QTest::ignoreMessage(QtDebugMsg, "CommsWorker::CommsWorker()");
        CommsWorker local;
        QTest::ignoreMessage(QtDebugMsg, "CommsWorker::debuggableGetDeviceList()");
        local.debuggableGetDeviceList();
        // Empty rules turn the category back to its quiet default for later tests.
        QLoggingCategory::setFilterRules(QString());
    }
};

// Runs on a QCoreApplication, without a GUI, like the other test.
QTEST_GUILESS_MAIN(tst_CommsWorker)
#include "tst_comms_worker.moc"

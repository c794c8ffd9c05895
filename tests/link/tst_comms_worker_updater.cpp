// The updater's CommsWorker: quiet, and while paused it leaves the driver's
// queue alone, so bytes that arrive around a pause are delivered on resume
// instead of being thrown away.

#include "link/comms_worker.h"
#include "sim/sim_driver.h"

#include <QMutex>
#include <QtTest>

namespace {

// Guards g_workerLines, because the handler may run on the worker thread while the test thread
// clears or reads the list.
QMutex g_linesMutex;
QStringList g_workerLines;

// Installed only for the duration of staysQuiet; it keeps every message that mentions CommsWorker,
// whatever its type, and drops all others.
void captureWorkerLines(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message.contains(QLatin1String("CommsWorker"))) {
        QMutexLocker lock(&g_linesMutex);
        g_workerLines << message;
    }
}

} // namespace

class tst_CommsWorkerUpdater : public QObject {
    Q_OBJECT

private:
    // Runs the named slot on the worker's own thread and blocks until it returns, so anything read
    // afterwards reflects the slot's effects; invokeMethod returns false, failing the test, if no
    // slot has that name.
    void call(const char* slot)
    {
        QVERIFY(QMetaObject::invokeMethod(m_worker, slot, Qt::BlockingQueuedConnection));
    }

    SimDriver* m_sim = nullptr;
    WorkerThread* m_thread = nullptr;
    CommsWorker* m_worker = nullptr;
    // Counts notifyRxData emissions. The worker emits from its own thread, so the lambda runs
    // queued on the test thread and only advances when that thread processes events.
    int m_rxData = 0;

private slots:
    void init()
    {
        // Each test gets a fresh simulator. install takes ownership, so m_sim is a borrowed
        // pointer that is valid until the next install.
        auto sim = std::make_unique<SimDriver>(SimScenario{});
        sim->addController("VR880", "0000042");
        m_sim = sim.get();
        FtdiDriver::install(std::move(sim));

        m_rxData = 0;
        m_thread = new WorkerThread;
        m_worker = new CommsWorker;
        m_worker->moveToThread(m_thread);
        connect(m_worker, &CommsWorker::notifyRxData, this, [this] { ++m_rxData; });
        m_thread->start(QThread::TimeCriticalPriority);

        // value(0) yields a default record when nothing is listed, which makes selectDevice fail
        // rather than the list access.
        QVERIFY(m_worker->selectDevice(m_worker->debuggableGetDeviceList().value(0)));
        call("onReqSelectGps");
        // Every test starts with work enabled, so a pause is the only thing that can hold bytes
        // back.
        QVERIFY(m_worker->isWorkEnabled());
    }

    void cleanup()
    {
        // The thread is stopped and joined before the worker it hosts is deleted, and the driver
        // is removed only after nothing can call it.
        m_thread->quit();
        m_thread->wait();
        delete m_worker;
        delete m_thread;
        m_worker = nullptr;
        m_thread = nullptr;
        FtdiDriver::install(nullptr);
        m_sim = nullptr;
    }

    void pausedWorkerKeepsBytesForResume()
    {
        m_worker->onReqPauseWork();
        m_sim->injectRx(0, "reply");
        // Gives the simulated line time to move the injected bytes into the driver's queue before
        // the paused cycles run.
        QTest::qWait(150);  // let the simulated line carry it
        const int cyclesBefore = m_worker->serviceCycles();
        call("serviceComms");
        call("serviceComms");
        // Both cycles ran while paused, so the empty results below come from the pause and not
        // from a skipped service.
        QCOMPARE(m_worker->serviceCycles(), cyclesBefore + 2);
        // Flushes any queued notifyRxData first, so a zero count cannot just be a signal that has
        // not been delivered yet.
        QCoreApplication::processEvents();
        QCOMPARE(m_rxData, 0);
        QCOMPARE(m_worker->takeRxBytes(), QByteArray());

        m_worker->onReqResumeWork();
        // One cycle after resuming is enough to hand over the bytes that waited in the driver's
        // queue across the pause.
        call("serviceComms");
        QCOMPARE(m_worker->takeRxBytes(), QByteArray("reply"));
        // QTRY because the signal reaches the test thread through its event queue.
        QTRY_COMPARE(m_rxData, 1);
    }

    void pausedWorkerSendsNothing()
    {
        m_worker->onReqPauseWork();
        QVERIFY(QMetaObject::invokeMethod(m_worker, "onReqWrite", Qt::BlockingQueuedConnection,
                                          Q_ARG(QByteArray, QByteArray("\x02\x03", 2))));
        call("serviceComms");
        // hostBytes is everything the simulator received from the host; empty means that neither a
        // sync byte nor the frame went out.
        QCOMPARE(m_sim->state(0).hostBytes, QByteArray());
    }

    void staysQuiet()
    {
        g_workerLines.clear();
        QtMessageHandler previous = qInstallMessageHandler(captureWorkerLines);
        {
            // A second worker is built, enumerates and is destroyed inside the capture window, so
            // construction and destruction are checked for output as well as the write and service
            // cycle below.
            CommsWorker local;
            local.debuggableGetDeviceList();
        }
        QVERIFY(QMetaObject::invokeMethod(m_worker, "onReqWrite", Qt::BlockingQueuedConnection,
                                          Q_ARG(QByteArray, QByteArray("\x02\x03", 2))));
        call("serviceComms");
        // Restored before the comparison, because a failing QCOMPARE returns early and would
        // otherwise leave the handler installed for later tests.
        qInstallMessageHandler(previous);
        QMutexLocker lock(&g_linesMutex);
        QCOMPARE(g_workerLines, QStringList());
    }
};

// GUILESS_MAIN creates a QCoreApplication, which the worker thread, queued calls and qWait rely
// on.
QTEST_GUILESS_MAIN(tst_CommsWorkerUpdater)
#include "tst_comms_worker_updater.moc"

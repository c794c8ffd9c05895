#pragma once
// Owns the controller's USB serial device and does all serial I/O on the I/O
// thread: a service cycle, triggered by the controller's tick, writes the
// pending frame and hands received bytes back through notifyRxData. A few slow
// one-off operations are called directly from the GUI thread; one mutex
// serialises them with the I/O.

#include "link/ftd2xx_raw.h"
#include "link/worker_thread.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QStringList>

#include <atomic>

class QTimer;

class CommsWorker : public QObject {
    Q_OBJECT
public:
    // Description a controller is given when it is christened.
    static const char* const kChristenedDescription;
    // Christening writes the serial number as this many decimal digits.
    static constexpr int kMaxSerialNumber = 9999999;
    // After a write, until endReplyWatch(), the worker reads the device this
    // often on its own, so the reply's last byte is taken within about a
    // millisecond of its arrival, without a request crossing from the GUI
    // thread for every look (requests queued while a write sleeps would also
    // pile up, and the next write would wait behind them).
    static constexpr int kReplyWatchMs = 1;

    explicit CommsWorker(QObject* parent = nullptr);
    ~CommsWorker() override;

    // Direct calls (GUI thread); each takes the mutex itself.
    bool christenController(int serialNumber);
    QStringList debuggableGetDeviceList();
    bool selectDevice(QString description);
    int readControllerSerial();
    QByteArray takeRxBytes();
    void closeDevice();
    // Called by the controller right before it queues a write request.
    // Until the worker takes that request, whatever it reads belongs to the
    // previous command: it is dropped, and takeRxBytes() gives nothing, so a
    // receive notice still queued from before cannot feed old bytes into the
    // receive state the controller has just cleared for the new command.
    void holdRxForWrite();
    // Ends the reply watch that every write starts (see kReplyWatchMs): the
    // reply has come, its wait was given up, or the link went. Safe to call
    // from any thread; the watch stops at its next look.
    void endReplyWatch();

    // Serial number of the open device, or -1 when none is open.
    int controllerSerialNumber();
    bool isDeviceOpen();
    bool isWorkEnabled() const { return workEnabled.load(); }
    int serviceCycles() const { return serviceCount.load(); }

signals:
    void finished();
    void notifyDeviceClosed();
    void notifyGpsSelected(bool ok);
    void notifyLineCardsSelected(bool ok);
    void notifyRxData();
    void notifyTxData(bool ok);
    void notifyIOError();

public slots:
    void serviceComms();
    void onReqCleanSlate();
    void onReqPauseWork();
    void onReqResumeWork();
    void onReqClearRx();
    void onReqClearTx();
    void onReqWrite(QByteArray bytes);
    void onReqSelectGps();
    void onReqDeselectGps();
    void onReqResetGps();
    void onReqSelectLineCards();
    void onReqDeselectLineCards();

private slots:
    void onReplyWatch();

private:
    // The read half of a service cycle, as the work state allows it.
    void readForService();
    void startReplyWatch();
    bool readIfAny();
    bool writeIfAny();

    QStringList descriptions;
    std::atomic<bool> workEnabled{false};
    std::atomic<int> serviceCount{0};
    QMutex mutex;
    ftd2xxRaw device;
    bool txPending = false;
    int heldForWrites = 0;   // write requests announced by holdRxForWrite, not yet taken
    QByteArray rxBytes;
    QByteArray txBytes;
    // Made on the I/O thread by the first write, a child of this worker.
    QTimer* replyWatch = nullptr;
    std::atomic<bool> replyWatchWanted{false};
};

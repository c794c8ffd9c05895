#include "link/comms_worker.h"
#include "link/link_log.h"

#include <QDebug>
#include <QMutexLocker>
#include <QThread>
#include <QTime>
#include <QTimer>

namespace {

#ifdef VK880_UPDATER
// The updater leaves the driver queue alone while paused and
// keeps whatever it reads: the bootloader transfer must not lose a reply that
// lands around a pause.
constexpr bool kDrainWhilePaused = false;
constexpr bool kKeepRxWhilePaused = true;
#else
// The mapper drains and drops what arrives while paused, so stale replies
// never reach the next command's decoder.
constexpr bool kDrainWhilePaused = true;
constexpr bool kKeepRxWhilePaused = false;
#endif

// At most this many write/read rounds per service cycle, so that one tick
// never monopolises the I/O thread.
constexpr int kMaxRoundsPerCycle = 2;
// The controller needs this long after switching to its line cards before it
// talks sense.
constexpr unsigned long kLineCardSettleMs = 1000;

QString now()
{
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"));
}

} // namespace

const char* const CommsWorker::kChristenedDescription = "VR880";

CommsWorker::CommsWorker(QObject* parent) : QObject(parent)
{
    qCDebug(lcLink).noquote() << QStringLiteral("CommsWorker::CommsWorker()");
}

CommsWorker::~CommsWorker()
{
    QMutexLocker lock(&mutex);
    device.close();
}

void CommsWorker::serviceComms()
{
    ++serviceCount;
    {
        QMutexLocker lock(&mutex);
        if (!device.isOpen())
            return;
    }
    if (!workEnabled.load()) {
        readForService();
        return;
    }
    for (int round = 0; round < kMaxRoundsPerCycle; ++round) {
        const bool wrote = writeIfAny();
        const bool read = readIfAny();
        if (!wrote && !read)
            break;
    }
}

void CommsWorker::readForService()
{
    if (workEnabled.load() || kDrainWhilePaused)
        readIfAny();
}

void CommsWorker::startReplyWatch()
{
    if (!replyWatchWanted.load())
        return;
    // The timer belongs to the I/O thread; a worker driven from elsewhere
    // (never in the programs) does without it.
    if (!replyWatch) {
        if (thread() != QThread::currentThread())
            return;
        replyWatch = new QTimer(this);
        replyWatch->setTimerType(Qt::PreciseTimer);
        replyWatch->setInterval(kReplyWatchMs);
        connect(replyWatch, &QTimer::timeout, this, &CommsWorker::onReplyWatch);
        // A timer may only be stopped on its own thread: stop it there
        // before the thread ends, whatever the worker is doing.
        connect(thread(), &QThread::finished, replyWatch, &QTimer::stop, Qt::DirectConnection);
    }
    if (!replyWatch->isActive())
        replyWatch->start();
}

void CommsWorker::onReplyWatch()
{
    if (!replyWatchWanted.load() || !isDeviceOpen()) {
        replyWatch->stop();
        return;
    }
    // Reads only: a write waits for a service cycle, so the frames one
    // controller slot queues still leave together.
    readForService();
}

void CommsWorker::endReplyWatch()
{
    replyWatchWanted = false;
}

bool CommsWorker::readIfAny()
{
    bool keep = kKeepRxWhilePaused || workEnabled.load();
    bool kept = false;
    bool ioError = false;
    {
        QMutexLocker lock(&mutex);
        if (heldForWrites > 0)
            keep = false;
        int n = device.rxQueueCount();
        if (n < 0) {
            // One more look, for the log; the link is reported broken either way.
            n = device.rxQueueCount();
            ioError = true;
        } else if (n > 0) {
            QByteArray got;
            device.read(got);
            qCDebug(lcLink).noquote() << QStringLiteral("CommsWorker::readIfAny() got:(%1) time=%2")
                      .arg(QString::fromLatin1(got.toHex(' ')), now());
            if (keep && !got.isEmpty()) {
                rxBytes.append(got);
                kept = true;
            }
        }
    }
    if (ioError)
        emit notifyIOError();
    if (kept)
        emit notifyRxData();
    return kept;
}

bool CommsWorker::writeIfAny()
{
    bool ok = false;
    {
        QMutexLocker lock(&mutex);
        if (!txPending)
            return false;
        rxBytes.clear();
        device.clearRxQueue();
        qCDebug(lcLink).noquote() << QStringLiteral("CommsWorker::writeIfAny tx:%1time=%2")
                  .arg(QString::fromLatin1(txBytes.toHex(' ')), now());
        ok = device.write(txBytes);
        qCDebug(lcLink).noquote() << QStringLiteral("result=%1").arg(ok);
        txPending = false;
    }
    if (ok)
        startReplyWatch();
    emit notifyTxData(ok);
    return ok;
}

void CommsWorker::onReqWrite(QByteArray bytes)
{
    qCDebug(lcLink).noquote() << QStringLiteral("CommsWorker::onReqWrite() time=%1").arg(now());
    QMutexLocker lock(&mutex);
    qCDebug(lcLink).noquote() << QStringLiteral("CommsWorker::onReqWrite() after mutex.lock time=%1").arg(now());
    if (heldForWrites > 0)
        --heldForWrites;
    replyWatchWanted = true;
    rxBytes.clear();
    qCDebug(lcLink).noquote() << QStringLiteral("CommsWorker::onReqWrite() after rxBytes.clear() time=%1").arg(now());
    device.clearRxQueue();
    qCDebug(lcLink).noquote() << QStringLiteral("CommsWorker::onReqWrite() after clearRxQueue() time=%1").arg(now());
    txPending = true;
    txBytes.append(bytes);
    qCDebug(lcLink).noquote() << QStringLiteral("CommsWorker::onReqWrite() txBytes.length=%1").arg(txBytes.length());
}

void CommsWorker::onReqCleanSlate()
{
    {
        QMutexLocker lock(&mutex);
        rxBytes.clear();
        txBytes.clear();
        txPending = false;
        heldForWrites = 0;
        workEnabled = false;
        replyWatchWanted = false;
        device.deselectLineCards();
        device.close();
    }
    emit notifyDeviceClosed();
}

void CommsWorker::onReqPauseWork()
{
    workEnabled = false;
}

void CommsWorker::onReqResumeWork()
{
    {
        QMutexLocker lock(&mutex);
        txBytes.clear();
    }
    workEnabled = true;
}

void CommsWorker::onReqClearRx()
{
    QMutexLocker lock(&mutex);
    rxBytes.clear();
    device.clearRxQueue();
}

void CommsWorker::onReqClearTx()
{
    QMutexLocker lock(&mutex);
    txBytes.clear();
}

void CommsWorker::onReqSelectGps()
{
    bool ok = false;
    {
        QMutexLocker lock(&mutex);
        device.selectGps();
        ok = device.configureLine();
    }
    workEnabled = true;
    emit notifyGpsSelected(ok);
}

void CommsWorker::onReqDeselectGps()
{
    QMutexLocker lock(&mutex);
    device.deselectGps();
}

void CommsWorker::onReqResetGps()
{
    QMutexLocker lock(&mutex);
    device.selectGps();
    device.gpsResetPulse();
    device.configureLine();
}

void CommsWorker::onReqSelectLineCards()
{
    bool ok = false;
    {
        // Held for the whole switch: nothing may read or write until the
        // controller has settled on its line cards.
        QMutexLocker lock(&mutex);
        workEnabled = false;
        // A frame left from before the switch (asked for while the link was
        // paused) is not for the cards now selected.
        txBytes.clear();
        txPending = false;
        device.selectLineCards();
        ok = device.configureLine();
        device.clearRxQueue();
        device.waitUs(qint64(kLineCardSettleMs) * 1000);
        workEnabled = true;
    }
    emit notifyLineCardsSelected(ok);
}

void CommsWorker::onReqDeselectLineCards()
{
    QMutexLocker lock(&mutex);
    workEnabled = false;
    device.deselectLineCards();
}

QByteArray CommsWorker::takeRxBytes()
{
    QMutexLocker lock(&mutex);
    QByteArray taken;
    taken.swap(rxBytes);
    if (heldForWrites > 0)
        return QByteArray();
    return taken;
}

void CommsWorker::holdRxForWrite()
{
    QMutexLocker lock(&mutex);
    ++heldForWrites;
    rxBytes.clear();
}

void CommsWorker::closeDevice()
{
    QMutexLocker lock(&mutex);
    device.close();
}

int CommsWorker::controllerSerialNumber()
{
    QMutexLocker lock(&mutex);
    return device.isOpen() ? device.serialNumber() : -1;
}

bool CommsWorker::isDeviceOpen()
{
    QMutexLocker lock(&mutex);
    return device.isOpen();
}

QStringList CommsWorker::debuggableGetDeviceList()
{
    QMutexLocker lock(&mutex);
    qCDebug(lcLink).noquote() << QStringLiteral("CommsWorker::debuggableGetDeviceList()");
    descriptions.clear();
    if (device.getDeviceList()) {
        for (const FtdiDeviceRecord& record : device.deviceInfo())
            descriptions << QString::fromLatin1(record.description);
    }
    return descriptions;
}

bool CommsWorker::selectDevice(QString description)
{
    QMutexLocker lock(&mutex);
    qCDebug(lcLink).noquote() << QStringLiteral("SLOT CommsWorker::selectDevice()");
    const int index = descriptions.indexOf(description);
    if (index < 0)
        return false;
    const bool opened = device.openDevice(index);
    qCDebug(lcLink).noquote() << QStringLiteral("opened serial number %1").arg(device.serialNumber());
    device.configureLine();
    return opened;
}

int CommsWorker::readControllerSerial()
{
    // Taken step by step: debuggableGetDeviceList takes the mutex itself.
    bool wasOpen = false;
    int previousIndex = -1;
    {
        QMutexLocker lock(&mutex);
        wasOpen = device.isOpen();
        previousIndex = device.openIndex();
        device.close();
    }
    {
        QMutexLocker lock(&mutex);
        device.rescan();
    }
    const QStringList found = debuggableGetDeviceList();

    int serial = -1;
    if (found.size() == 1) {
        QMutexLocker lock(&mutex);
        if (device.openDevice(0) && device.readEEPROM()) {
            bool isNumber = false;
            const int value = device.eepromSerial().trimmed().toInt(&isNumber);
            // An unchristened chip carries the maker's alphanumeric serial:
            // that is "no controller serial", not serial 0.
            if (isNumber && value >= 0)
                serial = value;
        }
    }

    {
        QMutexLocker lock(&mutex);
        if (!wasOpen) {
            device.close();
        } else if (!device.isOpen() || device.openIndex() != previousIndex) {
            // Give the caller back the device it had open, ready for I/O.
            if (device.openDevice(previousIndex))
                device.configureLine();
        } else {
            device.configureLine();
        }
    }
    return serial;
}

bool CommsWorker::christenController(int serialNumber)
{
    qCDebug(lcLink).noquote() << QStringLiteral("CommsWorker::christenController(%1) time=%2").arg(serialNumber).arg(now());
    const QStringList found = debuggableGetDeviceList();
    qCDebug(lcLink).noquote() << QStringLiteral("CommsWorker::christenController() %1 devices time=%2")
              .arg(found.size())
              .arg(now());

    bool result = false;
    const bool serialFits = serialNumber >= 0 && serialNumber <= kMaxSerialNumber;
    if (serialFits && found.size() == 1 && selectDevice(found.first())) {
        qCDebug(lcLink).noquote() << QStringLiteral("CommsWorker::christenController() BEFORE time=%1").arg(now());
        {
            QMutexLocker lock(&mutex);
            result = device.writeUserParams(QString::fromLatin1(kChristenedDescription), serialNumber);
        }
        qCDebug(lcLink).noquote() << QStringLiteral("CommsWorker::christenController() AFTER  time=%1").arg(now());
    }
    qCDebug(lcLink).noquote() << QStringLiteral("CommsWorker::christenController() returning %1 time=%2")
                                     .arg(result)
                                     .arg(now());
    return result;
}

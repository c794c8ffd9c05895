// VR880Controller: construction and wiring, opening and re-opening the
// device, path selection, the rescan, and the direct calls into the worker.

#include "link/vr880_controller.h"
#include "link/link_log.h"

#include "link/comms_worker.h"
#include "link/frame.h"
#include "link/gps_decoder.h"
#include "link/link_deadline.h"
#include "link/line_card_info.h"
#include "link/worker_thread.h"

#include <QDebug>
#include <QTime>
#include <QTimer>

#include <utility>

const char *const VR880Controller::kPrimaryDescription = "VR880";
const char *const VR880Controller::kFallbackDescription = "VD880 Controller";

QString VR880Controller::timeStamp()
{
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"));
}

VR880Controller::VR880Controller(QObject *parent)
    : QObject(parent)
    , m_primaryDescription(QString::fromLatin1(kPrimaryDescription))
#ifdef VK880_UPDATER
    // The updater only ever talks to christened controllers.
    , m_fallbackDescription()
#else
    , m_fallbackDescription(QString::fromLatin1(kFallbackDescription))
#endif
{
    m_thread = new WorkerThread();
    m_worker = new CommsWorker();
    m_thread->start(QThread::TimeCriticalPriority);
    m_worker->moveToThread(m_thread);

    m_splitter = new FrameSplitter();
    m_gps = new GpsDecoder();
    m_getter = new RawPacketGetter();

    m_tickTimer = new QTimer();
    m_replyTimer = new LinkDeadline(kTickMs);
    setReplyTimeout(kReplyTimeoutMs);

    m_cardInfoList.clear();
    setupSignalsAndSlots();
}

VR880Controller::~VR880Controller()
{
    m_replyTimer->stop();
    m_tickTimer->stop();
    delete m_replyTimer;
    delete m_tickTimer;

    m_thread->quit();
    m_thread->wait();

    delete m_getter;
    delete m_gps;
    delete m_splitter;
    // The I/O thread has ended, so the device can be closed from here before
    // the worker that owns it goes.
    m_worker->closeDevice();
    delete m_worker;
    delete m_thread;
    clearCardInfoList();
}

void VR880Controller::setupSignalsAndSlots()
{
    qCDebug(lcLink) << "VR880Controller::setupSignalsAndSlots()";

    connect(m_tickTimer, &QTimer::timeout, this, &VR880Controller::onTimerTick, Qt::QueuedConnection);
    connect(this, &VR880Controller::reqServiceComms, m_worker, &CommsWorker::serviceComms,
            Qt::QueuedConnection);
    connect(m_replyTimer, &LinkDeadline::timeout, this, &VR880Controller::onCommsTimeout);
    connect(m_worker, &CommsWorker::notifyIOError, this, &VR880Controller::onCommsError,
            Qt::QueuedConnection);
    connect(m_worker, &CommsWorker::notifyRxData, this, &VR880Controller::onRxData,
            Qt::QueuedConnection);
    connect(this, &VR880Controller::notifyQuit, m_thread, &QThread::quit, Qt::QueuedConnection);
    connect(this, &VR880Controller::reqWrite, m_worker, &CommsWorker::onReqWrite,
            Qt::QueuedConnection);
    connect(this, &VR880Controller::reqSelectLineCards, m_worker,
            &CommsWorker::onReqSelectLineCards, Qt::QueuedConnection);
    connect(m_worker, &CommsWorker::notifyLineCardsSelected, this,
            &VR880Controller::onAckLineCardsSelected, Qt::QueuedConnection);
    connect(this, &VR880Controller::reqDeselectLineCards, m_worker,
            &CommsWorker::onReqDeselectLineCards, Qt::QueuedConnection);
    connect(this, &VR880Controller::reqSelectGps, m_worker, &CommsWorker::onReqSelectGps,
            Qt::QueuedConnection);
    connect(m_worker, &CommsWorker::notifyGpsSelected, this, &VR880Controller::onAckGpsSelected,
            Qt::QueuedConnection);
    connect(this, &VR880Controller::reqDeselectGps, m_worker, &CommsWorker::onReqDeselectGps,
            Qt::QueuedConnection);
    connect(m_worker, &CommsWorker::notifyDeviceClosed, this, &VR880Controller::onAckDeviceClosed,
            Qt::QueuedConnection);
    connect(this, &VR880Controller::reqCleanSlate, m_worker, &CommsWorker::onReqCleanSlate,
            Qt::QueuedConnection);
}

// ---- accessors ----------------------------------------------------------

LineCardInfo *VR880Controller::lineCardInfo(int card) const
{
    if (card < 0 || card >= m_cardInfoList.size())
        return nullptr;
    return m_cardInfoList.at(card);
}

int VR880Controller::controllerSerialNumber() const
{
    if (!m_worker)
        return -1;
    return m_worker->controllerSerialNumber();
}

bool VR880Controller::isTicking() const
{
    return m_tickTimer->isActive();
}

int VR880Controller::tickInterval() const
{
    return m_tickTimer->interval();
}

bool VR880Controller::isAwaitingReply() const
{
    return m_replyTimer->isActive();
}

void VR880Controller::serviceLinkNow()
{
    QMetaObject::invokeMethod(m_worker, &CommsWorker::serviceComms, Qt::BlockingQueuedConnection);
}

int VR880Controller::replyTimeout() const
{
    return m_replyTimeoutMs;
}

void VR880Controller::stopReplyWait()
{
    m_replyTimer->stop();
    // While the reply was on its way the worker read the device on its own
    // (CommsWorker::kReplyWatchMs); the tick is enough from here on.
    m_worker->endReplyWatch();
}

void VR880Controller::setReplyTimeout(int ms)
{
    m_replyTimeoutMs = ms;
    m_replyTimer->setInterval(ms);
}

// ---- lifecycle slots ----------------------------------------------------

void VR880Controller::start()
{
    m_tickTimer->start(kTickMs);
}

void VR880Controller::quit()
{
    emit notifyQuit();
}

void VR880Controller::onReqDefaultStartup()
{
    qCDebug(lcLink) << "Trace: VR880Controller::onReqDefaultStartup";
    const bool ok = openDefault();
    emit notifyDeviceSelected(ok);
    if (!ok)
        return;
    if (m_gpsOnOpen)
        onReqSelectGps();
    else
        onReqSelectLineCards();
    start();
}

void VR880Controller::onSelectDevice(QString description)
{
    qCDebug(lcLink) << "Trace: VR880Controller::onSelectDevice" << description;
    const bool ok = m_worker->selectDevice(description);
    emit notifyStatus(QString::asprintf("Selected device with serial number %09d",
                                        m_worker->controllerSerialNumber()));
    emit notifyDeviceSelected(ok);
}

void VR880Controller::onReqDeviceList()
{
    const QStringList list = m_worker->debuggableGetDeviceList();
    qCDebug(lcLink) << "emit VR880Controller::notifyInfo()";
    emit notifyDeviceList(list);
}

void VR880Controller::onReqRescan()
{
    qCDebug(lcLink) << "Trace: VR880Controller::onReqRescan";
    forgetReplyOnClose();
    m_mode = CommsRescan;
    m_rescanFailureReported = false;
    ++m_cleanSlatesPending;
    emit reqCleanSlate();
}

void VR880Controller::onReqCleanSlate()
{
    forgetReplyOnClose();
    ++m_cleanSlatesPending;
    emit reqCleanSlate();
}

void VR880Controller::onReqSelectGps()
{
    qCDebug(lcLink) << "Trace: VR880Controller::onReqSelectGps";
    emit reqSelectGps();
    m_mode = CommsGps;
}

void VR880Controller::onReqSelectLineCards()
{
    qCDebug(lcLink) << "Trace: VR880Controller::onReqSelectLineCards";
    emit reqSelectLineCards();
    setReplyTimeout(kReplyTimeoutMs);
    m_mode = CommsLineCards;
}

void VR880Controller::onReqDeselectGps()
{
    emit reqDeselectGps();
}

void VR880Controller::onReqDeselectLineCards()
{
    emit reqDeselectLineCards();
}

void VR880Controller::onReqResetGps()
{
    // The reset pulse leaves the GPS path selected, so it only makes sense
    // while that path is the one in use.
    if (m_mode == CommsGps)
        m_worker->onReqResetGps();
}

void VR880Controller::onReqPauseComms()
{
    qCDebug(lcLink) << "Trace: VR880Controller::onReqPauseComms";
#ifdef VK880_UPDATER
    m_tickTimer->stop();
#else
    m_gpsOnOpen = false;
#endif
    m_worker->onReqPauseWork();
}

void VR880Controller::onReqResumeComms()
{
    qCDebug(lcLink) << "Trace: VR880Controller::onReqResumeComms";
    m_tickTimer->start(kTickMs);
    m_worker->onReqResumeWork();
}

void VR880Controller::onReqReadControllerSerial()
{
    const int n = m_worker->readControllerSerial();
    emit notifyControllerSerialNumber(n);
}

void VR880Controller::onReqControllerInit(int serialNumber)
{
    qCDebug(lcLink) << "Trace: VR880Controller::onReqControllerInit" << serialNumber;
    const bool ok = m_worker->christenController(serialNumber);
    // The new description only shows after a fresh enumeration, so the
    // device is let go here and opened again by the caller.
    m_worker->closeDevice();
    emit notifyChristenResult(ok);
}

void VR880Controller::onTimerTick()
{
    if (m_mode != CommsRescan) {
        emit reqServiceComms();
        return;
    }
    // A device opened before the worker's clean slates have all run would be
    // closed again by one of them, leaving the rescan stranded with nothing
    // open (several I/O errors in a row each ask for a rescan).
    if (m_cleanSlatesPending == 0)
        doRescan();
}

void VR880Controller::onAckGpsSelected(bool b)
{
    emit notifyGpsSelected(b);
}

void VR880Controller::onAckLineCardsSelected(bool b)
{
    qCDebug(lcLink) << "onAckLineCardsSelected(" << b << ")";
    const QByteArray held = std::exchange(m_heldCommand, QByteArray());
    if (b && !held.isEmpty() && m_mode == CommsLineCards) {
        m_awaitedOpcode = m_heldOpcode;
        txBytes(held);
    }
    emit notifyLineCardsSelected(b);
}

void VR880Controller::forgetReplyOnClose()
{
#ifndef VK880_UPDATER
    // The device is let go: what was asked of it will not be answered, and
    // its deadline left running would report that silence as a line-card
    // fault once a device is open again. (The updater's transfer ends on its
    // own resend limit instead.)
    stopReplyWait();
#endif
    m_heldCommand.clear();
}

void VR880Controller::onAckDeviceClosed()
{
    qCDebug(lcLink) << "Trace: VR880Controller::onAckDeviceClosed";
    m_splitter->reset();
    m_gps->reset();
    m_getter->reset();
    clearCardInfoList();
    if (m_cleanSlatesPending > 0)
        --m_cleanSlatesPending;
    if (m_mode == CommsRescan)
        m_tickTimer->start(kRescanTickMs);
    else
        m_mode = CommsIdle;
    emit notifyDeviceClosed();
}

void VR880Controller::onBootLoaderVersion(quint32 v)
{
    emit notifyStatus(QString::asprintf("Got boot loader version %08x", v));
    emit notifyBootLoaderVersion(v);
}

void VR880Controller::onCommsTimeout()
{
    qCDebug(lcLink) << "VR880Controller::onCommsTimeout():" << timeStamp();
    stopReplyWait();
    if (m_mode == CommsLineCards)
        emit notifySeriousError(3);
}

void VR880Controller::onCommsError()
{
    qCDebug(lcLink) << "Trace: VR880Controller::onCommsError";
    // A paused link carries nothing: waiting out reply timeouts and resends
    // would only keep the technician waiting for a result that cannot come,
    // and a controller back within the reply time would have the reply asked
    // of the lost one time out as a line-card error.
    stopReplyWait();
#ifdef VK880_UPDATER
    onReqPauseComms();
    if (m_mode == CommsBootLoader)
        emit reqBootLoaderAbort();
#else
    m_gpsOnOpen = false;
    m_worker->onReqPauseWork();
#endif
    emit notifySeriousError(1);
}

// ---- opening and rescan -------------------------------------------------

bool VR880Controller::openDefault()
{
    m_worker->debuggableGetDeviceList();
    if (m_worker->selectDevice(m_primaryDescription))
        return true;
    if (m_fallbackDescription.isEmpty())
        return false;
    return m_worker->selectDevice(m_fallbackDescription);
}

bool VR880Controller::reOpen(bool reportFailure)
{
    qCDebug(lcLink) << "Trace: VR880Controller::reOpen";
    m_worker->closeDevice();
    clearCardInfoList();
    const bool ok = openDefault();
    if (ok || reportFailure)
        emit notifyDeviceSelected(ok);
    return ok;
}

void VR880Controller::doRescan()
{
    // Only a listed controller is worth a re-open: another FTDI device on the
    // bus would fail every 50 ms, and each failure is reported to the window
    // (which answers it with a modal box).
    const QStringList devices = m_worker->debuggableGetDeviceList();
    const bool ours = devices.contains(m_primaryDescription)
        || (!m_fallbackDescription.isEmpty() && devices.contains(m_fallbackDescription));
    if (!ours)
        return;
    // A controller that is listed but will not open (another program has
    // it) is reported once per rescan, not on every tick.
    if (!reOpen(!m_rescanFailureReported)) {
        m_rescanFailureReported = true;
        return;
    }
    if (m_gpsOnOpen)
        onReqSelectGps();
    else
        onReqSelectLineCards();
}

void VR880Controller::clearCardInfoList()
{
    qCDebug(lcLink) << "Trace: VR880Controller::clearCardInfoList";
    qDeleteAll(m_cardInfoList);
    m_cardInfoList.clear();
}

void VR880Controller::rebuildCardInfoList(int slotTotal)
{
    clearCardInfoList();
    for (int i = 0; i < slotTotal; ++i)
        m_cardInfoList.append(new LineCardInfo());
}

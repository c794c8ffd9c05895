// VR880Controller: the receive side. Cuts what the worker collected into
// controller frames and card packets (or GPS lines), keeps one LineCardInfo
// per slot and turns every reply into a notify signal.

#include "link/vr880_controller.h"
#include "link/link_log.h"
#include "link/link_deadline.h"

#include "link/comms_worker.h"
#include "link/frame.h"
#include "link/gps_decoder.h"
#include "link/line_card_info.h"

#include <QDebug>
#include <QMetaObject>
#include <QTimer>

#include <memory>

namespace {

quint8 byteAt(const QByteArray &bytes, int i)
{
    return static_cast<quint8>(bytes.at(i));
}

// Opcodes are the low six bits of a packet's header byte.
constexpr quint8 kOpcodeMask = 0x3F;

} // namespace

void VR880Controller::onRxData()
{
    receiveCycle(QByteArray(), true);
}

void VR880Controller::processRxChunk(const QByteArray &rx)
{
    receiveCycle(rx, false);
}

void VR880Controller::receiveCycle(const QByteArray &injected, bool takeFromWorker)
{
    qCDebug(lcLink) << "Trace: VR880Controller::onRxData" << timeStamp();
    qCDebug(lcLink) << "VR880Controller::onRxData()";

    // Only this thread takes the mutex, so failing to get it means a cycle
    // further up the stack is still running: a slot it notified has entered
    // a nested event loop (a modal box). Waiting would hang the program; the
    // chunk is kept and taken once that cycle is done.
    if (!m_rxMutex.tryLock()) {
        m_pendingRx.append(injected);
        m_rxDeferred = true;
        return;
    }

    QByteArray rx = m_pendingRx;
    m_pendingRx.clear();
    rx.append(injected);
    if (takeFromWorker)
        rx.append(m_worker->takeRxBytes());
    qCDebug(lcLink) << "rx.length =" << rx.size();

    // The reply timer is not touched here: only a complete packet that
    // answers the command in flight ends its wait (processRawPacket).

    bool haveFix = false;
    switch (m_mode) {
    case CommsLineCards:
    case CommsBootLoader:
        receiveFrames(rx);
        break;
    case CommsGps:
    case CommsGpsLegacy:
        haveFix = receiveGpsLines(rx);
        break;
    case CommsIdle:
    case CommsRescan:
        break;
    }

    // The position of this chunk, taken before anyone can feed the decoder
    // again from one of the signals below.
    const QString latitude = haveFix ? m_gps->latitude() : QString();
    const QString longitude = haveFix ? m_gps->longitude() : QString();
    const QString date = haveFix ? m_gps->date() : QString();
    const QString time = haveFix ? m_gps->time() : QString();
    m_rxMutex.unlock();

    if (haveFix) {
        emit notifyLatitude(latitude);
        emit notifyLongitude(longitude);
        if (!date.isEmpty())
            emit notifyGpsDate(date);
        emit notifyGpsTime(time);
    }

    if (m_rxDeferred) {
        m_rxDeferred = false;
        QMetaObject::invokeMethod(this, &VR880Controller::onRxData, Qt::QueuedConnection);
    }
}

void VR880Controller::receiveFrames(const QByteArray &rx)
{
    if (!m_splitter->addBytes(rx))
        return;
    while (m_splitter->hasFrame()) {
        const quint64 clearsBefore = m_rxClears;
        const QByteArray frame = m_splitter->takeFrame();
        qCDebug(lcLink) << "Frame:" << frame.toHex(' ');
        if (m_getter->addFrame(frame)) {
            m_slotCount = m_getter->slotCount();
            const QList<RawPacket *> packets = m_getter->getAllCompletePackets();
            qCDebug(lcLink) << "Have packets for" << packets.size() << "cards";
            for (RawPacket *raw : packets) {
                std::unique_ptr<RawPacket> packet(raw);
                processRawPacket(packet.get());
            }
        } else if (!m_suppressFrameError) {
            emit notifySeriousError(2);
        }
        // The pass granted by a clear covers one frame. A clear made while
        // this frame was handled (a command sent from a notification) grants
        // its own pass to the frame after it.
        if (m_rxClears == clearsBefore)
            m_suppressFrameError = false;
    }
}

bool VR880Controller::receiveGpsLines(const QByteArray &rx)
{
    bool haveFix = false;
    if (!m_gps->addBytes(rx))
        return false;
    while (m_gps->hasLine()) {
        const QString line = m_gps->takeLine();
        qCDebug(lcLink) << "GPS Line:" << line;
        if (m_gps->parseLine(line))
            haveFix = true;
    }
    return haveFix;
}

void VR880Controller::processRawPacket(RawPacket *packet)
{
    const QByteArray &d = packet->decoded;
    if (d.isEmpty())
        return;
    const quint8 opcode = byteAt(d, 0) & kOpcodeMask;
    const int card = packet->card;
    qCDebug(lcLink) << "Trace: VR880Controller::processRawPacket" << timeStamp();
    qCDebug(lcLink) << "processRawPacket() opCode=" << opcode << " packet=" << d.toHex(' ');

    if (m_replyTimer->isActive() && answersCommandInFlight(opcode))
        stopReplyWait();

    if (opcode == kOpBootLoader) {
        // Bootloader replies belong to the transfer, not to any card record.
#ifdef VK880_UPDATER
        processRawBootLoaderPacket(d);
#endif
        return;
    }

    if (m_cardInfoList.size() != m_getter->slotCount())
        rebuildCardInfoList(m_getter->slotCount());
    LineCardInfo *info = lineCardInfo(card);
    if (!info)
        return;

    m_lastRawLength = packet->rawLength;
    const bool wasConfused = info->confused;
    info->confused = false;

    switch (opcode) {
    case kOpConfused:
        qCDebug(lcLink).noquote()
                << QString::asprintf("CONFUSED card:%d  len:%d", card, int(m_cardInfoList.size()));
        info->confused = true;
        ++m_confusedCount;
        // One more try, straight to the worker: the receive state and the
        // reply timer stay as they are. A card that stays confused is only
        // counted.
        if (!wasConfused && !m_lastTxFrame.isEmpty())
            emit reqWrite(m_lastTxFrame);
        break;
    case kOpCardInfo:
        // A reply too short for its form leaves the record as it was, and a
        // window told of it would only read stale fields.
        if (LineCardReply::applyCardInformation(*info, d))
            emit notifyLineCardInfo(card);
        break;
    case kOpListen:
        handleListenReply(card, info, d);
        break;
    case kOpContinuity:
        LineCardReply::applyContinuityReply(*info, d);
        break;
    case kOpFlashVersion:
        emit notifyReflashStatus(LineCardReply::flashVersionDiffers(d));
        break;
    case kOpReflashAction:
        // A reply too short to carry the outcome is not a success.
        emit notifyReflashResult(LineCardReply::reflashSucceeded(d));
        break;
    case kOpFrameInterval: {
        int rate = 0;
        if (LineCardReply::frameRate(d, &rate)) {
            emit notifyFrameRate(card, rate);
        } else {
#ifdef VK880_UPDATER
            emit notifySeriousError(4);
#else
            emit notifyLineCardApplicationError(card);
#endif
        }
        break;
    }
    case kOpLedReply:
    case kOpLedRed:
    case kOpLedGreen:
    case kOpLedYellow:
    case kOpLedOff:
    case kOpLedOn:
        emit notifyLed(card, opcode);
        break;
    default:
        // Beacon, clamp and slow-flash replies carry nothing to keep.
        break;
    }
}

bool VR880Controller::answersCommandInFlight(quint8 opcode) const
{
    // A confused reply is no answer: the command goes out once more, and the
    // wait goes on for what that brings.
    if (opcode == kOpConfused)
        return false;
    if (opcode == m_awaitedOpcode)
        return true;
    // The LED commands are answered by any LED reply.
    const auto isLed = [](quint8 op) { return op == kOpLedReply || (op >= kOpLedRed && op <= kOpLedFlashSlow); };
    return isLed(m_awaitedOpcode) && isLed(opcode);
}

void VR880Controller::handleListenReply(int card, LineCardInfo *info, const QByteArray &body)
{
    LineCardReply::applyListenReply(*info, body);
    switch (LineCardReply::updateClampState(*info)) {
    case LineCardReply::ClampEvent::Removed:
        emit notifyCardRemoved(card);
        break;
    case LineCardReply::ClampEvent::Inserted:
        emit notifyCardInserted(card);
        break;
    case LineCardReply::ClampEvent::ListenResult:
        emit notifyListenResult(card);
        break;
    }
}

#ifdef VK880_UPDATER
void VR880Controller::processRawBootLoaderPacket(const QByteArray &body)
{
    if (lcLink().isDebugEnabled()) {
        qCDebug(lcLink).noquote() << QString(58, QLatin1Char('#'));
        qCDebug(lcLink) << "VR880Controller::processRawBootLoaderPacket() opCode:"
                 << (byteAt(body, 0) & kOpcodeMask) << " time:" << timeStamp();
        qCDebug(lcLink) << body.toHex(' ');
    }
    if ((byteAt(body, 0) & kOpcodeMask) == kOpBootLoader)
        emit notifyRxBootLoaderPacket(body);
}
#endif

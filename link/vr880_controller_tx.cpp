// VR880Controller: the command slots and the one road every frame takes to
// the worker.

#include "link/vr880_controller.h"
#include "link/link_log.h"

#include "link/comms_worker.h"
#include "link/frame.h"
#include "link/link_deadline.h"
#include "link/line_card_info.h"

#include <QDebug>
#include <QMetaObject>
#include <QTimer>

namespace {

// One controller frame carries a byte per slot plus two framing bytes; each
// byte takes 11 bits at 9600 baud, i.e. 114.5 units of 10 us.
constexpr int kFramingBytes = 2;
constexpr int kTenthUnitsPerByte = 1145;
// Slot count assumed before the first controller frame has been seen.
constexpr int kDefaultSlots = 10;
// Microseconds per unit of the frame interval parameter.
constexpr int kFrameIntervalUnitUs = 10;

} // namespace

int VR880Controller::fastFrameParam(int slotTotal)
{
    const int n = slotTotal < 1 ? kDefaultSlots : slotTotal;
    return ((n + kFramingBytes) * kTenthUnitsPerByte + 9) / 10;
}

void VR880Controller::sendCommand(quint8 opcode, quint8 flags, int param)
{
    QByteArray frame;
    // A parameter that two base-255 digits cannot carry would reach the cards
    // as some other value: such a command is not sent at all.
    if (param >= 0 && param <= Frame::kMaxParam) {
        TxPacket packet;
        packet.opcode = opcode;
        packet.flags = flags;
        packet.param = static_cast<quint16>(param);
        frame = packet.toWire();
    } else {
        qCWarning(lcLink) << "VR880Controller: parameter" << param << "of opcode" << opcode
                   << "cannot be encoded; command not sent";
    }
    if (m_mode == CommsGps) {
        // The GPS receiver has the line (a window still waiting for its
        // fix): no card hears a command now, and its reply deadline would run
        // out as a line-card fault. The last one asked for goes out once the
        // line cards are selected.
        m_heldCommand = frame.size() >= kMinTxFrameLength ? frame : QByteArray();
        m_heldOpcode = opcode;
        return;
    }
    m_mode = CommsLineCards;
    if (frame.size() >= kMinTxFrameLength) {
        m_awaitedOpcode = opcode;
        txBytes(frame);
    }
}

void VR880Controller::txBytes(const QByteArray &frame)
{
    qCDebug(lcLink) << "VR880Controller::txBytes():" << timeStamp() << " hex:" << frame.toHex(' ');
    if (!m_tickTimer->isActive())
        m_tickTimer->start(kTickMs);
    qCDebug(lcLink) << "have" << m_slotCount << "line cards and" << frame.size()
                 << " bytes in tx buffer";
    if (frame.isEmpty())
        return;
    onReqClearRx();
    m_lastTxFrame = frame;
    qCDebug(lcLink) << "VR880Controller::txBytes(): starting timeout counter with interval"
                 << m_replyTimeoutMs << " at" << timeStamp();
    m_replyTimer->start();
    m_worker->holdRxForWrite();
    emit reqWrite(frame);
    serviceSoon();
}

void VR880Controller::serviceSoon()
{
    if (m_serviceSoonPending)
        return;
    m_serviceSoonPending = true;
    // Queued to this thread: it runs after the slot that sent the frame, so
    // the service request reaches the worker after every write request that
    // slot made.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_serviceSoonPending = false;
            emit reqServiceComms();
        },
        Qt::QueuedConnection);
}

void VR880Controller::onReqClearRx()
{
    // The first frame after this may have been cut, so it may be rejected
    // without raising an error.
    m_suppressFrameError = true;
    ++m_rxClears;
    m_splitter->reset();
    m_getter->clearBuffers();
}

void VR880Controller::resetCardCounters()
{
    for (LineCardInfo *info : qAsConst(m_cardInfoList))
        LineCardReply::resetCounters(*info);
}

void VR880Controller::onReqCmdGetLineCardInfo()
{
    qCDebug(lcLink) << "Trace: VR880Controller::onReqCmdGetLineCardInfo";
    sendCommand(kOpCardInfo, 0x00, 0);
}

void VR880Controller::onReqCmdIdentify(int startAddress)
{
    qCDebug(lcLink) << "Trace: VR880Controller::onReqCmdIdentify";
    qCDebug(lcLink) << "VR880Controller::onRequestCmdIdentify()" << startAddress;
    sendCommand(kOpCardInfo, kFlagAddressed, startAddress);
}

void VR880Controller::onReqCmdFrameInterval(int interval)
{
    qCDebug(lcLink) << "Trace: VR880Controller::onReqCmdFrameInterval(" << interval << ")";
    m_lastFrameInterval = interval;
    sendCommand(kOpFrameInterval, 0x00, interval / kFrameIntervalUnitUs);
}

void VR880Controller::onReqCmdFastFrames()
{
    const int value = fastFrameParam(m_slotCount);
    qCDebug(lcLink) << "Trace: VR880Controller::onReqCmdFastFrames";
    qCDebug(lcLink) << "VR880Controller::onReqCmdFastFrames()" << value;
    sendCommand(kOpFrameInterval, 0x00, value);
}

void VR880Controller::onReqFlashVersion()
{
    qCDebug(lcLink) << "GET_FLASH_VER";
    sendCommand(kOpFlashVersion, 0x00, 0);
}

void VR880Controller::onReqReflashAction()
{
    qCDebug(lcLink) << "REFLASH_ACTION";
    sendCommand(kOpReflashAction, 0x00, 0);
}

void VR880Controller::onReqCmdBeacon()
{
    qCDebug(lcLink) << "Trace: VR880Controller::onReqCmdBeacon";
    resetCardCounters();
    sendCommand(kOpBeacon, 0x00, 0);
}

void VR880Controller::onReqCmdListen()
{
    qCDebug(lcLink) << "Trace: VR880Controller::onReqCmdListen" << timeStamp();
    resetCardCounters();
    sendCommand(kOpListen, 0x00, 0);
}

void VR880Controller::onReqCmdClamp()
{
    qCDebug(lcLink) << "Trace: VR880Controller::onReqCmdClamp";
    sendCommand(kOpClamp, 0x00, 0);
}

void VR880Controller::onReqCmdContinuity()
{
    qCDebug(lcLink) << "Trace: VR880Controller::onReqCmdContinuity";
    resetCardCounters();
    sendCommand(kOpContinuity, 0x00, 0);
}

void VR880Controller::onReqCmdLedRed()
{
    qCDebug(lcLink) << "OPCODE_LED_RED";
    sendCommand(kOpLedRed, 0x00, 0);
}

void VR880Controller::onReqCmdLedGreen()
{
    qCDebug(lcLink) << "OPCODE_LED_GREEN";
    sendCommand(kOpLedGreen, 0x00, 0);
}

void VR880Controller::onReqCmdLedYellow()
{
    qCDebug(lcLink) << "OPCODE_LED_YELLOW";
    sendCommand(kOpLedYellow, 0x00, 0);
}

void VR880Controller::onReqCmdLedOff()
{
    qCDebug(lcLink) << "OPCODE_LED_OFF";
    sendCommand(kOpLedOff, 0x00, 0);
}

void VR880Controller::onReqCmdLedOn()
{
    qCDebug(lcLink) << "OPCODE_LED_ON";
    sendCommand(kOpLedOn, 0x00, 0);
}

void VR880Controller::onReqCmdLedFlashSlow()
{
    qCDebug(lcLink) << "OPCODE_LED_FLASH_SLOW";
    sendCommand(kOpLedFlashSlow, 0x00, 0);
}

// VR880Controller, updater build: the road a line card's bootloader takes
// through the controller. Bootloader packets go down as the payload of
// opcode-2 commands on the same send path as every command, their replies
// come up as opcode-2 card packets (handed on by the receive side), a reply
// timeout during the transfer becomes a resend request, and the bootloader's
// operations and results pass through here. The bootloader itself lives on
// the updater side and is attached to these signals and slots there.

#ifdef VK880_UPDATER

#include "link/vr880_controller.h"
#include "link/link_log.h"

#include "link/comms_worker.h"
#include "link/frame.h"
#include "link/link_deadline.h"

#include <QDebug>
#include <QMetaMethod>
#include <QTimer>

namespace {

// A command frame shorter than this cannot carry a bootloader packet.
constexpr int kMinBootLoaderFrameLength = 7;

} // namespace

// ---- transport ----------------------------------------------------------

void VR880Controller::onReqTxBootLoader(QByteArray packet)
{
    m_mode = CommsBootLoader;
    watchBootLoaderTimeouts();
    txBootloaderPacket(packet);
}

void VR880Controller::txBootloaderPacket(const QByteArray &packet)
{
    TxPacket tx;
    tx.opcode = kOpBootLoader;
    tx.flags = 0x00;
    tx.param = 0;
    tx.payload = packet;
    const QByteArray frame = tx.toWire();
    qCDebug(lcLink).noquote() << "VR880Controller::txBootloaderPacket(" + frame.toHex(' ') + ")";
    // A packet the wire cannot represent comes back empty from toWire; a
    // frame the cards would misread is never sent.
    if (frame.size() >= kMinBootLoaderFrameLength) {
        m_awaitedOpcode = kOpBootLoader;
        txBytes(frame);
    }
}

void VR880Controller::watchBootLoaderTimeouts()
{
    // Only the transfer mode needs this, and only this file enters it, so the
    // timer is watched from the first bootloader transmission on. It runs
    // after onCommsTimeout, which has already stopped the timer and logged.
    connect(m_replyTimer, &LinkDeadline::timeout, this, &VR880Controller::onBootLoaderReplyTimeout,
            Qt::UniqueConnection);
}

void VR880Controller::onBootLoaderReplyTimeout()
{
    // A later controller command (GET_FLASH_VER, say) has put the mode back
    // to line cards: its silence is a serious error, reported by
    // onCommsTimeout, not something to resend.
    if (m_mode != CommsBootLoader)
        return;
    // No count limit here: each resend restarts the timer, and the
    // bootloader decides when a card has been silent for too long.
    emit reqBootLoaderResend();
}

void VR880Controller::onReqBootLoaderConnect()
{
    qCDebug(lcLink) << "Trace: VR880Controller::onReqBootLoaderConnect";
    setReplyTimeout(kBootLoaderConnectTimeoutMs);
    m_mode = CommsBootLoader;
    watchBootLoaderTimeouts();

    m_worker->debuggableGetDeviceList();
    const bool ok = m_worker->selectDevice(m_primaryDescription);
    emit notifyDeviceSelected(ok);
    // Nothing is open to ask: a version request would only raise an I/O
    // error and be resent for ever.
    if (!ok)
        return;
    onReqSelectLineCards();
    // Selecting the cards sets the ordinary timeout and mode; the session
    // keeps the longer one it was opened with.
    setReplyTimeout(kBootLoaderConnectTimeoutMs);
    m_mode = CommsBootLoader;
    start();
    onReqBootLoaderVersion();
}

// ---- operations ---------------------------------------------------------

bool VR880Controller::bootLoaderAttached(void (VR880Controller::*request)()) const
{
    return isSignalConnected(QMetaMethod::fromSignal(request));
}

void VR880Controller::onReqBootLoaderFirmwareInstall()
{
    emit notifyStatus(QStringLiteral("Start APP INSTALL"));
    if (!bootLoaderAttached(&VR880Controller::reqBslAppCodeInstall)) {
        qCWarning(lcLink) << "VR880Controller: no bootloader attached; the install fails";
        emit notifyBootLoaderResult(false);
        return;
    }
    emit reqBslAppCodeInstall();
}

void VR880Controller::onReqBootLoaderVersion()
{
    emit reqBslGetVersion();
}

void VR880Controller::onReqBootLoaderBufferSize()
{
    emit reqBslGetBufferSize();
}

void VR880Controller::onReqBootLoaderDeviceId()
{
    emit reqBslGetDeviceId();
}

void VR880Controller::onReqBootLoaderPlatformId()
{
    emit reqBslGetPlatformId();
}

void VR880Controller::onReqBootLoaderLogin()
{
    emit reqBslSendDefaultPassword();
}

void VR880Controller::onReqBootLoaderLoginSecret()
{
    emit reqBslSendSecretPassword();
}

void VR880Controller::onReqBootLoaderReadINFOA()
{
    emit reqBslReadINFOA();
}

void VR880Controller::onReqBootLoaderDefaultINFOA()
{
    emit reqBslDefaultINFOA();
}

void VR880Controller::onReqBootLoaderEraseINFOA()
{
    emit reqBslEraseINFOA();
}

void VR880Controller::onReqBootLoaderWriteINFOA()
{
    emit reqBslWriteINFOA();
}

void VR880Controller::onReqBootLoaderUnlockINFOA()
{
    emit reqBslToggleLockINFOA();
}

void VR880Controller::onReqBootLoaderCapacityCheck()
{
    emit reqBslCapacityCheck(kBootLoaderCapacityCheckAddress);
}

void VR880Controller::onReqBootLoaderPasswordInstall()
{
    emit reqBslPasswordInstall();
}

void VR880Controller::onReqBootLoaderInitLineCard()
{
    const int serial = m_pendingCardSerial;
    m_pendingCardSerial = 0;
    emit reqBslInitLineCard(serial);
}

bool VR880Controller::loadFirmware(const QString &path)
{
    if (!m_firmwareLoader) {
        qCWarning(lcLink) << "VR880Controller: no bootloader attached to load" << path;
        return false;
    }
    return m_firmwareLoader(path);
}

void VR880Controller::setFirmwareLoader(FirmwareLoader loader)
{
    m_firmwareLoader = std::move(loader);
}

// ---- results ------------------------------------------------------------

void VR880Controller::onBootLoaderResult(bool ok)
{
    emit notifyBootLoaderResult(ok);
}

void VR880Controller::onLineCardSerialNumber(quint32 serialNumber)
{
    qCDebug(lcLink) << "Got line card serial " << serialNumber;
    // Serials are carried as a signed int from here on.
    emit notifyLineCardSerial(static_cast<int>(serialNumber));
}

#endif // VK880_UPDATER

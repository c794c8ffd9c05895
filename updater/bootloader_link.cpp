#include "updater/bootloader_link.h"

#include "link/vr880_controller.h"
#include "updater/bootloader.h"

#include <QPointer>

BootLoaderLink *BootLoaderLink::attach(VR880Controller *controller)
{
    if (auto *existing = controller->findChild<BootLoaderLink *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new BootLoaderLink(controller);
}

BootLoaderLink::BootLoaderLink(VR880Controller *controller)
    : QObject(controller)
    , m_bootLoader(new BootLoader())
{
    connectBootLoader(controller);
    // The window loads the image through the controller; a link already gone
    // leaves nothing to load into.
    QPointer<BootLoader> bootLoader(m_bootLoader);
    controller->setFirmwareLoader([bootLoader](const QString &path) {
        return bootLoader && bootLoader->loadFirmware(path);
    });
}

BootLoaderLink::~BootLoaderLink()
{
    delete m_bootLoader;
}

void BootLoaderLink::connectBootLoader(VR880Controller *c)
{
    BootLoader *b = m_bootLoader;

    // Replies and resend requests reach the bootloader by a direct call
    // inside the controller's receive path and timer.
    connect(c, &VR880Controller::notifyRxBootLoaderPacket, b, &BootLoader::onRxPacket);
    connect(c, &VR880Controller::reqBootLoaderResend, b, &BootLoader::onTimeout);
    connect(c, &VR880Controller::reqBootLoaderAbort, b, &BootLoader::onAbort);
    connect(b, &BootLoader::notifyBslVersion, c, &VR880Controller::onBootLoaderVersion);
    // A packet goes out after the handler that built it has returned, and
    // results reach the window the same way, in order.
    connect(b, &BootLoader::reqTxBytes, c, &VR880Controller::onReqTxBootLoader,
            Qt::QueuedConnection);
    connect(b, &BootLoader::notifyBootLoaderResult, c, &VR880Controller::onBootLoaderResult,
            Qt::QueuedConnection);
    connect(b, &BootLoader::notifyLineCardSerialNumber, c,
            &VR880Controller::onLineCardSerialNumber, Qt::QueuedConnection);
    connect(b, &BootLoader::notifyInstallProgress, c, &VR880Controller::notifyInstallProgress,
            Qt::QueuedConnection);

    // The controller's request slots, one per operation.
    connect(c, &VR880Controller::reqBslAppCodeInstall, b, &BootLoader::onReqAppCodeInstall);
    connect(c, &VR880Controller::reqBslGetVersion, b, &BootLoader::onReqGetBslVersion);
    connect(c, &VR880Controller::reqBslGetBufferSize, b, &BootLoader::onReqGetBufferSize);
    connect(c, &VR880Controller::reqBslGetDeviceId, b, &BootLoader::onReqGetDeviceId);
    connect(c, &VR880Controller::reqBslGetPlatformId, b, &BootLoader::onReqGetPlatformId);
    connect(c, &VR880Controller::reqBslSendDefaultPassword, b, &BootLoader::onReqSendDefaultPassword);
    connect(c, &VR880Controller::reqBslSendSecretPassword, b, &BootLoader::onReqSendSecretPassword);
    connect(c, &VR880Controller::reqBslReadINFOA, b, &BootLoader::onReqReadINFOA);
    connect(c, &VR880Controller::reqBslDefaultINFOA, b, &BootLoader::onReqDefaultINFOA);
    connect(c, &VR880Controller::reqBslEraseINFOA, b, &BootLoader::onReqEraseINFOA);
    connect(c, &VR880Controller::reqBslWriteINFOA, b, &BootLoader::onReqWriteINFOA);
    connect(c, &VR880Controller::reqBslToggleLockINFOA, b, &BootLoader::onReqToggleLockINFOA);
    connect(c, &VR880Controller::reqBslCapacityCheck, b, &BootLoader::onReqCapacityCheck);
    connect(c, &VR880Controller::reqBslPasswordInstall, b, &BootLoader::onReqPasswordInstall);
    connect(c, &VR880Controller::reqBslInitLineCard, b, &BootLoader::onReqInitLineCard);
}

// A whole firmware install of a real embedded image through the real updater
// controller, its I/O thread and the simulated line card: the packets in their
// order, the card's flash equal to the image byte for byte, and what lost
// replies, lost commands, refused pages and a wrong or silent card do to it.

#include "link/vr880_controller.h"
#include "sim/sim_driver.h"
#include "updater/bootloader.h"
#include "updater/bootloader_link.h"
#include "updater/firmware_image.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const QString kImage = QString::fromLatin1(FirmwareResources::kRandmVsCompact20);

// The simulated line runs this much faster than real time so the cards'
// replies come back sooner; the link still paces its own writes at 9600 baud,
// and reply timeouts stay real.
constexpr double kSpeedFactor = 8.0;
// Generous for a loaded machine: a silent card takes six timeouts to give up.
constexpr int kInstallWaitMs = 180000;
constexpr int kWaitMs = 20000;

QtMessageHandler previousHandler = nullptr;
void quietDebug(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtDebugMsg && type != QtWarningMsg && previousHandler)
        previousHandler(type, context, text);
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

QByteArray le16(quint16 value)
{
    return QByteArray(1, char(value & 0xFF)) + char(value >> 8);
}

// What the card must receive for one clean install of `image`, starting from
// a locked information segment.
QList<QByteArray> installPackets(const FirmwareImage &image)
{
    QList<QByteArray> packets{hex("1e"), hex("1f00c000"), hex("1ffe0300"),
                              hex("13"), hex("13"),   // unlocked, then locked
                              hex("15"), hex("2100d000") + image.cryptoIv()};
    for (int page = 0; page < image.pageCount(); ++page)
        packets << hex("22") + le16(image.getPageAddress(page)) + char(0) + image.page(page);
    packets << hex("20");
    return packets;
}

} // namespace

class tst_InstallOnSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void wholeInstall();
    void installWithFaults_data();
    void installWithFaults();

private:
    // One controller with the one-card setup and the given card bootloader
    // settings, connected for a bootloader session with the image loaded.
    bool connectSession(const QByteArray &bootloaderJson);
    SimCardBootloaderState card() const { return sim->state(0).lineCards.value(0).bootloader; }

    FirmwareImage image;
    SimDriver *sim = nullptr;
    std::unique_ptr<VR880Controller> ctl;
};

void tst_InstallOnSim::initTestCase()
{
    previousHandler = qInstallMessageHandler(quietDebug);
    QVERIFY(loadFirmwareImage(image, kImage));
    QCOMPARE(image.pageCount(), 128);
}

void tst_InstallOnSim::cleanup()
{
    ctl.reset();
    FtdiDriver::install(nullptr);
    sim = nullptr;
}

bool tst_InstallOnSim::connectSession(const QByteArray &bootloaderJson)
{
    const QByteArray json = R"({"speedFactor": )" + QByteArray::number(kSpeedFactor) + R"(,
        "controllers": [{"description": "VR880",
        "eeprom": {"maxPower": 500, "cbusFunctions": [8, 8, 1, 5], "batteryChargeEnable": false,
                   "driverType": 0},
        "lineCards": [{"serial": 100301, "blockManufacturer": 6, "blockType": 1, "pairs": 20,
                       "bootloaderVersion": "01020000", "bootloader": )" + bootloaderJson + "}]}]}";
    QString error;
    std::unique_ptr<SimDriver> driver = SimDriver::fromScenarioJson(json, &error);
    if (!driver) {
        qWarning() << "scenario refused:" << error;
        return false;
    }
    sim = driver.get();
    FtdiDriver::install(std::move(driver));

    ctl = std::make_unique<VR880Controller>();
    BootLoaderLink::attach(ctl.get());
    if (!ctl->loadFirmware(kImage))
        return false;
    // The session opens with a version request; its answer shows the whole
    // road works before the install starts.
    QSignalSpy versions(ctl.get(), &VR880Controller::notifyBootLoaderVersion);
    ctl->onReqBootLoaderConnect();
    if (!versions.wait(kWaitMs))
        return false;
    return versions.at(0).at(0).value<quint32>() == 0x00000201u;
}

void tst_InstallOnSim::wholeInstall()
{
    QVERIFY(connectSession(R"({"infoLocked": true})"));
    QCOMPARE(BootLoaderLink::attach(ctl.get()), BootLoaderLink::attach(ctl.get()));

    QSignalSpy results(ctl.get(), &VR880Controller::notifyBootLoaderResult);
    QSignalSpy progress(ctl.get(), &VR880Controller::notifyInstallProgress);
    QSignalSpy resends(ctl.get(), &VR880Controller::reqBootLoaderResend);
    QSignalSpy serious(ctl.get(), &VR880Controller::notifySeriousError);
    ctl->onReqBootLoaderFirmwareInstall();
    QVERIFY(results.wait(kInstallWaitMs));
    QCOMPARE(results.count(), 1);
    QCOMPARE(results.at(0).at(0).toBool(), true);

    const SimCardBootloaderState state = card();
    QList<QByteArray> expected{hex("19")};
    expected << installPackets(image);
    QCOMPARE(state.received.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(state.received.at(i).toHex(' '), expected.at(i).toHex(' '));
    QVERIFY(state.flash == image.data());
    QCOMPARE(state.iv, image.cryptoIv());
    QVERIFY(state.infoLocked);
    QCOMPARE(state.massErases, 1);

    QCOMPARE(resends.count(), 0);
    QCOMPARE(serious.count(), 0);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toInt(), image.pageCount());
    QCOMPARE(progress.last().at(1).toInt(), image.pageCount());
    // Nothing is left in flight once the result is in.
    QTRY_VERIFY_WITH_TIMEOUT(!ctl->isAwaitingReply(), kWaitMs);
}

void tst_InstallOnSim::installWithFaults_data()
{
    QTest::addColumn<QByteArray>("bootloader");   // the card's bootloader settings
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("resends");             // resend requests the controller made
    QTest::addColumn<QByteArray>("lastPacket");   // start of the last packet the card took
    QTest::addColumn<bool>("flashIsImage");

    // Packets are counted from the session's version request: the install's
    // device id request is 2, the first page 9, page n is n + 9.
    const QByteArray page10 = hex("22") + le16(0xD000 + 10 * 64);
    QTest::newRow("lost reply to a page")
        << QByteArray(R"({"lostReplies": [19]})") << true << 1 << hex("20") << true;
    QTest::newRow("lost reply to the lock toggle")
        << QByteArray(R"({"lostReplies": [5]})") << true << 1 << hex("20") << true;
    QTest::newRow("page refused")
        << QByteArray(R"({"rejectPage": 10, "rejectPageCode": 5})") << false << 0 << page10 << false;
    QTest::newRow("page acknowledged but not stored")
        << QByteArray(R"({"forgetPage": 10})") << false << 0 << hex("20") << false;
    QTest::newRow("another device")
        << QByteArray(R"({"deviceId": "2554"})") << false << 0 << hex("1e") << false;
    QTest::newRow("flash too small")
        << QByteArray(R"({"flashStart": 57344})") << false << 0 << hex("1f00c000") << false;
    // The bootloader gives up on a card that stays silent through its resends.
    QTest::newRow("card falls silent")
        << QByteArray(R"({"silentFrom": 19})") << false << BootLoader::kMaxResends + 1
        << hex("22") + le16(0xD000 + 9 * 64) << false;
}

void tst_InstallOnSim::installWithFaults()
{
    QFETCH(QByteArray, bootloader);
    QFETCH(bool, ok);
    QFETCH(int, resends);
    QFETCH(QByteArray, lastPacket);
    QFETCH(bool, flashIsImage);

    QVERIFY(connectSession(bootloader));
    QSignalSpy results(ctl.get(), &VR880Controller::notifyBootLoaderResult);
    QSignalSpy resendRequests(ctl.get(), &VR880Controller::reqBootLoaderResend);
    ctl->onReqBootLoaderFirmwareInstall();
    QVERIFY(results.wait(kInstallWaitMs));
    QCOMPARE(results.at(0).at(0).toBool(), ok);
    QCOMPARE(resendRequests.count(), resends);

    // One result per attempt, and a failed attempt sends nothing more, not
    // even after the reply timeout.
    if (!ok) {
        const int taken = card().received.size();
        QTest::qWait(VR880Controller::kBootLoaderConnectTimeoutMs + 500);
        QCOMPARE(card().received.size(), taken);
    }
    QCOMPARE(results.count(), 1);
    const SimCardBootloaderState state = card();
    QCOMPARE(state.received.last().left(lastPacket.size()).toHex(' '), lastPacket.toHex(' '));
    QCOMPARE(state.flash == image.data(), flashIsImage);
}

QTEST_MAIN(tst_InstallOnSim)
#include "tst_install_on_sim.moc"

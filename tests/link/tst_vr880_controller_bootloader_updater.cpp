// The updater controller as the road for a line card's bootloader, against the
// simulated controller and card: bootloader packets go down as opcode-2
// commands (the worked frames byte for byte) in the transfer mode, replies come
// back whole without touching any card record, a reply timeout in the transfer
// mode asks for a resend while one after a controller command is a serious
// error, the session connect, and the relays and request slots on the way to
// and from the bootloader. The test stands in for the bootloader itself.
// The simulator runs on its manual clock, moved by the pump, so the reply
// timeouts pass on device time however busy the machine is.

#include "link/line_card_info.h"
#include "link/vr880_controller.h"
#include "sim/sim_driver.h"
#include "support/sim_clock_pump.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Device time: long enough for several bootloader reply timeouts; nothing
// waits this long when things work.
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

// One christened controller (or one with `description`) carrying one card
// described by `cardJson`.
SimDriver *installSim(const QByteArray &cardJson, const QByteArray &description = "VR880")
{
    const QByteArray json = R"({"controllers": [{"description": ")" + description + R"(",
        "eeprom": {"maxPower": 500, "cbusFunctions": [8, 8, 1, 5], "batteryChargeEnable": false,
                   "driverType": 0},
        "lineCards": [)" + cardJson + "]}]}";
    QString error;
    std::unique_ptr<SimDriver> driver = SimDriver::fromScenarioJson(json, &error);
    if (!driver) {
        qWarning() << "scenario refused:" << error;
        return nullptr;
    }
    SimDriver *sim = driver.get();
    FtdiDriver::install(std::move(driver));
    return sim;
}

} // namespace

class tst_VR880ControllerBootLoader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void connectOpensABootLoaderSession_data();
    void connectOpensABootLoaderSession();
    void workedFramesThroughTheCard_data();
    void workedFramesThroughTheCard();
    void lostReplyIsResentAfterTheTimeout();
    void timeoutByMode_data();
    void timeoutByMode();
    void unrepresentablePacketIsNotSent();

    void requestSlotsForward_data();
    void requestSlotsForward();
    void installWithoutBootLoaderFailsAtOnce();
    void loadFirmwareGoesToTheLoader();
    void relaysResults();
    void serialIsSigned_data();
    void serialIsSigned();

private:
    // A controller on the installed simulator, its clock in the pump's hands.
    void makeController(SimDriver *sim);
    // Opens the simulated controller's line cards through the bootloader
    // connect; false when they did not come up.
    bool connectCards(SimDriver *sim);
    // Steps device time until the spy has caught at least n signals.
    bool runUntilCount(const QSignalSpy &spy, int n = 1);

    std::unique_ptr<VR880Controller> ctl;
    SimClockPump pump;
};

void tst_VR880ControllerBootLoader::initTestCase()
{
    previousHandler = qInstallMessageHandler(quietDebug);
}

void tst_VR880ControllerBootLoader::cleanup()
{
    // The controller closes its device before the driver goes.
    pump.clearControllers();
    pump.attach(nullptr);
    ctl.reset();
    FtdiDriver::install(nullptr);
}

void tst_VR880ControllerBootLoader::makeController(SimDriver *sim)
{
    ctl = std::make_unique<VR880Controller>();
    pump.attach(sim);
    pump.addController(ctl.get());
}

bool tst_VR880ControllerBootLoader::connectCards(SimDriver *sim)
{
    makeController(sim);
    QSignalSpy selected(ctl.get(), &VR880Controller::notifyLineCardsSelected);
    ctl->onReqBootLoaderConnect();
    return runUntilCount(selected);
}

bool tst_VR880ControllerBootLoader::runUntilCount(const QSignalSpy &spy, int n)
{
    return pump.runUntil([&] { return spy.count() >= n; }, kWaitMs);
}

// ---------------------------------------------------------------- on the wire

void tst_VR880ControllerBootLoader::connectOpensABootLoaderSession_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<bool>("opened");
    QTest::newRow("christened controller") << QByteArray("VR880") << true;
    QTest::newRow("only a factory-fresh controller") << QByteArray("VD880 Controller") << false;
}

void tst_VR880ControllerBootLoader::connectOpensABootLoaderSession()
{
    QFETCH(QByteArray, description);
    QFETCH(bool, opened);

    SimDriver *sim = installSim("{}", description);
    QVERIFY(sim);
    makeController(sim);
    QSignalSpy deviceSelected(ctl.get(), &VR880Controller::notifyDeviceSelected);
    QSignalSpy cardsSelected(ctl.get(), &VR880Controller::notifyLineCardsSelected);
    QSignalSpy versionRequests(ctl.get(), &VR880Controller::reqBslGetVersion);

    ctl->onReqBootLoaderConnect();

    QCOMPARE(deviceSelected.count(), 1);
    QCOMPARE(deviceSelected.at(0).at(0).toBool(), opened);
    // A session asks the bootloader for its version straight away; with
    // nothing open there is nobody to ask.
    QCOMPARE(versionRequests.count(), opened ? 1 : 0);
    QCOMPARE(ctl->isTicking(), opened);
    QCOMPARE(ctl->mode(), VR880Controller::CommsBootLoader);
    QCOMPARE(ctl->replyTimeout(), VR880Controller::kBootLoaderConnectTimeoutMs);
    if (opened) {
        QVERIFY(runUntilCount(cardsSelected));
        QCOMPARE(cardsSelected.at(0).at(0).toBool(), true);
        QCOMPARE(sim->state(0).open, true);
    }
}

void tst_VR880ControllerBootLoader::workedFramesThroughTheCard_data()
{
    QTest::addColumn<QByteArray>("packet");   // the bootloader packet
    QTest::addColumn<QByteArray>("frame");    // the downstream frame, sync byte not included
    QTest::addColumn<QByteArray>("reply");    // the card packet body that comes back

    // The card answers from the address identify gave it (1: digits 01 FF).
    QTest::newRow("version request")
        << hex("19") << hex("02ffff1905007e61") << hex("0201ff3a01020000");
    QTest::newRow("capacity check at C000")
        << hex("1f00c000") << hex("02ffff1f05c002010025f0") << hex("0201ff3b00");
}

void tst_VR880ControllerBootLoader::workedFramesThroughTheCard()
{
    QFETCH(QByteArray, packet);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, reply);

    SimDriver *sim = installSim(R"({"serial": 100301, "blockManufacturer": 6, "blockType": 1,
                                    "pairs": 20, "bootloaderVersion": "01020000"})");
    QVERIFY(sim);
    QVERIFY(connectCards(sim));

    // A card record first, so there is something a bootloader reply could spoil.
    QSignalSpy infos(ctl.get(), &VR880Controller::notifyLineCardInfo);
    ctl->onReqCmdIdentify(1);
    QVERIFY(runUntilCount(infos));
    QCOMPARE(ctl->mode(), VR880Controller::CommsLineCards);
    const int rawLength = ctl->lastRawLength();
    QCOMPARE(ctl->cardCount(), 1);

    QSignalSpy replies(ctl.get(), &VR880Controller::notifyRxBootLoaderPacket);
    QSignalSpy writes(ctl.get(), &VR880Controller::reqWrite);
    // The packet goes out while the card still repeats its information; a
    // reply lost to that is asked for again, as the bootloader would.
    connect(ctl.get(), &VR880Controller::reqBootLoaderResend, ctl.get(),
            [this, packet] { ctl->onReqTxBootLoader(packet); });
    ctl->onReqTxBootLoader(packet);

    QCOMPARE(ctl->mode(), VR880Controller::CommsBootLoader);
    QVERIFY(ctl->isAwaitingReply());
    QCOMPARE(writes.count(), 1);
    QCOMPARE(writes.at(0).at(0).toByteArray().toHex(' '), frame.toHex(' '));
    QCOMPARE(ctl->lastTxFrame().toHex(' '), frame.toHex(' '));

    QVERIFY(runUntilCount(replies));
    QCOMPARE(replies.at(0).at(0).toByteArray().toHex(' '), reply.toHex(' '));
    const QList<QByteArray> received = sim->state(0).lineCards.at(0).bootloader.received;
    QVERIFY(!received.isEmpty());
    for (const QByteArray &taken : received)
        QCOMPARE(taken.toHex(' '), packet.toHex(' '));

    // The reply belongs to the transfer: the card's record is as identify left it.
    QCOMPARE(ctl->cardCount(), 1);
    const LineCardInfo *info = ctl->lineCardInfo(0);
    QVERIFY(info);
    QCOMPARE(info->serialNumber, 100301u);
    QCOMPARE(int(info->blockManufacturer), 6);
    QCOMPARE(int(info->blockPairCount), 20);
    QCOMPARE(ctl->lastRawLength(), rawLength);
}

void tst_VR880ControllerBootLoader::lostReplyIsResentAfterTheTimeout()
{
    // The card toggles its lock on the first packet but the answer is lost;
    // the resend toggles it back and is answered "locked".
    SimDriver *sim = installSim(R"({"bootloader": {"infoLocked": true, "lostReplies": [1]}})");
    QVERIFY(sim);
    QVERIFY(connectCards(sim));

    QSignalSpy resends(ctl.get(), &VR880Controller::reqBootLoaderResend);
    QSignalSpy replies(ctl.get(), &VR880Controller::notifyRxBootLoaderPacket);
    QSignalSpy serious(ctl.get(), &VR880Controller::notifySeriousError);
    const QByteArray toggle = hex("13");
    connect(ctl.get(), &VR880Controller::reqBootLoaderResend, ctl.get(),
            [this, toggle] { ctl->onReqTxBootLoader(toggle); });

    ctl->onReqTxBootLoader(toggle);
    QVERIFY(runUntilCount(replies));
    QCOMPARE(resends.count(), 1);
    QCOMPARE(replies.count(), 1);
    QCOMPARE(replies.at(0).at(0).toByteArray().toHex(' '), QByteArray("02 01 ff 3b 01"));
    QCOMPARE(sim->state(0).lineCards.at(0).bootloader.received, (QList<QByteArray>{toggle, toggle}));
    QCOMPARE(serious.count(), 0);
    QVERIFY(!ctl->isAwaitingReply());
}

void tst_VR880ControllerBootLoader::timeoutByMode_data()
{
    QTest::addColumn<bool>("commandAfter");   // GET_FLASH_VER after the bootloader packet
    QTest::addColumn<int>("resendsWanted");
    QTest::addColumn<int>("seriousError");    // 0: none

    // A reply that never comes is asked for again at every timeout.
    QTest::newRow("bootloader packet last") << false << 2 << 0;
    // A controller command takes the mode back, so its silence is an error.
    QTest::newRow("controller command last") << true << 0 << 3;
}

void tst_VR880ControllerBootLoader::timeoutByMode()
{
    QFETCH(bool, commandAfter);
    QFETCH(int, resendsWanted);
    QFETCH(int, seriousError);

    SimDriver *sim = installSim(R"({"silent": true})");
    QVERIFY(sim);
    QVERIFY(connectCards(sim));
    // The ordinary timeout: the test waits through several of them.
    ctl->onReqSelectLineCards();

    QSignalSpy resends(ctl.get(), &VR880Controller::reqBootLoaderResend);
    QSignalSpy serious(ctl.get(), &VR880Controller::notifySeriousError);
    QSignalSpy writes(ctl.get(), &VR880Controller::reqWrite);
    const QByteArray version = hex("19");
    connect(ctl.get(), &VR880Controller::reqBootLoaderResend, ctl.get(),
            [this, version] { ctl->onReqTxBootLoader(version); });

    ctl->onReqTxBootLoader(version);
    if (commandAfter) {
        ctl->onReqFlashVersion();
        QCOMPARE(ctl->mode(), VR880Controller::CommsLineCards);
        QVERIFY(runUntilCount(serious));
        QCOMPARE(serious.at(0).at(0).toInt(), seriousError);
        // Nothing more goes out after the error.
        pump.run(VR880Controller::kReplyTimeoutMs + 500);
        QCOMPARE(resends.count(), 0);
        QCOMPARE(serious.count(), 1);
        QCOMPARE(writes.count(), 2);
    } else {
        QVERIFY(runUntilCount(resends, resendsWanted));
        QCOMPARE(serious.count(), 0);
        QVERIFY(ctl->isAwaitingReply());
        // Every resend is the same frame again.
        QVERIFY(writes.count() >= resendsWanted + 1);
        for (const QList<QVariant> &write : qAsConst(writes))
            QCOMPARE(write.at(0).toByteArray().toHex(' '), QByteArray("02 ff ff 19 05 00 7e 61"));
    }
}

void tst_VR880ControllerBootLoader::unrepresentablePacketIsNotSent()
{
    // More non-zero bytes in a row than the zero substitution can count: the
    // cards would misread such a frame, so it never leaves.
    ctl = std::make_unique<VR880Controller>();
    QSignalSpy writes(ctl.get(), &VR880Controller::reqWrite);
    ctl->onReqTxBootLoader(QByteArray(255, char(0x11)));
    QCOMPARE(writes.count(), 0);
    QVERIFY(ctl->lastTxFrame().isEmpty());
    QVERIFY(!ctl->isAwaitingReply());
}

// ---------------------------------------------------------------- to and from the bootloader

void tst_VR880ControllerBootLoader::requestSlotsForward_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QVariantList>("arguments");

    const QVariantList none;
    QTest::newRow("install") << QByteArray("onReqBootLoaderFirmwareInstall")
                             << QByteArray("reqBslAppCodeInstall()") << none;
    QTest::newRow("version") << QByteArray("onReqBootLoaderVersion") << QByteArray("reqBslGetVersion()") << none;
    QTest::newRow("buffer size") << QByteArray("onReqBootLoaderBufferSize")
                                 << QByteArray("reqBslGetBufferSize()") << none;
    QTest::newRow("device id") << QByteArray("onReqBootLoaderDeviceId") << QByteArray("reqBslGetDeviceId()") << none;
    QTest::newRow("platform id") << QByteArray("onReqBootLoaderPlatformId")
                                 << QByteArray("reqBslGetPlatformId()") << none;
    QTest::newRow("login") << QByteArray("onReqBootLoaderLogin") << QByteArray("reqBslSendDefaultPassword()") << none;
    QTest::newRow("login secret") << QByteArray("onReqBootLoaderLoginSecret")
                                  << QByteArray("reqBslSendSecretPassword()") << none;
    QTest::newRow("read INFOA") << QByteArray("onReqBootLoaderReadINFOA") << QByteArray("reqBslReadINFOA()") << none;
    QTest::newRow("default INFOA") << QByteArray("onReqBootLoaderDefaultINFOA")
                                   << QByteArray("reqBslDefaultINFOA()") << none;
    QTest::newRow("erase INFOA") << QByteArray("onReqBootLoaderEraseINFOA") << QByteArray("reqBslEraseINFOA()") << none;
    QTest::newRow("write INFOA") << QByteArray("onReqBootLoaderWriteINFOA") << QByteArray("reqBslWriteINFOA()") << none;
    QTest::newRow("unlock INFOA") << QByteArray("onReqBootLoaderUnlockINFOA")
                                  << QByteArray("reqBslToggleLockINFOA()") << none;
    QTest::newRow("capacity check at C000") << QByteArray("onReqBootLoaderCapacityCheck")
                                            << QByteArray("reqBslCapacityCheck(quint16)")
                                            << QVariantList{QVariant::fromValue(quint16(0xC000))};
    QTest::newRow("password install") << QByteArray("onReqBootLoaderPasswordInstall")
                                      << QByteArray("reqBslPasswordInstall()") << none;
    // Nothing sets the pending serial, so initialisation is asked for serial 0.
    QTest::newRow("init line card") << QByteArray("onReqBootLoaderInitLineCard")
                                    << QByteArray("reqBslInitLineCard(int)") << QVariantList{QVariant(0)};
}

void tst_VR880ControllerBootLoader::requestSlotsForward()
{
    QFETCH(QByteArray, slot);
    QFETCH(QByteArray, signal);
    QFETCH(QVariantList, arguments);

    ctl = std::make_unique<VR880Controller>();
    // The spy stands where the attached bootloader would be.
    QSignalSpy forwarded(ctl.get(), QByteArray("2" + signal).constData());
    QVERIFY(forwarded.isValid());
    QSignalSpy results(ctl.get(), &VR880Controller::notifyBootLoaderResult);
    QSignalSpy writes(ctl.get(), &VR880Controller::reqWrite);

    QVERIFY(QMetaObject::invokeMethod(ctl.get(), slot.constData(), Qt::DirectConnection));

    QCOMPARE(forwarded.count(), 1);
    QCOMPARE(forwarded.at(0), arguments);
    // Forwarding is all: results and packets are the bootloader's to make.
    QCOMPARE(results.count(), 0);
    QCOMPARE(writes.count(), 0);
    QCOMPARE(ctl->pendingCardSerial(), 0);
}

void tst_VR880ControllerBootLoader::installWithoutBootLoaderFailsAtOnce()
{
    ctl = std::make_unique<VR880Controller>();
    QSignalSpy status(ctl.get(), &VR880Controller::notifyStatus);
    QSignalSpy results(ctl.get(), &VR880Controller::notifyBootLoaderResult);
    ctl->onReqBootLoaderFirmwareInstall();
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("Start APP INSTALL"));
    QCOMPARE(results.count(), 1);
    QCOMPARE(results.at(0).at(0).toBool(), false);
}

void tst_VR880ControllerBootLoader::loadFirmwareGoesToTheLoader()
{
    ctl = std::make_unique<VR880Controller>();
    QVERIFY(!ctl->loadFirmware(QStringLiteral(":/firmware/any.txt")));

    QStringList asked;
    ctl->setFirmwareLoader([&asked](const QString &path) {
        asked << path;
        return path.endsWith(QLatin1String(".txt"));
    });
    QVERIFY(ctl->loadFirmware(QStringLiteral(":/firmware/a.txt")));
    QVERIFY(!ctl->loadFirmware(QStringLiteral("/nowhere")));
    QCOMPARE(asked, (QStringList{QStringLiteral(":/firmware/a.txt"), QStringLiteral("/nowhere")}));
}

void tst_VR880ControllerBootLoader::relaysResults()
{
    ctl = std::make_unique<VR880Controller>();
    QSignalSpy results(ctl.get(), &VR880Controller::notifyBootLoaderResult);
    QSignalSpy status(ctl.get(), &VR880Controller::notifyStatus);
    QSignalSpy versions(ctl.get(), &VR880Controller::notifyBootLoaderVersion);

    ctl->onBootLoaderResult(true);
    ctl->onBootLoaderResult(false);
    QCOMPARE(results.count(), 2);
    QCOMPARE(results.at(0).at(0).toBool(), true);
    QCOMPARE(results.at(1).at(0).toBool(), false);

    ctl->onBootLoaderVersion(0x00000201u);
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("Got boot loader version 00000201"));
    QCOMPARE(versions.count(), 1);
    QCOMPARE(versions.at(0).at(0).value<quint32>(), 0x00000201u);
}

void tst_VR880ControllerBootLoader::serialIsSigned_data()
{
    QTest::addColumn<quint32>("serial");
    QTest::addColumn<int>("reported");
    QTest::newRow("ordinary") << quint32(100301) << 100301;
    QTest::newRow("top bit set") << quint32(0xFFFFFFFE) << -2;
}

void tst_VR880ControllerBootLoader::serialIsSigned()
{
    QFETCH(quint32, serial);
    QFETCH(int, reported);

    ctl = std::make_unique<VR880Controller>();
    QSignalSpy serials(ctl.get(), &VR880Controller::notifyLineCardSerial);
    ctl->onLineCardSerialNumber(serial);
    QCOMPARE(serials.count(), 1);
    QCOMPARE(serials.at(0).at(0).toInt(), reported);
}

QTEST_GUILESS_MAIN(tst_VR880ControllerBootLoader)
#include "tst_vr880_controller_bootloader_updater.moc"

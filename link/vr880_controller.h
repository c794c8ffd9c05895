#pragma once
// The protocol engine between a main window and one VR880 controller: turns
// request slots into command frames, times the replies, opens and re-opens the
// device, switches between GPS and line cards, and turns what comes back into
// per-card records and notify signals. Lives on the GUI thread and owns the
// I/O thread with its CommsWorker.

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#ifdef VK880_UPDATER
#include <functional>
#endif

class CommsWorker;
class FrameSplitter;
class GpsDecoder;
struct LineCardInfo;
class LinkDeadline;
class QTimer;
class RawPacket;
class RawPacketGetter;
class WorkerThread;

class VR880Controller : public QObject
{
    Q_OBJECT
public:
    // What the controller's serial path is doing, which decides how received
    // bytes are read.
    enum CommsMode : quint8 {
        CommsIdle = 0,
        CommsGps = 1,          // NMEA lines from the GPS receiver
        CommsLineCards = 2,    // controller frames; a command may be in flight
        CommsGpsLegacy = 3,    // never set here; received like CommsGps
        CommsBootLoader = 4,   // bootloader transfer; received like CommsLineCards
        CommsRescan = 5,       // waiting for the controller to come back
    };

    // Reply timeout of a command, and the tick rates of normal work and of a
    // rescan waiting for the controller.
    static constexpr int kReplyTimeoutMs = 2000;
    static constexpr int kTickMs = 10;
    static constexpr int kRescanTickMs = 50;
    // Shortest frame that can carry a command.
    static constexpr int kMinTxFrameLength = 7;

    // Christened controllers, and controllers fresh from the factory (which
    // the updater does not accept).
    static const char *const kPrimaryDescription;
    static const char *const kFallbackDescription;

    // Command opcodes; kOpConfused and kOpBootLoader only arrive upstream
    // (kOpBootLoader also goes down in the updater).
    enum Opcode : quint8 {
        kOpConfused = 0x00,
        kOpBootLoader = 0x02,
        kOpFrameInterval = 0x03,
        kOpCardInfo = 0x04,
        kOpFlashVersion = 0x06,
        kOpReflashAction = 0x07,
        kOpBeacon = 0x10,
        kOpListen = 0x11,
        kOpClamp = 0x12,
        kOpContinuity = 0x13,
        kOpLedReply = 0x20,
        kOpLedRed = 0x21,
        kOpLedGreen = 0x22,
        kOpLedYellow = 0x23,
        kOpLedOff = 0x28,
        kOpLedOn = 0x29,
        kOpLedFlashSlow = 0x2A,
    };
    static constexpr quint8 kFlagAddressed = 0x80;

    explicit VR880Controller(QObject *parent = nullptr);
    ~VR880Controller() override;

    VR880Controller(const VR880Controller &) = delete;
    VR880Controller &operator=(const VR880Controller &) = delete;

    // The record of one line card slot, or null for an index outside the
    // list. Valid until the next close, re-open or change of slot count.
    LineCardInfo *lineCardInfo(int card) const;
    int cardCount() const { return m_cardInfoList.size(); }
    // The open controller's serial number, or -1 with no open device.
    int controllerSerialNumber() const;

    // Slot count of the last accepted controller frame.
    int slotCount() const { return m_slotCount; }
    // Argument of the last frame interval command, in microseconds.
    int lastFrameInterval() const { return m_lastFrameInterval; }
    int lastRawLength() const { return m_lastRawLength; }
    int confusedCount() const { return m_confusedCount; }
    QByteArray lastTxFrame() const { return m_lastTxFrame; }
    CommsMode mode() const { return m_mode; }
    bool gpsOnOpen() const { return m_gpsOnOpen; }
    // Whether the next open (start-up, rescan) selects the GPS path before
    // the line cards. Pausing clears it; a window starting a new job, or a
    // save that waits for a fix, asks for the GPS again with this.
    void setGpsOnOpen(bool on) { m_gpsOnOpen = on; }
    bool isTicking() const;
    int tickInterval() const;
    bool isAwaitingReply() const;
    // Has the worker service the device once (write what is pending, read
    // what has arrived) and returns when it has. For whoever moves the
    // device's clock by hand: after each step the host catches up before the
    // next, however slow the machine. GUI thread only.
    void serviceLinkNow();
    int replyTimeout() const;

    // The fast-frame parameter for a controller with `slotTotal` slots (10 when
    // none are known yet): the time one frame of that many slot bytes plus two
    // framing bytes takes on the line, in units of 10 us, rounded up.
    static int fastFrameParam(int slotTotal);

signals:
    void notifyCardRemoved(int card);
    void notifyCardInserted(int card);
    void notifyChristenResult(bool ok);
    void notifyDeviceList(QStringList descriptions);
    void notifyDeviceSelected(bool ok);
    void notifyGpsDate(QString date);
    void notifyGpsSelected(bool selected);
    void notifyGpsTime(QString time);
    void notifyLatitude(QString latitude);
    void notifyLineCardInfo(int card);
    void notifyLineCardsSelected(bool selected);
    void notifyListenResult(int card);
    void notifyLongitude(QString longitude);
    void notifySeriousError(int code);
#ifndef VK880_UPDATER
    void notifyLineCardApplicationError(int card);
#endif
    void notifyDeviceClosed();
    void notifyRxBootLoaderPacket(QByteArray body);
#ifdef VK880_UPDATER
    void notifyBootLoaderResult(bool ok);
    void notifyLineCardSerial(int serialNumber);
    // Pages of the image the card has taken so far, relayed from the
    // bootloader for a progress bar.
    void notifyInstallProgress(int pagesWritten, int pageCount);

    // The bootloader sits on the updater side (link/ does not know it): the
    // controller asks it for its operations through these signals, and
    // whoever attaches it connects them to the operations of the same name.
    // A reply timeout during a bootloader transfer: send the last packet again.
    void reqBootLoaderResend();
    // The controller was lost (a USB error): nothing sent from here on can
    // be answered, so a running sequence ends now, as a failure.
    void reqBootLoaderAbort();
    void reqBslAppCodeInstall();
    void reqBslGetVersion();
    void reqBslGetBufferSize();
    void reqBslGetDeviceId();
    void reqBslGetPlatformId();
    void reqBslSendDefaultPassword();
    void reqBslSendSecretPassword();
    void reqBslReadINFOA();
    void reqBslDefaultINFOA();
    void reqBslEraseINFOA();
    void reqBslWriteINFOA();
    void reqBslToggleLockINFOA();
    void reqBslCapacityCheck(quint16 address);
    void reqBslPasswordInstall();
    void reqBslInitLineCard(int serialNumber);
#endif
    void notifyStatus(QString text);
    void notifyQuit();
    void notifyBootLoaderVersion(quint32 version);
    void notifyControllerSerialNumber(int serialNumber);
    void notifyReflashStatus(bool differs);
    void notifyReflashResult(bool ok);
    void notifyFrameRate(int card, int rate);
    void notifyLed(int card, int opcode);
    void reqWrite(QByteArray frame);
    void reqCleanSlate();
    void reqSelectGps();
    void reqDeselectGps();
    void reqSelectLineCards();
    void reqDeselectLineCards();
    void reqServiceComms();

public slots:
    void start();
    void quit();
    void onReqDefaultStartup();
    void onSelectDevice(QString description);
    void onReqDeviceList();
    void onReqRescan();
    void onReqCleanSlate();
    void onReqClearRx();
    void onReqSelectGps();
    void onReqSelectLineCards();
    void onReqDeselectGps();
    void onReqDeselectLineCards();
    void onReqResetGps();
    void onReqPauseComms();
    void onReqResumeComms();
    void onReqReadControllerSerial();
    void onReqControllerInit(int serialNumber);

    void onReqCmdGetLineCardInfo();
    void onReqCmdIdentify(int startAddress);
    void onReqCmdFrameInterval(int interval);
    void onReqCmdFastFrames();
    void onReqFlashVersion();
    void onReqReflashAction();
    void onReqCmdBeacon();
    void onReqCmdListen();
    void onReqCmdClamp();
    void onReqCmdContinuity();
    void onReqCmdLedRed();
    void onReqCmdLedGreen();
    void onReqCmdLedYellow();
    void onReqCmdLedOff();
    void onReqCmdLedOn();
    void onReqCmdLedFlashSlow();

    void onTimerTick();
    void onAckGpsSelected(bool b);
    void onAckLineCardsSelected(bool b);
    void onAckDeviceClosed();
    void onBootLoaderVersion(quint32 v);
    void onCommsTimeout();
    void onCommsError();
    void onRxData();

#ifdef VK880_UPDATER
    // Carries one bootloader packet to the card as an opcode-2 command.
    void onReqTxBootLoader(QByteArray packet);
    // Opens the christened controller on its line cards for a bootloader
    // session with the longer reply timeout, then asks for the version.
    void onReqBootLoaderConnect();
    // Starts the application install; with no bootloader attached it fails
    // at once, so nobody waits for a result that cannot come.
    void onReqBootLoaderFirmwareInstall();
    void onReqBootLoaderVersion();
    void onReqBootLoaderBufferSize();
    void onReqBootLoaderDeviceId();
    void onReqBootLoaderPlatformId();
    void onReqBootLoaderLogin();
    void onReqBootLoaderLoginSecret();
    void onReqBootLoaderReadINFOA();
    void onReqBootLoaderDefaultINFOA();
    void onReqBootLoaderEraseINFOA();
    void onReqBootLoaderWriteINFOA();
    void onReqBootLoaderUnlockINFOA();
    void onReqBootLoaderCapacityCheck();
    void onReqBootLoaderPasswordInstall();
    void onReqBootLoaderInitLineCard();
    void onBootLoaderResult(bool ok);
    void onLineCardSerialNumber(quint32 serialNumber);
#endif

public:
#ifdef VK880_UPDATER
    // Reply timeout from a bootloader connect on.
    static constexpr int kBootLoaderConnectTimeoutMs = 4000;
    // Where the capacity check the controller offers on its own looks.
    static constexpr quint16 kBootLoaderCapacityCheckAddress = 0xC000;

    // Reads an image into the attached bootloader; false with none attached
    // or when the image does not load. A plain call from the window's thread.
    using FirmwareLoader = std::function<bool(const QString &path)>;
    bool loadFirmware(const QString &path);
    void setFirmwareLoader(FirmwareLoader loader);
    // Serial number the next line card initialisation writes; nothing in the
    // updater sets it, and each initialisation request clears it.
    int pendingCardSerial() const { return m_pendingCardSerial; }
#endif
    // One receive cycle over bytes already taken from the worker; onRxData
    // runs it on every chunk. Tests feed it hand-made streams.
    void processRxChunk(const QByteArray &rx);

private:
    void setupSignalsAndSlots();
    void setReplyTimeout(int ms);
    // Ends the wait for the command in flight: its reply came, it timed out,
    // or the link went.
    void stopReplyWait();
    // A clean slate or rescan: the wait for a reply from the device let go
    // ends (mapper), and a command held for the line cards is dropped.
    void forgetReplyOnClose();
    // Has the worker serviced once the running slot has returned, so a
    // frame goes out without waiting for the tick, and commands sent from
    // one slot still leave together, as one write.
    void serviceSoon();
    bool openDefault();
    bool reOpen(bool reportFailure = true);
    void doRescan();
    void clearCardInfoList();
    void rebuildCardInfoList(int slotTotal);
    void resetCardCounters();
    void sendCommand(quint8 opcode, quint8 flags, int param);
    void txBytes(const QByteArray &frame);
    void receiveCycle(const QByteArray &injected, bool takeFromWorker);
    void receiveFrames(const QByteArray &rx);
    bool receiveGpsLines(const QByteArray &rx);
    void processRawPacket(RawPacket *packet);
#ifdef VK880_UPDATER
    void processRawBootLoaderPacket(const QByteArray &body);
    void txBootloaderPacket(const QByteArray &packet);
    // Makes sure a reply timeout reaches onBootLoaderReplyTimeout; done by
    // everything that enters the bootloader transfer mode.
    void watchBootLoaderTimeouts();
    void onBootLoaderReplyTimeout();
    bool bootLoaderAttached(void (VR880Controller::*request)()) const;
#endif
    void handleListenReply(int card, LineCardInfo *info, const QByteArray &body);
    // Whether a card packet with this opcode answers the command in flight.
    // Only such a packet ends the command's reply wait: repeats of an
    // earlier reply that are still on the line when a command goes out must
    // not, or a lost answer would never be resent or reported.
    bool answersCommandInFlight(quint8 opcode) const;
    // Wall-clock time for trace lines.
    static QString timeStamp();

    bool m_gpsOnOpen = true;
    WorkerThread *m_thread = nullptr;
    CommsWorker *m_worker = nullptr;
    QTimer *m_tickTimer = nullptr;
    // Runs on the device's clock, so a reply is given its time on the line.
    LinkDeadline *m_replyTimer = nullptr;
    FrameSplitter *m_splitter = nullptr;
    GpsDecoder *m_gps = nullptr;
    RawPacketGetter *m_getter = nullptr;
    QMutex m_rxMutex;
    QList<LineCardInfo *> m_cardInfoList;
    QByteArray m_lastTxFrame;
    // Opcode of the last command sent; its reply is what the reply timer
    // waits for.
    quint8 m_awaitedOpcode = 0;
    // A command asked for while the GPS path was selected, sent once the
    // line cards are.
    QByteArray m_heldCommand;
    quint8 m_heldOpcode = 0;
    int m_replyTimeoutMs = kReplyTimeoutMs;
    bool m_serviceSoonPending = false;
    int m_confusedCount = 0;
    CommsMode m_mode = CommsIdle;
    int m_slotCount = 0;
    bool m_suppressFrameError = false;
    QString m_primaryDescription;
    QString m_fallbackDescription;
    int m_lastFrameInterval = 0;
    int m_lastRawLength = 0;
    // A chunk arrived while a receive cycle was already running further up
    // the stack (a slot opened a modal box from a notification): it is taken
    // once that cycle has finished.
    bool m_rxDeferred = false;
    QByteArray m_pendingRx;
    // Clean slates asked of the worker and not yet acknowledged; a rescan
    // looks for the controller again only once there are none.
    int m_cleanSlatesPending = 0;
    // The running rescan has already told the window of a failed re-open.
    bool m_rescanFailureReported = false;
    // Counts clears of the receive state, so a clear made while a frame is
    // being handled can be told apart from the one before it.
    quint64 m_rxClears = 0;
#ifdef VK880_UPDATER
    FirmwareLoader m_firmwareLoader;
    int m_pendingCardSerial = 0;
#endif
};

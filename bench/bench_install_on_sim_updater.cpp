// How long a whole firmware install takes through the real updater controller,
// its I/O thread and the simulated line card at real line speed, against the
// least time the bytes of that install need on the 9600-baud link.
//
// The floor counts, for every exchange: the controller's answer to the line
// strobe, the command frame with its sync byte (its echo comes back alongside
// it on the other wire, one byte behind), and the reply, whose card packet
// crosses one byte per controller frame of three bytes. Whatever the ratio
// shows beyond 1 is pacing: the frame interval between reply bytes, the
// link's wait for the echo, the service tick and the queued hand-offs.
//
// Usage: bench_install_on_sim_updater [runs] [frame interval in us]
// (defaults: 1 run, 12500 us as the updater window sets it).

#include "link/frame.h"
#include "link/vr880_controller.h"
#include "sim/sim_driver.h"
#include "updater/bootloader_link.h"
#include "updater/firmware_image.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

constexpr double kBitsPerByte = 11.0;   // start, 8 data, 2 stop
constexpr double kBaud = 9600.0;
constexpr double kByteSeconds = kBitsPerByte / kBaud;
// Upstream, each byte of a card's packet rides in its own controller frame:
// the slot byte and two bytes of framing.
constexpr int kLineBytesPerSlotByte = 3;
// The strobe before every command is answered with one byte.
constexpr int kStrobeAnswerBytes = 1;
constexpr int kSyncBytes = 1;
constexpr int kDefaultFrameIntervalUs = 12500;
constexpr int kWaitMs = 600000;

const char kScenario[] = R"({"speedFactor": 1.0, "controllers": [{"description": "VR880",
    "eeprom": {"maxPower": 500, "cbusFunctions": [8, 8, 1, 5], "batteryChargeEnable": false,
               "driverType": 0},
    "lineCards": [{"serial": 100301, "blockManufacturer": 6, "blockType": 1, "pairs": 20,
                   "bootloader": {"infoLocked": true}}]}]})";

void quietDebug(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

// Line bytes a reply body takes upstream: its zero-substituted form, the
// delimiter and two check bytes, each in a frame of its own.
int replyLineBytes(const QByteArray &body)
{
    const int packetBytes = Frame::zeroSubstitute(body).size() + 1 + 2;
    return packetBytes * kLineBytesPerSlotByte;
}

struct RunFigures
{
    bool ok = false;
    double seconds = 0;
    int exchanges = 0;
    qint64 downstreamBytes = 0;
    qint64 upstreamReplyBytes = 0;
    double floorSeconds = 0;
};

RunFigures runInstall(int frameIntervalUs)
{
    RunFigures figures;
    QString error;
    std::unique_ptr<SimDriver> driver = SimDriver::fromScenarioJson(kScenario, &error);
    if (!driver) {
        std::fprintf(stderr, "scenario refused: %s\n", qPrintable(error));
        return figures;
    }
    FtdiDriver::install(std::move(driver));

    {
        VR880Controller controller;
        BootLoaderLink::attach(&controller);
        if (!controller.loadFirmware(QLatin1String(FirmwareResources::kRandmVsCompact20))) {
            std::fprintf(stderr, "image did not load\n");
            FtdiDriver::install(nullptr);
            return figures;
        }
        QSignalSpy versions(&controller, &VR880Controller::notifyBootLoaderVersion);
        controller.onReqBootLoaderConnect();
        if (!versions.wait(kWaitMs)) {
            std::fprintf(stderr, "no bootloader session\n");
            FtdiDriver::install(nullptr);
            return figures;
        }
        // The window's frame interval; wait for the cards to take it so the
        // install starts on a quiet line.
        QSignalSpy rates(&controller, &VR880Controller::notifyFrameRate);
        controller.onReqCmdFrameInterval(frameIntervalUs);
        rates.wait(kWaitMs);

        QSignalSpy results(&controller, &VR880Controller::notifyBootLoaderResult);
        QSignalSpy frames(&controller, &VR880Controller::reqWrite);
        QSignalSpy replies(&controller, &VR880Controller::notifyRxBootLoaderPacket);
        QElapsedTimer clock;
        clock.start();
        controller.onReqBootLoaderFirmwareInstall();
        if (!results.wait(kWaitMs)) {
            std::fprintf(stderr, "no install result\n");
        } else {
            figures.seconds = clock.nsecsElapsed() / 1e9;
            figures.ok = results.at(0).at(0).toBool();
        }

        figures.exchanges = frames.count();
        for (const QList<QVariant> &frame : qAsConst(frames))
            figures.downstreamBytes += kStrobeAnswerBytes + kSyncBytes + frame.at(0).toByteArray().size();
        for (const QList<QVariant> &reply : qAsConst(replies))
            figures.upstreamReplyBytes += replyLineBytes(reply.at(0).toByteArray());
        figures.floorSeconds = (figures.downstreamBytes + figures.upstreamReplyBytes) * kByteSeconds;
    }
    FtdiDriver::install(nullptr);
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietDebug);

    const QStringList args = app.arguments();
    const int runs = args.size() > 1 ? qMax(1, args.at(1).toInt()) : 1;
    const int frameIntervalUs = args.size() > 2 ? args.at(2).toInt() : kDefaultFrameIntervalUs;

    QTextStream out(stdout);
    out << "Install of " << FirmwareResources::kRandmVsCompact20 << " on the simulated card, real line speed, frame interval "
        << frameIntervalUs << " us\n";
    bool allOk = true;
    for (int run = 1; run <= runs; ++run) {
        const RunFigures f = runInstall(frameIntervalUs);
        allOk = allOk && f.ok;
        out << QString::asprintf("run %d: %s in %.2f s; %d exchanges, %lld bytes down, %lld reply bytes up; "
                                 "line-time floor %.2f s; ratio %.2f\n",
                                 run, f.ok ? "installed" : "FAILED", f.seconds, f.exchanges,
                                 f.downstreamBytes, f.upstreamReplyBytes, f.floorSeconds,
                                 f.floorSeconds > 0 ? f.seconds / f.floorSeconds : 0.0);
        out.flush();
    }
    return allOk ? 0 : 1;
}

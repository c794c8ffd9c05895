// Installs in a row through the updater window, its controller, I/O thread
// and the simulated line card, each started the way a technician starts one
// ("Update card" clicked, the install begun while the card still repeats its
// information), against two floors.
//
// The line-time floor counts, for every exchange: the controller's answer to
// the line strobe, the command frame with its sync byte (its echo comes back
// alongside it on the other wire, one byte behind), and the reply, whose card
// packet crosses one byte per controller frame of three bytes.
//
// The pacing floor is what the controller's frame pacing allows at best: the
// same downstream line time, the device's turnaround after a command's last
// byte, then the reply's packet bytes one per frame interval, the last of
// them in a frame that takes its full line time. What an install takes beyond
// the pacing floor is the host's own: the strobe pause, the wait for the echo,
// the hand-offs between threads and how soon a complete reply is noticed.
//
// A stall is an install that sends nothing for longer than two of the
// longest reply timeouts without having ended in "Finished.".
//
// The window's own event loop runs the whole time, as in the program: a
// QTest::qWait would sleep the GUI thread in steps of 10 ms and show its
// granularity instead of the updater's.
//
// Usage: bench_install_on_sim_updater [installs] [frame interval in us] [speed factor]
// (defaults: 100 installs, 12500 us as the window sets it, real time). The
// speed factor runs the simulated device and the controller's timeouts that
// much faster; the ratios mean most at 1.

#include "link/frame.h"
#include "link/vr880_controller.h"
#include "sim/sim_controller.h"
#include "sim/sim_driver.h"
#include "updater/firmware_image.h"
#include "updater/line_card_updater_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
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
constexpr int kDefaultInstalls = 100;
constexpr int kDefaultFrameIntervalUs = LineCardUpdaterWindow::kUpdateFrameIntervalUs;
constexpr int kConnectWaitMs = 60000;
// How often the run loop looks at the window; the install runs on its own.
constexpr int kCheckIntervalMs = 20;
constexpr double kNsPerSecond = 1e9;
constexpr double kUsPerSecond = 1e6;

const char kScenario[] = R"({"speedFactor": %1, "controllers": [{"description": "VR880",
    "eeprom": {"maxPower": 500, "cbusFunctions": [8, 8, 1, 5], "batteryChargeEnable": false,
               "driverType": 0},
    "lineCards": [{"serial": 100301, "blockManufacturer": 6, "blockType": 1, "pairs": 20,
                   "bootloader": {"infoLocked": true}}]}]})";

void quietDebug(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

// Packet bytes of a reply: its zero-substituted form, the delimiter and two
// check bytes.
int replyPacketBytes(const QByteArray &body)
{
    return Frame::zeroSubstitute(body).size() + 1 + 2;
}

// The least time a reply of this body takes once the command's last byte is
// on the device: the turnaround, one frame interval per packet byte but the
// last, and the last byte's frame on the line.
double replyPacingSeconds(const QByteArray &body, int frameIntervalUs)
{
    const double turnaround = double(SimController::kTurnaroundNs) / kNsPerSecond;
    return turnaround + (replyPacketBytes(body) - 1) * frameIntervalUs / kUsPerSecond
            + kLineBytesPerSlotByte * kByteSeconds;
}

// Line bytes a reply body takes upstream: each packet byte in a controller
// frame of its own.
int replyLineBytes(const QByteArray &body)
{
    return replyPacketBytes(body) * kLineBytesPerSlotByte;
}

// Runs the event loop, as the program does, until `done` holds or `giveUp`
// does; looks every kCheckIntervalMs. Returns done().
bool runUntil(const std::function<bool()> &done, const std::function<bool()> &giveUp)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || giveUp())
            loop.quit();
    });
    check.start(kCheckIntervalMs);
    loop.exec();
    return done();
}

int countLines(const QPlainTextEdit *pane, const QString &line)
{
    return int(pane->toPlainText().split(QLatin1Char('\n')).count(line));
}

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler(quietDebug);

    const QStringList args = app.arguments();
    const int installs = args.size() > 1 ? qMax(1, args.at(1).toInt()) : kDefaultInstalls;
    const int frameIntervalUs = args.size() > 2 ? args.at(2).toInt() : kDefaultFrameIntervalUs;
    const double speed = args.size() > 3 ? qMax(0.01, args.at(3).toDouble()) : 1.0;

    QString error;
    auto driver = SimDriver::fromScenarioJson(QString::fromLatin1(kScenario).arg(speed).toLatin1(), &error);
    if (!driver) {
        std::fprintf(stderr, "scenario refused: %s\n", qPrintable(error));
        return 2;
    }
    SimDriver *sim = driver.get();
    FtdiDriver::install(std::move(driver));

    FirmwareImage image;
    loadFirmwareImage(image, QLatin1String(FirmwareResources::kRandmVsCompact20));

    QTextStream out(stdout);
    out << "Installs of " << FirmwareResources::kRandmVsCompact20
        << " through the updater window on the simulated card, frame interval " << frameIntervalUs
        << " us, speed factor " << speed << "\n";

    int stalls = 0;
    int failures = 0;
    int resendsTotal = 0;
    QVector<double> seconds;
    QVector<double> ratios;
    QVector<double> pacingRatios;
    {
        LineCardUpdaterWindow window;
        VR880Controller *controller = window.controller();
        if (frameIntervalUs != kDefaultFrameIntervalUs) {
            QObject::disconnect(&window, &LineCardUpdaterWindow::reqSetFrameRate, controller, nullptr);
            QObject::connect(&window, &LineCardUpdaterWindow::reqSetFrameRate, controller,
                             [controller, frameIntervalUs] { controller->onReqCmdFrameInterval(frameIntervalUs); });
        }
        auto *connectButton = window.findChild<QPushButton *>(QStringLiteral("connectButton"));
        auto *updateButton = window.findChild<QPushButton *>(QStringLiteral("updateButton"));
        auto *messages = window.findChild<QPlainTextEdit *>(QStringLiteral("messagePane"));
        connectButton->click();
        QElapsedTimer connecting;
        connecting.start();
        if (!runUntil([updateButton] { return updateButton->isEnabled(); },
                      [&connecting] { return connecting.elapsed() > kConnectWaitMs; })) {
            std::fprintf(stderr, "no controller session\n");
            FtdiDriver::install(nullptr);
            return 2;
        }

        const int stallMs = int(2 * VR880Controller::kBootLoaderConnectTimeoutMs / speed) + 1000;
        for (int run = 1; run <= installs; ++run) {
            QSignalSpy started(&window, &LineCardUpdaterWindow::reqBootLoaderFirmwareInstall);
            QSignalSpy results(controller, &VR880Controller::notifyBootLoaderResult);
            QSignalSpy frames(controller, &VR880Controller::reqWrite);
            QSignalSpy replies(controller, &VR880Controller::notifyRxBootLoaderPacket);
            QSignalSpy resends(controller, &VR880Controller::reqBootLoaderResend);
            QElapsedTimer clock;
            double startedAt = -1;
            double resultAt = -1;
            int framesAtStart = 0;
            int framesAtResult = 0;
            const QMetaObject::Connection startWatch = QObject::connect(
                &window, &LineCardUpdaterWindow::reqBootLoaderFirmwareInstall, &window,
                             [&] { if (startedAt < 0) { startedAt = clock.nsecsElapsed() / 1e9; framesAtStart = frames.count(); } });
            const QMetaObject::Connection resultWatch = QObject::connect(
                controller, &VR880Controller::notifyBootLoaderResult, &window,
                             [&] { resultAt = clock.nsecsElapsed() / 1e9; framesAtResult = frames.count(); });

            const int finishedBefore = countLines(messages, QStringLiteral("Finished."));
            clock.start();
            updateButton->click();
            // Progress is a frame going out; a wait with nothing sent for
            // longer than two of the longest reply timeouts is a stall.
            int framesSeen = frames.count();
            QElapsedTimer quiet;
            quiet.start();
            const bool finished = runUntil(
                    [&] { return countLines(messages, QStringLiteral("Finished.")) > finishedBefore; },
                    [&] {
                        if (frames.count() != framesSeen) {
                            framesSeen = frames.count();
                            quiet.restart();
                        }
                        return quiet.elapsed() > stallMs;
                    });
            QObject::disconnect(startWatch);
            QObject::disconnect(resultWatch);

            const bool flashIsImage = sim->state(0).lineCards.value(0).bootloader.flash == image.data();
            const bool ok = finished && flashIsImage && !results.isEmpty() && results.last().at(0).toBool();
            resendsTotal += resends.count();
            if (!finished)
                ++stalls;
            else if (!ok)
                ++failures;

            qint64 down = 0;
            for (int i = framesAtStart; i < framesAtResult; ++i)
                down += kStrobeAnswerBytes + kSyncBytes + frames.at(i).at(0).toByteArray().size();
            qint64 up = 0;
            double replyPacing = 0;
            for (const QList<QVariant> &reply : qAsConst(replies)) {
                const QByteArray body = reply.at(0).toByteArray();
                up += replyLineBytes(body);
                replyPacing += replyPacingSeconds(body, frameIntervalUs);
            }
            const double floorSeconds = (down + up) * kByteSeconds;
            const double pacingSeconds = down * kByteSeconds + replyPacing;
            const double installSeconds = (startedAt >= 0 && resultAt >= startedAt) ? (resultAt - startedAt) * speed : 0;
            const double ratio = floorSeconds > 0 ? installSeconds / floorSeconds : 0.0;
            const double pacingRatio = pacingSeconds > 0 ? installSeconds / pacingSeconds : 0.0;
            if (ok) {
                seconds.append(installSeconds);
                if (floorSeconds > 0)
                    ratios.append(ratio);
                if (pacingSeconds > 0)
                    pacingRatios.append(pacingRatio);
            }
            out << QString::asprintf("install %d: %s in %.2f s (device time); %d exchanges, %lld bytes down, "
                                     "%lld reply bytes up; line-time floor %.2f s, ratio %.2f; "
                                     "pacing floor %.2f s, ratio %.2f; resends %d\n",
                                     run, !finished ? "STALLED" : ok ? "finished" : "FAILED", installSeconds,
                                     framesAtResult - framesAtStart, down, up, floorSeconds, ratio,
                                     pacingSeconds, pacingRatio, int(resends.count()));
            out.flush();
            if (!finished) {
                // The window is stuck: show where, and stop there.
                const QStringList trace = window.findChild<QPlainTextEdit *>(QStringLiteral("tracePane"))
                                                  ->toPlainText().split(QLatin1Char('\n'));
                out << "last trace lines:\n  " << trace.mid(qMax(0, trace.size() - 12)).join(QStringLiteral("\n  "))
                    << "\n";
                break;
            }
        }
    }
    FtdiDriver::install(nullptr);

    out << QString::asprintf("installs finished: %d; stalls: %d; failures: %d; resends: %d\n",
                             int(seconds.size()), stalls, failures, resendsTotal);
    out << QString::asprintf("median install time %.2f s (device time); median ratio to the line-time floor %.2f; "
                             "median ratio to the pacing floor %.2f\n",
                             median(seconds), median(ratios), median(pacingRatios));
    return stalls == 0 && failures == 0 ? 0 : 1;
}

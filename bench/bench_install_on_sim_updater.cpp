// Installs in a row through the updater window, its controller, I/O thread
// and the simulated line card, each started the way a technician starts one
// ("Update card" clicked, the install begun while the card still repeats its
// information), against the least time the bytes of an install need on the
// 9600-baud link.
//
// The floor counts, for every exchange: the controller's answer to the line
// strobe, the command frame with its sync byte (its echo comes back alongside
// it on the other wire, one byte behind), and the reply, whose card packet
// crosses one byte per controller frame of three bytes. Whatever the ratio
// shows beyond 1 is pacing: the frame interval between reply bytes, the
// link's wait for the echo, the polling and the queued hand-offs.
//
// A stall is an install that sends nothing for longer than two of the
// longest reply timeouts without having ended in "Finished.".
//
// Usage: bench_install_on_sim_updater [installs] [frame interval in us] [speed factor]
// (defaults: 100 installs, 12500 us as the window sets it, real time). The
// speed factor runs the simulated device and the controller's timeouts that
// much faster; the ratio means most at 1.

#include "link/frame.h"
#include "link/vr880_controller.h"
#include "sim/sim_driver.h"
#include "updater/firmware_image.h"
#include "updater/line_card_updater_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>

#include <algorithm>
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
constexpr int kDefaultInstalls = 100;
constexpr int kDefaultFrameIntervalUs = LineCardUpdaterWindow::kUpdateFrameIntervalUs;
constexpr int kConnectWaitMs = 60000;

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

// Line bytes a reply body takes upstream: its zero-substituted form, the
// delimiter and two check bytes, each in a frame of its own.
int replyLineBytes(const QByteArray &body)
{
    const int packetBytes = Frame::zeroSubstitute(body).size() + 1 + 2;
    return packetBytes * kLineBytesPerSlotByte;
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
        if (!QTest::qWaitFor([updateButton] { return updateButton->isEnabled(); }, kConnectWaitMs)) {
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
            bool finished = false;
            int framesSeen = -1;
            QElapsedTimer quiet;
            quiet.start();
            while (!finished && quiet.elapsed() < stallMs) {
                QTest::qWait(20);
                finished = countLines(messages, QStringLiteral("Finished.")) > finishedBefore;
                if (frames.count() != framesSeen) {
                    framesSeen = frames.count();
                    quiet.restart();
                }
            }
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
            for (const QList<QVariant> &reply : qAsConst(replies))
                up += replyLineBytes(reply.at(0).toByteArray());
            const double floorSeconds = (down + up) * kByteSeconds;
            const double installSeconds = (startedAt >= 0 && resultAt >= startedAt) ? (resultAt - startedAt) * speed : 0;
            if (ok) {
                seconds.append(installSeconds);
                if (floorSeconds > 0)
                    ratios.append(installSeconds / floorSeconds);
            }
            out << QString::asprintf("install %d: %s in %.2f s (device time); %d exchanges, %lld bytes down, "
                                     "%lld reply bytes up; line-time floor %.2f s; ratio %.2f; resends %d\n",
                                     run, !finished ? "STALLED" : ok ? "finished" : "FAILED", installSeconds,
                                     framesAtResult - framesAtStart, down, up, floorSeconds,
                                     floorSeconds > 0 ? installSeconds / floorSeconds : 0.0, int(resends.count()));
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
    out << QString::asprintf("median install time %.2f s (device time); median ratio to the line-time floor %.2f\n",
                             median(seconds), median(ratios));
    return stalls == 0 && failures == 0 ? 0 : 1;
}

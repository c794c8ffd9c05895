/*
 * Keeps the process-wide driver in a function-local static slot and gives the default device
 * clock: waitUs sleeps the calling thread and nowUs reads a steady timer.
 */
#include "link/ftdi_driver.h"

#include <QElapsedTimer>
#include <QThread>

namespace {
std::unique_ptr<FtdiDriver>& slot()
{
    static std::unique_ptr<FtdiDriver> driver;
    return driver;
}
} // namespace

void FtdiDriver::install(std::unique_ptr<FtdiDriver> driver)
{
    slot() = std::move(driver);
}

FtdiDriver* FtdiDriver::instance()
{
    return slot().get();
}

void FtdiDriver::waitUs(qint64 microseconds)
{
    if (microseconds > 0)
        QThread::usleep(static_cast<unsigned long>(microseconds));
}

qint64 FtdiDriver::wallClockUs()
{
    // Started on the first call, so times count from then, not from process start.
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.nsecsElapsed() / 1000;
}

qint64 FtdiDriver::nowUs() const
{
    return wallClockUs();
}

#include "link/ftdi_driver.h"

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

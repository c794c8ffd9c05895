/*
 * Turns the VK880_DRIVER environment variable into a driver backend: unset, blank or "libftdi"
 * gives the libftdi driver, "sim" gives the simulator on the scenario named by VK880_SIM_SCENARIO,
 * and any other value gives null with a reason. installDriverFromEnvironment installs a result
 * only when one was built.
 */
#include "drivers/driver_selection.h"

#include "drivers/libftdi_driver.h"
#include "link/ftdi_driver.h"
#include "sim/sim_driver.h"

#include <QProcessEnvironment>

std::unique_ptr<FtdiDriver> makeDriverFromEnvironment(QString* error)
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Trimmed first, so a value of only spaces counts as empty and picks libftdi.
    const QString choice = env.value(QStringLiteral("VK880_DRIVER"), QStringLiteral("libftdi")).trimmed();

    if (choice.isEmpty() || choice == QLatin1String("libftdi"))
        return std::make_unique<LibftdiDriver>();

    if (choice == QLatin1String("sim"))
        return makeSimDriver(env.value(QStringLiteral("VK880_SIM_SCENARIO")), error);

    if (error)
        *error = QStringLiteral("VK880_DRIVER=%1 is not known: use \"libftdi\" or \"sim\".").arg(choice);
    return nullptr;
}

std::unique_ptr<FtdiDriver> makeSimDriver(const QString& scenario, QString* error)
{
    if (scenario.isEmpty())
        return SimDriver::withDefaultScenario();
    QString why;
    std::unique_ptr<SimDriver> sim = SimDriver::fromScenarioFile(scenario, &why);
    // The loader's reason is wrapped in a sentence naming the scenario, and only when the caller
    // passed somewhere to put it.
    if (!sim && error)
        *error = QStringLiteral("The simulator scenario %1 could not be used: %2").arg(scenario, why);
    return sim;
}

bool installDriverFromEnvironment(QString* error)
{
    std::unique_ptr<FtdiDriver> driver = makeDriverFromEnvironment(error);
    if (!driver)
        return false;
    FtdiDriver::install(std::move(driver));
    return true;
}

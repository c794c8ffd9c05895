#pragma once
// Picks the driver backend that the environment names and installs it as the
// process-wide FtdiDriver:
//   VK880_DRIVER=libftdi (default)  real FT-X chips through libftdi1
//   VK880_DRIVER=sim                the simulated hardware; VK880_SIM_SCENARIO
//                                   names a JSON scenario (built-in default when unset)

#include <QString>

#include <memory>

class FtdiDriver;

// Builds the backend the environment names. On failure returns null and sets
// *error to a sentence a technician can act on.
std::unique_ptr<FtdiDriver> makeDriverFromEnvironment(QString* error = nullptr);

// The simulated hardware on this scenario file (or resource path), or on the
// built-in default when scenario is empty. Null, with the reason in *error,
// when the scenario cannot be used.
std::unique_ptr<FtdiDriver> makeSimDriver(const QString& scenario, QString* error = nullptr);

// makeDriverFromEnvironment() followed by FtdiDriver::install(). False (and
// nothing installed) when the environment names something unusable.
bool installDriverFromEnvironment(QString* error = nullptr);

#pragma once
// What a simulation starts with: the controllers attached and their hardware,
// read from a JSON scenario (format in sim/README.md). Plain data, no I/O
// besides parsing.

#include "link/ftdi_driver.h"

#include <QByteArray>
#include <QString>
#include <QVector>

struct SimControllerConfig {
    FtdiEepromX eeprom;
    FtdiEepromStrings strings;
    bool plugged = true;
};

struct SimScenario {
    double speedFactor = 1.0;
    QVector<SimControllerConfig> controllers;
};

// A controller as it comes from the factory floor: the given USB texts and an
// EEPROM that christening has not touched (small bus power, CBUS2/3 unused,
// VCP driver), CBUS0/1 already in I/O mode.
SimControllerConfig defaultControllerConfig(const QByteArray& description, const QByteArray& serial);

// Parses a scenario. On failure returns false and says why in *error.
bool parseSimScenario(const QByteArray& json, SimScenario* scenario, QString* error);

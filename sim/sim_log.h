#pragma once
// Trace output of the simulated hardware. Quiet by default (warnings only);
// turned on with QT_LOGGING_RULES="vk880.sim.debug=true" or the
// program's --verbose option.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSim)

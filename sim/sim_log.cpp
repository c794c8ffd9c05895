/*
 * Defines the simulator's log category, which shows only warnings and above by default.
 */
#include "sim/sim_log.h"

Q_LOGGING_CATEGORY(lcSim, "vk880.sim", QtWarningMsg)

/*
 * Defines the updater's logging category, showing warnings and above by default.
 */
#include "updater/updater_log.h"

Q_LOGGING_CATEGORY(lcUpdater, "vk880.updater", QtWarningMsg)

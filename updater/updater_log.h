#pragma once
// Trace output of the line card updater. Quiet by default (warnings only);
// turned on with QT_LOGGING_RULES="vk880.updater.debug=true" or the
// program's --verbose option.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcUpdater)

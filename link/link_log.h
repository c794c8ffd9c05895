#pragma once
// Trace output of the controller link: frames, the I/O worker and the
// controller engine. Quiet by default (warnings only); turned on with
// QT_LOGGING_RULES="vk880.link.debug=true" or the program's --verbose option.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcLink)

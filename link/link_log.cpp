/*
 * Defines the link's logging category, showing only warnings and above by default.
 */
#include "link/link_log.h"

Q_LOGGING_CATEGORY(lcLink, "vk880.link", QtWarningMsg)

/*
 * Defines the mapper's log category; by default only warnings and above show.
 */
#include "mapper/mapper_log.h"

Q_LOGGING_CATEGORY(lcMapper, "vk880.mapper", QtWarningMsg)

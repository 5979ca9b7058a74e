/*
 * Defines the logging category zendra.platform, which logging filter rules can address.
 */
#include "platform/logging.h"

Q_LOGGING_CATEGORY(lcPlatform, "zendra.platform")

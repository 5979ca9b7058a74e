/*
 * Defines the logging category that attachment code writes its messages under.
 */
#include "attachments/logging.h"

Q_LOGGING_CATEGORY(lcAttachments, "zendra.attachments")

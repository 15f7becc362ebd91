/*
 * Defines the journal server's log category declared in Logging.h.
 */
#include "Logging.h"

namespace skelvane::journald {
Q_LOGGING_CATEGORY(lcJournald, "skelvane.journald", QtWarningMsg)
}

/*
 * Defines the logbook's log category; messages below warnings are off unless they are enabled.
 */
#include "skelvane/logbook/Logging.h"

namespace skelvane::logbook {

Q_LOGGING_CATEGORY(lcLogbook, "skelvane.logbook", QtWarningMsg)

} // namespace skelvane::logbook

/*
 * Defines the airports log category, which shows warnings and above by default.
 */
#include "skelvane/tracking/Logging.h"

namespace skelvane::tracking {

Q_LOGGING_CATEGORY(lcAirports, "skelvane.airports", QtWarningMsg)

} // namespace skelvane::tracking

/*
 * Defines lcJournal; by default only warnings and more severe messages are shown.
 */
#include "skelvane/journal/Logging.h"

namespace skelvane::journal {

Q_LOGGING_CATEGORY(lcJournal, "skelvane.journal", QtWarningMsg)

} // namespace skelvane::journal

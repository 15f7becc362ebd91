#pragma once
// The log category of the journal exchange.

#include <QLoggingCategory>

namespace skelvane::journal {

Q_DECLARE_LOGGING_CATEGORY(lcJournal)

} // namespace skelvane::journal

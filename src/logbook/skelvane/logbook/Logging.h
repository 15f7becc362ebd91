#pragma once
// The log category of the flight log (phases, landings, the store).

#include <QLoggingCategory>

namespace skelvane::logbook {

Q_DECLARE_LOGGING_CATEGORY(lcLogbook)

} // namespace skelvane::logbook

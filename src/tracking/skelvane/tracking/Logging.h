#pragma once
// The log category of the airport database work (nearby airports, route lines).

#include <QLoggingCategory>

namespace skelvane::tracking {

Q_DECLARE_LOGGING_CATEGORY(lcAirports)

} // namespace skelvane::tracking

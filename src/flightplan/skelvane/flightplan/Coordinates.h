#pragma once
// Coordinate and altitude texts of the plan files turned into numbers: the conversion pass
// both readers run over the waypoint table. Plain functions, used on the UI thread.

#include "skelvane/core/Result.h"
#include "skelvane/flightplan/FlightPlanRecord.h"

#include <QString>

namespace skelvane::flightplan {

// Signed decimal degrees of a coordinate text such as "N43° 39.92'" or "W118° 24.48'": the
// first character is the hemisphere ("S" and "W" make the value negative, any other is
// skipped), then degrees up to "°", then one skipped character, minutes up to "'" and the
// seconds when any follow (a number, with or without its closing '"'). Fails when the degrees
// or minutes text is missing or not a number, or when seconds are there but not a number.
core::Result<double> ParseDegreesMinutes(const QString& text);

// Altitude text in feet ("+001416.00", "-000012.50") as a whole number truncated toward zero;
// blanks and "+" signs anywhere in it are ignored.
core::Result<std::int32_t> parseAltitudeFeet(const QString& text);

// Converts one record's coordinate and altitude texts into Clati, CLongi and CAlti. A record
// whose latitude and longitude texts are both empty is left as it is. On failure the record's
// numbers are left unchanged.
core::Result<void> convertWaypoint(FLIGHT_PLAN& record);

// The conversion pass: converts every record of the table in order and stops at the first
// that fails, leaving the later records unconverted. `failedIndex` (when given) receives the
// index of that record, or -1 when every record converted.
core::Result<void> convertWaypointTexts(FlightPlanTable& table, qsizetype* failedIndex = nullptr);

} // namespace skelvane::flightplan

#pragma once
// Reader of the simulator's XML flight plans (.pln): appends one waypoint record per
// "ATCWaypoint" element, then runs the conversion pass. Plain functions, used on the UI thread.

#include "skelvane/core/Result.h"
#include "skelvane/flightplan/FlightPlanRecord.h"

#include <QByteArray>
#include <QString>

namespace skelvane::flightplan {

// Plan files larger than this are refused: a real plan is a few kilobytes.
inline constexpr qint64 kPlnMaxFileSize = 16 * 1024 * 1024;

// Sets Latitude, Longitude and Altitude of `record` from a "WorldPosition" text
// ("N47° 27' 44.17\",E8° 33' 0.32\",+001416.00"): the text before the first comma, the text
// before the next comma (both without their double quotes), and the rest.
void SplitWorldPosition(const QString& text, FLIGHT_PLAN& record);

// Reads a .pln file into `table` (which it does not empty first). Fails when the file cannot
// be read, is too large, is not well-formed XML (a DTD counts as such), or when a waypoint's
// value element holds more than one text: the waypoints before the failing one stay in the
// table, unconverted. A conversion failure stops the pass at that waypoint.
core::Result<void> ReadPlnFlightPlan(const QString& fileName, FlightPlanTable& table);

// The same, from the bytes of a plan file.
core::Result<void> readPlnFlightPlanData(const QByteArray& bytes, FlightPlanTable& table);

} // namespace skelvane::flightplan

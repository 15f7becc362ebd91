#pragma once
// Reader of the plans stored in the simulator's INI-style flight files (.flt): the numbered
// "waypoint.N" keys of the requested plan, or of the active plan when the requested one is
// empty. Plain functions, used on the UI thread.

#include "skelvane/core/Result.h"
#include "skelvane/flightplan/FlightPlanRecord.h"
#include "skelvane/flightplan/IniFile.h"

#include <QString>

namespace skelvane::flightplan {

inline constexpr char kFltRequestedPlanSection[] = "ATC_RequestedFlightPlan.0";
inline constexpr char kFltActivePlanSection[] = "ATC_ActiveFlightPlan.0";

// Sets ICAO, WICAO, TICAO, Latitude, Longitude and Altitude of `record` from the value of one
// waypoint key: comma fields 2, 4, 5, 6, 7 and 8, each counted only when a comma ends it.
void SplitFltWaypoint(const QString& text, FLIGHT_PLAN& record);

// Reads the plan of a .flt file into `table` (which it does not empty first). A missing file
// or section adds nothing and is no error. A waypoint whose texts do not convert ends the
// read: the records before it stay, it and the later ones are dropped, and the error is
// returned. A file that exists but cannot be read, or is too large, is an error.
core::Result<void> ReadFltFlightPlan(const QString& fileName, FlightPlanTable& table);

// The same, from the text of a flight file.
core::Result<void> readFltFlightPlanText(const IniText& flight, FlightPlanTable& table);

} // namespace skelvane::flightplan

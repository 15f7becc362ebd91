#pragma once
// Writes the simulator's INI-style flight files (.FLT): the saved flight and the custom
// flight file written at each SimStart, with the plan as ATC_ActiveFlightPlan.0 waypoint keys.
// Windows-1252, CRLF, as the simulator writes them. Plain functions, any thread.

#include "Scenario.h"
#include "World.h"

#include "skelvane/core/Result.h"

#include <QString>

#include <string>

namespace skelvane::sim {

// "N45° 43.55'" / "E005° 05.31'" style coordinate text (degrees and decimal minutes).
std::string fltLatitude(double lat);
std::string fltLongitude(double lon);

// The file's text (UTF-8; the writer encodes it).
std::string fltText(const Scenario& scenario, const AircraftState& user, const std::string& title,
                    const std::string& description);

// Writes the file, creating its folder; the error names the path.
core::Result<void> writeFlt(const QString& path, const Scenario& scenario,
                            const AircraftState& user, const std::string& title,
                            const std::string& description);

} // namespace skelvane::sim

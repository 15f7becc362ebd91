#pragma once
// Finds the landing threshold of a named runway in an airport database, for the emulator's
// landing scenarios. Reads the runway end (position, true heading, displaced threshold,
// elevation) from the database's `runway_end` table; in a database made before that table,
// whose `runway` rows carry only a true heading and a length, the runway is taken as centred
// on the airport's reference point and the threshold computed from there (a parallel runway's
// side cannot be told). Read-only; any thread, one connection per call.

#include "LandingFlight.h"
#include "Scenario.h"

#include "skelvane/core/Result.h"

#include <QString>

#include <optional>
#include <string>

namespace skelvane::sim {

struct FoundRunway
{
    RunwayEnd end;
    // How the threshold was found, for the emulator's console.
    std::string how;
};

core::Result<FoundRunway> findRunwayEnd(const QString& databasePath, const std::string& icao,
                                        const std::string& designator);

// The scenario's landing flown on its runway from `databasePath`; nothing when the scenario
// has no landing.
core::Result<std::optional<LandingFlight>>
landingFor(const Scenario& scenario, const QString& databasePath, std::string* how = nullptr);

} // namespace skelvane::sim

#pragma once
// Builds the program's airport database (tables airport, city, country, runway, and the
// runway ends in runway_end, whose columns AirportDbBuilder.cpp describes) from the
// OurAirports SQLite distribution. Runs on the calling thread; owns its two connections.

#include "skelvane/core/Result.h"

#include <QString>

namespace skelvane::airportdb {

struct BuildStats
{
    int airports = 0;
    int cities = 0;
    int countries = 0;
    int runways = 0;
    int runwaysWithoutHeading = 0; // skipped: neither a true heading nor a designator
    int runwayEnds = 0;
    int runwayEndsWithoutPosition = 0; // skipped: no usable position or no designator
};

// The heading in whole degrees of a runway end, from its true heading when known (a stored 0
// means unknown in the source data), otherwise from the leading digits of its designator
// ("09" gives 90, "17R" 170). -1 when neither tells.
int runwayEndHeading(const QVariant& trueHeading, const QString& designator);

// Reads `sourcePath` and writes a new database at `destPath` (replaced atomically: a failed
// build leaves an existing file as it was).
core::Result<BuildStats> buildAirportDatabase(const QString& sourcePath, const QString& destPath);

} // namespace skelvane::airportdb

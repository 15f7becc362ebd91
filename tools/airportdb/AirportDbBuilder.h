#pragma once
// Builds the program's airport database (tables airport, city, country, runway, the runway
// ends in runway_end and the radio frequencies in frequency, whose columns
// AirportDbBuilder.cpp describes) from the OurAirports SQLite distribution. Runs on the calling
// thread; owns its two connections.

#include "skelvane/core/Result.h"

#include <QString>

#include <optional>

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
    int frequencies = 0;
    int frequenciesRejected = 0; // skipped: not a frequency of the aeronautical band
};

// The aeronautical band: radio navigation from 108 MHz (some fields broadcast their ATIS on a
// beacon there), voice from 118 to 137 MHz.
inline constexpr double kAeroBandLowMhz = 108.0;
inline constexpr double kAeroBandHighMhz = 137.0;

// A frequency of the source in MHz ("126.175"), or none when the text is not a plain decimal
// number within the aeronautical band.
std::optional<double> frequencyMhz(const QString& text);

// The heading in whole degrees of a runway end, from its true heading when known (a stored 0
// means unknown in the source data), otherwise from the leading digits of its designator
// ("09" gives 90, "17R" 170). -1 when neither tells.
int runwayEndHeading(const QVariant& trueHeading, const QString& designator);

// Reads `sourcePath` and writes a new database at `destPath` (replaced atomically: a failed
// build leaves an existing file as it was).
core::Result<BuildStats> buildAirportDatabase(const QString& sourcePath, const QString& destPath);

} // namespace skelvane::airportdb

#pragma once
// The log's files: the CSV of the flights (the columns other trackers import, then ours), a
// flight's track as GPX and KML, and the CSV read back for an import. Pure functions.

#include "skelvane/logbook/Flight.h"

#include <QByteArray>
#include <QStringList>

#include <vector>

namespace skelvane::logbook {

// The CSV's header, in order.
inline constexpr const char* kCsvColumns[] = {
    "Origin",       "Destination", "DepartureTime", "Duration", "Airline", "FlightNumber",
    "AircraftType", "Distance",    "LandingRate",   "LandingG", "Bounces", "Runway",
};
// The first eight must be in a file to import; ours may be missing.
inline constexpr int kCsvRequiredColumns = 8;

// RFC 4180, CRLF line ends, UTF-8. DepartureTime is ISO 8601 UTC, Duration the block time as
// H:MM, Distance nautical miles. A text cell that a spreadsheet would take for a formula (it
// starts with = + - @) gets a leading apostrophe, removed again on import.
QByteArray logCsv(const std::vector<FlightSummary>& flights);

// GPX 1.1: one track, one segment, a point per track point with its height (m) and UTC time.
QByteArray trackGpx(const Flight& flight);
// KML 2.2: the track as a line with absolute heights, and the departure and arrival marked.
QByteArray trackKml(const Flight& flight);

struct CsvImport
{
    std::vector<FlightSummary> flights;
    QStringList errors; // "Ligne N : ..." each; when any, nothing is to be imported
};
CsvImport readLogCsv(const QByteArray& csv);

} // namespace skelvane::logbook

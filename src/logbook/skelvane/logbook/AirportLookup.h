#pragma once
// What the log reads from the airport database: the airport nearest a position and the runway
// ends around a touchdown. A read-only connection of its own, opened on the thread that makes
// the object and used only there (the store's). A database without the runway ends table
// answers no runway; one that cannot be read answers nothing.

#include "skelvane/logbook/Landing.h"

#include <QString>

#include <optional>
#include <vector>

namespace skelvane::logbook {

// The airport of a departure or an arrival is the nearest within this distance.
inline constexpr double kAirportRadiusKm = 3.0;

class AirportLookup
{
public:
    explicit AirportLookup(const QString& path);
    ~AirportLookup();
    AirportLookup(const AirportLookup&) = delete;
    AirportLookup& operator=(const AirportLookup&) = delete;

    // The ICAO code of the airport nearest the position, if one lies within `withinKm`.
    std::optional<QString> nearestAirport(double latitude, double longitude,
                                          double withinKm = kAirportRadiusKm) const;
    // Every runway end within `withinKm` of the position.
    std::vector<RunwayEnd> runwayEndsNear(double latitude, double longitude,
                                          double withinKm = 5.0) const;

private:
    QString m_connection;
    bool m_hasRunwayEnds = false;
};

} // namespace skelvane::logbook

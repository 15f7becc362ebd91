#pragma once
// Reads the airport database through a read-only connection of its own, opened on the thread
// that makes the object and used only there: the airports around a position and the airport
// pairs of a route, as plain rows for the UI thread to apply. Made on a pool thread for one
// run; every value reaches SQLite as a bound parameter.

#include "skelvane/core/Result.h"
#include "skelvane/tracking/AirportFacilities.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace skelvane::tracking {

// Airports strictly closer than this are drawn around the aircraft.
inline constexpr double kNearbyRadiusKm = 200.0;

struct NearbyAirport
{
    QString icao;
    QString label;            // the name, or "name - city" when they differ
    std::int32_t heading = 0; // of the longest runway; 0 without runway
    double latitude = 0;
    double longitude = 0;
    // Its runways and frequencies; null when the database has neither table.
    SharedFacilities facilities;
};

// The tables of runway ends and frequencies, which a database made by an older builder lacks.
inline constexpr const char* kRunwayEndTable = "runway_end";
inline constexpr const char* kFrequencyTable = "frequency";

// One departure/arrival pair of a route, in the columns' order of the route statement.
struct RouteRow
{
    QString depIcao;
    double depLatitude = 0;
    double depLongitude = 0;
    QString arrIcao;
    double arrLatitude = 0;
    double arrLongitude = 0;
    std::int32_t depHeading = 0;
    std::int32_t arrHeading = 0;
    QString depCity;
    QString arrCity;
    QString depName;
    QString arrName;
};

// The label of an airport marker: the name alone when it is exactly the city text, otherwise
// the name, " - " and the city.
QString airportLabel(const QString& name, const QString& city);

// A latitude band and one or two longitude ranges (split at the 180th meridian) that together
// hold every point closer than `radiusKm` to a position, on the sphere of the distances. A
// circle that reaches a pole takes every longitude.
struct GeoBox
{
    double south = 0;
    double north = 0;
    std::vector<std::pair<double, double>> longitudes; // [west, east] ranges, west <= east
};
GeoBox boxAround(double lat, double lon, double radiusKm);

// The nearby search's spatial index, an R*Tree of the airports' positions, as the database
// builder makes it. A database without it is searched by a plain latitude/longitude range.
inline constexpr const char* kAirportBoxTable = "airport_box";
inline constexpr const char* kAirportBoxStatements[] = {
    "CREATE VIRTUAL TABLE airport_box USING rtree(id, minLat, maxLat, minLon, maxLon)",
    ("INSERT INTO airport_box SELECT id_airport, latitude, latitude, longitude, longitude"
     " FROM airport"),
};

// A covering form of that index: what the search returns (code, name, city, longest runway's
// heading, exact position) kept in one table clustered by whole-degree latitude band, then
// longitude. One range walk per band answers, with no look-up per airport found (an R*Tree's
// extra columns live in a table of their own, read once per row). Only airports that pass the
// search's joins (a city and a country) are in it. The search takes it when the database has
// it, then airport_box, then the plain range.
inline constexpr const char* kAirportNearbyTable = "airport_nearby";
inline constexpr const char* kAirportNearbyStatements[] = {
    ("CREATE TABLE airport_nearby (band INTEGER NOT NULL, longitude REAL NOT NULL,"
     " id INTEGER NOT NULL, latitude REAL NOT NULL, icao TEXT, name TEXT, city TEXT,"
     " heading INTEGER, PRIMARY KEY (band, longitude, id)) WITHOUT ROWID"),
    // band: floor(latitude) + 90, with no need for SQLite's optional math functions.
    ("INSERT INTO airport_nearby SELECT CAST(ap.latitude + 90 AS INTEGER), ap.longitude,"
     " ap.id_airport, ap.latitude, ap.ICAO, ap.Name, ci.City,"
     " (SELECT HDG FROM runway WHERE id_airport = ap.id_airport ORDER BY length DESC LIMIT 1)"
     " FROM airport ap"
     " INNER JOIN city ci ON ci.id_City = ap.id_city"
     " INNER JOIN country co ON co.id_Country = ap.id_Country"),
};

// Adds the spatial indexes the database lacks (airport_box, airport_nearby) to the database
// file at `path`, in one transaction, through a read-write connection of its own made for this
// call. An error (both there already, a read-only file or folder, a damaged database) leaves
// the file as it was.
core::Result<void> buildAirportBox(const QString& path);

class AirportDatabase
{
public:
    // Opens `path` read-only under a connection name of its own; a failure is reported by
    // the queries.
    explicit AirportDatabase(const QString& path);
    ~AirportDatabase();
    AirportDatabase(const AirportDatabase&) = delete;
    AirportDatabase& operator=(const AirportDatabase&) = delete;

    // Every airport strictly closer than 200 km to the position (haversine), in ascending ICAO
    // order (equal codes by database key), through the spatial index when the database has it.
    // A missing or damaged table, or a value that does not convert, is an error with SQLite's
    // reason.
    // Each airport comes with its runways and frequencies, read through the runway_end and
    // frequency tables' airport indexes (or taken from the cache, when one is set).
    core::Result<std::vector<NearbyAirport>> nearbyAirports(double lat, double lon);

    // Facilities read by earlier searches, kept for later ones (shared by every run's database).
    void setFacilitiesCache(std::shared_ptr<FacilitiesCache> cache) { m_cache = std::move(cache); }
    // Whether the database has the runway ends and the frequencies; known after a search.
    bool hasRunways() const { return m_hasRunways; }
    bool hasFrequencies() const { return m_hasFrequencies; }

    // Every pair of an airport coded `dep` (with its city) and one coded `arr` (with its city),
    // the codes compared exactly, whatever characters they hold.
    core::Result<std::vector<RouteRow>> route(const QString& dep, const QString& arr);

private:
    struct Found;
    // One walk of the covering table per latitude band and longitude range, straight through
    // SQLite: the rows found within 200 km are added to `found`.
    core::Result<void> walkCovering(double lat, double lon, std::vector<Found>& found);
    // The runways and frequencies of one airport, by its database key.
    core::Result<SharedFacilities> readFacilities(qint64 airport);

    QString m_connection;
    QString m_openError;
    enum class Index { Covering, Box, None };
    std::optional<Index> m_index;          // the best index the database has, read once
    sqlite3* m_handle = nullptr;           // the connection's own, owned by its QSqlDatabase
    sqlite3_stmt* m_covering = nullptr;    // prepared at the first covering search, kept
    sqlite3_stmt* m_runwayEnds = nullptr;  // of one airport, prepared once, kept
    sqlite3_stmt* m_frequencies = nullptr; // likewise
    bool m_hasRunways = false;
    bool m_hasFrequencies = false;
    std::shared_ptr<FacilitiesCache> m_cache;
};

} // namespace skelvane::tracking

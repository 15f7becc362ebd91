/*
 * Answers nearest-airport and nearby-runway-end questions from a read-only SQLite airport
 * database. The constructor opens its own connection under a unique name, so several lookups can
 * coexist, and notes whether a runway_end table exists. Both queries first narrow the rows in SQL
 * with a latitude/longitude box. nearestAirport then measures the true distance of each candidate,
 * while runwayEndsNear returns every end in the box. When the database did not open, both return
 * nothing.
 */
#include "skelvane/logbook/AirportLookup.h"

#include "skelvane/core/Geo.h"
#include "skelvane/logbook/Logging.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace skelvane::logbook {

namespace {

constexpr double kFtToM = 0.3048;

// The latitude/longitude box around a position that holds every point within `km` (the
// longitude span widened by the latitude's cosine; the 180th meridian is not wrapped).
struct Box
{
    double south, north, west, east;
};
Box boxAround(double latitude, double longitude, double km)
{
    // The half-span in degrees is km divided by the Earth's radius, converted from radians. At 60°
    // latitude the cosine is 0.5, so the longitude half-span is twice the latitude one.
    const double dLat = km / core::kEarthRadiusKm * 180.0 / std::numbers::pi;
    // The 0.01 floor keeps the division finite near the poles, widening the longitude span at most
    // a hundredfold.
    const double c = std::max(0.01, std::cos(latitude * std::numbers::pi / 180.0));
    const double dLon = dLat / c;
    return {latitude - dLat, latitude + dLat, longitude - dLon, longitude + dLon};
}

void bindBox(QSqlQuery& q, const Box& b)
{
    q.addBindValue(b.south);
    q.addBindValue(b.north);
    q.addBindValue(b.west);
    q.addBindValue(b.east);
}

} // namespace

AirportLookup::AirportLookup(const QString& path)
    : m_connection(QStringLiteral("logbook-airports-") +
                   QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!db.open()) {
        qCWarning(lcLogbook) << "airport database not opened:" << db.lastError().text();
        return;
    }
    // This is checked once here; without the table, runwayEndsNear returns an empty list without
    // querying.
    m_hasRunwayEnds = db.tables().contains(QStringLiteral("runway_end"));
}

AirportLookup::~AirportLookup()
{
    {
        auto db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

std::optional<QString> AirportLookup::nearestAirport(double latitude, double longitude,
                                                     double withinKm) const
{
    auto db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen()) {
        return std::nullopt;
    }
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT ICAO, latitude, longitude FROM airport WHERE latitude "
                             "BETWEEN ? AND ? AND longitude BETWEEN ? AND ?"));
    bindBox(q, boxAround(latitude, longitude, withinKm));
    if (!q.exec()) {
        qCWarning(lcLogbook) << "nearest airport:" << q.lastError().text();
        return std::nullopt;
    }
    std::optional<QString> best;
    // Starting from withinKm drops airports in the box's corners that lie beyond the radius. With
    // <=, a tie goes to the later row.
    double bestKm = withinKm;
    while (q.next()) {
        const double km =
            core::distanceKm(latitude, longitude, q.value(1).toDouble(), q.value(2).toDouble());
        if (km <= bestKm) {
            bestKm = km;
            best = q.value(0).toString();
        }
    }
    return best;
}

std::vector<RunwayEnd> AirportLookup::runwayEndsNear(double latitude, double longitude,
                                                     double withinKm) const
{
    std::vector<RunwayEnd> ends;
    auto db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen() || !m_hasRunwayEnds) {
        return ends;
    }
    QSqlQuery q(db);
    q.prepare(QStringLiteral(
        "SELECT a.ICAO, e.designator, e.latitude, e.longitude, e.heading,"
        " e.displaced_threshold_ft, e.length_ft, e.width_ft FROM runway_end e"
        " JOIN airport a ON a.id_airport = e.id_airport WHERE e.heading IS NOT NULL AND"
        " e.latitude BETWEEN ? AND ? AND e.longitude BETWEEN ? AND ?"));
    bindBox(q, boxAround(latitude, longitude, withinKm));
    if (!q.exec()) {
        qCWarning(lcLogbook) << "runway ends:" << q.lastError().text();
        return ends;
    }
    while (q.next()) {
        // The threshold, length and width are converted from feet to metres (1000 ft gives 304.8
        // m); coordinates and heading are kept as stored.
        ends.push_back({q.value(0).toString(), q.value(1).toString(), q.value(2).toDouble(),
                        q.value(3).toDouble(), q.value(4).toDouble(),
                        q.value(5).toDouble() * kFtToM, q.value(6).toDouble() * kFtToM,
                        q.value(7).toDouble() * kFtToM});
    }
    return ends;
}

} // namespace skelvane::logbook

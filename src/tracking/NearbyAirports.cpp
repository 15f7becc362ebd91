/*
 * Runs the nearby-airport search on a thread pool and applies its rows to the tracking tables and
 * the map on this object's thread. run numbers each request, hands a copy of the query to the
 * pool, and lets a watcher's finished handler take the result. That handler reports errors, drops
 * results older than the newest applied run, and warns once about missing facility tables. It then
 * calls apply, which finds or adds each airport's marker, stamps it with the current time, sets
 * its runways and records its facilities by ICAO.
 */
#include "skelvane/tracking/NearbyAirports.h"

#include "skelvane/tracking/Logging.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace skelvane::tracking {

NearbyAirports::Query NearbyAirports::databaseQuery(const QString& dbPath)
{
    // One cache is captured by every call of the returned query, so facilities read in one run are
    // reused by later runs, each of which opens its own database.
    auto cache = std::make_shared<FacilitiesCache>();
    return [dbPath, cache](double lat, double lon) -> core::Result<Found> {
        AirportDatabase db(dbPath);
        db.setFacilitiesCache(cache);
        auto airports = db.nearbyAirports(lat, lon);
        if (!airports) {
            return core::Error{airports.error()};
        }
        return Found{std::move(airports.value()), !db.hasRunways(), !db.hasFrequencies()};
    };
}

NearbyAirports::NearbyAirports(TrackingTables& tables, map::Map& map, QThreadPool* pool,
                               Query query, QObject* parent)
    : QObject(parent)
    , m_tables(tables)
    , m_map(map)
    , m_pool(pool)
    , m_query(std::move(query))
{}

NearbyAirports::NearbyAirports(TrackingTables& tables, map::Map& map, QThreadPool* pool,
                               const QString& dbPath, QObject* parent)
    : NearbyAirports(tables, map, pool, databaseQuery(dbPath), parent)
{}

void NearbyAirports::run(double lat, double lon)
{
    using Rows = core::Result<Found>;
    // Runs count up from 1. If run 2 is applied first, run 1's later result sees 1 < 2 and is
    // dropped, so the map keeps run 2's airports.
    const std::uint64_t run = ++m_started;
    auto* watcher = new QFutureWatcher<Rows>(this);
    // The watcher is a child of this object, and the handler deletes it after reading the result
    // once.
    connect(watcher, &QFutureWatcher<Rows>::finished, this, [this, watcher, run] {
        watcher->deleteLater();
        const Rows& rows = watcher->future().result();
        if (!rows) {
            qCWarning(lcAirports) << "nearby airports:" << rows.error().c_str();
            emit failed(QString::fromStdString(rows.error()));
            return;
        }
        if (run < m_applied) {
            return; // a newer run's airports are already on the map
        }
        m_applied = run;
        const Found& found = rows.value();
        // m_missingTold is never reset, so the warning and the signal come at most once per
        // object.
        if ((found.runwaysMissing || found.frequenciesMissing) && !m_missingTold) {
            m_missingTold = true;
            qCWarning(lcAirports) << "the airport database has no"
                                  << (found.runwaysMissing ? "runway ends" : "")
                                  << (found.frequenciesMissing ? "frequencies" : "");
            emit facilitiesMissing(found.runwaysMissing, found.frequenciesMissing);
        }
        apply(found.airports, m_tables, m_map);
        emit applied(int(found.airports.size()));
    });
    // The query is captured by value, so the pool thread calls its own copy and not the member.
    watcher->setFuture(QtConcurrent::run(
        m_pool, [query = m_query, lat, lon]() -> Rows { return query(lat, lon); }));
}

void NearbyAirports::apply(const std::vector<NearbyAirport>& airports, TrackingTables& tables,
                           map::Map& map)
{
    const core::TimePoint now = tables.clock().now();
    for (const NearbyAirport& a : airports) {
        // An airport off the globe is skipped, leaving its marker, time and facilities as they
        // were.
        if (!map::Map::isValidPosition(a.latitude, a.longitude)) {
            continue;
        }
        const int index =
            tables.FindOrAddAirport(a.icao, a.label, a.heading, a.latitude, a.longitude, map);
        // Stamps the search's time on the entry, whether it was found or added, so the ageing pass
        // counts its age from this search.
        tables.TabAirports.modify(index, [&](AIRPORT_STRUCT& e) { e.DernierTime = now; });
        map.setRunways(tables.TabAirports[index].Marker,
                       a.facilities ? a.facilities->runways : nullptr);
        // An airport without facilities has any earlier record for its ICAO removed, so its
        // runways and record agree with this search.
        if (a.facilities) {
            tables.airportFacilities.insert(a.icao, a.facilities);
        } else {
            tables.airportFacilities.remove(a.icao);
        }
    }
}

} // namespace skelvane::tracking

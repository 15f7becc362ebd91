#pragma once
// The airports around the aircraft: the database query runs on the thread pool on a connection
// of its own, and its rows come back to the UI thread, which places or refreshes one marker per
// airport. Lives on the UI thread; owns only its pending runs (a run's work holds copies).

#include "skelvane/map/Map.h"
#include "skelvane/tracking/AirportDatabase.h"
#include "skelvane/tracking/TrackingTables.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QThreadPool;

namespace skelvane::tracking {

class NearbyAirports : public QObject
{
    Q_OBJECT
public:
    // What one search found, and which of the airports' extra tables the database lacks.
    struct Found
    {
        std::vector<NearbyAirport> airports;
        bool runwaysMissing = false;
        bool frequenciesMissing = false;
    };
    // Runs on a pool thread with copies of its inputs; must be safe to call from several.
    using Query = std::function<core::Result<Found>(double lat, double lon)>;

    // The query on the airport database at `dbPath`, on a connection of each run's own; the
    // runways and frequencies read by a run are kept for the next ones.
    static Query databaseQuery(const QString& dbPath);

    NearbyAirports(TrackingTables& tables, map::Map& map, QThreadPool* pool, Query query,
                   QObject* parent = nullptr);
    NearbyAirports(TrackingTables& tables, map::Map& map, QThreadPool* pool, const QString& dbPath,
                   QObject* parent = nullptr);

    // Starts a run around a position. A run's result is dropped when a newer run's result has
    // already been applied.
    void run(double lat, double lon);

    // Places or refreshes the marker of every airport, in order, with its runways; keeps its
    // facilities in the tables.
    static void apply(const std::vector<NearbyAirport>& airports, TrackingTables& tables,
                      map::Map& map);

signals:
    // A run's rows were applied to the tables and the map.
    void applied(int airports);
    // A run ended without rows: the reason (a missing table, an unreadable database). Markers
    // already on the map stay.
    void failed(const QString& reason);
    // The database has no runways and/or no frequencies (a file made by an older builder): the
    // airports are drawn as before. Once per NearbyAirports.
    void facilitiesMissing(bool runways, bool frequencies);

private:
    TrackingTables& m_tables;
    map::Map& m_map;
    QThreadPool* m_pool;
    Query m_query;
    std::uint64_t m_started = 0;
    std::uint64_t m_applied = 0;
    bool m_missingTold = false;
};

} // namespace skelvane::tracking

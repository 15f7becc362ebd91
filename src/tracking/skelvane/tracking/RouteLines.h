#pragma once
// Great-circle route lines between a departure and an arrival airport, with both airports
// pinned on the map: the user's own route and the players' routes. The route query runs on the
// thread pool on a connection of its own; the rows come back to the UI thread, which draws.
// Drawing a route again replaces the lines of the previous one. Lives on the UI thread.

#include "skelvane/map/Map.h"
#include "skelvane/tracking/AirportDatabase.h"
#include "skelvane/tracking/TrackingTables.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QThreadPool;

namespace skelvane::tracking {

// Route line styles: the user's own line, and a player's.
inline constexpr int kOwnRouteWeight = 3;
inline constexpr int kPlayerRouteWeight = 2;
inline constexpr double kRouteSegmentM = 5000.0;

class RouteLines : public QObject
{
    Q_OBJECT
public:
    using Rows = core::Result<std::vector<RouteRow>>;
    // Runs on a pool thread with copies of its inputs; must be safe to call from several.
    using Query = std::function<Rows(const QString& dep, const QString& arr)>;

    // The route statement on the airport database at `dbPath`, on a connection of its own.
    static Query databaseQuery(const QString& dbPath);

    RouteLines(TrackingTables& tables, map::Map& map, QThreadPool* pool, Query query,
               QObject* parent = nullptr);
    RouteLines(TrackingTables& tables, map::Map& map, QThreadPool* pool, const QString& dbPath,
               QObject* parent = nullptr);

    // The user's route, red and dotted; sets OwnRouteDrawn for each pair found. A later call
    // wins over an earlier one whose rows come back late.
    void DrawOwnRouteLine(const QString& dep, const QString& arr);
    // The route of the player at that index of TabPlayers, magenta dash-dot, shown; sets its
    // Trace for each pair found. Dropped when the slot holds another player by the time the
    // rows come back.
    void DrawPlayerRouteLine(int playerIndex, const QString& dep, const QString& arr);

    // What the rows do once they are back, on the UI thread.
    static void applyOwn(const std::vector<RouteRow>& rows, TrackingTables& tables, map::Map& map);
    static void applyPlayer(int playerIndex, const std::vector<RouteRow>& rows,
                            TrackingTables& tables, map::Map& map);
    // Removes every line of an entry's route from the map.
    static void removeRouteLines(AI_STRUCT& entry, map::Map& map);

signals:
    // A route's rows were applied (0 rows: the codes are unknown; the previous line is gone).
    void drawn(const QString& dep, const QString& arr, int pairs);
    // The route query failed: the reason.
    void failed(const QString& dep, const QString& arr, const QString& reason);

private:
    template <typename Apply> void query(const QString& dep, const QString& arr, Apply apply);

    TrackingTables& m_tables;
    map::Map& m_map;
    QThreadPool* m_pool;
    Query m_query;
    std::uint64_t m_requests = 0;
    std::uint64_t m_ownRequest = 0;
    QHash<QString, std::uint64_t> m_playerRequests; // player id -> its latest request
};

} // namespace skelvane::tracking

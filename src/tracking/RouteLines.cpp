/*
 * Fetches a route's airport pairs on a thread pool and draws them as geodesic lines for the user's
 * aircraft or for a player. Both Draw methods number requests from one shared counter and give
 * query an apply callback. query runs the lookup on the pool; on this object's thread it reports a
 * failure, or else calls the callback and emits drawn only when the callback returns true. Each
 * callback drops any reply that is not the latest for its aircraft. Then applyOwn or applyPlayer
 * removes the old lines, draws the new rows, pins both airports of each row and stores the line
 * handles in the aircraft's entry.
 */
#include "skelvane/tracking/RouteLines.h"

#include "skelvane/tracking/Logging.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>

namespace skelvane::tracking {

namespace {

const QColor kOwnRouteColor(255, 0, 0);
const QColor kPlayerRouteColor(255, 0, 255);

// Draws the rows' lines and pins their airports; returns the lines made.
std::vector<core::LineHandle> drawRows(const std::vector<RouteRow>& rows, TrackingTables& tables,
                                       map::Map& map, int weight, map::PenStyle pen,
                                       const QColor& color, bool showLine,
                                       const std::function<void()>& setFlag)
{
    std::vector<core::LineHandle> lines;
    for (const RouteRow& r : rows) {
        if (!map::Map::isValidPosition(r.depLatitude, r.depLongitude) ||
            !map::Map::isValidPosition(r.arrLatitude, r.arrLongitude)) {
            qCWarning(lcAirports) << "route" << r.depIcao << r.arrIcao
                                  << "has an airport off the globe";
            continue;
        }
        // setFlag runs once for each drawn row, so rows that are all off the globe leave the flag
        // unset.
        setFlag();
        const core::LineHandle line = map.addGeodesicLine(
            {r.depLatitude, r.depLongitude}, {r.arrLatitude, r.arrLongitude}, kRouteSegmentM);
        map.setWeight(line, weight);
        map.setPenStyle(line, pen);
        map.setColor(line, color);
        // A false showLine leaves the line's visibility alone; it never hides one.
        if (showLine) {
            map.setVisible(line, true);
        }
        lines.push_back(line);
        const auto pin = [&](const QString& icao, const QString& name, const QString& city,
                             std::int32_t heading, double lat, double lon) {
            const int index =
                tables.FindOrAddAirport(icao, airportLabel(name, city), heading, lat, lon, map);
            // Pinned airports are skipped by the ageing pass, and FindOrAddAirport keeps their
            // route label when it finds them again.
            tables.TabAirports.modify(index, [](AIRPORT_STRUCT& e) { e.Pos = kPinnedAirport; });
        };
        pin(r.depIcao, r.depName, r.depCity, r.depHeading, r.depLatitude, r.depLongitude);
        pin(r.arrIcao, r.arrName, r.arrCity, r.arrHeading, r.arrLatitude, r.arrLongitude);
    }
    return lines;
}

void storeLines(AI_STRUCT& entry, std::vector<core::LineHandle> lines)
{
    // Line is the last drawn line, which is also kept in routeLines; an empty result gives Line an
    // empty handle.
    entry.Line = lines.empty() ? core::LineHandle{} : lines.back();
    entry.routeLines = std::move(lines);
}

} // namespace

RouteLines::Query RouteLines::databaseQuery(const QString& dbPath)
{
    // The path is captured by value, and each call opens its own database on the thread that runs
    // it.
    return [dbPath](const QString& dep, const QString& arr) {
        AirportDatabase db(dbPath);
        return db.route(dep, arr);
    };
}

RouteLines::RouteLines(TrackingTables& tables, map::Map& map, QThreadPool* pool, Query query,
                       QObject* parent)
    : QObject(parent)
    , m_tables(tables)
    , m_map(map)
    , m_pool(pool)
    , m_query(std::move(query))
{}

RouteLines::RouteLines(TrackingTables& tables, map::Map& map, QThreadPool* pool,
                       const QString& dbPath, QObject* parent)
    : RouteLines(tables, map, pool, databaseQuery(dbPath), parent)
{}

void RouteLines::removeRouteLines(AI_STRUCT& entry, map::Map& map)
{
    map.remove(entry.Line);
    for (const core::LineHandle line : entry.routeLines) {
        map.remove(line);
    }
    // After this the entry holds no line handles.
    entry.Line = {};
    entry.routeLines.clear();
}

void RouteLines::applyOwn(const std::vector<RouteRow>& rows, TrackingTables& tables, map::Map& map)
{
    removeRouteLines(tables.OwnAircraft, map);
    // The own line keeps the map's default visibility.
    storeLines(tables.OwnAircraft,
               drawRows(rows, tables, map, kOwnRouteWeight, map::PenStyle::Dot, kOwnRouteColor,
                        false, [&] { tables.OwnRouteDrawn = true; }));
}

void RouteLines::applyPlayer(int playerIndex, const std::vector<RouteRow>& rows,
                             TrackingTables& tables, map::Map& map)
{
    // An index outside the table does nothing.
    if (playerIndex < 0 || playerIndex >= tables.TabPlayers.size()) {
        return;
    }
    tables.TabPlayers.modify(playerIndex, [&](AI_STRUCT& e) { removeRouteLines(e, map); });
    auto lines = drawRows(
        rows, tables, map, kPlayerRouteWeight, map::PenStyle::DashDot, kPlayerRouteColor, true,
        [&] { tables.TabPlayers.modify(playerIndex, [](AI_STRUCT& e) { e.Trace = true; }); });
    // The handles are stored only after drawing, since drawRows calls modify on the same slot
    // through setFlag.
    tables.TabPlayers.modify(playerIndex, [&](AI_STRUCT& e) { storeLines(e, std::move(lines)); });
}

template <typename Apply>
void RouteLines::query(const QString& dep, const QString& arr, Apply apply)
{
    auto* watcher = new QFutureWatcher<Rows>(this);
    connect(watcher, &QFutureWatcher<Rows>::finished, this, [this, watcher, dep, arr, apply] {
        watcher->deleteLater();
        const Rows& rows = watcher->future().result();
        if (!rows) {
            qCWarning(lcAirports) << "route" << dep << arr << rows.error().c_str();
            emit failed(dep, arr, QString::fromStdString(rows.error()));
            return;
        }
        // A false return marks a superseded or orphaned reply, which emits nothing.
        if (apply(rows.value())) {
            emit drawn(dep, arr, int(rows.value().size()));
        }
    });
    watcher->setFuture(QtConcurrent::run(
        m_pool, [query = m_query, dep, arr]() -> Rows { return query(dep, arr); }));
}

void RouteLines::DrawOwnRouteLine(const QString& dep, const QString& arr)
{
    // With own requests 3 and then 5, reply 3 finds m_ownRequest at 5 and is dropped, whatever
    // order the replies arrive in.
    const std::uint64_t request = ++m_requests;
    m_ownRequest = request;
    query(dep, arr, [this, request](const std::vector<RouteRow>& rows) {
        if (request != m_ownRequest) {
            return false; // a later route of the user's is on its way
        }
        applyOwn(rows, m_tables, m_map);
        return true;
    });
}

void RouteLines::DrawPlayerRouteLine(int playerIndex, const QString& dep, const QString& arr)
{
    if (playerIndex < 0 || playerIndex >= m_tables.TabPlayers.size()) {
        return;
    }
    // Requests are keyed by ATC_ID, not by index, because the slot may hold another player by the
    // time the reply comes.
    const QString player = m_tables.TabPlayers[playerIndex].ATC_ID;
    const std::uint64_t request = ++m_requests;
    m_playerRequests.insert(player, request);
    query(dep, arr, [this, request, player](const std::vector<RouteRow>& rows) {
        const auto latest = m_playerRequests.constFind(player);
        // If requests 4 and 6 are pending for one player, reply 4 fails the check whether 6 has
        // already arrived (key erased) or not (value 6).
        if (latest == m_playerRequests.cend() || *latest != request) {
            return false;
        }
        // Erasing the applied request keeps the map from holding one entry for every player ever
        // routed.
        m_playerRequests.erase(latest);
        // The table may have been emptied, or the slot handed to another player, meanwhile.
        const int index = m_tables.TabPlayers.indexOf(player);
        // A player no longer in the table gets no lines, and drawn is not emitted.
        if (index < 0) {
            return false;
        }
        applyPlayer(index, rows, m_tables, m_map);
        return true;
    });
}

} // namespace skelvane::tracking

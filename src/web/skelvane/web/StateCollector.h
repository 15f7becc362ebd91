#pragma once
// Reads what the browsers show from the application core: the tracking tables, the map model's
// markers and lines, the view state and the flight plan. gather() copies the plain values on the
// UI thread (texts are shared, not copied); encode() turns them into a snapshot of JSON entities
// on any thread, so that the UI thread's part of a second stays a walk over the tables. Never
// touches a widget; owns nothing.

#include "skelvane/app/FlightPlanView.h"
#include "skelvane/app/ViewState.h"
#include "skelvane/core/Handles.h"
#include "skelvane/map/Map.h"
#include "skelvane/map/TileSources.h"
#include "skelvane/tracking/TrackingTables.h"
#include "skelvane/web/LiveState.h"

#include <QRgb>
#include <QString>

#include <optional>
#include <vector>

namespace skelvane::web {

struct StateSources
{
    const tracking::TrackingTables& tables;
    const map::Map& map;
    const app::ViewState& view;
    const app::FlightPlanView& plan; // rows of the waypoint list, for next and previous
    core::MarkerHandle ownMarker;
    map::TileEndpoints endpoints;
};

// One second's state as plain values, gathered on the UI thread.
struct GatheredState
{
    struct Mark
    {
        QString key; // ATC id, player id or ICAO code; empty for the user's aircraft
        core::GeoPoint position;
        int angle = 0;
        int icon = map::kNoIcon;
        QRgb color = 0;
        bool flat = false;
        QString label;
        double altitude = 0;
        int pos = 0;                // traffic state counter: sleeping, on the ground, flying
        bool pinned = false;        // airports: a route endpoint
        map::SharedRunways runways; // airports: drawn to scale when zoomed in
    };
    struct Route
    {
        QString owner; // "own" or the player's entity id
        QRgb color = 0;
        int weight = 0;
        map::PenStyle pen = map::PenStyle::Solid;
        std::vector<core::GeoPoint> points;
    };
    struct Waypoint
    {
        QString id;
        core::GeoPoint position;
        int altitude = 0;
        int imageIndex = -1;
    };
    std::optional<Mark> own;
    std::vector<Mark> traffic;
    std::vector<Mark> players;
    std::vector<Mark> airports;
    std::vector<Route> routes;
    std::vector<Waypoint> plan;
    QString remaining, direct, total;
    QString landing; // the landing report while it shows over the window's map
    QString source, attribution;
    int maxZoom = 0;
    bool tiles = false;
    bool labels = false;
};

// Entity ids: "own", "t:<ATC id>", "p:<player id>", "a:<ICAO>", "r:<owner>:<n>" for the n-th
// route line of "own" or a player, "plan", "view".
class StateCollector
{
public:
    explicit StateCollector(StateSources sources)
        : m_s(std::move(sources))
    {}

    // The UI thread.
    GatheredState gather() const;
    // Any thread.
    static Snapshot encode(const GatheredState& state);
    // Both at once (tests, benchmarks).
    Snapshot collect() const { return encode(gather()); }

private:
    void gatherAircraft(const tracking::AITable& table, std::vector<GatheredState::Mark>& out,
                        std::vector<GatheredState::Route>* routes) const;
    void gatherRoutes(const QString& owner, const std::vector<core::LineHandle>& lines,
                      std::vector<GatheredState::Route>& out) const;

    StateSources m_s;
};

} // namespace skelvane::web

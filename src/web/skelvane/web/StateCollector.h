#pragma once
// Reads what the browsers show from the application core: the tracking tables, the map model's
// markers and lines, the view state and the flight plan, into a snapshot of JSON entities.
// Never touches a widget. UI thread (it reads the core's state); owns nothing.

#include "skelvane/app/FlightPlanView.h"
#include "skelvane/app/ViewState.h"
#include "skelvane/core/Handles.h"
#include "skelvane/map/Map.h"
#include "skelvane/map/TileSources.h"
#include "skelvane/tracking/TrackingTables.h"
#include "skelvane/web/LiveState.h"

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

// Entity ids: "own", "t:<ATC id>", "p:<player id>", "a:<ICAO>", "r:<owner>:<n>" for the n-th
// route line of "own" or a player, "plan", "view".
class StateCollector
{
public:
    explicit StateCollector(StateSources sources)
        : m_s(std::move(sources))
    {}

    Snapshot collect() const;

private:
    void addAircraft(Snapshot& out, const tracking::AITable& table, char kind) const;
    void addRoutes(Snapshot& out, const std::string& owner,
                   const std::vector<core::LineHandle>& lines) const;
    void addAirports(Snapshot& out) const;
    void addPlan(Snapshot& out) const;
    void addView(Snapshot& out) const;

    StateSources m_s;
};

} // namespace skelvane::web

#pragma once
// The records of the tracking tables: a tracked aircraft (traffic, player or the user's own),
// an airport drawn on the map, and a waypoint of the loaded flight plan. Field names are the
// system's own; entries refer to their map shapes by handle.

#include "skelvane/core/Clock.h"
#include "skelvane/core/Handles.h"
#include "skelvane/flightplan/FlightPlanRecord.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace skelvane::tracking {

// Pos value of an airport pinned as the endpoint of a route line: never aged, never reused.
inline constexpr std::int32_t kPinnedAirport = 99;

// POS values of a traffic entry, counted by the traffic counters.
inline constexpr std::uint8_t kPosSleeping = 0;
inline constexpr std::uint8_t kPosOnGround = 1;
inline constexpr std::uint8_t kPosFlying = 2;

struct AI_STRUCT
{
    core::TimePoint DernierTime; // last refresh; a new entry holds the zero date (always stale)
    std::uint32_t ObjectID = 0;  // traffic: SimConnect object id; players: 0
    double Latitude = 0;
    double Longitude = 0;
    double Heading = 0;              // whole degrees
    double Altitude = 0;             // feet
    QString ATC_ID;                  // the key: ATC id of a traffic aircraft, player id of a player
    QString CIE;                     // carried, never written
    std::uint8_t POS = kPosSleeping; // 0 sleeping, 1 on the ground, 2 flying
    core::MarkerHandle Marker;
    core::LineHandle Line; // route line (players and the user's own aircraft)
    // Every line of the latest route drawn, Line among them: a code held by several airports
    // gives one line per pair. Replaced as a whole when the route is drawn again.
    std::vector<core::LineHandle> routeLines;
    bool Trace = false; // players: the route line has been requested
    std::uint32_t MObjectID = 0;
};

struct AIRPORT_STRUCT
{
    core::TimePoint DernierTime; // last time a refresh or a route lookup returned the airport
    double Latitude = 0;         // carried, never written (the position lives in the marker)
    double Longitude = 0;
    double Altitude = 0;
    QString ICAO; // the key
    QString CIE;
    core::MarkerHandle Marker;
    std::int32_t Pos = 0; // 0 ordinary, kPinnedAirport for a route endpoint
};

using FLIGHT_PLAN = flightplan::FLIGHT_PLAN;

} // namespace skelvane::tracking

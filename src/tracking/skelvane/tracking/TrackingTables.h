#pragma once
// The tracking tables of the moving map: traffic, players and airports, each entry owning one
// marker of the map; the loaded flight plan; the user's own aircraft. Owned by the application
// and used on the UI thread only; workers hand their results over to it. The map is whichever
// the caller passes: the tables hold handles to its markers, never the map itself.

#include "skelvane/core/Clock.h"
#include "skelvane/map/Map.h"
#include "skelvane/tracking/AirportFacilities.h"
#include "skelvane/tracking/Records.h"
#include "skelvane/tracking/TrackedTable.h"

#include <QHash>
#include <QString>

#include <cstdint>

namespace skelvane::tracking {

struct AircraftTraits
{
    static const QString& key(const AI_STRUCT& r) { return r.ATC_ID; }
    static core::TimePoint time(const AI_STRUCT& r) { return r.DernierTime; }
    static bool reusable(const AI_STRUCT&) { return true; }
};

struct AirportTraits
{
    static const QString& key(const AIRPORT_STRUCT& r) { return r.ICAO; }
    static core::TimePoint time(const AIRPORT_STRUCT& r) { return r.DernierTime; }
    static bool reusable(const AIRPORT_STRUCT& r) { return r.Pos != kPinnedAirport; }
};

using AITable = TrackedTable<AI_STRUCT, AircraftTraits>;
using AirportTable = TrackedTable<AIRPORT_STRUCT, AirportTraits>;

class TrackingTables
{
public:
    explicit TrackingTables(const core::Clock& clock);
    TrackingTables(const TrackingTables&) = delete;
    TrackingTables& operator=(const TrackingTables&) = delete;

    const core::Clock& clock() const { return m_clock; }

    // The tables keep the names the rest of the system knows them by.
    AITable TabAI;                             // simulator traffic, keyed by ATC id
    AITable TabPlayers;                        // other users, keyed by player id
    AirportTable TabAirports;                  // airports on the map, keyed by ICAO code
    flightplan::FlightPlanTable TabFlightPlan; // waypoints of the loaded plan
    AI_STRUCT OwnAircraft;                     // the user's aircraft: its Marker and route Line
    bool OwnRouteDrawn = false;
    // The runways and frequencies of the airports the nearby search placed, by ICAO code.
    QHash<QString, SharedFacilities> airportFacilities;

    // The index of the traffic entry for an ATC id: its own entry if one exists (however old),
    // else the first entry silent for more than 60 seconds (kept as it is for the caller to
    // overwrite), else a new entry with a new marker at 0,0. The object id is not used.
    int FindOrAddAI(const QString& atcId, std::uint32_t objectId, map::Map& map);
    // The same for a player id; the integer is not used.
    int FindOrAddPlayer(const QString& playerId, int unused, map::Map& map);
    // The index of the airport entry for an ICAO code, its marker placed, turned and described.
    int FindOrAddAirport(const QString& icao, const QString& label, std::int32_t heading,
                         double latitude, double longitude, map::Map& map);
    // Removes every marker of the traffic, player and airport tables, and the players' route
    // lines, from the map and empties the three tables (and the airports' facilities). The own
    // aircraft, its route line and the flight plan stay.
    void ClearTrackedShapes(map::Map& map);

    // The one-second pass: shows or hides markers by the age of their entries and the show
    // check boxes, and counts the traffic. Returns the counters text.
    QString AgeAndCount(bool trafficShown, bool airportShown, map::Map& map);
    // Traffic markers: seen in the last 15 seconds, shown as the box says; else hidden and blue.
    void AgeAIMarkers(bool trafficShown, map::Map& map);
    // Player markers silent for more than 15 seconds: hidden, and their route asked for anew.
    void AgePlayerMarkers(map::Map& map);
    // Airports that are not route endpoints: silent for more than 30 seconds, hidden; else
    // shown as the box says.
    void AgeAirportMarkers(bool airportShown, map::Map& map);
    // The status label's text: traffic seen in the last 5 seconds by phase, and the players.
    QString ShowTrafficCounters() const;
    // Players seen in the last 15 seconds.
    std::int32_t CountActivePlayers() const;

private:
    int findOrAddAircraft(AITable& table, const QString& key, int icon, map::Map& map);

    const core::Clock& m_clock;
};

} // namespace skelvane::tracking

#pragma once
// A scripted flight for the emulator: the user aircraft flying a route, AI aircraft moving
// along keyframed tracks with their traffic states, and a timeline of simulator events.
// Read from a JSON file (format in scenarios/README.md). Plain values, any thread.

#include "LandingFlight.h"

#include "skelvane/core/Result.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace skelvane::sim {

struct RouteWaypoint
{
    std::string ident;
    std::string type = "U"; // A airport, V VOR, N NDB, I intersection, U user
    double lat = 0.0;
    double lon = 0.0;
    double altitudeFt = 0.0;
    double speedKts = 0.0; // ground speed on the leg that leaves this waypoint
};

// The texts and numbers an aircraft reports that do not depend on time.
struct AircraftIdentity
{
    std::string title;
    std::string atcId;
    std::string atcFlightNumber;
    std::string atcAirline;
    std::string atcModel;
    std::string atcType;
    std::string category = "Airplane";
    std::string fromAirport;
    std::string toAirport;
    bool heavy = false;
    int engines = 2;
    int engineType = 1; // 0 piston, 1 jet, 5 turboprop
    double fuelCapacityGal = 0.0;
    double fuelQuantityGal = 0.0;
};

struct UserFlight
{
    AircraftIdentity identity;
    std::vector<RouteWaypoint> route;
    double fuelBurnGph = 0.0;
    double kohlsmanMb = 1013.25;
    double magvar = 0.0;
    double windDirection = 0.0;
    double windSpeedKts = 0.0;
    double startTimeOfDay = 12 * 3600.0; // local seconds since midnight at sim time 0
    // A landing flown instead of the route (the route still names the GPS waypoints).
    std::optional<LandingScript> landing;
};

struct TrackPoint
{
    double t = 0.0; // sim seconds
    double lat = 0.0;
    double lon = 0.0;
    double altitudeFt = 0.0;
    double speedKts = 0.0;
    double heading = -1.0; // true degrees; negative: toward the next point
    std::string state;     // AI traffic state from this point on
};

struct AiAircraft
{
    AircraftIdentity identity;
    std::vector<TrackPoint> track; // sorted by t
};

// Freeze: from then on the emulator neither reads nor sends anything and accepts no
// connection, its sockets left open, like a simulator that hangs.
enum class SimEvent { SimStart, SimStop, Pause, Resume, Quit, Freeze };

struct TimedEvent
{
    double t = 0.0; // seconds since the emulator started
    SimEvent event = SimEvent::SimStart;
};

struct Scenario
{
    std::string name;
    UserFlight user;
    std::vector<AiAircraft> ai;
    std::vector<TimedEvent> events; // sorted by t
};

core::Result<Scenario> parseScenario(const QByteArray& json);
core::Result<Scenario> loadScenario(const QString& path);

// `count` AI aircraft spread within `radiusKm` of a centre, each with a track through a
// cycle of traffic states; the same seed gives the same aircraft.
std::vector<AiAircraft> generateTraffic(int count, std::uint32_t seed, double centerLat,
                                        double centerLon, double radiusKm);

const std::vector<std::string>& knownTrafficStates();

} // namespace skelvane::sim

#pragma once
// The emulated world at a given sim time: where the user aircraft and the AI aircraft are and
// what each datum of a data definition reads for them. Built once from a scenario; const
// afterwards, so any thread may read it.

#include "LandingFlight.h"
#include "Scenario.h"

#include "skelvane/simconnect/Wire.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skelvane::sim {

struct AircraftState
{
    double lat = 0.0;
    double lon = 0.0;
    double altitudeFt = 0.0;
    double headingTrue = 0.0;
    double groundSpeedKts = 0.0;
    std::string trafficState;
    std::string gpsPrev;
    std::string gpsNext;
    double eteSeconds = 0.0;
    double fuelQuantityGal = 0.0;
    // Near the ground: the height over it (the altitude where the scenario knows no terrain),
    // the vertical speed, the load, the flag, the track, the airspeed, the touchdown value as
    // last latched, and whether the engines turn.
    double heightAboveGroundFt = 0.0;
    double verticalSpeedFpm = 0.0;
    double gForce = 1.0;
    bool onGround = false;
    double trackTrue = 0.0;
    double indicatedAirspeedKts = 0.0;
    double touchdownNormalVelocityFpm = 0.0;
    bool enginesRunning = true;
};

// The data the emulator knows, by datum name (names ignore case).
enum class Datum {
    Title,
    KohlsmanMb,
    IndicatedAltitude,
    PlaneAltitude,
    PlaneLatitude,
    PlaneLongitude,
    HeadingGyro,
    HeadingTrue,
    HeadingMagnetic,
    AtcId,
    AtcFlightNumber,
    FromAirport,
    ToAirport,
    OnParkingSpot,
    ClearedTaxi,
    ClearedTakeoff,
    ClearedLanding,
    ClearedIfr,
    AtcHeavy,
    AtcAirline,
    GpsWpPrevId,
    Category,
    AiTrafficState,
    Magvar,
    AtcModel,
    AtcType,
    GroundVelocity,
    GpsEta,
    GpsEte,
    AtcRunwayAirportName,
    NumberOfEngines,
    EngineType,
    FuelTotalCapacity,
    FuelTotalQuantity,
    GpsWpNextId,
    AmbientWindDirection,
    AmbientWindVelocity,
    SimOnGround,
    AltAboveGround,
    VerticalSpeed,
    GForce,
    GroundTrack,
    AirspeedIndicated,
    TouchdownNormalVelocity,
    AbsoluteTime,
    EngineCombustion,
};

std::optional<Datum> datumByName(std::string_view name);
bool datumIsText(Datum datum);

// One datum of a client's definition, resolved once when added.
struct DefinedDatum
{
    Datum datum;
    std::uint32_t type; // SIMCONNECT_DATATYPE
    double unitFactor;  // multiplies the datum's base unit (degrees, feet, knots)
    std::uint32_t datumId;
};

// The factor from the datum's base unit to `units`, or nullopt when the units do not fit it.
std::optional<double> unitFactor(Datum datum, std::string_view units);

class World
{
public:
    // `landing`: the scenario's landing on its runway (RunwayLookup), flown instead of the route.
    explicit World(Scenario scenario, std::optional<LandingFlight> landing = std::nullopt);

    const Scenario& scenario() const { return m_scenario; }
    const std::optional<LandingFlight>& landing() const { return m_landing; }
    std::size_t aiCount() const { return m_scenario.ai.size(); }

    AircraftState userAt(double t) const;
    AircraftState aiAt(std::size_t index, double t) const;

    // Object ids: the user aircraft is 1, AI aircraft follow from kFirstAiObjectId.
    static constexpr std::uint32_t kUserObjectId = 1;
    static constexpr std::uint32_t kFirstAiObjectId = 1000;

    // Appends the untagged data of `definition` for one aircraft.
    void appendData(simconnect::Bytes& out, const std::vector<DefinedDatum>& definition,
                    const AircraftIdentity& identity, const AircraftState& state, bool isUser,
                    double t) const;

private:
    AircraftState routeAt(double t) const;

    Scenario m_scenario;
    std::optional<LandingFlight> m_landing;
    std::vector<double> m_legStart; // sim time at which the user leaves each waypoint
};

} // namespace skelvane::sim

/*
 * Turns SimConnect data names and units into the world's Datum values and unit factors, works out
 * where the user and AI aircraft are at a given sim time, and writes the values a data definition
 * asks for into record bytes. The constructor precomputes the start time of each route leg into
 * m_legStart, which routeAt reads to find and interpolate the current leg. userAt layers an
 * optional landing profile over the route state, and aiAt interpolates an AI track. appendData
 * takes an AircraftState from these and encodes each datum in the definition's order, scaled by
 * its unit factor and written in its declared data type.
 */
#include "World.h"

#include "skelvane/core/Geo.h"
#include "skelvane/core/Text8.h"
#include "skelvane/core/Truncate.h"
#include "skelvane/simconnect/Records.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace skelvane::sim {

using namespace skelvane::simconnect;

namespace {

// Besides converting angles for the trigonometry, this is also the factor unitFactor returns for
// angles requested in radians.
constexpr double kDegToRad = M_PI / 180.0;
// ABSOLUTE TIME counts seconds from the year 1; the scenario's day is 1 January 2026.
constexpr double kAbsoluteTimeAtStart = 63902822400.0;

// Each char is cast to unsigned char before std::toupper, which has undefined behaviour for
// negative values other than EOF.
std::string upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Initial great-circle bearing from point 1 to point 2 in degrees. atan2 yields -180..180, so 360
// is added before fmod to fold the result into 0..360; for example, -90 becomes 270. Due north (dl
// 0, lat2 above lat1) gives 0, and due east along the equator gives 90.
double bearing(double lat1, double lon1, double lat2, double lon2)
{
    const double p1 = lat1 * kDegToRad, p2 = lat2 * kDegToRad, dl = (lon2 - lon1) * kDegToRad;
    const double y = std::sin(dl) * std::cos(p2);
    const double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
    const double deg = std::atan2(y, x) / kDegToRad;
    return std::fmod(deg + 360.0, 360.0);
}

// Distance in nautical miles, using the core geo helpers for both the kilometre distance and the
// conversion.
double nm(double lat1, double lon1, double lat2, double lon2)
{
    return core::kmToNm(core::distanceKm(lat1, lon1, lat2, lon2));
}

// Exact, case-sensitive match of the state against each listed name; an empty list gives false.
bool stateIn(const std::string& state, std::initializer_list<const char*> names)
{
    for (const char* n : names) {
        if (state == n) {
            return true;
        }
    }
    return false;
}

} // namespace

// Matching ignores case because the key is uppercased. With no ':' in the name, find returns npos
// and substr keeps the whole name; for example, "general eng combustion:1" becomes "GENERAL ENG
// COMBUSTION" and resolves to EngineCombustion. Unknown names give nullopt.
std::optional<Datum> datumByName(std::string_view name)
{
    // An index suffix (":1") selects an engine or tank; every index reads the same here.
    std::string key = upper(name.substr(0, name.find(':')));
    // The static table is built once, and lookup is a linear scan of its entries.
    static const std::pair<const char*, Datum> names[] = {
        {"TITLE", Datum::Title},
        {"KOHLSMAN SETTING MB", Datum::KohlsmanMb},
        {"INDICATED ALTITUDE", Datum::IndicatedAltitude},
        {"PLANE ALTITUDE", Datum::PlaneAltitude},
        {"PLANE LATITUDE", Datum::PlaneLatitude},
        {"PLANE LONGITUDE", Datum::PlaneLongitude},
        {"PLANE HEADING DEGREES GYRO", Datum::HeadingGyro},
        {"PLANE HEADING DEGREES TRUE", Datum::HeadingTrue},
        {"PLANE HEADING DEGREES MAGNETIC", Datum::HeadingMagnetic},
        {"ATC ID", Datum::AtcId},
        {"ATC FLIGHT NUMBER", Datum::AtcFlightNumber},
        {"AI TRAFFIC FROMAIRPORT", Datum::FromAirport},
        {"AI TRAFFIC TOAIRPORT", Datum::ToAirport},
        {"ATC ON PARKING SPOT", Datum::OnParkingSpot},
        {"ATC CLEARED TAXI", Datum::ClearedTaxi},
        {"ATC CLEARED TAKEOFF", Datum::ClearedTakeoff},
        {"ATC CLEARED LANDING", Datum::ClearedLanding},
        {"ATC CLEARED IFR", Datum::ClearedIfr},
        {"ATC HEAVY", Datum::AtcHeavy},
        {"ATC AIRLINE", Datum::AtcAirline},
        {"GPS WP PREV ID", Datum::GpsWpPrevId},
        {"CATEGORY", Datum::Category},
        {"AI TRAFFIC STATE", Datum::AiTrafficState},
        {"MAGVAR", Datum::Magvar},
        {"ATC MODEL", Datum::AtcModel},
        {"ATC TYPE", Datum::AtcType},
        {"GROUND VELOCITY", Datum::GroundVelocity},
        {"GPS ETA", Datum::GpsEta},
        {"GPS ETE", Datum::GpsEte},
        {"ATC RUNWAY AIRPORT NAME", Datum::AtcRunwayAirportName},
        {"NUMBER OF ENGINES", Datum::NumberOfEngines},
        {"ENGINE TYPE", Datum::EngineType},
        {"FUEL TOTAL CAPACITY", Datum::FuelTotalCapacity},
        {"FUEL TOTAL QUANTITY", Datum::FuelTotalQuantity},
        {"GPS WP NEXT ID", Datum::GpsWpNextId},
        {"AMBIENT WIND DIRECTION", Datum::AmbientWindDirection},
        {"AMBIENT WIND VELOCITY", Datum::AmbientWindVelocity},
        {"SIM ON GROUND", Datum::SimOnGround},
        {"PLANE ALT ABOVE GROUND", Datum::AltAboveGround},
        {"VERTICAL SPEED", Datum::VerticalSpeed},
        {"G FORCE", Datum::GForce},
        {"GPS GROUND TRUE TRACK", Datum::GroundTrack},
        {"AIRSPEED INDICATED", Datum::AirspeedIndicated},
        {"PLANE TOUCHDOWN NORMAL VELOCITY", Datum::TouchdownNormalVelocity},
        {"ABSOLUTE TIME", Datum::AbsoluteTime},
        {"GENERAL ENG COMBUSTION", Datum::EngineCombustion},
    };
    for (const auto& [n, d] : names) {
        if (key == n) {
            return d;
        }
    }
    return std::nullopt;
}

// unitFactor accepts any units string for the data listed here.
bool datumIsText(Datum datum)
{
    switch (datum) {
    case Datum::Title:
    case Datum::AtcId:
    case Datum::AtcFlightNumber:
    case Datum::FromAirport:
    case Datum::ToAirport:
    case Datum::AtcAirline:
    case Datum::GpsWpPrevId:
    case Datum::Category:
    case Datum::AiTrafficState:
    case Datum::AtcModel:
    case Datum::AtcType:
    case Datum::AtcRunwayAirportName:
    case Datum::GpsWpNextId:
        return true;
    default:
        return false;
    }
}

// Returns the multiplier from the world's native unit (degrees, feet, knots or feet per minute) to
// the requested unit. For example, 1000 ft asked in meters gives 1000 × 0.3048 = 304.8, and 100
// knots in meters per second gives 51.4444. A known datum with an unrecognised unit gives nullopt.
// Data in the default case accept any units string unchanged.
std::optional<double> unitFactor(Datum datum, std::string_view units)
{
    const std::string u = upper(units);
    // This check comes before the switch, so a text datum or empty units gives 1.0 whatever the
    // datum, even a unit that would otherwise be refused.
    if (datumIsText(datum) || u.empty()) {
        return 1.0;
    }
    switch (datum) {
    case Datum::PlaneLatitude:
    case Datum::PlaneLongitude:
    case Datum::HeadingGyro:
    case Datum::HeadingTrue:
    case Datum::HeadingMagnetic:
    case Datum::Magvar:
    case Datum::AmbientWindDirection:
    case Datum::GroundTrack:
        if (u == "DEGREES" || u == "DEGREE") {
            return 1.0;
        }
        if (u == "RADIANS" || u == "RADIAN") {
            return kDegToRad;
        }
        return std::nullopt;
    case Datum::IndicatedAltitude:
    case Datum::PlaneAltitude:
    case Datum::AltAboveGround:
        if (u == "FEET" || u == "FOOT") {
            return 1.0;
        }
        if (u == "METERS" || u == "METER") {
            return 0.3048;
        }
        return std::nullopt;
    case Datum::GroundVelocity:
    case Datum::AmbientWindVelocity:
    case Datum::AirspeedIndicated:
        if (u == "KNOTS" || u == "KNOT") {
            return 1.0;
        }
        if (u == "METERS PER SECOND") {
            return 0.514444;
        }
        return std::nullopt;
    case Datum::VerticalSpeed:
    case Datum::TouchdownNormalVelocity:
        // Native vertical speed is feet per minute. Dividing by 60 gives feet per second, so 600
        // fpm reads as 10. Further scaling by 0.3048 gives meters per second, so 600 fpm reads as
        // 3.048.
        if (u == "FEET PER MINUTE" || u == "FEET/MINUTE") {
            return 1.0;
        }
        if (u == "FEET PER SECOND" || u == "FEET/SECOND") {
            return 1.0 / 60.0;
        }
        if (u == "METERS PER SECOND") {
            return 0.3048 / 60.0;
        }
        return std::nullopt;
    default:
        return 1.0; // booleans, counts, seconds, gallons, millibars, G: as they are
    }
}

// m_legStart gets one entry per waypoint: the time, in seconds from start, at which the aircraft
// leaves that waypoint. The last entry is the arrival time. Each leg lasts its distance divided by
// the departing waypoint's speed, times 3600; for example, 60 nm at 120 kt adds 1800 s.
World::World(Scenario scenario, std::optional<LandingFlight> landing)
    : m_scenario(std::move(scenario))
    , m_landing(std::move(landing))
{
    const auto& route = m_scenario.user.route;
    double t = 0.0;
    for (std::size_t i = 0; i < route.size(); ++i) {
        m_legStart.push_back(t);
        if (i + 1 < route.size()) {
            t += nm(route[i].lat, route[i].lon, route[i + 1].lat, route[i + 1].lon) /
                 route[i].speedKts * 3600.0;
        }
    }
}

// Only the position and motion fields are replaced by the landing profile. Fuel quantity, the GPS
// waypoint idents and eteSeconds still come from the route.
AircraftState World::userAt(double t) const
{
    AircraftState s = routeAt(t);
    if (m_landing) {
        const LandingState l = m_landing->at(t);
        s.lat = l.lat;
        s.lon = l.lon;
        s.altitudeFt = l.altitudeFt;
        s.headingTrue = l.headingTrue;
        s.groundSpeedKts = l.groundSpeedKts;
        s.heightAboveGroundFt = l.heightFt;
        s.verticalSpeedFpm = l.verticalSpeedFpm;
        s.gForce = l.gForce;
        s.onGround = l.onGround;
        s.trackTrue = l.trackTrue;
        s.indicatedAirspeedKts = l.indicatedAirspeedKts;
        s.touchdownNormalVelocityFpm = l.touchdownNormalVelocityFpm;
        s.enginesRunning = l.enginesRunning;
    }
    return s;
}

// routeAt indexes route[0] and m_legStart, so it expects a route with at least one waypoint.
AircraftState World::routeAt(double t) const
{
    const auto& route = m_scenario.user.route;
    AircraftState s;
    // Fuel falls linearly with elapsed time and is clamped at zero, and negative times count as
    // zero. For example, 50 gal at 10 gph after 1800 s gives 45 gal.
    s.fuelQuantityGal = std::max(0.0, m_scenario.user.identity.fuelQuantityGal -
                                          m_scenario.user.fuelBurnGph * std::max(t, 0.0) / 3600);
    std::size_t leg = 0;
    // Advances to the last leg whose start time t has reached. A t before zero stays on the first
    // leg, where the clamp on f holds it at the first waypoint.
    while (leg + 1 < route.size() && t >= m_legStart[leg + 1]) {
        ++leg;
    }
    const RouteWaypoint& from = route[leg];
    // Past the last waypoint the aircraft sits at that waypoint. leg is then route.size()-1, so
    // route[leg-1] is only read when there are at least two waypoints, and it keeps the final
    // leg's bearing.
    if (leg + 1 >= route.size()) {
        s.lat = from.lat;
        s.lon = from.lon;
        s.altitudeFt = from.altitudeFt;
        s.headingTrue = route.size() > 1
                            ? bearing(route[leg - 1].lat, route[leg - 1].lon, from.lat, from.lon)
                            : 0.0;
        s.gpsPrev = from.ident;
        s.heightAboveGroundFt = s.altitudeFt;
        s.trackTrue = s.headingTrue;
        s.onGround = true; // arrived and stopped
        return s;
    }
    const RouteWaypoint& to = route[leg + 1];
    const double duration = m_legStart[leg + 1] - m_legStart[leg];
    // f is the fraction of the leg flown; for example, a leg starting at 1800 s and lasting 1800 s
    // gives f = 0.5 at t = 2700. A zero-length leg (coincident waypoints) jumps straight to the
    // next waypoint. Latitude and longitude are interpolated linearly, not along the great circle.
    const double f = duration > 0 ? std::clamp((t - m_legStart[leg]) / duration, 0.0, 1.0) : 1.0;
    s.lat = from.lat + (to.lat - from.lat) * f;
    s.lon = from.lon + (to.lon - from.lon) * f;
    s.altitudeFt = from.altitudeFt + (to.altitudeFt - from.altitudeFt) * f;
    // The heading is taken from the interpolated position toward the next waypoint, so it follows
    // the bearing as the aircraft moves along the leg.
    s.headingTrue = bearing(s.lat, s.lon, to.lat, to.lon);
    s.groundSpeedKts = from.speedKts;
    s.gpsPrev = from.ident;
    s.gpsNext = to.ident;
    // Seconds left until arrival at the final waypoint, not at the next one.
    s.eteSeconds = m_legStart.back() - std::max(t, 0.0);
    // No terrain in a route scenario: heights are over sea level.
    s.heightAboveGroundFt = s.altitudeFt;
    // The leg's altitude change divided by its duration in seconds, times 60; for example, a 3000
    // ft climb over 1800 s gives 100 fpm.
    s.verticalSpeedFpm = duration > 0 ? (to.altitudeFt - from.altitudeFt) / duration * 60.0 : 0.0;
    s.trackTrue = s.headingTrue;
    s.indicatedAirspeedKts = s.groundSpeedKts;
    return s;
}

// index must be a valid AI entry with a non-empty track. Track points are expected in ascending
// time, and the state and speed come from the point last reached, without interpolation.
AircraftState World::aiAt(std::size_t index, double t) const
{
    const auto& track = m_scenario.ai[index].track;
    AircraftState s;
    s.fuelQuantityGal = m_scenario.ai[index].identity.fuelQuantityGal;
    std::size_t k = 0;
    while (k + 1 < track.size() && t >= track[k + 1].t) {
        ++k;
    }
    const TrackPoint& a = track[k];
    s.trafficState = a.state;
    s.groundSpeedKts = a.speedKts;
    // Interpolation happens only strictly after a point's time and toward a following point.
    // Before the first point, or at or after the last, the aircraft holds that point's position.
    if (k + 1 < track.size() && t > a.t) {
        const TrackPoint& b = track[k + 1];
        const double f = std::clamp((t - a.t) / (b.t - a.t), 0.0, 1.0);
        s.lat = a.lat + (b.lat - a.lat) * f;
        s.lon = a.lon + (b.lon - a.lon) * f;
        s.altitudeFt = a.altitudeFt + (b.altitudeFt - a.altitudeFt) * f;
    } else {
        s.lat = a.lat;
        s.lon = a.lon;
        s.altitudeFt = a.altitudeFt;
    }
    // A negative heading marks it as unset, in which case the bearing toward the next point is
    // used. At the last point an unset heading leaves headingTrue as the state's default.
    if (a.heading >= 0) {
        s.headingTrue = a.heading;
    } else if (k + 1 < track.size()) {
        s.headingTrue = bearing(a.lat, a.lon, track[k + 1].lat, track[k + 1].lon);
    }
    s.heightAboveGroundFt = s.altitudeFt;
    // On the ground only when both stopped and at or below zero altitude. A stationary aircraft
    // above zero altitude counts as airborne.
    s.onGround = s.groundSpeedKts == 0.0 && s.altitudeFt <= 0.0;
    s.trackTrue = s.headingTrue;
    s.indicatedAirspeedKts = s.groundSpeedKts;
    return s;
}

// Appends one value per defined datum, in the definition's order. Each case fills either text or
// number; the other stays empty or zero and is written if the datum's data type asks for it.
void World::appendData(Bytes& out, const std::vector<DefinedDatum>& definition,
                       const AircraftIdentity& identity, const AircraftState& state, bool isUser,
                       double t) const
{
    const UserFlight& user = m_scenario.user;
    const double magvar = user.magvar;
    ByteWriter w(out);
    for (const DefinedDatum& d : definition) {
        std::string text;
        double number = 0.0;
        switch (d.datum) {
        case Datum::Title:
            text = identity.title;
            break;
        case Datum::KohlsmanMb:
            number = user.kohlsmanMb;
            break;
        case Datum::IndicatedAltitude:
        case Datum::PlaneAltitude:
            number = state.altitudeFt;
            break;
        case Datum::PlaneLatitude:
            number = state.lat;
            break;
        case Datum::PlaneLongitude:
            number = state.lon;
            break;
        case Datum::HeadingGyro:
        case Datum::HeadingMagnetic:
            // Magnetic heading is true heading minus magvar, wrapped into 0..360; for example,
            // true 10 with magvar 15 gives 355. The gyro heading reports the same value.
            number = std::fmod(state.headingTrue - magvar + 360.0, 360.0);
            break;
        case Datum::HeadingTrue:
            number = state.headingTrue;
            break;
        case Datum::AtcId:
            text = identity.atcId;
            break;
        case Datum::AtcFlightNumber:
            text = identity.atcFlightNumber;
            break;
        case Datum::FromAirport:
            text = identity.fromAirport;
            break;
        case Datum::ToAirport:
            text = identity.toAirport;
            break;
        case Datum::OnParkingSpot:
            // These ATC flags are 1 only when the traffic state matches one of the listed names
            // exactly.
            number = stateIn(state.trafficState,
                             {"STATE_SLEEP", "STATE_SUPPORT_PREFLIGHT", "STATE_SUPPORT_POSTFLIGHT",
                              "STATE_WAIT_INIT_CONFIRM"});
            break;
        case Datum::ClearedTaxi:
            number =
                stateIn(state.trafficState, {"STATE_TAXI_FOR_TAKEOFF", "STATE_TAXI_TO_PARKING",
                                             "STATE_TAXI_ONTO_RUNWAY", "STATE_TAXI_HOLDSHORT"});
            break;
        case Datum::ClearedTakeoff:
            number = stateIn(state.trafficState, {"STATE_TAKEOFF", "STATE_SIMPLE_TAKEOFF"});
            break;
        case Datum::ClearedLanding:
            number = stateIn(state.trafficState,
                             {"STATE_LANDING", "STATE_LANDING_ROLLOUT", "STATE_TRAFFIC_PATTERN"});
            break;
        case Datum::ClearedIfr:
            // Unlike the other flags, this is 1 for every state except STATE_SLEEP.
            number = state.trafficState != "STATE_SLEEP";
            break;
        case Datum::AtcHeavy:
            number = identity.heavy ? 1 : 0;
            break;
        case Datum::AtcAirline:
            text = identity.atcAirline;
            break;
        case Datum::GpsWpPrevId:
            text = state.gpsPrev;
            break;
        case Datum::Category:
            text = identity.category;
            break;
        case Datum::AiTrafficState:
            text = state.trafficState;
            break;
        case Datum::Magvar:
            number = magvar;
            break;
        case Datum::AtcModel:
            text = identity.atcModel;
            break;
        case Datum::AtcType:
            text = identity.atcType;
            break;
        case Datum::GroundVelocity:
            number = state.groundSpeedKts;
            break;
        case Datum::GpsEta:
            // Time of day at arrival, in seconds, wrapped at midnight. For example, a start of
            // 82800, t = 1800 and ete = 3600 give 88200, which wraps to 1800. AI aircraft report
            // 0.
            number = isUser ? std::fmod(user.startTimeOfDay + t + state.eteSeconds, 86400.0) : 0.0;
            break;
        case Datum::GpsEte:
            number = isUser ? state.eteSeconds : 0.0;
            break;
        case Datum::AtcRunwayAirportName:
            // Reports the departure airport.
            text = identity.fromAirport;
            break;
        case Datum::NumberOfEngines:
            number = identity.engines;
            break;
        case Datum::EngineType:
            number = identity.engineType;
            break;
        case Datum::FuelTotalCapacity:
            number = identity.fuelCapacityGal;
            break;
        case Datum::FuelTotalQuantity:
            number = state.fuelQuantityGal;
            break;
        case Datum::GpsWpNextId:
            text = state.gpsNext;
            break;
        case Datum::AmbientWindDirection:
            number = user.windDirection;
            break;
        case Datum::AmbientWindVelocity:
            number = user.windSpeedKts;
            break;
        case Datum::SimOnGround:
            number = state.onGround ? 1 : 0;
            break;
        case Datum::AltAboveGround:
            number = state.heightAboveGroundFt;
            break;
        case Datum::VerticalSpeed:
            number = state.verticalSpeedFpm;
            break;
        case Datum::GForce:
            number = state.gForce;
            break;
        case Datum::GroundTrack:
            number = state.trackTrue;
            break;
        case Datum::AirspeedIndicated:
            number = state.indicatedAirspeedKts;
            break;
        case Datum::TouchdownNormalVelocity:
            number = state.touchdownNormalVelocityFpm;
            break;
        case Datum::AbsoluteTime:
            // The constant is the absolute time at midnight on the scenario's day; adding the
            // start time of day and the elapsed sim seconds gives the current absolute time.
            number = kAbsoluteTimeAtStart + user.startTimeOfDay + t;
            break;
        case Datum::EngineCombustion:
            number = state.enginesRunning ? 1 : 0;
            break;
        }
        // Every value is scaled here, including the zero left for text data.
        number *= d.unitFactor;
        switch (d.type) {
        case SIMCONNECT_DATATYPE_INT32:
            // The number goes through core::truncateToInt into a signed 32-bit value, and its bit
            // pattern is written as an unsigned 32-bit field.
            w.putU32(static_cast<std::uint32_t>(core::truncateToInt<std::int32_t>(number)));
            break;
        case SIMCONNECT_DATATYPE_INT64: {
            const auto v = static_cast<std::uint64_t>(core::truncateToInt<std::int64_t>(number));
            // The 64-bit value is written as two 32-bit halves, low first. For example, 2^32 + 5
            // is written as 5, then 1.
            w.putU32(static_cast<std::uint32_t>(v));
            w.putU32(static_cast<std::uint32_t>(v >> 32));
            break;
        }
        case SIMCONNECT_DATATYPE_FLOAT32:
            w.putF32(static_cast<float>(number));
            break;
        case SIMCONNECT_DATATYPE_FLOAT64:
            w.putF64(number);
            break;
        default:
            // Any data type other than the four numeric ones is written as text, in the field size
            // dataTypeSize gives for that type.
            w.putText(text, dataTypeSize(d.type));
            break;
        }
    }
}

} // namespace skelvane::sim

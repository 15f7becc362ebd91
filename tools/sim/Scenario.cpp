/*
 * Turns a scenario JSON document into a Scenario value and can also make random AI traffic for
 * one. parseScenario walks the root object section by section through a single Reader. The
 * Reader's helpers fill fields with defaults and keep only the first error, together with the JSON
 * path of the value at fault. Reading continues after an error, and that error is returned only
 * once the whole document has been read. loadScenario adds file reading and prefixes the file path
 * to any error. generateTraffic draws every aircraft from a seeded Mersenne Twister and cycles
 * them through knownTrafficStates, so a "generate" section always yields the same aircraft for the
 * same seed.
 */
#include "Scenario.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <random>

namespace skelvane::sim {

namespace {

// Reading errors carry the JSON path of the offending value.
struct Reader
{
    // The first error as "path: what". It stays empty as long as every value read has been
    // accepted, and the callers test exactly that.
    std::string error;

    // Only the first failure is stored, so later errors from the same bad input cannot overwrite
    // the one that started it. It always returns false.
    bool fail(const std::string& path, const std::string& what)
    {
        if (error.empty()) {
            error = path + ": " + what;
        }
        return false;
    }

    // A missing or null key gives `fallback`. A key that is present but holds a non-string records
    // an error and returns an empty string, not the fallback.
    std::string text(const QJsonObject& o, const char* key, const std::string& path,
                     const char* fallback = "")
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) {
            return fallback;
        }
        if (!v.isString()) {
            fail(path + "." + key, "expected a text");
            return {};
        }
        return v.toString().toStdString();
    }

    // `required` matters only for an absent or null key: then the key is an error, otherwise the
    // fallback is used silently. A present value that is not a finite double (text, true, an
    // object) is always an error and also yields the fallback.
    double number(const QJsonObject& o, const char* key, const std::string& path, double fallback,
                  bool required)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) {
            if (required) {
                fail(path + "." + key, "missing");
            }
            return fallback;
        }
        if (!v.isDouble() || !std::isfinite(v.toDouble())) {
            fail(path + "." + key, "expected a number");
            return fallback;
        }
        return v.toDouble();
    }

    // Absent gives false. An explicit null is not treated as absent here: isBool is false for it,
    // so an error is recorded and toBool returns false.
    bool boolean(const QJsonObject& o, const char* key, const std::string& path)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined()) {
            return false;
        }
        if (!v.isBool()) {
            fail(path + "." + key, "expected true or false");
        }
        return v.toBool();
    }

    // Both coordinates are required. A missing one records "missing" and reads 0, which passes the
    // range checks, so only one error is kept for it.
    void position(const QJsonObject& o, const std::string& path, double& lat, double& lon)
    {
        lat = number(o, "lat", path, 0.0, true);
        lon = number(o, "lon", path, 0.0, true);
        if (lat < -90 || lat > 90) {
            fail(path + ".lat", "outside -90..90");
        }
        if (lon < -180 || lon > 180) {
            fail(path + ".lon", "outside -180..180");
        }
    }

    // Every text defaults to empty except category, which defaults to "Airplane". Fuel quantity
    // defaults to the capacity read just before it, so an aircraft given only fuelCapacity 6300
    // starts with 6300. The casts truncate, so engines 2.7 becomes 2.
    AircraftIdentity identity(const QJsonObject& o, const std::string& path)
    {
        AircraftIdentity id;
        id.title = text(o, "title", path);
        id.atcId = text(o, "atcId", path);
        id.atcFlightNumber = text(o, "atcFlightNumber", path);
        id.atcAirline = text(o, "atcAirline", path);
        id.atcModel = text(o, "atcModel", path);
        id.atcType = text(o, "atcType", path);
        id.category = text(o, "category", path, "Airplane");
        id.fromAirport = text(o, "from", path);
        id.toAirport = text(o, "to", path);
        id.heavy = boolean(o, "heavy", path);
        id.engines = static_cast<int>(number(o, "engines", path, 2, false));
        id.engineType = static_cast<int>(number(o, "engineType", path, 1, false));
        id.fuelCapacityGal = number(o, "fuelCapacity", path, 0, false);
        id.fuelQuantityGal = number(o, "fuelQuantity", path, id.fuelCapacityGal, false);
        return id;
    }

    LandingScript landing(const QJsonObject& o, const std::string& path)
    {
        LandingScript l;
        l.airport = text(o, "airport", path);
        l.runway = text(o, "runway", path);
        if (l.airport.empty() || l.runway.empty()) {
            fail(path, "a landing needs an airport and a runway");
        }
        l.startHeightFt = number(o, "startHeightFt", path, l.startHeightFt, false);
        l.speedKts = number(o, "speedKts", path, l.speedKts, false);
        l.glideSlopeDeg = number(o, "glideSlopeDeg", path, l.glideSlopeDeg, false);
        l.flareHeightFt = number(o, "flareHeightFt", path, l.flareHeightFt, false);
        l.sinkRateFpm = number(o, "sinkRateFpm", path, l.sinkRateFpm, true);
        l.peakG = number(o, "peakG", path, l.peakG, true);
        l.floatSeconds = number(o, "floatSeconds", path, l.floatSeconds, false);
        l.floatSinkFpm = number(o, "floatSinkFpm", path, l.floatSinkFpm, false);
        l.touchdownDistanceM = number(o, "touchdownDistanceM", path, l.touchdownDistanceM, false);
        l.centreLineOffsetM = number(o, "centreLineOffsetM", path, l.centreLineOffsetM, false);
        l.brakingKtsPerS = number(o, "brakingKtsPerS", path, l.brakingKtsPerS, false);
        l.enginesOffAfterS = number(o, "enginesOffAfterS", path, l.enginesOffAfterS, false);
        const QJsonValue bounces = o.value(QLatin1String("bounceHeightsFt"));
        if (!bounces.isUndefined() && !bounces.isArray()) {
            fail(path + ".bounceHeightsFt", "expected a list of heights");
        }
        const QJsonArray heights = bounces.toArray();
        for (int i = 0; i < heights.size(); ++i) {
            if (!heights.at(i).isDouble()) {
                fail(path + ".bounceHeightsFt[" + std::to_string(i) + "]", "expected a number");
            }
            l.bounceHeightsFt.push_back(heights.at(i).toDouble());
        }
        return l;
    }

    // A non-object element becomes an empty object through toObject, so it fails on the required
    // t, lat and lon. An empty array is an error, reported on the track path itself.
    std::vector<TrackPoint> track(const QJsonArray& array, const std::string& path)
    {
        std::vector<TrackPoint> points;
        for (int i = 0; i < array.size(); ++i) {
            const std::string p = path + "[" + std::to_string(i) + "]";
            const QJsonObject o = array.at(i).toObject();
            TrackPoint tp;
            tp.t = number(o, "t", p, 0, true);
            position(o, p, tp.lat, tp.lon);
            tp.altitudeFt = number(o, "altitude", p, 0, false);
            tp.speedKts = number(o, "speed", p, 0, false);
            tp.heading = number(o, "heading", p, -1, false);
            // A point without "state" inherits the previous point's state, so a track need only
            // name a state where it changes. The first point defaults to empty.
            tp.state = text(o, "state", p, points.empty() ? "" : points.back().state.c_str());
            // Equal times are accepted: t of 0, 300, 300 passes, but 0, 300, 200 fails at [2].t.
            if (!points.empty() && tp.t < points.back().t) {
                fail(p + ".t", "track times must not go backwards");
            }
            points.push_back(std::move(tp));
        }
        if (points.empty()) {
            fail(path, "a track needs at least one point");
        }
        return points;
    }
};

// The match is case-insensitive, so "SimStart" and "SIMSTART" both give SimStart. A missing or
// non-string "event" converts to an empty string and gives nullopt.
std::optional<SimEvent> eventByName(const QString& name)
{
    const QString n = name.toLower();
    if (n == u"simstart") {
        return SimEvent::SimStart;
    }
    if (n == u"simstop") {
        return SimEvent::SimStop;
    }
    if (n == u"pause") {
        return SimEvent::Pause;
    }
    if (n == u"resume") {
        return SimEvent::Resume;
    }
    if (n == u"quit") {
        return SimEvent::Quit;
    }
    if (n == u"freeze") {
        return SimEvent::Freeze;
    }
    return std::nullopt;
}

} // namespace

// The list is built once as a function-local static. generateTraffic picks states by index into
// it, so its order decides which states a generated aircraft passes through.
const std::vector<std::string>& knownTrafficStates()
{
    static const std::vector<std::string> states = {
        "STATE_ENROUTE_AS_FILED",
        "STATE_SLEEP",
        "STATE_PUSH_BACK_CONTINUE",
        "STATE_PUSH_BACK_BEGIN",
        "STATE_IFR_CLEARANCE",
        "STATE_TRAFFIC_PATTERN",
        "STATE_GO_ARROUND",
        "STATE_LANDING",
        "STATE_LANDING_ROLLOUT",
        "STATE_TAXI_FOR_TAKEOFF",
        "STATE_TAXI_TO_PARKING",
        "STATE_SIMPLE_TAKEOFF",
        "STATE_TAKEOFF",
        "STATE_TAXI_ONTO_RUNWAY",
        "STATE_SUPPORT_PREFLIGHT",
        "STATE_SUPPORT_POSTFLIGHT",
        "STATE_WAIT_INIT_CONFIRM",
        "STATE_SIMPLE_FLIGHT",
        "STATE_PRE_TAXI_FOR_TAKEOFF",
        "STATE_TAXI_HOLDSHORT",
    };
    return states;
}

// Malformed JSON or a non-object root returns at once, with the byte offset where relevant. Field
// errors collect in the Reader, and only the first is returned, prefixed with "scenario ", after
// everything has been read.
core::Result<Scenario> parseScenario(const QByteArray& json)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return core::Error{"scenario is not valid JSON at offset " +
                           std::to_string(parseError.offset) + ": " +
                           parseError.errorString().toStdString()};
    }
    if (!doc.isObject()) {
        return core::Error{"scenario: the top level must be an object"};
    }
    const QJsonObject root = doc.object();
    Reader r;
    Scenario s;
    s.name = r.text(root, "name", "scenario");

    // A missing "user" becomes an empty object, so every default applies and the only error left
    // is the empty route.
    const QJsonObject user = root.value(QLatin1String("user")).toObject();
    s.user.identity = r.identity(user, "user");
    s.user.fuelBurnGph = r.number(user, "fuelBurnGph", "user", 0, false);
    s.user.kohlsmanMb = r.number(user, "kohlsman", "user", 1013.25, false);
    s.user.magvar = r.number(user, "magvar", "user", 0, false);
    const QJsonObject wind = user.value(QLatin1String("wind")).toObject();
    s.user.windDirection = r.number(wind, "direction", "user.wind", 0, false);
    s.user.windSpeedKts = r.number(wind, "speed", "user.wind", 0, false);
    // 12 × 3600 = 43200 seconds, which is noon.
    s.user.startTimeOfDay = r.number(user, "startTimeOfDay", "user", 12 * 3600.0, false);
    const QJsonArray route = user.value(QLatin1String("route")).toArray();
    for (int i = 0; i < route.size(); ++i) {
        const std::string p = "user.route[" + std::to_string(i) + "]";
        const QJsonObject o = route.at(i).toObject();
        RouteWaypoint wp;
        wp.ident = r.text(o, "ident", p);
        wp.type = r.text(o, "type", p, "U");
        r.position(o, p, wp.lat, wp.lon);
        wp.altitudeFt = r.number(o, "altitude", p, 0, false);
        wp.speedKts = r.number(o, "speed", p, 0, false);
        // The last waypoint may have speed 0 because no leg leaves it. For example, a
        // three-waypoint route needs speeds only at [0] and [1].
        if (i + 1 < route.size() && wp.speedKts <= 0) {
            r.fail(p + ".speed", "every waypoint but the last needs a speed above 0");
        }
        s.user.route.push_back(std::move(wp));
    }
    if (s.user.route.empty()) {
        r.fail("user.route", "the user flight needs at least one waypoint");
    }
    // The test is presence, not content, so "landing": null still produces a landing; its empty
    // object then fails the airport-and-runway check.
    if (user.contains(QLatin1String("landing"))) {
        s.user.landing = r.landing(user.value(QLatin1String("landing")).toObject(), "user.landing");
    }

    const QJsonArray ai = root.value(QLatin1String("ai")).toArray();
    for (int i = 0; i < ai.size(); ++i) {
        const std::string p = "ai[" + std::to_string(i) + "]";
        const QJsonObject o = ai.at(i).toObject();
        AiAircraft aircraft;
        aircraft.identity = r.identity(o, p);
        aircraft.track = r.track(o.value(QLatin1String("track")).toArray(), p + ".track");
        s.ai.push_back(std::move(aircraft));
    }

    // count is required, and a fractional count is truncated by the cast (12.9 gives 12).
    if (root.contains(QLatin1String("generate"))) {
        const QJsonObject g = root.value(QLatin1String("generate")).toObject();
        const double count = r.number(g, "count", "generate", 0, true);
        if (count < 0 || count > 100000) {
            r.fail("generate.count", "must be from 0 to 100000");
        }
        const double seed = r.number(g, "seed", "generate", 1, false);
        double lat = 0, lon = 0;
        r.position(g, "generate", lat, lon);
        const double radius = r.number(g, "radiusKm", "generate", 150, false);
        // Generation runs only if no error has been recorded anywhere so far, so a rejected
        // document never builds up to 100000 aircraft. Generated aircraft are appended after the
        // listed "ai" entries, so those keep their indexes.
        if (r.error.empty()) {
            auto generated = generateTraffic(static_cast<int>(count),
                                             static_cast<std::uint32_t>(seed), lat, lon, radius);
            std::move(generated.begin(), generated.end(), std::back_inserter(s.ai));
        }
    }

    const QJsonArray events = root.value(QLatin1String("events")).toArray();
    for (int i = 0; i < events.size(); ++i) {
        const std::string p = "events[" + std::to_string(i) + "]";
        const QJsonObject o = events.at(i).toObject();
        TimedEvent e;
        e.t = r.number(o, "t", p, 0, true);
        const auto kind = eventByName(o.value(QLatin1String("event")).toString());
        if (!kind) {
            r.fail(p + ".event", "expected SimStart, SimStop, Pause, Resume, Quit or Freeze");
        } else {
            e.event = *kind;
        }
        // An event with an unknown name is still pushed with the default SimStart, but the
        // recorded error makes the whole parse fail.
        s.events.push_back(e);
    }
    // stable_sort keeps file order among events with the same t, so a Pause listed before a
    // Resume, both at t 10, fire in that order.
    std::stable_sort(s.events.begin(), s.events.end(),
                     [](const auto& a, const auto& b) { return a.t < b.t; });

    if (!r.error.empty()) {
        return core::Error{"scenario " + r.error};
    }
    return s;
}

core::Result<Scenario> loadScenario(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return core::Error{"cannot read scenario " + path.toStdString() + ": " +
                           file.errorString().toStdString()};
    }
    // Parse errors come back as "<path>: scenario ..." so the console shows which file failed.
    auto scenario = parseScenario(file.readAll());
    if (!scenario) {
        return core::Error{path.toStdString() + ": " + scenario.error()};
    }
    return scenario;
}

// Each aircraft takes its random draws in a fixed order, so the same count, seed and centre
// reproduce the same list. Inserting or reordering a draw changes every aircraft after it.
std::vector<AiAircraft> generateTraffic(int count, std::uint32_t seed, double centerLat,
                                        double centerLon, double radiusKm)
{
    static const char* airlines[][3] = {
        {"Air France", "AFR", "A20N"}, {"easyJet", "EZY", "A319"},
        {"Lufthansa", "DLH", "A321"},  {"Volotea", "VOE", "B712"},
        {"KLM", "KLM", "B738"},        {"Swiss", "SWR", "BCS3"},
        {"Ryanair", "RYR", "B738"},    {"British Airways", "BAW", "A320"},
        {"HOP!", "HOP", "E190"},       {"Iberia", "IBE", "A20N"},
    };
    static const char* airports[] = {"LFLL", "LFPG", "LFPO", "LFMN", "LFML",
                                     "LSGG", "EGLL", "EHAM", "LEMD", "EDDF"};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto& states = knownTrafficStates();
    const double kmPerDegLat = 111.32;
    std::vector<AiAircraft> out;
    out.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        // `rng() % size` picks a row. The title, codes and model texts are built from that one
        // row, so they stay consistent with each other.
        const auto& airline = airlines[rng() % std::size(airlines)];
        AiAircraft a;
        const int flight = 100 + static_cast<int>(rng() % 8900);
        a.identity.title = std::string(airline[0]) + " " + airline[2];
        // The "-i" suffix keeps atcId distinct even when two aircraft draw the same airline and
        // flight number.
        a.identity.atcId =
            std::string(airline[1]) + std::to_string(flight) + "-" + std::to_string(i);
        a.identity.atcFlightNumber = std::to_string(flight);
        a.identity.atcAirline = airline[0];
        a.identity.atcModel = std::string("TT:ATCCOM.AC_MODEL_") + airline[2] + ".0.text";
        a.identity.atcType = "TT:ATCCOM.ATC_NAME " + std::string(airline[0]) + ".0.text";
        // Origin and destination are drawn independently, so they can be the same airport.
        a.identity.fromAirport = airports[rng() % std::size(airports)];
        a.identity.toAirport = airports[rng() % std::size(airports)];
        a.identity.fuelCapacityGal = 6300;
        // Fuel falls between 3000 and 6000 gallons, always below the 6300 capacity.
        a.identity.fuelQuantityGal = 3000 + 3000 * unit(rng);
        // Start somewhere in the disc, fly straight for ten minutes through three states.
        const double r = radiusKm * std::sqrt(unit(rng));
        const double angle = 2 * M_PI * unit(rng);
        const double lat = centerLat + r * std::cos(angle) / kmPerDegLat;
        // A degree of longitude shrinks with cos(latitude). At 60° one kilometre spans twice as
        // many degrees of longitude as at the equator.
        const double lon =
            centerLon + r * std::sin(angle) / (kmPerDegLat * std::cos(centerLat * M_PI / 180));
        const double course = 360 * unit(rng);
        // Speed ranges from 120 to 470 knots and altitude from 1000 to 37000 feet.
        const double speed = 120 + 350 * unit(rng);
        const double altitude = 1000 + 36000 * unit(rng);
        // Distance covered in ten minutes: knots × 1.852 gives km/h, and × 600/3600 gives km. For
        // example, 300 knots gives 92.6 km.
        const double legKm = speed * 1.852 * 600 / 3600;
        // The starting state is i × 3 modulo the state count. With 20 states, aircraft 0 gets
        // states 0, 1 and 2, aircraft 1 gets 3, 4 and 5, and aircraft 7 starts at 21 % 20 = 1.
        const std::size_t first = (static_cast<std::size_t>(i) * 3) % states.size();
        for (int k = 0; k < 3; ++k) {
            TrackPoint p;
            // The three points are at t = 0, 300 and 600 seconds, at the start, the middle and the
            // end of the leg.
            p.t = k * 300.0;
            const double along = legKm * k / 2.0;
            p.lat = lat + along * std::cos(course * M_PI / 180) / kmPerDegLat;
            // Uses the start point's latitude for the longitude scale, matching the scale used
            // when placing the start point.
            p.lon = lon + along * std::sin(course * M_PI / 180) /
                              (kmPerDegLat * std::cos(lat * M_PI / 180));
            p.altitudeFt = altitude;
            p.speedKts = speed;
            p.heading = course;
            p.state = states[(first + static_cast<std::size_t>(k)) % states.size()];
            a.track.push_back(std::move(p));
        }
        out.push_back(std::move(a));
    }
    return out;
}

} // namespace skelvane::sim

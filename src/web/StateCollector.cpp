/*
 * Turns the program's tables and map markers into the web page's entities in two steps. gather()
 * copies what is visible into a GatheredState: the own aircraft, traffic, players with their route
 * lines, airports with runways, flight-plan waypoints, and the view's labels and tile source.
 * encode() then writes each item as an id paired with one JSON object text in a Snapshot, and
 * calls finish() last. Ids are a kind prefix ("t:", "p:", "a:", "r:") followed by the key, or the
 * fixed "own", "plan" and "view". The helpers above them write the shared pieces: position,
 * colour, pen name, surface letter and runway list.
 */
#include "skelvane/web/StateCollector.h"

#include <QByteArray>

#include <algorithm>

namespace skelvane::web {

namespace {

// Appends the key's UTF-8 bytes to the prefix, so prefix "t:" and key "N123" give "t:N123"; gather
// drops aircraft and airports whose key is empty, so their ids never end at the bare prefix.
std::string idOf(std::string_view prefix, const QString& key)
{
    std::string id(prefix);
    const QByteArray utf8 = key.toUtf8();
    id.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    return id;
}

// Writes "lat" and "lon" with a comma only between them; callers add the commas before and after.
void position(JsonOut& json, const core::GeoPoint& p)
{
    json.key("lat").number(p.lat, kPositionDecimals).raw(",");
    json.key("lon").number(p.lon, kPositionDecimals);
}

// Writes lowercase "#rrggbb" without alpha, each channel's high and low nibble picking a hex
// digit: red 255, green 128, blue 0 give "#ff8000".
void colour(JsonOut& json, const char* name, QRgb rgb)
{
    static constexpr char kHex[] = "0123456789abcdef";
    // Seven characters are filled and the view takes exactly seven, so no terminator is needed.
    char text[8] = {'#'};
    const unsigned values[3] = {
        static_cast<unsigned>(qRed(rgb)),
        static_cast<unsigned>(qGreen(rgb)),
        static_cast<unsigned>(qBlue(rgb)),
    };
    for (int i = 0; i < 3; ++i) {
        text[1 + 2 * i] = kHex[values[i] >> 4];
        text[2 + 2 * i] = kHex[values[i] & 0xF];
    }
    json.key(name).string(std::string_view(text, 7));
}

// Solid, and any value not listed, fall through to "solid".
const char* penName(map::PenStyle style)
{
    switch (style) {
    case map::PenStyle::Dash:
        return "dash";
    case map::PenStyle::Dot:
        return "dot";
    case map::PenStyle::DashDot:
        return "dashdot";
    case map::PenStyle::Solid:
        break;
    }
    return "solid";
}

// Unknown, and any value not listed, fall through to 'u'.
char surfaceLetter(map::SurfaceClass surface)
{
    switch (surface) {
    case map::SurfaceClass::Hard:
        return 'h';
    case map::SurfaceClass::Soft:
        return 's';
    case map::SurfaceClass::Water:
        return 'w';
    case map::SurfaceClass::Unknown:
        break;
    }
    return 'u';
}

// "rwy":[{"e":[[lat,lon,"17L",displacedM],[lat,lon,"35R",displacedM]],"w":widthM,"s":"h",
// "lit":true},...]: what the page draws a runway from (the details come from the program).
void runways(JsonOut& json, const map::RunwayList& list)
{
    json.key("rwy").raw("[");
    bool first = true;
    for (const map::Runway& r : list) {
        json.raw(first ? "{\"e\":[" : ",{\"e\":[");
        first = false;
        // Each runway has exactly two ends; their positions get one decimal more than markers and
        // route points, and the displaced threshold is converted from feet to metres with one
        // decimal.
        for (std::size_t i = 0; i < 2; ++i) {
            const map::RunwayEnd& e = r.ends[i];
            json.raw(i == 0 ? "[" : ",[")
                .number(e.position.lat, kPositionDecimals + 1)
                .raw(",")
                .number(e.position.lon, kPositionDecimals + 1)
                .raw(",")
                .string(QStringView(e.designator))
                .raw(",")
                .number(e.displacedThresholdFt * map::kFeetToMetres, 1)
                .raw("]");
        }
        const char surface[2] = {surfaceLetter(map::surfaceClass(r.surface)), '\0'};
        // "]," closes the ends array before the width.
        json.raw("],").key("w").number(map::runwayWidthM(r), 1).raw(",");
        json.key("s").string(std::string_view(surface, 1)).raw(",");
        json.key("lit").raw(r.lighted ? "true" : "false").raw("}");
    }
    json.raw("]");
}

// Takes the list by value and appends the main line at the end only when it is set and not already
// listed: [A,B] with main C gives [A,B,C], with main B stays [A,B].
std::vector<core::LineHandle> withMainLine(std::vector<core::LineHandle> lines,
                                           core::LineHandle main)
{
    if (!main.isNull() && std::find(lines.begin(), lines.end(), main) == lines.end()) {
        lines.push_back(main);
    }
    return lines;
}

// Shared by traffic ('t') and players ('p'): the kind fills both the "k" field and the id prefix,
// and unlike the own aircraft these also carry "alt" and "pos".
void encodeAircraft(Snapshot& out, const GatheredState::Mark& m, char kind)
{
    const char prefix[3] = {kind, ':', '\0'};
    std::string text;
    JsonOut json(text);
    json.raw(kind == 't' ? "{\"k\":\"t\"," : "{\"k\":\"p\",");
    position(json, m.position);
    json.raw(",").key("hdg").number(m.angle).raw(",");
    json.key("icon").number(m.icon).raw(",");
    colour(json, "color", m.color);
    json.raw(",").key("flat").raw(m.flat ? "true" : "false");
    json.raw(",").key("alt").number(m.altitude).raw(",");
    json.key("pos").number(m.pos).raw(",");
    json.key("label").string(QStringView(m.label)).raw("}");
    out.entities.emplace_back(idOf(prefix, m.key), std::move(text));
}

} // namespace

// Routes are gathered in a fixed order, the own aircraft's first and then each player's right
// after its mark; traffic passes no route list, so AI lines are never gathered. encode's per-owner
// numbering depends on each owner's lines staying together.
GatheredState StateCollector::gather() const
{
    GatheredState s;
    // With no marker, or a hidden one, s.own stays empty and encode writes no "own" entity.
    if (const map::Marker* own = m_s.map.marker(m_s.ownMarker); own && own->visible) {
        GatheredState::Mark m;
        m.position = own->position;
        m.angle = own->angle;
        m.icon = own->icon;
        m.color = own->color.rgb();
        m.flat = own->iconStyle == map::IconStyle::Flat;
        m.label = own->description;
        s.own = std::move(m);
    }
    gatherRoutes(QStringLiteral("own"),
                 withMainLine(m_s.tables.OwnAircraft.routeLines, m_s.tables.OwnAircraft.Line),
                 s.routes);
    gatherAircraft(m_s.tables.TabAI, s.traffic, nullptr);
    gatherAircraft(m_s.tables.TabPlayers, s.players, &s.routes);
    // Reserves the whole table although hidden rows and rows without ICAO are skipped.
    s.airports.reserve(static_cast<std::size_t>(m_s.tables.TabAirports.size()));
    for (const tracking::AIRPORT_STRUCT& r : m_s.tables.TabAirports) {
        const map::Marker* m = m_s.map.marker(r.Marker);
        if (!m || !m->visible || r.ICAO.isEmpty()) {
            continue;
        }
        GatheredState::Mark a;
        a.key = r.ICAO;
        a.position = m->position;
        a.angle = m->angle;
        a.label = m->description;
        // An airport is pinned only when its Pos equals kPinnedAirport.
        a.pinned = r.Pos == tracking::kPinnedAirport;
        a.runways = m->runways;
        s.airports.push_back(std::move(a));
    }
    const flightplan::FlightPlanTable& plan = m_s.tables.TabFlightPlan;
    s.plan.reserve(static_cast<std::size_t>(plan.size()));
    // Waypoints pair with m_s.plan.rows by index; one past the end of rows gets imageIndex -1.
    for (qsizetype i = 0; i < plan.size(); ++i) {
        const flightplan::FLIGHT_PLAN& w = plan[i];
        s.plan.push_back({w.ICAO,
                          {w.Clati, w.CLongi},
                          w.CAlti,
                          i < m_s.plan.rows.size() ? m_s.plan.rows[i].imageIndex : -1});
    }
    s.remaining = m_s.view.remainingLabel();
    s.direct = m_s.view.directLabel();
    s.total = m_s.view.totalLabel();
    // The tile source is picked from the map and the endpoints; "tiles" records whether it is
    // available right now.
    const map::TileSource source = map::tileSourceFor(m_s.map, m_s.endpoints);
    s.source = source.id;
    s.attribution = source.attribution;
    s.maxZoom = source.maxZoom;
    s.tiles = source.isAvailable();
    s.labels = m_s.view.descriptions();
    s.landing = m_s.view.landingReport();
    return s;
}

// Rows with no marker, a hidden marker or an empty ATC_ID give no mark and, for players, no
// routes.
void StateCollector::gatherAircraft(const tracking::AITable& table,
                                    std::vector<GatheredState::Mark>& out,
                                    std::vector<GatheredState::Route>* routes) const
{
    out.reserve(static_cast<std::size_t>(table.size()));
    for (const tracking::AI_STRUCT& r : table) {
        const map::Marker* m = m_s.map.marker(r.Marker);
        // Hidden markers (silent aircraft, "TRAFFIC SHOW" unticked) are not on the window either.
        if (!m || !m->visible || r.ATC_ID.isEmpty()) {
            continue;
        }
        GatheredState::Mark a;
        a.key = r.ATC_ID;
        a.position = m->position;
        a.angle = m->angle;
        a.icon = m->icon;
        a.color = m->color.rgb();
        a.flat = m->iconStyle == map::IconStyle::Flat;
        a.label = m->description;
        a.altitude = r.Altitude;
        a.pos = r.POS;
        out.push_back(std::move(a));
        // A player's lines get owner "p:<ATC_ID>", matching its entity id, so route ids read
        // "r:p:<ATC_ID>:<n>".
        if (routes) {
            gatherRoutes(QStringLiteral("p:") + r.ATC_ID, withMainLine(r.routeLines, r.Line),
                         *routes);
        }
    }
}

// Skips handles with no line, hidden lines and lines with fewer than two points.
void StateCollector::gatherRoutes(const QString& owner, const std::vector<core::LineHandle>& lines,
                                  std::vector<GatheredState::Route>& out) const
{
    for (const core::LineHandle handle : lines) {
        const map::Line* line = m_s.map.line(handle);
        if (!line || !line->visible || line->points.size() < 2) {
            continue;
        }
        out.push_back({owner, line->color.rgb(), line->weight, line->penStyle, line->points});
    }
}

// Entities come out in a fixed order: own, traffic, players, airports, routes, plan, view; the
// extra 3 in the reserve are for own, plan and view.
Snapshot StateCollector::encode(const GatheredState& s)
{
    Snapshot out;
    out.entities.reserve(s.traffic.size() + s.players.size() + s.airports.size() + s.routes.size() +
                         3);
    if (s.own) {
        std::string text;
        JsonOut json(text);
        json.raw("{\"k\":\"own\",");
        position(json, s.own->position);
        json.raw(",").key("hdg").number(s.own->angle).raw(",");
        json.key("icon").number(s.own->icon).raw(",");
        colour(json, "color", s.own->color);
        json.raw(",").key("flat").raw(s.own->flat ? "true" : "false").raw(",");
        json.key("label").string(QStringView(s.own->label)).raw("}");
        // The own aircraft has the fixed id "own" and, unlike traffic, no "alt" or "pos".
        out.entities.emplace_back("own", std::move(text));
    }
    for (const GatheredState::Mark& m : s.traffic) {
        encodeAircraft(out, m, 't');
    }
    for (const GatheredState::Mark& m : s.players) {
        encodeAircraft(out, m, 'p');
    }
    for (const GatheredState::Mark& a : s.airports) {
        std::string text;
        JsonOut json(text);
        json.raw("{\"k\":\"a\",");
        position(json, a.position);
        json.raw(",").key("hdg").number(a.angle).raw(",");
        json.key("code").string(QStringView(a.key)).raw(",");
        json.key("pin").raw(a.pinned ? "true" : "false").raw(",");
        // "rwy" appears only for a set, non-empty runway list, with its own trailing comma since
        // "label" follows.
        if (a.runways && !a.runways->empty()) {
            runways(json, *a.runways);
            json.raw(",");
        }
        json.key("label").string(QStringView(a.label)).raw("}");
        out.entities.emplace_back(idOf("a:", a.key), std::move(text));
    }
    // Route lines are numbered per owner, in the order the owner keeps them.
    QString owner;
    int n = 0;
    for (const GatheredState::Route& r : s.routes) {
        // The counter restarts whenever the owner changes: owners own, own, p:X give ids r:own:0,
        // r:own:1, r:p:X:0. An owner's lines must be contiguous, as gather makes them, or ids
        // repeat.
        n = r.owner == owner ? n + 1 : 0;
        owner = r.owner;
        std::string text;
        JsonOut json(text);
        json.raw("{\"k\":\"r\",").key("owner").string(QStringView(r.owner)).raw(",");
        colour(json, "color", r.color);
        json.raw(",").key("w").number(r.weight).raw(",");
        // The pen name is followed straight away by the opening of the "pts" array.
        json.key("pen").string(std::string_view(penName(r.pen))).raw(",\"pts\":[");
        bool first = true;
        for (const core::GeoPoint& p : r.points) {
            json.raw(first ? "[" : ",[")
                .number(p.lat, kPositionDecimals)
                .raw(",")
                .number(p.lon, kPositionDecimals)
                .raw("]");
            first = false;
        }
        json.raw("]}");
        out.entities.emplace_back(idOf("r:", r.owner) + ':' + std::to_string(n), std::move(text));
    }
    // The plan entity exists only with at least one waypoint; "next" and "prev" hold the id of the
    // last waypoint carrying that image, or an empty string when none does.
    if (!s.plan.empty()) {
        std::string text;
        JsonOut json(text);
        json.raw("{\"k\":\"plan\",\"wpts\":[");
        QString next;
        QString previous;
        bool first = true;
        for (const GatheredState::Waypoint& w : s.plan) {
            // Waypoints with any other image index get an empty mark.
            const char* mark = "";
            if (w.imageIndex == app::kRowImageNext) {
                mark = "next";
                next = w.id;
            } else if (w.imageIndex == app::kRowImagePrevious) {
                mark = "prev";
                previous = w.id;
            }
            json.raw(first ? "{" : ",{").key("id").string(QStringView(w.id)).raw(",");
            position(json, w.position);
            json.raw(",").key("alt").number(w.altitude).raw(",");
            json.key("mark").string(std::string_view(mark)).raw("}");
            first = false;
        }
        json.raw("],").key("next").string(QStringView(next)).raw(",");
        json.key("prev").string(QStringView(previous)).raw(",");
        json.key("rest").string(QStringView(s.remaining)).raw(",");
        json.key("dir").string(QStringView(s.direct)).raw(",");
        json.key("tot").string(QStringView(s.total)).raw("}");
        out.entities.emplace_back("plan", std::move(text));
    }
    // The view entity is written on every call, always last.
    std::string text;
    JsonOut json(text);
    json.raw("{\"k\":\"view\",").key("src").string(QStringView(s.source)).raw(",");
    json.key("maxz").number(s.maxZoom).raw(",");
    json.key("attr").string(QStringView(s.attribution)).raw(",");
    json.key("tiles").raw(s.tiles ? "true" : "false").raw(",");
    json.key("labels").raw(s.labels ? "true" : "false").raw(",");
    json.key("land").string(QStringView(s.landing)).raw("}");
    out.entities.emplace_back("view", std::move(text));
    // Called once every entity is in place.
    out.finish();
    return out;
}

} // namespace skelvane::web

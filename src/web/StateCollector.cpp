#include "skelvane/web/StateCollector.h"

#include <QByteArray>

#include <algorithm>

namespace skelvane::web {

namespace {

// About a metre: finer adds bytes a browser cannot show.
constexpr int kPositionDecimals = 5;

std::string idOf(std::string_view prefix, const QString& key)
{
    std::string id(prefix);
    const QByteArray utf8 = key.toUtf8();
    id.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    return id;
}

void position(JsonOut& json, const core::GeoPoint& p)
{
    json.key("lat").number(p.lat, kPositionDecimals).raw(",");
    json.key("lon").number(p.lon, kPositionDecimals);
}

void colour(JsonOut& json, const char* name, const QColor& c)
{
    const QByteArray hex = c.name(QColor::HexRgb).toLatin1();
    json.key(name).string(std::string_view(hex.constData(), static_cast<std::size_t>(hex.size())));
}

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

} // namespace

Snapshot StateCollector::collect() const
{
    Snapshot out;
    out.entities.reserve(static_cast<std::size_t>(m_s.tables.TabAI.size() +
                                                  m_s.tables.TabPlayers.size() +
                                                  m_s.tables.TabAirports.size()) +
                         16);
    if (const map::Marker* own = m_s.map.marker(m_s.ownMarker); own && own->visible) {
        std::string text;
        JsonOut json(text);
        json.raw("{\"k\":\"own\",");
        position(json, own->position);
        json.raw(",").key("hdg").number(own->angle).raw(",");
        json.key("label").string(QStringView(own->description)).raw("}");
        out.entities.emplace_back("own", std::move(text));
    }
    std::vector<core::LineHandle> ownLines = m_s.tables.OwnAircraft.routeLines;
    if (!m_s.tables.OwnAircraft.Line.isNull() &&
        std::find(ownLines.begin(), ownLines.end(), m_s.tables.OwnAircraft.Line) ==
            ownLines.end()) {
        ownLines.push_back(m_s.tables.OwnAircraft.Line);
    }
    addRoutes(out, "own", ownLines);
    addAircraft(out, m_s.tables.TabAI, 't');
    addAircraft(out, m_s.tables.TabPlayers, 'p');
    addAirports(out);
    addPlan(out);
    addView(out);
    out.finish();
    return out;
}

void StateCollector::addAircraft(Snapshot& out, const tracking::AITable& table, char kind) const
{
    const char prefix[3] = {kind, ':', '\0'};
    for (const tracking::AI_STRUCT& r : table) {
        const map::Marker* m = m_s.map.marker(r.Marker);
        // Hidden markers (silent aircraft, "TRAFFIC SHOW" unticked) are not on the window either.
        if (!m || !m->visible || r.ATC_ID.isEmpty()) {
            continue;
        }
        std::string id = idOf(prefix, r.ATC_ID);
        std::string text;
        JsonOut json(text);
        json.raw(kind == 't' ? "{\"k\":\"t\"," : "{\"k\":\"p\",");
        position(json, m->position);
        json.raw(",").key("hdg").number(m->angle).raw(",");
        json.key("icon").number(m->icon).raw(",");
        colour(json, "color", m->color);
        json.raw(",").key("flat").raw(m->iconStyle == map::IconStyle::Flat ? "true" : "false");
        json.raw(",").key("alt").number(r.Altitude).raw(",");
        json.key("pos").number(r.POS).raw(",");
        json.key("label").string(QStringView(m->description)).raw("}");
        out.entities.emplace_back(id, std::move(text));
        if (kind == 'p') {
            std::vector<core::LineHandle> lines = r.routeLines;
            if (!r.Line.isNull() && std::find(lines.begin(), lines.end(), r.Line) == lines.end()) {
                lines.push_back(r.Line);
            }
            addRoutes(out, id, lines);
        }
    }
}

void StateCollector::addRoutes(Snapshot& out, const std::string& owner,
                               const std::vector<core::LineHandle>& lines) const
{
    int n = 0;
    for (const core::LineHandle handle : lines) {
        const map::Line* line = m_s.map.line(handle);
        if (!line || !line->visible || line->points.size() < 2) {
            continue;
        }
        std::string text;
        JsonOut json(text);
        json.raw("{\"k\":\"r\",").key("owner").string(std::string_view(owner)).raw(",");
        colour(json, "color", line->color);
        json.raw(",").key("w").number(line->weight).raw(",");
        json.key("pen").string(std::string_view(penName(line->penStyle))).raw(",\"pts\":[");
        bool first = true;
        for (const core::GeoPoint& p : line->points) {
            json.raw(first ? "[" : ",[")
                .number(p.lat, kPositionDecimals)
                .raw(",")
                .number(p.lon, kPositionDecimals)
                .raw("]");
            first = false;
        }
        json.raw("]}");
        out.entities.emplace_back("r:" + owner + ':' + std::to_string(n++), std::move(text));
    }
}

void StateCollector::addAirports(Snapshot& out) const
{
    const tracking::AirportTable& table = m_s.tables.TabAirports;
    for (const tracking::AIRPORT_STRUCT& r : table) {
        const map::Marker* m = m_s.map.marker(r.Marker);
        if (!m || !m->visible || r.ICAO.isEmpty()) {
            continue;
        }
        std::string text;
        JsonOut json(text);
        json.raw("{\"k\":\"a\",");
        position(json, m->position);
        json.raw(",").key("hdg").number(m->angle).raw(",");
        json.key("code").string(QStringView(r.ICAO)).raw(",");
        json.key("pin").raw(r.Pos == tracking::kPinnedAirport ? "true" : "false").raw(",");
        json.key("label").string(QStringView(m->description)).raw("}");
        out.entities.emplace_back(idOf("a:", r.ICAO), std::move(text));
    }
}

void StateCollector::addPlan(Snapshot& out) const
{
    const flightplan::FlightPlanTable& plan = m_s.tables.TabFlightPlan;
    if (plan.isEmpty()) {
        return;
    }
    std::string text;
    JsonOut json(text);
    json.raw("{\"k\":\"plan\",\"wpts\":[");
    QString next;
    QString previous;
    for (qsizetype i = 0; i < plan.size(); ++i) {
        const flightplan::FLIGHT_PLAN& w = plan[i];
        const int image = i < m_s.plan.rows.size() ? m_s.plan.rows[i].imageIndex : -1;
        const char* mark = "";
        if (image == app::kRowImageNext) {
            mark = "next";
            next = w.ICAO;
        } else if (image == app::kRowImagePrevious) {
            mark = "prev";
            previous = w.ICAO;
        }
        json.raw(i == 0 ? "{" : ",{").key("id").string(QStringView(w.ICAO)).raw(",");
        position(json, {w.Clati, w.CLongi});
        json.raw(",").key("alt").number(w.CAlti).raw(",");
        json.key("mark").string(std::string_view(mark)).raw("}");
    }
    json.raw("],").key("next").string(QStringView(next)).raw(",");
    json.key("prev").string(QStringView(previous)).raw(",");
    json.key("rest").string(QStringView(m_s.view.remainingLabel())).raw(",");
    json.key("dir").string(QStringView(m_s.view.directLabel())).raw(",");
    json.key("tot").string(QStringView(m_s.view.totalLabel())).raw("}");
    out.entities.emplace_back("plan", std::move(text));
}

void StateCollector::addView(Snapshot& out) const
{
    const map::TileSource source = map::tileSourceFor(m_s.map, m_s.endpoints);
    std::string text;
    JsonOut json(text);
    json.raw("{\"k\":\"view\",").key("src").string(QStringView(source.id)).raw(",");
    json.key("maxz").number(source.maxZoom).raw(",");
    json.key("attr").string(QStringView(source.attribution)).raw(",");
    json.key("tiles").raw(source.isAvailable() ? "true" : "false").raw(",");
    json.key("labels").raw(m_s.view.descriptions() ? "true" : "false").raw("}");
    out.entities.emplace_back("view", std::move(text));
}

} // namespace skelvane::web

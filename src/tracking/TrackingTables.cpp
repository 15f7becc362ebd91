#include "skelvane/tracking/TrackingTables.h"

namespace skelvane::tracking {

namespace {

const QColor kNewAircraftColor(128, 0, 0);
const QColor kHoverColor(128, 128, 0);
const QColor kBorderColor(0, 0, 0);
const QColor kAirportColor(0, 0, 170);
constexpr int kTrafficIcon = 3;
constexpr int kPlayerIcon = 1;
constexpr int kAirportIcon = 0;
constexpr double kAirportScale = 0.5;

QString bracketed(const QString& icao, const QString& label)
{
    return icao + QStringLiteral(" (") + label + QLatin1Char(')');
}

} // namespace

TrackingTables::TrackingTables(const core::Clock& clock)
    : m_clock(clock)
{}

int TrackingTables::findOrAddAircraft(AITable& table, const QString& key, int icon, map::Map& map)
{
    if (const int known = table.indexOf(key); known >= 0) {
        return known;
    }
    // A reused slot keeps every field and its marker as they are: the caller overwrites them.
    if (const int stale = table.firstStale(m_clock.now()); stale >= 0) {
        return stale;
    }
    AI_STRUCT entry;
    entry.Marker = map.addMarker(0, 0);
    map.setIconStyle(entry.Marker, map::IconStyle::Flat);
    map.setColor(entry.Marker, kNewAircraftColor);
    map.setHoverColor(entry.Marker, kHoverColor);
    map.setBorderColor(entry.Marker, kBorderColor);
    map.setIcon(entry.Marker, icon);
    return table.append(std::move(entry));
}

int TrackingTables::FindOrAddAI(const QString& atcId, std::uint32_t, map::Map& map)
{
    return findOrAddAircraft(TabAI, atcId, kTrafficIcon, map);
}

int TrackingTables::FindOrAddPlayer(const QString& playerId, int, map::Map& map)
{
    return findOrAddAircraft(TabPlayers, playerId, kPlayerIcon, map);
}

int TrackingTables::FindOrAddAirport(const QString& icao, const QString& label,
                                     std::int32_t heading, double latitude, double longitude,
                                     map::Map& map)
{
    const core::TimePoint now = m_clock.now();
    const QString description = label.isEmpty() ? icao : bracketed(icao, label);

    if (const int known = TabAirports.indexOf(icao); known >= 0) {
        TabAirports.modify(known, [&](AIRPORT_STRUCT& e) { e.DernierTime = now; });
        const AIRPORT_STRUCT& entry = TabAirports[known];
        // A route endpoint keeps its route label; an ordinary airport takes the bracketed form
        // even for an empty label. Position and angle stay where they are.
        if (entry.Pos != kPinnedAirport) {
            map.setDescription(entry.Marker, bracketed(icao, label));
        }
        return known;
    }

    if (const int stale = TabAirports.firstStale(now); stale >= 0) {
        TabAirports.modify(stale, [&](AIRPORT_STRUCT& e) {
            e.DernierTime = now;
            e.ICAO = icao;
            e.Pos = 0;
        });
        // Style, icon, colour, scale and visibility stay as the previous airport left them.
        const core::MarkerHandle marker = TabAirports[stale].Marker;
        map.setPosition(marker, latitude, longitude);
        map.setAngle(marker, heading);
        map.setDescription(marker, description);
        // The runways were the previous airport's: the nearby search gives this one's.
        map.setRunways(marker, nullptr);
        return stale;
    }

    AIRPORT_STRUCT entry;
    entry.ICAO = icao;
    entry.Marker = map.addMarker(latitude, longitude);
    map.setIconStyle(entry.Marker, map::IconStyle::Flat);
    map.setColor(entry.Marker, kAirportColor);
    map.setHoverColor(entry.Marker, kHoverColor);
    map.setBorderColor(entry.Marker, kBorderColor);
    map.setIcon(entry.Marker, kAirportIcon);
    map.setScale(entry.Marker, kAirportScale);
    map.setAngle(entry.Marker, heading);
    entry.Pos = 0;
    entry.DernierTime = now;
    map.setDescription(entry.Marker, description);
    return TabAirports.append(std::move(entry));
}

void TrackingTables::ClearTrackedShapes(map::Map& map)
{
    for (const AI_STRUCT& entry : TabAI) {
        map.remove(entry.Marker);
    }
    TabAI.clear();
    for (const AI_STRUCT& entry : TabPlayers) {
        // A player's route lines have no owner once the player is gone, and a player who comes
        // back draws them anew.
        map.remove(entry.Marker);
        map.remove(entry.Line);
        for (const core::LineHandle line : entry.routeLines) {
            map.remove(line);
        }
    }
    TabPlayers.clear();
    for (const AIRPORT_STRUCT& entry : TabAirports) {
        map.remove(entry.Marker);
    }
    TabAirports.clear();
    airportFacilities.clear();
}

} // namespace skelvane::tracking

/*
 * Builds a repeatable demo scene on a map::Map. styleMap applies the display settings, then
 * buildScene draws every random value from one QRandomGenerator with a fixed default seed, so the
 * same centre, SceneSize and seed give the same scene on every run. Shapes are added in a set
 * order: airports, traffic, route lines, flight plan, the user's route, and the user's own marker.
 * Route lines start at airports placed earlier in the same call. kStates and kAirlines supply the
 * colours, icon numbers and label texts of the traffic markers.
 */
#pragma once
// A busy map around a position, styled as the program styles its shapes: labelled traffic in
// every AI state, airports with their runway heading, route lines and a flight plan. Used by
// the screenshot tool and the frame-time benchmark.

#include "skelvane/map/Map.h"
#include "skelvane/map/MarkerSprites.h"

#include <QRandomGenerator>
#include <QString>

#include <array>

namespace skelvane::mapscene {

// How many shapes of each kind buildScene adds; route lines are drawn only when at least two
// airports exist.
struct SceneSize
{
    int traffic = 60;
    int airports = 12;
    int routes = 3;
    // Full widths in degrees of a box centred on the scene's centre: with spanLat 0.8, latitudes
    // fall within 0.4 degrees either side.
    double spanLat = 0.8; // the box the shapes are spread over
    double spanLon = 1.8;
};

struct TrafficState
{
    // An empty string means the label gets neither a speed nor a state line; the first entry uses
    // it.
    const char* words; // the state text as shown in a label
    QColor color;
    // The icon number passed to Map::setIcon for markers in this state.
    int icon;
};

inline const std::array<TrafficState, 8> kStates = {{
    {"", QColor(0x00, 0x80, 0x00), 9},
    {"SLEEP", QColor(0x88, 0x88, 0xAA), 6},
    {"PUSH BACK BEGIN", QColor(0xFF, 0xFF, 0x00), 3},
    {"TAKEOFF", QColor(0xFF, 0x00, 0x00), 5},
    {"LANDING", QColor(0x00, 0xFF, 0x00), 12},
    {"TAXI TO PARKING", QColor(0x80, 0x80, 0x00), 3},
    {"SUPPORT PREFLIGHT", QColor(0x00, 0x00, 0xFF), 11},
    {"IFR CLEARANCE", QColor(0x00, 0x80, 0x80), 9},
}};

inline const std::array<const char*, 8> kAirlines = {"AFR", "EZY", "DLH", "BAW",
                                                     "RYR", "SWR", "KLM", "IBE"};

// The start-up settings of the map: icon list, scale bar, labels, graticule.
inline void styleMap(map::Map& m)
{
    m.setIcons(map::mesIcones());
    map::ScaleBarSettings bar = m.scaleBar();
    bar.visible = true;
    bar.color = Qt::white;
    bar.shadow = false;
    m.setScaleBar(bar);
    map::GraticuleSettings g = m.graticule();
    g.visible = true;
    m.setGraticule(g);
}

// Fills the map; returns the user's own marker.
inline core::MarkerHandle buildScene(map::Map& m, core::GeoPoint centre, SceneSize size,
                                     quint32 seed = 20240)
{
    // Every later value comes from this generator in call order, so inserting or reordering a draw
    // changes every shape drawn after it.
    QRandomGenerator random(seed);
    // generateDouble gives [0, 1), and subtracting 0.5 centres the offset: with span 0.8 a point
    // lies at most 0.4 degrees from the centre.
    auto around = [&](double spanLat, double spanLon) {
        return core::GeoPoint{centre.lat + (random.generateDouble() - 0.5) * spanLat,
                              centre.lon + (random.generateDouble() - 0.5) * spanLon};
    };
    std::vector<core::GeoPoint> airports;
    for (int i = 0; i < size.airports; ++i) {
        const core::GeoPoint at = around(size.spanLat, size.spanLon);
        airports.push_back(at);
        const core::MarkerHandle a = m.addMarker(at.lat, at.lon);
        m.setIconStyle(a, map::IconStyle::Flat);
        m.setColor(a, QColor(0, 0, 170));
        m.setHoverColor(a, QColor(128, 128, 0));
        m.setIcon(a, 0);
        m.setScale(a, 0.5);
        // bounded(36) gives 0 to 35, so airport headings are multiples of 10 degrees from 0 to
        // 350.
        m.setAngle(a, static_cast<int>(random.bounded(36)) * 10);
        m.setDescription(
            a, QStringLiteral("LF%1 (Aérodrome %2)").arg(QChar(u'A' + i % 26)).arg(i + 1));
    }
    for (int i = 0; i < size.traffic; ++i) {
        const core::GeoPoint at = around(size.spanLat, size.spanLon);
        // Each traffic marker draws its state uniformly from the eight entries.
        const TrafficState& state = kStates[random.bounded(static_cast<quint32>(kStates.size()))];
        const core::MarkerHandle t = m.addMarker(at.lat, at.lon);
        m.setIconStyle(t, map::IconStyle::Flat);
        m.setColor(t, state.color);
        m.setHoverColor(t, QColor(128, 128, 0));
        m.setIcon(t, state.icon);
        m.setAngle(t, static_cast<int>(random.bounded(360)));
        // A non-empty state adds " 180Kts" and a second line with the state words; an empty one
        // fills %5 with nothing.
        const QString words = *state.words
                                  ? QStringLiteral(" 180Kts\r\n%1").arg(QLatin1String(state.words))
                                  : QString();
        // Example: i = 0 gives "AFR 100 A320 F-GA ALT …ft" and ObjectID 1000; airline codes repeat
        // every 8 markers.
        m.setDescription(t, QStringLiteral("%1 %2 A320 F-G%3 ALT %4ft%5\r\nObjectID : %6")
                                .arg(QLatin1String(kAirlines[i % kAirlines.size()]))
                                .arg(100 + i)
                                .arg(QChar(u'A' + i % 26))
                                .arg(1000 + random.bounded(35000))
                                .arg(words)
                                .arg(1000 + i));
    }
    // Each route ends in a box six times wider than the scene's, so most lines run out of the
    // shaded area; with fewer than two airports no route is drawn.
    for (int i = 0; i < size.routes && airports.size() >= 2; ++i) {
        const core::GeoPoint from = airports[random.bounded(static_cast<quint32>(airports.size()))];
        const core::GeoPoint to = around(size.spanLat * 6, size.spanLon * 6);
        const core::LineHandle line = m.addGeodesicLine(from, to, 5000);
        m.setWeight(line, 2);
        m.setPenStyle(line, map::PenStyle::DashDot);
        m.setColor(line, QColor(255, 0, 255));
    }
    // The flight plan: straight legs between waypoints.
    const core::LineHandle plan = m.addPolyline();
    for (int i = 0; i < 5; ++i) {
        // Latitude steps 0.12 and longitude 0.3 per waypoint, with odd waypoints 0.1 further east,
        // so the plan zigzags from (centre.lat - 0.3, centre.lon - 0.7).
        m.addPoint(plan, {centre.lat - 0.3 + i * 0.12, centre.lon - 0.7 + i * 0.3 + (i % 2) * 0.1});
    }
    m.setWeight(plan, 2);
    m.setColor(plan, QColor(170, 0, 170));
    // The user's aircraft and its route.
    const core::LineHandle route =
        m.addGeodesicLine({45.7256, 5.0811}, {49.0097, 2.5479}, 5000); // LFLL - LFPG
    m.setWeight(route, 3);
    m.setPenStyle(route, map::PenStyle::Dot);
    m.setColor(route, QColor(255, 0, 0));
    const core::MarkerHandle own = m.addMarker(centre.lat + 0.05, centre.lon - 0.08);
    m.setIconStyle(own, map::IconStyle::Flat);
    m.setColor(own, QColor(255, 255, 0));
    m.setHoverColor(own, QColor(0, 128, 0));
    m.setIcon(own, 2);
    m.setAngle(own, 335);
    m.setDescription(
        own, QStringLiteral("AFR 7711 [ LFLL - LFPG ] \r\nA320 FHBNA ALT 4500ft GS 230Kts\r\n"));
    // The caller hands this handle to the renderer as the own marker.
    return own;
}

} // namespace skelvane::mapscene

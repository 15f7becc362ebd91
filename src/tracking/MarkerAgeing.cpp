// The one-second ageing pass and the traffic counters of the tracking tables.
#include "skelvane/tracking/TrackingTables.h"

namespace skelvane::tracking {

namespace {

constexpr std::int64_t kHideTrafficAfter = 15; // seconds: older traffic is hidden
constexpr std::int64_t kHidePlayerAfter = 15;
constexpr std::int64_t kHideAirportAfter = 30;
constexpr std::int64_t kCountTrafficBelow = 5; // seconds: younger traffic is counted
constexpr std::int64_t kCountPlayerBelow = 15;
const QColor kSilentTrafficColor(0, 0, 255);

} // namespace

QString TrackingTables::AgeAndCount(bool trafficShown, bool airportShown, map::Map& map)
{
    AgeAIMarkers(trafficShown, map);
    AgePlayerMarkers(map);
    AgeAirportMarkers(airportShown, map);
    return ShowTrafficCounters();
}

void TrackingTables::AgeAIMarkers(bool trafficShown, map::Map& map)
{
    const core::TimePoint now = m_clock.now();
    for (const AI_STRUCT& entry : TabAI) {
        if (entryAgeSeconds(entry.DernierTime, now) <= kHideTrafficAfter) {
            map.setVisible(entry.Marker, trafficShown);
        } else {
            // Stays hidden and blue until the aircraft is reported again.
            map.setVisible(entry.Marker, false);
            map.setColor(entry.Marker, kSilentTrafficColor);
        }
    }
}

void TrackingTables::AgePlayerMarkers(map::Map& map)
{
    const core::TimePoint now = m_clock.now();
    for (int i = 0; i < TabPlayers.size(); ++i) {
        const AI_STRUCT& entry = TabPlayers[i];
        if (entryAgeSeconds(entry.DernierTime, now) > kHidePlayerAfter) {
            map.setVisible(entry.Marker, false);
            // A hidden player's route goes with it; its next report draws the route anew.
            map.setVisible(entry.Line, false);
            for (const core::LineHandle line : entry.routeLines) {
                map.setVisible(line, false);
            }
            // The player's next report draws its route line again.
            if (entry.Trace) {
                TabPlayers.modify(i, [](AI_STRUCT& e) { e.Trace = false; });
            }
        }
    }
}

void TrackingTables::AgeAirportMarkers(bool airportShown, map::Map& map)
{
    const core::TimePoint now = m_clock.now();
    for (const AIRPORT_STRUCT& entry : TabAirports) {
        // Route endpoints keep the visibility they had when they were pinned.
        if (entry.Pos == kPinnedAirport) {
            continue;
        }
        const bool silent = entryAgeSeconds(entry.DernierTime, now) > kHideAirportAfter;
        map.setVisible(entry.Marker, silent ? false : airportShown);
    }
}

QString TrackingTables::ShowTrafficCounters() const
{
    const core::TimePoint now = m_clock.now();
    int sleeping = 0, ground = 0, flying = 0, all = 0;
    for (const AI_STRUCT& entry : TabAI) {
        if (entryAgeSeconds(entry.DernierTime, now) >= kCountTrafficBelow) {
            continue;
        }
        ++all;
        switch (entry.POS) {
        case kPosSleeping:
            ++sleeping;
            break;
        case kPosOnGround:
            ++ground;
            break;
        case kPosFlying:
            ++flying;
            break;
        default:
            break;
        }
    }
    // The user counts as one of the players.
    const qint64 players = qint64(CountActivePlayers()) + 1;
    return QStringLiteral("      Slp: %1 Gr: %2 Fly: %3 All AI: %4 Players: %5   ")
        .arg(sleeping)
        .arg(ground)
        .arg(flying)
        .arg(all)
        .arg(players);
}

std::int32_t TrackingTables::CountActivePlayers() const
{
    const core::TimePoint now = m_clock.now();
    std::int32_t count = 0;
    for (const AI_STRUCT& entry : TabPlayers) {
        if (entryAgeSeconds(entry.DernierTime, now) < kCountPlayerBelow) {
            ++count;
        }
    }
    return count;
}

} // namespace skelvane::tracking

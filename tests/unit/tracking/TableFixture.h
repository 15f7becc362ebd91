#pragma once
// Builds tracking tables in a given state: entries with chosen keys, ages (in milliseconds
// before the clock's now; negative for a clock that was set back) and pinned airports.

#include "ManualClock.h"
#include "skelvane/map/Map.h"
#include "skelvane/tracking/TrackingTables.h"

#include <QList>
#include <QStringList>

#include <chrono>

namespace skelvane::testing {

enum class Kind { Traffic, Player, Airport };

inline int findOrAdd(tracking::TrackingTables& t, Kind kind, const QString& key, map::Map& map)
{
    switch (kind) {
    case Kind::Traffic:
        return t.FindOrAddAI(key, 7, map);
    case Kind::Player:
        return t.FindOrAddPlayer(key, 0, map);
    case Kind::Airport:
        break;
    }
    return t.FindOrAddAirport(key, QStringLiteral("Label"), 90, 45.0, 5.0, map);
}

inline int tableSize(const tracking::TrackingTables& t, Kind kind)
{
    switch (kind) {
    case Kind::Traffic:
        return t.TabAI.size();
    case Kind::Player:
        return t.TabPlayers.size();
    case Kind::Airport:
        break;
    }
    return t.TabAirports.size();
}

// Sets the key, the refresh time and (airports) the pin of entry i.
inline void setEntry(tracking::TrackingTables& t, Kind kind, int i, const QString& key,
                     core::TimePoint refreshed, bool pinned = false)
{
    if (kind == Kind::Airport) {
        t.TabAirports.modify(i, [&](tracking::AIRPORT_STRUCT& e) {
            e.ICAO = key;
            e.DernierTime = refreshed;
            e.Pos = pinned ? tracking::kPinnedAirport : 0;
        });
        return;
    }
    auto& table = kind == Kind::Traffic ? t.TabAI : t.TabPlayers;
    table.modify(i, [&](tracking::AI_STRUCT& e) {
        e.ATC_ID = key;
        e.DernierTime = refreshed;
    });
}

// Appends one entry per key, then gives each its age.
inline void fill(tracking::TrackingTables& t, Kind kind, map::Map& map, const ManualClock& clock,
                 const QStringList& keys, const QList<int>& agesMs, const QList<int>& pinned = {})
{
    for (int i = 0; i < keys.size(); ++i) {
        const QString placeholder = QStringLiteral("\x01fill%1").arg(i);
        const int index = findOrAdd(t, kind, placeholder, map);
        Q_ASSERT(index == i);
        setEntry(t, kind, index, placeholder, clock.now());
    }
    for (int i = 0; i < keys.size(); ++i) {
        setEntry(t, kind, i, keys[i], clock.now() - std::chrono::milliseconds(agesMs[i]),
                 pinned.contains(i));
    }
}

} // namespace skelvane::testing

#pragma once
// The scene of the web view's benchmarks: numbered aircraft spread over the south-east of France,
// labelled, reported now, and 300 airports; and one second of it, every aircraft moved and a
// tenth turned.

#include "skelvane/core/Clock.h"
#include "skelvane/map/Map.h"
#include "skelvane/tracking/TrackingTables.h"

#include <cmath>

namespace skelvane::bench {

inline void addWebScene(tracking::TrackingTables& tables, map::Map& map, const core::Clock& clock,
                        int aircraft)
{
    for (int i = 0; i < aircraft; ++i) {
        const int slot = tables.FindOrAddAI(QStringLiteral("AC%1").arg(i), 0, map);
        tables.TabAI.modify(slot, [&](tracking::AI_STRUCT& r) {
            r.ATC_ID = QStringLiteral("AC%1").arg(i);
            r.DernierTime = clock.now();
            r.Altitude = 1000 + 10 * i;
        });
        const core::MarkerHandle m = tables.TabAI[slot].Marker;
        map.setPosition(m, 44.0 + std::fmod(i * 0.013, 3.0), 3.0 + std::fmod(i * 0.029, 5.0));
        map.setDescription(m, QStringLiteral("AC%1 FL%2").arg(i).arg(i % 400));
        map.setVisible(m, true);
    }
    for (int i = 0; i < 300; ++i) {
        tables.FindOrAddAirport(QStringLiteral("A%1").arg(i), QStringLiteral("Airport %1").arg(i),
                                0, 44.0 + i * 0.01, 4.0 + i * 0.01, map);
    }
}

// Second number `second` (from 1): every aircraft moves, a different tenth turns each second.
inline void moveWebScene(tracking::TrackingTables& tables, map::Map& map, int second)
{
    for (int i = 0; i < tables.TabAI.size(); ++i) {
        const core::MarkerHandle m = tables.TabAI[i].Marker;
        const map::Marker* marker = map.marker(m);
        map.setPosition(m, marker->position.lat + 0.001, marker->position.lon + 0.001);
        if ((i + second) % 10 == 0) {
            map.setAngle(m, marker->angle + 5);
        }
    }
}

} // namespace skelvane::bench

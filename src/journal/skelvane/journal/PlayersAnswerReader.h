#pragma once
// Reads the journal server's answer, the players document, into the players table and their
// markers: one entry and one marker per player id, moved, turned, coloured, shown and
// labelled, and the player's route line asked for once. Runs on the UI thread, which owns the
// tables and the map; the upload hands the answer over to it.

#include "skelvane/core/Result.h"
#include "skelvane/map/Map.h"
#include "skelvane/tracking/TrackingTables.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace skelvane::journal {

// Draws the route line of the player at an index of TabPlayers between two airport codes (the
// route-line routine with its database query, or a fake in tests).
using DrawPlayerRouteLineFn =
    std::function<void(int playerIndex, const QString& dep, const QString& arr, map::Map& map)>;

// Largest answer read: far above 300 players, far below what could hurt the program.
inline constexpr qsizetype kMaxPlayersAnswerBytes = 1024 * 1024;

// Applies the answer in document order. An answer that is not well-formed, too large, holds
// a DTD, or whose top element is not velmarin.gc2017 changes nothing. A player whose
// latitude, longitude, altitude or heading is not a number ends the reading at that player
// (its entry keeps the time, id and route already set; its marker stays as it was), and so
// does a child of the top element that is not an element; the error says where. What was
// done before the error stays done.
core::Result<void> ReadPlayersAnswer(const QByteArray& answer, map::Map& map,
                                     tracking::TrackingTables& tables,
                                     const DrawPlayerRouteLineFn& drawPlayerRouteLine);

} // namespace skelvane::journal

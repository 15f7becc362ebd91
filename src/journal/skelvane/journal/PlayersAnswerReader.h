#pragma once
// Reads the journal server's answer, the players document, into the players table and their
// markers: one entry and one marker per player id, moved, turned, coloured, shown and
// labelled, and the player's route line asked for once. In two steps: the parse, a pure
// function that any thread may run, and the apply, on the UI thread, which owns the tables and
// the map.

#include "skelvane/core/Result.h"
#include "skelvane/map/Map.h"
#include "skelvane/tracking/TrackingTables.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace skelvane::journal {

// Draws the route line of the player at an index of TabPlayers between two airport codes (the
// route-line routine with its database query, or a fake in tests).
using DrawPlayerRouteLineFn =
    std::function<void(int playerIndex, const QString& dep, const QString& arr, map::Map& map)>;

// Largest answer read: far above 300 players, far below what could hurt the program.
inline constexpr qsizetype kMaxPlayersAnswerBytes = 1024 * 1024;

// One player of an answer as read, before anything is applied.
struct PlayerReport
{
    QString id; // id_ident
    QString dep;
    QString arr;
    QString airline;         // id_atc_airline
    QString model;           // ATC_MODEL
    QString atcId;           // atc_id
    QString speed;           // vitesse
    bool hasNumbers = false; // the four numbers below all parsed
    double latitude = 0;
    double longitude = 0;
    long long altitude = 0; // truncated toward zero
    int heading = 0;        // truncated toward zero
};

// A parsed answer: the players to apply, in document order. When the reading stopped early,
// `stop` says why; the last player then lacks its numbers when they were the cause.
struct PlayersAnswer
{
    std::vector<PlayerReport> players;
    std::string stop;
    int skipped = 0; // players whose position lies off the globe, left out
};

// The parse: no tables, no map, safe on any thread. An answer that is not well-formed, too
// large, holds a DTD, or whose top element is not velmarin.gc2017 is an error. A player whose
// position is not finite or lies outside +-90 / +-180 is left out and the reading goes on.
// `contentType` is the answer's Content-Type header: a charset it declares (UTF-8,
// Windows-1252, ISO-8859-1 or any other the system knows) decodes the answer whatever the XML
// declaration says; an unknown charset is an error. Without one, the XML rules apply (UTF-8
// unless the declaration names another encoding).
core::Result<PlayersAnswer> parsePlayersAnswer(const QByteArray& answer,
                                               const QByteArray& contentType = {});

// The apply, on the UI thread, in document order; returns the parse's stop reason as an error.
// A slot handed over from another player loses that player's route lines.
core::Result<void> applyPlayersAnswer(const PlayersAnswer& answer, map::Map& map,
                                      tracking::TrackingTables& tables,
                                      const DrawPlayerRouteLineFn& drawPlayerRouteLine);

// Parse and apply in one go. Applies the answer in document order. An answer that is not
// well-formed, too large, holds a DTD, or whose top element is not velmarin.gc2017 changes nothing.
// A player whose latitude, longitude, altitude or heading is not a number ends the reading at that
// player (its entry keeps the time, id and route already set; its marker stays as it was), and so
// does a child of the top element that is not an element; the error says where. What was
// done before the error stays done.
core::Result<void> ReadPlayersAnswer(const QByteArray& answer, map::Map& map,
                                     tracking::TrackingTables& tables,
                                     const DrawPlayerRouteLineFn& drawPlayerRouteLine);

} // namespace skelvane::journal

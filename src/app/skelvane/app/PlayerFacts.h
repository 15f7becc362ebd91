#pragma once
// What the journal server last said about each player beyond what the players table keeps:
// ATC id, airline, model, route and speed, by player id. Fed with each players answer once it
// is applied; read by the traffic list and the marker details. UI thread only.

#include "skelvane/journal/PlayersAnswerReader.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

namespace skelvane::tracking {
class TrackingTables;
}

namespace skelvane::app {

struct PlayerFacts
{
    QString atcId;
    QString airline;
    QString model;
    QString route; // "LFLL - LFML", or empty
    std::optional<int> speedKt;
    // Moves whenever one of the values above changes.
    std::uint64_t revision = 0;
};

class PlayerFactsStore
{
public:
    // Takes an applied answer. Players it leaves out keep their facts while the players table
    // still holds them.
    void record(const journal::PlayersAnswer& answer, const tracking::TrackingTables& tables);
    // The facts of a player id, or null.
    const PlayerFacts* find(const QString& playerId) const;

private:
    QHash<QString, PlayerFacts> m_byId;
    std::uint64_t m_revision = 0;
};

} // namespace skelvane::app

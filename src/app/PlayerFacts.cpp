/*
 * Rebuilds the player facts from each players answer, keyed by player id, with every text field
 * trimmed. Each entry carries a revision number that changes only when its content changes, so
 * readers can tell when facts were updated. Players missing from an answer keep their last facts
 * while they remain in TabPlayers; all others are dropped.
 */
#include "skelvane/app/PlayerFacts.h"

#include "skelvane/tracking/TrackingTables.h"

#include <cmath>

namespace skelvane::app {

void PlayerFactsStore::record(const journal::PlayersAnswer& answer,
                              const tracking::TrackingTables& tables)
{
    QHash<QString, PlayerFacts> next;
    for (const journal::PlayerReport& p : answer.players) {
        PlayerFacts f;
        f.atcId = p.atcId.trimmed();
        f.airline = p.airline.trimmed();
        f.model = p.model.trimmed();
        const QString dep = p.dep.trimmed();
        const QString arr = p.arr.trimmed();
        // A route is set only when both ends are known, for example "LFPG - EGLL".
        if (!dep.isEmpty() && !arr.isEmpty()) {
            f.route = dep + QStringLiteral(" - ") + arr;
        }
        bool ok = false;
        const double speed = p.speed.trimmed().toDouble(&ok);
        // Text that is not a number, is not finite, or has a magnitude of 1e6 or more leaves the
        // speed unset. Otherwise the value is truncated, so 245.9 gives 245.
        if (ok && std::isfinite(speed) && std::abs(speed) < 1e6) {
            f.speedKt = static_cast<int>(speed);
        }
        const auto previous = m_byId.constFind(p.id);
        const bool same = previous != m_byId.cend() && previous->atcId == f.atcId &&
                          previous->airline == f.airline && previous->model == f.model &&
                          previous->route == f.route && previous->speedKt == f.speedKt;
        // Unchanged facts keep their revision; new or changed facts take the next counter value.
        f.revision = same ? previous->revision : ++m_revision;
        next.emplace(p.id, std::move(f));
    }
    for (auto it = m_byId.cbegin(); it != m_byId.cend(); ++it) {
        // The player is still tracked, so its last facts carry over unchanged with the same
        // revision.
        if (!next.contains(it.key()) && tables.TabPlayers.indexOf(it.key()) >= 0) {
            next.insert(it.key(), it.value());
        }
    }
    m_byId = std::move(next);
}

const PlayerFacts* PlayerFactsStore::find(const QString& playerId) const
{
    const auto it = m_byId.constFind(playerId);
    // The pointer stays valid only until the next record() call replaces the hash.
    return it == m_byId.cend() ? nullptr : &*it;
}

} // namespace skelvane::app

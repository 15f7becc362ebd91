#pragma once
// Storage of the journal server behind one small interface: SQLite on one machine (the
// default), PostgreSQL for several instances sharing one database. Implementations are safe
// to call from the server's worker threads at once.

#include "skelvane/core/Result.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace skelvane::journald {

// What a journal says of its player, as other players may see it.
struct PlayerState
{
    QString ident;               // the pseudonym
    std::int64_t lastSeenMs = 0; // server time of the latest journal
    double latitude = 0, longitude = 0, altitude = 0, heading = 0;
    std::int64_t groundVelocity = 0;
    QString atcId, atcAirline, atcModel, dep, arr;
};

// A stored journal: the player's state and the journal's other, non-identifying fields.
struct JournalRecord
{
    PlayerState player;
    QString fileStamp; // the time stamp part of the journal's file name
    QString system, version, clientDate, software, simul, connect, processors, os;
    QString atcType, atcFlightNumber, title;
    std::int64_t engines = 0, engineType = 0, fuelPercent = 0;
};

// The journal's columns, in the order both stores' insert statements list them. `binder` takes
// them one by one through integer(), text() and real(), each returning the binder.
template <typename Binder> void bindJournalColumns(Binder&& binder, const JournalRecord& j)
{
    const PlayerState& p = j.player;
    binder.integer(p.lastSeenMs)
        .text(p.ident)
        .text(j.fileStamp)
        .text(j.system)
        .text(j.version)
        .text(j.clientDate)
        .text(j.software)
        .text(j.simul)
        .text(j.connect)
        .text(j.processors)
        .text(j.os)
        .real(p.altitude)
        .real(p.latitude)
        .real(p.longitude)
        .integer(p.groundVelocity)
        .real(p.heading)
        .text(j.atcType)
        .text(p.atcModel)
        .text(p.atcId)
        .text(p.atcAirline)
        .text(j.atcFlightNumber)
        .text(j.title)
        .integer(j.engines)
        .integer(j.engineType)
        .integer(j.fuelPercent)
        .text(p.dep)
        .text(p.arr);
}

struct NearbyQuery
{
    QString exclude; // the asking player
    double latitude = 0, longitude = 0;
    double radiusKm = 1000;
    std::int64_t seenSinceMs = 0; // players heard from at or after this time
    int limit = 300;
};

struct NearbyPlayer
{
    PlayerState player;
    double distanceKm = 0;
};

class JournalStore
{
public:
    virtual ~JournalStore() = default;

    // Stores the journal and makes it the player's latest state, as one transaction.
    virtual core::Result<void> record(const JournalRecord& journal) = 0;

    // Players within the radius heard from since the given time, nearest first.
    virtual core::Result<std::vector<NearbyPlayer>> nearbyPlayers(const NearbyQuery& query) = 0;

    virtual core::Result<std::int64_t> journalCount() = 0;

    // Whether `client` may post at `nowMs`: true records the post; false (too soon after its
    // previous accepted post) leaves the window where it was. A store that several server
    // instances share keeps this in the database, so that the limit holds across them.
    virtual core::Result<bool> admitPost(const QString& client, std::int64_t nowMs,
                                         std::int64_t minIntervalMs) = 0;

    // The key of the players' pseudonyms, created once in the store and read by every
    // instance: `configured` (when not empty) seeds a store that has none, and must match the
    // one a store already has; an empty `configured` on a new store makes a random one.
    virtual core::Result<QByteArray> pseudonymSecret(const QByteArray& configured) = 0;

    // Deletes at most `maxRows` journals received before `beforeMs` and the latest states of
    // players not heard from since then. Returns how many rows went: the retention sweep
    // calls it again while it returns any, so that each call holds the store only briefly.
    virtual core::Result<std::int64_t> deleteBefore(std::int64_t beforeMs, int maxRows) = 0;

    // Deletes at most `maxRows` latest states of players not heard from since `beforeMs` (long
    // before the retention age: a state older than the nearby window is never read again), for
    // a store whose nearby index would otherwise wade through them. Returns how many went.
    virtual core::Result<std::int64_t> forgetQuietPlayers(std::int64_t beforeMs, int maxRows)
    {
        (void)beforeMs;
        (void)maxRows;
        return std::int64_t(0); // the SQLite store's index has time as an axis
    }

    // Deletes at most `maxRows` entries of the post limit whose last accepted post came before
    // `beforeMs` (the post interval ago: such a client may post anyway, its entry is dead
    // weight). Returns how many went. A store that keeps the limit in memory forgets on its
    // own.
    virtual core::Result<std::int64_t> forgetPostsBefore(std::int64_t beforeMs, int maxRows)
    {
        (void)beforeMs;
        (void)maxRows;
        return std::int64_t(0);
    }
};

} // namespace skelvane::journald

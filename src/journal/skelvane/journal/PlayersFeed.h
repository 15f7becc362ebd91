#pragma once
// Brings the players of the journal server's answers onto the map: each answer is parsed on the
// thread pool into plain values, then applied on the UI thread to the players table, their
// markers and route lines. An answer that comes back after a newer one has been applied is
// dropped. Lives on the UI thread; owns only its parses in flight.

#include "skelvane/journal/JournalUploader.h"
#include "skelvane/journal/PlayersAnswerReader.h"

#include <QObject>

class QThreadPool;

namespace skelvane::journal {

class PlayersFeed : public QObject
{
    Q_OBJECT
public:
    PlayersFeed(tracking::TrackingTables& tables, map::Map& map, QThreadPool* pool,
                DrawPlayerRouteLineFn drawPlayerRouteLine, QObject* parent = nullptr);

    // Takes an exchange's outcome: only a posted journal with a 2xx, non-empty answer changes
    // players. Returns whether the answer was taken.
    bool accept(const UploadOutcome& outcome);

signals:
    // The players of an answer, just applied to the tables (those before a stop, when the
    // reading stopped early), for what the tables do not keep: airline, model, route, speed.
    void playersApplied(const skelvane::journal::PlayersAnswer& answer);
    // The answer of that exchange was applied (`players` read, `skipped` left out).
    void applied(std::uint64_t sequence, int players, int skipped);
    // The answer did not parse, or its reading stopped early (the players before it stay).
    void failed(std::uint64_t sequence, const QString& reason);

private:
    tracking::TrackingTables& m_tables;
    map::Map& m_map;
    QThreadPool* m_pool;
    DrawPlayerRouteLineFn m_draw;
    std::uint64_t m_applied = 0;
};

} // namespace skelvane::journal

/*
 * Parses each posted players answer on a thread pool and applies the result to the tables and the
 * map on the feed's own thread. Answers older than the last one applied are dropped. accept starts
 * the parse and reports whether it did. A QFutureWatcher owned by the feed hands the result to a
 * lambda, which emits failed, playersApplied or applied.
 */
#include "skelvane/journal/PlayersFeed.h"

#include "skelvane/journal/Logging.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace skelvane::journal {

PlayersFeed::PlayersFeed(tracking::TrackingTables& tables, map::Map& map, QThreadPool* pool,
                         DrawPlayerRouteLineFn drawPlayerRouteLine, QObject* parent)
    : QObject(parent)
    , m_tables(tables)
    , m_map(map)
    , m_pool(pool)
    , m_draw(std::move(drawPlayerRouteLine))
{}

bool PlayersFeed::accept(const UploadOutcome& outcome)
{
    // A failed exchange, one that posted nothing, or an empty body gives nothing to parse, and
    // false tells the caller that no parse started.
    if (!outcome.ok || !outcome.posted || outcome.answer.isEmpty()) {
        return false;
    }
    using Parsed = core::Result<PlayersAnswer>;
    const std::uint64_t sequence = outcome.sequence;
    auto* watcher = new QFutureWatcher<Parsed>(this);
    // With this feed as the context object, the lambda runs on the feed's thread, where the tables
    // and the map may be changed.
    connect(watcher, &QFutureWatcher<Parsed>::finished, this, [this, watcher, sequence] {
        // deleteLater lets the lambda still read the future's result below.
        watcher->deleteLater();
        const Parsed& parsed = watcher->future().result();
        if (!parsed) {
            qCWarning(lcJournal) << "players answer:" << parsed.error().c_str();
            emit failed(sequence, QString::fromStdString(parsed.error()));
            return;
        }
        // Parse failures are reported even for stale answers, because this check comes after them.
        // If answer 7 is applied first, answer 6 finishing later is dropped without a signal.
        if (sequence < m_applied) {
            return; // a newer answer is already on the map
        }
        m_applied = sequence;
        const auto result = applyPlayersAnswer(parsed.value(), m_map, m_tables, m_draw);
        // playersApplied is emitted even when the apply stopped with an error, since the players
        // before the stop are already on the map.
        emit playersApplied(parsed.value());
        if (!result) {
            qCWarning(lcJournal) << result.error().c_str();
            emit failed(sequence, QString::fromStdString(result.error()));
            return;
        }
        emit applied(sequence, int(parsed.value().players.size()), parsed.value().skipped);
    });
    watcher->setFuture(QtConcurrent::run(
        m_pool, [answer = outcome.answer, contentType = outcome.contentType]() -> Parsed {
            return parsePlayersAnswer(answer, contentType);
        }));
    return true;
}

} // namespace skelvane::journal

/*
 * Deletes expired rows through a JournalStore, either once on the caller's thread via sweep or
 * repeatedly on its own thread via start. A sweep first drains the post limit's old entries. It
 * then deletes journals and quiet players together in batches of kBatchRows until one pass deletes
 * nothing. The mutex, condition variable and m_stopping let stop cut short both the pause between
 * batches and the wait between sweeps.
 */
#include "RetentionSweeper.h"

#include "Logging.h"

namespace skelvane::journald {

RetentionSweeper::RetentionSweeper(JournalStore& store, std::chrono::milliseconds retention,
                                   const core::Clock& clock, std::chrono::milliseconds postInterval)
    : m_store(store)
    , m_retention(retention)
    , m_postInterval(postInterval)
    , m_clock(clock)
{}

RetentionSweeper::~RetentionSweeper()
{
    stop();
}

core::Result<std::int64_t> RetentionSweeper::sweep()
{
    const std::int64_t nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now().time_since_epoch())
            .count();
    // All cutoffs come from one clock reading, so every batch of this sweep deletes against the
    // same limits.
    const std::int64_t beforeMs = nowMs - m_retention.count();
    const std::int64_t playersBeforeMs =
        nowMs - std::chrono::duration_cast<std::chrono::milliseconds>(kPlayerStateKept).count();
    std::int64_t total = 0;
    for (;;) {
        const auto posts = m_store.forgetPostsBefore(nowMs - m_postInterval.count(), kBatchRows);
        if (!posts) {
            return core::Error{posts.error()};
        }
        total += posts.value();
        // A short batch means nothing older is left: batches of 500 and then 120 stop after two.
        if (posts.value() < kBatchRows) {
            break;
        }
    }
    // Once forgetQuietPlayers returns 0, players stays false and later passes delete journals
    // only. The sweep ends when the journals and players deleted in one pass add up to 0.
    for (bool players = true;;) {
        auto deleted = m_store.deleteBefore(beforeMs, kBatchRows);
        if (deleted && players) {
            const auto quiet = m_store.forgetQuietPlayers(playersBeforeMs, kBatchRows);
            if (!quiet) {
                return core::Error{quiet.error()};
            }
            players = quiet.value() > 0;
            deleted = deleted.value() + quiet.value();
        }
        // A deleteBefore error skips the player step above and is returned here.
        if (!deleted) {
            return core::Error{deleted.error()};
        }
        total += deleted.value();
        if (deleted.value() == 0) {
            return total;
        }
        // A pause between batches: posts waiting for the store go first.
        std::unique_lock lock(m_mutex);
        // The wait returns true only when stop has set m_stopping, and the sweep then returns what
        // it deleted so far.
        if (m_wake.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_stopping; })) {
            return total;
        }
    }
}

void RetentionSweeper::start(std::chrono::milliseconds period)
{
    // A second start while the thread runs does nothing, and its period is ignored.
    if (!m_thread.joinable()) {
        m_thread = std::thread([this, period] { run(period); });
    }
}

void RetentionSweeper::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        // The flag is set under the mutex, so a waiting thread cannot check the predicate and then
        // sleep past the notification.
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void RetentionSweeper::run(std::chrono::milliseconds period)
{
    bool failing = false;
    for (;;) {
        const auto swept = sweep();
        if (!swept) {
            if (!failing) { // once per change of state, not every period
                qCWarning(lcJournald, "retention: %s", swept.error().c_str());
            }
            failing = true;
        } else {
            if (failing) {
                qCWarning(lcJournald, "retention: the database answers again");
            }
            failing = false;
            if (swept.value() > 0) {
                qCDebug(lcJournald, "retention: %lld rows deleted",
                        static_cast<long long>(swept.value()));
            }
        }
        std::unique_lock lock(m_mutex);
        // The wait ends early only on stop; a spurious wake-up sees the predicate false and keeps
        // waiting.
        if (m_wake.wait_for(lock, period, [this] { return m_stopping; })) {
            return;
        }
    }
}

} // namespace skelvane::journald

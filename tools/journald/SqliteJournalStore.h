#pragma once
// The journal store on one SQLite file in WAL mode, each commit synced to disk before it
// returns (synchronous=FULL: a journal answered 200 survives a power cut), journals arriving
// together committed together (one sync for the group). Players' positions and times are kept in
// an R*Tree over (latitude, longitude, time), so that the nearby lookup reads only the
// players near the poster and recently heard from. One connection behind a mutex: the
// server's worker threads take turns, each statement prepared once.

#include "JournalStore.h"
#include "RateLimiter.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

struct sqlite3;

namespace skelvane::journald {

class SqliteJournalStore final : public JournalStore
{
public:
    // Opens (creating when missing) the database file and its schema.
    static core::Result<std::unique_ptr<SqliteJournalStore>> open(const QString& path);
    ~SqliteJournalStore() override;

    core::Result<void> record(const JournalRecord& journal) override;
    core::Result<std::vector<NearbyPlayer>> nearbyPlayers(const NearbyQuery& query) override;
    core::Result<std::int64_t> journalCount() override;
    core::Result<bool> admitPost(const QString& client, std::int64_t nowMs,
                                 std::int64_t minIntervalMs) override;
    core::Result<QByteArray> pseudonymSecret(const QByteArray& configured) override;
    core::Result<std::int64_t> deleteBefore(std::int64_t beforeMs, int maxRows) override;

    // Whether the nearby lookup is answered from the R*Tree (for the tests).
    core::Result<QString> nearbyPlan();
    // A pragma's value on the store's connection (for the tests): "wal" for journal_mode,
    // "2" (FULL) for synchronous.
    core::Result<QString> pragma(const char* name);

private:
    struct Statements;
    // A journal waiting for its group's commit.
    struct PendingRecord
    {
        const JournalRecord* journal;
        bool done = false;
        core::Result<void> result{};
    };
    explicit SqliteJournalStore(sqlite3* db);
    core::Result<void> commitBatch(const std::vector<PendingRecord*>& batch);
    core::Result<void> insertLocked(const JournalRecord& journal); // within a transaction

    // The group commit: journals waiting, and whether a caller is committing a group.
    std::mutex m_batchMutex;
    std::condition_variable m_batchDone;
    std::vector<PendingRecord*> m_pending;
    bool m_committing = false;

    std::mutex m_mutex;
    sqlite3* m_db;
    std::unique_ptr<Statements> m_statements;
    RateLimiter m_limiter{std::chrono::milliseconds(1000)};
};

} // namespace skelvane::journald

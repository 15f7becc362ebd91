#pragma once
// The journal store on one SQLite file in WAL mode. Players' positions and times are kept in
// an R*Tree over (latitude, longitude, time), so that the nearby lookup reads only the
// players near the poster and recently heard from. One connection behind a mutex: the
// server's worker threads take turns, each statement prepared once.

#include "JournalStore.h"
#include "RateLimiter.h"

#include <memory>
#include <mutex>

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

private:
    struct Statements;
    explicit SqliteJournalStore(sqlite3* db);

    std::mutex m_mutex;
    sqlite3* m_db;
    std::unique_ptr<Statements> m_statements;
    RateLimiter m_limiter{std::chrono::milliseconds(1000)};
};

} // namespace skelvane::journald

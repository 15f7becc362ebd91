#pragma once
// The journal store on PostgreSQL, for several server instances sharing one database. The
// schema is created or brought up to date at start inside one transaction (a version table
// says where it stands; a newer schema than this server knows stops it). Everything the
// instances must agree on lives in the database: journals, players, the per-client post
// limit and the pseudonym secret. Connections come from a small pool; a lost connection is
// opened again on its own, and until the database answers every call fails (the server
// answers 503) without blocking for long.

#include "JournalStore.h"

#include <QString>

#include <chrono>
#include <memory>

namespace skelvane::journald {

struct PostgresOptions
{
    QString connection; // a libpq connection string or URI
    int poolSize = 4;
    // How long a call waits for a free connection before it fails.
    std::chrono::milliseconds acquireTimeout{2000};
    // A broken connection is opened again at most this often (per connection).
    std::chrono::milliseconds reconnectInterval{250};
    // How long a statement's answer is awaited (the server's own statement_timeout is 5 s): a
    // server that answers nothing (frozen, or cut off without a reset) fails the call then,
    // and its connections are opened again.
    std::chrono::milliseconds answerTimeout{6000};
};

class PostgresJournalStore final : public JournalStore
{
public:
    static constexpr int kSchemaVersion = 1;

    // Connects once and creates or migrates the schema; fails when the database cannot be
    // reached or holds a newer schema.
    static core::Result<std::unique_ptr<PostgresJournalStore>> open(const PostgresOptions& options);
    ~PostgresJournalStore() override;

    core::Result<void> record(const JournalRecord& journal) override;
    core::Result<std::vector<NearbyPlayer>> nearbyPlayers(const NearbyQuery& query) override;
    core::Result<std::int64_t> journalCount() override;
    core::Result<bool> admitPost(const QString& client, std::int64_t nowMs,
                                 std::int64_t minIntervalMs) override;
    core::Result<QByteArray> pseudonymSecret(const QByteArray& configured) override;
    core::Result<std::int64_t> deleteBefore(std::int64_t beforeMs, int maxRows) override;
    core::Result<std::int64_t> forgetQuietPlayers(std::int64_t beforeMs, int maxRows) override;
    core::Result<std::int64_t> forgetPostsBefore(std::int64_t beforeMs, int maxRows) override;

    // The nearby lookup's plan with sequential scans disabled: it names the index when the
    // query can use it (for the tests).
    core::Result<QString> nearbyPlan();

    class Pool;

private:
    explicit PostgresJournalStore(std::unique_ptr<Pool> pool);
    std::unique_ptr<Pool> m_pool;
};

} // namespace skelvane::journald

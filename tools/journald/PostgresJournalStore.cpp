#include "PostgresJournalStore.h"

#include "NearbyArea.h"
#include "PlayerPseudonym.h"

#include "skelvane/core/Geo.h"

#include <libpq-fe.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <string>

namespace skelvane::journald {

namespace {

// Any two numbers that no other program on the database would take for its advisory lock:
// instances starting at once migrate one after the other.
constexpr long long kMigrationLock = 0x536b656c76616e65; // "Skelvane"

// Each entry brings the schema from the previous version to its own.
constexpr std::array<const char*, PostgresJournalStore::kSchemaVersion> kMigrations = {
    R"sql(
CREATE TABLE journal(
  id bigserial PRIMARY KEY,
  received_ms bigint NOT NULL,
  player text NOT NULL,
  file_stamp text NOT NULL, system text NOT NULL, version text NOT NULL,
  client_date text, software text, simul text, connect text, processors text, os text,
  altitude double precision, latitude double precision, longitude double precision,
  ground_velocity bigint, heading double precision,
  atc_type text, atc_model text, atc_id text, atc_airline text, atc_flight_number text,
  title text, engines bigint, engine_type bigint, fuel_percent bigint, dep text, arr text);
CREATE INDEX journal_received ON journal(received_ms);
CREATE TABLE player(
  id bigserial PRIMARY KEY,
  ident text NOT NULL UNIQUE,
  last_seen_ms bigint NOT NULL,
  latitude double precision NOT NULL, longitude double precision NOT NULL,
  altitude double precision, heading double precision, ground_velocity bigint,
  atc_id text, atc_airline text, atc_model text, dep text, arr text);
CREATE INDEX player_where ON player USING gist (point(longitude, latitude));
CREATE INDEX player_seen ON player(last_seen_ms);
CREATE TABLE post_rate(client text PRIMARY KEY, last_ms bigint NOT NULL);
CREATE INDEX post_rate_last ON post_rate(last_ms);
CREATE TABLE server_secret(id integer PRIMARY KEY CHECK (id = 1), secret text NOT NULL);
)sql",
};

// Type numbers of the parameters, so that no statement depends on PostgreSQL's guesses.
constexpr Oid kInt8 = 20, kText = 25, kFloat8 = 701;

// One statement: the journal and the player's latest state commit together or not at all. An
// older post (from another instance, a little late) never overwrites a newer state.
constexpr const char* kRecord = R"sql(
WITH j AS (
  INSERT INTO journal(received_ms, player, file_stamp, system, version, client_date, software,
    simul, connect, processors, os, altitude, latitude, longitude, ground_velocity, heading,
    atc_type, atc_model, atc_id, atc_airline, atc_flight_number, title, engines, engine_type,
    fuel_percent, dep, arr)
  VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19,
    $20, $21, $22, $23, $24, $25, $26, $27))
INSERT INTO player AS p(ident, last_seen_ms, latitude, longitude, altitude, heading,
  ground_velocity, atc_id, atc_airline, atc_model, dep, arr)
VALUES($2, $1, $13, $14, $12, $16, $15, $19, $20, $18, $26, $27)
ON CONFLICT (ident) DO UPDATE SET last_seen_ms = excluded.last_seen_ms,
  latitude = excluded.latitude, longitude = excluded.longitude, altitude = excluded.altitude,
  heading = excluded.heading, ground_velocity = excluded.ground_velocity,
  atc_id = excluded.atc_id, atc_airline = excluded.atc_airline, atc_model = excluded.atc_model,
  dep = excluded.dep, arr = excluded.arr
WHERE p.last_seen_ms <= excluded.last_seen_ms)sql";
constexpr Oid kRecordTypes[] = {kInt8, kText,   kText, kText, kText,   kText,   kText,
                                kText, kText,   kText, kText, kFloat8, kFloat8, kFloat8,
                                kInt8, kFloat8, kText, kText, kText,   kText,   kText,
                                kText, kInt8,   kInt8, kInt8, kText,   kText};

// The row is taken (and the window moved) only when the previous accepted post is old enough;
// the row lock makes two instances' posts of one client at once take turns.
constexpr const char* kAdmit = R"sql(
INSERT INTO post_rate AS r(client, last_ms) VALUES($1, $2)
ON CONFLICT (client) DO UPDATE SET last_ms = excluded.last_ms
WHERE r.last_ms <= excluded.last_ms - $3
RETURNING 1)sql";
constexpr Oid kAdmitTypes[] = {kText, kInt8, kInt8};

// The GiST index on the position answers the box; time and the asker are checked on the rows
// it finds.
constexpr const char* kNearby = R"sql(
SELECT id, latitude, longitude, ident, last_seen_ms, altitude, heading, ground_velocity,
  atc_id, atc_airline, atc_model, dep, arr
FROM player
WHERE point(longitude, latitude) <@ box(point($1, $2), point($3, $4))
  AND last_seen_ms >= $5 AND ident <> $6)sql";
constexpr Oid kNearbyTypes[] = {kFloat8, kFloat8, kFloat8, kFloat8, kInt8, kText};

struct ResultDeleter
{
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

std::string trimmed(const char* message)
{
    std::string s = message ? message : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

// Parameters in text form: numbers written exactly (shortest round-trip form).
class Params
{
public:
    Params& text(const QString& value)
    {
        m_values.push_back(value.toStdString());
        return *this;
    }
    Params& integer(std::int64_t value)
    {
        m_values.push_back(std::to_string(value));
        return *this;
    }
    Params& real(double value)
    {
        std::array<char, 32> buffer{};
        const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
        m_values.emplace_back(buffer.data(), end);
        return *this;
    }
    int size() const { return static_cast<int>(m_values.size()); }
    std::vector<const char*> pointers() const
    {
        std::vector<const char*> p;
        p.reserve(m_values.size());
        for (const auto& v : m_values) {
            p.push_back(v.c_str());
        }
        return p;
    }

private:
    std::vector<std::string> m_values;
};

QString columnText(const PGresult* r, int row, int column)
{
    return PQgetisnull(r, row, column)
               ? QString()
               : QString::fromUtf8(PQgetvalue(r, row, column), PQgetlength(r, row, column));
}

std::int64_t columnInt(const PGresult* r, int row, int column)
{
    return std::strtoll(PQgetvalue(r, row, column), nullptr, 10);
}

double columnReal(const PGresult* r, int row, int column)
{
    return std::strtod(PQgetvalue(r, row, column), nullptr);
}

using SteadyClock = std::chrono::steady_clock;

// Waits until the connection's socket is ready for `events` or the deadline passes (false).
bool waitFor(PGconn* conn, short events, SteadyClock::time_point deadline)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{PQsocket(conn), events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
        if (n > 0) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            return true; // let libpq meet the error
        }
    }
}

// The answer to what was just sent on a non-blocking connection, waited for until the
// deadline at most: a server that is frozen or cut off by a partition answers nothing and
// resets nothing, and on loopback even TCP keepalives find it alive (its kernel answers
// them). `timedOut` tells that case from an error (a null result otherwise).
PgResult awaitAnswer(PGconn* conn, SteadyClock::time_point deadline, bool& timedOut)
{
    timedOut = false;
    for (;;) { // what the send left in libpq's buffer
        const int flushed = PQflush(conn);
        if (flushed == 0) {
            break;
        }
        if (flushed < 0) {
            return nullptr;
        }
        if (!waitFor(conn, POLLIN | POLLOUT, deadline)) {
            timedOut = true;
            return nullptr;
        }
        if (!PQconsumeInput(conn)) {
            return nullptr;
        }
    }
    PgResult last;
    for (;;) {
        while (PQisBusy(conn)) {
            if (!waitFor(conn, POLLIN, deadline)) {
                timedOut = true;
                return nullptr;
            }
            if (!PQconsumeInput(conn)) {
                return nullptr;
            }
        }
        PGresult* next = PQgetResult(conn);
        if (!next) {
            return last; // as PQexec: the last result of the statement
        }
        last.reset(next);
    }
}

} // namespace

// A few connections shared by the server's threads. A connection is opened when first needed
// and again after it broke (at most once per reconnect interval, so that a down database is
// not hammered); when one breaks, the idle others are opened again before their next use too,
// since a restarted server has cut them all.
class PostgresJournalStore::Pool
{
public:
    struct Slot
    {
        PGconn* conn = nullptr;
        bool busy = false;
        std::uint64_t generation = 0;
        std::chrono::steady_clock::time_point lastAttempt{};
        std::string lastError;
    };

    explicit Pool(PostgresOptions options)
        : m_options(std::move(options))
        , m_slots(static_cast<std::size_t>(std::max(1, m_options.poolSize)))
    {}

    ~Pool()
    {
        for (Slot& s : m_slots) {
            if (s.conn) {
                PQfinish(s.conn);
            }
        }
    }

    class Lease
    {
    public:
        Lease(Pool& pool, std::size_t slot)
            : m_pool(&pool)
            , m_slot(slot)
        {}
        Lease(Lease&& other) noexcept
            : m_pool(std::exchange(other.m_pool, nullptr))
            , m_slot(other.m_slot)
        {}
        Lease& operator=(Lease&&) = delete;
        ~Lease()
        {
            if (m_pool) {
                m_pool->release(m_slot);
            }
        }
        PGconn* conn() const { return m_pool->m_slots[m_slot].conn; }

        // Runs a statement; a connection found broken, or that does not answer in time, is
        // dropped for a new one next time.
        core::Result<PgResult> exec(const char* what, const char* sql, const Params& params = {},
                                    const Oid* types = nullptr,
                                    ExecStatusType expected = PGRES_COMMAND_OK)
        {
            const auto values = params.pointers();
            const bool sent =
                PQsendQueryParams(conn(), sql, params.size(), types,
                                  values.empty() ? nullptr : values.data(), nullptr, nullptr, 0);
            return answer(what, sent, expected);
        }
        core::Result<PgResult> execPrepared(const char* what, const char* name,
                                            const Params& params, ExecStatusType expected)
        {
            const auto values = params.pointers();
            const bool sent = PQsendQueryPrepared(conn(), name, params.size(), values.data(),
                                                  nullptr, nullptr, 0);
            return answer(what, sent, expected);
        }

    private:
        core::Result<PgResult> answer(const char* what, bool sent, ExecStatusType expected)
        {
            bool timedOut = false;
            PgResult r;
            if (sent) {
                r = awaitAnswer(conn(), SteadyClock::now() + m_pool->m_options.answerTimeout,
                                timedOut);
            }
            if (timedOut) {
                const std::string message =
                    "no answer within " + std::to_string(m_pool->m_options.answerTimeout.count()) +
                    " ms: the database server is frozen or out of reach";
                m_pool->abandon(m_slot, message);
                return core::Error{std::string("journal database: ") + what + ": " + message};
            }
            return check(what, std::move(r), expected);
        }

        core::Result<PgResult> check(const char* what, PgResult r, ExecStatusType expected)
        {
            if (r && PQresultStatus(r.get()) == expected) {
                return r;
            }
            const std::string message =
                trimmed(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn()));
            if (PQstatus(conn()) != CONNECTION_OK) {
                m_pool->broke(m_slot);
            }
            return core::Error{std::string("journal database: ") + what + ": " +
                               (message.empty() ? trimmed(PQerrorMessage(conn())) : message)};
        }

        Pool* m_pool;
        std::size_t m_slot;
    };

    core::Result<Lease> acquire()
    {
        std::size_t index = 0;
        bool reconnect = false;
        {
            std::unique_lock lock(m_mutex);
            const auto free = [&] {
                for (std::size_t i = 0; i < m_slots.size(); ++i) {
                    if (!m_slots[i].busy) {
                        index = i;
                        return true;
                    }
                }
                return false;
            };
            if (!m_available.wait_for(lock, m_options.acquireTimeout, free)) {
                return core::Error{"journal database: every connection is busy"};
            }
            Slot& s = m_slots[index];
            s.busy = true;
            reconnect =
                !s.conn || PQstatus(s.conn) != CONNECTION_OK || s.generation != m_generation;
            if (reconnect) {
                const auto now = std::chrono::steady_clock::now();
                if (!s.lastError.empty() && now - s.lastAttempt < m_options.reconnectInterval) {
                    s.busy = false;
                    m_available.notify_one();
                    return core::Error{"journal database: unreachable: " + s.lastError};
                }
                s.lastAttempt = now;
                s.generation = m_generation;
            }
        }
        Lease lease(*this, index);
        if (reconnect) {
            if (auto c = connect(m_slots[index]); !c) {
                return core::Error{c.error()};
            }
        }
        return lease;
    }

    // A new connection with the server's defaults; the configured string may override them.
    // A server that vanishes without a reset (a frozen host, a partition) is noticed in
    // seconds rather than on the kernel's timeouts (two hours of silence for keepalives,
    // some fifteen minutes of retransmissions): keepalive probes after 3 s of silence, every
    // second, 3 unanswered ones end the connection; sent data unacknowledged for 6 s too.
    static PGconn* openConnection(const QString& connection)
    {
        const QByteArray text = connection.toUtf8();
        const char* keys[] = {"connect_timeout",
                              "application_name",
                              "keepalives",
                              "keepalives_idle",
                              "keepalives_interval",
                              "keepalives_count",
                              "tcp_user_timeout",
                              "dbname",
                              nullptr};
        const char* values[] = {"3",    "skelvane-journald", "1",    "3", "1", "3",
                                "6000", text.constData(),    nullptr};
        return PQconnectdbParams(keys, values, 1);
    }

    // Opens the connection of a slot (which the caller holds) and prepares the statements.
    core::Result<void> connect(Slot& s)
    {
        if (s.conn) {
            PQfinish(s.conn);
            s.conn = nullptr;
        }
        s.conn = openConnection(m_options.connection);
        if (!s.conn || PQstatus(s.conn) != CONNECTION_OK) {
            s.lastError = s.conn ? trimmed(PQerrorMessage(s.conn)) : "out of memory";
            return core::Error{"journal database: cannot connect: " + s.lastError};
        }
        // A statement never waits for ever on a lock or a slow disk: the client gives up on
        // its post after half a second anyway.
        const std::pair<const char*, const char*> statements[] = {
            {"record", kRecord}, {"admit", kAdmit}, {"nearby", kNearby}};
        const std::pair<const Oid*, int> types[] = {
            {kRecordTypes, static_cast<int>(std::size(kRecordTypes))},
            {kAdmitTypes, static_cast<int>(std::size(kAdmitTypes))},
            {kNearbyTypes, static_cast<int>(std::size(kNearbyTypes))}};
        // Every statement is sent without blocking and its answer awaited for a bounded time.
        const auto deadline = SteadyClock::now() + m_options.answerTimeout;
        bool timedOut = false;
        const auto await = [&](bool sent) {
            if (!sent) {
                return false;
            }
            PgResult r = awaitAnswer(s.conn, deadline, timedOut);
            return r && PQresultStatus(r.get()) == PGRES_COMMAND_OK;
        };
        bool ok = PQsetnonblocking(s.conn, 1) == 0 &&
                  await(PQsendQuery(s.conn, "SET statement_timeout = 5000"));
        for (std::size_t i = 0; ok && i < std::size(statements); ++i) {
            ok = await(PQsendPrepare(s.conn, statements[i].first, statements[i].second,
                                     types[i].second, types[i].first));
        }
        if (!ok) {
            s.lastError = timedOut ? "no answer while preparing the statements"
                                   : trimmed(PQerrorMessage(s.conn));
            PQfinish(s.conn);
            s.conn = nullptr;
            return core::Error{"journal database: cannot prepare the statements: " + s.lastError};
        }
        s.lastError.clear();
        return {};
    }

private:
    friend class Lease;

    void release(std::size_t index)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_slots[index].busy = false;
        }
        m_available.notify_one();
    }

    void broke(std::size_t index)
    {
        const std::lock_guard lock(m_mutex);
        Slot& s = m_slots[index];
        // Only a connection of the current generation starts a new one: the others broken by
        // the same restart are already marked by it.
        if (s.generation == m_generation) {
            ++m_generation;
        }
        s.lastError = trimmed(PQerrorMessage(s.conn));
    }

    // A connection that did not answer in time (its holder calls this): it is closed, and
    // every other one is opened again before its next use, since they lead to the same
    // silent server. A new connection is tried no sooner than the reconnect interval.
    void abandon(std::size_t index, const std::string& why)
    {
        Slot& s = m_slots[index];
        if (s.conn) {
            PQfinish(s.conn); // non-blocking: the goodbye goes into the socket or nowhere
            s.conn = nullptr;
        }
        const std::lock_guard lock(m_mutex);
        if (s.generation == m_generation) {
            ++m_generation;
        }
        s.lastError = why;
        s.lastAttempt = SteadyClock::now();
    }

    PostgresOptions m_options;
    std::mutex m_mutex;
    std::condition_variable m_available;
    std::vector<Slot> m_slots;
    std::uint64_t m_generation = 0;
};

PostgresJournalStore::PostgresJournalStore(std::unique_ptr<Pool> pool)
    : m_pool(std::move(pool))
{}

PostgresJournalStore::~PostgresJournalStore() = default;

namespace {

// Creates or updates the schema on a connection of its own, in one transaction.
core::Result<void> migrate(PGconn* db)
{
    const auto exec = [&](const char* what, const char* sql,
                          ExecStatusType expected) -> core::Result<PgResult> {
        PgResult r(PQexec(db, sql));
        if (r && PQresultStatus(r.get()) == expected) {
            return r;
        }
        return core::Error{std::string("journal database: ") + what + ": " +
                           trimmed(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(db))};
    };
    const auto fail = [&](const std::string& message) {
        PQclear(PQexec(db, "ROLLBACK"));
        return core::Error{message};
    };
    if (auto r = exec("cannot begin the schema update", "BEGIN", PGRES_COMMAND_OK); !r) {
        return core::Error{r.error()};
    }
    const std::string lock = "SELECT pg_advisory_xact_lock(" + std::to_string(kMigrationLock) + ")";
    if (auto r = exec("cannot lock the schema", lock.c_str(), PGRES_TUPLES_OK); !r) {
        return fail(r.error());
    }
    if (auto r = exec("cannot create the version table",
                      "CREATE TABLE IF NOT EXISTS schema_version(version integer NOT NULL)",
                      PGRES_COMMAND_OK);
        !r) {
        return fail(r.error());
    }
    const auto current =
        exec("cannot read the schema version",
             "SELECT coalesce(max(version), 0) FROM schema_version", PGRES_TUPLES_OK);
    if (!current) {
        return fail(current.error());
    }
    const auto version = static_cast<int>(columnInt(current.value().get(), 0, 0));
    if (version > PostgresJournalStore::kSchemaVersion) {
        return fail("the journal database has schema version " + std::to_string(version) +
                    ", newer than this server knows (" +
                    std::to_string(PostgresJournalStore::kSchemaVersion) +
                    "): run a newer skelvane-journald");
    }
    for (int v = version; v < PostgresJournalStore::kSchemaVersion; ++v) {
        const std::string what = "cannot update the schema to version " + std::to_string(v + 1);
        if (auto r = exec(what.c_str(), kMigrations[static_cast<std::size_t>(v)], PGRES_COMMAND_OK);
            !r) {
            return fail(r.error());
        }
    }
    if (version != PostgresJournalStore::kSchemaVersion) {
        const std::string set = "DELETE FROM schema_version; INSERT INTO schema_version VALUES(" +
                                std::to_string(PostgresJournalStore::kSchemaVersion) + ")";
        if (auto r = exec("cannot write the schema version", set.c_str(), PGRES_COMMAND_OK); !r) {
            return fail(r.error());
        }
    }
    if (auto r = exec("cannot commit the schema", "COMMIT", PGRES_COMMAND_OK); !r) {
        return fail(r.error());
    }
    return {};
}

} // namespace

core::Result<std::unique_ptr<PostgresJournalStore>>
PostgresJournalStore::open(const PostgresOptions& options)
{
    struct Owned
    {
        PGconn* conn;
        ~Owned() { PQfinish(conn); }
    } db{Pool::openConnection(options.connection)};
    if (!db.conn || PQstatus(db.conn) != CONNECTION_OK) {
        return core::Error{"journal database: cannot connect: " +
                           trimmed(db.conn ? PQerrorMessage(db.conn) : "out of memory")};
    }
    // "already exists, skipping" and the like are not for standard error.
    PQsetNoticeProcessor(
        db.conn, [](void*, const char*) {}, nullptr);
    if (auto m = migrate(db.conn); !m) {
        return core::Error{m.error()};
    }
    return std::unique_ptr<PostgresJournalStore>(
        new PostgresJournalStore(std::make_unique<Pool>(options)));
}
core::Result<void> PostgresJournalStore::record(const JournalRecord& j)
{
    auto lease = m_pool->acquire();
    if (!lease) {
        return core::Error{lease.error()};
    }
    Params params;
    bindJournalColumns(params, j);
    // One statement outside any transaction block: it has committed when it returns.
    if (auto r = lease.value().execPrepared("cannot store the journal", "record", params,
                                            PGRES_COMMAND_OK);
        !r) {
        return core::Error{r.error()};
    }
    return {};
}

core::Result<std::vector<NearbyPlayer>> PostgresJournalStore::nearbyPlayers(const NearbyQuery& q)
{
    auto lease = m_pool->acquire();
    if (!lease) {
        return core::Error{lease.error()};
    }
    struct Candidate
    {
        std::int64_t id; // breaks distance ties as the SQLite store does: first heard first
        double distanceKm;
        NearbyPlayer player;
    };
    std::vector<Candidate> found;
    const auto limit = static_cast<std::size_t>(std::max(0, q.limit));
    // As in the SQLite store: a growing circle, stopped as soon as it holds enough players.
    for (double radius = q.radiusKm / 8.0;; radius = std::min(radius * 2.0, q.radiusKm)) {
        found.clear();
        const NearbyBox box = nearbyBox(q.latitude, q.longitude, radius / core::kEarthRadiusKm);
        for (const LonRange& range : box.lonRanges) {
            Params params;
            params.real(range.low)
                .real(box.latLow)
                .real(range.high)
                .real(box.latHigh)
                .integer(q.seenSinceMs)
                .text(q.exclude);
            const auto r =
                lease.value().execPrepared("nearby lookup", "nearby", params, PGRES_TUPLES_OK);
            if (!r) {
                return core::Error{r.error()};
            }
            const PGresult* rows = r.value().get();
            for (int i = 0, n = PQntuples(rows); i < n; ++i) {
                const double lat = columnReal(rows, i, 1);
                const double lon = columnReal(rows, i, 2);
                const double d = core::distanceKm(q.latitude, q.longitude, lat, lon);
                if (d > radius) {
                    continue;
                }
                Candidate c{columnInt(rows, i, 0), d, {}};
                c.player.distanceKm = d;
                PlayerState& p = c.player.player;
                p.latitude = lat;
                p.longitude = lon;
                p.ident = columnText(rows, i, 3);
                p.lastSeenMs = columnInt(rows, i, 4);
                p.altitude = columnReal(rows, i, 5);
                p.heading = columnReal(rows, i, 6);
                p.groundVelocity = columnInt(rows, i, 7);
                p.atcId = columnText(rows, i, 8);
                p.atcAirline = columnText(rows, i, 9);
                p.atcModel = columnText(rows, i, 10);
                p.dep = columnText(rows, i, 11);
                p.arr = columnText(rows, i, 12);
                found.push_back(std::move(c));
            }
        }
        if (found.size() >= limit || radius >= q.radiusKm) {
            break;
        }
    }
    const auto nearer = [](const Candidate& a, const Candidate& b) {
        return a.distanceKm != b.distanceKm ? a.distanceKm < b.distanceKm : a.id < b.id;
    };
    const auto kept = std::min(found.size(), limit);
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(kept), found.end(),
                      nearer);
    std::vector<NearbyPlayer> players;
    players.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        players.push_back(std::move(found[i].player));
    }
    return players;
}

core::Result<std::int64_t> PostgresJournalStore::journalCount()
{
    auto lease = m_pool->acquire();
    if (!lease) {
        return core::Error{lease.error()};
    }
    const auto r =
        lease.value().exec("count", "SELECT count(*) FROM journal", {}, nullptr, PGRES_TUPLES_OK);
    if (!r) {
        return core::Error{r.error()};
    }
    return columnInt(r.value().get(), 0, 0);
}

core::Result<bool> PostgresJournalStore::admitPost(const QString& client, std::int64_t nowMs,
                                                   std::int64_t minIntervalMs)
{
    auto lease = m_pool->acquire();
    if (!lease) {
        return core::Error{lease.error()};
    }
    Params params;
    params.text(client).integer(nowMs).integer(minIntervalMs);
    const auto r = lease.value().execPrepared("post limit", "admit", params, PGRES_TUPLES_OK);
    if (!r) {
        return core::Error{r.error()};
    }
    return PQntuples(r.value().get()) == 1;
}

core::Result<QByteArray> PostgresJournalStore::pseudonymSecret(const QByteArray& configured)
{
    auto lease = m_pool->acquire();
    if (!lease) {
        return core::Error{lease.error()};
    }
    // The first instance to start stores its secret; every other one reads that one.
    const QByteArray offered = configured.isEmpty() ? newPseudonymSecret() : configured;
    if (offered.isEmpty()) {
        return core::Error{"cannot make a pseudonym secret: no random bytes"};
    }
    Params params;
    params.text(QString::fromUtf8(offered));
    if (auto r = lease.value().exec("cannot store the pseudonym secret",
                                    "INSERT INTO server_secret(id, secret) VALUES(1, $1) "
                                    "ON CONFLICT (id) DO NOTHING",
                                    params, nullptr, PGRES_COMMAND_OK);
        !r) {
        return core::Error{r.error()};
    }
    const auto r = lease.value().exec("cannot read the pseudonym secret",
                                      "SELECT secret FROM server_secret WHERE id = 1", {}, nullptr,
                                      PGRES_TUPLES_OK);
    if (!r) {
        return core::Error{r.error()};
    }
    if (PQntuples(r.value().get()) != 1) {
        return core::Error{"journal database: the pseudonym secret is missing"};
    }
    const QByteArray stored = columnText(r.value().get(), 0, 0).toUtf8();
    if (!configured.isEmpty() && configured != stored) {
        return core::Error{"privacy/pseudonym_secret differs from the one the journal database "
                           "holds: remove it from the configuration (changing it would rename "
                           "every player)"};
    }
    return stored;
}

core::Result<std::int64_t> PostgresJournalStore::deleteBefore(std::int64_t beforeMs, int maxRows)
{
    auto lease = m_pool->acquire();
    if (!lease) {
        return core::Error{lease.error()};
    }
    // Each statement commits on its own: a batch holds its rows' locks only for itself, and
    // instances sweeping at once only delete the same rows twice over.
    constexpr const char* kDeletes[] = {
        "DELETE FROM journal WHERE id IN "
        "(SELECT id FROM journal WHERE received_ms < $1 LIMIT $2)",
        "DELETE FROM player WHERE id IN "
        "(SELECT id FROM player WHERE last_seen_ms < $1 LIMIT $2)",
    };
    constexpr Oid kTypes[] = {kInt8, kInt8};
    std::int64_t deleted = 0;
    for (const char* sql : kDeletes) {
        Params params;
        params.integer(beforeMs).integer(maxRows);
        const auto r = lease.value().exec("retention", sql, params, kTypes, PGRES_COMMAND_OK);
        if (!r) {
            return core::Error{r.error()};
        }
        deleted += std::strtoll(PQcmdTuples(r.value().get()), nullptr, 10);
    }
    return deleted;
}

namespace {

// Deletes at most `maxRows` rows by a statement taking the time bound ($1) and the row limit
// ($2); returns how many went.
core::Result<std::int64_t> deleteOlderRows(PostgresJournalStore::Pool& pool, const char* what,
                                           const char* sql, std::int64_t beforeMs, int maxRows)
{
    auto lease = pool.acquire();
    if (!lease) {
        return core::Error{lease.error()};
    }
    Params params;
    params.integer(beforeMs).integer(maxRows);
    constexpr Oid kTypes[] = {kInt8, kInt8};
    const auto r = lease.value().exec(what, sql, params, kTypes, PGRES_COMMAND_OK);
    if (!r) {
        return core::Error{r.error()};
    }
    return std::strtoll(PQcmdTuples(r.value().get()), nullptr, 10);
}

} // namespace

core::Result<std::int64_t> PostgresJournalStore::forgetQuietPlayers(std::int64_t beforeMs,
                                                                    int maxRows)
{
    // The GiST index has no time axis: a day of players who have landed would fill every box.
    return deleteOlderRows(*m_pool, "retention",
                           "DELETE FROM player WHERE id IN "
                           "(SELECT id FROM player WHERE last_seen_ms < $1 LIMIT $2)",
                           beforeMs, maxRows);
}

core::Result<std::int64_t> PostgresJournalStore::forgetPostsBefore(std::int64_t beforeMs,
                                                                   int maxRows)
{
    // A client whose last accepted post is older than the interval may post anyway: its row
    // serves nothing (and a row is not kept for a day for each name a client makes up).
    return deleteOlderRows(*m_pool, "post limit",
                           "DELETE FROM post_rate WHERE client IN "
                           "(SELECT client FROM post_rate WHERE last_ms < $1 LIMIT $2)",
                           beforeMs, maxRows);
}

core::Result<QString> PostgresJournalStore::nearbyPlan()
{
    auto lease = m_pool->acquire();
    if (!lease) {
        return core::Error{lease.error()};
    }
    Pool::Lease& db = lease.value();
    if (auto r = db.exec("plan", "BEGIN"); !r) {
        return core::Error{r.error()};
    }
    QString plan;
    auto set = db.exec("plan", "SET LOCAL enable_seqscan = off");
    auto r = set ? db.exec("plan", "EXPLAIN EXECUTE nearby(4.0, 44.0, 6.0, 46.0, 0, 'x')", {},
                           nullptr, PGRES_TUPLES_OK)
                 : core::Result<PgResult>(core::Error{set.error()});
    PQclear(PQexec(db.conn(), "ROLLBACK"));
    if (!r) {
        return core::Error{r.error()};
    }
    for (int i = 0, n = PQntuples(r.value().get()); i < n; ++i) {
        plan += columnText(r.value().get(), i, 0) + QLatin1Char('\n');
    }
    return plan;
}

} // namespace skelvane::journald

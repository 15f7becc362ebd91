/*
 * Keeps journals and player positions in one SQLite connection. `open` sets up the schema and
 * prepares the reused statements. `record` queues each journal, and one caller at a time commits
 * the whole queue through `commitBatch`, which runs `insertLocked` for each journal: the journal
 * row, the player upsert returning its id, then that id's box in the R*Tree. `nearbyPlayers`
 * searches the tree and reads details only for the players kept, while `deleteBefore` removes old
 * journals and quiet players. `m_mutex` guards the connection and the prepared statements;
 * `m_batchMutex` guards only the queue.
 */
#include "SqliteJournalStore.h"

#include "NearbyArea.h"
#include "PlayerPseudonym.h"

#include "skelvane/core/Geo.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace skelvane::journald {

namespace {

// The R*Tree holds 32-bit integers: degrees in units of 1e-5 (about a metre) and seconds
// since 2020, which both fit with room to spare. Boxes are rounded outwards, so the tree
// finds a superset that the exact checks then narrow.
constexpr double kDegreeScale = 1e5;
// Times in the tree are counted from here so that they fit the 32-bit columns; `treeSeconds` does
// the subtraction.
constexpr std::int64_t kTreeEpochSeconds = 1577836800; // 2020-01-01T00:00:00Z

// Run on every open; each statement is IF NOT EXISTS, so reopening an existing file changes
// nothing. A `player_where` row shares its id with the `player` row it places. The CHECK lets
// `server_secret` hold at most one row.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS journal(
  id INTEGER PRIMARY KEY,
  received_ms INTEGER NOT NULL,
  player TEXT NOT NULL,
  file_stamp TEXT NOT NULL, system TEXT NOT NULL, version TEXT NOT NULL,
  client_date TEXT, software TEXT, simul TEXT, connect TEXT, processors TEXT, os TEXT,
  altitude REAL, latitude REAL, longitude REAL, ground_velocity INTEGER, heading REAL,
  atc_type TEXT, atc_model TEXT, atc_id TEXT, atc_airline TEXT, atc_flight_number TEXT,
  title TEXT, engines INTEGER, engine_type INTEGER, fuel_percent INTEGER, dep TEXT, arr TEXT);
CREATE TABLE IF NOT EXISTS player(
  id INTEGER PRIMARY KEY,
  ident TEXT NOT NULL UNIQUE,
  last_seen_ms INTEGER NOT NULL,
  latitude REAL NOT NULL, longitude REAL NOT NULL, altitude REAL, heading REAL,
  ground_velocity INTEGER, atc_id TEXT, atc_airline TEXT, atc_model TEXT, dep TEXT, arr TEXT);
CREATE VIRTUAL TABLE IF NOT EXISTS player_where USING rtree_i32(
  id, min_lat, max_lat, min_lon, max_lon, min_t, max_t);
CREATE INDEX IF NOT EXISTS journal_received ON journal(received_ms);
CREATE TABLE IF NOT EXISTS server_secret(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  secret TEXT NOT NULL);
)sql";

// Parameters are numbered in column order. `Binder` gives each bound value the next number, so
// `bindJournalColumns` must bind in exactly this order.
constexpr const char* kInsertJournal = R"sql(
INSERT INTO journal(received_ms, player, file_stamp, system, version, client_date, software,
  simul, connect, processors, os, altitude, latitude, longitude, ground_velocity, heading,
  atc_type, atc_model, atc_id, atc_airline, atc_flight_number, title, engines, engine_type,
  fuel_percent, dep, arr)
VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19,
  ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27))sql";

// Keyed on `ident`: a player already known keeps its row id and gets the new values. RETURNING
// yields that id on both insert and update, so the tree entry can use it.
constexpr const char* kUpsertPlayer = R"sql(
INSERT INTO player(ident, last_seen_ms, latitude, longitude, altitude, heading,
  ground_velocity, atc_id, atc_airline, atc_model, dep, arr)
VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)
ON CONFLICT(ident) DO UPDATE SET last_seen_ms = excluded.last_seen_ms,
  latitude = excluded.latitude, longitude = excluded.longitude, altitude = excluded.altitude,
  heading = excluded.heading, ground_velocity = excluded.ground_velocity,
  atc_id = excluded.atc_id, atc_airline = excluded.atc_airline, atc_model = excluded.atc_model,
  dep = excluded.dep, arr = excluded.arr
RETURNING id)sql";

// One tree entry per player id, replaced on each journal. ?6 fills both time columns, so the time
// is a single second, not a span.
constexpr const char* kPlacePlayer =
    "INSERT OR REPLACE INTO player_where(id, min_lat, max_lat, min_lon, max_lon, min_t, max_t) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?6)";

// The lookup reads positions only; the details are read for the players kept.
constexpr const char* kNearby = R"sql(
SELECT p.id, p.latitude, p.longitude
FROM player_where AS w JOIN player AS p ON p.id = w.id
WHERE w.max_lat >= ?1 AND w.min_lat <= ?2 AND w.max_lon >= ?3 AND w.min_lon <= ?4
  AND w.max_t >= ?5 AND p.last_seen_ms >= ?6 AND p.ident <> ?7)sql";

// Reads the row for one candidate that `nearbyPlayers` kept.
constexpr const char* kPlayerDetails = R"sql(
SELECT ident, last_seen_ms, latitude, longitude, altitude, heading, ground_velocity, atc_id,
  atc_airline, atc_model, dep, arr
FROM player WHERE id = ?1)sql";

// Rounds down after scaling, so the box's low edge is never above the exact value. For example,
// -0.000012 becomes -1.2, then -2.
std::int64_t treeFloor(double degrees)
{
    return static_cast<std::int64_t>(std::floor(degrees * kDegreeScale));
}

// Rounds up after scaling. For example, 48.123456 becomes 4812345.6, then 4812346, while
// `treeFloor` gives 4812345, so the box holds the point.
std::int64_t treeCeil(double degrees)
{
    return static_cast<std::int64_t>(std::ceil(degrees * kDegreeScale));
}

// Integer division truncates toward zero, so a negative `ms` with a remainder takes one second
// more, which floors. For example, -1500 gives -1 - 1 = -2, and 1577836801500 gives 1.
std::int64_t treeSeconds(std::int64_t ms)
{
    return ms / 1000 - kTreeEpochSeconds - (ms % 1000 < 0 ? 1 : 0);
}

// A NULL column gives a null QString. The byte count is read after the text, so it is the UTF-8
// length.
QString columnText(sqlite3_stmt* s, int i)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(s, i)) : QString();
}

// Binds parameters in sequence from 1, each call taking the next number. The order of the chained
// calls must match the ?N order of the statement.
class Binder
{
public:
    explicit Binder(sqlite3_stmt* s)
        : m_s(s)
    {}
    Binder& text(const QString& value)
    {
        const QByteArray utf8 = value.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, since `utf8` is destroyed when this method
        // returns.
        sqlite3_bind_text(m_s, ++m_i, utf8.constData(), static_cast<int>(utf8.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    Binder& integer(std::int64_t value)
    {
        sqlite3_bind_int64(m_s, ++m_i, value);
        return *this;
    }
    Binder& real(double value)
    {
        sqlite3_bind_double(m_s, ++m_i, value);
        return *this;
    }

private:
    sqlite3_stmt* m_s;
    int m_i = 0;
};

// Resets a statement whatever way the scope is left.
class StatementUse
{
public:
    explicit StatementUse(sqlite3_stmt* s)
        : m_s(s)
    {}
    // Resetting lets the statement be stepped again. Clearing the bindings means a parameter left
    // unbound on the next use is NULL rather than a value from the last one.
    ~StatementUse()
    {
        sqlite3_reset(m_s);
        sqlite3_clear_bindings(m_s);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    sqlite3_stmt* m_s;
};

} // namespace

// Prepared once in `open` and finalized together. A slot still null after a failed `open` is
// harmless, since finalizing a null pointer does nothing.
struct SqliteJournalStore::Statements
{
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
    sqlite3_stmt* rollback = nullptr;
    sqlite3_stmt* insertJournal = nullptr;
    sqlite3_stmt* upsertPlayer = nullptr;
    sqlite3_stmt* placePlayer = nullptr;
    sqlite3_stmt* nearby = nullptr;
    sqlite3_stmt* details = nullptr;
    sqlite3_stmt* count = nullptr;

    ~Statements()
    {
        for (sqlite3_stmt* s : {begin, commit, rollback, insertJournal, upsertPlayer, placePlayer,
                                nearby, details, count}) {
            sqlite3_finalize(s);
        }
    }
};

SqliteJournalStore::SqliteJournalStore(sqlite3* db)
    : m_db(db)
    , m_statements(std::make_unique<Statements>())
{}

SqliteJournalStore::~SqliteJournalStore()
{
    // Statements are finalized before the connection closes, because `sqlite3_close` refuses to
    // close while prepared statements remain.
    m_statements.reset();
    sqlite3_close(m_db);
}

core::Result<std::unique_ptr<SqliteJournalStore>> SqliteJournalStore::open(const QString& path)
{
    sqlite3* db = nullptr;
    const QByteArray file = path.toUtf8();
    const int rc =
        sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Made before `rc` is checked, so the destructor closes `db` on every failure path below,
    // including a failed open that still returned a handle.
    std::unique_ptr<SqliteJournalStore> store(new SqliteJournalStore(db));
    const auto fail = [&](const std::string& what) {
        return core::Error{"journal database " + path.toStdString() + ": " + what + ": " +
                           (db ? sqlite3_errmsg(db) : "out of memory")};
    };
    if (rc != SQLITE_OK) {
        return fail("cannot open");
    }
    // Another connection's lock is waited on for up to 5 s before a statement fails as busy.
    sqlite3_busy_timeout(db, 5000);
    // synchronous=FULL: every commit syncs the WAL before it returns, so a journal answered
    // 200 survives a power cut (with NORMAL the last commits before one may be lost).
    for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", kSchema}) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            return fail("cannot set up");
        }
    }
    Statements& st = *store->m_statements;
    // BEGIN IMMEDIATE takes the write lock at the start of the transaction, not at its first
    // write.
    const std::pair<sqlite3_stmt**, const char*> statements[] = {
        {&st.begin, "BEGIN IMMEDIATE"},
        {&st.commit, "COMMIT"},
        {&st.rollback, "ROLLBACK"},
        {&st.insertJournal, kInsertJournal},
        {&st.upsertPlayer, kUpsertPlayer},
        {&st.placePlayer, kPlacePlayer},
        {&st.nearby, kNearby},
        {&st.details, kPlayerDetails},
        {&st.count, "SELECT count(*) FROM journal"},
    };
    for (const auto& [slot, sql] : statements) {
        // PERSISTENT tells SQLite that the statement lives long and is used many times.
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, slot, nullptr) !=
            SQLITE_OK) {
            return fail("cannot prepare a statement");
        }
    }
    return store;
}

core::Result<void> SqliteJournalStore::record(const JournalRecord& j)
{
    // Group commit: each commit waits for the disk (synchronous=FULL), so the journals that
    // arrive while one commits wait for it and then go in the next transaction together, one
    // sync for all of them. Every caller returns once its own journal is committed.
    PendingRecord mine{&j};
    std::unique_lock lock(m_batchMutex);
    m_pending.push_back(&mine);
    // A caller leaves the wait once a commit has included its journal, or once no commit is
    // running, and then commits the queue itself. For example, A commits while B and C queue; A
    // notifies, B finds no commit running and commits B and C together, and C wakes already done.
    // `mine` lives on this stack and stays valid, since the caller cannot return before `done` is
    // set.
    m_batchDone.wait(lock, [&] { return mine.done || !m_committing; });
    if (mine.done) {
        return mine.result;
    }
    m_committing = true;
    std::vector<PendingRecord*> batch;
    // Takes every queued journal, its own included, and leaves the queue empty for those who
    // arrive during this commit.
    batch.swap(m_pending);
    // Released during the commit so that new callers can queue instead of blocking here.
    lock.unlock();
    const core::Result<void> result = commitBatch(batch);
    lock.lock();
    // The batch shares one transaction, so every member gets the same result: one failed insert
    // fails them all.
    for (PendingRecord* p : batch) {
        p->result = result;
        p->done = true;
    }
    m_committing = false;
    lock.unlock();
    m_batchDone.notify_all();
    return result;
}

core::Result<void> SqliteJournalStore::commitBatch(const std::vector<PendingRecord*>& batch)
{
    // Serialises the connection and the shared statements with the other methods that use them.
    const std::lock_guard lock(m_mutex);
    Statements& st = *m_statements;
    const auto error = [&](const char* what) {
        return core::Error{std::string("journal database: ") + what + ": " + sqlite3_errmsg(m_db)};
    };
    // The statement is reset when the lambda returns, so BEGIN, COMMIT and ROLLBACK can be stepped
    // again on later calls.
    const auto step = [](sqlite3_stmt* s, int expected) {
        StatementUse use(s);
        return sqlite3_step(s) == expected;
    };
    if (!step(st.begin, SQLITE_DONE)) {
        return error("cannot begin");
    }
    const auto rollback = [&](const char* what) {
        auto e = error(what);
        step(st.rollback, SQLITE_DONE);
        return e;
    };
    for (const PendingRecord* pending : batch) {
        if (auto stored = insertLocked(*pending->journal); !stored) {
            step(st.rollback, SQLITE_DONE); // the whole batch fails: each post gets 503
            return stored;
        }
    }
    if (!step(st.commit, SQLITE_DONE)) {
        return rollback("cannot commit");
    }
    return {};
}

core::Result<void> SqliteJournalStore::insertLocked(const JournalRecord& j)
{
    // Runs only inside `commitBatch`'s transaction with `m_mutex` held, so the three writes below
    // commit or roll back together.
    Statements& st = *m_statements;
    const auto fail = [&](const char* what) {
        return core::Error{std::string("journal database: ") + what + ": " + sqlite3_errmsg(m_db)};
    };
    const PlayerState& p = j.player;
    {
        StatementUse use(st.insertJournal);
        bindJournalColumns(Binder(st.insertJournal), j);
        if (sqlite3_step(st.insertJournal) != SQLITE_DONE) {
            return fail("cannot store the journal");
        }
    }
    std::int64_t playerId = 0;
    {
        StatementUse use(st.upsertPlayer);
        Binder(st.upsertPlayer)
            .text(p.ident)
            .integer(p.lastSeenMs)
            .real(p.latitude)
            .real(p.longitude)
            .real(p.altitude)
            .real(p.heading)
            .integer(p.groundVelocity)
            .text(p.atcId)
            .text(p.atcAirline)
            .text(p.atcModel)
            .text(p.dep)
            .text(p.arr);
        // RETURNING gives exactly one row, then one more step must report DONE for the upsert to
        // complete.
        if (sqlite3_step(st.upsertPlayer) != SQLITE_ROW) {
            return fail("cannot store the player");
        }
        playerId = sqlite3_column_int64(st.upsertPlayer, 0);
        if (sqlite3_step(st.upsertPlayer) != SQLITE_DONE) {
            return fail("cannot store the player");
        }
    }
    {
        StatementUse use(st.placePlayer);
        // The box runs from the floor to the ceiling of each coordinate, so it always contains the
        // exact position.
        Binder(st.placePlayer)
            .integer(playerId)
            .integer(treeFloor(p.latitude))
            .integer(treeCeil(p.latitude))
            .integer(treeFloor(p.longitude))
            .integer(treeCeil(p.longitude))
            .integer(treeSeconds(p.lastSeenMs));
        if (sqlite3_step(st.placePlayer) != SQLITE_DONE) {
            return fail("cannot index the player");
        }
    }
    return {};
}

core::Result<std::vector<NearbyPlayer>> SqliteJournalStore::nearbyPlayers(const NearbyQuery& q)
{
    struct Candidate
    {
        std::int64_t id; // breaks distance ties, so that the order never depends on the tree
        double distanceKm;
    };
    std::vector<Candidate> found;
    const std::lock_guard lock(m_mutex);
    const auto error = [&](const char* what) {
        return core::Error{std::string("journal database: ") + what + ": " + sqlite3_errmsg(m_db)};
    };
    // A negative limit counts as 0, which ends the search after the first circle and keeps nobody.
    const auto limit = static_cast<std::size_t>(std::max(0, q.limit));
    // Where players are dense, the nearest few hundred lie well inside the radius: search a
    // growing circle and stop as soon as it holds enough, since every player outside it is
    // farther than every player inside.
    for (double radius = q.radiusKm / 8.0;; radius = std::min(radius * 2.0, q.radiusKm)) {
        // Each larger circle finds a superset of the last, so the previous candidates are dropped,
        // not merged.
        found.clear();
        // The radius is passed as an angle, kilometres divided by the earth's radius. One query
        // runs for each longitude range the box gives.
        const NearbyBox box = nearbyBox(q.latitude, q.longitude, radius / core::kEarthRadiusKm);
        sqlite3_stmt* s = m_statements->nearby;
        for (const LonRange& range : box.lonRanges) {
            StatementUse use(s);
            // The tree's time test uses floored seconds and can only over-include; the next value
            // checks `last_seen_ms` exactly in milliseconds.
            Binder(s)
                .integer(treeFloor(box.latLow))
                .integer(treeCeil(box.latHigh))
                .integer(treeFloor(range.low))
                .integer(treeCeil(range.high))
                .integer(treeSeconds(q.seenSinceMs))
                .integer(q.seenSinceMs)
                .text(q.exclude);
            int rc = SQLITE_ROW;
            while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
                const double d =
                    core::distanceKm(q.latitude, q.longitude, sqlite3_column_double(s, 1),
                                     sqlite3_column_double(s, 2));
                // The tree returns a rectangle's superset. The great-circle distance keeps only
                // those inside the circle.
                if (d <= radius) {
                    found.push_back({sqlite3_column_int64(s, 0), d});
                }
            }
            if (rc != SQLITE_DONE) {
                return error("nearby lookup");
            }
        }
        if (found.size() >= limit || radius >= q.radiusKm) {
            break;
        }
    }
    // Nearer first; equal distances are ordered by id.
    const auto nearer = [](const Candidate& a, const Candidate& b) {
        return a.distanceKm != b.distanceKm ? a.distanceKm < b.distanceKm : a.id < b.id;
    };
    const auto kept = std::min(found.size(), limit);
    // Sorts only the first `kept` entries, which is all that is returned.
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(kept), found.end(),
                      nearer);
    found.resize(kept);

    std::vector<NearbyPlayer> players;
    players.reserve(found.size());
    sqlite3_stmt* d = m_statements->details;
    for (const Candidate& c : found) {
        StatementUse use(d);
        sqlite3_bind_int64(d, 1, c.id);
        // A kept id must still have its row; a missing one is reported as an error.
        if (sqlite3_step(d) != SQLITE_ROW) {
            return error("player details");
        }
        NearbyPlayer n;
        n.distanceKm = c.distanceKm;
        PlayerState& p = n.player;
        p.ident = columnText(d, 0);
        p.lastSeenMs = sqlite3_column_int64(d, 1);
        p.latitude = sqlite3_column_double(d, 2);
        p.longitude = sqlite3_column_double(d, 3);
        p.altitude = sqlite3_column_double(d, 4);
        p.heading = sqlite3_column_double(d, 5);
        p.groundVelocity = sqlite3_column_int64(d, 6);
        p.atcId = columnText(d, 7);
        p.atcAirline = columnText(d, 8);
        p.atcModel = columnText(d, 9);
        p.dep = columnText(d, 10);
        p.arr = columnText(d, 11);
        players.push_back(std::move(n));
    }
    return players;
}

core::Result<std::int64_t> SqliteJournalStore::journalCount()
{
    const std::lock_guard lock(m_mutex);
    sqlite3_stmt* s = m_statements->count;
    StatementUse use(s);
    if (sqlite3_step(s) != SQLITE_ROW) {
        return core::Error{std::string("journal database: count: ") + sqlite3_errmsg(m_db)};
    }
    // Returns the number of journal rows.
    return static_cast<std::int64_t>(sqlite3_column_int64(s, 0));
}

core::Result<bool> SqliteJournalStore::admitPost(const QString& client, std::int64_t nowMs,
                                                 std::int64_t minIntervalMs)
{
    // One process serves an SQLite file: the limit lives in its memory.
    return m_limiter.admit(client.toStdString(), nowMs, minIntervalMs);
}

// A stored secret wins, and a configured one that differs is refused. With none stored, the
// configured secret, or a new random one, is stored and returned. Later calls then return it.
core::Result<QByteArray> SqliteJournalStore::pseudonymSecret(const QByteArray& configured)
{
    const std::lock_guard lock(m_mutex);
    const auto error = [&](const char* what) {
        return core::Error{std::string("journal database: ") + what + ": " + sqlite3_errmsg(m_db)};
    };
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(m_db, "SELECT secret FROM server_secret WHERE id = 1", -1, &s,
                           nullptr) != SQLITE_OK) {
        return error("cannot read the pseudonym secret");
    }
    QByteArray stored;
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        // The secret is kept as TEXT and read back as its UTF-8 bytes.
        stored = columnText(s, 0).toUtf8();
    }
    sqlite3_finalize(s);
    // `rc` is captured before the statement is finalized, so the error can still be judged
    // afterwards.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        return error("cannot read the pseudonym secret");
    }
    if (!stored.isEmpty()) {
        if (!configured.isEmpty() && configured != stored) {
            return core::Error{"privacy/pseudonym_secret differs from the one the journal "
                               "database holds: remove it from the configuration (changing it "
                               "would rename every player)"};
        }
        return stored;
    }
    // An empty result from `newPseudonymSecret` is treated as having no random bytes.
    const QByteArray secret = configured.isEmpty() ? newPseudonymSecret() : configured;
    if (secret.isEmpty()) {
        return core::Error{"cannot make a pseudonym secret: no random bytes"};
    }
    if (sqlite3_prepare_v2(m_db, "INSERT INTO server_secret(id, secret) VALUES(1, ?1)", -1, &s,
                           nullptr) != SQLITE_OK) {
        return error("cannot store the pseudonym secret");
    }
    sqlite3_bind_text(s, 1, secret.constData(), static_cast<int>(secret.size()), SQLITE_TRANSIENT);
    const bool stepped = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
    if (!stepped) {
        return error("cannot store the pseudonym secret");
    }
    return secret;
}

// Each of the two deletions is capped by `maxRows` on its own. The return value is the sum: for
// example, 500 journals and 20 quiet players give 520.
core::Result<std::int64_t> SqliteJournalStore::deleteBefore(std::int64_t beforeMs, int maxRows)
{
    const std::lock_guard lock(m_mutex);
    const auto error = [&](const char* what) {
        return core::Error{std::string("journal database: retention: ") + what + ": " +
                           sqlite3_errmsg(m_db)};
    };
    // Prepared per call: this runs once a minute or so, the statements are cheap to make.
    struct Owned
    {
        sqlite3_stmt* s = nullptr;
        ~Owned() { sqlite3_finalize(s); }
    };
    Owned journals, oldPlayers, player, place;
    const std::pair<Owned*, const char*> statements[] = {
        {&journals, "DELETE FROM journal WHERE id IN (SELECT id FROM journal WHERE received_ms < "
                    "?1 LIMIT ?2)"},
        // The R*Tree's time axis finds the quiet players without scanning the player table.
        {&oldPlayers, "SELECT id FROM player_where WHERE max_t < ?1 LIMIT ?2"},
        {&player, "DELETE FROM player WHERE id = ?1"},
        {&place, "DELETE FROM player_where WHERE id = ?1"},
    };
    for (const auto& [slot, sql] : statements) {
        if (sqlite3_prepare_v2(m_db, sql, -1, &slot->s, nullptr) != SQLITE_OK) {
            return error("cannot prepare");
        }
    }
    if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return error("cannot begin");
    }
    const auto rollback = [&](const char* what) {
        auto e = error(what);
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return e;
    };
    sqlite3_bind_int64(journals.s, 1, beforeMs);
    sqlite3_bind_int(journals.s, 2, maxRows);
    if (sqlite3_step(journals.s) != SQLITE_DONE) {
        return rollback("cannot delete journals");
    }
    // Counts the rows the journal DELETE just removed.
    std::int64_t deleted = sqlite3_changes(m_db);

    // A player's time in the tree is its last second, rounded down: one heard from within the
    // cut-off's second stays until the next sweep.
    sqlite3_bind_int64(oldPlayers.s, 1, treeSeconds(beforeMs));
    sqlite3_bind_int(oldPlayers.s, 2, maxRows);
    std::vector<std::int64_t> ids;
    int rc = SQLITE_ROW;
    // All ids are read before any deletion, so the tree is not changed while this query still
    // reads it.
    while ((rc = sqlite3_step(oldPlayers.s)) == SQLITE_ROW) {
        ids.push_back(sqlite3_column_int64(oldPlayers.s, 0));
    }
    if (rc != SQLITE_DONE) {
        return rollback("cannot find quiet players");
    }
    for (const std::int64_t id : ids) {
        // A player row and its tree entry go together, keeping the two tables' ids matched.
        for (sqlite3_stmt* s : {player.s, place.s}) {
            StatementUse use(s);
            sqlite3_bind_int64(s, 1, id);
            if (sqlite3_step(s) != SQLITE_DONE) {
                return rollback("cannot delete a player");
            }
        }
    }
    deleted += static_cast<std::int64_t>(ids.size());
    // A failed COMMIT rolls back, so neither journals nor players are deleted.
    if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return rollback("cannot commit");
    }
    return deleted;
}

core::Result<QString> SqliteJournalStore::nearbyPlan()
{
    const std::lock_guard lock(m_mutex);
    sqlite3_stmt* s = nullptr;
    // EXPLAIN QUERY PLAN is run on the same SQL that `nearbyPlayers` uses.
    const std::string sql = std::string("EXPLAIN QUERY PLAN ") + kNearby;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        return core::Error{sqlite3_errmsg(m_db)};
    }
    QString plan;
    while (sqlite3_step(s) == SQLITE_ROW) {
        // Column 3 of EXPLAIN QUERY PLAN holds the step's description. One line is kept per step.
        plan += columnText(s, 3) + QLatin1Char('\n');
    }
    sqlite3_finalize(s);
    return plan;
}

core::Result<QString> SqliteJournalStore::pragma(const char* name)
{
    const std::lock_guard lock(m_mutex);
    sqlite3_stmt* s = nullptr;
    // The name is spliced into the SQL as given; with no row, an empty string is returned.
    const std::string sql = std::string("PRAGMA ") + name;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        return core::Error{sqlite3_errmsg(m_db)};
    }
    const QString value = sqlite3_step(s) == SQLITE_ROW ? columnText(s, 0) : QString();
    sqlite3_finalize(s);
    return value;
}

} // namespace skelvane::journald

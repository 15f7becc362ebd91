// Both journal stores from one table of cases: SQLite on a temporary file, PostgreSQL on a
// throw-away server started by the test. The nearby rules, the same answer from both for the
// same journals, the post limit, the pseudonym secret, retention; and for PostgreSQL the
// schema's version, the index and two stores on one database.

#include "JournalService.h"
#include "PlayerPseudonym.h"
#include "PostgresJournalStore.h"
#include "RetentionSweeper.h"
#include "SqliteJournalStore.h"

#include "../../unit/journald/UploadFixture.h"
#include "ManualClock.h"
#include "PostgresServer.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <random>
#include <thread>

using namespace skelvane;
using namespace skelvane::journald;
using namespace std::chrono_literals;

namespace {

// Builds a player state whose fields other than ident, position and time are the same for every
// player, so any row that comes back can be checked field by field. The airline carries both quote
// kinds and accented letters, to show that text survives storage unchanged. atcId is "F-" plus the
// first four characters of ident.
PlayerState player(const QString& ident, double lat, double lon, std::int64_t seenMs)
{
    PlayerState p;
    p.ident = ident;
    p.latitude = lat;
    p.longitude = lon;
    p.lastSeenMs = seenMs;
    p.altitude = 1000.25;
    p.heading = 271.5;
    p.groundVelocity = 140;
    p.atcId = QStringLiteral("F-") + ident.left(4);
    p.atcAirline = QStringLiteral("L'air \"d'\u00e9t\u00e9\"");
    p.atcModel = QStringLiteral("A320");
    p.dep = QStringLiteral("LFLL");
    p.arr = QStringLiteral("LFPG");
    return p;
}

// Wraps a player in one journal with fixed file stamp, system and version. The title holds SQL
// text, and every record() call on it must still succeed.
JournalRecord journalOf(const PlayerState& p)
{
    JournalRecord r;
    r.player = p;
    r.fileStamp = QStringLiteral("20240131_142507_123");
    r.system = QStringLiteral("WINDOWS");
    r.version = QStringLiteral("1.0");
    r.title = QStringLiteral("Airbus; DROP TABLE journal; --");
    return r;
}

// Keeps the order the store returned, so comparing these lists also checks the nearest-first
// ordering, not only which players were found.
QStringList identsOf(const std::vector<NearbyPlayer>& found)
{
    QStringList idents;
    for (const auto& n : found) {
        idents << n.player.ident;
    }
    return idents;
}

// Turns a distance northwards into degrees of latitude on a sphere of radius 6378.137 km: 999 km
// gives 999 / 6378.137 = 0.15663 rad, about 8.974°, and 1001 km about 8.992°.
double north(double km)
{
    return km / 6378.137 * 180.0 / M_PI;
}

} // namespace

class TestJournaldStores : public QObject
{
    Q_OBJECT

private:
    testing::PostgresServer m_postgres;
    // Stays empty when the PostgreSQL binaries are found; once set, every PostgreSQL row skips
    // while the SQLite rows still run.
    QString m_postgresMissing; // why the PostgreSQL rows are skipped
    QTemporaryDir m_dir;
    // Only ever increases, so each store gets a new name (case1, case2, …) across all rows and
    // never reuses an earlier file or database.
    int m_databases = 0;

    // A new, empty store of the row's kind; nullptr (after QSKIP/QFAIL) when there is none.
    std::unique_ptr<JournalStore> newStore(const QString& kind, QString* database = nullptr)
    {
        const QString name = QStringLiteral("case%1").arg(++m_databases);
        if (database) {
            *database = name;
        }
        // A SQLite store is a new file in the temporary directory; a failed open gives nullptr,
        // and the caller's QVERIFY(s) then fails the row.
        if (kind == QLatin1String("sqlite")) {
            auto s = SqliteJournalStore::open(m_dir.filePath(name + QStringLiteral(".db")));
            return s ? std::move(s).value() : nullptr;
        }
        // A PostgreSQL store needs its own database on the test's server first, so rows do not see
        // each other's journals.
        if (!m_postgres.createDatabase(name)) {
            return nullptr;
        }
        return openPostgres(name);
    }

    // Opens a store on a database that already exists. Besides newStore, the tests use it to open
    // a second store on the same database and check that state is shared. Any error is logged
    // through qWarning before nullptr is returned.
    std::unique_ptr<PostgresJournalStore> openPostgres(const QString& database)
    {
        PostgresOptions o;
        o.connection = m_postgres.connection(database);
        auto s = PostgresJournalStore::open(o);
        if (!s) {
            qWarning("%s", s.error().c_str());
            return nullptr;
        }
        return std::move(s).value();
    }

    // Gives a _data function one "store" column and one row per kind; the suffix is appended to
    // both row names.
    static void addStoreRows(const char* suffix = "")
    {
        QTest::addColumn<QString>("store");
        QTest::newRow(qPrintable(QStringLiteral("sqlite%1").arg(QLatin1String(suffix))))
            << QStringLiteral("sqlite");
        QTest::newRow(qPrintable(QStringLiteral("postgresql%1").arg(QLatin1String(suffix))))
            << QStringLiteral("postgresql");
    }

    bool skipPostgres(const QString& kind)
    {
        return kind == QLatin1String("postgresql") && !m_postgresMissing.isEmpty();
    }

private slots:
    // Unlike the HTTP test, a missing PostgreSQL does not skip the whole case here; only its
    // message is kept, for skipPostgres and the PostgreSQL-only tests.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        if (testing::PostgresServer::binDir().isEmpty()) {
            m_postgresMissing = testing::PostgresServer::missingMessage();
            qWarning("%s", qPrintable(m_postgresMissing));
            return;
        }
        QString error;
        QVERIFY2(m_postgres.start(error), qPrintable(error));
    }

    void nearbyRules_data()
    {
        QTest::addColumn<QString>("store");
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lon");
        QTest::addColumn<QStringList>("expected"); // nearest first
        for (const char* store : {"sqlite", "postgresql"}) {
            // Each row gets the name "store: case" and its store column filled; the caller streams
            // lat, lon and the expected list after it.
            const auto row = [&](const char* name) -> QTestData& {
                return QTest::newRow(qPrintable(
                           QStringLiteral("%1: %2").arg(QLatin1String(store), QLatin1String(name))))
                       << QString::fromLatin1(store);
            };
            // From Lyon: ME is excluded, NEAR is about 13 km away and PARIS roughly 400 km, seen
            // 59,999 ms ago, inside the 60,000 ms window. EDGE is 999 km north, TOO-FAR is 1001 km
            // and left out, and STALE, seen 60,001 ms ago, is left out too.
            row("Lyon: near first, self, stale and far left out")
                << 45.7 << 5.0 << QStringList{"NEAR", "PARIS", "EDGE"};
            // FIJI-WEST is 0.1° of longitude away, about 11 km at this latitude. FIJI-EAST, at
            // -179.5, is 0.6° away only if the search wraps across ±180, about 64 km.
            row("across the 180th meridian")
                << -16.8 << 179.9 << QStringList{"FIJI-WEST", "FIJI-EAST"};
            // POLAR at 88° N, 179° E is 1° + 1° = 2° over the pole, about 222 km, even though its
            // longitude differs by 179°.
            row("near the pole, every longitude") << 89.0 << 0.0 << QStringList{"POLAR"};
            row("nobody around") << -45.0 << -120.0 << QStringList{};
        }
    }

    void nearbyRules()
    {
        QFETCH(QString, store);
        QFETCH(double, lat);
        QFETCH(double, lon);
        QFETCH(QStringList, expected);
        if (skipPostgres(store)) {
            QSKIP(qPrintable(m_postgresMissing));
        }
        auto s = newStore(store);
        QVERIFY(s);
        // A fixed time in milliseconds; all the ages below are offsets from it.
        const std::int64_t now = 1'750'000'000'000;
        for (const auto& p : {
                 player(QStringLiteral("ME"), 45.7, 5.0, now),
                 player(QStringLiteral("NEAR"), 45.8, 5.1, now - 1'000),
                 player(QStringLiteral("PARIS"), 49.0, 2.5, now - 59'999),
                 player(QStringLiteral("EDGE"), 45.7 + north(999), 5.0, now),
                 player(QStringLiteral("TOO-FAR"), 45.7 + north(1001), 5.0, now),
                 player(QStringLiteral("STALE"), 45.71, 5.01, now - 60'001),
                 player(QStringLiteral("FIJI-WEST"), -16.8, 179.8, now),
                 player(QStringLiteral("FIJI-EAST"), -16.8, -179.5, now),
                 player(QStringLiteral("POLAR"), 88.0, 179.0, now),
             }) {
            const auto r = s->record(journalOf(p));
            QVERIFY2(r.ok(), r.ok() ? "" : r.error().c_str());
        }
        NearbyQuery q;
        q.exclude = QStringLiteral("ME");
        q.latitude = lat;
        q.longitude = lon;
        // Window of 60,000 ms: PARIS (59,999 ms old) falls inside it and STALE (60,001 ms old)
        // outside.
        q.seenSinceMs = now - 60'000;
        const auto found = s->nearbyPlayers(q);
        QVERIFY2(found.ok(), found.ok() ? "" : found.error().c_str());
        QCOMPARE(identsOf(found.value()), expected);
        // The first player found (NEAR, FIJI-WEST or POLAR) was built by player(), so its fields
        // can be compared with the constants set there.
        if (!found.value().empty()) {
            // Every detail comes back as stored, quotes and accents included.
            const PlayerState& p = found.value().front().player;
            QCOMPARE(p.atcAirline, QStringLiteral("L'air \"d'\u00e9t\u00e9\""));
            QCOMPARE(p.altitude, 1000.25);
            QCOMPARE(p.heading, 271.5);
            QCOMPARE(p.groundVelocity, std::int64_t(140));
            QCOMPARE(p.arr, QStringLiteral("LFPG"));
        }
    }

    void bothStoresGiveTheSameAnswer()
    {
        // This test compares the two stores directly, so it cannot run without PostgreSQL.
        if (!m_postgresMissing.isEmpty()) {
            QSKIP(qPrintable(m_postgresMissing));
        }
        auto sqlite = newStore(QStringLiteral("sqlite"));
        auto postgres = newStore(QStringLiteral("postgresql"));
        QVERIFY(sqlite && postgres);
        // 3,000 players: dense over western Europe, some around the 180th meridian and the
        // north pole, the rest anywhere; times over the last two minutes; a few re-posts that
        // move a player. The same journals go to both stores in the same order.
        std::mt19937 random(1234);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const std::int64_t now = 1'760'000'000'000;
        std::vector<JournalRecord> journals;
        for (int i = 0; i < 3000; ++i) {
            double lat = 0, lon = 0;
            // About 50% of players fall in western Europe (43–51° N, 2° W–10° E), 10% near the
            // 180th meridian, 5% above 83° N, and the rest anywhere.
            const double zone = unit(random);
            if (zone < 0.5) {
                lat = 43 + 8 * unit(random);
                lon = -2 + 12 * unit(random);
            } else if (zone < 0.6) {
                lat = -25 + 15 * unit(random);
                lon = 170 + 20 * unit(random);
                // Longitudes 170–190 are brought into range: 185 becomes -175.
                lon = lon > 180 ? lon - 360 : lon;
            } else if (zone < 0.65) {
                lat = 83 + 7 * unit(random);
                lon = -180 + 360 * unit(random);
            } else {
                lat = -90 + 180 * unit(random);
                lon = -180 + 360 * unit(random);
            }
            // Ages go up to 120,000 ms, so about half the players are outside the 60-second window
            // of the queries below.
            const auto seen = now - static_cast<std::int64_t>(120'000 * unit(random));
            journals.push_back(journalOf(player(QStringLiteral("P%1").arg(i), lat, lon, seen)));
        }
        // Re-posts players 0, 7, … 1393, moved 0.3° north and seen now. The clamp keeps polar
        // players within 90°. P17 is not among them, so its position stays that of journals[17].
        for (int i = 0; i < 200; ++i) { // later posts of earlier players, moved
            JournalRecord again = journals[static_cast<std::size_t>(i * 7)];
            again.player.latitude = std::clamp(again.player.latitude + 0.3, -90.0, 90.0);
            again.player.lastSeenMs = now;
            journals.push_back(again);
        }
        for (const auto& j : journals) {
            QVERIFY(sqlite->record(j).ok());
            QVERIFY(postgres->record(j).ok());
        }
        // Re-posts are extra journals in both stores: 3,200 each.
        QCOMPARE(postgres->journalCount().value(), sqlite->journalCount().value());

        struct Ask
        {
            const char* name;
            double lat, lon;
        };
        for (const Ask& a :
             {Ask{"Lyon", 45.7, 5.0}, Ask{"Brest", 48.4, -4.5}, Ask{"Fiji", -17.0, 179.5},
              Ask{"Tonga", -20.0, -175.0}, Ask{"pole", 88.5, 10.0}, Ask{"Pacific", 0.0, -150.0},
              Ask{"P17's place", journals[17].player.latitude, journals[17].player.longitude}}) {
            NearbyQuery q;
            q.exclude = QStringLiteral("P17");
            q.latitude = a.lat;
            q.longitude = a.lon;
            q.seenSinceMs = now - 60'000;
            const auto fromSqlite = sqlite->nearbyPlayers(q);
            const auto fromPostgres = postgres->nearbyPlayers(q);
            QVERIFY(fromSqlite.ok() && fromPostgres.ok());
            // Equal lists mean the same players in the same distance order, ties included.
            QCOMPARE(identsOf(fromPostgres.value()), identsOf(fromSqlite.value()));
            QVERIFY2(!identsOf(fromSqlite.value()).contains(QStringLiteral("P17")), a.name);
            // The answer never exceeds 300 players, the cap that nearestThreeHundred checks
            // exactly.
            QVERIFY(fromSqlite.value().size() <= 300);
            qInfo("%s: %zu players", a.name, fromSqlite.value().size());
        }
    }

    void nearestThreeHundred_data() { addStoreRows(); }

    void nearestThreeHundred()
    {
        QFETCH(QString, store);
        if (skipPostgres(store)) {
            QSKIP(qPrintable(m_postgresMissing));
        }
        auto s = newStore(store);
        QVERIFY(s);
        for (int i = 0; i < 400; ++i) {
            // 37 and 400 share no factor, so k runs through 0–399 once each: 0, 37, 74, … Latitude
            // 45 + (k + 1)/111 puts player k about k + 1 km north of the query point.
            const int k = (i * 37) % 400; // 1 km apart northwards, stored shuffled
            QVERIFY(
                s->record(journalOf(player(QStringLiteral("P%1").arg(k, 3, 10, QLatin1Char('0')),
                                           45.0 + (k + 1) / 111.0, 5.0, 1'000'000)))
                    .ok());
        }
        NearbyQuery q;
        q.latitude = 45.0;
        q.longitude = 5.0;
        // Every player was seen at 1,000,000, after this cut-off, so only distance decides which
        // 300 are returned.
        q.seenSinceMs = 990'000;
        const auto found = s->nearbyPlayers(q);
        QVERIFY(found.ok());
        // The nearest 300 are P000 (1 km) through P299 (300 km); P300–P399 are cut, though all 400
        // journals stay stored.
        QCOMPARE(found.value().size(), std::size_t(300));
        QCOMPARE(found.value().front().player.ident, QStringLiteral("P000"));
        QCOMPARE(found.value().back().player.ident, QStringLiteral("P299"));
        QCOMPARE(s->journalCount().value(), 400);
    }

    void postLimit_data() { addStoreRows(); }

    void postLimit()
    {
        QFETCH(QString, store);
        if (skipPostgres(store)) {
            QSKIP(qPrintable(m_postgresMissing));
        }
        QString database;
        auto s = newStore(store, &database);
        QVERIFY(s);
        const QString a = QStringLiteral("KNsMOuK2MJXS5MzhRybyaA==");
        // A window of 1000 ms per client: a first post at 10,000 is admitted, and another client's
        // post at 10,100 does not count against it.
        QVERIFY(s->admitPost(a, 10'000, 1000).value());
        QVERIFY(s->admitPost(QStringLiteral("other"), 10'100, 1000).value());
        QVERIFY(!s->admitPost(a, 10'999, 1000).value());
        QVERIFY(!s->admitPost(a, 10'500, 1000).value()); // a refusal does not move the window
        // Admitted exactly 1000 ms after 10,000, which shows the refusals at 10,999 and 10,500 did
        // not restart the window. The window now starts at 11,000, so 11,001 is refused.
        QVERIFY(s->admitPost(a, 11'000, 1000).value());
        QVERIFY(!s->admitPost(a, 11'001, 1000).value());
        if (store == QLatin1String("postgresql")) {
            // Another instance on the same database sees the same window.
            auto second = openPostgres(database);
            QVERIFY(second);
            // The second store refuses 500 ms after the first store's admission and admits at
            // 12,000. The first store then refuses at 12,400, so the window is shared in both
            // directions.
            QVERIFY(!second->admitPost(a, 11'500, 1000).value());
            QVERIFY(second->admitPost(a, 12'000, 1000).value());
            QVERIFY(!s->admitPost(a, 12'400, 1000).value());

            // Many posts of one client through two stores at once: one is taken.
            std::atomic<int> taken{0};
            std::vector<std::thread> threads;
            // Four threads go through each store, all at the same time 20,000. Exactly one may be
            // admitted, so checking and updating the window must happen as one step in the
            // database; two threads that both read the old window would both be admitted.
            for (int t = 0; t < 8; ++t) {
                JournalStore* via = t % 2 ? second.get() : s.get();
                threads.emplace_back([&taken, via, a] {
                    if (via->admitPost(a, 20'000, 1000).value()) {
                        ++taken;
                    }
                });
            }
            for (auto& t : threads) {
                t.join();
            }
            QCOMPARE(taken.load(), 1);
        }
    }

    void pseudonymSecret_data() { addStoreRows(); }

    void pseudonymSecret()
    {
        QFETCH(QString, store);
        if (skipPostgres(store)) {
            QSKIP(qPrintable(m_postgresMissing));
        }
        QString database;
        auto s = newStore(store, &database);
        QVERIFY(s);
        // An empty argument makes the store create a secret when it has none, as 64 lowercase hex
        // characters. The next calls return that same secret.
        const auto made = s->pseudonymSecret({});
        QVERIFY2(made.ok(), made.ok() ? "" : made.error().c_str());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$"))
                    .match(QString::fromLatin1(made.value()))
                    .hasMatch());
        QCOMPARE(s->pseudonymSecret({}).value(), made.value());
        QCOMPARE(s->pseudonymSecret(made.value()).value(), made.value());
        // A configured secret that differs from the stored one is an error whose text names the
        // pseudonym_secret setting.
        const auto other = s->pseudonymSecret("a-different-secret-0123");
        QVERIFY(!other.ok());
        QVERIFY2(QString::fromStdString(other.error()).contains("pseudonym_secret"),
                 other.error().c_str());
        if (store == QLatin1String("postgresql")) {
            auto second = openPostgres(database);
            QVERIFY(second);
            QCOMPARE(second->pseudonymSecret({}).value(), made.value());
        } else {
            // The first store is closed before the same file is opened again, so the secret is
            // read back from disk and not from the open store.
            s.reset();
            auto reopened = SqliteJournalStore::open(m_dir.filePath(database + ".db"));
            QVERIFY(reopened.ok());
            QCOMPARE(reopened.value()->pseudonymSecret({}).value(), made.value());
        }

        // A configured secret seeds a new store and is kept.
        auto fresh = newStore(store);
        QVERIFY(fresh);
        QCOMPARE(fresh->pseudonymSecret("configured-secret-0123").value(),
                 QByteArray("configured-secret-0123"));
        QCOMPARE(fresh->pseudonymSecret({}).value(), QByteArray("configured-secret-0123"));
    }

    void retention_data() { addStoreRows(); }

    void retention()
    {
        QFETCH(QString, store);
        if (skipPostgres(store)) {
            QSKIP(qPrintable(m_postgresMissing));
        }
        QString database;
        auto s = newStore(store, &database);
        QVERIFY(s);
        testing::ManualClock clock;
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch())
                .count();
        // One day in milliseconds: 86,400,000.
        const std::int64_t day = 24 * 3600 * 1000;
        // 1,200 journals of a day and a bit ago from 40 players, more than two batches; and
        // 30 recent ones, of the same players and of others.
        for (int i = 0; i < 1200; ++i) {
            // Players OLD0–OLD39, each with 30 journals from 24 h 1 min ago or earlier, all before
            // the 24 h cut-off.
            QVERIFY(s->record(journalOf(player(QStringLiteral("OLD%1").arg(i % 40), 45.0, 5.0,
                                               now - day - 60'000 - i)))
                        .ok());
        }
        for (int i = 0; i < 30; ++i) {
            // OLD0–OLD29 post again about 23 h 59 min ago, inside the cut-off, and NEW0–NEW29 post
            // now. Together with NINE the total is 1200 + 30 + 30 + 1 = 1261.
            QVERIFY(s->record(journalOf(player(QStringLiteral("OLD%1").arg(i), 45.0, 5.0,
                                               now - day + 60'000 + i)))
                        .ok());
            QVERIFY(
                s->record(journalOf(player(QStringLiteral("NEW%1").arg(i), 45.1, 5.0, now))).ok());
        }
        // Quiet for nine minutes: a state PostgreSQL keeps too.
        QVERIFY(
            s->record(journalOf(player(QStringLiteral("NINE"), 45.2, 5.0, now - 9 * 60'000))).ok());
        QVERIFY(s->admitPost(QStringLiteral("old client"), now - day - 5000, 1000).value());
        // Post-limit entries live as long as the post interval needs them, not for a day.
        QVERIFY(s->admitPost(QStringLiteral("client of 5 s ago"), now - 5000, 1000).value());
        QVERIFY(s->admitPost(QStringLiteral("client of now"), now - 200, 1000).value());
        QCOMPARE(s->journalCount().value(), 1261);

        // Keeps 24 h of journals; the 1000 ms post interval decides how long post-limit entries
        // are kept.
        RetentionSweeper sweeper(*s, 24h, clock, 1000ms);
        const auto swept = sweeper.sweep();
        QVERIFY2(swept.ok(), swept.ok() ? "" : swept.error().c_str());
        // At least the 1200 old journals plus the states of OLD30–OLD39, the ten players with
        // nothing newer. Other removed rows, such as post-limit entries, may add to the count.
        QVERIFY(swept.value() >= 1200 + 10); // the journals and the 10 players quiet since
        // 30 recent OLD journals, 30 NEW ones and NINE's remain: 61.
        QCOMPARE(s->journalCount().value(), 61);
        // A second sweep at the same clock time finds nothing left to remove.
        QCOMPARE(sweeper.sweep().value(), 0);

        // Players quiet since before the cut-off are gone even for a lookup of any age;
        // players heard from since stay. PostgreSQL's index has no time axis: it also drops
        // the states of players quiet for more than ten minutes, whose journals stay.
        NearbyQuery q;
        q.latitude = 45.0;
        q.longitude = 5.0;
        // A cut-off of 0 accepts any age, so only what the sweep removed is missing.
        q.seenSinceMs = 0;
        const QStringList left = identsOf(s->nearbyPlayers(q).value());
        QVERIFY(!left.contains(QStringLiteral("OLD35")));
        QVERIFY(left.contains(QStringLiteral("NEW29")));
        QVERIFY(left.contains(QStringLiteral("NINE")));
        if (store == QLatin1String("sqlite")) {
            // SQLite keeps the states of OLD0–29, NEW0–29 and NINE: 61 players. PostgreSQL keeps
            // only NEW0–29 and NINE (31), because OLD0–29 were last heard from about a day ago.
            QCOMPARE(left.size(), 61);
            QVERIFY(left.contains(QStringLiteral("OLD29")));
        } else {
            QCOMPARE(left.size(), 31);
            QVERIFY(!left.contains(QStringLiteral("OLD29")));
        }
        if (store == QLatin1String("postgresql")) {
            QString rows;
            QVERIFY(m_postgres.sql(QStringLiteral("SELECT client FROM post_rate"), rows, database));
            // The client seen 200 ms ago is still inside its 1000 ms interval. The ones from 5 s
            // and a day ago are past it and were removed.
            QCOMPARE(rows, QStringLiteral("client of now"));
        }
        // The old clients' entries are gone: they may post, as they could anyway; the client
        // of now may not yet.
        QVERIFY(s->admitPost(QStringLiteral("old client"), now, 1000).value());
        QVERIFY(s->admitPost(QStringLiteral("client of 5 s ago"), now, 1000).value());
        QVERIFY(!s->admitPost(QStringLiteral("client of now"), now, 1000).value());

        // The background thread does the same on its own.
        clock.advance(std::chrono::hours(25));
        sweeper.start(10ms);
        QTRY_COMPARE_WITH_TIMEOUT(s->journalCount().value(), 0, 10000);
        sweeper.stop();
    }

    void postgresSchemaVersion()
    {
        if (!m_postgresMissing.isEmpty()) {
            QSKIP(qPrintable(m_postgresMissing));
        }
        const QString database = QStringLiteral("schema");
        QVERIFY(m_postgres.createDatabase(database));
        // Instances starting at once on a new database: one creates, the others wait and find.
        std::vector<std::thread> starting;
        std::atomic<int> opened{0};
        // Four stores open the same empty database at once; each open must succeed.
        for (int i = 0; i < 4; ++i) {
            starting.emplace_back([&] {
                PostgresOptions o;
                o.connection = m_postgres.connection(database);
                if (PostgresJournalStore::open(o).ok()) {
                    ++opened;
                }
            });
        }
        for (auto& t : starting) {
            t.join();
        }
        QCOMPARE(opened.load(), 4);
        QString out;
        QVERIFY(
            m_postgres.sql(QStringLiteral("SELECT version FROM schema_version"), out, database));
        QCOMPARE(out, QString::number(PostgresJournalStore::kSchemaVersion));

        auto s = openPostgres(database);
        QVERIFY(s);
        QVERIFY(s->record(journalOf(player(QStringLiteral("A"), 1, 1, 1))).ok());
        // The store's query plan for a nearby lookup must name player_where; on failure the plan
        // is printed.
        const auto plan = s->nearbyPlan();
        QVERIFY2(plan.ok(), plan.ok() ? "" : plan.error().c_str());
        QVERIFY2(plan.value().contains(QLatin1String("player_where")), qPrintable(plan.value()));

        // A newer schema: the server refuses to start and says why; nothing is changed.
        QVERIFY(m_postgres.sql(QStringLiteral("UPDATE schema_version SET version = 99"), out,
                               database));
        PostgresOptions o;
        o.connection = m_postgres.connection(database);
        // With the schema version set to 99, open fails with "newer". The single journal recorded
        // before is still there, so the refused open changed nothing.
        const auto refused = PostgresJournalStore::open(o);
        QVERIFY(!refused.ok());
        QVERIFY2(QString::fromStdString(refused.error()).contains("newer"),
                 refused.error().c_str());
        QVERIFY(m_postgres.sql(QStringLiteral("SELECT count(*) FROM journal"), out, database));
        QCOMPARE(out, QStringLiteral("1"));

        // No database there: a clear error, quickly.
        o.connection = m_postgres.connection(QStringLiteral("absent"));
        // A database that does not exist gives an error that says "cannot connect".
        const auto absent = PostgresJournalStore::open(o);
        QVERIFY(!absent.ok());
        QVERIFY2(QString::fromStdString(absent.error()).contains("cannot connect"),
                 absent.error().c_str());
    }

    void serviceAnswersOnPostgres()
    {
        // The whole upload on PostgreSQL: the secret from the store, two players meet, the
        // limit refuses a second post within the second and stores nothing for it.
        if (!m_postgresMissing.isEmpty()) {
            QSKIP(qPrintable(m_postgresMissing));
        }
        auto s = newStore(QStringLiteral("postgresql"));
        QVERIFY(s);
        testing::ManualClock clock;
        const QByteArray secret = s->pseudonymSecret({}).value();
        // The service gets the store's own secret, a 1000 ms post interval and the manual clock,
        // so only clock.advance moves time.
        JournalService service(*s, {}, secret, 1000ms, clock);
        const auto anne = testing::makeUpload(QStringLiteral("ANNE-PC"), QStringLiteral("anne"),
                                              45.72, 5.08, QStringLiteral("F-HAAA"));
        const auto bob = testing::makeUpload(QStringLiteral("BOB-PC"), QStringLiteral("bob"), 45.73,
                                             5.09, QStringLiteral("F-HBBB"));
        QCOMPARE(service.upload(anne.target.toStdString(), "text/xml", anne.body).status, 200);
        clock.advance(2s);
        const Reply seen = service.upload(bob.target.toStdString(), "text/xml", bob.body);
        QCOMPARE(seen.status, 200);
        // Bob's answer lists Anne's aircraft and not his own, and names Anne by her pseudonym
        // under the store's secret.
        QVERIFY(seen.body.contains("atc_id=\"F-HAAA\""));
        QVERIFY(!seen.body.contains("atc_id=\"F-HBBB\""));
        QVERIFY(seen.body.contains(
            playerPseudonym(secret, QStringLiteral("ANNE-PC"), QStringLiteral("anne")).toLatin1()));
        // Bob posts again with the clock unmoved, within the second, and is refused. A target that
        // is not base64 gets 400.
        QCOMPARE(service.upload(bob.target.toStdString(), "text/xml", bob.body).status, 429);
        QCOMPARE(service.upload("/not-base64*", "text/xml", "<x/>").status, 400);
        // Only Anne's and Bob's first posts were stored; the refused posts added nothing.
        QCOMPARE(s->journalCount().value(), 2);
    }
};

// Creates main() with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestJournaldStores)
#include "tst_journald_stores.moc"

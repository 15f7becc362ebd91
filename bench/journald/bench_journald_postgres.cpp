// The PostgreSQL store's work per post on a throw-away server started here (as for the tests):
// the nearby lookup through the GiST index among players of the last minute, alone and with the
// players quiet for one to ten minutes that the index still holds between sweeps, storing a
// journal, the post limit. Real
// (wall) time: most of the work is the server's, behind a loopback round trip.

#include "PostgresJournalStore.h"

#include "../../tests/integration/journald/PostgresServer.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

using namespace skelvane;
using namespace skelvane::journald;

namespace {

constexpr std::int64_t kNow = 1'750'000'000'000;

testing::PostgresServer* g_server = nullptr;

// A new database of `recent` players heard from in the last minute and `quiet` players heard
// from one to ten minutes ago, 40 % over western Europe.
std::unique_ptr<PostgresJournalStore> filledStore(int recent, int quiet)
{
    static int databases = 0;
    const QString name = QStringLiteral("bench%1").arg(++databases);
    if (!g_server || !g_server->createDatabase(name)) {
        return nullptr;
    }
    PostgresOptions o;
    o.connection = g_server->connection(name);
    auto store = PostgresJournalStore::open(o);
    if (!store) {
        return nullptr;
    }
    std::mt19937 random(1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < recent + quiet; ++i) {
        JournalRecord r;
        const bool europe = unit(random) < 0.4;
        r.player.ident = QStringLiteral("P%1").arg(i);
        r.player.latitude = europe ? 40.0 + 15.0 * unit(random) : -55.0 + 125.0 * unit(random);
        r.player.longitude = europe ? -5.0 + 25.0 * unit(random) : -180.0 + 360.0 * unit(random);
        const double age = i < recent ? 50'000 * unit(random) : 60'000 + 540'000 * unit(random);
        r.player.lastSeenMs = kNow - static_cast<std::int64_t>(age);
        r.player.atcId = QStringLiteral("F-B%1").arg(i);
        r.player.atcAirline = QStringLiteral("Bench Air");
        r.player.atcModel = QStringLiteral("A320");
        r.fileStamp = QStringLiteral("20250615_120000_000");
        if (!store.value()->record(r)) {
            return nullptr;
        }
    }
    return std::move(store).value();
}

void BM_PgNearbyPlayers(benchmark::State& state, double latitude, double longitude)
{
    auto store = filledStore(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (!store) {
        state.SkipWithError("no PostgreSQL server or store");
        return;
    }
    NearbyQuery q;
    q.exclude = QStringLiteral("P0");
    q.latitude = latitude;
    q.longitude = longitude;
    q.seenSinceMs = kNow - 60'000;
    std::size_t found = 0;
    for (auto _ : state) {
        auto players = store->nearbyPlayers(q);
        if (!players) {
            state.SkipWithError("lookup failed");
            return;
        }
        found = players.value().size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK_CAPTURE(BM_PgNearbyPlayers, Lyon, 45.72, 5.08)
    ->Args({5000, 0})
    ->Args({20000, 0})
    ->Args({5000, 10000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PgNearbyPlayers, MidPacific, -10.0, -150.0)
    ->Args({5000, 0})
    ->Args({5000, 10000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PgRecordJournal(benchmark::State& state)
{
    auto store = filledStore(5000, 0);
    if (!store) {
        state.SkipWithError("no PostgreSQL server or store");
        return;
    }
    JournalRecord r;
    r.player.latitude = 45.0;
    r.player.longitude = 5.0;
    r.fileStamp = QStringLiteral("20250615_120000_000");
    std::int64_t i = 0;
    for (auto _ : state) {
        r.player.ident = QStringLiteral("R%1").arg(i % 5000);
        r.player.lastSeenMs = kNow + ++i;
        if (!store->record(r)) {
            state.SkipWithError("record failed");
            return;
        }
    }
}
BENCHMARK(BM_PgRecordJournal)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PgAdmitPost(benchmark::State& state)
{
    auto store = filledStore(0, 0);
    if (!store) {
        state.SkipWithError("no PostgreSQL server or store");
        return;
    }
    std::int64_t i = 0;
    for (auto _ : state) {
        ++i;
        benchmark::DoNotOptimize(
            store->admitPost(QStringLiteral("C%1").arg(i % 5000), kNow + i * 10, 1000));
    }
}
BENCHMARK(BM_PgAdmitPost)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::PostgresServer server;
    QString error;
    if (server.start(error)) {
        g_server = &server;
    } else {
        std::fprintf(stderr, "PostgreSQL benchmarks skipped: %s\n", qPrintable(error));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The journal server's work per post, without TLS: the nearby lookup against stores of growing
// size, storing a journal, writing a full answer, and a whole upload.

#include "JournalDocument.h"
#include "JournalService.h"
#include "PlayersAnswer.h"
#include "SqliteJournalStore.h"

#include "ManualClock.h"
#include "UploadFixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

using namespace skelvane;
using namespace skelvane::journald;

namespace {

// A fixed time in milliseconds, so stored times and query windows don't depend on the wall clock.
constexpr std::int64_t kNow = 1'750'000'000'000;

// A store of n players heard from in the last minute, 40 % over western Europe.
std::unique_ptr<SqliteJournalStore> filledStore(const QTemporaryDir& dir, int n)
{
    auto store = SqliteJournalStore::open(dir.filePath(QStringLiteral("bench.db")));
    if (!store) {
        return nullptr;
    }
    std::mt19937 random(1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < n; ++i) {
        JournalRecord r;
        // About 40 % of players fall in latitude 40 to 55 and longitude −5 to 20. The rest are
        // spread over latitude −55 to 70 and the whole range of longitude.
        const bool europe = unit(random) < 0.4;
        r.player.ident = QStringLiteral("P%1").arg(i);
        r.player.latitude = europe ? 40.0 + 15.0 * unit(random) : -55.0 + 125.0 * unit(random);
        r.player.longitude = europe ? -5.0 + 25.0 * unit(random) : -180.0 + 360.0 * unit(random);
        // Every player was last seen within 50 s before kNow, so all of them fall inside the 60 s
        // window the lookup uses.
        r.player.lastSeenMs = kNow - static_cast<std::int64_t>(50'000 * unit(random));
        r.player.atcId = QStringLiteral("F-B%1").arg(i);
        r.player.atcAirline = QStringLiteral("Bench Air");
        r.player.atcModel = QStringLiteral("A320");
        r.player.dep = QStringLiteral("LFLL");
        r.player.arr = QStringLiteral("EGLL");
        // Any failed record returns null, and each benchmark then skips with the error "store".
        if (!store.value()->record(r)) {
            return nullptr;
        }
    }
    // The store is moved out of the result so the caller owns it. It lives in dir, which has to
    // outlast it.
    return std::move(store.value());
}

// The nearby lookup from a position among state.range(0) players.
void BM_NearbyPlayers(benchmark::State& state, double latitude, double longitude)
{
    QTemporaryDir dir;
    auto store = filledStore(dir, static_cast<int>(state.range(0)));
    if (!store) {
        state.SkipWithError("store");
        return;
    }
    NearbyQuery q;
    q.latitude = latitude;
    q.longitude = longitude;
    q.seenSinceMs = kNow - 60'000;
    std::size_t found = 0;
    for (auto _ : state) {
        auto r = store->nearbyPlayers(q);
        found = r.ok() ? r.value().size() : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["players_found"] = static_cast<double>(found);
}
// Lyon lies inside the dense European block. The mid-Pacific point lies far from it, where only
// the thinly spread players are found.
BENCHMARK_CAPTURE(BM_NearbyPlayers, Lyon, 45.72, 5.08)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NearbyPlayers, MidPacific, -10.0, -150.0)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMicrosecond);

// A journal of an aircraft over Lyon; each iteration gives it a player and a time.
JournalRecord journalOverLyon()
{
    JournalRecord r;
    r.player.latitude = 45.72;
    r.player.longitude = 5.08;
    r.title = QStringLiteral("Airbus A320 Neo Air France");
    return r;
}

void BM_RecordJournal(benchmark::State& state)
{
    QTemporaryDir dir;
    auto store = filledStore(dir, 5000);
    if (!store) {
        state.SkipWithError("store");
        return;
    }
    JournalRecord r = journalOverLyon();
    int i = 0;
    for (auto _ : state) {
        // Idents cycle through the 5,000 the store was filled with, and each iteration's last-seen
        // time is one millisecond later.
        r.player.ident = QStringLiteral("P%1").arg(i++ % 5000);
        r.player.lastSeenMs = kNow + i;
        if (!store->record(r)) {
            state.SkipWithError("record");
            return;
        }
    }
}
BENCHMARK(BM_RecordJournal)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Eight workers storing journals at once, as the server's do: each commit waits for the disk
// (synchronous=FULL), and the journals that arrive meanwhile are committed together.
void BM_RecordJournalEightWorkers(benchmark::State& state)
{
    // Static, so all eight threads share one store. Thread 0 creates it before its loop, and the
    // others touch it only inside their loop, which the library starts for all threads together.
    static std::unique_ptr<QTemporaryDir> dir;
    static std::unique_ptr<SqliteJournalStore> store;
    if (state.thread_index() == 0) {
        dir = std::make_unique<QTemporaryDir>();
        store = filledStore(*dir, 5000);
    }
    JournalRecord r = journalOverLyon();
    int i = 0;
    for (auto _ : state) {
        if (!store) {
            state.SkipWithError("store");
            break;
        }
        // Thread t uses idents t × 625 to t × 625 + 624. The eight threads thus cover the 5,000
        // filled idents without two of them sharing one.
        r.player.ident = QStringLiteral("P%1").arg(state.thread_index() * 625 + i++ % 625);
        r.player.lastSeenMs = kNow + i;
        if (!store->record(r)) {
            state.SkipWithError("record");
            break;
        }
    }
    // Summed over the eight: journals stored a second.
    state.counters["journals_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordJournalEightWorkers)->Threads(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlayersAnswerOf300(benchmark::State& state)
{
    std::vector<NearbyPlayer> players(300);
    for (std::size_t i = 0; i < players.size(); ++i) {
        // Idents are zero-padded to four digits, e.g. ABCDEFGH0007.
        players[i].player.ident = QStringLiteral("ABCDEFGH%1").arg(i, 4, 10, QLatin1Char('0'));
        players[i].player.atcAirline = QStringLiteral("Air France");
        players[i].player.atcModel = QStringLiteral("A320");
        players[i].player.atcId = QStringLiteral("F-HBNA");
        players[i].player.dep = QStringLiteral("LFLL");
        players[i].player.arr = QStringLiteral("LFPG");
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(writePlayersAnswer(players));
    }
}
BENCHMARK(BM_PlayersAnswerOf300)->Unit(benchmark::kMicrosecond);

void BM_ParseJournal(benchmark::State& state)
{
    QFile f(QStringLiteral(SKELVANE_TEST_DATA_DIR "/journal/journal_expected.xml"));
    // If the file can't be opened, an empty body is parsed.
    const QByteArray body = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    for (auto _ : state) {
        benchmark::DoNotOptimize(JournalDocument::parse(body));
    }
}
BENCHMARK(BM_ParseJournal)->Unit(benchmark::kMicrosecond);

// A whole post from Lyon among 5,000 players: checks, decryption, store, lookup, answer.
void BM_UploadAmong5000(benchmark::State& state)
{
    QTemporaryDir dir;
    auto store = filledStore(dir, 5000);
    if (!store) {
        state.SkipWithError("store");
        return;
    }
    // The clock starts at kNow, so the service sees the same time as the players' last-seen
    // stamps.
    testing::ManualClock clock(core::TimePoint{std::chrono::milliseconds(kNow)});
    JournalService service(*store, {}, "bench-secret-0123456789", std::chrono::milliseconds(0),
                           clock);
    const auto up =
        testing::makeUpload(QStringLiteral("BENCH-PC"), QStringLiteral("b"), 45.72, 5.08);
    const std::string target = up.target.toStdString();
    for (auto _ : state) {
        // Every iteration posts the same body to the same target. Any status other than 200 stops
        // the run.
        const Reply r = service.upload(target, "text/xml", up.body);
        if (r.status != 200) {
            state.SkipWithError("upload refused");
            return;
        }
    }
}
BENCHMARK(BM_UploadAmong5000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

// The flight log's costs. On the UI thread: one second of simulated approach at 30 frame-rate
// samples a second through the tracker, with the landing analysis run when the roll-out
// settles (budget: under 1 ms a second of simulated time). On the store's thread: the list of
// 5,000 flights read from the log (the panel's opening; budget: under 100 ms).
#include "skelvane/logbook/FlightTracker.h"
#include "skelvane/logbook/LogDatabase.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

using namespace skelvane::logbook;

namespace {

constexpr int kHz = 30;

// A minute of approach down to a touchdown at t 60, then 20 s of roll-out.
std::vector<LandingSample> approach()
{
    std::vector<LandingSample> samples;
    for (int i = 0; i < 80 * kHz; ++i) {
        LandingSample s;
        s.simTime = double(i) / kHz;
        s.onGround = s.simTime >= 60.0;
        s.heightAboveGroundFt = s.onGround ? 0.0 : (60.0 - s.simTime) * 8.0 + 0.2 * std::sin(i);
        s.verticalSpeedFpm = -480;
        s.gForce = s.onGround && s.simTime < 60.5 ? 1.3 : 1.0;
        s.groundSpeedKt = 140;
        s.trueHeading = 352;
        s.groundTrack = 355;
        s.latitude = 45.70 + s.simTime * 0.0006;
        s.longitude = 5.0948;
        samples.push_back(s);
    }
    return samples;
}

void BM_LandingStreamPerSimulatedSecond(benchmark::State& state)
{
    const auto samples = approach();
    FlightSample start;
    start.onGround = false;
    start.utc = QDateTime::currentDateTimeUtc();
    std::size_t landings = 0;
    for (auto _ : state) {
        FlightTracker tracker;
        tracker.addSample(start);
        for (const auto& s : samples) {
            for (const auto& e : tracker.addLandingSample(s)) {
                landings += e.landing.has_value();
            }
        }
    }
    benchmark::DoNotOptimize(landings);
    if (landings != std::size_t(state.iterations())) {
        state.SkipWithError("the landing was not measured once per run");
    }
    // Per simulated second: 80 s per run.
    state.counters["per_sim_second"] =
        benchmark::Counter(double(state.iterations()) * 80.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * std::int64_t(samples.size()));
}
BENCHMARK(BM_LandingStreamPerSimulatedSecond)->Unit(benchmark::kMillisecond);

void BM_ListFiveThousandFlights(benchmark::State& state)
{
    QTemporaryDir dir;
    LogDatabase db;
    if (!db.open(dir.filePath(QStringLiteral("log/logbook.db")))) {
        state.SkipWithError("log not opened");
        return;
    }
    const QDateTime base(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < 5000; ++i) {
        Flight f;
        f.key = QStringLiteral("flight-%1").arg(i);
        f.status = FlightStatus::Completed;
        f.aircraft = {QStringLiteral("Test Jet %1").arg(i % 7), QStringLiteral("F-TEST"),
                      QStringLiteral("Skel"), QString::number(i), QStringLiteral("TJ20")};
        f.departure = QStringLiteral("LFLL");
        f.arrival = QStringLiteral("LFLB");
        f.offBlocks = {0.0, base.addSecs(qint64(i) * 7200)};
        f.blockSeconds = 3600;
        f.distanceKm = 500;
        // A thinned two-hour track: a few hundred points each, as the list must not read them.
        for (int p = 0; p < 300; ++p) {
            f.track.push_back({double(p), p * 1000LL, 45.0 + p * 0.01, 5.0, 30000.0, false});
        }
        Landing l;
        l.rateFpm = -150 - i % 200;
        l.peakG = 1.2;
        l.runway = QStringLiteral("18");
        f.landings.push_back(l);
        if (!db.saveFlight(f)) {
            state.SkipWithError("flight not saved");
            return;
        }
    }
    std::size_t rows = 0;
    for (auto _ : state) {
        auto list = db.listFlights();
        rows = list ? list.value().size() : 0;
        benchmark::DoNotOptimize(rows);
    }
    if (rows != 5000) {
        state.SkipWithError("the list does not hold the 5,000 flights");
    }
}
BENCHMARK(BM_ListFiveThousandFlights)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // the SQL driver wants an application object
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

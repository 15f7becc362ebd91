// One second of traffic with N aircraft: a find-or-add and a marker update per aircraft, then
// the ageing pass and the counters. The time per aircraft must not grow with N. The plain-scan
// reference shows what a find-or-add that scans the table costs instead.
#include "skelvane/map/Map.h"
#include "skelvane/tracking/TrackingTables.h"

#include <benchmark/benchmark.h>

#include <QVector>

#include <chrono>
#include <cmath>
#include <random>

using namespace skelvane;
using namespace skelvane::tracking;

namespace {

class StepClock final : public core::Clock
{
public:
    core::TimePoint now() const override { return m_now; }
    void advance(std::chrono::milliseconds d) { m_now += d; }

private:
    core::TimePoint m_now{std::chrono::hours(24 * 365 * 56)};
};

struct Aircraft
{
    QString atcId;
    double lat = 0;
    double lon = 0;
    double heading = 0;
};

// Traffic spread over a 200 km circle around Lyon.
std::vector<Aircraft> makeTraffic(int n, std::mt19937& rng)
{
    std::uniform_real_distribution<double> dLat(-1.8, 1.8), dLon(-2.5, 2.5), hdg(0, 360);
    std::vector<Aircraft> traffic(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        traffic[std::size_t(i)] = {QStringLiteral("F-G%1").arg(i, 4, 36, QLatin1Char('0')),
                                   45.7 + dLat(rng), 5.1 + dLon(rng), hdg(rng)};
    }
    return traffic;
}

// What the traffic handler does with one answer from the simulator.
void report(TrackingTables& tables, map::Map& map, Aircraft& a, std::uint32_t objectId)
{
    const double rad = a.heading * 3.14159265358979 / 180.0;
    a.lat += 0.002 * std::cos(rad);
    a.lon += 0.002 * std::sin(rad);
    const int i = tables.FindOrAddAI(a.atcId, objectId, map);
    const core::TimePoint now = tables.clock().now();
    tables.TabAI.modify(i, [&](AI_STRUCT& e) {
        e.DernierTime = now;
        e.ObjectID = objectId;
        e.ATC_ID = a.atcId;
        e.Latitude = a.lat;
        e.Longitude = a.lon;
        e.Heading = std::trunc(a.heading);
        e.MObjectID = objectId;
        e.POS = kPosFlying;
    });
    const core::MarkerHandle marker = tables.TabAI[i].Marker;
    map.setPosition(marker, a.lat, a.lon);
    map.setAngle(marker, int(a.heading));
    map.setVisible(marker, true);
}

void BM_TrafficSecond(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::mt19937 rng(1);
    StepClock clock;
    map::Map map;
    TrackingTables tables(clock);
    std::vector<Aircraft> traffic = makeTraffic(n, rng);
    for (int warm = 0; warm < 3; ++warm) {
        clock.advance(std::chrono::seconds(1));
        for (int i = 0; i < n; ++i) {
            report(tables, map, traffic[std::size_t(i)], std::uint32_t(i));
        }
    }
    for (auto _ : state) {
        clock.advance(std::chrono::seconds(1));
        for (int i = 0; i < n; ++i) {
            report(tables, map, traffic[std::size_t(i)], std::uint32_t(i));
        }
        benchmark::DoNotOptimize(tables.AgeAndCount(true, true, map));
    }
    state.counters["per_aircraft"] = benchmark::Counter(
        n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// As above, but every second 2% of the aircraft leave and as many new ones arrive, so new keys
// take over the slots of aircraft silent for more than 60 seconds.
void BM_TrafficChurn(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> pick(0, n - 1);
    StepClock clock;
    map::Map map;
    TrackingTables tables(clock);
    std::vector<Aircraft> traffic = makeTraffic(n, rng);
    int nextId = n;
    const auto second = [&] {
        clock.advance(std::chrono::seconds(1));
        for (int k = 0; k < std::max(1, n / 50); ++k) {
            traffic[std::size_t(pick(rng))].atcId =
                QStringLiteral("N%1").arg(nextId++, 5, 36, QLatin1Char('0'));
        }
        for (int i = 0; i < n; ++i) {
            report(tables, map, traffic[std::size_t(i)], std::uint32_t(i));
        }
        return tables.AgeAndCount(true, true, map);
    };
    for (int warm = 0; warm < 90; ++warm) {
        second();
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(second());
    }
    state.counters["per_aircraft"] = benchmark::Counter(
        n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["table_size"] = tables.TabAI.size();
}

// The reference: find-or-add as two plain scans of the table (no map, no ageing).
void BM_PlainScanReference(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::mt19937 rng(1);
    StepClock clock;
    std::vector<Aircraft> traffic = makeTraffic(n, rng);
    QVector<AI_STRUCT> table;
    const auto findOrAdd = [&](const QString& key) {
        for (int i = 0; i < table.size(); ++i) {
            if (table[i].ATC_ID == key) {
                return i;
            }
        }
        for (int i = 0; i < table.size(); ++i) {
            if (entryAgeSeconds(table[i].DernierTime, clock.now()) > 60) {
                return i;
            }
        }
        table.append(AI_STRUCT{});
        return int(table.size() - 1);
    };
    for (int warm = 0; warm < 2; ++warm) {
        clock.advance(std::chrono::seconds(1));
        for (auto& a : traffic) {
            const int i = findOrAdd(a.atcId);
            table[i].ATC_ID = a.atcId;
            table[i].DernierTime = clock.now();
        }
    }
    for (auto _ : state) {
        clock.advance(std::chrono::seconds(1));
        for (auto& a : traffic) {
            const int i = findOrAdd(a.atcId);
            table[i].DernierTime = clock.now();
            table[i].Latitude = a.lat;
        }
    }
    state.counters["per_aircraft"] = benchmark::Counter(
        n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

// From a quiet sky to far more traffic than a 200 km circle holds.
void trafficSizes(benchmark::internal::Benchmark* b)
{
    for (int n : {100, 500, 1000, 2000, 5000}) {
        b->Arg(n);
    }
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_TrafficSecond)->Apply(trafficSizes);
BENCHMARK(BM_TrafficChurn)->Apply(trafficSizes);
BENCHMARK(BM_PlainScanReference)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

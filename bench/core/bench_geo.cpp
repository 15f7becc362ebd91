// Cost of the distance test run for every candidate airport and every traffic update.
#include "skelvane/core/Geo.h"

#include <benchmark/benchmark.h>

static void BM_DistanceKm(benchmark::State& state)
{
    double lat = 45.7;
    for (auto _ : state) {
        benchmark::DoNotOptimize(skelvane::core::distanceKm(lat, 5.09, 49.01, 2.55));
        lat += 1e-9;
    }
}
BENCHMARK(BM_DistanceKm);

static void BM_GreatCircleRoute(benchmark::State& state)
{
    for (auto _ : state) {
        auto pts = skelvane::core::greatCirclePoints({45.72, 5.09}, {40.64, -73.78}, 5000.0);
        benchmark::DoNotOptimize(pts.data());
    }
}
BENCHMARK(BM_GreatCircleRoute);

BENCHMARK_MAIN();

// One click on the map: the topmost marker under a point among N markers (traffic around
// Lyon, labelled size 32 x 32, plus a sprinkle over the world), at the usual zoom and zoomed
// far out. The grid keeps the cost of a click independent of N.
#include "skelvane/map/Map.h"
#include "skelvane/map/Viewport.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace skelvane;

// range(0): markers; range(1): 0 zoom 10 on Lyon, 1 zoom 3.
static void BM_TopmostMarkerAt(benchmark::State& state)
{
    map::Map map;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> lat(-1.8, 1.8), lon(-2.5, 2.5), wLat(-80, 80),
        wLon(-180, 180);
    const int count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) {
        if (i % 10 == 0) {
            map.addMarker(wLat(rng), wLon(rng));
        } else {
            map.addMarker(45.7 + lat(rng), 5.1 + lon(rng));
        }
    }
    map::Viewport view;
    view.centre = {45.7, 5.1};
    view.zoom = state.range(1) == 0 ? 10 : 3;
    std::uniform_real_distribution<double> x(0, view.size.width()), y(0, view.size.height());
    std::vector<QPointF> clicks;
    for (int i = 0; i < 1024; ++i) {
        clicks.emplace_back(x(rng), y(rng));
    }
    std::size_t next = 0;
    int hits = 0;
    for (auto _ : state) {
        const map::MarkerHandle h = map.topmostMarkerAt(view, clicks[next++ % clicks.size()]);
        hits += h.isNull() ? 0 : 1;
        benchmark::DoNotOptimize(h);
    }
    state.counters["hit_share"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_TopmostMarkerAt)
    ->ArgsProduct({{100, 2000, 10000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

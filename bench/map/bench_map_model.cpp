// The map model's side of a frame: listing the markers in the view among N markers (traffic
// around the aircraft plus a sprinkle over the world), at the usual zoom and zoomed far out;
// and a second of position updates for all of them.
#include "skelvane/map/Map.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace skelvane;

namespace {

std::vector<map::MarkerHandle> populate(map::Map& map, int n)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> lat(-1.8, 1.8), lon(-2.5, 2.5), wLat(-80, 80),
        wLon(-180, 180);
    std::vector<map::MarkerHandle> handles;
    for (int i = 0; i < n; ++i) {
        handles.push_back(i % 10 == 0 ? map.addMarker(wLat(rng), wLon(rng))
                                      : map.addMarker(45.7 + lat(rng), 5.1 + lon(rng)));
    }
    return handles;
}

// Argument 1 chooses the view: 0 is zoom 10 on a 1354 x 824 window around Lyon (about 1.9 by
// 0.9 degrees), 1 a world view across the 180th meridian.
void BM_MarkersInView(benchmark::State& state)
{
    map::Map map;
    populate(map, int(state.range(0)));
    const map::GeoRect view = state.range(1) == 0 ? map::GeoRect{45.25, 4.15, 46.15, 6.05}
                                                  : map::GeoRect{-60, 100, 70, -120};
    std::vector<map::MarkerHandle> found;
    for (auto _ : state) {
        found.clear();
        map.markersIn(view, found);
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["found"] = double(found.size());
}

void BM_MoveEveryMarker(benchmark::State& state)
{
    map::Map map;
    const auto handles = populate(map, int(state.range(0)));
    double step = 0;
    for (auto _ : state) {
        step += 0.001;
        for (const auto& h : handles) {
            const auto* m = map.marker(h);
            map.setPosition(h, m->position.lat + step, m->position.lon + step);
        }
    }
    state.counters["per_marker"] =
        benchmark::Counter(double(handles.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_MarkersInView)->ArgsProduct({{2000, 5000}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MoveEveryMarker)->Arg(2000)->Arg(5000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

// What the web view costs in one second, once whatever the number of browsers (they share the
// message; a new browser's whole state is written on its own connection thread): on the UI
// thread, the walk over the core's state (BM_WebGather); on the web view's own thread, the JSON
// and the change message (BM_WebEncode). Every aircraft moves, a tenth turns; counters give the
// sizes of the first message and of a second's changes.

#include "WebBenchScene.h"

#include "skelvane/web/LiveState.h"
#include "skelvane/web/StateCollector.h"

#include "ManualClock.h"

#include <benchmark/benchmark.h>

using namespace skelvane;

namespace {

enum class Part { Gather, Encode };

void second(benchmark::State& state, Part part)
{
    const int aircraft = static_cast<int>(state.range(0));
    testing::ManualClock clock;
    tracking::TrackingTables tables(clock);
    map::Map map;
    app::ViewState view;
    app::FlightPlanView plan;
    const core::MarkerHandle own = map.addMarker(45.7, 5.1);
    bench::addWebScene(tables, map, clock, aircraft);
    const web::StateCollector collector(web::StateSources{tables, map, view, plan, own, {}});
    web::StateDiffer differ;
    const web::StateDiffer::Step first = differ.advance(collector.collect());
    const double firstBytes = static_cast<double>(web::fullMessage(*first.snapshot, 1).size());
    double diffBytes = 0;
    int second = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++second;
        bench::moveWebScene(tables, map, second);
        if (part == Part::Gather) {
            state.ResumeTiming();
        }
        const web::GatheredState gathered = collector.gather();
        if (part == Part::Gather) {
            state.PauseTiming();
        } else {
            state.ResumeTiming();
        }
        const web::StateDiffer::Step step = differ.advance(web::StateCollector::encode(gathered));
        diffBytes = static_cast<double>(step.diff->size());
        benchmark::DoNotOptimize(step.diff->data());
        if (part == Part::Gather) {
            state.ResumeTiming();
        }
    }
    state.counters["first_bytes"] = firstBytes;
    state.counters["second_bytes"] = diffBytes;
}
void BM_WebGather(benchmark::State& state)
{
    second(state, Part::Gather);
}
void BM_WebEncode(benchmark::State& state)
{
    second(state, Part::Encode);
}
BENCHMARK(BM_WebGather)->Arg(66)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebEncode)->Arg(66)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// UI-thread time of one second of simulator traffic through the whole application core: the
// stream of a user-aircraft record and N traffic answers of the 2,000-aircraft scenario, framed
// and checked, dispatched, written to the tables and the map model, then the one-second ageing
// pass. The time per aircraft must stay flat from 100 to 5,000 aircraft; at 2,000 the second
// must take under 2 ms.
#include "Scenario.h"
#include "World.h"

#include "skelvane/app/FlightPlanCommands.h"
#include "skelvane/app/LinkDiagnostic.h"
#include "skelvane/app/SimMessages.h"
#include "skelvane/app/ViewState.h"
#include "skelvane/map/Map.h"
#include "skelvane/simconnect/DataDefinition.h"
#include "skelvane/simconnect/RecordCodec.h"
#include "skelvane/simconnect/ScriptedClient.h"
#include "skelvane/tracking/TrackingTables.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <map>

using namespace skelvane;
using namespace skelvane::simconnect;

namespace {

constexpr int kSeconds = 4; // distinct seconds of the scenario, replayed in turn
// What one socket read typically hands over.
constexpr std::size_t kReadSize = 64 * 1024;

class StepClock final : public core::Clock
{
public:
    core::TimePoint now() const override { return m_now; }
    void advance(std::chrono::milliseconds d) { m_now += d; }

private:
    core::TimePoint m_now{std::chrono::hours(24 * 365 * 56)};
};

const sim::World& world()
{
    static const sim::World w = [] {
        auto scenario = sim::loadScenario(
            QStringLiteral(SKELVANE_SOURCE_DIR "/tools/sim/scenarios/lyon-2000.json"));
        if (!scenario) {
            std::fprintf(stderr, "%s\n", scenario.error().c_str());
            std::exit(1);
        }
        return sim::World(std::move(scenario).value());
    }();
    return w;
}

// The records of one second: the user aircraft, then `count` traffic answers. Beyond the
// scenario's 2,000 aircraft, its aircraft come again under new ATC ids, a little shifted.
Bytes secondOfTraffic(int count, int second)
{
    const sim::World& w = world();
    std::vector<sim::DefinedDatum> definition;
    for (const DatumSpec& d : kSimDataDefinition) {
        definition.push_back({*sim::datumByName(d.name), d.type,
                              *sim::unitFactor(*sim::datumByName(d.name), d.units ? d.units : ""),
                              SIMCONNECT_UNUSED});
    }
    const double t = second;
    Bytes out;
    Bytes data;
    w.appendData(data, definition, w.scenario().user.identity, w.userAt(t), true, t);
    appendSimObjectDataRecord(out, 5, SIMCONNECT_RECV_ID_SIMOBJECT_DATA, 0, 1, 0, 0, 1, 1, 36,
                              data.data(), data.size());
    for (int k = 0; k < count; ++k) {
        const std::size_t i = std::size_t(k) % w.aiCount();
        sim::AircraftState state = w.aiAt(i, t);
        sim::AircraftIdentity identity = w.scenario().ai[i].identity;
        if (std::size_t(k) >= w.aiCount()) {
            identity.atcId += "-" + std::to_string(k);
            state.lat += 0.01 * double(k / int(w.aiCount()));
        }
        data.clear();
        w.appendData(data, definition, identity, state, false, t);
        appendSimObjectDataRecord(out, 5, SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE,
                                  kTrafficRequestId, 1000 + std::uint32_t(k), 0, 0,
                                  std::uint32_t(k + 1), std::uint32_t(count), 36, data.data(),
                                  data.size());
    }
    return out;
}

const std::vector<Bytes>& seconds(int count)
{
    static std::map<int, std::vector<Bytes>> cache;
    auto& s = cache[count];
    if (s.empty()) {
        for (int second = 0; second < kSeconds; ++second) {
            s.push_back(secondOfTraffic(count, second));
        }
    }
    return s;
}

} // namespace

// range(0): aircraft per second; range(1): 1 with the "DESCRIPTIONS" box ticked.
static void BM_OneSecondOfTraffic(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::vector<Bytes>& stream = seconds(count);

    StepClock clock;
    app::ViewState view;
    view.setDescriptions(state.range(1) != 0);
    map::Map map;
    tracking::TrackingTables tables(clock);
    app::FlightPlanCommands plans(
        tables.TabFlightPlan, map, app::FlightPlanPaths{},
        [](auto work, auto done) { done(work()); }, [](auto, auto) {});
    ScriptedClient client;
    (void)client.open(kClientName);
    app::NoOwnRouteDrawer routes;
    // The program's handler tells its diagnostic of every record.
    app::LinkDiagnostic diagnostic;
    app::SimMessages messages(
        {view, tables, map, plans, client, routes, clock, nullptr, &diagnostic});
    messages.setOwnMarker(map.addMarker(0, 0));

    // The bytes arrive as the network client hands them over: a socket read at a time, each
    // dispatched at once.
    const auto feed = [&](const Bytes& bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += kReadSize) {
            client.queueRecord(
                Bytes(bytes.begin() + std::ptrdiff_t(at),
                      bytes.begin() + std::ptrdiff_t(std::min(at + kReadSize, bytes.size()))));
            if (!client.callDispatch(&app::SimMessages::dispatchCallback, &messages).ok()) {
                return false;
            }
        }
        return true;
    };
    // Warm-up: the first second creates the entries and markers.
    (void)feed(stream[0]);
    std::size_t second = 1;
    for (auto _ : state) {
        clock.advance(std::chrono::seconds(1));
        if (!feed(stream[second++ % stream.size()])) {
            state.SkipWithError("the stream failed to decode");
        }
        view.setLabel(app::ViewState::TopLabel::Label4,
                      tables.AgeAndCount(view.trafficShow(), view.airportShow(), map));
        client.clearCalls();
    }
    if (tables.TabAI.size() < count - 1) {
        state.SkipWithError("traffic went missing");
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["aircraft"] = count;
    state.counters["per_aircraft"] = benchmark::Counter(
        double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OneSecondOfTraffic)
    ->ArgsProduct({{100, 500, 2000, 5000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

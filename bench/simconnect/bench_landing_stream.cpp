// UI-thread cost of the landing block at the frame rate: one sim second of the emulator's Lyon
// landing (30 records of the flare and the touchdown, as the network client hands them over),
// framed and checked, dispatched, decoded by the layout the simulator accepted and handed on as
// samples through the connection's signal to a receiver that keeps them. Budget: under 1 ms a
// sim second.
#include "LandingFlight.h"
#include "Scenario.h"
#include "World.h"

#include "skelvane/app/FlightPlanCommands.h"
#include "skelvane/app/SimConnection.h"
#include "skelvane/app/SimMessages.h"
#include "skelvane/app/ViewState.h"
#include "skelvane/map/Map.h"
#include "skelvane/simconnect/DataDefinition.h"
#include "skelvane/simconnect/LandingData.h"
#include "skelvane/simconnect/RecordCodec.h"
#include "skelvane/simconnect/ScriptedClient.h"
#include "skelvane/tracking/TrackingTables.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

using namespace skelvane;
using namespace skelvane::simconnect;

namespace {

constexpr int kFramesPerSecond = 30;
constexpr int kSeconds = 8; // the last seconds before the touchdown and the first after

class FixedClock final : public core::Clock
{
public:
    core::TimePoint now() const override { return core::TimePoint{}; }
};

// The records of `kSeconds` sim seconds around the touchdown, one byte stream a second.
std::vector<Bytes> landingSeconds()
{
    auto scenario = sim::loadScenario(
        QStringLiteral(SKELVANE_SOURCE_DIR "/tools/sim/scenarios/lfll-landing.json"));
    if (!scenario || !scenario.value().user.landing) {
        std::fprintf(stderr, "no landing scenario\n");
        std::exit(1);
    }
    const sim::RunwayEnd runway{45.711, 5.0948, 355.0, 821.0};
    auto flight = sim::LandingFlight::make(*scenario.value().user.landing, runway,
                                           scenario.value().user.windDirection,
                                           scenario.value().user.windSpeedKts);
    if (!flight) {
        std::fprintf(stderr, "%s\n", flight.error().c_str());
        std::exit(1);
    }
    const double touchdown = flight.value().firstContactT();
    const sim::World world(std::move(scenario).value(), std::move(flight).value());
    std::vector<sim::DefinedDatum> definition;
    for (const DatumSpec& d : kLandingDefinition) {
        definition.push_back({*sim::datumByName(d.name), d.type,
                              *sim::unitFactor(*sim::datumByName(d.name), d.units),
                              SIMCONNECT_UNUSED});
    }
    std::vector<Bytes> seconds;
    Bytes data;
    for (int second = 0; second < kSeconds; ++second) {
        Bytes records;
        for (int frame = 0; frame < kFramesPerSecond; ++frame) {
            const double t = touchdown - kSeconds / 2.0 + second + double(frame) / kFramesPerSecond;
            data.clear();
            world.appendData(data, definition, world.scenario().user.identity, world.userAt(t),
                             true, t);
            appendSimObjectDataRecord(records, 5, SIMCONNECT_RECV_ID_SIMOBJECT_DATA,
                                      kLandingRequestId, 1, kLandingDefinitionId, 0, 1, 1,
                                      std::uint32_t(definition.size()), data.data(), data.size());
        }
        seconds.push_back(std::move(records));
    }
    return seconds;
}

} // namespace

// range(0): records handed over by one dispatch call (1: a frame a turn of the event loop, as
// at a real frame rate; 30: a whole sim second at once, as after a stall).
static void BM_LandingSecond(benchmark::State& state)
{
    static const std::vector<Bytes> seconds = landingSeconds();
    const auto perCall = static_cast<std::size_t>(state.range(0));

    FixedClock clock;
    app::ViewState view;
    map::Map map;
    tracking::TrackingTables tables(clock);
    app::FlightPlanCommands plans(
        tables.TabFlightPlan, map, app::FlightPlanPaths{},
        [](auto work, auto done) { done(work()); }, [](auto, auto) {});
    ScriptedClient client;
    (void)client.open(kClientName);
    app::NoOwnRouteDrawer routes;
    app::SimMessages messages({view, tables, map, plans, client, routes, clock});
    app::SimConnection connection(client, messages, view, tables);
    std::vector<LandingSample> received;
    received.reserve(std::size_t(kFramesPerSecond) * 4096);
    QObject::connect(&connection, &app::SimConnection::landingSample,
                     [&received](const LandingSample& s) { received.push_back(s); });

    const std::size_t recordSize = seconds.front().size() / kFramesPerSecond;
    std::size_t second = 0;
    for (auto _ : state) {
        const Bytes& bytes = seconds[second++ % seconds.size()];
        for (std::size_t at = 0; at < bytes.size(); at += perCall * recordSize) {
            const std::size_t end = std::min(bytes.size(), at + perCall * recordSize);
            client.queueRecord(
                Bytes(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(end)));
            if (!client.callDispatch(&app::SimMessages::dispatchCallback, &messages).ok()) {
                state.SkipWithError("the stream failed to decode");
            }
        }
        if (received.size() > received.capacity() - kFramesPerSecond) {
            received.clear();
        }
    }
    if (messages.landing().samples() != std::uint64_t(state.iterations()) * kFramesPerSecond) {
        state.SkipWithError("samples went missing");
    }
    state.SetItemsProcessed(state.iterations() * kFramesPerSecond);
    state.counters["budget_ms"] = 1.0;
}
BENCHMARK(BM_LandingSecond)->Arg(1)->Arg(30)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Records per CPU-second of our framing, checking and dispatch over the stream of the
// 2,000-aircraft scenario: ten seconds of user-aircraft records and the traffic answers.
// SKELVANE_SIM_RECORDING=FILE reads a stream recorded by skelvane-sim --record instead
// (compare-node.sh does that to measure node-simconnect on the same bytes).
#include "Recording.h"
#include "Scenario.h"
#include "World.h"

#include "skelvane/core/Geo.h"
#include "skelvane/simconnect/DataDefinition.h"
#include "skelvane/simconnect/RecordCodec.h"
#include "skelvane/simconnect/SimData.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

using namespace skelvane;
using namespace skelvane::simconnect;

namespace {

// One input for the decoder: the concatenated record bytes, and how many records they hold so the
// benchmark can report a per-record rate.
struct Stream
{
    Bytes bytes;
    std::size_t records = 0;
};

// Per simulated second, one user-aircraft data record, then one by-type record for each AI
// aircraft within 200 km of the user at that moment. Each AI record passes 1000 plus the
// aircraft's index, and its position k + 1 out of outOf.
Stream generated()
{
    auto scenario = sim::loadScenario(
        QStringLiteral(SKELVANE_SOURCE_DIR "/tools/sim/scenarios/lyon-2000.json"));
    if (!scenario) {
        std::fprintf(stderr, "%s\n", scenario.error().c_str());
        // Without a scenario there is no stream to measure, so the whole run stops rather than
        // timing nothing.
        std::exit(1);
    }
    const sim::World world(std::move(scenario).value());
    std::vector<sim::DefinedDatum> definition;
    // Builds the datum list from the program's own definition, so the generated bytes match what
    // the decoder expects. A null units entry is looked up as an empty string.
    for (const DatumSpec& d : kSimDataDefinition)
        definition.push_back({*sim::datumByName(d.name), d.type,
                              *sim::unitFactor(*sim::datumByName(d.name), d.units ? d.units : ""),
                              SIMCONNECT_UNUSED});
    Stream s;
    Bytes data;
    for (int second = 0; second < 10; ++second) {
        const double t = second;
        const sim::AircraftState user = world.userAt(t);
        data.clear();
        world.appendData(data, definition, world.scenario().user.identity, user, true, t);
        appendSimObjectDataRecord(s.bytes, 5, SIMCONNECT_RECV_ID_SIMOBJECT_DATA, 0, 1, 0, 0, 1, 1,
                                  36, data.data(), data.size());
        ++s.records;
        // Chosen again each second at that second's positions. For example, 150 aircraft in range
        // give 151 records for that second.
        std::vector<std::size_t> near;
        for (std::size_t i = 0; i < world.aiCount(); ++i) {
            const sim::AircraftState ai = world.aiAt(i, t);
            if (core::distanceKm(user.lat, user.lon, ai.lat, ai.lon) <= 200.0)
                near.push_back(i);
        }
        const auto outOf = static_cast<std::uint32_t>(near.size());
        for (std::uint32_t k = 0; k < outOf; ++k) {
            data.clear();
            world.appendData(data, definition, world.scenario().ai[near[k]].identity,
                             world.aiAt(near[k], t), false, t);
            appendSimObjectDataRecord(s.bytes, 5, SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE, 0,
                                      1000 + near[k], 0, 0, k + 1, outOf, 36, data.data(),
                                      data.size());
            ++s.records;
        }
    }
    return s;
}

Stream recorded(const char* path)
{
    auto entries = sim::readRecording(QString::fromLocal8Bit(path));
    if (!entries) {
        std::fprintf(stderr, "%s\n", entries.error().c_str());
        std::exit(1);
    }
    Stream s;
    // Only the records of the first connection in the recording are kept.
    for (const auto& e : sim::firstConnection(entries.value())) {
        s.bytes.insert(s.bytes.end(), e.record.begin(), e.record.end());
        ++s.records;
    }
    return s;
}

const Stream& stream()
{
    // Built once on first use and shared by every run and argument. A non-empty
    // SKELVANE_SIM_RECORDING selects the recording.
    static const Stream s = [] {
        const char* path = std::getenv("SKELVANE_SIM_RECORDING");
        return path && *path ? recorded(path) : generated();
    }();
    return s;
}

// What the program's dispatch does first with a traffic record: take the block.
void takeBlock(const SIMCONNECT_RECV* pData, DWORD cbData, void* pContext)
{
    // The sum makes the decoded values observable. Data records add their ground velocity
    // truncated to an integer, and any other record adds one.
    auto& sum = *static_cast<std::size_t*>(pContext);
    if (pData->dwID == SIMCONNECT_RECV_ID_SIMOBJECT_DATA ||
        pData->dwID == SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE) {
        const auto block = SIMDATA_STRUCT::fromRecord(pData, cbData);
        sum += static_cast<std::size_t>(block->groundVelocity());
    } else {
        ++sum;
    }
}

} // namespace

static void BM_DecodeStream(benchmark::State& state)
{
    const Stream& s = stream();
    const std::size_t chunk = static_cast<std::size_t>(state.range(0));
    std::size_t sum = 0;
    for (auto _ : state) {
        // A new decoder each iteration, so no buffered bytes carry over from the previous pass.
        RecordStream decoder;
        // Feeds the stream in chunk-sized pieces, the last one shorter. For example, 100,000 bytes
        // at 65536 gives 65536 then 34464. Dispatch is called after each piece, as the program
        // would after each socket read.
        for (std::size_t at = 0; at < s.bytes.size(); at += chunk) {
            decoder.append(s.bytes.data() + at, std::min(chunk, s.bytes.size() - at));
            if (!decoder.dispatch(&takeBlock, &sum).ok())
                state.SkipWithError("the stream failed to decode");
        }
    }
    benchmark::DoNotOptimize(sum);
    // Records times iterations, so the reported item rate is records per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.records));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes.size()));
    state.counters["records"] = static_cast<double>(s.records);
}
// 64 KiB is what a socket read typically hands over; 1460 is one TCP segment.
BENCHMARK(BM_DecodeStream)->Arg(65536)->Arg(1460)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

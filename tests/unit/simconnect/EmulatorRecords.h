#pragma once
// Data records as the emulator sends them for one of the program's definitions, some of whose
// data the simulator refused: the tests of the layouts read them back.
#include "World.h"

#include "skelvane/simconnect/DataDefinition.h"
#include "skelvane/simconnect/RecordCodec.h"

#include <QtGlobal>

#include <array>
#include <optional>
#include <set>
#include <vector>

namespace skelvane::testing {

using Indexes = std::set<std::size_t>;

// The emulator's resolution of `definition`, without the data at `refused`.
template <std::size_t N>
std::vector<sim::DefinedDatum>
emulatorDefinition(const std::array<simconnect::DatumSpec, N>& definition,
                   const Indexes& refused = {})
{
    std::vector<sim::DefinedDatum> out;
    for (std::size_t i = 0; i < N; ++i) {
        if (refused.count(i)) {
            continue;
        }
        const simconnect::DatumSpec& spec = definition[i];
        const auto datum = sim::datumByName(spec.name);
        const auto factor =
            datum ? sim::unitFactor(*datum, spec.units ? spec.units : "") : std::nullopt;
        if (!factor) {
            qFatal("the emulator does not serve %s", spec.name);
        }
        out.push_back({*datum, static_cast<std::uint32_t>(spec.type), *factor,
                       simconnect::SIMCONNECT_UNUSED});
    }
    return out;
}

// The user aircraft's record of that definition at sim time `t`, under these ids.
inline simconnect::Bytes userRecord(const sim::World& world,
                                    const std::vector<sim::DefinedDatum>& definition, double t,
                                    std::uint32_t requestId, std::uint32_t defineId)
{
    simconnect::Bytes data;
    world.appendData(data, definition, world.scenario().user.identity, world.userAt(t), true, t);
    simconnect::Bytes record;
    simconnect::appendSimObjectDataRecord(
        record, 5, simconnect::SIMCONNECT_RECV_ID_SIMOBJECT_DATA, requestId, 1, defineId, 0, 1, 1,
        std::uint32_t(definition.size()), data.data(), data.size());
    return record;
}

} // namespace skelvane::testing

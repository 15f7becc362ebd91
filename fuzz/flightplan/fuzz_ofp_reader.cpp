// Any bytes given to the SimBrief plan reader end in a plan or a reason, never a crash or a
// hang; a plan read always has its two airports, one leg per waypoint and usable positions.
#include "skelvane/flightplan/OfpReader.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace skelvane::flightplan;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const OfpRead read = readOfp(bytes);
    if (!read.ok()) {
        if (read.message.isEmpty() || !read.plan.table.isEmpty()) {
            std::abort(); // every failure says why and gives nothing to show
        }
        return 0;
    }
    const OfpPlan& plan = read.plan;
    if (plan.table.size() < 2 || plan.legs.size() != plan.table.size()) {
        std::abort();
    }
    for (const FLIGHT_PLAN& record : plan.table) {
        if (!std::isfinite(record.Clati) || !std::isfinite(record.CLongi) ||
            std::abs(record.Clati) > 90 || std::abs(record.CLongi) > 180 ||
            record.WICAO != record.ICAO) {
            std::abort();
        }
    }
    return 0;
}

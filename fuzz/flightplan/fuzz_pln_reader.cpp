// Any bytes given to the .pln reader end in a table or an error, never a crash or a hang.
#include "skelvane/flightplan/PlnReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace skelvane::flightplan;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    FlightPlanTable table;
    const auto result = readPlnFlightPlanData(bytes, table);
    if (!result.ok() && result.error().empty()) {
        std::abort(); // every failure says why
    }
    for (const FLIGHT_PLAN& record : table) {
        if (record.WICAO != record.ICAO) {
            std::abort();
        }
    }
    return 0;
}

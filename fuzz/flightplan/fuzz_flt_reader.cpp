// Any bytes given to the .flt reader end in a table or an error, never a crash or a hang; and
// a value written into the same text reads back as written.
#include "skelvane/flightplan/FltReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace skelvane::flightplan;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    IniText flight = IniText::fromBytes(bytes);
    FlightPlanTable table;
    const auto result = readFltFlightPlanText(flight, table);
    if (!result.ok() && result.error().empty()) {
        std::abort();
    }

    const QString value = QStringLiteral("C:\\Plans\\caf\u00e9 \u0394\\");
    if (!flight.setValue(QStringLiteral("GENERAL"), QStringLiteral("PATHFP"), value).ok()) {
        std::abort();
    }
    const IniText reread = IniText::fromBytes(flight.toBytes());
    if (reread.value(QStringLiteral("general"), QStringLiteral("pathfp")) != value) {
        std::abort();
    }
    return 0;
}

// Any bytes as a players answer: the reader must end with a value, never crash or hang.

#include "skelvane/journal/PlayersAnswerReader.h"

#include <cstddef>
#include <cstdint>

namespace {

class FixedClock final : public skelvane::core::Clock
{
public:
    skelvane::core::TimePoint now() const override { return skelvane::core::TimePoint{}; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FixedClock clock;
    skelvane::map::Map map;
    skelvane::tracking::TrackingTables tables(clock);
    const QByteArray answer(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto result = skelvane::journal::ReadPlayersAnswer(
        answer, map, tables, [](int, const QString&, const QString&, skelvane::map::Map&) {});
    (void)result.ok();
    return 0;
}

#pragma once
// The wall clock, injected wherever ages in whole seconds are computed, so that tests can
// set them to the second.

#include <chrono>
#include <cstdint>

namespace skelvane::core {

using TimePoint = std::chrono::system_clock::time_point;

class Clock
{
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

// The system clock.
class SystemClock final : public Clock
{
public:
    TimePoint now() const override;
};

// Whole seconds from `earlier` to `later`, truncated toward zero (negative when `later` is
// before `earlier`).
std::int64_t wholeSecondsBetween(TimePoint earlier, TimePoint later);

} // namespace skelvane::core

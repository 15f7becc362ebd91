#pragma once
// A clock that tests set and advance by hand.

#include "skelvane/core/Clock.h"

namespace skelvane::testing {

class ManualClock final : public core::Clock
{
public:
    explicit ManualClock(core::TimePoint start = core::TimePoint{std::chrono::hours(24 * 365 * 50)})
        : m_now(start)
    {}
    core::TimePoint now() const override { return m_now; }
    void set(core::TimePoint t) { m_now = t; }
    void advance(std::chrono::milliseconds d) { m_now += d; }

private:
    core::TimePoint m_now;
};

} // namespace skelvane::testing

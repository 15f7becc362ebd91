/*
 * Supplies the system wall clock behind Clock, and the whole-second difference between two time
 * points, truncated toward zero.
 */
#include "skelvane/core/Clock.h"

namespace skelvane::core {

TimePoint SystemClock::now() const
{
    return std::chrono::system_clock::now();
}

std::int64_t wholeSecondsBetween(TimePoint earlier, TimePoint later)
{
    // duration_cast truncates toward zero.
    return std::chrono::duration_cast<std::chrono::seconds>(later - earlier).count();
}

} // namespace skelvane::core

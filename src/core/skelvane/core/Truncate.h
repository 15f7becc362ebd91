#pragma once
// Every real-to-integer conversion in the program truncates toward zero; these helpers make
// that intent visible and keep out-of-range values (NaN, huge) from being undefined behaviour.

#include <cmath>
#include <concepts>
#include <limits>

namespace skelvane::core {

// Truncates toward zero. NaN gives 0; values beyond the target range saturate.
template <std::integral I = int> constexpr I truncateToInt(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<double>(std::numeric_limits<I>::max())) {
        return std::numeric_limits<I>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<I>::min())) {
        return std::numeric_limits<I>::min();
    }
    return static_cast<I>(value); // C++ conversion truncates toward zero
}

} // namespace skelvane::core

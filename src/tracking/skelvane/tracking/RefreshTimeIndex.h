#pragma once
// The refresh times of a table's slots, kept so that "the first slot, by index, whose time lies
// outside a window around now" is found in O(log n) instead of by a scan. A slot can also be
// excluded (a pinned airport). Owned by its table, on the UI thread.

#include <cstdint>
#include <limits>
#include <vector>

namespace skelvane::tracking {

class RefreshTimeIndex
{
public:
    using Ticks = std::int64_t;

    int size() const { return m_size; }
    void clear();
    // Adds a slot at the end.
    void append(Ticks time, bool excluded);
    void set(int slot, Ticks time, bool excluded);
    // The first slot whose time is at most `low` or at least `high` and that is not excluded;
    // -1 when there is none.
    int firstOutside(Ticks low, Ticks high) const;

private:
    static constexpr Ticks kNone = std::numeric_limits<Ticks>::max();
    static constexpr Ticks kNoneMax = std::numeric_limits<Ticks>::min();

    void grow();
    void pull(int node);

    int m_size = 0;
    int m_leaves = 0;         // capacity, a power of two
    std::vector<Ticks> m_min; // segment tree, node 1 is the root, leaves at m_leaves + slot
    std::vector<Ticks> m_max;
};

} // namespace skelvane::tracking

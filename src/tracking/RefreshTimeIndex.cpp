/*
 * Keeps one refresh time per slot in an array-based segment tree of minimums and maximums, so
 * firstOutside finds the lowest slot whose time is at or below low or at or above high. Leaf slot
 * s sits at m_leaves + s, node n's children at 2n and 2n+1, and the root at 1. append grows the
 * capacity when full, and set rewrites one leaf and then recomputes each ancestor. Excluded slots
 * and unused leaves hold the kNone and kNoneMax sentinels instead of a time.
 */
#include "skelvane/tracking/RefreshTimeIndex.h"

#include <algorithm>
#include <utility>

namespace skelvane::tracking {

void RefreshTimeIndex::clear()
{
    m_size = 0;
    m_leaves = 0;
    m_min.clear();
    m_max.clear();
}

void RefreshTimeIndex::grow()
{
    // Capacity doubles from 64 (64, 128, 256…): used leaves move to the new leaf row and every
    // inner node is rebuilt bottom-up.
    const int leaves = m_leaves == 0 ? 64 : m_leaves * 2;
    std::vector<Ticks> mins(std::size_t(2 * leaves), kNone);
    std::vector<Ticks> maxs(std::size_t(2 * leaves), kNoneMax);
    const auto newFirst = std::size_t(leaves);
    const auto oldFirst = std::size_t(m_leaves);
    for (std::size_t slot = 0; slot < std::size_t(m_size); ++slot) {
        mins[newFirst + slot] = m_min[oldFirst + slot];
        maxs[newFirst + slot] = m_max[oldFirst + slot];
    }
    m_min = std::move(mins);
    m_max = std::move(maxs);
    m_leaves = leaves;
    for (int node = m_leaves - 1; node >= 1; --node) {
        pull(node);
    }
}

void RefreshTimeIndex::pull(int node)
{
    const auto n = std::size_t(node);
    m_min[n] = std::min(m_min[2 * n], m_min[2 * n + 1]);
    m_max[n] = std::max(m_max[2 * n], m_max[2 * n + 1]);
}

void RefreshTimeIndex::append(Ticks time, bool excluded)
{
    if (m_size == m_leaves) {
        grow();
    }
    ++m_size;
    set(m_size - 1, time, excluded);
}

void RefreshTimeIndex::set(int slot, Ticks time, bool excluded)
{
    int node = m_leaves + slot;
    m_min[std::size_t(node)] = excluded ? kNone : time;
    m_max[std::size_t(node)] = excluded ? kNoneMax : time;
    for (node /= 2; node >= 1; node /= 2) {
        pull(node);
    }
}

int RefreshTimeIndex::firstOutside(Ticks low, Ticks high) const
{
    // A node matches when a leaf below it does; with low 10 and high 20, a node with min 12 and
    // max 25 matches through its max.
    const auto matches = [&](int node) {
        return m_min[std::size_t(node)] <= low || m_max[std::size_t(node)] >= high;
    };
    if (m_size == 0 || !matches(1)) {
        return -1;
    }
    int node = 1;
    // Taking the left child whenever it matches yields the lowest matching slot.
    while (node < m_leaves) {
        node = matches(2 * node) ? 2 * node : 2 * node + 1;
    }
    return node - m_leaves;
}

} // namespace skelvane::tracking

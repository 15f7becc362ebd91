#pragma once
// Storage of the map's shapes behind generation-checked handles: removing a shape frees its slot
// for a later shape, and a handle to the removed shape no longer resolves. Owned by the map.

#include "skelvane/core/Handles.h"

#include <cstdint>
#include <vector>

namespace skelvane::map {

template <typename T, typename Handle> class SlotStore
{
public:
    std::size_t size() const { return m_live; }
    std::uint32_t capacity() const { return std::uint32_t(m_slots.size()); }

    // Stores a default value and returns its handle.
    Handle add()
    {
        std::uint32_t index;
        if (!m_free.empty()) {
            index = m_free.back();
            m_free.pop_back();
        } else {
            index = std::uint32_t(m_slots.size());
            m_slots.emplace_back();
        }
        Slot& s = m_slots[index];
        s.value = T{};
        s.live = true;
        // Generations start at 1 and skip 0 on wrap-around, so that no live handle is null.
        if (++s.generation == 0) {
            s.generation = 1;
        }
        ++m_live;
        return Handle{index, s.generation};
    }

    // The value, or null for a removed or null handle.
    T* get(Handle handle)
    {
        if (handle.isNull() || handle.index >= m_slots.size()) {
            return nullptr;
        }
        Slot& s = m_slots[handle.index];
        return s.live && s.generation == handle.generation ? &s.value : nullptr;
    }
    const T* get(Handle handle) const { return const_cast<SlotStore*>(this)->get(handle); }

    // The live value in a slot, by index, with its handle; null for a free slot.
    const T* at(std::uint32_t index, Handle* handle = nullptr) const
    {
        const Slot& s = m_slots[index];
        if (handle) {
            *handle = Handle{index, s.generation};
        }
        return s.live ? &s.value : nullptr;
    }
    T& atLive(std::uint32_t index) { return m_slots[index].value; }

    // Removes a live value; false when the handle does not resolve.
    bool remove(Handle handle)
    {
        if (!get(handle)) {
            return false;
        }
        Slot& s = m_slots[handle.index];
        s.live = false;
        s.value = T{};
        m_free.push_back(handle.index);
        --m_live;
        return true;
    }

    std::vector<Handle> handles() const
    {
        std::vector<Handle> result;
        result.reserve(m_live);
        for (std::uint32_t i = 0; i < m_slots.size(); ++i) {
            if (m_slots[i].live) {
                result.push_back({i, m_slots[i].generation});
            }
        }
        return result;
    }

private:
    struct Slot
    {
        T value;
        std::uint32_t generation = 0; // of the live value, or of the last one when free
        bool live = false;
    };
    std::vector<Slot> m_slots;
    std::vector<std::uint32_t> m_free;
    std::size_t m_live = 0;
};

} // namespace skelvane::map

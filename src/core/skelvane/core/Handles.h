#pragma once
// Stable handles to the map's shapes. Entries of the tracking tables and the flight plan hold
// these, never pointers: the map resolves a handle to its shape, and an operation on a handle
// whose shape was removed does nothing.

#include <cstdint>

namespace skelvane::core {

template <typename Tag> struct Handle
{
    std::uint32_t index = 0;      // slot in the owner's storage
    std::uint32_t generation = 0; // 0 never names a live shape: a default handle is null

    bool isNull() const { return generation == 0; }
    friend bool operator==(const Handle&, const Handle&) = default;
};

using MarkerHandle = Handle<struct MarkerTag>;
using LineHandle = Handle<struct LineTag>;

} // namespace skelvane::core

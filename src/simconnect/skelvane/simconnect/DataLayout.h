#pragma once
// Where each datum of the program's data definition lies in the block the simulator sends,
// given the data it refused. A refused datum is left out of the definition by the simulator,
// so the data after it arrive earlier in the block; the layout reads each at its shifted
// offset and leaves the refused ones empty (0, empty text). Standard C++ only; a plain value
// owned by whoever reads the records of one connection.

#include "skelvane/simconnect/DataDefinition.h"
#include "skelvane/simconnect/SimData.h"

#include <array>
#include <cstddef>
#include <optional>

namespace skelvane::simconnect {

class DataLayout
{
public:
    static constexpr std::size_t kDatumCount = kSimDataDefinition.size();

    // Every datum accepted: the block is SIMDATA_STRUCT as it stands.
    DataLayout() = default;

    // Leaves the datum at `index` of the definition out of the block. False when the index is
    // out of range or the datum was already left out.
    bool drop(std::size_t index);
    bool isDropped(std::size_t index) const { return index < kDatumCount && m_dropped[index]; }
    bool isComplete() const { return m_droppedCount == 0; }

    // What the simulator sends for this layout: the block's bytes and its number of data.
    std::size_t blockSize() const { return SIMDATA_STRUCT::kSize - m_droppedBytes; }
    std::size_t datumCount() const { return kDatumCount - m_droppedCount; }

    // The block of a SIMOBJECT_DATA or SIMOBJECT_DATA_BYTYPE record of `size` bytes read by
    // this layout, or nothing when the record cannot be one of this layout: shorter than its
    // block, or counting another number of data than the layout holds (a record of the
    // definition before a datum was refused is never read by the layout after, nor the
    // reverse). A count of 0 is taken as not filled in. Bytes after the block are ignored.
    std::optional<SIMDATA_STRUCT> read(const void* record, std::size_t size) const;

private:
    std::array<bool, kDatumCount> m_dropped{};
    std::size_t m_droppedCount = 0;
    std::size_t m_droppedBytes = 0;
};

} // namespace skelvane::simconnect

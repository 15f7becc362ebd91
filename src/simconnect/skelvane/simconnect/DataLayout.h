#pragma once
// Where each datum of one of the program's data definitions lies in the block the simulator
// sends, given the data it refused. A refused datum is left out of the definition by the
// simulator, so the data after it arrive earlier in the block; the layout reads each at its
// shifted offset and leaves the refused ones empty (0, empty text). One template for every
// definition (the aircraft block, the landing block, the height watch); standard C++ only; a
// plain value owned by whoever reads the records of one connection.

#include "skelvane/simconnect/DataDefinition.h"
#include "skelvane/simconnect/Records.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

namespace skelvane::simconnect {

// Whether a definition packs its data back to back and fills `blockSize` bytes exactly.
template <std::size_t N>
constexpr bool definitionFills(const std::array<DatumSpec, N>& definition, std::size_t blockSize)
{
    std::size_t offset = 0;
    for (const DatumSpec& datum : definition) {
        if (datum.offset != offset) {
            return false;
        }
        offset += dataTypeSize(datum.type);
    }
    return offset == blockSize;
}

template <typename Block, const auto& Definition> class BlockLayout
{
public:
    static_assert(std::is_trivially_copyable_v<Block>);
    static_assert(definitionFills(Definition, Block::kSize));
    static_assert(Definition.size() <= 64, "the refused data are kept as a 64-bit mask");

    static constexpr std::size_t kDatumCount = Definition.size();

    // Every datum accepted: the block is `Block` as it stands.
    BlockLayout() = default;

    // Leaves the datum at `index` of the definition out of the block. False when the index is
    // out of range or the datum was already left out.
    bool drop(std::size_t index)
    {
        if (index >= kDatumCount || isDropped(index)) {
            return false;
        }
        m_dropped |= std::uint64_t(1) << index;
        ++m_droppedCount;
        m_droppedBytes += dataTypeSize(Definition[index].type);
        return true;
    }
    bool isDropped(std::size_t index) const
    {
        return index < kDatumCount && (m_dropped >> index & 1u) != 0;
    }
    bool isComplete() const { return m_droppedCount == 0; }
    // Bit i set: the datum at index i was refused.
    std::uint64_t droppedMask() const { return m_dropped; }

    // What the simulator sends for this layout: the block's bytes and its number of data.
    std::size_t blockSize() const { return Block::kSize - m_droppedBytes; }
    std::size_t datumCount() const { return kDatumCount - m_droppedCount; }

    // The block of a SIMOBJECT_DATA or SIMOBJECT_DATA_BYTYPE record of `size` bytes read by
    // this layout, or nothing when the record cannot be one of this layout: shorter than its
    // block, or counting another number of data than the layout holds (a record of the
    // definition before a datum was refused is never read by the layout after, nor the
    // reverse). A count of 0 is taken as not filled in. Bytes after the block are ignored.
    std::optional<Block> read(const void* record, std::size_t size) const
    {
        if (record == nullptr || size < kRecvSimObjectDataHeadSize + blockSize()) {
            return std::nullopt;
        }
        const auto* bytes = static_cast<const unsigned char*>(record);
        std::uint32_t defineCount = 0;
        std::memcpy(&defineCount, bytes + kRecvSimObjectDataDefineCountOffset, sizeof defineCount);
        if (defineCount != 0 && defineCount != datumCount()) {
            return std::nullopt;
        }
        const unsigned char* block = bytes + kRecvSimObjectDataHeadSize;
        Block data{};
        auto* out = reinterpret_cast<unsigned char*>(&data);
        if (isComplete()) {
            std::memcpy(out, block, Block::kSize);
            return data;
        }
        std::size_t from = 0;
        for (std::size_t i = 0; i < kDatumCount; ++i) {
            const DatumSpec& datum = Definition[i];
            const std::size_t width = dataTypeSize(datum.type);
            if (!isDropped(i)) {
                std::memcpy(out + datum.offset, block + from, width);
                from += width;
            }
        }
        return data;
    }

private:
    std::uint64_t m_dropped = 0;
    std::size_t m_droppedCount = 0;
    std::size_t m_droppedBytes = 0;
};

// The aircraft block of definition 0.
using DataLayout = BlockLayout<SIMDATA_STRUCT, kSimDataDefinition>;
static_assert(definitionFills(kSimDataDefinition, SIMDATA_STRUCT::kSize));

} // namespace skelvane::simconnect

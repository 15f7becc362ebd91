/*
 * Maps a simulator data record onto SIMDATA_STRUCT when some datums of kSimDataDefinition have
 * been dropped. The server then sends only the kept datums, packed one after another in definition
 * order. drop() records which datums are missing and how many bytes they took, and read() spreads
 * the packed block back out to each datum's offset in the struct.
 */
#include "skelvane/simconnect/DataLayout.h"

#include <cstring>

namespace skelvane::simconnect {

// Dropping the same index twice returns false and leaves the counts unchanged, so m_droppedCount
// and m_droppedBytes each count a datum at most once.
bool DataLayout::drop(std::size_t index)
{
    if (index >= kDatumCount || m_dropped[index]) {
        return false;
    }
    m_dropped[index] = true;
    ++m_droppedCount;
    m_droppedBytes += dataTypeSize(kSimDataDefinition[index].type);
    return true;
}

std::optional<SIMDATA_STRUCT> DataLayout::read(const void* record, std::size_t size) const
{
    if (record == nullptr || size < SIMDATA_STRUCT::kRecordOffset + blockSize()) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const unsigned char*>(record);
    std::uint32_t defineCount = 0;
    std::memcpy(&defineCount, bytes + kRecvSimObjectDataDefineCountOffset, sizeof defineCount);
    // A count of zero is accepted as well as an exact match; any other count means the record does
    // not follow this layout.
    if (defineCount != 0 && defineCount != datumCount()) {
        return std::nullopt;
    }
    const unsigned char* block = bytes + SIMDATA_STRUCT::kRecordOffset;
    // Zero-initialised so that dropped datums read as zero.
    SIMDATA_STRUCT data{};
    if (isComplete()) {
        std::memcpy(&data, block, SIMDATA_STRUCT::kSize);
        return data;
    }
    auto* out = reinterpret_cast<unsigned char*>(&data);
    std::size_t from = 0;
    // Kept datums are consumed from the block in definition order. Dropped ones advance only the
    // struct offset, not the read position.
    for (std::size_t i = 0; i < kDatumCount; ++i) {
        const DatumSpec& datum = kSimDataDefinition[i];
        const std::size_t width = dataTypeSize(datum.type);
        if (!m_dropped[i]) {
            std::memcpy(out + datum.offset, block + from, width);
            from += width;
        }
    }
    return data;
}

} // namespace skelvane::simconnect

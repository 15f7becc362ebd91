/*
 * Copies the fixed-size block that lies kRecordOffset bytes into a received record out into a
 * SIMDATA_STRUCT.
 */
#include "skelvane/simconnect/SimData.h"

#include <cstring>

namespace skelvane::simconnect {

std::optional<SIMDATA_STRUCT> SIMDATA_STRUCT::fromRecord(const void* record, std::size_t size)
{
    // A null or short record gives nothing; longer records are accepted, extra bytes ignored.
    if (record == nullptr || size < kRecordOffset + kSize) {
        return std::nullopt;
    }
    SIMDATA_STRUCT block;
    std::memcpy(&block, static_cast<const unsigned char*>(record) + kRecordOffset, kSize);
    return block;
}

} // namespace skelvane::simconnect

#pragma once
// The records a SimConnect server sends: the checks a record passes before anyone reads it,
// the stream that hands checked records one at a time to a dispatch procedure, and the
// encoders the emulator uses. Standard C++ only.

#include "skelvane/simconnect/Framer.h"
#include "skelvane/simconnect/Records.h"
#include "skelvane/simconnect/SimData.h"

#include "skelvane/core/Result.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace skelvane::simconnect {

// The SDK's dispatch signature: one record, its size in bytes, the caller's context.
using DispatchProc = void (*)(const SIMCONNECT_RECV* pData, DWORD cbData, void* pContext);

// The SDK's name of a record kind without its prefix ("SIMOBJECT_DATA"), "unknown" for others.
const char* recordKindName(std::uint32_t kind);

// The smallest size a record of this kind can have. Data records need only their head: how
// much data a request's answer carries depends on what the simulator accepted of its
// definition, and a short block is for whoever reads it to refuse, not a broken stream.
// Unknown kinds need only the common head.
std::size_t minimumRecordSize(std::uint32_t kind);

// Checks one record of `size` bytes: its size field equals `size`, the size is within the
// limit and at least its kind's minimum. The error names the kind and the sizes.
core::Result<void> checkRecord(const std::uint8_t* data, std::size_t size,
                               std::size_t maxSize = kMaxPacketSize);

// Framing plus checking of the server's stream. The first bad record fails the stream: it
// dispatches nothing more and keeps the reason. One owner thread.
class RecordStream
{
public:
    RecordStream()
        : m_framer(kRecvHeaderSize)
    {}

    void append(const std::uint8_t* data, std::size_t size) { m_framer.append(data, size); }

    // Hands every complete record, in order, to `proc` (from an 8-byte aligned copy, so the
    // procedure may view it as any record struct). Returns how many were dispatched, or the
    // reason the stream failed. A call to stop() from inside `proc` ends the loop.
    core::Result<std::size_t> dispatch(DispatchProc proc, void* context);

    void stop() { m_stopped = true; }
    void reset();
    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }

private:
    Framer m_framer;
    std::vector<std::uint64_t> m_scratch;
    std::string m_error;
    bool m_stopped = false;
};

// Encoders of server records; `version` is the dwVersion word (the client's protocol).
struct AppVersion
{
    std::uint32_t major, minor, buildMajor, buildMinor;
};
Bytes encodeOpenRecord(std::uint32_t version, std::string_view applicationName,
                       AppVersion application, AppVersion simConnect);
Bytes encodeExceptionRecord(std::uint32_t version, std::uint32_t exception, std::uint32_t sendId,
                            std::uint32_t index);
Bytes encodeQuitRecord(std::uint32_t version);
Bytes encodeEventRecord(std::uint32_t version, std::uint32_t groupId, std::uint32_t eventId,
                        std::uint32_t data);
// Appends a SIMOBJECT_DATA (kind 8) or SIMOBJECT_DATA_BYTYPE (kind 9) record.
void appendSimObjectDataRecord(Bytes& out, std::uint32_t version, std::uint32_t kind,
                               std::uint32_t requestId, std::uint32_t objectId,
                               std::uint32_t defineId, std::uint32_t flags, std::uint32_t entry,
                               std::uint32_t outOf, std::uint32_t defineCount,
                               const std::uint8_t* data, std::size_t dataSize);

} // namespace skelvane::simconnect

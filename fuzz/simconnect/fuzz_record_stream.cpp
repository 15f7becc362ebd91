// Feeds arbitrary bytes, cut at arbitrary points, to the record stream and reads every record
// it dispatches the way the program does; also parses the same bytes as client packets, as the
// emulator does. Any out-of-bounds read shows up under AddressSanitizer.
#include "skelvane/simconnect/ClientPackets.h"
#include "skelvane/simconnect/Framer.h"
#include "skelvane/simconnect/RecordCodec.h"
#include "skelvane/simconnect/SimData.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace skelvane::simconnect;

namespace {

void readRecord(const SIMCONNECT_RECV* pData, DWORD cbData, void* pContext)
{
    auto& sink = *static_cast<std::size_t*>(pContext);
    switch (pData->dwID) {
    case SIMCONNECT_RECV_ID_EXCEPTION:
        sink += static_cast<const SIMCONNECT_RECV_EXCEPTION*>(pData)->dwException;
        break;
    case SIMCONNECT_RECV_ID_OPEN:
        sink += skelvane::core::fixedText(
                    static_cast<const SIMCONNECT_RECV_OPEN*>(pData)->szApplicationName)
                    .size();
        break;
    case SIMCONNECT_RECV_ID_EVENT:
        sink += static_cast<const SIMCONNECT_RECV_EVENT*>(pData)->uEventID;
        break;
    case SIMCONNECT_RECV_ID_SIMOBJECT_DATA:
    case SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE:
        if (const auto block = SIMDATA_STRUCT::fromRecord(pData, cbData)) {
            sink += block->title().size() + block->atcId().size() + block->gpsWpNextId().size();
            sink += static_cast<std::size_t>(block->groundVelocity());
        }
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the chunk size, so the framing sees records cut anywhere.
    const std::size_t chunk = 1 + data[0];
    ++data;
    --size;
    std::size_t sink = 0;
    RecordStream stream;
    for (std::size_t at = 0; at < size; at += chunk) {
        const std::size_t n = std::min(chunk, size - at);
        stream.append(data + at, n);
        if (!stream.dispatch(&readRecord, &sink).ok())
            break;
    }

    Framer framer(kPacketHeaderSize);
    framer.append(data, size);
    for (auto p = framer.next(); p.size != 0; p = framer.next()) {
        const auto packet = parseClientPacket(p.data, p.size);
        if (!packet)
            continue;
        sink += parseOpen(packet.value()).ok();
        sink += parseAddToDataDefinition(packet.value()).ok();
        sink += parseRequestDataOnSimObject(packet.value()).ok();
        sink += parseRequestDataOnSimObjectType(packet.value()).ok();
        sink += parseSubscribeToSystemEvent(packet.value()).ok();
        sink += parseFlightSave(packet.value()).ok();
    }
    return sink == 0xFFFFFFFF ? 1 : 0;
}

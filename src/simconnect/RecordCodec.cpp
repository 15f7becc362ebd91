/*
 * Checks and builds SimConnect receive records. A record's kind field maps to a label and a
 * smallest legal size, which checkRecord applies after verifying the head and the size field.
 * RecordStream pulls packets from its Framer, checks each and hands it to a callback until none is
 * complete, one fails, or the stream is reset. The encode functions write the records a simulator
 * would send.
 */
#include "skelvane/simconnect/RecordCodec.h"

#include <cstring>

namespace skelvane::simconnect {

namespace {

// Every record starts with the same three 32-bit words: total size, version and kind.
void putHead(ByteWriter& w, std::uint32_t size, std::uint32_t version, std::uint32_t kind)
{
    w.putU32(size);
    w.putU32(version);
    w.putU32(kind);
}

} // namespace

const char* recordKindName(std::uint32_t kind)
{
    switch (kind) {
    case SIMCONNECT_RECV_ID_EXCEPTION:
        return "EXCEPTION";
    case SIMCONNECT_RECV_ID_OPEN:
        return "OPEN";
    case SIMCONNECT_RECV_ID_QUIT:
        return "QUIT";
    case SIMCONNECT_RECV_ID_EVENT:
        return "EVENT";
    case SIMCONNECT_RECV_ID_EVENT_OBJECT_ADDREMOVE:
        return "EVENT_OBJECT_ADDREMOVE";
    case SIMCONNECT_RECV_ID_EVENT_FILENAME:
        return "EVENT_FILENAME";
    case SIMCONNECT_RECV_ID_EVENT_FRAME:
        return "EVENT_FRAME";
    case SIMCONNECT_RECV_ID_SIMOBJECT_DATA:
        return "SIMOBJECT_DATA";
    case SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE:
        return "SIMOBJECT_DATA_BYTYPE";
    default:
        return "unknown";
    }
}

// Unknown kinds need only the 12-byte head, so a record type the program does not decode still
// passes; an object add/remove event is an event record plus one 32-bit word.
std::size_t minimumRecordSize(std::uint32_t kind)
{
    switch (kind) {
    case SIMCONNECT_RECV_ID_EXCEPTION:
        return kRecvExceptionSize;
    case SIMCONNECT_RECV_ID_OPEN:
        return kRecvOpenSize;
    case SIMCONNECT_RECV_ID_EVENT:
        return kRecvEventSize;
    case SIMCONNECT_RECV_ID_EVENT_OBJECT_ADDREMOVE:
        return kRecvEventSize + 4;
    case SIMCONNECT_RECV_ID_EVENT_FILENAME:
        return kRecvEventFilenameSize;
    case SIMCONNECT_RECV_ID_EVENT_FRAME:
        return kRecvEventFrameSize;
    case SIMCONNECT_RECV_ID_SIMOBJECT_DATA:
    case SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE:
        return kRecvSimObjectDataHeadSize;
    default:
        return kRecvHeaderSize;
    }
}

core::Result<void> checkRecord(const std::uint8_t* data, std::size_t size, std::size_t maxSize)
{
    // A null pointer or fewer than 12 bytes fail before any field is read, since the size and kind
    // words lie in the head.
    if (data == nullptr || size < kRecvHeaderSize) {
        return core::Error{"record of " + std::to_string(size) +
                           " bytes is shorter than its 12-byte head"};
    }
    if (size > maxSize) {
        return core::Error{"record of " + std::to_string(size) + " bytes exceeds the " +
                           std::to_string(maxSize) + "-byte limit"};
    }
    // The size field must equal the bytes received exactly: a 40-byte packet whose head says 44 or
    // 36 is rejected.
    const std::uint32_t declared = readU32(data);
    if (declared != size) {
        return core::Error{"record size field " + std::to_string(declared) +
                           " disagrees with the " + std::to_string(size) + " bytes received"};
    }
    const std::uint32_t kind = readU32(data + 8);
    const std::size_t minimum = minimumRecordSize(kind);
    if (size < minimum) {
        return core::Error{std::string(recordKindName(kind)) + " record (kind " +
                           std::to_string(kind) + ") of " + std::to_string(size) +
                           " bytes is shorter than its " + std::to_string(minimum) +
                           "-byte minimum"};
    }
    return {};
}

core::Result<std::size_t> RecordStream::dispatch(DispatchProc proc, void* context)
{
    // Clearing the stop flag lets a stream that close reset run again on the next call; a reset
    // during a proc sets it and ends this loop after that record.
    m_stopped = false;
    std::size_t count = 0;
    while (!m_stopped && !failed()) {
        const Framer::Packet packet = m_framer.next();
        if (m_framer.failed()) {
            m_error = m_framer.error();
            break;
        }
        // A zero-size packet means no complete packet is buffered yet; the remaining bytes wait
        // for the next append.
        if (packet.size == 0) {
            break;
        }
        if (auto ok = checkRecord(packet.data, packet.size); !ok) {
            m_error = ok.error();
            break;
        }
        // Copied into 8-byte elements, 13 bytes rounding up to two; the proc gets this buffer,
        // which the next record overwrites, so a proc must copy what it keeps.
        m_scratch.resize((packet.size + 7) / 8);
        std::memcpy(m_scratch.data(), packet.data, packet.size);
        ++count;
        proc(reinterpret_cast<const SIMCONNECT_RECV*>(m_scratch.data()),
             static_cast<DWORD>(packet.size), context);
    }
    if (failed()) {
        return core::Error{m_error};
    }
    return count;
}

void RecordStream::reset()
{
    m_framer.reset();
    m_error.clear();
    m_stopped = true;
}

Bytes encodeOpenRecord(std::uint32_t version, std::string_view applicationName,
                       AppVersion application, AppVersion simConnect)
{
    Bytes out;
    out.reserve(kRecvOpenSize);
    ByteWriter w(out);
    putHead(w, kRecvOpenSize, version, SIMCONNECT_RECV_ID_OPEN);
    w.putText(applicationName, 256);
    // The application's version comes first, then SimConnect's, four 32-bit words each.
    for (const AppVersion& v : {application, simConnect}) {
        w.putU32(v.major);
        w.putU32(v.minor);
        w.putU32(v.buildMajor);
        w.putU32(v.buildMinor);
    }
    w.putU32(0);
    w.putU32(0);
    return out;
}

Bytes encodeExceptionRecord(std::uint32_t version, std::uint32_t exception, std::uint32_t sendId,
                            std::uint32_t index)
{
    Bytes out;
    ByteWriter w(out);
    putHead(w, kRecvExceptionSize, version, SIMCONNECT_RECV_ID_EXCEPTION);
    w.putU32(exception);
    w.putU32(sendId);
    w.putU32(index);
    return out;
}

Bytes encodeQuitRecord(std::uint32_t version)
{
    Bytes out;
    ByteWriter w(out);
    putHead(w, kRecvQuitSize, version, SIMCONNECT_RECV_ID_QUIT);
    return out;
}

Bytes encodeEventRecord(std::uint32_t version, std::uint32_t groupId, std::uint32_t eventId,
                        std::uint32_t data)
{
    Bytes out;
    ByteWriter w(out);
    putHead(w, kRecvEventSize, version, SIMCONNECT_RECV_ID_EVENT);
    w.putU32(groupId);
    w.putU32(eventId);
    w.putU32(data);
    return out;
}

void appendSimObjectDataRecord(Bytes& out, std::uint32_t version, std::uint32_t kind,
                               std::uint32_t requestId, std::uint32_t objectId,
                               std::uint32_t defineId, std::uint32_t flags, std::uint32_t entry,
                               std::uint32_t outOf, std::uint32_t defineCount,
                               const std::uint8_t* data, std::size_t dataSize)
{
    // Unlike the other encoders this one appends to out, so several records can be built back to
    // back in one buffer.
    ByteWriter w(out);
    // The size field covers head and payload: 8 bytes of data make kRecvSimObjectDataHeadSize + 8.
    putHead(w, static_cast<std::uint32_t>(kRecvSimObjectDataHeadSize + dataSize), version, kind);
    for (std::uint32_t word : {requestId, objectId, defineId, flags, entry, outOf, defineCount}) {
        w.putU32(word);
    }
    w.putRaw(data, dataSize);
}

} // namespace skelvane::simconnect

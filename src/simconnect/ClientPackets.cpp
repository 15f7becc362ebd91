/*
 * Builds and reads the packets a SimConnect client sends. Each packet has a 16-byte head (total
 * size, protocol, function type carrying kPacketTypeBase, send id) followed by a payload laid out
 * at fixed offsets. Each PacketEncoder method calls begin(), appends its fields with a ByteWriter,
 * and hands the buffer to finish(), which stamps the real size. On the reading side,
 * parseClientPacket checks the head and yields a ClientPacket; each parseX function then checks
 * the function and the exact payload size before it reads fields at fixed offsets. Text fields
 * have a fixed width and are decoded from Windows-1252.
 */
#include "skelvane/simconnect/ClientPackets.h"

#include "skelvane/core/Text8.h"

#include <array>
#include <cstring>

namespace skelvane::simconnect {

namespace {

// protocolVersion() looks entries up by their first field, the protocol number. open() copies the
// remaining fields into the Open packet, and uses the fourth entry when the encoder's protocol is
// not listed here.
constexpr std::array<ProtocolVersion, 5> kVersions{{
    {2, {0, 'X', 'S', 'F'}, 0, 0, 60905, 0},
    {3, {0, 'X', 'S', 'F'}, 10, 0, 61355, 0},
    {4, {0, 'X', 'S', 'F'}, 10, 0, 61259, 0},
    {5, {0, 'H', 'K', 0}, 11, 0, 62651, 3},
    {6, {0, 'R', 'S', 0}, 12, 2, 282174, 999},
}};

constexpr std::size_t kNameSize = 256;
constexpr std::size_t kDescriptionSize = 2048;

// Callers must first make sure offset + size lies within the payload; expectPayload's exact size
// check is what guarantees this for every parser below.
std::string textAt(const ClientPacket& packet, std::size_t offset, std::size_t size)
{
    return core::decodeWindows1252(rawFixedText(packet.payload + offset, size));
}

std::uint32_t wordAt(const ClientPacket& packet, std::size_t offset)
{
    return readU32(packet.payload + offset);
}

// The function is checked before the size, so a packet of another kind reports "not a" rather than
// a size mismatch. The size must match exactly, not merely be enough, because every parser reads
// at fixed offsets that assume this layout. The message gives whole-packet sizes, payload plus
// head.
core::Result<void> expectPayload(const ClientPacket& packet, Function function,
                                 std::size_t payloadSize, const char* name)
{
    if (packet.function != static_cast<std::uint32_t>(function)) {
        return core::Error{std::string("not a ") + name + " packet"};
    }
    if (packet.payloadSize != payloadSize) {
        return core::Error{std::string(name) + " packet of " + std::to_string(packet.size) +
                           " bytes, expected " + std::to_string(payloadSize + kPacketHeaderSize)};
    }
    return {};
}

} // namespace

std::optional<ProtocolVersion> protocolVersion(std::uint32_t protocol)
{
    for (const ProtocolVersion& version : kVersions) {
        if (version.protocol == protocol) {
            return version;
        }
    }
    return std::nullopt;
}

// Writes the head with a zero size, which is only valid once finish() has run. The send id
// increments on every packet the encoder begins, including packets that are never sent.
Bytes PacketEncoder::begin(Function function)
{
    Bytes packet;
    packet.reserve(kPacketHeaderSize + 256);
    ByteWriter w(packet);
    w.putU32(0); // size, filled by finish()
    w.putU32(m_protocol);
    w.putU32(kPacketTypeBase | static_cast<std::uint32_t>(function));
    w.putU32(m_nextSendId++);
    return packet;
}

// The size is taken from the finished buffer, so it counts the head plus everything appended since
// begin(). For example, an Open packet is 16 + 280 = 296 bytes.
Bytes PacketEncoder::finish(Bytes packet)
{
    writeU32(packet.data(), static_cast<std::uint32_t>(packet.size()));
    return packet;
}

// Payload of 280 bytes: the name in 256 bytes, a zero word at 256, the magic at 260, then major,
// minor, buildMajor and buildMinor at 264, 268, 272 and 276. These are the offsets parseOpen reads
// back.
Bytes PacketEncoder::open(std::string_view applicationName)
{
    const ProtocolVersion version = protocolVersion(m_protocol).value_or(kVersions[3]);
    Bytes packet = begin(Function::Open);
    ByteWriter w(packet);
    w.putText(applicationName, kNameSize);
    w.putU32(0);
    w.putRaw(version.magic, 4);
    w.putU32(version.major);
    w.putU32(version.minor);
    w.putU32(version.buildMajor);
    w.putU32(version.buildMinor);
    return finish(std::move(packet));
}

Bytes PacketEncoder::addToDataDefinition(std::uint32_t defineId, std::string_view datumName,
                                         const char* unitsName, std::uint32_t dataType,
                                         float epsilon, std::uint32_t datumId)
{
    // Payload of 528 bytes: defineId at 0, datumName at 4, unitsName at 260, then dataType,
    // epsilon and datumId at 516, 520 and 524. A null unitsName is written as empty text.
    Bytes packet = begin(Function::AddToDataDefinition);
    ByteWriter w(packet);
    w.putU32(defineId);
    w.putText(datumName, kNameSize);
    w.putText(unitsName ? std::string_view(unitsName) : std::string_view(), kNameSize);
    w.putU32(dataType);
    w.putF32(epsilon);
    w.putU32(datumId);
    return finish(std::move(packet));
}

Bytes PacketEncoder::requestDataOnSimObject(std::uint32_t requestId, std::uint32_t defineId,
                                            std::uint32_t objectId, std::uint32_t period,
                                            std::uint32_t flags, std::uint32_t origin,
                                            std::uint32_t interval, std::uint32_t limit)
{
    Bytes packet = begin(Function::RequestDataOnSimObject);
    ByteWriter w(packet);
    // The eight words go out in parameter order, 32 bytes in all, matching the order
    // parseRequestDataOnSimObject reads them.
    for (std::uint32_t word :
         {requestId, defineId, objectId, period, flags, origin, interval, limit}) {
        w.putU32(word);
    }
    return finish(std::move(packet));
}

Bytes PacketEncoder::requestDataOnSimObjectType(std::uint32_t requestId, std::uint32_t defineId,
                                                std::uint32_t radiusMeters,
                                                std::uint32_t objectType)
{
    Bytes packet = begin(Function::RequestDataOnSimObjectType);
    ByteWriter w(packet);
    for (std::uint32_t word : {requestId, defineId, radiusMeters, objectType}) {
        w.putU32(word);
    }
    return finish(std::move(packet));
}

Bytes PacketEncoder::subscribeToSystemEvent(std::uint32_t clientEventId, std::string_view eventName)
{
    Bytes packet = begin(Function::SubscribeToSystemEvent);
    ByteWriter w(packet);
    w.putU32(clientEventId);
    w.putText(eventName, kNameSize);
    return finish(std::move(packet));
}

Bytes PacketEncoder::flightSave(std::string_view fileName, const char* title,
                                const char* description, std::uint32_t flags)
{
    // The title field exists only from protocol 4 on, and it falls back to the file name when
    // title is null. parseFlightSave makes the same protocol test, but on the packet's own
    // protocol field.
    Bytes packet = begin(Function::FlightSave);
    ByteWriter w(packet);
    w.putText(fileName, SIMCONNECT_MAX_PATH);
    if (m_protocol >= 4) {
        w.putText(title ? std::string_view(title) : fileName, SIMCONNECT_MAX_PATH);
    }
    w.putText(description ? std::string_view(description) : std::string_view(), kDescriptionSize);
    w.putU32(flags);
    return finish(std::move(packet));
}

// The returned packet's payload points into data and is not copied, so data must outlive the
// packet and anything parsed from it.
core::Result<ClientPacket> parseClientPacket(const std::uint8_t* data, std::size_t size)
{
    if (size < kPacketHeaderSize) {
        return core::Error{"packet of " + std::to_string(size) +
                           " bytes is shorter than its 16-byte head"};
    }
    ClientPacket packet;
    packet.size = readU32(data);
    // The size field must equal the bytes received exactly. A buffer holding a packet plus the
    // start of the next one is therefore rejected rather than split.
    if (packet.size != size) {
        return core::Error{"packet size field " + std::to_string(packet.size) +
                           " disagrees with the " + std::to_string(size) + " bytes received"};
    }
    packet.protocol = readU32(data + 4);
    const std::uint32_t type = readU32(data + 8);
    if ((type & kPacketTypeBase) != kPacketTypeBase) {
        return core::Error{"packet type " + std::to_string(type) + " lacks the 0xF0000000 mark"};
    }
    // Removing the mark leaves the bare function number that the Function enum values are compared
    // against.
    packet.function = type & ~kPacketTypeBase;
    packet.sendId = readU32(data + 12);
    packet.payload = data + kPacketHeaderSize;
    packet.payloadSize = size - kPacketHeaderSize;
    return packet;
}

// Reads the magic bytes as raw bytes rather than as text, so zero bytes inside them are kept.
core::Result<OpenRequest> parseOpen(const ClientPacket& packet)
{
    if (auto ok = expectPayload(packet, Function::Open, 280, "Open"); !ok) {
        return core::Error{ok.error()};
    }
    OpenRequest open;
    open.applicationName = textAt(packet, 0, kNameSize);
    std::memcpy(open.magic, packet.payload + 260, 4);
    open.major = wordAt(packet, 264);
    open.minor = wordAt(packet, 268);
    open.buildMajor = wordAt(packet, 272);
    open.buildMinor = wordAt(packet, 276);
    return open;
}

core::Result<AddToDataDefinitionRequest> parseAddToDataDefinition(const ClientPacket& packet)
{
    if (auto ok = expectPayload(packet, Function::AddToDataDefinition, 528, "AddToDataDefinition");
        !ok) {
        return core::Error{ok.error()};
    }
    AddToDataDefinitionRequest add;
    add.defineId = wordAt(packet, 0);
    add.datumName = textAt(packet, 4, kNameSize);
    add.unitsName = textAt(packet, 260, kNameSize);
    add.dataType = wordAt(packet, 516);
    add.epsilon = readF32(packet.payload + 520);
    add.datumId = wordAt(packet, 524);
    return add;
}

core::Result<RequestDataOnSimObjectRequest> parseRequestDataOnSimObject(const ClientPacket& packet)
{
    if (auto ok =
            expectPayload(packet, Function::RequestDataOnSimObject, 32, "RequestDataOnSimObject");
        !ok) {
        return core::Error{ok.error()};
    }
    return RequestDataOnSimObjectRequest{wordAt(packet, 0),  wordAt(packet, 4),  wordAt(packet, 8),
                                         wordAt(packet, 12), wordAt(packet, 16), wordAt(packet, 20),
                                         wordAt(packet, 24), wordAt(packet, 28)};
}

core::Result<RequestDataOnSimObjectTypeRequest>
parseRequestDataOnSimObjectType(const ClientPacket& packet)
{
    if (auto ok = expectPayload(packet, Function::RequestDataOnSimObjectType, 16,
                                "RequestDataOnSimObjectType");
        !ok) {
        return core::Error{ok.error()};
    }
    return RequestDataOnSimObjectTypeRequest{wordAt(packet, 0), wordAt(packet, 4),
                                             wordAt(packet, 8), wordAt(packet, 12)};
}

core::Result<SubscribeToSystemEventRequest> parseSubscribeToSystemEvent(const ClientPacket& packet)
{
    if (auto ok =
            expectPayload(packet, Function::SubscribeToSystemEvent, 260, "SubscribeToSystemEvent");
        !ok) {
        return core::Error{ok.error()};
    }
    return SubscribeToSystemEventRequest{wordAt(packet, 0), textAt(packet, 4, kNameSize)};
}

core::Result<FlightSaveRequest> parseFlightSave(const ClientPacket& packet)
{
    const bool withTitle = packet.protocol >= 4;
    // The payload is SIMCONNECT_MAX_PATH for the file name, a second SIMCONNECT_MAX_PATH for the
    // title from protocol 4 on, then 2048 bytes of description and a 4-byte flags word.
    const std::size_t payload = SIMCONNECT_MAX_PATH * (withTitle ? 2 : 1) + kDescriptionSize + 4;
    if (auto ok = expectPayload(packet, Function::FlightSave, payload, "FlightSave"); !ok) {
        return core::Error{ok.error()};
    }
    FlightSaveRequest save;
    // The running offset keeps the description and flags reads correct whether or not the title
    // field is present.
    std::size_t at = 0;
    save.fileName = textAt(packet, at, SIMCONNECT_MAX_PATH);
    at += SIMCONNECT_MAX_PATH;
    if (withTitle) {
        save.title = textAt(packet, at, SIMCONNECT_MAX_PATH);
        at += SIMCONNECT_MAX_PATH;
    }
    save.description = textAt(packet, at, kDescriptionSize);
    at += kDescriptionSize;
    save.flags = wordAt(packet, at);
    return save;
}

} // namespace skelvane::simconnect

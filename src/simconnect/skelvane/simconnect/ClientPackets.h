#pragma once
// The packets a client sends (16-byte head: size, protocol, 0xF0000000 | function, send id),
// built and parsed here so that the client and the emulator share one definition of the
// layout. Standard C++ only.

#include "skelvane/simconnect/Records.h"
#include "skelvane/simconnect/Wire.h"

#include "skelvane/core/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skelvane::simconnect {

inline constexpr std::size_t kPacketHeaderSize = 16;
inline constexpr std::uint32_t kPacketTypeBase = 0xF0000000u;

enum class Function : std::uint32_t {
    Open = 0x01,
    AddToDataDefinition = 0x0C,
    ClearDataDefinition = 0x0D,
    RequestDataOnSimObject = 0x0E,
    RequestDataOnSimObjectType = 0x0F,
    SubscribeToSystemEvent = 0x17,
    UnsubscribeFromSystemEvent = 0x18,
    FlightLoad = 0x3D,
    FlightSave = 0x3E,
};

// The version quadruple and the magic an Open carries for one protocol number.
struct ProtocolVersion
{
    std::uint32_t protocol;
    std::uint8_t magic[4];
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t buildMajor;
    std::uint32_t buildMinor;
};

// The known Open versions for protocols 2 to 6; nullopt for another number.
std::optional<ProtocolVersion> protocolVersion(std::uint32_t protocol);

// The protocol the network client speaks: the simulator's own (header 5, "\0HK\0").
inline constexpr std::uint32_t kProtocolKittyHawk = 5;

// Builds client packets; numbers them from 1 (0 means "unknown" in exception records).
class PacketEncoder
{
public:
    explicit PacketEncoder(std::uint32_t protocol = kProtocolKittyHawk)
        : m_protocol(protocol)
    {}

    std::uint32_t protocol() const { return m_protocol; }
    std::uint32_t lastSendId() const { return m_nextSendId - 1; }

    Bytes open(std::string_view applicationName);
    Bytes addToDataDefinition(std::uint32_t defineId, std::string_view datumName,
                              const char* unitsName, std::uint32_t dataType, float epsilon,
                              std::uint32_t datumId);
    Bytes requestDataOnSimObject(std::uint32_t requestId, std::uint32_t defineId,
                                 std::uint32_t objectId, std::uint32_t period, std::uint32_t flags,
                                 std::uint32_t origin, std::uint32_t interval, std::uint32_t limit);
    Bytes requestDataOnSimObjectType(std::uint32_t requestId, std::uint32_t defineId,
                                     std::uint32_t radiusMeters, std::uint32_t objectType);
    Bytes subscribeToSystemEvent(std::uint32_t clientEventId, std::string_view eventName);
    // The title field exists from protocol 4; a null title repeats the file name.
    Bytes flightSave(std::string_view fileName, const char* title, const char* description,
                     std::uint32_t flags);

private:
    Bytes begin(Function function);
    Bytes finish(Bytes packet);

    std::uint32_t m_protocol;
    std::uint32_t m_nextSendId = 1;
};

// A client packet as the emulator reads it: head words and the payload after byte 16.
struct ClientPacket
{
    std::uint32_t size = 0;
    std::uint32_t protocol = 0;
    std::uint32_t function = 0; // the type field without its 0xF0000000 bits
    std::uint32_t sendId = 0;
    const std::uint8_t* payload = nullptr;
    std::size_t payloadSize = 0;
};

// Checks the head of one framed packet (its size field equal to `size`, the type's high bits)
// and splits it; payload layouts are read by the functions below.
core::Result<ClientPacket> parseClientPacket(const std::uint8_t* data, std::size_t size);

struct OpenRequest
{
    std::string applicationName; // UTF-8
    std::uint8_t magic[4];
    std::uint32_t major, minor, buildMajor, buildMinor;
};
struct AddToDataDefinitionRequest
{
    std::uint32_t defineId;
    std::string datumName; // UTF-8
    std::string unitsName;
    std::uint32_t dataType;
    float epsilon;
    std::uint32_t datumId;
};
struct RequestDataOnSimObjectRequest
{
    std::uint32_t requestId, defineId, objectId, period, flags, origin, interval, limit;
};
struct RequestDataOnSimObjectTypeRequest
{
    std::uint32_t requestId, defineId, radiusMeters, objectType;
};
struct SubscribeToSystemEventRequest
{
    std::uint32_t clientEventId;
    std::string eventName;
};
struct FlightSaveRequest
{
    std::string fileName, title, description;
    std::uint32_t flags;
};

core::Result<OpenRequest> parseOpen(const ClientPacket& packet);
core::Result<AddToDataDefinitionRequest> parseAddToDataDefinition(const ClientPacket& packet);
core::Result<RequestDataOnSimObjectRequest> parseRequestDataOnSimObject(const ClientPacket& packet);
core::Result<RequestDataOnSimObjectTypeRequest>
parseRequestDataOnSimObjectType(const ClientPacket& packet);
core::Result<SubscribeToSystemEventRequest> parseSubscribeToSystemEvent(const ClientPacket& packet);
core::Result<FlightSaveRequest> parseFlightSave(const ClientPacket& packet);

} // namespace skelvane::simconnect

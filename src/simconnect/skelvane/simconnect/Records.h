#pragma once
// The records the simulator sends and the constants the program reads, declared from the
// documented wire layout. Every record is a run of little-endian 32-bit words (and fixed
// 8-bit texts), so the structs below have no padding on any of our compilers; the sizes are
// checked at compile time. Standard C++ only: the Windows backend uses them too.

#include <cstddef>
#include <cstdint>

namespace skelvane::simconnect {

using DWORD = std::uint32_t;

// Special ids.
inline constexpr DWORD SIMCONNECT_UNUSED = 0xFFFFFFFFu;
inline constexpr DWORD SIMCONNECT_OBJECT_ID_USER = 0;
inline constexpr DWORD SIMCONNECT_UNKNOWN_GROUP = 0xFFFFFFFFu;
inline constexpr std::size_t SIMCONNECT_MAX_PATH = 260;

// Record kinds (SIMCONNECT_RECV::dwID).
enum SIMCONNECT_RECV_ID : DWORD {
    SIMCONNECT_RECV_ID_NULL = 0,
    SIMCONNECT_RECV_ID_EXCEPTION = 1,
    SIMCONNECT_RECV_ID_OPEN = 2,
    SIMCONNECT_RECV_ID_QUIT = 3,
    SIMCONNECT_RECV_ID_EVENT = 4,
    SIMCONNECT_RECV_ID_EVENT_OBJECT_ADDREMOVE = 5,
    SIMCONNECT_RECV_ID_EVENT_FILENAME = 6,
    SIMCONNECT_RECV_ID_EVENT_FRAME = 7,
    SIMCONNECT_RECV_ID_SIMOBJECT_DATA = 8,
    SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE = 9,
};

enum SIMCONNECT_DATATYPE : DWORD {
    SIMCONNECT_DATATYPE_INVALID = 0,
    SIMCONNECT_DATATYPE_INT32 = 1,
    SIMCONNECT_DATATYPE_INT64 = 2,
    SIMCONNECT_DATATYPE_FLOAT32 = 3,
    SIMCONNECT_DATATYPE_FLOAT64 = 4,
    SIMCONNECT_DATATYPE_STRING8 = 5,
    SIMCONNECT_DATATYPE_STRING32 = 6,
    SIMCONNECT_DATATYPE_STRING64 = 7,
    SIMCONNECT_DATATYPE_STRING128 = 8,
    SIMCONNECT_DATATYPE_STRING256 = 9,
    SIMCONNECT_DATATYPE_STRING260 = 10,
    SIMCONNECT_DATATYPE_STRINGV = 11,
    SIMCONNECT_DATATYPE_INITPOSITION = 12,
    SIMCONNECT_DATATYPE_MARKERSTATE = 13,
    SIMCONNECT_DATATYPE_WAYPOINT = 14,
    SIMCONNECT_DATATYPE_LATLONALT = 15,
    SIMCONNECT_DATATYPE_XYZ = 16,
};

// Bytes a datum of this type takes in an untagged data record; 0 for the variable or
// unsupported types.
constexpr std::size_t dataTypeSize(DWORD type)
{
    switch (type) {
    case SIMCONNECT_DATATYPE_INT32:
    case SIMCONNECT_DATATYPE_FLOAT32:
        return 4;
    case SIMCONNECT_DATATYPE_INT64:
    case SIMCONNECT_DATATYPE_FLOAT64:
    case SIMCONNECT_DATATYPE_STRING8:
        return 8;
    case SIMCONNECT_DATATYPE_STRING32:
        return 32;
    case SIMCONNECT_DATATYPE_STRING64:
        return 64;
    case SIMCONNECT_DATATYPE_STRING128:
        return 128;
    case SIMCONNECT_DATATYPE_STRING256:
        return 256;
    case SIMCONNECT_DATATYPE_STRING260:
        return 260;
    case SIMCONNECT_DATATYPE_INITPOSITION:
        return 56;
    case SIMCONNECT_DATATYPE_MARKERSTATE:
        return 68;
    case SIMCONNECT_DATATYPE_LATLONALT:
    case SIMCONNECT_DATATYPE_XYZ:
        return 24;
    default:
        return 0;
    }
}

enum SIMCONNECT_PERIOD : DWORD {
    SIMCONNECT_PERIOD_NEVER = 0,
    SIMCONNECT_PERIOD_ONCE = 1,
    SIMCONNECT_PERIOD_VISUAL_FRAME = 2,
    SIMCONNECT_PERIOD_SIM_FRAME = 3,
    SIMCONNECT_PERIOD_SECOND = 4,
};

enum SIMCONNECT_SIMOBJECT_TYPE : DWORD {
    SIMCONNECT_SIMOBJECT_TYPE_USER = 0,
    SIMCONNECT_SIMOBJECT_TYPE_ALL = 1,
    SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT = 2,
    SIMCONNECT_SIMOBJECT_TYPE_HELICOPTER = 3,
    SIMCONNECT_SIMOBJECT_TYPE_BOAT = 4,
    SIMCONNECT_SIMOBJECT_TYPE_GROUND = 5,
};

enum SIMCONNECT_EXCEPTION : DWORD {
    SIMCONNECT_EXCEPTION_NONE = 0,
    SIMCONNECT_EXCEPTION_ERROR = 1,
    SIMCONNECT_EXCEPTION_SIZE_MISMATCH = 2,
    SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID = 3,
    SIMCONNECT_EXCEPTION_UNOPENED = 4,
    SIMCONNECT_EXCEPTION_VERSION_MISMATCH = 5,
    SIMCONNECT_EXCEPTION_TOO_MANY_GROUPS = 6,
    SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED = 7,
    SIMCONNECT_EXCEPTION_TOO_MANY_EVENT_NAMES = 8,
    SIMCONNECT_EXCEPTION_EVENT_ID_DUPLICATE = 9,
    SIMCONNECT_EXCEPTION_TOO_MANY_MAPS = 10,
    SIMCONNECT_EXCEPTION_TOO_MANY_OBJECTS = 11,
    SIMCONNECT_EXCEPTION_TOO_MANY_REQUESTS = 12,
    SIMCONNECT_EXCEPTION_WEATHER_INVALID_PORT = 13,
    SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR = 14,
    SIMCONNECT_EXCEPTION_WEATHER_UNABLE_TO_GET_OBSERVATION = 15,
    SIMCONNECT_EXCEPTION_WEATHER_UNABLE_TO_CREATE_STATION = 16,
    SIMCONNECT_EXCEPTION_WEATHER_UNABLE_TO_REMOVE_STATION = 17,
    SIMCONNECT_EXCEPTION_INVALID_DATA_TYPE = 18,
    SIMCONNECT_EXCEPTION_INVALID_DATA_SIZE = 19,
    SIMCONNECT_EXCEPTION_DATA_ERROR = 20,
    SIMCONNECT_EXCEPTION_INVALID_ARRAY = 21,
    SIMCONNECT_EXCEPTION_CREATE_OBJECT_FAILED = 22,
    SIMCONNECT_EXCEPTION_LOAD_FLIGHTPLAN_FAILED = 23,
    SIMCONNECT_EXCEPTION_OPERATION_INVALID_FOR_OBJECT_TYPE = 24,
    SIMCONNECT_EXCEPTION_ILLEGAL_OPERATION = 25,
    SIMCONNECT_EXCEPTION_ALREADY_SUBSCRIBED = 26,
    SIMCONNECT_EXCEPTION_INVALID_ENUM = 27,
};

// Data-request flags.
inline constexpr DWORD SIMCONNECT_DATA_REQUEST_FLAG_DEFAULT = 0;
inline constexpr DWORD SIMCONNECT_DATA_REQUEST_FLAG_CHANGED = 1;
inline constexpr DWORD SIMCONNECT_DATA_REQUEST_FLAG_TAGGED = 2;

// The common head of every record.
struct SIMCONNECT_RECV
{
    DWORD dwSize;    // whole record, head included
    DWORD dwVersion; // the server echoes the client's protocol
    DWORD dwID;      // SIMCONNECT_RECV_ID
};

struct SIMCONNECT_RECV_EXCEPTION : SIMCONNECT_RECV
{
    DWORD dwException; // SIMCONNECT_EXCEPTION
    DWORD dwSendID;    // send id of the packet that failed, 0 when unknown
    DWORD dwIndex;     // 1-based argument number, 0 or 0xFFFFFFFF when unknown
};

struct SIMCONNECT_RECV_OPEN : SIMCONNECT_RECV
{
    char szApplicationName[256];
    DWORD dwApplicationVersionMajor;
    DWORD dwApplicationVersionMinor;
    DWORD dwApplicationBuildMajor;
    DWORD dwApplicationBuildMinor;
    DWORD dwSimConnectVersionMajor;
    DWORD dwSimConnectVersionMinor;
    DWORD dwSimConnectBuildMajor;
    DWORD dwSimConnectBuildMinor;
    DWORD dwReserved1;
    DWORD dwReserved2;
};

struct SIMCONNECT_RECV_QUIT : SIMCONNECT_RECV
{};

struct SIMCONNECT_RECV_EVENT : SIMCONNECT_RECV
{
    DWORD uGroupID; // SIMCONNECT_UNKNOWN_GROUP for system events
    DWORD uEventID; // the client event id given at subscription
    DWORD dwData;
};

struct SIMCONNECT_RECV_EVENT_FILENAME : SIMCONNECT_RECV_EVENT
{
    char szFileName[SIMCONNECT_MAX_PATH];
    DWORD dwFlags;
};

struct SIMCONNECT_RECV_EVENT_FRAME : SIMCONNECT_RECV_EVENT
{
    float fFrameRate;
    float fSimSpeed;
};

// Head of a data record; the data follow at byte 40 (`dwData` is the first word of them).
struct SIMCONNECT_RECV_SIMOBJECT_DATA : SIMCONNECT_RECV
{
    DWORD dwRequestID;
    DWORD dwObjectID;
    DWORD dwDefineID;
    DWORD dwFlags;
    DWORD dwentrynumber; // 1-based
    DWORD dwoutof;
    DWORD dwDefineCount;
    DWORD dwData;
};

struct SIMCONNECT_RECV_SIMOBJECT_DATA_BYTYPE : SIMCONNECT_RECV_SIMOBJECT_DATA
{};

// Wire sizes of the records (the data records: their head).
inline constexpr std::size_t kRecvHeaderSize = 12;
inline constexpr std::size_t kRecvExceptionSize = 24;
inline constexpr std::size_t kRecvOpenSize = 308;
inline constexpr std::size_t kRecvQuitSize = 12;
inline constexpr std::size_t kRecvEventSize = 24;
inline constexpr std::size_t kRecvEventFilenameSize = 288;
inline constexpr std::size_t kRecvEventFrameSize = 32;
inline constexpr std::size_t kRecvSimObjectDataHeadSize = 40;
// Where a data record says how many data its block holds (dwDefineCount).
inline constexpr std::size_t kRecvSimObjectDataDefineCountOffset = 36;

static_assert(sizeof(SIMCONNECT_RECV) == kRecvHeaderSize);
static_assert(sizeof(SIMCONNECT_RECV_EXCEPTION) == kRecvExceptionSize);
static_assert(sizeof(SIMCONNECT_RECV_OPEN) == kRecvOpenSize);
static_assert(sizeof(SIMCONNECT_RECV_QUIT) == kRecvQuitSize);
static_assert(sizeof(SIMCONNECT_RECV_EVENT) == kRecvEventSize);
static_assert(sizeof(SIMCONNECT_RECV_EVENT_FILENAME) == kRecvEventFilenameSize);
static_assert(sizeof(SIMCONNECT_RECV_EVENT_FRAME) == kRecvEventFrameSize);
static_assert(sizeof(SIMCONNECT_RECV_SIMOBJECT_DATA) == kRecvSimObjectDataHeadSize + sizeof(DWORD));

} // namespace skelvane::simconnect

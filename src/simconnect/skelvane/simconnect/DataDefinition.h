#pragma once
// The program's one data definition: the 36 data added to definition 0, in the order that
// gives SIMDATA_STRUCT its layout, the request ids, and the client ids of the four system
// events. The altimeter setting is an indexed variable (one per altimeter, from 1).
// Standard C++ only; the emulator reads the same table to know names, units and types.

#include "skelvane/simconnect/Records.h"
#include "skelvane/simconnect/SimData.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace skelvane::simconnect {

struct DatumSpec
{
    const char* name;  // datum name as added
    const char* units; // nullptr: no units (texts)
    SIMCONNECT_DATATYPE type;
    std::size_t offset; // where the field lies in its block (SIMDATA_STRUCT for definition 0)
};

inline constexpr DWORD kDefinitionId = 0;
// Each request has an id of its own: the simulator may treat a request that reuses an id as
// replacing the earlier one, and the traffic request must never cancel the user aircraft's.
// The user aircraft, once a second.
inline constexpr DWORD kUserRequestId = 0;
// A one-off request on the user object whose only use is its answer: proof that the simulator
// still listens while nothing else arrives (paused, in its menus).
inline constexpr DWORD kLivenessRequestId = 1;
// The aircraft around the user, asked after each user-aircraft record.
inline constexpr DWORD kTrafficRequestId = 2;
inline constexpr DWORD kTrafficRadiusMeters = 200000;
inline constexpr const char* kClientName = "KVR001";

// clang-format off
inline constexpr std::array<DatumSpec, 36> kSimDataDefinition{{
    {"Title", nullptr, SIMCONNECT_DATATYPE_STRING256, 0},
    {"KOHLSMAN SETTING MB:1", "Millibars", SIMCONNECT_DATATYPE_FLOAT64, 256},
    {"INDICATED ALTITUDE", "feet", SIMCONNECT_DATATYPE_FLOAT64, 264},
    {"Plane Latitude", "degrees", SIMCONNECT_DATATYPE_FLOAT64, 272},
    {"Plane Longitude", "degrees", SIMCONNECT_DATATYPE_FLOAT64, 280},
    {"PLANE HEADING DEGREES GYRO", "degrees", SIMCONNECT_DATATYPE_FLOAT64, 288},
    {"ATC ID", nullptr, SIMCONNECT_DATATYPE_STRING32, 296},
    {"ATC FLIGHT NUMBER", nullptr, SIMCONNECT_DATATYPE_STRING8, 328},
    {"AI TRAFFIC FROMAIRPORT", nullptr, SIMCONNECT_DATATYPE_STRING8, 336},
    {"AI TRAFFIC TOAIRPORT", nullptr, SIMCONNECT_DATATYPE_STRING8, 344},
    {"ATC ON PARKING SPOT", "Bool", SIMCONNECT_DATATYPE_INT32, 352},
    {"ATC CLEARED TAXI", "Bool", SIMCONNECT_DATATYPE_INT32, 356},
    {"ATC CLEARED TAKEOFF", "Bool", SIMCONNECT_DATATYPE_INT32, 360},
    {"ATC CLEARED LANDING", "Bool", SIMCONNECT_DATATYPE_INT32, 364},
    {"ATC CLEARED IFR", "Bool", SIMCONNECT_DATATYPE_INT32, 368},
    {"ATC HEAVY", "Bool", SIMCONNECT_DATATYPE_INT32, 372},
    {"ATC AIRLINE", nullptr, SIMCONNECT_DATATYPE_STRING32, 376},
    {"GPS WP PREV ID", nullptr, SIMCONNECT_DATATYPE_STRING32, 408},
    {"CATEGORY", nullptr, SIMCONNECT_DATATYPE_STRING32, 440},
    {"AI TRAFFIC STATE", nullptr, SIMCONNECT_DATATYPE_STRING32, 472},
    {"MAGVAR", "degrees", SIMCONNECT_DATATYPE_FLOAT64, 504},
    {"ATC MODEL", nullptr, SIMCONNECT_DATATYPE_STRING32, 512},
    {"GROUND VELOCITY", "Knots", SIMCONNECT_DATATYPE_INT32, 544},
    {"GPS ETA", "Seconds", SIMCONNECT_DATATYPE_INT32, 548},
    {"GPS ETE", "Seconds", SIMCONNECT_DATATYPE_INT32, 552},
    {"ATC RUNWAY AIRPORT NAME", nullptr, SIMCONNECT_DATATYPE_STRING32, 556},
    {"NUMBER OF ENGINES", "number", SIMCONNECT_DATATYPE_INT32, 588},
    {"ATC TYPE", nullptr, SIMCONNECT_DATATYPE_STRING256, 592},
    {"ATC MODEL", nullptr, SIMCONNECT_DATATYPE_STRING256, 848},
    {"ENGINE TYPE", "number", SIMCONNECT_DATATYPE_INT32, 1104},
    {"FUEL TOTAL CAPACITY", "Gallons", SIMCONNECT_DATATYPE_FLOAT64, 1108},
    {"FUEL TOTAL QUANTITY", "Gallons", SIMCONNECT_DATATYPE_FLOAT64, 1116},
    {"GPS WP PREV ID", nullptr, SIMCONNECT_DATATYPE_STRING8, 1124},
    {"GPS WP NEXT ID", nullptr, SIMCONNECT_DATATYPE_STRING8, 1132},
    {"AMBIENT WIND DIRECTION", "Degrees", SIMCONNECT_DATATYPE_FLOAT64, 1140},
    {"AMBIENT WIND VELOCITY", "Knots", SIMCONNECT_DATATYPE_FLOAT64, 1148},
}};
// clang-format on

// Client event ids of the four subscribed system events.
struct SystemEventSpec
{
    DWORD clientEventId;
    const char* name;
};
inline constexpr DWORD kEventSimStart = 0;
inline constexpr DWORD kEventSimStop = 1;
inline constexpr DWORD kEventPaused = 7;
inline constexpr DWORD kEventUnpaused = 8;
inline constexpr std::array<SystemEventSpec, 4> kSystemEvents{{
    {kEventSimStart, "SimStart"},
    {kEventSimStop, "SimStop"},
    {kEventPaused, "Paused"},
    {kEventUnpaused, "Unpaused"},
}};

// The flight save the program asks for.
inline constexpr const char* kFlightSaveFileName = "X";
inline constexpr const char* kFlightSaveTitle = "Sauve_VESKA_V1";

} // namespace skelvane::simconnect

#pragma once
// The program's own data near the ground, beside the per-second aircraft block (which stays as
// it is): a height watch asked once a second, and the landing block asked at the simulator's
// frame rate while the aircraft is low. Both are packed blocks as they travel in a data
// record, with their definitions (read through BlockLayout, so that a refused datum is read as
// empty), and the plain value a landing record becomes. Standard C++ only; the emulator reads
// the same tables.

#include "skelvane/simconnect/DataDefinition.h"
#include "skelvane/simconnect/DataLayout.h"
#include "skelvane/simconnect/Records.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace skelvane::simconnect {

static_assert(std::endian::native == std::endian::little,
              "the blocks are read in place; the wire is little-endian");

// Definition and request ids of our own; 0 to 2 are the aircraft block's (DataDefinition.h).
inline constexpr DWORD kLandingDefinitionId = 1;
inline constexpr DWORD kHeightWatchDefinitionId = 2;
// The landing block at the frame rate, asked and stopped with the same id.
inline constexpr DWORD kLandingRequestId = 3;
// The height watch, once a second for as long as the link lasts.
inline constexpr DWORD kHeightWatchRequestId = 4;

#pragma pack(push, 1)
// The landing block: what measuring a touchdown needs, every frame.
struct LandingBlock
{
    double absoluteTime;                 // ABSOLUTE TIME, seconds of simulated time
    std::int32_t simOnGround;            // SIM ON GROUND, 0 or 1
    double planeAltAboveGround;          // PLANE ALT ABOVE GROUND, feet
    double verticalSpeed;                // VERTICAL SPEED, feet per minute, up positive
    double gForce;                       // G FORCE
    double groundVelocity;               // GROUND VELOCITY, knots
    double planeHeadingDegreesTrue;      // degrees
    double gpsGroundTrueTrack;           // degrees
    double airspeedIndicated;            // knots
    double planeTouchdownNormalVelocity; // feet per minute, as the simulator latched it
    double planeLatitude;                // degrees
    double planeLongitude;               // degrees

    static constexpr std::size_t kSize = 92;
};

// The height watch: enough to know when the landing block is worth asking for.
struct HeightWatchBlock
{
    std::int32_t simOnGround;   // SIM ON GROUND, 0 or 1
    double planeAltAboveGround; // PLANE ALT ABOVE GROUND, feet
    double groundVelocity;      // GROUND VELOCITY, knots

    static constexpr std::size_t kSize = 20;
};
#pragma pack(pop)

static_assert(sizeof(LandingBlock) == LandingBlock::kSize);
static_assert(sizeof(HeightWatchBlock) == HeightWatchBlock::kSize);
static_assert(std::is_trivially_copyable_v<LandingBlock>);

// The landing block's data, in block order. The position is there too: where the wheels
// touch, along and across the runway, cannot be read from a position a second old.
// clang-format off
inline constexpr std::array<DatumSpec, 12> kLandingDefinition{{
    {"ABSOLUTE TIME", "seconds", SIMCONNECT_DATATYPE_FLOAT64, 0},
    {"SIM ON GROUND", "Bool", SIMCONNECT_DATATYPE_INT32, 8},
    {"PLANE ALT ABOVE GROUND", "feet", SIMCONNECT_DATATYPE_FLOAT64, 12},
    {"VERTICAL SPEED", "feet per minute", SIMCONNECT_DATATYPE_FLOAT64, 20},
    {"G FORCE", "GForce", SIMCONNECT_DATATYPE_FLOAT64, 28},
    {"GROUND VELOCITY", "knots", SIMCONNECT_DATATYPE_FLOAT64, 36},
    {"PLANE HEADING DEGREES TRUE", "degrees", SIMCONNECT_DATATYPE_FLOAT64, 44},
    {"GPS GROUND TRUE TRACK", "degrees", SIMCONNECT_DATATYPE_FLOAT64, 52},
    {"AIRSPEED INDICATED", "knots", SIMCONNECT_DATATYPE_FLOAT64, 60},
    {"PLANE TOUCHDOWN NORMAL VELOCITY", "feet per minute", SIMCONNECT_DATATYPE_FLOAT64, 68},
    {"PLANE LATITUDE", "degrees", SIMCONNECT_DATATYPE_FLOAT64, 76},
    {"PLANE LONGITUDE", "degrees", SIMCONNECT_DATATYPE_FLOAT64, 84},
}};

inline constexpr std::array<DatumSpec, 3> kHeightWatchDefinition{{
    {"SIM ON GROUND", "Bool", SIMCONNECT_DATATYPE_INT32, 0},
    {"PLANE ALT ABOVE GROUND", "feet", SIMCONNECT_DATATYPE_FLOAT64, 4},
    {"GROUND VELOCITY", "knots", SIMCONNECT_DATATYPE_FLOAT64, 12},
}};
// clang-format on

using LandingLayout = BlockLayout<LandingBlock, kLandingDefinition>;
using HeightWatchLayout = BlockLayout<HeightWatchBlock, kHeightWatchDefinition>;

// The landing block's data by their place in kLandingDefinition.
enum class LandingDatum : std::uint8_t {
    AbsoluteTime,
    SimOnGround,
    AltAboveGround,
    VerticalSpeed,
    GForce,
    GroundVelocity,
    HeadingTrue,
    GroundTrack,
    AirspeedIndicated,
    TouchdownNormalVelocity,
    Latitude,
    Longitude,
};

// One landing record as a plain value, in the units the block carries. A datum the simulator
// refused reads 0 and says so in `refused`.
struct LandingSample
{
    double simTimeS = 0.0;
    bool onGround = false;
    double heightAboveGroundFt = 0.0;
    double verticalSpeedFpm = 0.0;
    double gForce = 0.0;
    double groundSpeedKts = 0.0;
    double headingTrueDeg = 0.0;
    double groundTrackTrueDeg = 0.0;
    double indicatedAirspeedKts = 0.0;
    double touchdownNormalVelocityFpm = 0.0;
    double latitudeDeg = 0.0;
    double longitudeDeg = 0.0;
    // Bit i set: the datum at index i of kLandingDefinition was refused.
    std::uint32_t refused = 0;

    bool has(LandingDatum datum) const
    {
        return (refused >> static_cast<unsigned>(datum) & 1u) == 0;
    }
};

// The sample of a landing data record of `size` bytes read by `layout`, or nothing when the
// record does not fit it (BlockLayout::read).
std::optional<LandingSample> decodeLandingSample(const LandingLayout& layout, const void* record,
                                                 std::size_t size);

} // namespace skelvane::simconnect

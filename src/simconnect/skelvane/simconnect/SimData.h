#pragma once
// SIMDATA_STRUCT: the data block of the program's one data definition, exactly as it travels
// in a data record (from byte 40), 1156 bytes with no alignment gaps. The fields keep the
// datum names of the definition; the accessors give typed values and UTF-8 texts.
// Standard C++ only.

#include "skelvane/simconnect/Records.h"

#include "skelvane/core/Text8.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace skelvane::simconnect {

static_assert(std::endian::native == std::endian::little,
              "the data block is read in place; the wire is little-endian");

#pragma pack(push, 1)
// A plain value: copied whole into the user-aircraft state and read field by field.
struct SIMDATA_STRUCT
{
    char TITLE[256];
    double KOHLSMAN_SETTING_MB;
    double INDICATED_ALTITUDE;
    double PLANE_LATITUDE;
    double PLANE_LONGITUDE;
    double PLANE_HEADING_DEGREES_GYRO;
    char ATC_ID[32];
    char ATC_FLIGHT_NUMBER[8];
    char AI_TRAFFIC_FROMAIRPORT[8];
    char AI_TRAFFIC_TOAIRPORT[8];
    std::int32_t ATC_ON_PARKING_SPOT;
    std::int32_t ATC_CLEARED_TAXI;
    std::int32_t ATC_CLEARED_TAKEOFF;
    std::int32_t ATC_CLEARED_LANDING;
    std::int32_t ATC_CLEARED_IFR;
    std::int32_t ATC_HEAVY;
    char ATC_AIRLINE[32];
    char GPS_WP_PREV_ID[32];
    char CATEGORY[32];
    char AI_TRAFFIC_STATE[32];
    double MAGVAR;
    char ATC_MODEL[32];
    std::int32_t GROUND_VELOCITY;
    std::int32_t GPS_ETA;
    std::int32_t GPS_ETE;
    char ATC_RUNWAY_AIRPORT_NAME[32];
    std::int32_t NUMBER_OF_ENGINES;
    char ATC_TYPE[256];
    char ATC_MODEL_FULL[256];
    std::int32_t ENGINE_TYPE;
    double FUEL_TOTAL_CAPACITY;
    double FUEL_TOTAL_QUANTITY;
    char GPS_WP_PREV_ID_SHORT[8];
    char GPS_WP_NEXT_ID[8];
    double AMBIENT_WIND_DIRECTION;
    double AMBIENT_WIND_VELOCITY;

    static constexpr std::size_t kSize = 1156;
    // Where the block begins in a SIMOBJECT_DATA or SIMOBJECT_DATA_BYTYPE record.
    static constexpr std::size_t kRecordOffset = kRecvSimObjectDataHeadSize;

    // Texts: up to the first NUL or the end of the field, Windows-1252 decoded to UTF-8.
    std::string title() const { return core::fixedText(TITLE); }
    std::string atcId() const { return core::fixedText(ATC_ID); }
    std::string atcFlightNumber() const { return core::fixedText(ATC_FLIGHT_NUMBER); }
    std::string aiTrafficFromAirport() const { return core::fixedText(AI_TRAFFIC_FROMAIRPORT); }
    std::string aiTrafficToAirport() const { return core::fixedText(AI_TRAFFIC_TOAIRPORT); }
    std::string atcAirline() const { return core::fixedText(ATC_AIRLINE); }
    std::string gpsWpPrevId() const { return core::fixedText(GPS_WP_PREV_ID); }
    std::string category() const { return core::fixedText(CATEGORY); }
    std::string aiTrafficState() const { return core::fixedText(AI_TRAFFIC_STATE); }
    std::string atcModel() const { return core::fixedText(ATC_MODEL); }
    std::string atcRunwayAirportName() const { return core::fixedText(ATC_RUNWAY_AIRPORT_NAME); }
    std::string atcType() const { return core::fixedText(ATC_TYPE); }
    std::string atcModelFull() const { return core::fixedText(ATC_MODEL_FULL); }
    std::string gpsWpPrevIdShort() const { return core::fixedText(GPS_WP_PREV_ID_SHORT); }
    std::string gpsWpNextId() const { return core::fixedText(GPS_WP_NEXT_ID); }

    // Numbers (fields of a packed struct are read by value, never by reference).
    double kohlsmanSettingMb() const { return KOHLSMAN_SETTING_MB; }
    double indicatedAltitude() const { return INDICATED_ALTITUDE; }
    double planeLatitude() const { return PLANE_LATITUDE; }
    double planeLongitude() const { return PLANE_LONGITUDE; }
    double planeHeadingDegreesGyro() const { return PLANE_HEADING_DEGREES_GYRO; }
    std::int32_t atcOnParkingSpot() const { return ATC_ON_PARKING_SPOT; }
    std::int32_t atcClearedTaxi() const { return ATC_CLEARED_TAXI; }
    std::int32_t atcClearedTakeoff() const { return ATC_CLEARED_TAKEOFF; }
    std::int32_t atcClearedLanding() const { return ATC_CLEARED_LANDING; }
    std::int32_t atcClearedIfr() const { return ATC_CLEARED_IFR; }
    std::int32_t atcHeavy() const { return ATC_HEAVY; }
    double magvar() const { return MAGVAR; }
    std::int32_t groundVelocity() const { return GROUND_VELOCITY; }
    std::int32_t gpsEta() const { return GPS_ETA; }
    std::int32_t gpsEte() const { return GPS_ETE; }
    std::int32_t numberOfEngines() const { return NUMBER_OF_ENGINES; }
    std::int32_t engineType() const { return ENGINE_TYPE; }
    double fuelTotalCapacity() const { return FUEL_TOTAL_CAPACITY; }
    double fuelTotalQuantity() const { return FUEL_TOTAL_QUANTITY; }
    double ambientWindDirection() const { return AMBIENT_WIND_DIRECTION; }
    double ambientWindVelocity() const { return AMBIENT_WIND_VELOCITY; }

    // Writes a UTF-8 text into one of the text fields as Windows-1252, truncated so that a
    // NUL always ends it (used by the emulator and tests to build blocks).
    template <std::size_t N> static void setText(char (&field)[N], std::string_view utf8)
    {
        core::writeFixedText(field, N, utf8);
    }

    // The block of a data record of `size` bytes, or nothing when the record is too short
    // to hold it. Bytes after the block are ignored.
    static std::optional<SIMDATA_STRUCT> fromRecord(const void* record, std::size_t size);
};
#pragma pack(pop)

static_assert(sizeof(SIMDATA_STRUCT) == SIMDATA_STRUCT::kSize);
static_assert(std::is_trivially_copyable_v<SIMDATA_STRUCT>);
static_assert(offsetof(SIMDATA_STRUCT, KOHLSMAN_SETTING_MB) == 256);
static_assert(offsetof(SIMDATA_STRUCT, INDICATED_ALTITUDE) == 264);
static_assert(offsetof(SIMDATA_STRUCT, PLANE_LATITUDE) == 272);
static_assert(offsetof(SIMDATA_STRUCT, PLANE_LONGITUDE) == 280);
static_assert(offsetof(SIMDATA_STRUCT, PLANE_HEADING_DEGREES_GYRO) == 288);
static_assert(offsetof(SIMDATA_STRUCT, ATC_ID) == 296);
static_assert(offsetof(SIMDATA_STRUCT, ATC_FLIGHT_NUMBER) == 328);
static_assert(offsetof(SIMDATA_STRUCT, AI_TRAFFIC_FROMAIRPORT) == 336);
static_assert(offsetof(SIMDATA_STRUCT, AI_TRAFFIC_TOAIRPORT) == 344);
static_assert(offsetof(SIMDATA_STRUCT, ATC_ON_PARKING_SPOT) == 352);
static_assert(offsetof(SIMDATA_STRUCT, ATC_CLEARED_TAXI) == 356);
static_assert(offsetof(SIMDATA_STRUCT, ATC_CLEARED_TAKEOFF) == 360);
static_assert(offsetof(SIMDATA_STRUCT, ATC_CLEARED_LANDING) == 364);
static_assert(offsetof(SIMDATA_STRUCT, ATC_CLEARED_IFR) == 368);
static_assert(offsetof(SIMDATA_STRUCT, ATC_HEAVY) == 372);
static_assert(offsetof(SIMDATA_STRUCT, ATC_AIRLINE) == 376);
static_assert(offsetof(SIMDATA_STRUCT, GPS_WP_PREV_ID) == 408);
static_assert(offsetof(SIMDATA_STRUCT, CATEGORY) == 440);
static_assert(offsetof(SIMDATA_STRUCT, AI_TRAFFIC_STATE) == 472);
static_assert(offsetof(SIMDATA_STRUCT, MAGVAR) == 504);
static_assert(offsetof(SIMDATA_STRUCT, ATC_MODEL) == 512);
static_assert(offsetof(SIMDATA_STRUCT, GROUND_VELOCITY) == 544);
static_assert(offsetof(SIMDATA_STRUCT, GPS_ETA) == 548);
static_assert(offsetof(SIMDATA_STRUCT, GPS_ETE) == 552);
static_assert(offsetof(SIMDATA_STRUCT, ATC_RUNWAY_AIRPORT_NAME) == 556);
static_assert(offsetof(SIMDATA_STRUCT, NUMBER_OF_ENGINES) == 588);
static_assert(offsetof(SIMDATA_STRUCT, ATC_TYPE) == 592);
static_assert(offsetof(SIMDATA_STRUCT, ATC_MODEL_FULL) == 848);
static_assert(offsetof(SIMDATA_STRUCT, ENGINE_TYPE) == 1104);
static_assert(offsetof(SIMDATA_STRUCT, FUEL_TOTAL_CAPACITY) == 1108);
static_assert(offsetof(SIMDATA_STRUCT, FUEL_TOTAL_QUANTITY) == 1116);
static_assert(offsetof(SIMDATA_STRUCT, GPS_WP_PREV_ID_SHORT) == 1124);
static_assert(offsetof(SIMDATA_STRUCT, GPS_WP_NEXT_ID) == 1132);
static_assert(offsetof(SIMDATA_STRUCT, AMBIENT_WIND_DIRECTION) == 1140);
static_assert(offsetof(SIMDATA_STRUCT, AMBIENT_WIND_VELOCITY) == 1148);

} // namespace skelvane::simconnect

#pragma once
// What the simulator last said about each traffic aircraft beyond what the tracking table
// keeps: title, airline, flight, model, state, route and ground speed, by traffic table slot.
// The texts are kept as the record's raw bytes (compared and copied in place, so a second of
// 2,000 reports allocates nothing) and decoded only when someone reads them. UI
// thread only; written by the traffic handler, read by the traffic list and marker details.

#include "skelvane/simconnect/SimData.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace skelvane::app {

struct AircraftFacts
{
    // The text fields exactly as the record carries them (up to a NUL or the field's end).
    struct RawTexts
    {
        char title[sizeof(simconnect::SIMDATA_STRUCT::TITLE)];
        char airline[sizeof(simconnect::SIMDATA_STRUCT::ATC_AIRLINE)];
        char flightNumber[sizeof(simconnect::SIMDATA_STRUCT::ATC_FLIGHT_NUMBER)];
        char model[sizeof(simconnect::SIMDATA_STRUCT::ATC_MODEL)]; // with localisation keys
        char state[sizeof(simconnect::SIMDATA_STRUCT::AI_TRAFFIC_STATE)];
        char from[sizeof(simconnect::SIMDATA_STRUCT::AI_TRAFFIC_FROMAIRPORT)];
        char to[sizeof(simconnect::SIMDATA_STRUCT::AI_TRAFFIC_TOAIRPORT)];
    };
    RawTexts raw{};
    std::int32_t groundSpeedKnots = 0;
    // Moves whenever one of the texts changes, so that readers decode only then.
    std::uint64_t textRevision = 0;

    QString titleText() const;
    QString airlineText() const;
    QString flightText() const;
    // Without the simulator's localisation keys.
    QString modelText() const;
    QString stateText() const;
    // "LFLL - LFML", or an empty text when either end is blank.
    QString routeText() const;
};

class TrafficFacts
{
public:
    // Records the report of the aircraft now in table slot `slot`.
    void record(int slot, const simconnect::SIMDATA_STRUCT& data);
    // The facts of a slot, or null when that slot never had a report.
    const AircraftFacts* at(int slot) const;
    void clear() { m_slots.clear(); }

private:
    std::vector<AircraftFacts> m_slots;
    std::vector<bool> m_known;
    std::uint64_t m_revision = 0;
};

} // namespace skelvane::app

#pragma once
// What the simulator last said about each traffic aircraft beyond what the tracking table
// keeps: title, airline, flight, model, state, route and ground speed, by traffic table slot.
// The texts are kept as the record's raw bytes (copied into buffers that are reused, so a
// second of 2,000 reports allocates nothing) and decoded only when someone reads them. UI
// thread only; written by the traffic handler, read by the traffic list and marker details.

#include "skelvane/simconnect/SimData.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace skelvane::app {

struct AircraftFacts
{
    std::string title;
    std::string airline;
    std::string flightNumber;
    std::string model; // ATC_MODEL as sent; modelText() strips the localisation keys
    std::string state; // AI_TRAFFIC_STATE
    std::string from;
    std::string to;
    std::int32_t groundSpeedKnots = 0;
    // Moves whenever one of the texts above changes, so that readers decode only then.
    std::uint64_t textRevision = 0;

    QString titleText() const;
    QString airlineText() const;
    QString flightText() const;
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

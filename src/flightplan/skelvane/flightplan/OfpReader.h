#pragma once
// Reader of SimBrief's operational flight plan (OFP) as its public fetcher answers it: the
// fetch status, the origin and destination airports, the flight's general data, the aircraft and
// the navlog's fixes become the same waypoint table a .pln gives, plus what the plan panel says
// about the flight. Streaming and bounded; plain functions, safe on any thread.

#include "skelvane/flightplan/FlightPlanRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

namespace skelvane::flightplan {

// Answers larger than this are refused: a real OFP with its printed plan is a few hundred
// kilobytes, a long-haul one with every NOTAM a few megabytes.
inline constexpr qint64 kOfpMaxBytes = 8 * 1024 * 1024;

// Where a waypoint of the plan sits in the flight.
enum class OfpProcedure {
    None,      // en route, or an airport
    Departure, // a fix of the departure procedure (SID)
    Arrival,   // a fix of the arrival procedure (STAR)
};

// How the plan reaches one waypoint; one per record of the table, in the same order.
struct OfpLeg
{
    QString airway; // via_airway: an airway, a procedure's name or "DCT"; empty for the origin
    OfpProcedure procedure = OfpProcedure::None;
    QString stage; // CLB, CRZ or DSC as the navlog has it

    friend bool operator==(const OfpLeg&, const OfpLeg&) = default;
};

struct OfpPlan
{
    FlightPlanTable table;           // the origin, the navlog's fixes in order, the destination
    QVector<OfpLeg> legs;            // legs[i] belongs to table[i]
    QString airline;                 // general/icao_airline ("AFR")
    QString flightNumber;            // general/flight_number ("1234")
    QString aircraftType;            // aircraft/icaocode ("A320")
    QString registration;            // aircraft/reg ("F-HBNA")
    std::int32_t cruiseAltitude = 0; // general/initial_altitude in feet; 0 when absent
    QDateTime generated;             // params/time_generated; invalid when absent
    bool direct = false;             // no navlog fix at all: origin to destination only
    QStringList warnings; // fixes left out and fields not understood, each with its reason
};

// Why an answer gave no plan.
enum class OfpFailure {
    None,
    TooLarge,        // more than kOfpMaxBytes
    NotOfp,          // not XML, cut short, or XML of another kind
    UnknownPilot,    // the fetcher does not know the Pilot ID or username
    NoPlan,          // the pilot has no plan on file
    Refused,         // any other error status of the fetcher
    AirportPosition, // the origin or the destination has no usable position
};

struct OfpRead
{
    OfpFailure failure = OfpFailure::None;
    QString message;     // why, in the pilot's words; empty when a plan was read
    QString fetchStatus; // fetch/status as the fetcher wrote it
    OfpPlan plan;        // when failure is None

    bool ok() const { return failure == OfpFailure::None; }
};

// Reads an OFP document. Unknown elements are ignored and missing optional ones leave their
// field empty; a fix whose position or altitude is not a number (or out of range) is left out
// with a warning, as are the climb and descent points the planner adds (TOC, TOD), which no
// simulator plan holds; an origin or destination without a position refuses the plan, and so
// does a navlog of more than 2000 fixes.
OfpRead readOfp(const QByteArray& bytes);

} // namespace skelvane::flightplan

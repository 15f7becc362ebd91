#pragma once
// One waypoint of the loaded flight plan, as the plan readers fill it and the display and
// telemetry read it. Field names are the plan format's own.

#include "skelvane/core/Handles.h"

#include <QString>
#include <QVector>

#include <cstdint>

namespace skelvane::flightplan {

struct FLIGHT_PLAN
{
    QString CBD;               // never set by the readers; always empty
    QString ICAO;              // waypoint identifier
    QString WICAO;             // second identifier field of the waypoint
    QString TICAO;             // waypoint type text
    QString Latitude;          // latitude as written in the plan file
    double Clati = 0;          // latitude in signed decimal degrees
    QString Longitude;         // longitude as written in the plan file
    double CLongi = 0;         // longitude in signed decimal degrees
    QString Altitude;          // altitude as written in the plan file
    std::int32_t CAlti = 0;    // altitude in feet, truncated
    core::MarkerHandle Marker; // never set by the readers
};

// The waypoint table, addressed by a 0-based index.
using FlightPlanTable = QVector<FLIGHT_PLAN>;

} // namespace skelvane::flightplan

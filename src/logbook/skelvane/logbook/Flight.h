#pragma once
// The flight record the log keeps: plain values, copied across threads.

#include "skelvane/logbook/Landing.h"
#include "skelvane/logbook/Samples.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace skelvane::logbook {

enum class FlightStatus {
    InProgress = 0,  // being flown (or the program stopped before it ended: see Interrupted)
    Completed = 1,   // stopped on the ground after a landing
    Abandoned = 2,   // another flight loaded, or the link lost for good, before it ended
    Interrupted = 3, // found in progress when the log was opened again
    Imported = 4,    // read from a CSV file
};

// A moment of the flight on both clocks; unset when it did not happen (yet).
struct FlightTime
{
    double simTime = 0.0;
    QDateTime utc;
    bool isSet() const { return utc.isValid(); }
};

struct TrackPoint
{
    double simTime = 0.0;
    qint64 utcMs = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    double altitudeFt = 0.0;
    bool onGround = false;
    friend bool operator==(const TrackPoint&, const TrackPoint&) = default;
};

struct Flight
{
    QString key; // unique, made when the flight starts
    FlightStatus status = FlightStatus::InProgress;
    AircraftInfo aircraft;
    // ICAO code of the airport within 3 km, else empty (the positions below then say where).
    QString departure;
    QString arrival;
    double departureLatitude = 0.0, departureLongitude = 0.0; // takeoff, or first seen
    double arrivalLatitude = 0.0, arrivalLongitude = 0.0;     // the final stop (or last seen)
    bool hasArrival = false;
    FlightTime offBlocks;
    FlightTime takeoff;
    FlightTime landing; // the last touchdown
    FlightTime onBlocks;
    double blockSeconds = 0.0; // moving or flying, pauses left out
    double airSeconds = 0.0;
    double distanceKm = 0.0; // great circle, summed over the track, jumps left out
    double maxAltitudeFt = 0.0;
    std::optional<double> fuelUsedLb;
    int slews = 0;      // position jumps no aircraft can fly, and slew mode
    int touchdowns = 0; // every landing, touch-and-goes included
    bool startedAirborne = false;
    std::vector<TrackPoint> track;
    std::vector<Landing> landings; // measured touchdowns, in order
};

// One row of the log's list: the record without its track, with its last landing's figures.
struct FlightSummary
{
    QString key;
    FlightStatus status = FlightStatus::InProgress;
    QDateTime departureTime; // off-blocks, UTC
    QString departure;
    QString arrival;
    AircraftInfo aircraft;
    double blockSeconds = 0.0;
    double airSeconds = 0.0;
    double distanceKm = 0.0;
    std::optional<double> rateFpm;
    std::optional<double> peakG;
    int bounces = 0;
    QString runway;
};

// Keeps the points of a track that stay farther than `toleranceM` (horizontally, or in height)
// from the line through the points kept on either side; the first and last always stay.
std::vector<TrackPoint> thinTrack(const std::vector<TrackPoint>& points, double toleranceM);

} // namespace skelvane::logbook

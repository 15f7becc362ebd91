#pragma once
// The plain values app/ feeds the log with: the user aircraft once a second, and near the
// ground the frame-rate samples a landing is measured from. No wire format here.

#include <QDateTime>
#include <QString>

#include <optional>

namespace skelvane::logbook {

// The user aircraft, once a second.
struct FlightSample
{
    double simTime = 0.0; // the simulator's absolute time, seconds
    QDateTime utc;        // the computer's clock, UTC
    double latitude = 0.0;
    double longitude = 0.0;
    double altitudeFt = 0.0;          // above mean sea level
    double heightAboveGroundFt = 0.0; // above the ground below
    double groundSpeedKt = 0.0;
    double trueHeading = 0.0; // degrees
    double indicatedAirspeedKt = 0.0;
    double verticalSpeedFpm = 0.0;
    bool onGround = true;
    bool enginesRunning = false; // any engine turning under its own power
    bool paused = false;
    bool slewing = false;         // the simulator's slew mode is on
    std::optional<double> fuelLb; // total fuel on board, when the simulator gives it
};

// One frame of the landing data, asked for below about 500 ft above ground.
struct LandingSample
{
    double simTime = 0.0; // seconds, the same clock as FlightSample::simTime
    qint64 utcMs = 0;     // milliseconds since the epoch, UTC
    double latitude = 0.0;
    double longitude = 0.0;
    bool onGround = false;
    double heightAboveGroundFt = 0.0;
    double verticalSpeedFpm = 0.0;
    double gForce = 1.0;
    double groundSpeedKt = 0.0;
    double trueHeading = 0.0; // where the nose points, degrees
    double groundTrack = 0.0; // where the aircraft goes, degrees
    double indicatedAirspeedKt = 0.0;
    // The simulator's own touchdown value, in ft/min as it gives it (latched at the on-ground
    // flip, whatever its sign convention: the analysis keeps its magnitude).
    double touchdownNormalVelocityFpm = 0.0;
};

// Who flies: from the simulator's aircraft variables.
struct AircraftInfo
{
    QString title;
    QString atcId;
    QString airline;
    QString flightNumber;
    QString model;
    friend bool operator==(const AircraftInfo&, const AircraftInfo&) = default;
};

} // namespace skelvane::logbook

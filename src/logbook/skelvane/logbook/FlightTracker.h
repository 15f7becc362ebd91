#pragma once
// Follows the user aircraft from its samples and says when a flight starts, takes off, lands
// (with the landing measured from the frame-rate samples), is saved and ends. A plain object of
// the UI thread: app/ feeds it values and hands what it returns to the store.

#include "skelvane/logbook/Flight.h"

#include <deque>
#include <optional>
#include <vector>

namespace skelvane::logbook {

struct TrackerSettings
{
    double startSpeedKt = 3.0;   // moving under own power from here
    double stoppedSpeedKt = 1.0; // stopped below this
    double parkedSeconds = 60.0; // stopped this long after landing, engines on: parked
    double checkpointSeconds = 5.0;
    double trackIntervalSeconds = 5.0;
    double trackToleranceM = 30.0;
    double reconnectSeconds = 600.0;   // a link back within this continues the flight
    double landingSettleSeconds = 3.0; // on the ground this long after a touchdown: measured
};

struct FlightEvent
{
    enum class Kind {
        Started,
        TookOff,
        Landed,     // `landing` holds the figures (runway not placed yet)
        Slewed,     // a position jump: noted, no distance added
        Checkpoint, // every few seconds: `flight` is to be saved
        Ended,      // `flight` is final
    };
    Kind kind = Kind::Started;
    std::optional<Flight> flight;
    std::optional<Landing> landing;
};

class FlightTracker
{
public:
    explicit FlightTracker(TrackerSettings settings = {});

    void setAircraft(const AircraftInfo& aircraft);
    // A sample of the user aircraft, once a second.
    std::vector<FlightEvent> addSample(const FlightSample& sample);
    // A frame-rate landing sample (only sent below about 500 ft).
    std::vector<FlightEvent> addLandingSample(const LandingSample& sample);
    // The link to the simulator is lost: the flight waits for it to come back.
    void connectionLost();
    // The simulator loaded another flight: the one in progress ends.
    std::vector<FlightEvent> flightLoaded();

    const Flight* current() const { return m_flight ? &*m_flight : nullptr; }

private:
    void start(const FlightSample& s, std::vector<FlightEvent>& events);
    void end(FlightStatus status, std::vector<FlightEvent>& events);
    void follow(const FlightSample& s, std::vector<FlightEvent>& events);
    bool jumped(const FlightSample& from, const FlightSample& to) const;
    void addTrackPoint(const FlightSample& s);
    void measureLanding(std::vector<FlightEvent>& events);
    Flight snapshot() const;

    TrackerSettings m_settings;
    AircraftInfo m_aircraft;
    std::optional<Flight> m_flight;
    std::optional<FlightSample> m_last;
    std::optional<double> m_firstFuelLb;
    bool m_linkLost = false;
    bool m_landedSinceTakeoff = false;
    double m_stoppedSeconds = 0.0;
    double m_lastCheckpoint = 0.0;
    double m_lastTrackPoint = 0.0;
    std::deque<LandingSample> m_landingSamples;
};

} // namespace skelvane::logbook

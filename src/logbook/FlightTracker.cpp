/*
 * Turns a stream of simulator samples into logbook flights and the events they raise. addSample
 * starts a flight once the aircraft is airborne, or rolling fast enough with engines running;
 * follow then adds up block and air time, distance, fuel, touchdowns and track points, and ends
 * the flight when it stops with engines off or stays parked after a landing. A separate stream of
 * high-rate samples, fed through addLandingSample, is buffered around each touchdown and handed to
 * analyseLanding by measureLanding. Each call returns the events it raised, and every event
 * carrying a flight gets a copy with a thinned track from snapshot. connectionLost makes the next
 * sample decide whether the flight survives the gap, and flightLoaded closes the current flight.
 */
#include "skelvane/logbook/FlightTracker.h"

#include "skelvane/core/Geo.h"

#include <QUuid>

#include <algorithm>
#include <cmath>

namespace skelvane::logbook {

namespace {

constexpr double kKtToMs = 0.514444;
// Frame-rate samples kept before a touchdown: the rate needs one second of them.
constexpr double kLandingLeadSeconds = 10.0;
// After a touchdown, measured at the latest this much later.
constexpr double kLandingLongestSeconds = 60.0;
// Higher than this above the touchdown, the aircraft has gone around (a touch-and-go).
constexpr double kGoneAroundFt = 50.0;
// Frame-rate samples that stop coming for this long end what was gathered.
constexpr double kLandingStreamGapSeconds = 2.0;
// Track points are thinned in memory once there are this many.
constexpr std::size_t kTrackThinAt = 2000;

// Returns -1 when either time is invalid, which callers treat as unknown; 1500 ms gives 1.5.
double seconds(const QDateTime& from, const QDateTime& to)
{
    if (!from.isValid() || !to.isValid()) {
        return -1.0;
    }
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
}

FlightTime timeOf(const FlightSample& s)
{
    return {s.simTime, s.utc};
}

} // namespace

FlightTracker::FlightTracker(TrackerSettings settings)
    : m_settings(settings)
{}

// Also updates a flight in progress; start copies it into each new flight.
void FlightTracker::setAircraft(const AircraftInfo& aircraft)
{
    m_aircraft = aircraft;
    if (m_flight) {
        m_flight->aircraft = aircraft;
    }
}

// Only sets a flag; the next addSample decides whether the current flight survives the gap.
void FlightTracker::connectionLost()
{
    m_linkLost = true;
}

std::vector<FlightEvent> FlightTracker::flightLoaded()
{
    std::vector<FlightEvent> events;
    if (m_flight) {
        // Completed needs the last sample on the ground and a touchdown since the last takeoff.
        // Clearing m_last means the next flight starts with no previous sample.
        const bool landed = m_last && m_last->onGround && m_landedSinceTakeoff;
        end(landed ? FlightStatus::Completed : FlightStatus::Abandoned, events);
    }
    m_last.reset();
    return events;
}

bool FlightTracker::jumped(const FlightSample& from, const FlightSample& to) const
{
    // The largest of simulator time, wall time and half a second, so a frozen clock still allows
    // some movement.
    const double elapsed = std::max({0.5, to.simTime - from.simTime, seconds(from.utc, to.utc)});
    // Example: 200 kt at most, one second elapsed: (300 + 100) × 0.514444 × 1 ≈ 206 m, plus 500 m,
    // so a move over about 706 m counts as a jump.
    const double reach =
        (std::max(from.groundSpeedKt, to.groundSpeedKt) * 1.5 + 100.0) * kKtToMs * elapsed + 500.0;
    return core::distanceKm(from.latitude, from.longitude, to.latitude, to.longitude) * 1000.0 >
           reach;
}

std::vector<FlightEvent> FlightTracker::addSample(const FlightSample& sample)
{
    std::vector<FlightEvent> events;
    if (m_linkLost) {
        m_linkLost = false;
        if (m_flight && m_last) {
            // The flight goes on only if the new sample arrives within reconnectSeconds of the
            // last one by UTC and without a jump; an invalid UTC gives -1 and ends it.
            const double gap = seconds(m_last->utc, sample.utc);
            const bool consistent =
                gap >= 0.0 && gap <= m_settings.reconnectSeconds && !jumped(*m_last, sample);
            if (!consistent) {
                const bool landed = m_last->onGround && m_landedSinceTakeoff;
                end(landed ? FlightStatus::Completed : FlightStatus::Abandoned, events);
                m_last.reset();
            }
        }
    }
    if (!m_flight) {
        const bool airborne = !sample.onGround && !sample.slewing;
        const bool rolling = sample.onGround && sample.enginesRunning && !sample.slewing &&
                             sample.groundSpeedKt >= m_settings.startSpeedKt;
        if (airborne || rolling) {
            start(sample, events);
        }
        // Remembered even when no flight starts, so the first followed sample has a predecessor
        // for its time and distance steps.
        m_last = sample;
        return events;
    }
    follow(sample, events);
    return events;
}

void FlightTracker::start(const FlightSample& s, std::vector<FlightEvent>& events)
{
    Flight f;
    f.key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    f.aircraft = m_aircraft;
    f.offBlocks = timeOf(s);
    f.departureLatitude = s.latitude;
    f.departureLongitude = s.longitude;
    f.maxAltitudeFt = s.altitudeFt;
    f.startedAirborne = !s.onGround;
    m_flight = std::move(f);
    // May be empty; follow then takes the first fuel value reported.
    m_firstFuelLb = s.fuelLb;
    m_landedSinceTakeoff = false;
    m_stoppedSeconds = 0.0;
    m_lastCheckpoint = s.simTime;
    m_landingSamples.clear();
    addTrackPoint(s);
    events.push_back({FlightEvent::Kind::Started, snapshot(), std::nullopt});
}

void FlightTracker::addTrackPoint(const FlightSample& s)
{
    m_flight->track.push_back(
        {s.simTime, s.utc.toMSecsSinceEpoch(), s.latitude, s.longitude, s.altitudeFt, s.onGround});
    m_lastTrackPoint = s.simTime;
    // Bounds memory in long flights, using the same tolerance as snapshot.
    if (m_flight->track.size() >= kTrackThinAt) {
        m_flight->track = thinTrack(m_flight->track, m_settings.trackToleranceM);
    }
}

void FlightTracker::follow(const FlightSample& s, std::vector<FlightEvent>& events)
{
    Flight& f = *m_flight;
    // With no previous sample, s stands in for it, so every step this time is zero.
    const FlightSample prev = m_last.value_or(s);
    m_last = s;

    // The second up to this sample: paused, it adds no time; nor does a clock set forward in
    // the simulator (the wall clock bounds the step). Flown when it began in the air.
    double dt = 0.0;
    if (!s.paused) {
        dt = std::max(0.0, s.simTime - prev.simTime);
        const double wall = seconds(prev.utc, s.utc);
        if (wall >= 0.0) {
            // Example: the simulator clock jumps 3600 s while one wall-clock second passes, so dt
            // becomes 2 s.
            dt = std::min(dt, wall + 1.0);
        }
    }
    f.blockSeconds += dt;
    // Air time follows the state the step began in.
    if (!prev.onGround) {
        f.airSeconds += dt;
    }

    // Counts as a jump either when slewing begins or when a move without slewing exceeds jumped's
    // reach; neither adds distance.
    const bool jump = (s.slewing && !prev.slewing) || (!s.slewing && jumped(prev, s));
    if (jump) {
        ++f.slews;
        events.push_back({FlightEvent::Kind::Slewed, std::nullopt, std::nullopt});
    } else if (!s.slewing) {
        f.distanceKm += core::distanceKm(prev.latitude, prev.longitude, s.latitude, s.longitude);
    }
    f.maxAltitudeFt = std::max(f.maxAltitudeFt, s.altitudeFt);
    if (s.fuelLb) {
        if (!m_firstFuelLb) {
            m_firstFuelLb = s.fuelLb;
        }
        // Example: 5000 lb at first and 4200 lb now give 800 lb used.
        f.fuelUsedLb = *m_firstFuelLb - *s.fuelLb;
    }

    // A landing stream that has fallen silent is measured here instead of waiting for more of it.
    if (!m_landingSamples.empty() &&
        s.simTime - m_landingSamples.back().simTime > kLandingStreamGapSeconds) {
        measureLanding(events);
    }

    if (prev.onGround && !s.onGround && !s.slewing) {
        // Only the first takeoff sets the takeoff time and departure point, taken from the last
        // sample on the ground; touch-and-goes leave them alone.
        if (!f.takeoff.isSet()) {
            f.takeoff = timeOf(s);
            f.departureLatitude = prev.latitude;
            f.departureLongitude = prev.longitude;
        }
        m_landedSinceTakeoff = false;
        addTrackPoint(s);
        events.push_back({FlightEvent::Kind::TookOff, snapshot(), std::nullopt});
    } else if (!prev.onGround && s.onGround && !s.slewing) {
        ++f.touchdowns;
        // Overwritten at each touchdown, so it holds the latest.
        f.landing = timeOf(s);
        m_landedSinceTakeoff = true;
        addTrackPoint(s);
    } else if (s.simTime - m_lastTrackPoint >= m_settings.trackIntervalSeconds) {
        addTrackPoint(s);
    }

    // onBlocks is set at the first stopped sample and cleared once moving again, so it marks when
    // the final stop began.
    const bool stopped = s.onGround && s.groundSpeedKt < m_settings.stoppedSpeedKt;
    if (!stopped) {
        m_stoppedSeconds = 0.0;
        f.onBlocks = {};
    } else {
        if (!f.onBlocks.isSet()) {
            f.onBlocks = timeOf(s);
        }
        m_stoppedSeconds += dt;
        // Engines off while stopped always ends the flight; with engines running, it ends only
        // after a landing and parkedSeconds spent stopped.
        if (!s.enginesRunning ||
            (m_landedSinceTakeoff && m_stoppedSeconds >= m_settings.parkedSeconds)) {
            end(m_landedSinceTakeoff ? FlightStatus::Completed : FlightStatus::Abandoned, events);
            return;
        }
    }

    const bool flown = f.takeoff.isSet() || f.startedAirborne;
    if (flown && s.simTime - m_lastCheckpoint >= m_settings.checkpointSeconds) {
        m_lastCheckpoint = s.simTime;
        events.push_back({FlightEvent::Kind::Checkpoint, snapshot(), std::nullopt});
    }
}

std::vector<FlightEvent> FlightTracker::addLandingSample(const LandingSample& sample)
{
    std::vector<FlightEvent> events;
    // Landing samples are dropped while no flight is under way.
    if (!m_flight) {
        return events;
    }
    m_landingSamples.push_back(sample);
    const std::size_t touchdown = firstTouchdown(m_landingSamples);
    // Index 0 is taken as no touchdown yet; the buffer then keeps only the last
    // kLandingLeadSeconds of samples.
    if (touchdown == 0) {
        while (!m_landingSamples.empty() &&
               m_landingSamples.front().simTime < sample.simTime - kLandingLeadSeconds) {
            m_landingSamples.pop_front();
        }
        return events;
    }
    const LandingSample& first = m_landingSamples[touchdown];
    // Measured once it has settled on the ground, gone around, or after the longest wait.
    bool settled = sample.onGround;
    // Walks back over samples within landingSettleSeconds of the newest; any of them off the
    // ground clears settled.
    for (auto it = m_landingSamples.rbegin();
         settled && it != m_landingSamples.rend() &&
         it->simTime >= sample.simTime - m_settings.landingSettleSeconds;
         ++it) {
        settled = it->onGround;
    }
    // The touchdown must also be that old: with 3 s, a touchdown at 100 s is measured no earlier
    // than a sample at 103 s.
    settled = settled && sample.simTime - first.simTime >= m_settings.landingSettleSeconds;
    const bool goneAround =
        !sample.onGround && sample.heightAboveGroundFt - first.heightAboveGroundFt > kGoneAroundFt;
    if (settled || goneAround || sample.simTime - first.simTime > kLandingLongestSeconds) {
        measureLanding(events);
    }
    return events;
}

void FlightTracker::measureLanding(std::vector<FlightEvent>& events)
{
    // Copied before clearing, so the buffer empties even with no flight or no landing found.
    const std::vector<LandingSample> samples(m_landingSamples.begin(), m_landingSamples.end());
    m_landingSamples.clear();
    if (!m_flight) {
        return;
    }
    if (auto landing = analyseLanding(samples)) {
        m_flight->landings.push_back(*landing);
        events.push_back({FlightEvent::Kind::Landed, snapshot(), std::move(landing)});
    }
}

void FlightTracker::end(FlightStatus status, std::vector<FlightEvent>& events)
{
    // Runs first so a pending landing reaches the flight before the Ended snapshot; m_flight must
    // be set.
    measureLanding(events);
    Flight& f = *m_flight;
    f.status = status;
    if (m_last) {
        f.arrivalLatitude = m_last->latitude;
        f.arrivalLongitude = m_last->longitude;
        f.hasArrival = true;
        if (!f.onBlocks.isSet()) {
            f.onBlocks = timeOf(*m_last);
        }
        // Adds the final position unless it is already the last track point.
        if (f.track.empty() || f.track.back().simTime != m_last->simTime) {
            addTrackPoint(*m_last);
        }
    }
    const bool flown = f.takeoff.isSet() || f.startedAirborne;
    // A taxi that never left the ground is no flight: nothing to keep.
    events.push_back({FlightEvent::Kind::Ended,
                      flown ? std::optional<Flight>(snapshot()) : std::nullopt, std::nullopt});
    // m_last is left as it is; addSample clears it after ending a flight, follow does not.
    m_flight.reset();
    m_firstFuelLb.reset();
    m_landedSinceTakeoff = false;
    m_stoppedSeconds = 0.0;
}

Flight FlightTracker::snapshot() const
{
    // Needs a flight; the stored track stays unthinned and only the copy is thinned.
    Flight copy = *m_flight;
    copy.track = thinTrack(copy.track, m_settings.trackToleranceM);
    return copy;
}

} // namespace skelvane::logbook

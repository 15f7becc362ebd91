#pragma once
// A scripted landing for the emulator: a straight-in approach on a runway's centre line, a
// flare, an optional float, a touchdown at a given sink rate and peak G, optional bounces, a
// roll-out to a stop and the engines cut. The vertical speed is piecewise linear in time and
// the height its exact integral; the position is the ground speed integrated along the
// runway's true heading; the G load follows the vertical acceleration in the air and a strut
// pulse at each contact. The touchdown normal velocity is latched, as the simulator's is, at
// each on-ground flip: the instantaneous vertical speed at the contact, which after a flare
// is not the sink rate over the last second. Plain values, const after construction.

#include "skelvane/core/Result.h"

#include <string>
#include <vector>

namespace skelvane::sim {

// What the script asks for (the scenario's "landing" object; units in the names).
struct LandingScript
{
    std::string airport;                 // ICAO code
    std::string runway;                  // designator, e.g. "35R"
    double startHeightFt = 1000.0;       // above the runway at sim time 0, on the glide
    double speedKts = 140.0;             // ground speed until the last contact
    double glideSlopeDeg = 3.0;          // descent angle over the ground before the flare
    double flareHeightFt = 30.0;         // the flare starts here
    double sinkRateFpm = 150.0;          // mean descent rate over the last second before contact
    double peakG = 1.3;                  // G at the top of the first contact's strut pulse
    double floatSeconds = 0.0;           // held just above the runway before settling
    double floatSinkFpm = 60.0;          // descent rate while floating
    std::vector<double> bounceHeightsFt; // each bounce's top above the runway
    double touchdownDistanceM = 400.0;   // first contact, past the threshold along the axis
    double centreLineOffsetM = 0.0;      // right of the centre line, looking along the runway
    double brakingKtsPerS = 4.0;         // deceleration from the last contact to the stop
    double enginesOffAfterS = 20.0;      // after the stop
};

// Where the runway is: the landing threshold and the direction of landing.
struct RunwayEnd
{
    double lat = 0.0;
    double lon = 0.0;
    double headingTrue = 0.0;
    double elevationFt = 0.0;
};

// The aircraft at one instant of the landing.
struct LandingState
{
    double lat = 0.0;
    double lon = 0.0;
    double heightFt = 0.0;   // above the runway
    double altitudeFt = 0.0; // above sea level
    double verticalSpeedFpm = 0.0;
    double gForce = 1.0;
    double groundSpeedKts = 0.0;
    double trackTrue = 0.0;
    double headingTrue = 0.0;
    double indicatedAirspeedKts = 0.0;
    double touchdownNormalVelocityFpm = 0.0; // latched at the last on-ground flip; 0 before
    double alongM = 0.0;                     // past the threshold along the axis
    bool onGround = false;
    bool enginesRunning = true;
};

// One moment the script puts on the ground or lifts off, for tests and the README's sums.
struct LandingContact
{
    double t = 0.0;                     // sim seconds of the contact
    double latchedFpm = 0.0;            // the vertical speed latched there (negative: down)
    double meanSinkLastSecondFpm = 0.0; // height lost over the second before it, per minute
    double liftOffT = -1.0;             // when it leaves the ground again (a bounce); -1: never
};

// The point `distanceM` from (lat, lon) along the true bearing `bearingDeg`, on a sphere of the
// Earth's mean radius (the emulator's runways are a few kilometres long).
void moveAlongBearing(double& lat, double& lon, double bearingDeg, double distanceM);

class LandingFlight
{
public:
    // The wind blows from `windFromDeg` true at `windKts`.
    static core::Result<LandingFlight> make(const LandingScript& script, const RunwayEnd& runway,
                                            double windFromDeg, double windKts);

    LandingState at(double t) const;

    const std::vector<LandingContact>& contacts() const { return m_contacts; }
    double firstContactT() const { return m_contacts.front().t; }
    double stopT() const { return m_stopT; }
    double crabDeg() const { return m_crabDeg; }
    const LandingScript& script() const { return m_script; }

private:
    // The vertical speed (ft/min) runs linearly from `fromFpm` to `toFpm` over [t0, t1].
    struct Segment
    {
        double t0, t1;
        double h0; // height at t0
        double fromFpm, toFpm;
    };

    LandingFlight() = default;
    void addSegment(double duration, double fromFpm, double toFpm);
    double endHeight(const Segment& s) const;

    LandingScript m_script;
    RunwayEnd m_runway;
    std::vector<Segment> m_air; // the approach down to the first contact
    std::vector<LandingContact> m_contacts;
    double m_bounceDecelFtS2 = 8.0;
    double m_lastContactT = 0.0;
    double m_stopT = 0.0;
    double m_firstContactAlongM = 0.0;
    double m_lastContactAlongM = 0.0;
    double m_crabDeg = 0.0;
    double m_headwindKts = 0.0;
};

} // namespace skelvane::sim

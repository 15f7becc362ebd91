#include "LandingFlight.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace skelvane::sim {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr double kFpmPerKt = 6076.11549 / 60.0; // one knot, in feet per minute
constexpr double kMetresPerSecondPerKt = 1852.0 / 3600.0;
constexpr double kStandardGravityFtS2 = 32.174;
constexpr double kEarthRadiusM = 6371008.8;
// The strut's push at each contact: a half sine of this length.
constexpr double kStrutPulseS = 0.5;
// A bounce leaves the ground at the end of the pulse and rises against this net pull (lift
// still carries most of the weight).
constexpr double kBounceDecelFtS2 = 8.0;
// The nose is lowered, and the crab taken out, this long after the first contact.
constexpr double kDecrabAfterS = 1.0;

core::Error scriptError(const std::string& what)
{
    return core::Error{"landing: " + what};
}

} // namespace

void moveAlongBearing(double& lat, double& lon, double bearingDeg, double distanceM)
{
    const double d = distanceM / kEarthRadiusM;
    const double b = bearingDeg * kDegToRad;
    const double p1 = lat * kDegToRad;
    const double p2 =
        std::asin(std::sin(p1) * std::cos(d) + std::cos(p1) * std::sin(d) * std::cos(b));
    const double dl = std::atan2(std::sin(b) * std::sin(d) * std::cos(p1),
                                 std::cos(d) - std::sin(p1) * std::sin(p2));
    lat = p2 / kDegToRad;
    lon = std::remainder(lon + dl / kDegToRad, 360.0);
}

void LandingFlight::addSegment(double duration, double fromFpm, double toFpm)
{
    const double t0 = m_air.empty() ? 0.0 : m_air.back().t1;
    const double h0 = m_air.empty() ? m_script.startHeightFt : endHeight(m_air.back());
    m_air.push_back({t0, t0 + duration, h0, fromFpm, toFpm});
}

double LandingFlight::endHeight(const Segment& s) const
{
    return s.h0 + (s.t1 - s.t0) * (s.fromFpm + s.toFpm) / 2.0 / 60.0;
}

core::Result<LandingFlight> LandingFlight::make(const LandingScript& script,
                                                const RunwayEnd& runway, double windFromDeg,
                                                double windKts)
{
    const LandingScript& s = script;
    if (s.speedKts <= 0 || s.glideSlopeDeg <= 0 || s.glideSlopeDeg > 10) {
        return scriptError("speedKts must be above 0 and glideSlopeDeg from 0 to 10");
    }
    if (s.flareHeightFt <= 0 || s.startHeightFt <= s.flareHeightFt) {
        return scriptError("startHeightFt must be above flareHeightFt, itself above 0");
    }
    if (s.peakG < 1.0 || s.floatSeconds < 0 || s.floatSinkFpm <= 0 || s.brakingKtsPerS <= 0 ||
        s.enginesOffAfterS < 0) {
        return scriptError("peakG must be 1 or more, floatSinkFpm and brakingKtsPerS above 0, "
                           "floatSeconds and enginesOffAfterS 0 or more");
    }
    for (double h : s.bounceHeightsFt) {
        if (h <= 0) {
            return scriptError("each bounce height must be above 0");
        }
    }
    LandingFlight f;
    f.m_script = script;
    f.m_runway = runway;
    f.m_bounceDecelFtS2 = kBounceDecelFtS2;

    const double glide = s.speedKts * kFpmPerKt * std::tan(s.glideSlopeDeg * kDegToRad);
    const double sink = s.sinkRateFpm;
    if (sink <= 0 || sink >= glide) {
        return scriptError("sinkRateFpm must be above 0 and below the glide's descent rate (" +
                           std::to_string(static_cast<int>(glide)) + " ft/min)");
    }
    f.addSegment((s.startHeightFt - s.flareHeightFt) * 60.0 / glide, -glide, -glide);
    double contactFpm = 0.0; // descent rate at the contact
    if (s.floatSeconds <= 0) {
        // One flare, its descent rate falling linearly to the contact, such that the height
        // lost over its last second is sinkRateFpm / 60: the rate at half a second before the
        // contact is the sink rate. Its length X solves
        // (glide + sink) X^2 - (glide + 120 h) X + 60 h = 0.
        const double a = glide + sink;
        const double b = glide + 120.0 * s.flareHeightFt;
        const double c = 60.0 * s.flareHeightFt;
        const double x = (b + std::sqrt(b * b - 4.0 * a * c)) / (2.0 * a);
        const double slope = (glide - sink) / (x - 0.5); // ft/min lost per second
        contactFpm = sink - slope / 2.0;
        if (x < 1.0 || contactFpm <= 0) {
            return scriptError("the flare is too short for that sink rate: raise flareHeightFt");
        }
        f.addSegment(x, -glide, -contactFpm);
    } else {
        // Flare to the float's rate, float, then settle in exactly one second at a rate that
        // rises linearly to the contact, so that the mean over that second is the sink rate.
        const double settleFt = sink / 60.0;
        const double floatFt = s.floatSinkFpm * s.floatSeconds / 60.0;
        const double flareFt = s.flareHeightFt - floatFt - settleFt;
        contactFpm = 2.0 * sink - s.floatSinkFpm;
        if (flareFt <= 0 || contactFpm <= 0) {
            return scriptError("the float and the settling do not fit under flareHeightFt");
        }
        f.addSegment(120.0 * flareFt / (glide + s.floatSinkFpm), -glide, -s.floatSinkFpm);
        f.addSegment(s.floatSeconds, -s.floatSinkFpm, -s.floatSinkFpm);
        f.addSegment(1.0, -s.floatSinkFpm, -contactFpm);
    }

    // The contacts: the first, then one at the end of each bounce.
    const double firstT = f.m_air.back().t1;
    f.m_contacts.push_back({firstT, -contactFpm, sink, -1.0});
    for (double height : s.bounceHeightsFt) {
        LandingContact& last = f.m_contacts.back();
        last.liftOffT = last.t + kStrutPulseS;
        const double v0 = std::sqrt(2.0 * kBounceDecelFtS2 * height); // ft/s up at lift-off
        const double airborne = 2.0 * v0 / kBounceDecelFtS2;
        // Height lost over the hop's last second (or the whole hop when shorter), per minute.
        const double window = std::min(1.0, airborne);
        const double tau = airborne - window;
        const double heightThen = v0 * tau - kBounceDecelFtS2 * tau * tau / 2.0;
        f.m_contacts.push_back(
            {last.liftOffT + airborne, -v0 * 60.0, heightThen * 60.0 / window, -1.0});
    }
    f.m_lastContactT = f.m_contacts.back().t;
    f.m_stopT = f.m_lastContactT + s.speedKts / s.brakingKtsPerS;
    f.m_firstContactAlongM = s.touchdownDistanceM;
    f.m_lastContactAlongM =
        s.touchdownDistanceM + s.speedKts * kMetresPerSecondPerKt * (f.m_lastContactT - firstT);

    const double relative = (windFromDeg - runway.headingTrue) * kDegToRad;
    f.m_headwindKts = windKts * std::cos(relative);
    const double crosswindKts = windKts * std::sin(relative); // from the right: positive
    const double trueAirspeed = s.speedKts + f.m_headwindKts;
    if (trueAirspeed <= std::abs(crosswindKts)) {
        return scriptError("the wind is stronger than the aircraft's airspeed");
    }
    f.m_crabDeg = std::asin(crosswindKts / trueAirspeed) / kDegToRad;
    return f;
}

LandingState LandingFlight::at(double t) const
{
    const LandingScript& s = m_script;
    LandingState out;
    const double firstT = firstContactT();
    if (t < firstT) {
        const auto it = std::find_if(m_air.begin(), m_air.end(),
                                     [t](const Segment& seg) { return t < seg.t1; });
        const Segment& seg = *it;
        const double length = seg.t1 - seg.t0;
        const double tau = t - seg.t0;
        const double change = (seg.toFpm - seg.fromFpm) / length; // ft/min per second
        out.verticalSpeedFpm = seg.fromFpm + change * tau;
        out.heightFt = seg.h0 + (seg.fromFpm * tau + change * tau * tau / 2.0) / 60.0;
        out.gForce = 1.0 + change / 60.0 / kStandardGravityFtS2;
    } else {
        // The last contact at or before t: on the ground from it until it lifts off again.
        std::size_t i = 0;
        while (i + 1 < m_contacts.size() && t >= m_contacts[i + 1].t) {
            ++i;
        }
        const LandingContact& c = m_contacts[i];
        out.touchdownNormalVelocityFpm = c.latchedFpm;
        if (c.liftOffT < 0 || t < c.liftOffT) {
            out.onGround = true;
            const double since = t - c.t;
            if (since < kStrutPulseS) {
                const double amplitude = (s.peakG - 1.0) * (i == 0 ? 1.0 : 0.5);
                out.gForce = 1.0 + amplitude * std::sin(std::numbers::pi * since / kStrutPulseS);
            }
        } else {
            const double tau = t - c.liftOffT;
            const double v0 = -m_contacts[i + 1].latchedFpm / 60.0;
            out.heightFt = v0 * tau - m_bounceDecelFtS2 * tau * tau / 2.0;
            out.verticalSpeedFpm = (v0 - m_bounceDecelFtS2 * tau) * 60.0;
            out.gForce = 1.0 - m_bounceDecelFtS2 / kStandardGravityFtS2;
        }
    }

    const double metresPerSecond = s.speedKts * kMetresPerSecondPerKt;
    if (t <= m_lastContactT) {
        out.groundSpeedKts = s.speedKts;
        out.alongM = m_firstContactAlongM + metresPerSecond * (t - firstT);
    } else {
        const double rolling = std::min(t, m_stopT) - m_lastContactT;
        out.groundSpeedKts = std::max(0.0, s.speedKts - s.brakingKtsPerS * rolling);
        out.alongM = m_lastContactAlongM + metresPerSecond * rolling -
                     s.brakingKtsPerS * kMetresPerSecondPerKt * rolling * rolling / 2.0;
    }
    out.trackTrue = m_runway.headingTrue;
    out.headingTrue = std::fmod(
        m_runway.headingTrue + (t < firstT + kDecrabAfterS ? m_crabDeg : 0.0) + 360.0, 360.0);
    out.indicatedAirspeedKts = std::max(0.0, out.groundSpeedKts + m_headwindKts);
    out.altitudeFt = m_runway.elevationFt + out.heightFt;
    out.lat = m_runway.lat;
    out.lon = m_runway.lon;
    moveAlongBearing(out.lat, out.lon, m_runway.headingTrue, out.alongM);
    if (s.centreLineOffsetM != 0.0) {
        moveAlongBearing(out.lat, out.lon, m_runway.headingTrue + 90.0, s.centreLineOffsetM);
    }
    out.enginesRunning = t < m_stopT + s.enginesOffAfterS;
    return out;
}

} // namespace skelvane::sim

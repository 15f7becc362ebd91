/*
 * Analyses a buffer of high-rate landing samples: analyseLanding finds the first touchdown, fits
 * the descent rate over the airborne samples just before it, records speed, track, crab angle and
 * peak G, and counts the bounces that follow. placeOnRunway then matches the touchdown to the
 * runway end whose heading and extended outline it fits best, using the flat local frame that
 * axisPosition builds around each end. landingReport renders the result as a French sentence.
 */
#include "skelvane/logbook/Landing.h"

#include "skelvane/core/Geo.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace skelvane::logbook {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;
// A runway's axis is followed when the track is this close to its heading, degrees.
constexpr double kAxisToleranceDeg = 30.0;
// How far before or beyond a runway's ends a touchdown still belongs to it, metres.
constexpr double kBeyondEndsM = 300.0;
// Across the centre line, beyond half the width, metres.
constexpr double kBesideRunwayM = 60.0;
// Used when the database knows no length or width.
constexpr double kUnknownLengthM = 4000.0;
constexpr double kUnknownWidthM = 45.0;
// Airborne this high above the touchdown, the aircraft is going around, not bouncing.
constexpr double kGoAroundHeightFt = 50.0;

// Least-squares slope of height over time, ft/min; nothing with fewer than two distinct times.
std::optional<double> fittedRateFpm(std::span<const LandingSample> samples)
{
    // Least-squares slope over samples: heights 10, 5 and 0 ft at 0, 0.5 and 1 s give -5 / 0.5 =
    // -10 ft/s, which is -600 ft/min.
    if (samples.size() < 2) {
        return std::nullopt;
    }
    double meanT = 0.0, meanH = 0.0;
    for (const auto& s : samples) {
        meanT += s.simTime;
        meanH += s.heightAboveGroundFt;
    }
    const auto n = static_cast<double>(samples.size());
    meanT /= n;
    meanH /= n;
    double stt = 0.0, sth = 0.0;
    for (const auto& s : samples) {
        stt += (s.simTime - meanT) * (s.simTime - meanT);
        sth += (s.simTime - meanT) * (s.heightAboveGroundFt - meanH);
    }
    // Zero when every time is the same.
    if (stt <= 0.0) {
        return std::nullopt;
    }
    return sth / stt * 60.0;
}

// The airborne samples in [end time - kRateWindowS, end time) from `first` to `end` (excluded).
std::span<const LandingSample> rateWindow(std::span<const LandingSample> samples, std::size_t first,
                                          std::size_t end)
{
    // Walks back from the sample at end, which itself stays out, and stops at `first`, at a sample
    // on the ground, or at one older than the window.
    const double from = samples[end].simTime - kRateWindowS;
    std::size_t begin = end;
    while (begin > first && samples[begin - 1].simTime >= from && !samples[begin - 1].onGround) {
        --begin;
    }
    return samples.subspan(begin, end - begin);
}

double signedAngle(double degrees)
{
    // fmod keeps the sign; the result lands in (-180, 180], e.g. 350 gives -10 and -190 gives 170.
    double a = std::fmod(degrees, 360.0);
    if (a <= -180.0) {
        a += 360.0;
    } else if (a > 180.0) {
        a -= 360.0;
    }
    return a;
}

} // namespace

double headingDifference(double a, double b)
{
    // The smaller way round: headings 350 and 10 differ by 20.
    return std::abs(signedAngle(a - b));
}

AxisPosition axisPosition(const RunwayEnd& end, double latitude, double longitude)
{
    // East and north metres from the runway end, rotated so that along is positive in the end's
    // heading direction and across is positive to its right: facing north, east is along 0 and
    // across positive.
    const double east = signedAngle(longitude - end.longitude) * kDegToRad * core::kEarthRadiusM *
                        std::cos(end.latitude * kDegToRad);
    const double north = (latitude - end.latitude) * kDegToRad * core::kEarthRadiusM;
    const double h = end.heading * kDegToRad;
    return {east * std::sin(h) + north * std::cos(h), east * std::cos(h) - north * std::sin(h)};
}

std::optional<Landing> analyseLanding(std::span<const LandingSample> samples)
{
    const std::size_t touchdown = firstTouchdown(samples);
    if (touchdown == 0) {
        return std::nullopt;
    }
    // Needs a rate fitted over airborne samples before the touchdown; without one there is no
    // landing.
    const auto rate = fittedRateFpm(rateWindow(samples, 0, touchdown));
    if (!rate) {
        return std::nullopt;
    }
    const LandingSample& first = samples[touchdown];
    Landing landing;
    landing.simTime = first.simTime;
    landing.utcMs = first.utcMs;
    landing.latitude = first.latitude;
    landing.longitude = first.longitude;
    landing.rateFpm = *rate;
    // A zero from the simulator is treated as not reported; other values are stored as a negative
    // magnitude, matching the fitted rate's sign for a descent.
    if (first.touchdownNormalVelocityFpm != 0.0) {
        landing.simulatorRateFpm = -std::abs(first.touchdownNormalVelocityFpm);
    }
    landing.groundSpeedKt = first.groundSpeedKt;
    landing.trackDeg = first.groundTrack;
    // Example: heading 95° over a 90° track gives a crab of +5°.
    landing.crabAngleDeg = signedAngle(first.trueHeading - first.groundTrack);
    landing.peakG = first.gForce;
    // The peak takes in samples up to kPeakGWindowS after the touchdown.
    for (std::size_t i = touchdown; i < samples.size(); ++i) {
        if (samples[i].simTime > first.simTime + kPeakGWindowS) {
            break;
        }
        landing.peakG = std::max(landing.peakG, samples[i].gForce);
    }

    // Bounces: each airborne stretch after the touchdown that rose above kBounceHeightFt and
    // came down again, its rate fitted over its descent's last second.
    const double groundHeight = first.heightAboveGroundFt;
    std::size_t i = touchdown + 1;
    while (i < samples.size()) {
        if (samples[i].onGround) {
            ++i;
            continue;
        }
        const std::size_t liftOff = i;
        std::size_t peak = i;
        while (i < samples.size() && !samples[i].onGround) {
            if (samples[i].heightAboveGroundFt > samples[peak].heightAboveGroundFt) {
                peak = i;
            }
            ++i;
        }
        const double peakHeight = samples[peak].heightAboveGroundFt - groundHeight;
        if (i == samples.size() || peakHeight > kGoAroundHeightFt) {
            break; // still flying, or gone around: no bounce to count
        }
        // Stretches peaking at or below kBounceHeightFt are skipped; the rate is fitted from the
        // peak onward, falling back to the last airborne sample's vertical speed, and the time is
        // that of the sample back on the ground.
        if (peakHeight > kBounceHeightFt) {
            const auto window = rateWindow(samples, std::max(peak, liftOff), i);
            landing.bounces.push_back(
                {peakHeight, fittedRateFpm(window).value_or(samples[i - 1].verticalSpeedFpm),
                 samples[i].simTime});
        }
    }
    return landing;
}

QString landingReport(const Landing& landing)
{
    // Used only for the G value's decimal comma, e.g. 1.35 shows as "1,35"; with no airport or
    // runway the text reads like "Atterrissage : -180 ft/min, 1,35 G, 0 rebond".
    const QLocale french(QLocale::French, QLocale::France);
    QString where;
    if (!landing.airportIcao.isEmpty()) {
        where = QLatin1Char(' ') + landing.airportIcao;
    }
    if (!landing.runway.isEmpty()) {
        where += QLatin1Char(' ') + landing.runway;
    }
    QString text =
        QStringLiteral("Atterrissage%1 : %2 ft/min").arg(where).arg(std::lround(landing.rateFpm));
    if (landing.simulatorRateFpm) {
        text += QStringLiteral(" (simulateur %1)").arg(std::lround(*landing.simulatorRateFpm));
    }
    const auto bounces = static_cast<int>(landing.bounces.size());
    text += QStringLiteral(", %1 G, %2 %3")
                .arg(french.toString(landing.peakG, 'f', 2))
                .arg(bounces)
                .arg(bounces > 1 ? QStringLiteral("rebonds") : QStringLiteral("rebond"));
    if (landing.distancePastThresholdM) {
        // Negative means short of the threshold and is shown as metres before it.
        const long metres = std::lround(*landing.distancePastThresholdM);
        text += metres >= 0 ? QStringLiteral(", %1 m après le seuil").arg(metres)
                            : QStringLiteral(", %1 m avant le seuil").arg(-metres);
    }
    if (landing.centreLineOffsetM) {
        // Anything rounding to 0 m counts as on the centre line; positive is to the right.
        const long metres = std::lround(*landing.centreLineOffsetM);
        text += metres == 0  ? QStringLiteral(", sur l'axe")
                : metres > 0 ? QStringLiteral(", %1 m à droite de l'axe").arg(metres)
                             : QStringLiteral(", %1 m à gauche de l'axe").arg(-metres);
    }
    return text;
}

bool placeOnRunway(Landing& landing, std::span<const RunwayEnd> ends)
{
    const RunwayEnd* best = nullptr;
    AxisPosition bestPosition;
    // A candidate must follow the end's heading within 30° and touch down within its outline
    // extended 300 m past each end and 60 m beyond half its width, e.g. up to 82.5 m across on a
    // 45 m runway.
    for (const RunwayEnd& end : ends) {
        if (headingDifference(landing.trackDeg, end.heading) > kAxisToleranceDeg) {
            continue;
        }
        const AxisPosition p = axisPosition(end, landing.latitude, landing.longitude);
        const double length = end.lengthM > 0.0 ? end.lengthM : kUnknownLengthM;
        const double width = end.widthM > 0.0 ? end.widthM : kUnknownWidthM;
        if (p.alongM < -kBeyondEndsM || p.alongM > length + kBeyondEndsM ||
            std::abs(p.acrossM) > width / 2 + kBesideRunwayM) {
            continue;
        }
        // The smallest offset from the centre line wins; on a tie the earlier end stays.
        if (best == nullptr || std::abs(p.acrossM) < std::abs(bestPosition.acrossM)) {
            best = &end;
            bestPosition = p;
        }
    }
    if (best == nullptr) {
        return false;
    }
    landing.airportIcao = best->airportIcao;
    landing.runway = best->designator;
    // along runs from the runway end's coordinates, so subtracting the displaced threshold
    // measures from the threshold actually used for landing.
    landing.distancePastThresholdM = bestPosition.alongM - best->displacedThresholdM;
    landing.centreLineOffsetM = bestPosition.acrossM;
    return true;
}

} // namespace skelvane::logbook

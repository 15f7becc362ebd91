#pragma once
// The landing analysis: from the frame-rate samples of one approach and roll-out, the figures
// of its touchdown (our fitted rate beside the simulator's latched one, peak G, bounces, ground
// speed, crab angle), then its place on a runway. Pure functions, any thread.

#include "skelvane/logbook/Samples.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace skelvane::logbook {

// The window before the first on-ground sample over which the touchdown rate is fitted, s.
inline constexpr double kRateWindowS = 1.0;
// The window after touchdown in which the peak G is taken, s.
inline constexpr double kPeakGWindowS = 2.0;
// Higher than this above the touchdown height, airborne again is a bounce, ft.
inline constexpr double kBounceHeightFt = 1.0;

struct Bounce
{
    double peakHeightFt = 0.0; // above the first touchdown's height
    double rateFpm = 0.0;      // fitted as the touchdown's, negative downward
    double simTime = 0.0;      // of its own touchdown
};

// One runway end of the airport database.
struct RunwayEnd
{
    QString airportIcao;
    QString designator;
    double latitude = 0.0;
    double longitude = 0.0;
    double heading = 0.0; // true, degrees, from this end along the runway
    double displacedThresholdM = 0.0;
    double lengthM = 0.0; // 0 when unknown
    double widthM = 0.0;  // 0 when unknown
};

struct Landing
{
    double simTime = 0.0; // of the first on-ground sample
    qint64 utcMs = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    double rateFpm = 0.0;                   // ours, negative downward
    std::optional<double> simulatorRateFpm; // the simulator's latched value, negative downward
    double peakG = 0.0;
    std::vector<Bounce> bounces;
    double groundSpeedKt = 0.0;
    double trackDeg = 0.0;     // ground track at touchdown
    double crabAngleDeg = 0.0; // heading minus track, in (-180, 180]: positive nose right
    // Set by placeOnRunway: empty / unset when no runway end fits.
    QString airportIcao;
    QString runway;
    std::optional<double> distancePastThresholdM;
    std::optional<double> centreLineOffsetM; // positive right of the centre line
};

// Where a position lies against a runway end's axis, on a plane tangent at the end: along the
// heading from the end and across it (positive right), metres.
struct AxisPosition
{
    double alongM = 0.0;
    double acrossM = 0.0;
};
AxisPosition axisPosition(const RunwayEnd& end, double latitude, double longitude);

// The smallest angle between two headings, degrees in [0, 180].
double headingDifference(double a, double b);

// The index of the first on-ground sample that follows an airborne one; 0 when none does.
template <typename Samples> std::size_t firstTouchdown(const Samples& samples)
{
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i].onGround && !samples[i - 1].onGround) {
            return i;
        }
    }
    return 0;
}

// The figures of the first touchdown in `samples` (ordered by time) and of its bounces; nothing
// when no sample is airborne before one on the ground, or when less than two airborne samples
// precede the touchdown within kRateWindowS.
std::optional<Landing> analyseLanding(std::span<const LandingSample> samples);

// Puts the landing on the runway end whose axis its track follows (within 30 degrees) and whose
// centre line is nearest, provided it lies within the runway's length (plus 300 m either side)
// and not farther across than half its width plus 60 m. Returns whether one fitted.
bool placeOnRunway(Landing& landing, std::span<const RunwayEnd> ends);

// The one-line report of a landing, as the journal list and the report over the map show it:
// "Atterrissage LFLL 35R : -142 ft/min (simulateur -156), 1,21 G, 1 rebond, 412 m après le
// seuil, 3 m à droite de l'axe" (the runway's parts only when it was placed).
QString landingReport(const Landing& landing);

} // namespace skelvane::logbook

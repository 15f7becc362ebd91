/*
 * Classifies runway surfaces, supplies widths and builds runway geometry from great-circle bearing
 * and destination formulas: a four-corner outline and the bar across a displaced threshold.
 * Positions are latitude and longitude in degrees, and distances are metres on a sphere of radius
 * core::kEarthRadiusM.
 */
#include "skelvane/map/Runways.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace skelvane::map {

namespace {

// Every code the airport data holds, and the usual spellings of the same surfaces.
constexpr std::pair<const char*, SurfaceClass> kSurfaces[] = {
    {"asphalt", SurfaceClass::Hard}, {"concrete", SurfaceClass::Hard},
    {"metal", SurfaceClass::Hard},   {"bitumen", SurfaceClass::Hard},
    {"paved", SurfaceClass::Hard},   {"grass", SurfaceClass::Soft},
    {"gravel", SurfaceClass::Soft},  {"dirt", SurfaceClass::Soft},
    {"turf", SurfaceClass::Soft},    {"sand", SurfaceClass::Soft},
    {"water", SurfaceClass::Water},  {"unknown", SurfaceClass::Unknown},
};

constexpr double kRad = std::numbers::pi / 180.0;

} // namespace

// Leading and trailing whitespace and case are ignored, so " Asphalt " is Hard; any code not in
// the table is Unknown.
SurfaceClass surfaceClass(QStringView code)
{
    const QStringView trimmed = code.trimmed();
    for (const auto& [name, surface] : kSurfaces) {
        if (trimmed.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
            return surface;
        }
    }
    return SurfaceClass::Unknown;
}

// End 0 first, e.g. "09" and "27" give "09/27".
QString Runway::designators() const
{
    return ends[0].designator + QLatin1Char('/') + ends[1].designator;
}

// A width of zero feet or less counts as unknown and gets kDefaultRunwayWidthM.
double runwayWidthM(const Runway& runway)
{
    return runway.widthFt > 0 ? runway.widthFt * kFeetToMetres : kDefaultRunwayWidthM;
}

// The initial bearing is clockwise from north; atan2's (-180, 180] is moved into [0, 360), so -90
// becomes 270.
double bearingDeg(GeoPoint from, GeoPoint to)
{
    const double phi1 = from.lat * kRad, phi2 = to.lat * kRad;
    const double dLambda = (to.lon - from.lon) * kRad;
    const double y = std::sin(dLambda) * std::cos(phi2);
    const double x =
        std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda);
    const double deg = std::atan2(y, x) / kRad;
    return deg < 0 ? deg + 360.0 : deg;
}

GeoPoint destination(GeoPoint from, double bearing, double distanceM)
{
    const double delta = distanceM / core::kEarthRadiusM;
    const double theta = bearing * kRad;
    const double phi1 = from.lat * kRad, lambda1 = from.lon * kRad;
    const double sinPhi2 =
        std::sin(phi1) * std::cos(delta) + std::cos(phi1) * std::sin(delta) * std::cos(theta);
    // Rounding can push sinPhi2 just past ±1, where asin would give NaN.
    const double phi2 = std::asin(std::clamp(sinPhi2, -1.0, 1.0));
    const double lambda2 = lambda1 + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(phi1),
                                                std::cos(delta) - std::sin(phi1) * std::sin(phi2));
    // Longitude back into [-180, 180): a runway across the 180th meridian has ends on both sides.
    return {phi2 / kRad, std::remainder(lambda2 / kRad, 360.0)};
}

// End 1's reverse bearing minus 90 lies on the same side as end 0's bearing plus 90, so the
// corners come in walking order around the rectangle. Each end's own bearing keeps both short
// sides perpendicular to the great circle.
std::array<GeoPoint, 4> runwayOutline(const Runway& runway)
{
    const GeoPoint a = runway.ends[0].position, b = runway.ends[1].position;
    const double half = runwayWidthM(runway) / 2;
    const double ab = bearingDeg(a, b);
    const double ba = bearingDeg(b, a);
    return {destination(a, ab - 90, half), destination(a, ab + 90, half),
            destination(b, ba - 90, half), destination(b, ba + 90, half)};
}

// end is taken mod 2. The bar crosses the full runway width, displacedThresholdFt from that end
// towards the other.
ThresholdBar displacedThreshold(const Runway& runway, int end)
{
    const RunwayEnd& from = runway.ends[static_cast<std::size_t>(end & 1)];
    const RunwayEnd& to = runway.ends[static_cast<std::size_t>((end + 1) & 1)];
    const double displacedM = from.displacedThresholdFt * kFeetToMetres;
    const double lengthM = core::kEarthRadiusM * core::centralAngle(from.position, to.position);
    // The negated comparisons also reject NaN. For example, 300 ft, about 91 m, gives a bar on a
    // 1000 m runway but none on an 80 m one.
    if (!(displacedM > 0) || !(displacedM < lengthM)) {
        return {};
    }
    const double bearing = bearingDeg(from.position, to.position);
    const GeoPoint centre = destination(from.position, bearing, displacedM);
    // The bearing on towards the other end from the bar's centre: the same great circle.
    const double on = bearingDeg(centre, to.position);
    const double half = runwayWidthM(runway) / 2;
    return {true, destination(centre, on - 90, half), destination(centre, on + 90, half)};
}

} // namespace skelvane::map

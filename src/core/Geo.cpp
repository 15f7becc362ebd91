/*
 * Computes haversine distances and great-circle route points on a sphere of radius kEarthRadiusKm.
 * distanceKm is the base of the rest. centralAngle divides its result by that same radius to get
 * radians. greatCirclePoints uses that angle both to size its segments and to weight a spherical
 * interpolation between the two ends, taken as unit vectors.
 */
#include "skelvane/core/Geo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace skelvane::core {

namespace {
constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr double kRadToDeg = 180.0 / std::numbers::pi;
} // namespace

double distanceKm(double startLat, double startLon, double endLat, double endLon)
{
    const double phi1 = startLat * kDegToRad;
    const double phi2 = endLat * kDegToRad;
    const double dPhi = (endLat - startLat) * kDegToRad;
    const double dLambda = (endLon - startLon) * kDegToRad;
    const double s1 = std::sin(dPhi / 2);
    const double s2 = std::sin(dLambda / 2);
    // a is the haversine of the central angle; c = 2·asin(√a) turns it back into radians.
    const double a = s1 * s1 + std::cos(phi1) * std::cos(phi2) * s2 * s2;
    // Rounding can push a slightly above 1 for antipodal points.
    const double c = 2 * std::asin(std::sqrt(std::clamp(a, 0.0, 1.0)));
    return kEarthRadiusKm * c;
}

double centralAngle(GeoPoint a, GeoPoint b)
{
    // The radius cancels out, so the result depends only on the two positions.
    return distanceKm(a.lat, a.lon, b.lat, b.lon) / kEarthRadiusKm;
}

std::vector<GeoPoint> greatCirclePoints(GeoPoint from, GeoPoint to, double maxSegmentM)
{
    const double delta = centralAngle(from, to);
    const double arcM = delta * kEarthRadiusM;
    // The negated test also catches a NaN segment length; the two ends are then returned with
    // nothing in between.
    if (!(maxSegmentM > 0) || !std::isfinite(arcM)) {
        return {from, to};
    }
    // At least one segment, so a zero arc still gives both ends. An arc of 25 000 m with
    // maxSegmentM 10 000 gives ceil(2.5) = 3 segments, hence 4 points.
    const auto segments =
        std::max<long long>(1, static_cast<long long>(std::ceil(arcM / maxSegmentM)));
    std::vector<GeoPoint> points;
    points.reserve(static_cast<std::size_t>(segments) + 1);
    points.push_back(from);

    const double sinDelta = std::sin(delta);
    if (sinDelta < 1e-12) {
        // Equal (or antipodal, where no unique great circle exists) ends: straight copies.
        for (long long i = 1; i < segments; ++i) {
            points.push_back(from);
        }
        points.push_back(to);
        return points;
    }

    const double phi1 = from.lat * kDegToRad, lambda1 = from.lon * kDegToRad;
    const double phi2 = to.lat * kDegToRad, lambda2 = to.lon * kDegToRad;
    // Both ends as points on the unit sphere, for the interpolation below.
    const double x1 = std::cos(phi1) * std::cos(lambda1), y1 = std::cos(phi1) * std::sin(lambda1),
                 z1 = std::sin(phi1);
    const double x2 = std::cos(phi2) * std::cos(lambda2), y2 = std::cos(phi2) * std::sin(lambda2),
                 z2 = std::sin(phi2);
    for (long long i = 1; i < segments; ++i) {
        const double f = static_cast<double>(i) / static_cast<double>(segments);
        // Spherical linear interpolation weights: at fraction f the point lies f·delta along the
        // arc from `from`.
        const double wa = std::sin((1 - f) * delta) / sinDelta;
        const double wb = std::sin(f * delta) / sinDelta;
        const double x = wa * x1 + wb * x2, y = wa * y1 + wb * y2, z = wa * z1 + wb * z2;
        // Cartesian back to latitude and longitude in degrees.
        points.push_back(
            {std::atan2(z, std::sqrt(x * x + y * y)) * kRadToDeg, std::atan2(y, x) * kRadToDeg});
    }
    points.push_back(to);
    return points;
}

} // namespace skelvane::core

/*
 * Maps longitude and latitude to and from world coordinates in [0, 1] of the Web Mercator
 * projection, and gives the ground size of a pixel at a zoom.
 */
#include "skelvane/map/WebMercator.h"

#include "skelvane/core/Geo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace skelvane::map {

namespace {
constexpr double kPi = std::numbers::pi;
constexpr double kDegToRad = kPi / 180.0;
} // namespace

double clampLatitude(double lat)
{
    return std::clamp(lat, -kMaxMercatorLatitude, kMaxMercatorLatitude);
}

double lonToWorldX(double lon)
{
    return (lon + 180.0) / 360.0;
}

double latToWorldY(double lat)
{
    const double phi = clampLatitude(lat) * kDegToRad;
    // North is y 0: latitude 0 gives 0.5, and the clamp keeps tan finite near the poles.
    return (1.0 - std::asinh(std::tan(phi)) / kPi) / 2.0;
}

double worldXToLon(double x)
{
    return x * 360.0 - 180.0;
}

double worldYToLat(double y)
{
    return std::atan(std::sinh(kPi * (1.0 - 2.0 * y))) / kDegToRad;
}

double metresPerPixel(double lat, double zoom)
{
    const double circumference = 2.0 * kPi * core::kEarthRadiusM;
    // At zoom 0 on the equator, one pixel covers the circumference divided by kTileSize.
    return circumference * std::cos(clampLatitude(lat) * kDegToRad) / (kTileSize * std::exp2(zoom));
}

} // namespace skelvane::map

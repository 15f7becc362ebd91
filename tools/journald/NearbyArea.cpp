/*
 * Bounds a spherical cap by a latitude band plus longitude ranges, splitting at the 180th meridian
 * or spanning all longitudes when a pole falls inside.
 */
#include "NearbyArea.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace skelvane::journald {

NearbyBox nearbyBox(double lat, double lon, double angle)
{
    NearbyBox box;
    const double dLat = angle * 180.0 / std::numbers::pi;
    box.latLow = lat - dLat;
    box.latHigh = lat + dLat;
    // Sine of the longitude half-width; at 1 or more the circle reaches a pole and asin is not
    // used.
    const double reach = std::sin(angle) / std::cos(lat * std::numbers::pi / 180.0);
    if (box.latHigh >= 90.0 || box.latLow <= -90.0 || reach >= 1.0 ||
        angle >= std::numbers::pi / 2) {
        box.latLow = std::max(box.latLow, -90.0);
        box.latHigh = std::min(box.latHigh, 90.0);
        box.lonRanges = {{-180.0, 180.0}}; // a pole is inside: every longitude
        return box;
    }
    const double dLon = std::asin(reach) * 180.0 / std::numbers::pi;
    const double low = lon - dLon, high = lon + dLon;
    // E.g. lon -179, dLon 2: low -181 gives {179, 180} and {-180, -177}.
    if (low < -180.0) {
        box.lonRanges = {{low + 360.0, 180.0}, {-180.0, high}};
    } else if (high > 180.0) {
        box.lonRanges = {{low, 180.0}, {-180.0, high - 360.0}};
    } else {
        box.lonRanges = {{low, high}};
    }
    return box;
}

} // namespace skelvane::journald

#pragma once
// The box around a circle on the Earth that both stores ask their index for: latitudes, and
// longitudes split where the circle crosses the 180th meridian, every longitude when it
// reaches a pole. The box holds the circle; exact distances narrow it afterwards.

#include <vector>

namespace skelvane::journald {

struct LonRange
{
    double low, high;
};

struct NearbyBox
{
    double latLow = 0, latHigh = 0;
    std::vector<LonRange> lonRanges; // one, or two across the 180th meridian
};

// `angle`: the circle's radius as an angle at the Earth's centre, in radians.
NearbyBox nearbyBox(double lat, double lon, double angle);

} // namespace skelvane::journald

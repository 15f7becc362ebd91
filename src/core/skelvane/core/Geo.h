#pragma once
// Great-circle maths on a sphere: the distances the map shows and the points of route lines.

#include <vector>

namespace skelvane::core {

// Radius used for every distance shown to the user (haversine), in km.
inline constexpr double kEarthRadiusKm = 6378.137;
// Radius used when interpolating route-line points, in metres.
inline constexpr double kEarthRadiusM = 6378137.0;
// Kilometres to nautical miles, the factor the whole program uses.
inline constexpr double kKmToNm = 0.539957;

struct GeoPoint
{
    double lat = 0.0; // signed decimal degrees, north positive
    double lon = 0.0; // signed decimal degrees, east positive
    friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};

// Haversine great-circle distance in km between two positions in decimal degrees.
double distanceKm(double startLat, double startLon, double endLat, double endLon);

inline double kmToNm(double km)
{
    return km * kKmToNm;
}

// Points along the great circle from `from` to `to`, both ends included, with
// ceil(arc length / maxSegmentM) segments. A zero-length arc gives the two equal points.
// maxSegmentM must be positive.
std::vector<GeoPoint> greatCirclePoints(GeoPoint from, GeoPoint to, double maxSegmentM);

// Central angle in radians between two positions (the arc on the unit sphere).
double centralAngle(GeoPoint a, GeoPoint b);

} // namespace skelvane::core

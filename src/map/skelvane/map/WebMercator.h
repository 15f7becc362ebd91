#pragma once
// Spherical (Web) Mercator: positions in decimal degrees to "world" coordinates in [0, 1)
// (x east, y south), and back. The pixel size of the world at zoom z is 256 * 2^z.

namespace skelvane::map {

// atan(sinh(pi)): the latitude where the square Mercator world ends.
inline constexpr double kMaxMercatorLatitude = 85.0511287798066;
inline constexpr int kTileSize = 256;

double clampLatitude(double lat);
// World x for a longitude; not wrapped, so 180 gives 1.0 and -180 gives 0.0.
double lonToWorldX(double lon);
// World y for a latitude, clamped to the Mercator range first.
double latToWorldY(double lat);
double worldXToLon(double x);
double worldYToLat(double y);
// Ground metres covered by one logical pixel at a latitude and a fractional zoom.
double metresPerPixel(double lat, double zoom);

} // namespace skelvane::map

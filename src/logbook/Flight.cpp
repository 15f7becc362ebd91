/*
 * Thins a flight track by keeping the first and last points and every change between ground and
 * air, then splitting each span between kept points at its farthest point for as long as that
 * point lies beyond the tolerance. Distance is measured by deviation, which flattens latitude and
 * longitude onto a local plane around the span's start and also compares altitude against a
 * straight line between the span's ends.
 */
#include "skelvane/logbook/Flight.h"

#include "skelvane/core/Geo.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace skelvane::logbook {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr double kFtToM = 0.3048;

// How far `p` lies from the segment a-b: across it on a plane tangent at a, and off the height
// interpolated between a and b; the larger of the two, metres.
double deviation(const TrackPoint& a, const TrackPoint& b, const TrackPoint& p)
{
    // Converts degrees of longitude to metres at a's latitude; degrees of latitude need the radius
    // alone. At 60° the cosine is 0.5, so a degree of longitude counts half as many metres as a
    // degree of latitude.
    const double scale = std::cos(a.latitude * kDegToRad) * kDegToRad * core::kEarthRadiusM;
    const double bx = (b.longitude - a.longitude) * scale;
    const double by = (b.latitude - a.latitude) * kDegToRad * core::kEarthRadiusM;
    const double px = (p.longitude - a.longitude) * scale;
    const double py = (p.latitude - a.latitude) * kDegToRad * core::kEarthRadiusM;
    const double len2 = bx * bx + by * by;
    // t is p's projection onto a→b as a fraction of its length; a zero-length segment falls back
    // to t = 0, which measures from a.
    double t = len2 > 0.0 ? (px * bx + py * by) / len2 : 0.0;
    // A point projecting past an end is measured from that end, e.g. t = 1.4 becomes 1, the
    // distance to b.
    t = std::clamp(t, 0.0, 1.0);
    const double horizontal = std::hypot(px - t * bx, py - t * by);
    // The expected height is interpolated at the same fraction: halfway between 1000 ft and 2000
    // ft, p is expected at 1500 ft.
    const double height =
        std::abs(p.altitudeFt - (a.altitudeFt + t * (b.altitudeFt - a.altitudeFt))) * kFtToM;
    return std::max(horizontal, height);
}

} // namespace

std::vector<TrackPoint> thinTrack(const std::vector<TrackPoint>& points, double toleranceM)
{
    // Fewer than three points leave nothing between the two ends to drop.
    if (points.size() < 3) {
        return points;
    }
    std::vector<bool> keep(points.size(), false);
    keep.front() = keep.back() = true;
    // Takeoffs and touchdowns stay where they were.
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (points[i].onGround != points[i - 1].onGround) {
            keep[i] = true;
        }
    }
    // Holds index pairs of spans between consecutive kept points, worked last-in first-out instead
    // of by recursion.
    std::vector<std::pair<std::size_t, std::size_t>> stack;
    std::size_t from = 0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (keep[i]) {
            stack.emplace_back(from, i);
            from = i;
        }
    }
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        // With no point between a and b, worst stays at -1, so such a span is not split for any
        // tolerance of zero or more.
        double worst = -1.0;
        std::size_t at = a;
        for (std::size_t i = a + 1; i < b; ++i) {
            const double d = deviation(points[a], points[b], points[i]);
            if (d > worst) {
                worst = d;
                at = i;
            }
        }
        // The farthest point becomes an end of both halves, so each dropped point ends within
        // tolerance of the span around it.
        if (worst > toleranceM) {
            keep[at] = true;
            stack.emplace_back(a, at);
            stack.emplace_back(at, b);
        }
    }
    std::vector<TrackPoint> kept;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (keep[i]) {
            kept.push_back(points[i]);
        }
    }
    return kept;
}

} // namespace skelvane::logbook

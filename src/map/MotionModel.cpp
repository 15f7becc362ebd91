#include "skelvane/map/MotionModel.h"

#include "skelvane/map/Viewport.h"
#include "skelvane/map/WebMercator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace skelvane::map {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;

} // namespace

void MotionModel::report(core::MarkerHandle marker, core::GeoPoint position, double groundSpeedKts,
                         double trackDeg, core::TimePoint at)
{
    if (!m_enabled || marker.isNull()) {
        return;
    }
    if (marker.index >= m_records.size()) {
        m_records.resize(marker.index + 1);
    }
    Record& r = m_records[marker.index];
    r.generation = marker.generation;
    r.reported = position;
    r.world = Viewport::Projection::toWorld(position);
    r.at = at;
    r.velocity = {};
    if (std::isfinite(groundSpeedKts) && groundSpeedKts > 0 && std::isfinite(trackDeg)) {
        // Mercator is conformal: over two seconds the ground velocity maps to a straight world
        // velocity, the same east and north scaled by 1 / cos(latitude).
        const double metres = groundSpeedKts * kMetresPerSecondPerKnot;
        const double scale = 1.0 / (2.0 * std::numbers::pi * core::kEarthRadiusM *
                                    std::cos(clampLatitude(position.lat) * kDegToRad));
        const double track = trackDeg * kDegToRad;
        r.velocity = QPointF(metres * std::sin(track) * scale, -metres * std::cos(track) * scale);
    }
}

void MotionModel::setEnabled(bool on)
{
    if (on && !m_enabled) {
        m_records.clear(); // what was kept before it went off is stale
    }
    m_enabled = on;
}

void MotionModel::forget(core::MarkerHandle marker)
{
    if (marker.index < m_records.size() &&
        m_records[marker.index].generation == marker.generation) {
        m_records[marker.index] = Record();
    }
}

void MotionModel::clear()
{
    m_records.clear();
}

const MotionModel::Record* MotionModel::recordOf(core::MarkerHandle marker,
                                                 core::GeoPoint reported) const
{
    if (!m_enabled || marker.isNull() || marker.index >= m_records.size()) {
        return nullptr;
    }
    const Record& r = m_records[marker.index];
    if (r.generation != marker.generation || r.reported != reported) {
        return nullptr;
    }
    return &r;
}

MotionModel::Drawn MotionModel::drawn(core::MarkerHandle marker, core::GeoPoint reported,
                                      core::TimePoint now) const
{
    const Record* r = recordOf(marker, reported);
    if (!r) {
        return {Viewport::Projection::toWorld(reported), false, 0};
    }
    // A clock that went back leaves the marker at its report; the cap keeps a late report
    // from carrying it further than two seconds of travel.
    const auto elapsed = std::clamp<core::TimePoint::duration>(now - r->at, {}, kMaxAhead);
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double speed = std::hypot(r->velocity.x(), r->velocity.y());
    const bool moving = speed > 0 && elapsed < kMaxAhead;
    return {r->world + r->velocity * seconds, moving, moving ? speed : 0.0};
}

core::GeoPoint MotionModel::positionAt(core::MarkerHandle marker, core::GeoPoint reported,
                                       core::TimePoint now) const
{
    const Record* r = recordOf(marker, reported);
    const QPointF world = drawn(marker, reported, now).world;
    // Not moved: the report itself, not its round trip through world coordinates.
    if (!r || world == r->world) {
        return reported;
    }
    return {worldYToLat(world.y()), std::remainder(worldXToLon(world.x()), 360.0)};
}

} // namespace skelvane::map

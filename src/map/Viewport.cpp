/*
 * Converts between geographic positions, normalised world coordinates and screen pixels for a view
 * given by its centre, zoom and size. World coordinates run from 0 to 1 across the projected
 * world, whose width in pixels is kTileSize × 2^zoom. The centre's x is kept in [0,1) and points
 * are shifted by whole worlds to the copy nearest the centre, so the map wraps horizontally, while
 * y is clamped at the poles. Projection takes a snapshot of these values for converting many
 * points, and panned and zoomedAround return new viewports instead of changing this one.
 */
#include "skelvane/map/Viewport.h"

#include "skelvane/map/WebMercator.h"

#include <algorithm>
#include <cmath>

namespace skelvane::map {

double Viewport::worldSize() const
{
    return kTileSize * std::exp2(zoom);
}

QPointF Viewport::centreWorld() const
{
    const double x = lonToWorldX(centre.lon);
    // x is wrapped into [0,1): a centre at world x 1.25 becomes 0.25.
    return {x - std::floor(x), latToWorldY(centre.lat)};
}

QPointF Viewport::worldToScreenUnwrapped(QPointF world) const
{
    const QPointF c = centreWorld();
    const double w = worldSize();
    return {(world.x() - c.x()) * w + size.width() / 2.0,
            (world.y() - c.y()) * w + size.height() / 2.0};
}

QPointF Viewport::worldToScreen(QPointF world) const
{
    // With the centre at 0.05 and a point at 0.98, the shift is round(−0.93) = −1, so the point is
    // drawn at −0.02, just left of the centre rather than nearly a whole world away.
    const double shift = std::round(centreWorld().x() - world.x());
    return worldToScreenUnwrapped({world.x() + shift, world.y()});
}

QPointF Viewport::toScreen(core::GeoPoint position) const
{
    return projection().toScreen(position);
}

Viewport::Projection Viewport::projection() const
{
    return {centreWorld(), worldSize(), QPointF(size.width() / 2.0, size.height() / 2.0)};
}

QPointF Viewport::Projection::toWorld(core::GeoPoint position)
{
    // No wrapping here: the x shift is applied in toScreen.
    return {lonToWorldX(position.lon), latToWorldY(position.lat)};
}

QPointF Viewport::Projection::toScreen(QPointF world) const
{
    // The same steps as worldToScreen: the copy of the world nearest the centre.
    const double shift = std::round(centreWorld.x() - world.x());
    return {(world.x() + shift - centreWorld.x()) * worldSize + half.x(),
            (world.y() - centreWorld.y()) * worldSize + half.y()};
}

core::GeoPoint Viewport::toGeo(QPointF screen) const
{
    const QPointF c = centreWorld();
    const double w = worldSize();
    const double x = c.x() + (screen.x() - size.width() / 2.0) / w;
    // Clamped so that a point beyond the poles maps to the top or bottom edge of the world; x is
    // wrapped before the longitude is taken.
    const double y = std::clamp(c.y() + (screen.y() - size.height() / 2.0) / w, 0.0, 1.0);
    double lon = worldXToLon(x - std::floor(x));
    return {worldYToLat(y), lon};
}

GeoRect Viewport::geoBounds(double margin) const
{
    const QPointF c = centreWorld();
    const double w = worldSize();
    const double halfW = (size.width() / 2.0 + margin) / w;
    const double halfH = (size.height() / 2.0 + margin) / w;
    GeoRect r;
    r.north = worldYToLat(std::max(0.0, c.y() - halfH));
    r.south = worldYToLat(std::min(1.0, c.y() + halfH));
    // A window at least one world wide sees every longitude, so the whole range is returned
    // instead of bounds that cross over.
    if (2 * halfW >= 1.0) {
        r.west = -180;
        r.east = 180;
    } else {
        r.west = worldXToLon(c.x() - halfW);
        r.east = worldXToLon(c.x() + halfW);
    }
    return r;
}

Viewport Viewport::panned(QPointF delta) const
{
    Viewport v = *this;
    // The point that sits delta away from the centre becomes the new centre, so the content
    // follows a drag of delta.
    v.centre = toGeo(QPointF(size.width() / 2.0, size.height() / 2.0) - delta);
    return v;
}

Viewport Viewport::zoomedAround(QPointF anchor, double newZoom) const
{
    const core::GeoPoint under = toGeo(anchor);
    Viewport v = *this;
    // The new zoom is clamped to the map's range before the centre is worked out, so the anchor
    // stays right even at the limits.
    v.zoom = std::clamp(newZoom, Map::kMinZoom, Map::kMaxZoom);
    // Put `under` back beneath the anchor: move the centre by the anchor's offset.
    const double w = v.worldSize();
    const QPointF underWorld(lonToWorldX(under.lon), latToWorldY(under.lat));
    const QPointF centreWorld(underWorld.x() - (anchor.x() - size.width() / 2.0) / w,
                              underWorld.y() - (anchor.y() - size.height() / 2.0) / w);
    // Wrapped as in centreWorld, so that a zoom near the antimeridian keeps x in [0,1).
    const double cx = centreWorld.x() - std::floor(centreWorld.x());
    v.centre = {worldYToLat(std::clamp(centreWorld.y(), 0.0, 1.0)), worldXToLon(cx)};
    return v;
}

std::uint64_t thinningCell(QPointF world, double worldSize, QSizeF size)
{
    // Below the thinning zoom a world is under 2^16 pixels: 20 bits per cell coordinate and 12
    // per size (clamped; markers are at most 128 pixels across) hold every value.
    const auto bits = [](double v, int width) {
        const auto top = static_cast<double>((std::uint64_t{1} << width) - 1);
        // Each value is floored and clamped to its field: a 12-bit field holds 0 to 4095.
        return static_cast<std::uint64_t>(std::clamp(std::floor(v), 0.0, top));
    };
    const double x = world.x() - std::floor(world.x()); // the copy of the world does not matter
    // Packed as x cell in bits 44–63, y cell in bits 24–43, width in bits 12–23 and height in bits
    // 0–11, so cells and sizes never overlap.
    return bits(x * worldSize / kThinningCellPx, 20) << 44 |
           bits(world.y() * worldSize / kThinningCellPx, 20) << 24 |
           bits(std::round(size.width()), 12) << 12 | bits(std::round(size.height()), 12);
}

} // namespace skelvane::map

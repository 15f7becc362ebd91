#pragma once
// What part of the world a drawing shows: centre, fractional zoom, size in logical pixels and
// the device pixel ratio. A plain value; converts between positions and screen points, taking
// the copy of the world nearest the centre (the map repeats east and west).

#include "skelvane/core/Geo.h"
#include "skelvane/map/Map.h"

#include <QPointF>
#include <QRectF>
#include <QSize>

#include <cstdint>

namespace skelvane::map {

struct Viewport
{
    core::GeoPoint centre{45.72, 5.08};
    double zoom = 10.0;
    QSize size{1354, 824};
    qreal devicePixelRatio = 1.0;

    // Pixels of the whole world at this zoom.
    double worldSize() const;
    // Centre in world coordinates ([0, 1) for x, Mercator y in [0, 1]).
    QPointF centreWorld() const;
    // Screen point of a world point, shifted by whole worlds to lie nearest the centre.
    QPointF worldToScreen(QPointF world) const;
    // Screen point of a world point, without any shift (for unwrapped lines).
    QPointF worldToScreenUnwrapped(QPointF world) const;
    QPointF toScreen(core::GeoPoint position) const;
    // The mapping of positions to the screen worked out once, for projecting many positions
    // (the markers of a frame) with the same results as toScreen.
    struct Projection
    {
        QPointF centreWorld;
        double worldSize;
        QPointF half; // half the view size

        QPointF toScreen(core::GeoPoint position) const { return toScreen(toWorld(position)); }
        // In two steps, the first of which does not depend on the view.
        static QPointF toWorld(core::GeoPoint position);
        QPointF toScreen(QPointF world) const;
    };
    Projection projection() const;
    core::GeoPoint toGeo(QPointF screen) const;
    // The positions on screen, inflated by `margin` pixels on every side.
    GeoRect geoBounds(double margin) const;

    // The view moved by a drag of `delta` pixels (content follows the mouse).
    Viewport panned(QPointF delta) const;
    // The view at `newZoom` with the position under `anchor` kept under it.
    Viewport zoomedAround(QPointF anchor, double newZoom) const;
};

// Zoomed out, a crowd of markers piles up on a few pixels: a marker that falls in the same
// small cell of world pixels as a marker of the same drawn size above it is left out, as it
// would hardly show under it. The renderer draws, and the hit test picks, only the topmost
// marker of each cell (and every selected marker). The cells are fixed in the world, so a pan
// leaves out the same markers.
inline constexpr double kThinningBelowZoom = 8;
inline constexpr double kThinningCellPx = 3;
inline bool thinsMarkers(const Viewport& view)
{
    return view.zoom < kThinningBelowZoom;
}
// The cell of a marker at `world` (Projection::toWorld) drawn at `size` pixels, at a world of
// `worldSize` pixels.
std::uint64_t thinningCell(QPointF world, double worldSize, QSizeF size);

} // namespace skelvane::map

// Which marker a click lands on: the grid narrows the search to the cells around the point, so
// a click costs the same with ten markers or ten thousand.
#include "skelvane/map/Map.h"
#include "skelvane/map/RunwayDiagram.h"
#include "skelvane/map/Viewport.h"
#include "skelvane/map/WebMercator.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace skelvane::map {

MarkerHandle Map::topmostMarkerAt(const Viewport& view, QPointF point) const
{
    const double world = view.worldSize();
    if (!(world > 0) || !std::isfinite(point.x()) || !std::isfinite(point.y())) {
        return {};
    }
    const QPointF centre = view.centreWorld();
    const double x = centre.x() + (point.x() - view.size.width() / 2.0) / world;
    const double y = centre.y() + (point.y() - view.size.height() / 2.0) / world;
    const bool thinning = thinsMarkers(view);
    // Zoomed out, the markers that share a cell with the candidates count too: a cell spans
    // a few pixels beyond the search radius.
    const double reach = (kHitSearchRadiusPx + (thinning ? 2 * kThinningCellPx : 0)) / world;
    GeoRect rect;
    rect.north = worldYToLat(std::clamp(y - reach, 0.0, 1.0));
    rect.south = worldYToLat(std::clamp(y + reach, 0.0, 1.0));
    if (2 * reach >= 1.0) {
        rect.west = -180;
        rect.east = 180;
    } else {
        // markersIn wraps longitudes beyond +-180, so a point near the seam finds both sides.
        rect.west = worldXToLon(x - reach);
        rect.east = worldXToLon(x + reach);
    }
    std::vector<MarkerHandle> candidates;
    markersIn(rect, candidates);

    const Viewport::Projection projection = view.projection();
    // The topmost marker of each cell, as the renderer finds it: only those are drawn.
    std::unordered_map<std::uint64_t, std::uint64_t> topOfCell;
    const auto cellOf = [&](const Marker& m) {
        const double scale = std::max(0.0, m.scale);
        return thinningCell(Viewport::Projection::toWorld(m.position), world,
                            QSizeF(m.size) * scale);
    };
    if (thinning) {
        for (const MarkerHandle handle : candidates) {
            const Marker* m = marker(handle);
            if (m && m->visible) {
                auto [top, added] = topOfCell.try_emplace(cellOf(*m), m->z);
                if (!added && m->z > top->second) {
                    top->second = m->z;
                }
            }
        }
    }
    MarkerHandle best;
    std::uint64_t bestZ = 0;
    for (const MarkerHandle handle : candidates) {
        const Marker* m = marker(handle);
        if (!m || !m->visible || diagramShown(*m, view)) {
            continue; // an airport drawn as its runways is picked on them, below
        }
        // The same rectangle the renderer draws the icon in.
        const QPointF at = projection.toScreen(m->position);
        const double scale = std::max(0.0, m->scale);
        const double halfW = m->size.width() * scale / 2;
        const double halfH = m->size.height() * scale / 2;
        if (std::abs(point.x() - at.x()) > halfW || std::abs(point.y() - at.y()) > halfH) {
            continue;
        }
        if (!best.isNull() && m->z <= bestZ) {
            continue;
        }
        // A marker left out under another of its cell is not drawn, so it cannot be picked.
        if (thinning && !m->selected && topOfCell.find(cellOf(*m))->second != m->z) {
            continue;
        }
        best = handle;
        bestZ = m->z;
    }
    if (best.isNull()) {
        best = diagramAt(view, point);
    }
    return best;
}

MarkerHandle Map::diagramAt(const Viewport& view, QPointF point) const
{
    const core::GeoPoint at = view.toGeo(point);
    const double reachPx =
        std::min(kDiagramReachM / metresPerPixel(at.lat, view.zoom), view.worldSize() / 4);
    Viewport around = view;
    around.centre = at;
    around.size = QSize(0, 0);
    std::vector<MarkerHandle> candidates;
    markersIn(around.geoBounds(reachPx), candidates);
    const Viewport::Projection projection = view.projection();
    MarkerHandle best;
    std::uint64_t bestZ = 0;
    for (const MarkerHandle handle : candidates) {
        const Marker* m = marker(handle);
        if (!m || !m->visible || !diagramShown(*m, view) || (!best.isNull() && m->z <= bestZ)) {
            continue;
        }
        if (diagramContains(*m, projection, point, kDiagramHitSlackPx)) {
            best = handle;
            bestZ = m->z;
        }
    }
    return best;
}

} // namespace skelvane::map

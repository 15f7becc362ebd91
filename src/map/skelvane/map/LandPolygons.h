#pragma once
// Land polygons of the whole world for the offline basemap, decoded from a TopoJSON topology
// (Natural Earth via world-atlas) into rings in world coordinates, and drawn into tiles.
// Immutable once built, so one instance is shared by every thread that draws tiles.

#include "skelvane/core/Result.h"
#include "skelvane/map/TileKey.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPolygonF>
#include <QRectF>

#include <vector>

namespace skelvane::map {

struct BasemapStyle
{
    QColor sea{35, 56, 77};
    QColor land{75, 90, 68};
    QColor coast{111, 128, 98};
};

class LandPolygons
{
public:
    struct Ring
    {
        // World coordinates: x = (lon + 180) / 360 after unwrapping (may leave [0, 1] for a
        // ring that crosses the antimeridian), y Mercator in [0, 1].
        QPolygonF points;
        QRectF bounds;
    };

    // Decodes the "land" object (or the first object) of a TopoJSON topology.
    static core::Result<LandPolygons> fromTopoJson(const QByteArray& json);
    // The land polygons built into the program.
    static core::Result<LandPolygons> builtIn();

    const std::vector<Ring>& rings() const { return m_rings; }
    qsizetype pointCount() const;

    // One square tile of sizePx device pixels (a 256 px tile at the given pixel ratio).
    QImage renderTile(TileKey key, int sizePx, const BasemapStyle& style = {}) const;

private:
    std::vector<Ring> m_rings;
};

} // namespace skelvane::map

#pragma once
// Paints a map model and a viewport on any QPainter (widget, offscreen image, test): tiles and
// offline basemap, route lines, airport and aircraft markers, their labels placed so that they
// do not cover each other, graticule, scale bar, reticle and attribution.
// Lives on the UI thread; owns the marker sprites, label pixmaps and projected lines.

#include "skelvane/map/LabelLayout.h"
#include "skelvane/map/Map.h"
#include "skelvane/map/MapOverlays.h"
#include "skelvane/map/MarkerSprites.h"
#include "skelvane/map/Viewport.h"

#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QPolygonF>

#include <vector>

class QPainter;

namespace skelvane::map {

class TileLayer;

class Renderer
{
public:
    // tiles may be null: the background is then plain sea.
    explicit Renderer(TileLayer* tiles = nullptr);

    // The user's own marker: its label is placed first and always shown.
    void setOwnMarker(MarkerHandle handle) { m_own = handle; }
    // The marker under the mouse, drawn in its hover colour.
    void setHoveredMarker(MarkerHandle handle) { m_hovered = handle; }
    MarkerHandle hoveredMarker() const { return m_hovered; }

    void paint(QPainter& painter, const Map& map, const Viewport& view);
    // The topmost marker drawn at a point in the last frame, or a null handle.
    MarkerHandle markerAt(QPointF point) const;

    // Counters of the last frame, for tests and benchmarks.
    struct FrameStats
    {
        int markersDrawn = 0;
        int labelsDrawn = 0;
        int labelsBuilt = 0;
    };
    const FrameStats& lastFrame() const { return m_stats; }

private:
    struct LabelEntry
    {
        QString text;
        QRgb fill = 0;
        QRgb border = 0;
        LabelFrame frame = LabelFrame::RoundedRectangle;
        qreal dpr = 0;
        QPixmap pixmap;
        std::uint64_t lastFrame = 0;
    };
    struct DrawnMarker
    {
        MarkerHandle handle;
        QRectF rect; // icon rectangle on screen
        QPointF centre;
        std::uint64_t z;
    };
    struct ProjectedLine
    {
        QPolygonF world; // unwrapped world coordinates
        QRectF bounds;
    };

    void drawLines(QPainter& painter, const Map& map, const Viewport& view);
    void drawMarkers(QPainter& painter, const Map& map, const Viewport& view);
    void drawLabels(QPainter& painter, const Map& map, const Viewport& view);
    const QPixmap& label(MarkerHandle handle, const Marker& marker, bool hovered,
                         const MarkerLabelStyle& style, qreal dpr);
    QString pictureOf(const Map& map, const Marker& marker) const;

    TileLayer* m_tiles;
    MarkerHandle m_own;
    MarkerHandle m_hovered;
    MarkerSprites m_sprites;
    MapOverlays m_overlays;
    LabelLayout m_layout;
    QHash<quint64, LabelEntry> m_labels;
    QHash<quint64, ProjectedLine> m_lines;
    std::uint64_t m_linesRevision = ~0ull;
    std::vector<MarkerHandle> m_visible;
    std::vector<DrawnMarker> m_drawn;
    std::uint64_t m_frame = 0;
    FrameStats m_stats;
};

} // namespace skelvane::map

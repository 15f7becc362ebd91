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

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QPolygonF>

#include <array>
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
        QStringList lines; // the text's non-empty lines, measured when the text changes
        QSizeF size;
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
    void strokeLines(QPainter& painter, const Map& map, const std::vector<LineHandle>& handles,
                     const Viewport& view);
    void drawMarkers(QPainter& painter, const Map& map, const Viewport& view);
    void drawLabels(QPainter& painter, const Map& map, const Viewport& view);
    double textAdvance(const QString& line);
    const QImage& framePatch(const QColor& fill, const QColor& border, LabelFrame frame, qreal dpr);
    static void drawFrame(QPainter& painter, const QRectF& target, const QImage& patch);
    // The label of a marker, measured; its pixmap is built only when it is placed.
    LabelEntry& labelEntry(MarkerHandle handle, const Marker& marker);
    const QPixmap& labelPixmap(LabelEntry& entry, const Marker& marker, bool hovered,
                               const MarkerLabelStyle& style, qreal dpr);
    QString pictureOf(const Map& map, const Marker& marker) const;

    TileLayer* m_tiles;
    QFont m_labelFont;
    QFontMetricsF m_labelMetrics;
    std::array<double, 128> m_asciiAdvance;
    MarkerHandle m_own;
    MarkerHandle m_hovered;
    MarkerSprites m_sprites;
    MapOverlays m_overlays;
    LabelLayout m_layout;
    static constexpr int kFrameRadius = 4;
    QHash<quint64, LabelEntry> m_labels;
    QHash<QString, QImage> m_framePatches;
    QHash<quint64, ProjectedLine> m_lines;
    std::uint64_t m_linesRevision = ~0ull;
    static constexpr int kLineLayerMargin = 256;
    QImage m_lineLayer;
    quint64 m_lineSignature = 0;
    double m_lineLayerZoom = -1;
    QSize m_lineLayerViewSize;
    QPointF m_lineLayerOrigin; // view centre in world pixels when the layer was drawn
    std::vector<MarkerHandle> m_visible;
    std::vector<DrawnMarker> m_drawn;
    std::uint64_t m_frame = 0;
    FrameStats m_stats;
};

} // namespace skelvane::map

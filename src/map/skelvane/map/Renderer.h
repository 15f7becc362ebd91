#pragma once
// Paints a map model and a viewport on any QPainter (widget, offscreen image, test): tiles and
// offline basemap, route lines, airport and aircraft markers, their labels placed so that they
// do not cover each other, graticule, scale bar, reticle and attribution.
// Lives on the UI thread; owns the marker sprites, label pixmaps and projected lines.

#include "skelvane/map/InkRuns.h"
#include "skelvane/map/LabelCache.h"
#include "skelvane/map/LabelLayout.h"
#include "skelvane/map/Map.h"
#include "skelvane/map/MapOverlays.h"
#include "skelvane/map/MarkerSprites.h"
#include "skelvane/map/RunwayDiagram.h"
#include "skelvane/map/Trail.h"
#include "skelvane/map/Viewport.h"

#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QPolygonF>

#include <unordered_map>
#include <vector>

class QPainter;

namespace skelvane::core {
class Clock;
}

namespace skelvane::map {

class MotionModel;
class TcasLabels;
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
    // Markers drawn where their motion carries them at the clock's time (both may be null:
    // every marker at its reported position); the flown trail under the markers; the label
    // colours of traffic near the user. None is owned.
    void setMotion(const MotionModel* motion, const core::Clock* clock)
    {
        m_motion = motion;
        m_clock = clock;
    }
    void setTrail(const Trail* trail) { m_trail = trail; }
    void setTcasLabels(const TcasLabels* tcas) { m_tcas = tcas; }

    void paint(QPainter& painter, const Map& map, const Viewport& view);
    // Makes ahead of time, up to `maxNew` of them, the sprites of the visible markers the last
    // frame did not draw (off the view, or hidden under others), so that zooming out or panning
    // onto them does not make them all in one frame. Returns false while some are left to make;
    // nothing is made before a first frame.
    bool prepareSprites(const Map& map, int maxNew);

    // The topmost marker drawn at a point in the last frame, or a null handle.
    MarkerHandle markerAt(QPointF point) const;

    // Counters of the last frame, for tests and benchmarks.
    struct FrameStats
    {
        int markersDrawn = 0;
        // Markers left out under a marker drawn on the same few pixels (zoomed out).
        int markersThinned = 0;
        int labelsDrawn = 0;
        int labelsBuilt = 0;
        bool linesStroked = false; // the line layer was drawn again (not only moved)
        bool linesByRuns = false;  // its inked pixels alone were blended, not its cells
        int spritesMade = 0;       // marker pictures turned and tinted for this frame
        // Markers on screen that move on after this frame, and the fastest of them.
        int markersMoving = 0;
        double fastestPixelsPerSecond = 0;
    };
    const FrameStats& lastFrame() const { return m_stats; }

private:
    struct DrawnMarker
    {
        MarkerHandle handle;
        QRectF rect; // icon rectangle on screen
        QPointF centre;
        std::uint64_t z;
        QPointF spriteCentre; // where its motion carries the icon; the centre without motion
        std::uint64_t cell;   // thinningCell() when zoomed out, else 0
        bool selected;
        bool diagram; // drawn as its runways: no icon, picked on its runways
    };
    // What a marker was last drawn with: an unmoved marker skips the projection, an unchanged
    // one the sprite look-up.
    struct MarkerMemo
    {
        std::uint32_t generation = 0;
        GeoPoint position;
        QPointF world;
        const MarkerSprites::Sprite* sprite = nullptr;
        quint64 spriteEpoch = 0;
        int picture = -1;
        int sizePx = 0;
        QRgb tint = 0;
        int angle = 0;
        qreal dpr = 0;
    };
    struct ProjectedLine
    {
        QPolygonF world; // unwrapped world coordinates
        QRectF bounds;
    };

    // The view to draw: `view`, or when it is centred on the own marker, moved on with it.
    Viewport followedView(const Map& map, const Viewport& view) const;
    void drawLines(QPainter& painter, const Map& map, const Viewport& view);
    // Strokes the lines into the view; returns the area they cover (empty when none is drawn)
    // and marks the line layer's cells they reach.
    QRectF strokeLines(QPainter& painter, const Map& map, const std::vector<LineHandle>& handles,
                       const Viewport& view);
    void markLineCells(QPointF from, QPointF to, double reach, qreal dpr);
    // What a layer of lines was drawn for.
    struct LineLayerKey
    {
        quint64 signature = 0; // the visible lines' points and looks
        double zoom = -1;
        QSize viewSize;
        qreal dpr = 0;
        bool operator==(const LineLayerKey&) const = default;
    };
    // The inked pixels of a layer drawn for a key, centred on `origin` (world pixels).
    struct LineRuns
    {
        LineLayerKey key;
        QPointF origin;
        QRect ink; // the layer's pixels that held lines (device pixels)
        InkRuns runs;
    };
    // Draws the lines into the layer for `key`, centred on `origin`, and takes its runs.
    void strokeLineLayer(const Map& map, const std::vector<LineHandle>& handles,
                         const Viewport& view, const LineLayerKey& key, QPointF origin);
    // The runs of the line layer's inked pixels, from the cells its lines reach.
    void findLineRuns(InkRuns& runs) const;
    std::uint8_t& lineCell(int column, int row) { return m_lineCells[lineCellIndex(column, row)]; }
    std::uint8_t lineCell(int column, int row) const
    {
        return m_lineCells[lineCellIndex(column, row)];
    }
    std::size_t lineCellIndex(int column, int row) const
    {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(m_lineCellColumns) +
               static_cast<std::size_t>(column);
    }
    void drawMarkers(QPainter& painter, const Map& map, const Viewport& view);
    void drawLabels(QPainter& painter, const Map& map, const Viewport& view);
    // The sprite cache's number for a marker's picture.
    int pictureOf(const Map& map, const Marker& marker);
    // The sprite a marker is drawn with at `sizePx` device pixels, looked up again only when
    // something it depends on changed.
    const MarkerSprites::Sprite& spriteOf(const Map& map, MarkerHandle handle, const Marker& marker,
                                          int sizePx, qreal dpr);

    static constexpr int kLabelAttemptsWhenCrowded = 64;

    TileLayer* m_tiles;
    MarkerHandle m_own;
    MarkerHandle m_hovered;
    const MotionModel* m_motion = nullptr;
    const core::Clock* m_clock = nullptr;
    const Trail* m_trail = nullptr;
    const TcasLabels* m_tcas = nullptr;
    TrailPainter m_trailPainter;
    MarkerSprites m_sprites;
    int m_discPicture;       // the sprites' number for a plain disc (a marker without a picture)
    QStringList m_iconNames; // the model's icon list the numbers below were taken for
    std::vector<int> m_iconIds;
    MapOverlays m_overlays;
    LabelLayout m_layout;
    LabelCache m_labels;
    QHash<quint64, ProjectedLine> m_lines;
    std::uint64_t m_linesRevision = ~0ull;
    const Map* m_linesMap = nullptr; // the model m_lines were projected from
    static constexpr int kLineLayerMargin = 256;
    QImage m_lineLayer;
    LineLayerKey m_lineLayerKey; // what the layer holds
    QPointF m_lineLayerOrigin;   // view centre in world pixels when the layer was drawn
    QRect m_lineLayerInk;        // the layer's pixels that hold lines (device pixels)
    // Which squares of the layer a line reaches, by row: only those are searched for the inked
    // pixels, or blended whole where the target cannot be written directly, since a route
    // across the view leaves most of its bounding box transparent.
    static constexpr int kLineCell = 64; // device pixels
    int m_lineCellColumns = 0;
    int m_lineCellRows = 0;
    std::vector<std::uint8_t> m_lineCells;
    LineRuns m_lineRuns;         // of the lines drawn last
    LineRuns m_previousLineRuns; // of the set of lines before them, for when it comes back
    RunwayPainter m_runways;
    std::vector<MarkerHandle> m_diagrams; // of the last frame, sorted
    const Map* m_diagramsMap = nullptr;   // the model they were drawn from
    Viewport::Projection m_lastProjection{};
    std::vector<MarkerHandle> m_visible;
    std::vector<DrawnMarker> m_drawn; // in drawing order: the last is on top
    std::unordered_map<std::uint64_t, std::uint64_t> m_topOfCell; // cell -> highest z in it
    std::vector<MarkerMemo> m_memo;                               // by marker slot
    qreal m_lastDpr = 0; // of the last frame's markers: the ratio sprites are made ahead for
    FrameStats m_stats;
};

} // namespace skelvane::map

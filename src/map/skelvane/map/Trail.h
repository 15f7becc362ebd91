#pragma once
// The user's flown track since the connection: a point whenever the aircraft has moved more
// than 50 m or turned more than 2 degrees since the last one kept, at most twelve hours of it,
// drawn under the markers in the colour of the altitude band of each stretch. Fed on the UI
// thread by each user report; owns its points. TrailPainter draws it for a renderer.

#include "skelvane/core/Clock.h"
#include "skelvane/core/Geo.h"
#include "skelvane/map/Viewport.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>

#include <chrono>
#include <cstdint>
#include <deque>

class QPainter;

namespace skelvane::map {

class Trail
{
public:
    static constexpr double kMinStepM = 50.0;
    static constexpr double kMinTurnDeg = 2.0;
    static constexpr std::chrono::hours kMaxAge{12};
    // Points past the age limit go a few minutes' worth at a time, so that the drawn trail is
    // redrawn whole once in a while rather than on every report.
    static constexpr std::chrono::minutes kTrimStep{5};

    struct Point
    {
        core::GeoPoint position;
        double altitudeFt = 0;
        double trackDeg = 0;
        core::TimePoint at;
        QPointF world; // unwrapped: x runs on across the 180th meridian
    };

    // A report of the aircraft; kept when it is the first, has moved or turned enough. Points
    // older than twelve hours before `at` are dropped (with those less than five minutes
    // younger). True when the point was kept.
    bool add(core::GeoPoint position, double altitudeFt, double trackDeg, core::TimePoint at);
    void clear();

    const std::deque<Point>& points() const { return m_points; }
    // Moves whenever the points change.
    std::uint64_t revision() const { return m_revision; }
    // Moves when points are taken away (cleared or aged out), not when one is added.
    std::uint64_t epoch() const { return m_epoch; }

    // The altitude bands and their colours, lowest first: the upper bound in feet of each band
    // (the last one has none).
    struct Band
    {
        double belowFt;
        QColor colour;
    };
    static QColor colourFor(double altitudeFt);
    // The band of an altitude, 0 the lowest.
    static std::size_t bandOf(double altitudeFt);

private:
    std::deque<Point> m_points;
    std::uint64_t m_revision = 0;
    std::uint64_t m_epoch = 0;
};

// Draws a trail into a layer a margin larger than the view, reused while the view pans within
// that margin and zoom and size stay; a new point strokes only its own segment onto the layer.
// So a frame between two reports costs one blit of the part of the layer the trail covers,
// however long the trail. Lives on the UI thread with its renderer; owns the layer.
class TrailPainter
{
public:
    // Points closer than this on screen are drawn as one (a trail is dense at low zoom).
    static constexpr double kMinScreenStep = 2.0;
    static constexpr double kPenWidth = 2.5;

    void draw(QPainter& painter, const Trail& trail, const Viewport& view);

private:
    void start(const Trail& trail, const Viewport& view);
    void strokeFrom(const Trail& trail, std::size_t first);
    // m_inked in the layer's device pixels.
    QRect inkedPixels() const;

    static constexpr int kMargin = 256;
    QImage m_layer;
    const Trail* m_trail = nullptr;
    std::uint64_t m_epoch = ~0ull;
    std::size_t m_drawn = 0; // points already stroked
    double m_zoom = -1;
    QSize m_viewSize;
    QPointF m_origin;    // view centre in world pixels when the layer was started
    double m_shift = 0;  // whole worlds added to the trail's x to bring it near the view
    QPointF m_lastPoint; // layer coordinates of the last point stroked
    QRectF m_inked;      // the part of the layer the trail covers
    QPolygonF m_run;     // reused from stroke to stroke
};

} // namespace skelvane::map

#pragma once
// The user's flown track since the connection: a point whenever the aircraft has moved more
// than 50 m or turned more than 2 degrees since the last one kept, at most twelve hours of it,
// drawn under the markers in the colour of the altitude band of each stretch. Fed on the UI
// thread by each user report; owns its points and draws itself on the renderer's painter.

#include "skelvane/core/Clock.h"
#include "skelvane/core/Geo.h"
#include "skelvane/map/Viewport.h"

#include <QColor>
#include <QPointF>
#include <QPolygonF>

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
    // Points closer than this on screen are drawn as one (a trail is dense at low zoom).
    static constexpr double kMinScreenStep = 2.0;

    struct Point
    {
        core::GeoPoint position;
        double altitudeFt = 0;
        double trackDeg = 0;
        core::TimePoint at;
        QPointF world; // unwrapped: x runs on across the 180th meridian
    };

    // A report of the aircraft; kept when it is the first, has moved or turned enough. Points
    // older than twelve hours before `at` are dropped. True when the point was kept.
    bool add(core::GeoPoint position, double altitudeFt, double trackDeg, core::TimePoint at);
    void clear();

    const std::deque<Point>& points() const { return m_points; }
    // Moves whenever the points change.
    std::uint64_t revision() const { return m_revision; }

    // The altitude bands and their colours, lowest first: the upper bound in feet of each band
    // (the last one has none).
    struct Band
    {
        double belowFt;
        QColor colour;
    };
    static QColor colourFor(double altitudeFt);

    void draw(QPainter& painter, const Viewport& view) const;

private:
    std::deque<Point> m_points;
    std::uint64_t m_revision = 0;
    mutable QPolygonF m_run; // reused from frame to frame
};

} // namespace skelvane::map

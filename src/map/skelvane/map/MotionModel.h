#pragma once
// Where each moving marker is drawn between two reports: the marker's last reported position
// carried forward along its track at its ground speed (dead reckoning), for at most two seconds
// of travel. The map model keeps the reported position, which stays the truth for hit testing,
// labels and everything that reads the model; only the renderer asks for the drawn point. Lives
// on the UI thread; owns one small record per marker slot.

#include "skelvane/core/Clock.h"
#include "skelvane/core/Geo.h"
#include "skelvane/core/Handles.h"

#include <QPointF>

#include <chrono>
#include <cstdint>
#include <vector>

namespace skelvane::map {

class MotionModel
{
public:
    // The furthest a marker is carried past its report: a report late by more than this
    // leaves the marker waiting where two seconds of travel put it.
    static constexpr std::chrono::milliseconds kMaxAhead{2000};

    // A new report of a marker: its reported position, ground speed in knots, track in degrees
    // clockwise from true north, and when it arrived. The drawn point snaps to it.
    void report(core::MarkerHandle marker, core::GeoPoint position, double groundSpeedKts,
                double trackDeg, core::TimePoint at);
    void forget(core::MarkerHandle marker);
    void clear();

    // Off: every marker is drawn at its reported position, and reports are not kept (with
    // 2,000 aircraft they cost a millisecond a second for nothing); on again, each marker moves
    // from its next report.
    void setEnabled(bool on);
    bool enabled() const { return m_enabled; }

    struct Drawn
    {
        QPointF world;             // where to draw, in world coordinates (x may leave [0, 1))
        bool moving = false;       // the drawn point moves on at `now`
        double worldPerSecond = 0; // its speed in world units per second
    };
    // Where to draw a marker whose model position is `reported`, at `now`. A marker without a
    // record, or whose model position is no longer the one reported, is drawn where it is.
    Drawn drawn(core::MarkerHandle marker, core::GeoPoint reported, core::TimePoint now) const;
    // The same as a position, for tests and tools.
    core::GeoPoint positionAt(core::MarkerHandle marker, core::GeoPoint reported,
                              core::TimePoint now) const;

private:
    struct Record
    {
        std::uint32_t generation = 0; // of the handle; 0: no record
        core::GeoPoint reported;
        QPointF world;
        QPointF velocity; // world units per second
        core::TimePoint at;
    };
    const Record* recordOf(core::MarkerHandle marker, core::GeoPoint reported) const;

    std::vector<Record> m_records; // by marker slot
    bool m_enabled = true;
};

} // namespace skelvane::map

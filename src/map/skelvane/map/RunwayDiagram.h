#pragma once
// An airport's runways on screen: when they are drawn in place of the airport's icon, where
// their outlines and designators fall, whether a point lands on them, and the painter that
// draws them under the route lines and markers. UI thread; the painter owns its designator
// pixmaps.

#include "skelvane/map/Map.h"
#include "skelvane/map/Runways.h"
#include "skelvane/map/Viewport.h"

#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QPointF>
#include <QSizeF>

#include <array>
#include <vector>

class QPainter;

namespace skelvane::map {

// From this zoom every airport with runways is drawn as its runways; further out, only where
// its widest runway is at least kDiagramMinWidthPx wide.
inline constexpr double kDiagramFromZoom = 12;
inline constexpr double kDiagramMinWidthPx = 3;
// The farthest a runway end lies from its airport's reference point (the longest runways are
// under 6 km): what the drawing and the hit test look around a view or a point for.
inline constexpr double kDiagramReachM = 8000;
// A click this close to a runway lands on it.
inline constexpr double kDiagramHitSlackPx = 4;
// Designators are drawn beside runways at least this long on screen.
inline constexpr double kDesignatorMinRunwayPx = 48;

// Whether the marker is drawn as its runways in this view.
bool diagramShown(const Marker& marker, const Viewport& view);

// The runway's outline on screen (the corners of runwayOutline, in its order).
std::array<QPointF, 4> outlineOnScreen(const Runway& runway,
                                       const Viewport::Projection& projection);

// Where the designator of end `end` is drawn: its centre just before the end on the runway's
// axis (where an aircraft comes from to land on it), turned so that its top points along the
// runway: read upright from the approach. Degrees clockwise, as QPainter::rotate takes them.
struct DesignatorPlace
{
    QPointF centre;
    double rotationDeg = 0;
};
DesignatorPlace designatorPlace(const Runway& runway, int end,
                                const Viewport::Projection& projection, QSizeF textSize);

// Whether a screen point lies on one of the marker's runways, or within `slackPx` of it.
bool diagramContains(const Marker& marker, const Viewport::Projection& projection, QPointF point,
                     double slackPx);

// The fill of a surface class.
QColor surfaceColour(SurfaceClass surface);

class RunwayPainter
{
public:
    // Draws the runways of the visible markers shown as diagrams in this view, and lists
    // those markers in `shown` (their icons give way to them).
    void draw(QPainter& painter, const Map& map, const Viewport& view,
              std::vector<MarkerHandle>& shown);

private:
    const QPixmap& designator(const QString& text, qreal dpr);

    QHash<QString, QPixmap> m_designators;
    qreal m_designatorsDpr = 0;
    std::vector<MarkerHandle> m_candidates;
};

} // namespace skelvane::map

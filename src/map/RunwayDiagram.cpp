/*
 * Draws airport runway diagrams on the map and answers hit tests against them. diagramShown
 * decides per marker whether its runways appear, either from the zoom or from how wide the widest
 * runway would be on screen. draw walks the markers near the view and paints each runway as a
 * filled outline, or as a line when it is thinner than kMinDrawnWidthPx, then adds
 * displaced-threshold bars and the designators at both ends. Designator pixmaps are rendered once
 * per text and kept in m_designators until the device pixel ratio changes. The painter state is
 * saved once, before the first shown marker, so a frame with no diagram leaves the painter
 * untouched.
 */
#include "skelvane/map/RunwayDiagram.h"

#include "skelvane/map/WebMercator.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace skelvane::map {

namespace {

const QColor kLightedEdge(255, 210, 74);
const QColor kPlainEdge(32, 32, 32);
const QColor kThresholdBar(255, 255, 255);
const QColor kDesignatorText(255, 255, 255);
const QColor kDesignatorHalo(20, 20, 20);
// Narrower than this on screen, a runway is stroked as a line of this width.
constexpr double kMinDrawnWidthPx = 2;

// Euclidean length of a screen vector; std::hypot avoids overflow in the intermediate squares.
double length(QPointF v)
{
    return std::hypot(v.x(), v.y());
}

// Uses runwayWidthM, so runways with no width count at the default width; an empty list gives 0.
double widestRunwayM(const RunwayList& runways)
{
    double widest = 0;
    for (const Runway& r : runways) {
        widest = std::max(widest, runwayWidthM(r));
    }
    return widest;
}

// Distance from p to the segment a-b.
double distanceToSegment(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const double len2 = QPointF::dotProduct(ab, ab);
    // Projects p onto the line and clamps t to [0, 1], so a point beyond an end measures to that
    // end; a zero-length segment uses t = 0, the distance to a. Example: a = (0,0), b = (10,0), p
    // = (15,3) gives t = 1.5, clamped to 1, and a distance of hypot(5, 3), about 5.83.
    const double t = len2 > 0 ? std::clamp(QPointF::dotProduct(p - a, ab) / len2, 0.0, 1.0) : 0.0;
    return length(p - (a + t * ab));
}

} // namespace

// A marker without runway data never shows a diagram. From kDiagramFromZoom inwards every marker
// with runways shows one; further out only those whose widest runway spans at least
// kDiagramMinWidthPx at the marker's own latitude, e.g. 45 m at 15 m per pixel is 3 px.
bool diagramShown(const Marker& marker, const Viewport& view)
{
    if (!marker.runways || marker.runways->empty()) {
        return false;
    }
    if (view.zoom >= kDiagramFromZoom) {
        return true;
    }
    return widestRunwayM(*marker.runways) / metresPerPixel(marker.position.lat, view.zoom) >=
           kDiagramMinWidthPx;
}

// Keeps runwayOutline's corner order, which walks around the rectangle, so drawPolygon gets an
// uncrossed quad.
std::array<QPointF, 4> outlineOnScreen(const Runway& runway, const Viewport::Projection& projection)
{
    const std::array<GeoPoint, 4> corners = runwayOutline(runway);
    return {projection.toScreen(corners[0]), projection.toScreen(corners[1]),
            projection.toScreen(corners[2]), projection.toScreen(corners[3])};
}

// end is taken mod 2 by & 1. u is the unit vector from this end towards the other, and the centre
// steps back from this end by the gap plus half the text height, so the label sits just outside
// the runway. If both ends project to one pixel, u points up the screen.
DesignatorPlace designatorPlace(const Runway& runway, int end,
                                const Viewport::Projection& projection, QSizeF textSize)
{
    const QPointF from =
        projection.toScreen(runway.ends[static_cast<std::size_t>(end & 1)].position);
    const QPointF to =
        projection.toScreen(runway.ends[static_cast<std::size_t>((end + 1) & 1)].position);
    const QPointF along = to - from;
    const double len = length(along);
    const QPointF u = len > 0 ? along / len : QPointF(0, -1);
    constexpr double gap = 3;
    DesignatorPlace place;
    // For the rotation below: u = (0, -1), with the other end straight up the screen, gives
    // atan2(0, 1) = 0° and upright text; u = (1, 0) gives 90°, with the text's top to the right.
    place.centre = from - u * (gap + textSize.height() / 2);
    // The text's top, (sin r, -cos r) once turned by r clockwise, points along u.
    place.rotationDeg = std::atan2(u.x(), -u.y()) * 180.0 / std::numbers::pi;
    return place;
}

// True when point lies within half a runway's drawn width plus slackPx of any runway's centre
// line. The kMinDrawnWidthPx / 2 floor matches runways that draw paints as thin lines.
bool diagramContains(const Marker& marker, const Viewport::Projection& projection, QPointF point,
                     double slackPx)
{
    if (!marker.runways) {
        return false;
    }
    for (const Runway& r : *marker.runways) {
        const QPointF a = projection.toScreen(r.ends[0].position);
        const QPointF b = projection.toScreen(r.ends[1].position);
        // Metres per pixel is the circumference of the marker's parallel divided by
        // projection.worldSize, so every runway of one airport shares the marker's scale.
        const double halfPx =
            runwayWidthM(r) / 2 /
            (core::kEarthRadiusM * 2 * std::numbers::pi *
             std::cos(marker.position.lat * std::numbers::pi / 180) / projection.worldSize);
        if (distanceToSegment(point, a, b) <= std::max(halfPx, kMinDrawnWidthPx / 2) + slackPx) {
            return true;
        }
    }
    return false;
}

// Unknown, and any value outside the listed enumerators, falls through to the default tone after
// the switch.
QColor surfaceColour(SurfaceClass surface)
{
    switch (surface) {
    case SurfaceClass::Hard:
        return {88, 88, 92};
    case SurfaceClass::Soft:
        return {104, 150, 72};
    case SurfaceClass::Water:
        return {64, 128, 200};
    case SurfaceClass::Unknown:
        break;
    }
    return {150, 138, 118};
}

// The whole cache is dropped when dpr changes, so every pixmap matches the current ratio. The
// returned reference is only used by draw before its next call here, which may clear or insert.
const QPixmap& RunwayPainter::designator(const QString& text, qreal dpr)
{
    if (dpr != m_designatorsDpr) {
        m_designators.clear();
        m_designatorsDpr = dpr;
    }
    auto it = m_designators.find(text);
    if (it != m_designators.end()) {
        return it.value();
    }
    QFont font;
    font.setPixelSize(11);
    font.setBold(true);
    QPainterPath path;
    path.addText(0, 0, font, text);
    // The path's origin is on its baseline, so its bounds start above zero. The 2 px margin on
    // each side leaves room for the 3 px halo, which reaches 1.5 px beyond the glyph outline.
    const QRectF box = path.boundingRect().adjusted(-2, -2, 2, 2);
    // toSize rounds the device-pixel size, and the extra pixel keeps rounding down from clipping
    // the right and bottom edges.
    QPixmap pixmap((box.size() * dpr).toSize() + QSize(1, 1));
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // Moves the box's top-left corner onto the pixmap origin.
        p.translate(-box.topLeft());
        // Halo first, fill second, so the white fill covers the inner half of the stroke.
        p.strokePath(path, QPen(kDesignatorHalo, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.fillPath(path, kDesignatorText);
    }
    return m_designators.insert(text, pixmap).value();
}

// shown is cleared first and receives, in candidate order, the handle of each marker drawn this
// frame. m_candidates is a member so its storage is reused between frames.
void RunwayPainter::draw(QPainter& painter, const Map& map, const Viewport& view,
                         std::vector<MarkerHandle>& shown)
{
    shown.clear();
    m_candidates.clear();
    const double metresPx = metresPerPixel(view.centre.lat, view.zoom);
    // Closer than the diagram zoom every airport is one; further out, a marker beyond the view
    // by more than its runways reach cannot show any.
    const double reachPx = std::min(kDiagramReachM / std::max(metresPx, 1e-9), 4096.0);
    // The reach is capped at 4096 px because metres per pixel is tiny at deep zoom. The 1e-9 floor
    // keeps a zero scale from dividing by zero.
    map.markersIn(view.geoBounds(reachPx), m_candidates);
    const QRectF screen(QPointF(0, 0), view.size);
    const Viewport::Projection projection = view.projection();
    const qreal dpr = view.devicePixelRatio;
    bool began = false;
    // Missing, hidden and below-threshold markers are skipped before the painter state is first
    // saved.
    for (const MarkerHandle h : m_candidates) {
        const Marker* m = map.marker(h);
        if (!m || !m->visible || !diagramShown(*m, view)) {
            continue;
        }
        shown.push_back(h);
        if (!began) {
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            began = true;
        }
        // Scale at the marker's latitude rather than the view centre, matching diagramShown.
        const double pxPerMetre = 1 / metresPerPixel(m->position.lat, view.zoom);
        for (const Runway& r : *m->runways) {
            const std::array<QPointF, 4> c = outlineOnScreen(r, projection);
            QRectF bounds = QPolygonF({c[0], c[1], c[2], c[3]}).boundingRect();
            // Runways whose screen box misses the viewport even when widened by 40 px are skipped.
            if (!bounds.adjusted(-40, -40, 40, 40).intersects(screen)) {
                continue;
            }
            const QColor fill = surfaceColour(surfaceClass(r.surface));
            const double widthPx = runwayWidthM(r) * pxPerMetre;
            const QPointF a = projection.toScreen(r.ends[0].position);
            const QPointF b = projection.toScreen(r.ends[1].position);
            if (widthPx < kMinDrawnWidthPx) {
                if (r.lighted) {
                    painter.setPen(
                        QPen(kLightedEdge, kMinDrawnWidthPx + 2, Qt::SolidLine, Qt::FlatCap));
                    painter.drawLine(a, b);
                }
                painter.setPen(QPen(fill, kMinDrawnWidthPx, Qt::SolidLine, Qt::FlatCap));
                painter.drawLine(a, b);
            } else {
                // Wide enough for an outline, filled with the surface colour and edged in
                // kLightedEdge at 1.5 px or kPlainEdge at 1 px.
                painter.setPen(r.lighted ? QPen(kLightedEdge, 1.5) : QPen(kPlainEdge, 1));
                painter.setBrush(fill);
                painter.drawPolygon(c.data(), 4);
                // Bar thickness is a tenth of the runway's width, held to 1–3 px: 20 px wide gives
                // 2 px, and 50 px gives 3.
                painter.setPen(QPen(kThresholdBar, std::clamp(widthPx / 10, 1.0, 3.0),
                                    Qt::SolidLine, Qt::FlatCap));
                for (int end = 0; end < 2; ++end) {
                    if (const ThresholdBar bar = displacedThreshold(r, end); bar.present) {
                        painter.drawLine(projection.toScreen(bar.left),
                                         projection.toScreen(bar.right));
                    }
                }
            }
            // Applies to both line and outline runways: designators need the centre line to be at
            // least kDesignatorMinRunwayPx long on screen.
            if (length(b - a) < kDesignatorMinRunwayPx) {
                continue;
            }
            for (int end = 0; end < 2; ++end) {
                const QString& text = r.ends[static_cast<std::size_t>(end)].designator;
                if (text.isEmpty()) {
                    continue;
                }
                const QPixmap& pixmap = designator(text, dpr);
                // The pixmap's size is in device pixels; dividing by dpr gives the logical size
                // the painter works in.
                const QSizeF size = QSizeF(pixmap.size()) / dpr;
                const DesignatorPlace place = designatorPlace(r, end, projection, size);
                // save and restore keep each label's translation and rotation from carrying into
                // the next one.
                painter.save();
                painter.translate(place.centre);
                painter.rotate(place.rotationDeg);
                painter.drawPixmap(QPointF(-size.width() / 2, -size.height() / 2), pixmap);
                painter.restore();
            }
        }
    }
    // Matches the single save made for the first shown marker.
    if (began) {
        painter.restore();
    }
}

} // namespace skelvane::map

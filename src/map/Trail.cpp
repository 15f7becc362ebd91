#include "skelvane/map/Trail.h"

#include "skelvane/map/WebMercator.h"

#include "LayerImage.h"

#include <QPainter>

#include <array>
#include <cmath>
#include <limits>

namespace skelvane::map {

namespace {

// Cold to warm from the ground up, so that a climb reads at a glance; none of them is the
// magenta of the route lines or the red of the reticle.
const std::array<Trail::Band, 6> kBands{{
    {1000, QColor(255, 140, 0)},                                     // below 1,000 ft: orange
    {5000, QColor(255, 230, 0)},                                     // 1,000 to 5,000 ft: yellow
    {10000, QColor(60, 200, 60)},                                    // 5,000 to 10,000 ft: green
    {20000, QColor(0, 200, 230)},                                    // 10,000 to 20,000 ft: cyan
    {30000, QColor(40, 90, 255)},                                    // 20,000 to 30,000 ft: blue
    {std::numeric_limits<double>::infinity(), QColor(150, 80, 255)}, // 30,000 ft and above
}};

double turnBetween(double a, double b)
{
    const double d = std::fmod(std::abs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

} // namespace

std::size_t Trail::bandOf(double altitudeFt)
{
    for (std::size_t i = 0; i < kBands.size(); ++i) {
        if (altitudeFt < kBands[i].belowFt) {
            return i;
        }
    }
    return kBands.size() - 1; // not a number: the top band
}

QColor Trail::colourFor(double altitudeFt)
{
    return kBands[bandOf(altitudeFt)].colour;
}

bool Trail::add(core::GeoPoint position, double altitudeFt, double trackDeg, core::TimePoint at)
{
    if (!std::isfinite(position.lat) || !std::isfinite(position.lon)) {
        return false;
    }
    if (!m_points.empty() && at - m_points.front().at > kMaxAge) {
        while (!m_points.empty() && at - m_points.front().at > kMaxAge - kTrimStep) {
            m_points.pop_front();
        }
        ++m_revision;
        ++m_epoch;
    }
    Point p{position, altitudeFt, trackDeg, at,
            QPointF(lonToWorldX(position.lon), latToWorldY(position.lat))};
    if (!m_points.empty()) {
        const Point& last = m_points.back();
        const double moved =
            core::distanceKm(last.position.lat, last.position.lon, position.lat, position.lon) *
            1000.0;
        // An unreadable heading counts as no turn: only the distance decides.
        const bool turned = std::isfinite(trackDeg) && std::isfinite(last.trackDeg) &&
                            turnBetween(trackDeg, last.trackDeg) > kMinTurnDeg;
        if (!(moved > kMinStepM) && !turned) {
            return false;
        }
        // Unwrapped, so that a flight across the 180th meridian stays one line.
        p.world.setX(p.world.x() + std::round(last.world.x() - p.world.x()));
    }
    m_points.push_back(p);
    ++m_revision;
    return true;
}

void Trail::clear()
{
    if (m_points.empty()) {
        return;
    }
    m_points.clear();
    ++m_revision;
    ++m_epoch;
}

void TrailPainter::draw(QPainter& painter, const Trail& trail, const Viewport& view)
{
    const auto& points = trail.points();
    if (points.size() < 2) {
        return;
    }
    const QPointF centrePx = view.centreWorld() * view.worldSize();
    QPointF pan = m_origin - centrePx;
    const bool reusable = !m_layer.isNull() && m_trail == &trail && m_epoch == trail.epoch() &&
                          m_drawn <= points.size() && view.zoom == m_zoom &&
                          view.size == m_viewSize &&
                          view.devicePixelRatio == m_layer.devicePixelRatio() &&
                          std::abs(pan.x()) < kMargin && std::abs(pan.y()) < kMargin;
    if (!reusable) {
        start(trail, view);
        pan = {};
    }
    if (m_drawn < points.size()) {
        strokeFrom(trail, m_drawn == 0 ? 0 : m_drawn - 1);
        m_drawn = points.size();
    }
    if (m_inked.isEmpty()) {
        return;
    }
    // Only the inked part of the layer, at whole device pixels.
    const qreal dpr = view.devicePixelRatio;
    const QRect source = inkedPixels();
    const QPointF at = pan - QPointF(kMargin, kMargin);
    const QPointF target(std::round((at.x() + source.x() / dpr) * dpr) / dpr,
                         std::round((at.y() + source.y() / dpr) * dpr) / dpr);
    painter.drawImage(QRectF(target, QSizeF(source.size()) / dpr), m_layer, source);
}

QRect TrailPainter::inkedPixels() const
{
    const qreal dpr = m_layer.devicePixelRatio();
    return QRectF(m_inked.topLeft() * dpr, m_inked.bottomRight() * dpr)
        .toAlignedRect()
        .intersected(m_layer.rect());
}

void TrailPainter::start(const Trail& trail, const Viewport& view)
{
    m_trail = &trail;
    m_epoch = trail.epoch();
    m_drawn = 0;
    m_zoom = view.zoom;
    m_viewSize = view.size;
    m_origin = view.centreWorld() * view.worldSize();
    // The copy of the world whose trail end lies nearest the centre.
    m_shift = std::round(view.centreWorld().x() - trail.points().back().world.x());
    const QSize layerSize = view.size + QSize(2 * kMargin, 2 * kMargin);
    const QSize pixels = layerSize * view.devicePixelRatio;
    // Transparent but for the last trail: only that is cleared (a whole layer cost
    // milliseconds at each step of a zoom).
    clearLayer(m_layer, pixels, view.devicePixelRatio, inkedPixels());
    m_inked = {};
}

void TrailPainter::strokeFrom(const Trail& trail, std::size_t first)
{
    const auto& points = trail.points();
    const double world = std::exp2(m_zoom) * kTileSize;
    const QSizeF layerSize = QSizeF(m_viewSize) + QSizeF(2 * kMargin, 2 * kMargin);
    const QPointF layerHalf(layerSize.width() / 2, layerSize.height() / 2);
    const QPointF originWorld = m_origin / world;
    const auto toLayer = [&](const QPointF& w) {
        return QPointF((w.x() + m_shift - originWorld.x()) * world + layerHalf.x(),
                       (w.y() - originWorld.y()) * world + layerHalf.y());
    };
    const QRectF area = QRectF(QPointF(0, 0), layerSize).adjusted(-4, -4, 4, 4);
    QPainter painter(&m_layer);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    QPen pen(Qt::white, kPenWidth);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    std::size_t runBand = ~std::size_t(0);
    const auto flush = [&] {
        if (m_run.size() >= 2) {
            pen.setColor(kBands[runBand].colour);
            painter.setPen(pen);
            painter.drawPolyline(m_run);
            m_inked |= m_run.boundingRect().adjusted(-kPenWidth, -kPenWidth, kPenWidth, kPenWidth);
        }
        m_run.clear();
    };
    m_run.clear();
    QPointF previous = first == 0 ? toLayer(points[0].world) : m_lastPoint;
    for (std::size_t i = first + 1; i < points.size(); ++i) {
        const QPointF p = toLayer(points[i].world);
        const bool last = i + 1 == points.size();
        // Thinned on screen: a point that would add less than a couple of pixels is skipped
        // unless it ends the trail (the next report then starts from it).
        if (!last && std::abs(p.x() - previous.x()) < kMinScreenStep &&
            std::abs(p.y() - previous.y()) < kMinScreenStep) {
            continue;
        }
        const std::size_t band = Trail::bandOf(points[i - 1].altitudeFt);
        const bool inside =
            QRectF(previous, p).normalized().adjusted(-1, -1, 1, 1).intersects(area);
        if (!inside || band != runBand) {
            flush();
            runBand = band;
        }
        if (inside) {
            if (m_run.isEmpty()) {
                m_run.append(previous);
            }
            m_run.append(p);
        }
        previous = p;
    }
    flush();
    m_lastPoint = previous;
}

} // namespace skelvane::map

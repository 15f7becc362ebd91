#include "skelvane/map/Trail.h"

#include "skelvane/map/WebMercator.h"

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

std::size_t bandOf(double altitudeFt)
{
    for (std::size_t i = 0; i < kBands.size(); ++i) {
        if (altitudeFt < kBands[i].belowFt) {
            return i;
        }
    }
    return kBands.size() - 1; // not a number: the top band
}

double turnBetween(double a, double b)
{
    const double d = std::fmod(std::abs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

} // namespace

QColor Trail::colourFor(double altitudeFt)
{
    return kBands[bandOf(altitudeFt)].colour;
}

bool Trail::add(core::GeoPoint position, double altitudeFt, double trackDeg, core::TimePoint at)
{
    if (!std::isfinite(position.lat) || !std::isfinite(position.lon)) {
        return false;
    }
    while (!m_points.empty() && at - m_points.front().at > kMaxAge) {
        m_points.pop_front();
        ++m_revision;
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
}

void Trail::draw(QPainter& painter, const Viewport& view) const
{
    if (m_points.size() < 2) {
        return;
    }
    const Viewport::Projection projection = view.projection();
    const QRectF screen = QRectF(QPointF(0, 0), view.size).adjusted(-4, -4, 4, 4);
    // The copy of the world whose trail end lies nearest the centre.
    const double shift = std::round(projection.centreWorld.x() - m_points.back().world.x());
    const auto toScreen = [&](const QPointF& world) {
        return QPointF((world.x() + shift - projection.centreWorld.x()) * projection.worldSize +
                           projection.half.x(),
                       (world.y() - projection.centreWorld.y()) * projection.worldSize +
                           projection.half.y());
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    QPen pen(Qt::white, 2.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    std::size_t runBand = kBands.size();
    const auto flush = [&] {
        if (m_run.size() >= 2) {
            pen.setColor(kBands[runBand].colour);
            painter.setPen(pen);
            painter.drawPolyline(m_run);
        }
        m_run.clear();
    };
    m_run.clear();
    QPointF previous = toScreen(m_points.front().world);
    for (std::size_t i = 1; i < m_points.size(); ++i) {
        const QPointF p = toScreen(m_points[i].world);
        const bool last = i + 1 == m_points.size();
        // Thinned on screen: a point that would add less than a couple of pixels is skipped
        // unless it ends the trail.
        if (!last && std::abs(p.x() - previous.x()) < kMinScreenStep &&
            std::abs(p.y() - previous.y()) < kMinScreenStep) {
            continue;
        }
        const std::size_t band = bandOf(m_points[i - 1].altitudeFt);
        const bool onScreen =
            QRectF(previous, p).normalized().adjusted(-1, -1, 1, 1).intersects(screen);
        if (!onScreen || band != runBand) {
            flush();
            runBand = band;
        }
        if (onScreen) {
            if (m_run.isEmpty()) {
                m_run.append(previous);
            }
            m_run.append(p);
        }
        previous = p;
    }
    flush();
    painter.restore();
}

} // namespace skelvane::map

#include "skelvane/map/Renderer.h"

#include "LayerImage.h"

#include "skelvane/map/MotionModel.h"
#include "skelvane/map/TcasLabels.h"
#include "skelvane/map/TileLayer.h"
#include "skelvane/map/WebMercator.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace skelvane::map {

namespace {

const QColor kLabelFill(255, 255, 232, 235);

quint64 keyOf(LineHandle h)
{
    return quint64(h.index) << 32 | h.generation;
}

// A label's possible places for a marker, most wanted first: beside it at its centre line,
// then nudged up and down in half-label steps.
std::array<QRectF, 5> labelCandidates(LabelPlacement placement, const QRectF& icon, QSizeF size)
{
    constexpr double gap = 3;
    QPointF at;
    switch (placement) {
    case LabelPlacement::Left:
        at = {icon.left() - gap - size.width(), icon.center().y() - size.height() / 2};
        break;
    case LabelPlacement::Top:
        at = {icon.center().x() - size.width() / 2, icon.top() - gap - size.height()};
        break;
    case LabelPlacement::Bottom:
        at = {icon.center().x() - size.width() / 2, icon.bottom() + gap};
        break;
    case LabelPlacement::Centre:
        at = {icon.center().x() - size.width() / 2, icon.center().y() - size.height() / 2};
        break;
    case LabelPlacement::Right:
        at = {icon.right() + gap, icon.center().y() - size.height() / 2};
        break;
    }
    at = QPointF(std::round(at.x()), std::round(at.y()));
    const bool horizontal = placement == LabelPlacement::Top || placement == LabelPlacement::Bottom;
    const QPointF step = horizontal ? QPointF(std::ceil(size.width() / 2) + 2, 0)
                                    : QPointF(0, std::ceil(size.height() / 2) + 2);
    return {QRectF(at, size), QRectF(at - step, size), QRectF(at + step, size),
            QRectF(at - 2 * step, size), QRectF(at + 2 * step, size)};
}

// The part of the segment a-b inside r, as the parameters t0 <= t1 of a + (b - a) t
// (Liang-Barsky); false when none of it is.
bool clipSegment(QPointF a, QPointF b, const QRectF& r, double& t0, double& t1)
{
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const std::array<std::pair<double, double>, 4> edges{{{-dx, a.x() - r.left()},
                                                          {dx, r.right() - a.x()},
                                                          {-dy, a.y() - r.top()},
                                                          {dy, r.bottom() - a.y()}}};
    t0 = 0;
    t1 = 1;
    for (const auto& [p, q] : edges) {
        if (p == 0) {
            if (q < 0) {
                return false; // parallel to this edge and outside it
            }
            continue;
        }
        const double t = q / p;
        if (p < 0) {
            t0 = std::max(t0, t);
        } else {
            t1 = std::min(t1, t);
        }
        if (t0 > t1) {
            return false;
        }
    }
    return true;
}

bool handleBefore(MarkerHandle a, MarkerHandle b)
{
    return a.index != b.index ? a.index < b.index : a.generation < b.generation;
}

// The side of a marker's sprite in device pixels.
int spriteSizePx(const Marker& marker, qreal dpr)
{
    return static_cast<int>(
        std::lround(double(marker.size.width()) * std::max(0.0, marker.scale) * dpr));
}

} // namespace

Renderer::Renderer(TileLayer* tiles)
    : m_tiles(tiles)
    , m_discPicture(m_sprites.pictureId(QString()))
{}

Viewport Renderer::followedView(const Map& map, const Viewport& view) const
{
    if (!m_motion || !m_clock || !m_motion->enabled()) {
        return view;
    }
    const Marker* own = map.marker(m_own);
    if (!own || own->position != view.centre) {
        return view;
    }
    // The map follows the user's aircraft: the view moves on with it, so that the aircraft
    // stays on the reticle rather than running ahead and snapping back at each report.
    const QPointF world = m_motion->drawn(m_own, own->position, m_clock->now()).world;
    Viewport moved = view;
    moved.centre = {worldYToLat(world.y()), std::remainder(worldXToLon(world.x()), 360.0)};
    return moved;
}

void Renderer::paint(QPainter& painter, const Map& map, const Viewport& requested)
{
    const Viewport view = followedView(map, requested);
    m_stats = {};
    m_labels.beginFrame();
    if (m_tiles) {
        m_tiles->draw(painter, view);
    } else {
        painter.fillRect(QRectF(QPointF(0, 0), view.size), BasemapStyle().sea);
    }
    m_overlays.drawGraticule(painter, view, map.graticule());
    // On the ground, under the routes and the aircraft.
    m_runways.draw(painter, map, view, m_diagrams);
    std::sort(m_diagrams.begin(), m_diagrams.end(), handleBefore);
    m_diagramsMap = &map;
    m_lastProjection = view.projection();
    drawLines(painter, map, view);
    if (m_trail) {
        m_trailPainter.draw(painter, *m_trail, view);
    }
    drawMarkers(painter, map, view);
    drawLabels(painter, map, view);
    m_overlays.drawScaleBar(painter, view, map.scaleBar());
    m_overlays.drawReticle(painter, view, map.view());
    if (m_tiles) {
        const TileSource& source = m_tiles->source();
        m_overlays.drawAttribution(painter, view, source.attribution, source.unavailableReason);
    }
}

void Renderer::drawLines(QPainter& painter, const Map& map, const Viewport& view)
{
    const std::vector<LineHandle> handles = map.lines();
    if (map.linesRevision() != m_linesRevision || &map != m_linesMap) {
        // Projected once per change of the lines, not per frame: a pan only shifts them, and a
        // second of traffic leaves them as they were.
        m_linesRevision = map.linesRevision();
        m_linesMap = &map;
        QHash<quint64, ProjectedLine> lines;
        for (const LineHandle h : handles) {
            const Line* line = map.line(h);
            if (!line || line->points.size() < 2) {
                continue;
            }
            ProjectedLine p;
            p.world.reserve(static_cast<qsizetype>(line->points.size()));
            double previous = line->points.front().lon;
            double offset = 0;
            for (const GeoPoint& g : line->points) {
                // Unwrapped: a route across the 180th meridian stays one continuous line.
                const double step = g.lon + offset - previous;
                if (step > 180) {
                    offset -= 360;
                } else if (step < -180) {
                    offset += 360;
                }
                previous = g.lon + offset;
                p.world.append({lonToWorldX(previous), latToWorldY(g.lat)});
            }
            p.bounds = p.world.boundingRect();
            lines.emplace(keyOf(h), std::move(p));
        }
        m_lines = std::move(lines);
    }
    // The lines are drawn into a layer a margin larger than the view and reused while the view
    // only pans within that margin: antialiased dashed strokes are the dearest thing on a map.
    quint64 signature = 0;
    for (const LineHandle h : handles) {
        const Line* line = map.line(h);
        if (line && line->visible && line->points.size() >= 2) {
            // By what is drawn, not by handle: a player's route drawn anew when the player comes
            // back after a silence is the same picture.
            signature = qHashMulti(signature, line->points.size(), line->color.rgba(), line->weight,
                                   static_cast<int>(line->penStyle));
            for (const GeoPoint& g : line->points) {
                signature = qHashMulti(signature, g.lat, g.lon);
            }
        }
    }
    if (signature == 0) {
        return;
    }
    const LineLayerKey key{signature, view.zoom, view.size, view.devicePixelRatio};
    const QPointF centrePx = view.centreWorld() * view.worldSize();
    const auto within = [&](QPointF origin) {
        const QPointF shift = origin - centrePx;
        return std::abs(shift.x()) < kLineLayerMargin && std::abs(shift.y()) < kLineLayerMargin;
    };
    const qreal dpr = view.devicePixelRatio;
    // Where pixel (0, 0) of a layer drawn centred on `origin` lands, in whole device pixels.
    const auto placed = [&](QPointF origin) {
        const QPointF at = origin - centrePx - QPointF(kLineLayerMargin, kLineLayerMargin);
        return QPoint(qRound(at.x() * dpr), qRound(at.y() * dpr));
    };
    const QSize screen = (QSizeF(view.size) * dpr).toSize();
    if (InkRuns::canBlend(painter, dpr)) {
        // Into an image, only the lines' own pixels are blended. The players' routes go when
        // they are hidden and come back with their next answer: the set of lines before the
        // last is kept too, and blended again without stroking when it comes back.
        if (m_lineRuns.key != key || !within(m_lineRuns.origin)) {
            if (m_previousLineRuns.key == key && within(m_previousLineRuns.origin)) {
                std::swap(m_lineRuns, m_previousLineRuns);
            } else {
                strokeLineLayer(map, handles, view, key, centrePx);
            }
        }
        const QPoint at = placed(m_lineRuns.origin);
        m_lineRuns.runs.blend(painter, QRect(-at, screen).intersected(m_lineRuns.ink), at, dpr);
        m_stats.linesByRuns = true;
        return;
    }
    if (m_lineLayer.isNull() || m_lineLayerKey != key || !within(m_lineLayerOrigin)) {
        strokeLineLayer(map, handles, view, key, centrePx);
    }
    // Elsewhere, the squares of the layer that hold lines: the rest is transparent, and blending
    // a whole window of it on every repaint cost more than the markers.
    const QPoint at = placed(m_lineLayerOrigin);
    const QRect onScreen = QRect(-at, screen).intersected(m_lineLayerInk);
    if (onScreen.isEmpty()) {
        return;
    }
    const int firstColumn = onScreen.left() / kLineCell, lastColumn = onScreen.right() / kLineCell;
    for (int row = onScreen.top() / kLineCell; row <= onScreen.bottom() / kLineCell; ++row) {
        for (int column = firstColumn; column <= lastColumn; ++column) {
            if (lineCell(column, row) == 0) {
                continue;
            }
            int end = column;
            while (end < lastColumn && lineCell(end + 1, row) != 0) {
                ++end;
            }
            const QRect source = QRect(column * kLineCell, row * kLineCell,
                                       (end - column + 1) * kLineCell, kLineCell)
                                     .intersected(onScreen);
            painter.drawImage(
                QRectF(QPointF(at + source.topLeft()) / dpr, QSizeF(source.size()) / dpr),
                m_lineLayer, QRectF(source));
            column = end;
        }
    }
}

void Renderer::strokeLineLayer(const Map& map, const std::vector<LineHandle>& handles,
                               const Viewport& view, const LineLayerKey& key, QPointF origin)
{
    m_stats.linesStroked = true;
    m_lineLayerKey = key;
    m_lineLayerOrigin = origin;
    const QSize layerSize = view.size + QSize(2 * kLineLayerMargin, 2 * kLineLayerMargin);
    const QSize pixels = layerSize * view.devicePixelRatio;
    // The players' routes come back every few seconds: only what they covered is cleared.
    clearLayer(m_lineLayer, pixels, view.devicePixelRatio, m_lineLayerInk);
    m_lineCellColumns = (pixels.width() + kLineCell - 1) / kLineCell;
    m_lineCellRows = (pixels.height() + kLineCell - 1) / kLineCell;
    m_lineCells.assign(
        static_cast<std::size_t>(m_lineCellColumns) * static_cast<std::size_t>(m_lineCellRows), 0);
    Viewport layerView = view;
    layerView.size = layerSize;
    {
        QPainter layerPainter(&m_lineLayer);
        const QRectF ink = strokeLines(layerPainter, map, handles, layerView);
        const qreal scale = view.devicePixelRatio;
        m_lineLayerInk = QRectF(ink.topLeft() * scale, ink.size() * scale)
                             .toAlignedRect()
                             .intersected(m_lineLayer.rect());
    }
    m_previousLineRuns = std::move(m_lineRuns);
    m_lineRuns = LineRuns{key, origin, m_lineLayerInk, {}};
    findLineRuns(m_lineRuns.runs);
}

void Renderer::findLineRuns(InkRuns& runs) const
{
    runs.clear();
    const QRect& ink = m_lineLayerInk;
    if (ink.isEmpty()) {
        return;
    }
    // Only the cells a line reaches are scanned.
    for (int row = ink.top() / kLineCell; row <= ink.bottom() / kLineCell; ++row) {
        const int top = std::max(row * kLineCell, ink.top());
        const int bottom = std::min((row + 1) * kLineCell - 1, ink.bottom());
        const int lastColumn = ink.right() / kLineCell;
        for (int y = top; y <= bottom; ++y) {
            for (int column = ink.left() / kLineCell; column <= lastColumn; ++column) {
                if (lineCell(column, row) == 0) {
                    continue;
                }
                int end = column;
                while (end < lastColumn && lineCell(end + 1, row) != 0) {
                    ++end;
                }
                runs.append(m_lineLayer, y, std::max(column * kLineCell, ink.left()),
                            std::min((end + 1) * kLineCell, ink.right() + 1));
                column = end;
            }
        }
    }
}

void Renderer::markLineCells(QPointF from, QPointF to, double reach, qreal dpr)
{
    // Along the segment in steps of half a cell, the cells within reach of each step.
    const double step = kLineCell / 2.0 / dpr;
    const int steps = std::max(
        1, static_cast<int>(std::ceil(std::hypot(to.x() - from.x(), to.y() - from.y()) / step)));
    for (int i = 0; i < steps; ++i) {
        const QPointF a = from + (to - from) * (double(i) / steps);
        const QPointF b = from + (to - from) * (double(i + 1) / steps);
        const QRectF area = QRectF(a, b).normalized().adjusted(-reach, -reach, reach, reach);
        const int c0 = std::max(0, static_cast<int>(std::floor(area.left() * dpr / kLineCell)));
        const int c1 = std::min(m_lineCellColumns - 1,
                                static_cast<int>(std::floor(area.right() * dpr / kLineCell)));
        const int r0 = std::max(0, static_cast<int>(std::floor(area.top() * dpr / kLineCell)));
        const int r1 = std::min(m_lineCellRows - 1,
                                static_cast<int>(std::floor(area.bottom() * dpr / kLineCell)));
        for (int r = r0; r <= r1; ++r) {
            for (int c = c0; c <= c1; ++c) {
                lineCell(c, r) = 1;
            }
        }
    }
}

QRectF Renderer::strokeLines(QPainter& painter, const Map& map,
                             const std::vector<LineHandle>& handles, const Viewport& view)
{
    QRectF ink;
    const QRectF screen = QRectF(QPointF(0, 0), view.size).adjusted(-8, -8, 8, 8);
    const QPointF c = view.centreWorld();
    const double world = view.worldSize();
    const QPointF half(view.size.width() / 2.0, view.size.height() / 2.0);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    QPolygonF onScreen;
    for (const LineHandle h : handles) {
        const Line* line = map.line(h);
        const auto it = m_lines.constFind(keyOf(h));
        if (!line || !line->visible || it == m_lines.constEnd()) {
            continue;
        }
        const int width = std::max(1, line->weight);
        // Round joins and antialiasing reach half the pen and a pixel beyond a polyline's points.
        const double reach = width / 2.0 + 2;
        auto stroke = [&](const QPolygonF& polyline) {
            painter.drawPolyline(polyline);
            ink |= polyline.boundingRect().adjusted(-reach, -reach, reach, reach);
            for (qsizetype i = 1; i < polyline.size(); ++i) {
                markLineCells(polyline[i - 1], polyline[i], reach, view.devicePixelRatio);
            }
        };
        QPen pen(line->color, width, toQtPenStyle(line->penStyle));
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        // Pieces end beyond the pen's reach off the screen, where their flat ends are not seen.
        const QRectF cut = screen.adjusted(-reach, -reach, reach, reach);
        const QList<qreal> dashes = pen.dashPattern();
        const double dashPeriod = std::accumulate(dashes.begin(), dashes.end(), 0.0);
        // The world repeats east and west: draw each copy that reaches the screen.
        const double base = std::round(c.x() - it->bounds.center().x());
        for (const double k : {base - 1, base, base + 1}) {
            const QRectF b((it->bounds.left() + k - c.x()) * world + half.x(),
                           (it->bounds.top() - c.y()) * world + half.y(),
                           it->bounds.width() * world, it->bounds.height() * world);
            if (!b.adjusted(-1, -1, 1, 1).intersects(screen)) {
                continue;
            }
            // Only what lies on the screen is stroked, each segment cut at its edges: a long
            // route, or one long segment at a close zoom (thousands of pixels), would otherwise
            // be dashed and antialiased along its whole length. A piece starts its dashes where
            // the whole line would have them, so that the dashes keep their place as the view
            // moves.
            onScreen.clear();
            double along = 0;      // length of the line so far, in pixels
            double pieceStart = 0; // where along the line the current piece starts
            const auto strokePiece = [&] {
                if (onScreen.size() >= 2) {
                    if (dashPeriod > 0) {
                        pen.setDashOffset(std::fmod(pieceStart / width, dashPeriod));
                        painter.setPen(pen);
                    }
                    stroke(onScreen);
                }
                onScreen.clear();
            };
            QPointF previous;
            for (qsizetype i = 0; i < it->world.size(); ++i) {
                const QPointF p((it->world[i].x() + k - c.x()) * world + half.x(),
                                (it->world[i].y() - c.y()) * world + half.y());
                if (i > 0) {
                    const double length = std::hypot(p.x() - previous.x(), p.y() - previous.y());
                    double t0 = 0, t1 = 1;
                    if (clipSegment(previous, p, cut, t0, t1)) {
                        // A piece goes on only from a segment that ended inside, where this one
                        // starts: one cut at its start begins a new piece.
                        if (onScreen.isEmpty()) {
                            onScreen.append(previous + (p - previous) * t0);
                            pieceStart = along + length * t0;
                        }
                        onScreen.append(previous + (p - previous) * t1);
                        if (t1 < 1) {
                            strokePiece(); // leaving
                        }
                    } else {
                        strokePiece();
                    }
                    along += length;
                }
                previous = p;
            }
            strokePiece();
        }
    }
    painter.restore();
    return ink;
}

const MarkerSprites::Sprite& Renderer::spriteOf(const Map& map, MarkerHandle handle,
                                                const Marker& marker, int sizePx, qreal dpr)
{
    const int picture = pictureOf(map, marker);
    QColor tint;
    if (handle == m_hovered) {
        tint = marker.hoverColor;
    } else if (marker.iconStyle == IconStyle::Flat || picture == m_discPicture) {
        tint = marker.color;
    }
    if (handle.index >= m_memo.size()) {
        m_memo.resize(handle.index + 1);
    }
    MarkerMemo& memo = m_memo[handle.index];
    const QRgb tintKey = tint.isValid() ? tint.rgba() : 0u;
    if (!memo.sprite || memo.spriteEpoch != m_sprites.epoch() || memo.picture != picture ||
        memo.sizePx != sizePx || memo.tint != tintKey || memo.angle != marker.angle ||
        memo.dpr != dpr) {
        const quint64 epoch = m_sprites.epoch();
        memo.sprite = &m_sprites.sprite(picture, sizePx, tint, marker.angle, dpr);
        m_stats.spritesMade += m_sprites.epoch() != epoch;
        memo.spriteEpoch = m_sprites.epoch();
        memo.picture = picture;
        memo.sizePx = sizePx;
        memo.tint = tintKey;
        memo.angle = marker.angle;
        memo.dpr = dpr;
    }
    return *memo.sprite;
}

bool Renderer::prepareSprites(const Map& map, int maxNew)
{
    if (m_lastDpr <= 0) {
        return true;
    }
    // The cache's epoch moves on with each sprite made.
    const quint64 start = m_sprites.epoch();
    for (const MarkerHandle h : map.markers()) {
        const Marker* m = map.marker(h);
        if (!m || !m->visible) {
            continue;
        }
        if (m_sprites.epoch() - start >= static_cast<quint64>(maxNew)) {
            return false;
        }
        if (const int sizePx = spriteSizePx(*m, m_lastDpr); sizePx > 0) {
            spriteOf(map, h, *m, sizePx, m_lastDpr);
        }
    }
    return true;
}

int Renderer::pictureOf(const Map& map, const Marker& marker)
{
    if (marker.icon >= 0 && marker.icon < static_cast<int>(m_iconIds.size()) &&
        marker.icon < map.icons().size()) {
        return m_iconIds[static_cast<std::size_t>(marker.icon)];
    }
    return m_sprites.pictureId(marker.pictureFile); // empty: a plain disc
}

void Renderer::drawMarkers(QPainter& painter, const Map& map, const Viewport& view)
{
    m_visible.clear();
    m_drawn.clear();
    if (map.icons() != m_iconNames) {
        m_iconNames = map.icons();
        m_iconIds.clear();
        for (const QString& name : m_iconNames) {
            m_iconIds.push_back(m_sprites.pictureId(name));
        }
    }
    map.markersIn(view.geoBounds(48), m_visible);
    const QRectF screen(QPointF(0, 0), view.size);
    const Viewport::Projection projection = view.projection();
    const bool motion = m_motion && m_clock && m_motion->enabled();
    const core::TimePoint now = motion ? m_clock->now() : core::TimePoint();
    const bool thinning = thinsMarkers(view);
    m_topOfCell.clear();
    for (const MarkerHandle h : m_visible) {
        const Marker* m = map.marker(h);
        if (!m || !m->visible) {
            continue;
        }
        if (h.index >= m_memo.size()) {
            m_memo.resize(h.index + 1);
        }
        MarkerMemo& memo = m_memo[h.index];
        if (memo.generation != h.generation || memo.position.lat != m->position.lat ||
            memo.position.lon != m->position.lon) {
            memo = MarkerMemo();
            memo.generation = h.generation;
            memo.position = m->position;
            memo.world = Viewport::Projection::toWorld(m->position);
        }
        const QPointF at = projection.toScreen(memo.world);
        const QSizeF size = QSizeF(m->size) * std::max(0.0, m->scale);
        const QRectF rect(at.x() - size.width() / 2, at.y() - size.height() / 2, size.width(),
                          size.height());
        std::uint64_t cell = 0;
        if (thinning) {
            // Every visible marker counts for its cell, on screen or not, as in the hit test.
            cell = thinningCell(memo.world, projection.worldSize, size);
            auto [top, added] = m_topOfCell.try_emplace(cell, m->z);
            if (!added && m->z > top->second) {
                top->second = m->z;
            }
        }
        if (!rect.intersects(screen) && m->description.isEmpty()) {
            continue;
        }
        QPointF spriteAt = at;
        if (motion) {
            // Only the icon moves on: hit testing and the label stay with the report.
            const MotionModel::Drawn drawn = m_motion->drawn(h, m->position, now);
            spriteAt = projection.toScreen(drawn.world);
            const double pixelsPerSecond = drawn.worldPerSecond * projection.worldSize;
            // Slower than half a pixel in the two seconds it may move: nothing to see.
            if (drawn.moving && pixelsPerSecond * 2 >= 0.5 && rect.intersects(screen)) {
                ++m_stats.markersMoving;
                m_stats.fastestPixelsPerSecond =
                    std::max(m_stats.fastestPixelsPerSecond, pixelsPerSecond);
            }
        }
        const bool diagram =
            !m_diagrams.empty() &&
            std::binary_search(m_diagrams.begin(), m_diagrams.end(), h, handleBefore);
        m_drawn.push_back({h, rect, at, m->z, spriteAt, cell, m->selected, diagram});
    }
    if (thinning) {
        const auto drawn = m_drawn.size();
        std::erase_if(m_drawn, [this](const DrawnMarker& d) {
            return !d.selected && m_topOfCell.find(d.cell)->second != d.z;
        });
        m_stats.markersThinned = static_cast<int>(drawn - m_drawn.size());
    }
    std::sort(m_drawn.begin(), m_drawn.end(),
              [](const DrawnMarker& a, const DrawnMarker& b) { return a.z < b.z; });
    const qreal dpr = view.devicePixelRatio;
    m_lastDpr = dpr;
    for (const DrawnMarker& d : m_drawn) {
        const Marker* m = map.marker(d.handle);
        const int sizePx = spriteSizePx(*m, dpr);
        if (sizePx <= 0 || d.diagram) {
            continue;
        }
        const MarkerSprites::Sprite& sprite = spriteOf(map, d.handle, *m, sizePx, dpr);
        // Whole device pixels: an unscaled, untransformed blit is the raster engine's fast path.
        const QPointF topLeft = d.spriteCentre + sprite.offset;
        painter.drawPixmap(
            QPointF(std::round(topLeft.x() * dpr) / dpr, std::round(topLeft.y() * dpr) / dpr),
            sprite.pixmap);
        if (m->selected) {
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(Qt::white, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(d.spriteCentre, d.rect.width() * 0.65, d.rect.height() * 0.65);
            painter.restore();
        }
        ++m_stats.markersDrawn;
    }
}

void Renderer::drawLabels(QPainter& painter, const Map& map, const Viewport& view)
{
    const MarkerLabelStyle& style = map.labelStyle();
    if (!style.visible) {
        return;
    }
    m_layout.reset(view.size);
    const qreal dpr = view.devicePixelRatio;
    // Whether a label was placed (or there is none to place).
    auto placeOne = [&](const DrawnMarker& d, bool always) {
        const Marker* m = map.marker(d.handle);
        if (!m || m->description.isEmpty()) {
            return true;
        }
        LabelCache::Label& label = m_labels.label(d.handle, m->description);
        if (label.lines.isEmpty()) {
            return true;
        }
        // Beside the icon where it is drawn: with motion, a label left at the report would
        // trail its aircraft by a second of travel when zoomed in.
        const auto candidates = labelCandidates(
            style.placement, d.rect.translated(d.spriteCentre - d.centre), label.size);
        int chosen = m_layout.place(candidates);
        if (chosen < 0 && always) {
            m_layout.force(candidates[0]);
            chosen = 0;
        }
        if (chosen >= 0) {
            const bool hovered = d.handle == m_hovered;
            QColor fill = hovered ? m->hoverColor : kLabelFill;
            if (m_tcas && !hovered) {
                if (const QColor tcas = TcasLabels::fillFor(m_tcas->level(d.handle));
                    tcas.isValid()) {
                    fill = tcas;
                }
            }
            const LabelCache::Look look{fill, m->borderColor, style.frame};
            const QPixmap& pixmap = m_labels.pixmap(label, look, dpr);
            painter.drawPixmap(candidates[static_cast<std::size_t>(chosen)].topLeft(), pixmap);
            ++m_stats.labelsDrawn;
        }
        return chosen >= 0;
    };
    // The user's own label first, so that it is always shown; then front to back.
    const DrawnMarker* hovered = nullptr;
    for (const DrawnMarker& d : m_drawn) {
        if (d.handle == m_own) {
            placeOne(d, true);
        }
        if (d.handle == m_hovered) {
            hovered = &d;
        }
    }
    // Zoomed out, a crowded view stops trying once this many labels in a row found no room:
    // the rest would cost a measure and five tests each for next to nothing.
    const int giveUpAfter = thinsMarkers(view) ? kLabelAttemptsWhenCrowded : -1;
    int failed = 0;
    bool hoveredShown = false;
    // The range-for that modernize-loop-convert asks for needs std::views::reverse, which clang 14
    // cannot compile with libstdc++ 12's <ranges>: the reverse iterators stay.
    // NOLINTNEXTLINE(modernize-loop-convert)
    for (auto it = m_drawn.rbegin(); it != m_drawn.rend() && failed != giveUpAfter; ++it) {
        if (it->handle == m_own) {
            continue;
        }
        const bool placed = placeOne(*it, false);
        failed = placed ? 0 : failed + 1;
        if (&*it == hovered) {
            hoveredShown = placed;
        }
    }
    // The hovered marker's label is shown even where there was no room for it: on top of the
    // others, last.
    if (hovered && hovered->handle != m_own && !hoveredShown) {
        placeOne(*hovered, true);
    }
    m_labels.endFrame();
    m_stats.labelsBuilt = m_labels.builtThisFrame();
}

MarkerHandle Renderer::markerAt(QPointF point) const
{
    // Reverse iterators for the same reason as in drawLabels().
    // NOLINTNEXTLINE(modernize-loop-convert)
    for (auto it = m_drawn.rbegin(); it != m_drawn.rend(); ++it) {
        if (!it->diagram && it->rect.contains(point)) {
            return it->handle;
        }
    }
    // Under the icons, the airports drawn as their runways.
    if (m_diagramsMap) {
        for (const MarkerHandle h : m_diagrams) {
            const Marker* m = m_diagramsMap->marker(h);
            if (m && diagramContains(*m, m_lastProjection, point, kDiagramHitSlackPx)) {
                return h;
            }
        }
    }
    return {};
}

} // namespace skelvane::map

#include "skelvane/map/Renderer.h"

#include "skelvane/map/TileLayer.h"
#include "skelvane/map/WebMercator.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>

namespace skelvane::map {

namespace {

quint64 keyOf(MarkerHandle h)
{
    return quint64(h.index) << 32 | h.generation;
}

quint64 keyOf(LineHandle h)
{
    return quint64(h.index) << 32 | h.generation;
}

QStringList labelLines(const QString& description)
{
    QString text = description;
    text.remove(u'\r');
    QStringList lines = text.split(u'\n');
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

QFont labelFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    return font;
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

} // namespace

Renderer::Renderer(TileLayer* tiles)
    : m_tiles(tiles)
{}

void Renderer::paint(QPainter& painter, const Map& map, const Viewport& view)
{
    ++m_frame;
    m_stats = {};
    if (m_tiles) {
        m_tiles->draw(painter, view);
    } else {
        painter.fillRect(QRectF(QPointF(0, 0), view.size), BasemapStyle().sea);
    }
    m_overlays.drawGraticule(painter, view, map.graticule());
    drawLines(painter, map, view);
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
    if (map.revision() != m_linesRevision) {
        // Projected once per change of the model, not per frame: a pan only shifts them.
        m_linesRevision = map.revision();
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
            lines.insert(keyOf(h), std::move(p));
        }
        m_lines = std::move(lines);
    }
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
        QPen pen(line->color, std::max(1, line->weight), toQtPenStyle(line->penStyle));
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        // The world repeats east and west: draw each copy that reaches the screen.
        const double base = std::round(c.x() - it->bounds.center().x());
        for (const double k : {base - 1, base, base + 1}) {
            const QRectF b((it->bounds.left() + k - c.x()) * world + half.x(),
                           (it->bounds.top() - c.y()) * world + half.y(),
                           it->bounds.width() * world, it->bounds.height() * world);
            if (!b.adjusted(-1, -1, 1, 1).intersects(screen)) {
                continue;
            }
            onScreen.resize(it->world.size());
            for (qsizetype i = 0; i < it->world.size(); ++i) {
                onScreen[i] = {(it->world[i].x() + k - c.x()) * world + half.x(),
                               (it->world[i].y() - c.y()) * world + half.y()};
            }
            painter.drawPolyline(onScreen);
        }
    }
    painter.restore();
}

QString Renderer::pictureOf(const Map& map, const Marker& marker) const
{
    if (marker.icon >= 0 && marker.icon < map.icons().size()) {
        return map.icons().at(marker.icon);
    }
    return marker.pictureFile; // empty: a plain disc
}

void Renderer::drawMarkers(QPainter& painter, const Map& map, const Viewport& view)
{
    m_visible.clear();
    m_drawn.clear();
    map.markersIn(view.geoBounds(48), m_visible);
    const QRectF screen(QPointF(0, 0), view.size);
    for (const MarkerHandle h : m_visible) {
        const Marker* m = map.marker(h);
        if (!m || !m->visible) {
            continue;
        }
        const QPointF at = view.toScreen(m->position);
        const QSizeF size = QSizeF(m->size) * std::max(0.0, m->scale);
        const QRectF rect(at.x() - size.width() / 2, at.y() - size.height() / 2, size.width(),
                          size.height());
        if (!rect.intersects(screen) && m->description.isEmpty()) {
            continue;
        }
        m_drawn.push_back({h, rect, at, m->z});
    }
    std::sort(m_drawn.begin(), m_drawn.end(),
              [](const DrawnMarker& a, const DrawnMarker& b) { return a.z < b.z; });
    const qreal dpr = view.devicePixelRatio;
    for (const DrawnMarker& d : m_drawn) {
        const Marker* m = map.marker(d.handle);
        const int sizePx = static_cast<int>(std::lround(d.rect.width() * dpr));
        if (sizePx <= 0) {
            continue;
        }
        QColor tint;
        if (d.handle == m_hovered) {
            tint = m->hoverColor;
        } else if (m->iconStyle == IconStyle::Flat || pictureOf(map, *m).isEmpty()) {
            tint = m->color;
        }
        const QPixmap& sprite = m_sprites.sprite(pictureOf(map, *m), sizePx, tint, m->angle, dpr);
        const QSizeF s = sprite.deviceIndependentSize();
        painter.drawPixmap(QPointF(std::round((d.centre.x() - s.width() / 2) * dpr) / dpr,
                                   std::round((d.centre.y() - s.height() / 2) * dpr) / dpr),
                           sprite);
        if (m->selected) {
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(Qt::white, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(d.centre, d.rect.width() * 0.65, d.rect.height() * 0.65);
            painter.restore();
        }
        ++m_stats.markersDrawn;
    }
}

const QPixmap& Renderer::label(MarkerHandle handle, const Marker& marker, bool hovered,
                               const MarkerLabelStyle& style, qreal dpr)
{
    const QColor fill = hovered ? marker.hoverColor : QColor(255, 255, 232, 235);
    LabelEntry& entry = m_labels[keyOf(handle)];
    entry.lastFrame = m_frame;
    if (!entry.pixmap.isNull() && entry.text == marker.description && entry.fill == fill.rgba() &&
        entry.border == marker.borderColor.rgba() && entry.frame == style.frame &&
        entry.dpr == dpr) {
        return entry.pixmap;
    }
    // Built only when the text or the look changes; every other frame blits it.
    ++m_stats.labelsBuilt;
    entry.text = marker.description;
    entry.fill = fill.rgba();
    entry.border = marker.borderColor.rgba();
    entry.frame = style.frame;
    entry.dpr = dpr;
    const QStringList lines = labelLines(marker.description);
    const QFont font = labelFont();
    const QFontMetricsF fm(font);
    double textWidth = 0;
    for (const QString& line : lines) {
        textWidth = std::max(textWidth, fm.horizontalAdvance(line));
    }
    const QSizeF size(std::ceil(textWidth) + 10, std::ceil(fm.lineSpacing() * lines.size()) + 5);
    QPixmap pixmap((size * dpr).toSize());
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF frame = QRectF(QPointF(0, 0), size).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(style.frame == LabelFrame::None ? QPen(Qt::NoPen) : QPen(marker.borderColor, 1));
    p.setBrush(fill);
    if (style.frame == LabelFrame::RoundedRectangle) {
        p.drawRoundedRect(frame, 4, 4);
    } else {
        p.drawRect(frame);
    }
    const bool darkFill = qGray(fill.rgb()) < 128;
    p.setPen(darkFill ? Qt::white : Qt::black);
    p.setFont(font);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        p.drawText(QPointF(5, 2.5 + fm.ascent() + i * fm.lineSpacing()), lines[i]);
    }
    p.end();
    entry.pixmap = pixmap;
    return entry.pixmap;
}

void Renderer::drawLabels(QPainter& painter, const Map& map, const Viewport& view)
{
    const MarkerLabelStyle& style = map.labelStyle();
    if (!style.visible) {
        return;
    }
    m_layout.reset(view.size);
    const qreal dpr = view.devicePixelRatio;
    auto placeOne = [&](const DrawnMarker& d, bool always) {
        const Marker* m = map.marker(d.handle);
        if (!m || labelLines(m->description).isEmpty()) {
            return;
        }
        const QPixmap& pixmap = label(d.handle, *m, d.handle == m_hovered, style, dpr);
        const auto candidates =
            labelCandidates(style.placement, d.rect, pixmap.deviceIndependentSize());
        int chosen = m_layout.place(candidates);
        if (chosen < 0 && always) {
            m_layout.force(candidates[0]);
            chosen = 0;
        }
        if (chosen >= 0) {
            painter.drawPixmap(candidates[static_cast<std::size_t>(chosen)].topLeft(), pixmap);
            ++m_stats.labelsDrawn;
        }
    };
    // The user's own label first, so that it is always shown; then front to back.
    for (const DrawnMarker& d : m_drawn) {
        if (d.handle == m_own) {
            placeOne(d, true);
        }
    }
    for (auto it = m_drawn.rbegin(); it != m_drawn.rend(); ++it) {
        if (it->handle != m_own) {
            placeOne(*it, false);
        }
    }
    if (m_labels.size() > 2 * static_cast<qsizetype>(m_drawn.size()) + 256) {
        for (auto it = m_labels.begin(); it != m_labels.end();) {
            it = m_frame - it->lastFrame > 120 ? m_labels.erase(it) : std::next(it);
        }
    }
}

MarkerHandle Renderer::markerAt(QPointF point) const
{
    for (auto it = m_drawn.rbegin(); it != m_drawn.rend(); ++it) {
        if (it->rect.contains(point)) {
            return it->handle;
        }
    }
    return {};
}

} // namespace skelvane::map

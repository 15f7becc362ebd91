/*
 * Records the non-transparent pixels of a premultiplied 32-bit layer as horizontal runs and blends
 * them back onto an image target without going through QPainter's drawing. append scans a span of
 * one scan line and stores each run's pixels contiguously in m_pixels, along with the run's row,
 * start column, length and offset. blend composes source-over directly into the target's bytes for
 * the runs inside an area. Runs must be appended in non-decreasing y, because blend finds its
 * first row by binary search.
 */
#include "skelvane/map/InkRuns.h"

#include <QPainter>

#include <algorithm>

namespace skelvane::map {

namespace {

// x * a / 255 on each of the four channels, rounded as the raster engine rounds it.
inline QRgb byteMul(QRgb x, uint a)
{
    // Red and blue are worked together in t, and alpha and green in x, with 8 spare bits between
    // the channels. Adding t>>8 plus 0x80 before the shift divides by 255 with rounding. For a
    // channel of 255 and a=128: 32640, +127 +128 = 32895, >>8 = 128.
    uint t = (x & 0xff00ffu) * a;
    t = (t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8;
    t &= 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a;
    x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u);
    x &= 0xff00ff00u;
    return x | t;
}

} // namespace

void InkRuns::clear()
{
    m_runs.clear();
    m_pixels.clear();
}

void InkRuns::append(const QImage& layer, int y, int x0, int x1)
{
    const auto* line = reinterpret_cast<const QRgb*>(layer.constScanLine(y));
    x0 = std::max(x0, 0);
    x1 = std::min(x1, layer.width());
    for (int x = x0; x < x1;) {
        if (line[x] == 0) { // premultiplied: transparent is all zero
            ++x;
            continue;
        }
        const int start = x;
        while (x < x1 && line[x] != 0) {
            ++x;
        }
        m_pixels.insert(m_pixels.end(), line + start, line + x);
        // A run cut only by the edge of the scanned span goes on from the last one.
        if (!m_runs.empty() && m_runs.back().y == y &&
            m_runs.back().x + m_runs.back().length == start) {
            m_runs.back().length += x - start;
        } else {
            // first is the index in m_pixels of the run's first pixel, which is the pixels just
            // inserted.
            m_runs.push_back({y, start, x - start, m_pixels.size() - std::size_t(x - start)});
        }
    }
}

bool InkRuns::canBlend(QPainter& painter, qreal devicePixelRatio)
{
    QPaintDevice* device = painter.device();
    // The direct write is only used for an unclipped, untransformed, fully opaque SourceOver paint
    // onto an unshared 32-bit image at the same pixel ratio; on false, the caller has to paint
    // through QPainter.
    if (!device || device->devType() != QInternal::Image || painter.hasClipping() ||
        !painter.worldTransform().isIdentity() || painter.opacity() != 1.0 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver) {
        return false;
    }
    const auto* target = static_cast<const QImage*>(device);
    return (target->format() == QImage::Format_ARGB32_Premultiplied ||
            target->format() == QImage::Format_RGB32) &&
           target->isDetached() && target->devicePixelRatio() == devicePixelRatio;
}

bool InkRuns::blend(QPainter& painter, QRect area, QPoint at, qreal devicePixelRatio) const
{
    if (!canBlend(painter, devicePixelRatio)) {
        return false;
    }
    auto* target = static_cast<QImage*>(painter.device());
    // What lands on the target.
    area = area.intersected(target->rect().translated(-at));
    // An area that lies wholly off the target has nothing to draw, yet counts as handled.
    if (area.isEmpty()) {
        return true;
    }
    // Taken once: each writable scan line of an image checks whether it is shared.
    uchar* const bits = target->bits();
    const qsizetype bytesPerLine = target->bytesPerLine();
    // The first run on the area's top row or below, found by binary search because runs are sorted
    // by y.
    auto run = std::lower_bound(m_runs.begin(), m_runs.end(), area.top(),
                                [](const Run& r, int y) { return r.y < y; });
    for (; run != m_runs.end() && run->y <= area.bottom(); ++run) {
        const int from = std::max(run->x, area.left());
        const int to = std::min(run->x + run->length, area.right() + 1);
        if (from >= to) {
            continue;
        }
        // src is shifted back by run->x, so it is indexed by the same column x as dst.
        const QRgb* src = m_pixels.data() + run->first - run->x;
        auto* dst = reinterpret_cast<QRgb*>(bits + (run->y + at.y()) * bytesPerLine) + at.x();
        for (int x = from; x < to; ++x) {
            const QRgb s = src[x];
            const uint alpha = qAlpha(s);
            // Premultiplied source-over gives s + dst × (255 − alpha) / 255: opaque pixels replace
            // the target, and pixels with zero alpha leave it unchanged.
            if (alpha == 255) {
                dst[x] = s;
            } else if (alpha != 0) {
                dst[x] = s + byteMul(dst[x], 255 - alpha);
            }
        }
    }
    return true;
}

} // namespace skelvane::map

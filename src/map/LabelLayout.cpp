#include "skelvane/map/LabelLayout.h"

#include <cmath>

namespace skelvane::map {

void LabelLayout::reset(QSize area)
{
    m_area = area;
    for (auto& cell : m_cells) {
        cell.clear(); // keep the buckets' storage for the next frame
    }
}

template <typename F> void LabelLayout::forCells(const QRectF& rect, F f) const
{
    const int x0 = static_cast<int>(std::floor(rect.left() / kCell));
    const int x1 = static_cast<int>(std::floor(rect.right() / kCell));
    const int y0 = static_cast<int>(std::floor(rect.top() / kCell));
    const int y1 = static_cast<int>(std::floor(rect.bottom() / kCell));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            if (!f((y + 1024) * 4096 + (x + 1024))) {
                return;
            }
        }
    }
}

bool LabelLayout::isFree(const QRectF& rect) const
{
    bool free = true;
    forCells(rect, [&](int cell) {
        const auto it = m_cells.constFind(cell);
        if (it != m_cells.constEnd()) {
            for (const QRectF& other : *it) {
                if (other.intersects(rect)) {
                    free = false;
                    return false;
                }
            }
        }
        return true;
    });
    return free;
}

void LabelLayout::take(const QRectF& rect)
{
    forCells(rect, [&](int cell) {
        m_cells[cell].push_back(rect);
        return true;
    });
}

int LabelLayout::place(std::span<const QRectF> candidates)
{
    const QRectF area(QPointF(0, 0), m_area);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].intersects(area) && isFree(candidates[i])) {
            take(candidates[i]);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void LabelLayout::force(const QRectF& rect)
{
    take(rect);
}

} // namespace skelvane::map

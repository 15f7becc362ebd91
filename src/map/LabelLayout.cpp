/*
 * Places map labels without overlap by keeping a grid of square cells, kCell pixels wide, over the
 * drawing area. Each cell lists the taken boxes that reach into it. reset must run before each
 * frame's placements: it sizes the grid to the area and empties every cell. place tries candidate
 * rectangles in order and takes the first one that reaches into the area and overlaps no taken
 * box, while force takes a rectangle unconditionally. isFree and take map a box to the same
 * clamped cell range, so a box is only checked in cells where a colliding box would have been
 * stored.
 */
#include "skelvane/map/LabelLayout.h"

#include <algorithm>

namespace skelvane::map {

void LabelLayout::reset(QSize area)
{
    m_area = area;
    // Ceiling division: an area one pixel wider than a multiple of kCell gets one more column, and
    // an empty area still gets one cell.
    const int columns = std::max(1, (area.width() + kCell - 1) / kCell);
    const int rows = std::max(1, (area.height() + kCell - 1) / kCell);
    if (columns != m_columns || rows != m_rows) {
        m_columns = columns;
        m_rows = rows;
        // The grid is rebuilt only when its shape changes; otherwise the existing cells are
        // reused.
        m_cells.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), {});
    }
    for (auto& cell : m_cells) {
        cell.clear(); // keep the cells' storage for the next frame
    }
}

LabelLayout::Box LabelLayout::boxOf(const QRectF& rect)
{
    // Normalises rectangles with a negative width or height, so left <= right and top <= bottom
    // for every Box.
    return {std::min(rect.left(), rect.right()), std::min(rect.top(), rect.bottom()),
            std::max(rect.left(), rect.right()), std::max(rect.top(), rect.bottom())};
}

LabelLayout::CellRange LabelLayout::cellsOf(const Box& box) const
{
    // Clamping keeps the ranges of two overlapping rectangles overlapping.
    const auto cell = [](double v, int count) {
        // Negative coordinates and NaN fall into the first cell.
        if (!(v >= 0)) {
            return 0;
        }
        // Coordinates past the grid go to the last cell, so boxes that stick out of the area are
        // stored in and checked against the border cells; the comparison also keeps huge values
        // away from the integer cast.
        return v >= static_cast<double>(count) * kCell ? count - 1 : static_cast<int>(v) / kCell;
    };
    return {cell(box.left, m_columns), cell(box.top, m_rows), cell(box.right, m_columns),
            cell(box.bottom, m_rows)};
}

bool LabelLayout::isFree(const Box& box) const
{
    const CellRange range = cellsOf(box);
    for (int y = range.y0; y <= range.y1; ++y) {
        const auto row = static_cast<std::size_t>(y) * static_cast<std::size_t>(m_columns);
        for (int x = range.x0; x <= range.x1; ++x) {
            // A box spanning several cells is stored in each of them, so the same pair may be
            // compared more than once; the answer is the same.
            for (const Box& other : m_cells[row + static_cast<std::size_t>(x)]) {
                // Overlap of a non-empty area: labels that only touch do not collide.
                if (other.left < box.right && box.left < other.right && other.top < box.bottom &&
                    box.top < other.bottom) {
                    return false;
                }
            }
        }
    }
    return true;
}

void LabelLayout::take(const Box& box)
{
    const CellRange range = cellsOf(box);
    for (int y = range.y0; y <= range.y1; ++y) {
        const auto row = static_cast<std::size_t>(y) * static_cast<std::size_t>(m_columns);
        for (int x = range.x0; x <= range.x1; ++x) {
            m_cells[row + static_cast<std::size_t>(x)].push_back(box);
        }
    }
}

int LabelLayout::place(std::span<const QRectF> candidates)
{
    const Box area{0, 0, static_cast<double>(m_area.width()), static_cast<double>(m_area.height())};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Box box = boxOf(candidates[i]);
        // Only candidates with an area that reaches into the map.
        if (!(box.left < box.right && box.top < box.bottom) || !(box.left < area.right) ||
            !(area.left < box.right) || !(box.top < area.bottom) || !(area.top < box.bottom)) {
            continue;
        }
        if (isFree(box)) {
            take(box);
            // The result is the index of the candidate that was taken, or -1 when none fits.
            return static_cast<int>(i);
        }
    }
    return -1;
}

void LabelLayout::force(const QRectF& rect)
{
    // Skips the area and overlap checks: the rectangle is reserved even if it collides, and later
    // candidates must avoid it.
    take(boxOf(rect));
}

} // namespace skelvane::map

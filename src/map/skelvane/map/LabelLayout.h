#pragma once
// Greedy label placement: labels are offered in priority order and each takes the first of
// its candidate rectangles that overlaps no label placed before it. A uniform grid over the
// area keeps each test to the few labels nearby. Lives on the UI thread; reused from frame to
// frame, so that a frame allocates nothing once the grid has grown to the map's crowding.

#include <QRectF>
#include <QSize>

#include <span>
#include <vector>

namespace skelvane::map {

class LabelLayout
{
public:
    void reset(QSize area);
    // The first candidate that is free (and touches the area), now taken; or -1.
    int place(std::span<const QRectF> candidates);
    // Takes a rectangle whatever it covers (a label that must always be shown).
    void force(const QRectF& rect);

private:
    // A taken rectangle by its edges, as QRectF::intersects compares them.
    struct Box
    {
        double left;
        double top;
        double right;
        double bottom;
    };
    struct CellRange
    {
        int x0;
        int y0;
        int x1;
        int y1;
    };
    static Box boxOf(const QRectF& rect);
    CellRange cellsOf(const Box& box) const;
    bool isFree(const Box& box) const;
    void take(const Box& box);

    static constexpr int kCell = 64;
    QSize m_area;
    int m_columns = 0;
    int m_rows = 0;
    // Cells row by row; rectangles reaching past the area are kept in its border cells, so
    // that two rectangles that overlap always share a cell.
    std::vector<std::vector<Box>> m_cells;
};

} // namespace skelvane::map

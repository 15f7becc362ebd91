#pragma once
// Greedy label placement: labels are offered in priority order and each takes the first of
// its candidate rectangles that overlaps no label placed before it. A uniform grid keeps each
// test to the few labels nearby. Lives on the UI thread; reused from frame to frame.

#include <QHash>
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
    bool isFree(const QRectF& rect) const;
    void take(const QRectF& rect);
    template <typename F> void forCells(const QRectF& rect, F f) const;

    static constexpr int kCell = 64;
    QSize m_area;
    QHash<int, std::vector<QRectF>> m_cells;
};

} // namespace skelvane::map

#pragma once
// The inked pixels of a mostly transparent layer (thin route lines across the view), copied out
// of it as runs along its rows and blended over the map by those runs alone. UI thread.

#include <QImage>
#include <QPoint>
#include <QRect>

#include <vector>

class QPainter;

namespace skelvane::map {

class InkRuns
{
public:
    // Pixels x .. x + length - 1 of row y of the layer (device pixels), none transparent;
    // their colours from `first` on in pixels().
    struct Run
    {
        int y;
        int x;
        int length;
        std::size_t first;
    };

    void clear();
    // Appends the runs of `layer` (premultiplied ARGB) in row y between x0 and x1 (excluded).
    // Called row by row in increasing order, it keeps the runs ordered by row.
    void append(const QImage& layer, int y, int x0, int x1);

    const std::vector<Run>& runs() const { return m_runs; }
    const std::vector<QRgb>& pixels() const { return m_pixels; }

    // Blends the runs that fall in `area` (layer pixels) over the image the painter draws into,
    // layer pixel (0, 0) at device pixel `at`, with the arithmetic of the raster engine's
    // source-over for premultiplied pixels, so that the result is the same as drawing that part
    // of the layer with the painter. Returns false, and draws nothing, where the painter's
    // target cannot be written directly: not an image of 32-bit pixels, or drawn through a
    // clip, a transform, an opacity or another composition.
    bool blend(QPainter& painter, QRect area, QPoint at, qreal devicePixelRatio) const;
    // Whether blend() can write into what the painter draws on.
    static bool canBlend(QPainter& painter, qreal devicePixelRatio);

private:
    // Apart from the layer, where they lie a few to a row across megabytes: read from it at
    // each frame, they cost a cache miss a run.
    std::vector<Run> m_runs;
    std::vector<QRgb> m_pixels;
};

} // namespace skelvane::map

#pragma once
// The overlays drawn above the shapes: graticule with its edge labels, scale bar, centre
// reticle and the tile source's attribution. Lives on the UI thread; owns the cached
// pixmaps of the graticule labels.

#include "skelvane/map/Map.h"
#include "skelvane/map/Viewport.h"

#include <QHash>
#include <QPixmap>
#include <QString>

class QPainter;

namespace skelvane::map {

Qt::PenStyle toQtPenStyle(PenStyle style);

// Spacing of graticule lines in degrees for a view: the finest step of the 1-2-5 series (and
// 15/30/45 for large steps) that keeps lines at least minPixels apart.
double graticuleStep(double zoom, double minPixels = 90.0);
// A graticule label in decimal degrees with as many decimals as the step needs.
QString graticuleLabel(double degrees, double step);
// A scale bar length in metres (1-2-5 series) and its text for the given units.
struct ScaleBarLength
{
    double pixels = 0;
    QString text;
};
ScaleBarLength scaleBarLength(double metresPerPixel, double maxPixels, MeasurementSystem units);

class MapOverlays
{
public:
    void drawGraticule(QPainter& painter, const Viewport& view, const GraticuleSettings& settings);
    void drawScaleBar(QPainter& painter, const Viewport& view, const ScaleBarSettings& settings);
    void drawReticle(QPainter& painter, const Viewport& view, const ViewSettings& settings);
    // The attribution in the lower right corner, and a message in the middle when the source
    // cannot serve tiles.
    void drawAttribution(QPainter& painter, const Viewport& view, const QString& attribution,
                         const QString& message);

private:
    const QPixmap& labelPixmap(const QString& text, const GraticuleSettings& settings, qreal dpr);

    QHash<QString, QPixmap> m_labels;
};

} // namespace skelvane::map

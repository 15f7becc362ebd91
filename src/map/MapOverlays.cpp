/*
 * Draws the map's screen overlays with a QPainter: a latitude/longitude graticule with edge
 * labels, a scale bar, a centre reticle, and an attribution strip with an optional message box.
 * Free functions work out the numbers. graticuleStep picks the grid spacing for a zoom,
 * graticuleLabel prints a degree value with just enough decimals, and scaleBarLength rounds the
 * bar to 1, 2 or 5 times a power of ten. Each MapOverlays draw call saves and restores the
 * painter, so they can run in any order. Graticule labels are rendered once into pixmaps kept in
 * m_labels.
 */
#include "skelvane/map/MapOverlays.h"

#include "skelvane/map/WebMercator.h"

#include <QFontMetricsF>
#include <QPainter>

#include <array>
#include <cmath>

namespace skelvane::map {

namespace {} // namespace

// Solid, and any value not listed, falls through to Qt::SolidLine.
Qt::PenStyle toQtPenStyle(PenStyle style)
{
    switch (style) {
    case PenStyle::Dash:
        return Qt::DashLine;
    case PenStyle::Dot:
        return Qt::DotLine;
    case PenStyle::DashDot:
        return Qt::DashDotLine;
    case PenStyle::Solid:
        break;
    }
    return Qt::SolidLine;
}

namespace {

// Sizes are set in pixels, not points, so overlay text has the same pixel height as the fixed
// pixel offsets it sits beside.
QFont overlayFont(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

} // namespace

// Returns the smallest table step that puts at least minPixels between grid lines, or 180 when
// none does. pixelsPerDegree is the world width in pixels over 360°. With a 256-pixel tile at zoom
// 2 that is 1024/360 ≈ 2.84 px per degree, so for 100 pixels 30 gives 85 and fails, and 45 gives
// 128 and is chosen.
double graticuleStep(double zoom, double minPixels)
{
    const double pixelsPerDegree = kTileSize * std::exp2(zoom) / 360.0;
    static constexpr std::array<double, 20> steps = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1,
                                                     0.2,   0.25,  0.5,   1,    2,    5,    10,
                                                     15,    20,    30,    45,   90,   180};
    for (const double step : steps) {
        if (step * pixelsPerDegree >= minPixels) {
            return step;
        }
    }
    return steps.back();
}

// Adds decimals until step times 10^decimals is whole, up to three. For 0.25, 2.5 is not whole and
// 25 is, so two decimals.
QString graticuleLabel(double degrees, double step)
{
    int decimals = 0;
    while (decimals < 3 && std::abs(step * std::pow(10, decimals) -
                                    std::round(step * std::pow(10, decimals))) > 1e-9) {
        ++decimals;
    }
    // Values within 1e-9 of zero print as 0, so rounding noise never shows as "-0".
    const double value = std::abs(degrees) < 1e-9 ? 0.0 : degrees;
    return QString::number(value, 'f', decimals);
}

// The big unit (km, NM or mi) is used once maxPixels spans at least one of it. Otherwise m or ft
// is used. Example: 10 m/px times 140 px gives 1400 m, which is 1.4 km, so the magnitude is 1.
// Both 5 and 2 exceed 1.4, so nice is 1, and the bar is 1000/10 = 100 px labelled "1 km".
ScaleBarLength scaleBarLength(double metresPerPixel, double maxPixels, MeasurementSystem units)
{
    double unitMetres = 1000.0;
    QString big = QStringLiteral("km"), small = QStringLiteral("m");
    double smallMetres = 1.0;
    if (units == MeasurementSystem::Nautical) {
        unitMetres = 1852.0;
        big = QStringLiteral("NM");
        small = QStringLiteral("ft");
        smallMetres = 0.3048;
    } else if (units == MeasurementSystem::Imperial) {
        unitMetres = 1609.344;
        big = QStringLiteral("mi");
        small = QStringLiteral("ft");
        smallMetres = 0.3048;
    }
    const double maxMetres = metresPerPixel * maxPixels;
    const bool useBig = maxMetres >= unitMetres;
    const double unit = useBig ? unitMetres : smallMetres;
    const double maxUnits = maxMetres / unit;
    const double magnitude = std::pow(10.0, std::floor(std::log10(maxUnits)));
    double nice = magnitude;
    for (const double m : {5.0, 2.0, 1.0}) {
        if (m * magnitude <= maxUnits) {
            nice = m * magnitude;
            break;
        }
    }
    // 'g' with six significant digits prints 0.5 as "0.5" and 20 as "20", without trailing zeros.
    return {nice * unit / metresPerPixel,
            QStringLiteral("%1 %2").arg(QString::number(nice, 'g', 6), useBig ? big : small)};
}

// The key holds everything that changes the image, including dpr, so the pixmap is drawn at device
// resolution. The returned reference is only good until the next insert into m_labels, so callers
// use it before asking for another label.
const QPixmap& MapOverlays::labelPixmap(const QString& text, const GraticuleSettings& settings,
                                        qreal dpr)
{
    const QString key = text + u'|' + QString::number(settings.labelColor.rgba()) + u'|' +
                        QString::number(settings.labelBold) + u'|' + QString::number(dpr);
    auto it = m_labels.find(key);
    if (it != m_labels.end()) {
        return *it;
    }
    const QFont font = overlayFont(11, settings.labelBold);
    const QFontMetricsF fm(font);
    // Four pixels of width and two of height leave room for the halo strokes offset by 0.8.
    const QSizeF size(fm.horizontalAdvance(text) + 4, fm.height() + 2);
    QPixmap pixmap((size * dpr).toSize());
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setFont(font);
    // A dark halo keeps yellow labels readable over light imagery.
    p.setPen(QColor(0, 0, 0, 200));
    for (const QPointF d : {QPointF(1, 1), QPointF(-1, -1), QPointF(1, -1), QPointF(-1, 1)}) {
        p.drawText(QPointF(2, fm.ascent() + 1) + d * 0.8, text);
    }
    p.setPen(settings.labelColor);
    p.drawText(QPointF(2, fm.ascent() + 1), text);
    p.end();
    // Past 512 entries the whole cache is emptied, which bounds memory when labels keep changing.
    if (m_labels.size() > 512) {
        m_labels.clear();
    }
    return *m_labels.insert(key, pixmap);
}

void MapOverlays::drawGraticule(QPainter& painter, const Viewport& view,
                                const GraticuleSettings& settings)
{
    if (!settings.visible) {
        return;
    }
    const double step = graticuleStep(view.zoom);
    const double w = view.size.width(), h = view.size.height();
    const GeoRect bounds = view.geoBounds(0);
    const QPointF c = view.centreWorld();
    const double world = view.worldSize();
    // World coordinates are in world widths, so half the screen width in pixels is divided by
    // world. These edges are not wrapped, so meridians past ±180° are still found when the view
    // crosses the antimeridian.
    const double westX = c.x() - w / 2.0 / world; // unwrapped world x of the left edge
    const double eastX = c.x() + w / 2.0 / world;

    QColor lineColor = settings.lineColor();
    lineColor.setAlpha(200);
    QPen pen(lineColor, settings.lineWidth, toQtPenStyle(settings.penStyle));
    pen.setCosmetic(true);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(pen);

    struct Tick
    {
        double at;
        QString text;
    };
    std::vector<Tick> meridians, parallels;
    const double lonFrom = std::ceil(worldXToLon(westX) / step) * step;
    // Longitudes run in unwrapped space. The cap of 400 lines guards against a tiny step or a huge
    // view.
    for (double lon = lonFrom; lonToWorldX(lon) <= eastX && meridians.size() < 400; lon += step) {
        // Rounding to a whole pixel, plus the 0.5 below, puts each one-pixel cosmetic line on a
        // pixel centre, so it stays sharp with antialiasing off.
        const double x = std::round((lonToWorldX(lon) - c.x()) * world + w / 2.0);
        // Wraps the label into [-180, 180): 190 gives fmod(370, 360) = 10, then -170. For -200,
        // fmod gives -20, which becomes 340 and then 160.
        double shown = std::fmod(lon + 180.0, 360.0);
        shown = (shown < 0 ? shown + 360.0 : shown) - 180.0;
        painter.drawLine(QPointF(x + 0.5, 0), QPointF(x + 0.5, h));
        meridians.push_back({x, graticuleLabel(shown, step)});
    }
    // Parallels come from the geographic bounds, from the first multiple of step at or above the
    // south edge.
    const double latFrom = std::ceil(bounds.south / step) * step;
    for (double lat = latFrom; lat <= bounds.north && parallels.size() < 400; lat += step) {
        const double y = std::round((latToWorldY(lat) - c.y()) * world + h / 2.0);
        painter.drawLine(QPointF(0, y + 0.5), QPointF(w, y + 0.5));
        parallels.push_back({y, graticuleLabel(lat, step)});
    }
    const qreal dpr = view.devicePixelRatio;
    // Labels are drawn after every line so that no grid line crosses a label.
    for (const Tick& t : meridians) {
        const QPixmap& label = labelPixmap(t.text, settings, dpr);
        const QSizeF s = label.deviceIndependentSize();
        const double x = std::round(t.at - s.width() / 2);
        if (settings.labelsTop) {
            painter.drawPixmap(QPointF(x, 2), label);
        }
        if (settings.labelsBottom) {
            painter.drawPixmap(QPointF(x, h - s.height() - 2), label);
        }
    }
    for (const Tick& t : parallels) {
        const QPixmap& label = labelPixmap(t.text, settings, dpr);
        const QSizeF s = label.deviceIndependentSize();
        const double y = std::round(t.at - s.height() / 2);
        if (settings.labelsLeft) {
            painter.drawPixmap(QPointF(2, y), label);
        }
        if (settings.labelsRight) {
            painter.drawPixmap(QPointF(w - s.width() - 2, y), label);
        }
    }
    painter.restore();
}

// Uses metres per pixel at the centre latitude, with the bar at most 140 px. It sits 16 px from
// the left edge and 28 px above the bottom.
void MapOverlays::drawScaleBar(QPainter& painter, const Viewport& view,
                               const ScaleBarSettings& settings)
{
    if (!settings.visible) {
        return;
    }
    const ScaleBarLength bar =
        scaleBarLength(metresPerPixel(view.centre.lat, view.zoom), 140.0, settings.units);
    const QPointF origin(16, view.size.height() - 28);
    const QFont font = overlayFont(11, true);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(font);
    auto draw = [&](QPointF offset, const QColor& colour) {
        const QPointF o = origin + offset;
        painter.setPen(QPen(colour, 2));
        painter.drawLine(o, o + QPointF(bar.pixels, 0));
        painter.drawLine(o + QPointF(0, -6), o + QPointF(0, 0));
        painter.drawLine(o + QPointF(bar.pixels, -6), o + QPointF(bar.pixels, 0));
        painter.drawText(o + QPointF(4, -5), bar.text);
    };
    // The shadow is drawn first, one pixel down and right, so the coloured bar lies on top.
    if (settings.shadow) {
        draw(QPointF(1, 1), QColor(0, 0, 0, 160));
    }
    draw(QPointF(0, 0), settings.color);
    painter.restore();
}

// Four 2-pixel arms run from 4 to 14 px out, leaving the exact centre clear. The centre is rounded
// to a whole pixel.
void MapOverlays::drawReticle(QPainter& painter, const Viewport& view, const ViewSettings& settings)
{
    if (!settings.reticle) {
        return;
    }
    const QPointF c(std::round(view.size.width() / 2.0), std::round(view.size.height() / 2.0));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(settings.reticleColor, 2));
    constexpr double gap = 4, arm = 14;
    painter.drawLine(c + QPointF(-arm, 0), c + QPointF(-gap, 0));
    painter.drawLine(c + QPointF(gap, 0), c + QPointF(arm, 0));
    painter.drawLine(c + QPointF(0, -arm), c + QPointF(0, -gap));
    painter.drawLine(c + QPointF(0, gap), c + QPointF(0, arm));
    painter.restore();
}

// The attribution goes in a translucent box flush with the bottom-right corner. The message is
// centred 40 px from the top in a dark rounded box. Antialiasing is switched on only for the
// rounded box, and restore undoes it.
void MapOverlays::drawAttribution(QPainter& painter, const Viewport& view,
                                  const QString& attribution, const QString& message)
{
    painter.save();
    if (!attribution.isEmpty()) {
        const QFont font = overlayFont(10, false);
        const QFontMetricsF fm(font);
        const QSizeF size(fm.horizontalAdvance(attribution) + 8, fm.height() + 2);
        const QRectF box(
            QPointF(view.size.width() - size.width(), view.size.height() - size.height()), size);
        painter.fillRect(box, QColor(255, 255, 255, 170));
        painter.setFont(font);
        painter.setPen(QColor(40, 40, 40));
        painter.drawText(box, Qt::AlignCenter, attribution);
    }
    if (!message.isEmpty()) {
        const QFont font = overlayFont(13, true);
        const QFontMetricsF fm(font);
        const QSizeF size(fm.horizontalAdvance(message) + 24, fm.height() + 14);
        const QRectF box(QPointF((view.size.width() - size.width()) / 2, 40), size);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 190));
        painter.drawRoundedRect(box, 6, 6);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, message);
    }
    painter.restore();
}

} // namespace skelvane::map

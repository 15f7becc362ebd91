// The map over a crowd, drawn offscreen: the cached, pre-turned sprites against the picture
// turned directly; markers left out zoomed out under one drawn on the same few pixels, which
// neither the picture nor a click may show; the hovered marker's label shown where there was no
// room for it.
#include "skelvane/map/Map.h"
#include "skelvane/map/MarkerSprites.h"
#include "skelvane/map/Renderer.h"
#include "skelvane/map/TileLayer.h"
#include "skelvane/map/Viewport.h"
#include "skelvane/map/WebMercator.h"

#include <QPainter>
#include <QtTest>

#include <algorithm>
#include <cmath>

using namespace skelvane::map;
using skelvane::core::GeoPoint;

namespace {

const QColor kSea = BasemapStyle().sea;

QImage render(Renderer& renderer, const Map& map, const Viewport& view)
{
    QImage image(view.size * view.devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(view.devicePixelRatio);
    image.fill(Qt::black);
    QPainter painter(&image);
    renderer.paint(painter, map, view);
    return image;
}

Viewport viewAt(GeoPoint centre, double zoom, QSize size = {200, 200})
{
    Viewport v;
    v.centre = centre;
    v.zoom = zoom;
    v.size = size;
    return v;
}

void prepare(Map& map)
{
    map.setIcons(mesIcones());
    map.setReticle(false);
}

int channelGap(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// Pixels inside `area` that differ between the two pictures by more than `tolerance` in some
// channel.
int differingPixels(const QImage& a, const QImage& b, const QRect& area, int tolerance)
{
    int differing = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            differing += channelGap(a.pixel(x, y), b.pixel(x, y)) > tolerance ? 1 : 0;
        }
    }
    return differing;
}

// A position at whole world pixels plus a fraction, at a zoom.
GeoPoint atWorldPixel(QPointF pixel, double zoom)
{
    const double world = kTileSize * std::exp2(zoom);
    return {worldYToLat(pixel.y() / world), worldXToLon(pixel.x() / world)};
}

} // namespace

class TestCrowdedMap : public QObject
{
    Q_OBJECT
private slots:
    void cachedSpriteMatchesTheDirectlyTurnedPicture_data();
    void cachedSpriteMatchesTheDirectlyTurnedPicture();
    void clickPicksTheMarkerDrawnOnTop_data();
    void clickPicksTheMarkerDrawnOnTop();
    void closeUpNothingIsLeftOut();
    void hoveredLabelShowsWithoutRoom();
};

void TestCrowdedMap::cachedSpriteMatchesTheDirectlyTurnedPicture_data()
{
    QTest::addColumn<int>("icon");
    QTest::addColumn<bool>("flat");
    QTest::addColumn<int>("angle");
    QTest::addColumn<double>("zoom");
    // Headings on a cached step and between steps (at most half a step from the cached one),
    // flat (tinted) and in the picture's own colours, zoomed out and close up.
    QTest::newRow("tinted airliner, north") << 9 << true << 0 << 4.0;
    QTest::newRow("tinted airliner, 33 degrees") << 9 << true << 33 << 4.0;
    QTest::newRow("tinted airliner, 92 degrees") << 9 << true << 92 << 6.0;
    QTest::newRow("tinted airliner, 197 degrees") << 9 << true << 197 << 10.0;
    QTest::newRow("tinted airliner, 358 degrees") << 9 << true << 358 << 4.0;
    QTest::newRow("own colours, 47 degrees") << 2 << false << 47 << 4.0;
    QTest::newRow("own colours, 272 degrees") << 2 << false << 272 << 10.0;
    QTest::newRow("airport sign, 124 degrees") << 0 << true << 124 << 4.0;
}

void TestCrowdedMap::cachedSpriteMatchesTheDirectlyTurnedPicture()
{
    QFETCH(int, icon);
    QFETCH(bool, flat);
    QFETCH(int, angle);
    QFETCH(double, zoom);
    Map map;
    prepare(map);
    const Viewport view = viewAt({45, 5}, zoom);
    const QColor tint(0, 128, 0);
    const MarkerHandle m = map.addMarker(45, 5);
    map.setIcon(m, icon);
    map.setIconStyle(m, flat ? IconStyle::Flat : IconStyle::Default);
    map.setColor(m, tint);
    map.setAngle(m, angle);
    Renderer renderer;
    const QImage cached = render(renderer, map, view);
    QCOMPARE(renderer.lastFrame().markersDrawn, 1);

    // Without any cache: the picture, tinted, turned about the marker's position straight onto
    // the sea, by the heading rounded to the cache's step of five degrees (at most half a step
    // from it).
    constexpr double kStep = 5.0;
    const double turned = std::round(angle / kStep) * kStep;
    QImage picture = loadMarkerPicture(mesIcones().at(icon), kDefaultMarkerSize.width());
    if (flat) {
        picture = recolour(picture, tint);
    }
    // The cache blits at whole pixels: its picture may sit half a pixel off the position.
    const auto direct = [&](QPointF shift) {
        QImage image(view.size, QImage::Format_ARGB32_Premultiplied);
        image.fill(kSea);
        QPainter p(&image);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(view.toScreen({45, 5}) + shift);
        p.rotate(turned);
        p.drawImage(QPointF(-picture.width() / 2.0, -picture.height() / 2.0), picture);
        return image;
    };
    const QRect area(QPoint(0, 0), view.size);
    QImage sea(view.size, QImage::Format_ARGB32_Premultiplied);
    sea.fill(kSea);
    const int drawn = differingPixels(cached, sea, area, 0);
    QVERIFY(drawn > 100); // the marker is there at all
    // Every pixel the same but for rounding (a picture turned one degree more differs in
    // hundreds).
    constexpr int kRounding = 2;
    int best = drawn;
    for (const QPointF shift :
         {QPointF(0, 0), QPointF(0.5, 0), QPointF(0, 0.5), QPointF(0.5, 0.5)}) {
        best = std::min(best, differingPixels(cached, direct(shift), area, kRounding));
    }
    QCOMPARE(best, 0);
}

void TestCrowdedMap::clickPicksTheMarkerDrawnOnTop_data()
{
    QTest::addColumn<bool>("lowerSelected");
    QTest::newRow("the lower marker left out") << false;
    QTest::newRow("a selected lower marker is drawn and picked") << true;
}

void TestCrowdedMap::clickPicksTheMarkerDrawnOnTop()
{
    QFETCH(bool, lowerSelected);
    const double zoom = 4;
    Map map;
    prepare(map);
    const Viewport view = viewAt({45, 5}, zoom);
    // Two markers of one cell, two pixels apart, and a third beside them in another cell, on
    // top of both.
    const double world = view.worldSize();
    const QPointF centrePx(lonToWorldX(5) * world, latToWorldY(45) * world);
    const QPointF cell(std::floor(centrePx.x() / kThinningCellPx) * kThinningCellPx,
                       std::floor(centrePx.y() / kThinningCellPx) * kThinningCellPx);
    const GeoPoint lowerAt = atWorldPixel(cell + QPointF(0.4, 1.5), zoom);
    const GeoPoint upperAt = atWorldPixel(cell + QPointF(2.6, 1.5), zoom);
    const GeoPoint besideAt = atWorldPixel(cell + QPointF(30.5, 1.5), zoom);
    const MarkerHandle lower = map.addMarker(lowerAt.lat, lowerAt.lon);
    const MarkerHandle upper = map.addMarker(upperAt.lat, upperAt.lon);
    const MarkerHandle beside = map.addMarker(besideAt.lat, besideAt.lon);
    const QColor colours[] = {QColor(255, 0, 0), QColor(0, 0, 255), QColor(255, 255, 0)};
    int i = 0;
    for (const MarkerHandle m : {lower, upper, beside}) {
        map.setIconStyle(m, IconStyle::Flat);
        map.setColor(m, colours[i++]);
    }
    map.setSelected(lower, lowerSelected);

    Renderer renderer;
    const QImage all = render(renderer, map, view);
    map.setVisible(lower, false);
    Renderer without;
    const bool lowerShows = render(without, map, view) != all;
    map.setVisible(lower, true);
    render(renderer, map, view);
    // The picture tells whether the lower marker is drawn: it is, when selected.
    QCOMPARE(lowerShows, lowerSelected);

    const QPointF lowerPx = view.toScreen(lowerAt);
    const QPointF upperPx = view.toScreen(upperAt);
    const QPointF besidePx = view.toScreen(besideAt);
    // Within the lower marker's square but left of the upper one's: only the lower one is there.
    const QPointF onlyLower = lowerPx - QPointF(kDefaultMarkerSize.width() / 2.0 - 0.5, 0);
    QVERIFY(upperPx.x() - kDefaultMarkerSize.width() / 2.0 > onlyLower.x());
    const MarkerHandle expected = lowerShows ? lower : MarkerHandle();
    QCOMPARE(map.topmostMarkerAt(view, onlyLower), expected);
    QCOMPARE(renderer.markerAt(onlyLower), expected);
    // Where the lower and upper squares overlap, the upper one (drawn above) is picked, and
    // the marker beside them, on top of both, where it reaches.
    QCOMPARE(map.topmostMarkerAt(view, (lowerPx + upperPx) / 2), upper);
    QCOMPARE(renderer.markerAt((lowerPx + upperPx) / 2), upper);
    QCOMPARE(map.topmostMarkerAt(view, besidePx), beside);
    QCOMPARE(map.topmostMarkerAt(view, besidePx - QPointF(10, 0)), beside);
}

void TestCrowdedMap::closeUpNothingIsLeftOut()
{
    // From zoom 8 on, every marker is drawn and can be picked, however close to another.
    const double zoom = 8;
    Map map;
    prepare(map);
    const Viewport view = viewAt({45, 5}, zoom);
    const QPointF centrePx(lonToWorldX(5) * view.worldSize(), latToWorldY(45) * view.worldSize());
    const GeoPoint lowerAt = atWorldPixel(centrePx, zoom);
    const GeoPoint upperAt = atWorldPixel(centrePx + QPointF(1, 0), zoom);
    const MarkerHandle lower = map.addMarker(lowerAt.lat, lowerAt.lon);
    const MarkerHandle upper = map.addMarker(upperAt.lat, upperAt.lon);
    Renderer renderer;
    const QImage all = render(renderer, map, view);
    QCOMPARE(renderer.lastFrame().markersDrawn, 2);
    const QPointF onlyLower =
        view.toScreen(lowerAt) - QPointF(kDefaultMarkerSize.width() / 2.0 - 0.5, 0);
    QCOMPARE(map.topmostMarkerAt(view, onlyLower), lower);
    QCOMPARE(renderer.markerAt(onlyLower), lower);
    map.setVisible(lower, false);
    Renderer without;
    QVERIFY(render(without, map, view) != all);
    QCOMPARE(map.topmostMarkerAt(view, view.toScreen(upperAt)), upper);
}

void TestCrowdedMap::hoveredLabelShowsWithoutRoom()
{
    // A crowd of labelled markers, four pixels apart: the backmost one's label finds no room
    // (zoomed out, the placement has given up long before it). Hovered, it shows anyway, in the
    // hover colour.
    const QColor hover(0, 128, 0);
    for (const double zoom : {10.0, 5.0}) {
        Map map;
        prepare(map);
        const Viewport view = viewAt({45, 5}, zoom, {400, 300});
        const QPointF centre = view.toScreen({45, 5});
        std::vector<MarkerHandle> crowd;
        for (int i = 0; i < 100; ++i) {
            const GeoPoint at = view.toGeo(centre + QPointF(i % 10 * 4 - 18, i / 10 * 4 - 18));
            const MarkerHandle m = map.addMarker(at.lat, at.lon);
            map.setIcon(m, 9);
            map.setHoverColor(m, hover);
            map.setDescription(m, QStringLiteral("TRAFFIC %1\r\nALT 3000ft").arg(i));
            crowd.push_back(m);
        }
        const MarkerHandle back = crowd.front();
        const QPointF backAt = view.toScreen(map.marker(back)->position);
        // Hover-coloured pixels away from the hovered icon itself: its label's.
        const auto labelPixels = [&](const QImage& image) {
            int n = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const bool onIcon =
                        std::abs(x - backAt.x()) < 24 && std::abs(y - backAt.y()) < 24;
                    n += !onIcon && image.pixelColor(x, y) == hover ? 1 : 0;
                }
            }
            return n;
        };
        Renderer renderer;
        render(renderer, map, view);
        const int labelsUnhovered = renderer.lastFrame().labelsDrawn;
        QVERIFY(labelsUnhovered < 50);
        renderer.setHoveredMarker(back);
        const QImage hovered = render(renderer, map, view);
        QVERIFY2(labelPixels(hovered) > 200, qPrintable(QStringLiteral("zoom %1").arg(zoom)));
        // The others are placed as before, and the back one's label had no room among them:
        // it is one label more than without the hover.
        QCOMPARE(renderer.lastFrame().labelsDrawn, labelsUnhovered + 1);
    }
}

QTEST_MAIN(TestCrowdedMap)
#include "tst_crowded_map.moc"

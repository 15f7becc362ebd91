// The renderer drawn offscreen, checked with pixel probes: marker colours and rotation, labels
// beside their markers and apart from each other, hidden markers, a route across the 180th
// meridian, graticule labels, the offline basemap and the parent tile drawn while a tile loads.
#include "skelvane/map/InkRuns.h"
#include "skelvane/map/Map.h"
#include "skelvane/map/MarkerSprites.h"
#include "skelvane/map/Renderer.h"
#include "skelvane/map/TileLayer.h"
#include "skelvane/map/TileSources.h"
#include "skelvane/map/WebMercator.h"

#include <QPainter>
#include <QThreadPool>
#include <QtTest>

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

// A bare model: no reticle, scale bar or graticule unless a test turns them on.
void prepare(Map& map)
{
    map.setIcons(mesIcones());
    map.setReticle(false);
}

Viewport viewAt(GeoPoint centre, double zoom, QSize size = {400, 300})
{
    Viewport v;
    v.centre = centre;
    v.zoom = zoom;
    v.size = size;
    return v;
}

// Equal colours but for the last bit of rounding in a recoloured, resampled picture.
bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
}

bool isLight(QColor c)
{
    return c.red() > 200 && c.green() > 200 && c.blue() > 180;
}

// A tile layer over an empty basemap with a source that serves nothing: its tiles are those a
// test puts in its memory cache.
struct TestTiles
{
    QThreadPool pool;
    OfflineBasemap basemap{std::make_shared<const LandPolygons>(), &pool};
    TileLayer layer{&basemap, nullptr};
    TileSource source;

    TestTiles()
    {
        source.id = QStringLiteral("test");
        source.address = [](int, int, int) { return QString(); };
        layer.setSource(source);
    }
};

} // namespace

class TestRenderer : public QObject
{
    Q_OBJECT
private slots:
    void markerColour_data();
    void markerColour();
    void markerTurnsClockwise();
    void hiddenMarkerIsNotDrawn();
    void spritesOfMarkersOffTheViewAreMadeAhead();
    void labelSitsRightOfItsMarker();
    void overlappingLabelsArePlacedApart();
    void ownLabelIsAlwaysShown();
    void labelsAreBuiltOnlyWhenTheirTextChanges();
    void routeAcrossTheAntimeridianIsOneLine();
    void replacedLineLeavesNothingBehind();
    void routesThatComeBackAreNotStrokedAgain();
    void panAcrossTheLineLayerDrawsWhatAFreshLayerDraws_data();
    void panAcrossTheLineLayerDrawsWhatAFreshLayerDraws();
    void inkRunsBlendAsThePainterDoes_data();
    void inkRunsBlendAsThePainterDoes();
    void lineLayerByRunsDrawsWhatThePainterDraws_data();
    void lineLayerByRunsDrawsWhatThePainterDraws();
    void longDashedSegmentsCutAtTheScreenKeepTheirDashes_data();
    void longDashedSegmentsCutAtTheScreenKeepTheirDashes();
    void graticuleLabelsOnFourEdges();
    void offlineBasemapShowsLandAndSea();
    void parentTileIsDrawnWhileATileLoads();
    void basemapMadeOnlyWhereNoTileIsDrawn_data();
    void basemapMadeOnlyWhereNoTileIsDrawn();
    void seaOnlyWhereTilesLeaveItVisible_data();
    void seaOnlyWhereTilesLeaveItVisible();
    void highDensityScreen();
    void attributionAndMissingKeyMessage();
    void ownAircraftPictureBesideTheProgram();
};

void TestRenderer::markerColour_data()
{
    QTest::addColumn<int>("icon");
    QTest::addColumn<bool>("flat");
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("flat: tinted with the marker colour")
        << 5 << true << false << QColor(0, 128, 128);
    QTest::newRow("picture: its own colour") << 5 << false << false << QColor(0xe4, 0x1b, 0x1b);
    QTest::newRow("hovered: the hover colour") << 3 << true << true << QColor(0, 128, 0);
    QTest::newRow("airport disc, flat") << 0 << true << false << QColor(0, 128, 128);
}

void TestRenderer::markerColour()
{
    QFETCH(int, icon);
    QFETCH(bool, flat);
    QFETCH(bool, hovered);
    QFETCH(QColor, expected);
    Map map;
    prepare(map);
    const MarkerHandle m = map.addMarker(45.0, 5.0);
    map.setIcon(m, icon);
    map.setIconStyle(m, flat ? IconStyle::Flat : IconStyle::Default);
    map.setColor(m, QColor(0, 128, 128));
    map.setHoverColor(m, QColor(0, 128, 0));
    Renderer renderer;
    if (hovered) {
        renderer.setHoveredMarker(m);
    }
    const Viewport view = viewAt({45.0, 5.0}, 8);
    const QImage image = render(renderer, map, view);
    const QPoint at = view.toScreen({45.0, 5.0}).toPoint();
    // The airport disc is probed beside its runway bar, the aircraft on its fuselage.
    const QPoint probe = icon == 0 ? at + QPoint(7, 0) : at;
    QCOMPARE(image.pixelColor(probe), expected);
    QCOMPARE(renderer.markerAt(at), m);
    QVERIFY(renderer.markerAt(at + QPoint(40, 0)).isNull());
}

void TestRenderer::markerTurnsClockwise()
{
    Map map;
    prepare(map);
    const MarkerHandle m = map.addMarker(0, 0);
    map.setIcon(m, 5);
    Renderer renderer;
    const Viewport view = viewAt({0, 0}, 5);
    const QPoint c = view.toScreen({0, 0}).toPoint();
    const QPoint ahead(0, -13), right(13, 0), below(0, 13), left(-13, 0);
    auto body = [&](const QImage& image, QPoint offset) {
        return image.pixelColor(c + offset) != QColor(kSea);
    };
    QImage image = render(renderer, map, view);
    QVERIFY(body(image, ahead) && !body(image, right)); // nose up at 0
    map.setAngle(m, 90);
    image = render(renderer, map, view);
    QVERIFY(body(image, right) && !body(image, ahead)); // nose east at 90
    map.setAngle(m, 180);
    image = render(renderer, map, view);
    QVERIFY(body(image, below) && !body(image, left));
    map.setAngle(m, 270);
    image = render(renderer, map, view);
    QVERIFY(body(image, left) && !body(image, below));
}

void TestRenderer::hiddenMarkerIsNotDrawn()
{
    Map map;
    prepare(map);
    const MarkerHandle m = map.addMarker(10, 10);
    map.setIcon(m, 9);
    map.setDescription(m, QStringLiteral("HIDDEN"));
    map.setVisible(m, false);
    Renderer renderer;
    const Viewport view = viewAt({10, 10}, 6);
    const QImage image = render(renderer, map, view);
    QCOMPARE(image.pixelColor(view.toScreen({10, 10}).toPoint()), kSea);
    QCOMPARE(renderer.lastFrame().markersDrawn, 0);
    QCOMPARE(renderer.lastFrame().labelsDrawn, 0);
    QVERIFY(renderer.markerAt(view.toScreen({10, 10})).isNull());
}

// Zooming out brings hundreds of markers into the view at once: their sprites are made ahead,
// between frames and a few at a time, so that the frame that takes them in only draws them.
void TestRenderer::spritesOfMarkersOffTheViewAreMadeAhead()
{
    Map map;
    prepare(map);
    constexpr int kMarkers = 40;
    for (int i = 0; i < kMarkers; ++i) {
        // Each at a heading of its own (9 degrees apart: a sprite each), east of the first view.
        const MarkerHandle m = map.addMarker(45.72 + (i % 8) * 0.01, 6.5 + (i / 8) * 0.01);
        map.setIcon(m, 3);
        map.setAngle(m, i * 9);
    }
    const Viewport west = viewAt({45.72, 5.08}, 9);
    const Viewport east = viewAt({45.74, 6.52}, 9);

    Renderer renderer;
    QVERIFY(renderer.prepareSprites(map, kMarkers)); // before a first frame: nothing to go by
    render(renderer, map, west);
    QCOMPARE(renderer.lastFrame().markersDrawn, 0);
    QVERIFY(!renderer.prepareSprites(map, 16)); // more than 16 to make
    int turns = 1;
    while (!renderer.prepareSprites(map, 16) && turns < 10) {
        ++turns;
    }
    QCOMPARE(turns, 2); // 16, 16 and the last 8
    render(renderer, map, east);
    QCOMPARE(renderer.lastFrame().markersDrawn, kMarkers);
    QCOMPARE(renderer.lastFrame().spritesMade, 0);

    // Without them made ahead, the same frame turns each one.
    Renderer cold;
    render(cold, map, west);
    const QImage drawnCold = render(cold, map, east);
    QCOMPARE(cold.lastFrame().spritesMade, kMarkers);
    QCOMPARE(render(renderer, map, east), drawnCold);
}

void TestRenderer::labelSitsRightOfItsMarker()
{
    Map map;
    prepare(map);
    const MarkerHandle m = map.addMarker(45, 5);
    map.setIcon(m, 3);
    map.setDescription(m, QStringLiteral("AFR 1234 [ LFLL - LFPG ]\r\nA320 FGKXA ALT 3000ft\r\n"));
    Renderer renderer;
    const Viewport view = viewAt({45, 5}, 9);
    const QImage image = render(renderer, map, view);
    const QPoint c = view.toScreen({45, 5}).toPoint();
    QVERIFY(isLight(image.pixelColor(c + QPoint(16 + 6, 0))));
    QVERIFY(isLight(image.pixelColor(c + QPoint(16 + 100, 0))));
    QCOMPARE(image.pixelColor(c + QPoint(-40, 0)), kSea); // nothing to the left
    QCOMPARE(image.pixelColor(c + QPoint(0, -40)), kSea);
    QCOMPARE(renderer.lastFrame().labelsDrawn, 1);
}

void TestRenderer::overlappingLabelsArePlacedApart()
{
    Map map;
    prepare(map);
    const Viewport view = viewAt({45, 5}, 9);
    const QPointF centre = view.toScreen({45, 5});
    const GeoPoint eastOfIt = view.toGeo(centre + QPointF(10, 0));
    const MarkerHandle back = map.addMarker(45, 5);
    const MarkerHandle front = map.addMarker(eastOfIt.lat, eastOfIt.lon); // added later: on top
    for (const MarkerHandle m : {back, front}) {
        map.setIcon(m, 9);
        map.setDescription(m, QStringLiteral("ObjectID : 12345"));
    }
    Renderer renderer;
    const QImage image = render(renderer, map, view);
    QCOMPARE(renderer.lastFrame().labelsDrawn, 2);
    // In the columns only the back marker's label can reach, its label lies wholly above the
    // centre line: it moved out of the way of the front label.
    const int column = static_cast<int>(centre.x()) + 16 + 6;
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        if (isLight(image.pixelColor(column, y))) {
            top = top < 0 ? y : top;
            bottom = y;
        }
    }
    QVERIFY(top >= 0);
    QVERIFY2(bottom < centre.y(), qPrintable(QStringLiteral("%1..%2").arg(top).arg(bottom)));
    // The front label kept its place on the centre line.
    QVERIFY(isLight(image.pixelColor(column + 10 + 6, static_cast<int>(centre.y()))));
}

void TestRenderer::ownLabelIsAlwaysShown()
{
    Map map;
    prepare(map);
    const Viewport view = viewAt({45, 5}, 9);
    const QPoint c = view.toScreen({45, 5}).toPoint();
    // The user's aircraft is the backmost marker, in a crowd of labelled traffic; its label is
    // told apart by its length: it reaches far beyond the traffic's short labels.
    const MarkerHandle own = map.addMarker(45, 5);
    map.setIcon(own, 2);
    map.setDescription(own,
                       QStringLiteral("OWN AIRCRAFT WITH A LABEL MUCH LONGER THAN THE OTHERS"));
    for (int i = 0; i < 40; ++i) {
        const GeoPoint g = view.toGeo(QPointF(c) + QPointF(i % 8 * 4, i / 8 * 6 - 12));
        const MarkerHandle m = map.addMarker(g.lat, g.lon);
        map.setIcon(m, 9);
        map.setDescription(m, QStringLiteral("TRAFFIC %1").arg(i));
    }
    // Light pixels (label background between the glyphs) far right on the own marker's line.
    const auto ownLabelPixels = [&](const QImage& image) {
        int n = 0;
        for (int x = c.x() + 16 + 160; x < c.x() + 16 + 180; ++x) {
            n += isLight(image.pixelColor(x, c.y())) ? 1 : 0;
        }
        return n;
    };
    Renderer renderer;
    QCOMPARE(ownLabelPixels(render(renderer, map, view)), 0);
    renderer.setOwnMarker(own);
    QVERIFY(ownLabelPixels(render(renderer, map, view)) > 4);
    QVERIFY(renderer.lastFrame().labelsDrawn < 41); // the crowd itself is thinned out
}

void TestRenderer::labelsAreBuiltOnlyWhenTheirTextChanges()
{
    Map map;
    prepare(map);
    std::vector<MarkerHandle> markers;
    for (int i = 0; i < 5; ++i) {
        markers.push_back(map.addMarker(45 + i * 0.05, 5));
        map.setDescription(markers.back(), QStringLiteral("M%1").arg(i));
    }
    Renderer renderer;
    const Viewport view = viewAt({45.1, 5}, 9, {600, 600});
    render(renderer, map, view);
    QCOMPARE(renderer.lastFrame().labelsBuilt, 5);
    render(renderer, map, view.panned({30, 10}));
    QCOMPARE(renderer.lastFrame().labelsBuilt, 0);
    map.setDescription(markers[2], QStringLiteral("M2 changed"));
    map.setPosition(markers[3], 45.16, 5.01);
    render(renderer, map, view);
    QCOMPARE(renderer.lastFrame().labelsBuilt, 1);
}

void TestRenderer::routeAcrossTheAntimeridianIsOneLine()
{
    Map map;
    prepare(map);
    const GeoPoint from{50, 170}, to{50, -170};
    const LineHandle line = map.addGeodesicLine(from, to, 5000);
    map.setColor(line, QColor(255, 0, 0));
    map.setWeight(line, 3);
    Renderer renderer;
    const Viewport view = viewAt({50, 180}, 4, {600, 400});
    const QImage image = render(renderer, map, view);
    auto redNear = [&](GeoPoint g) {
        const QPoint p = view.toScreen(g).toPoint();
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                if (image.pixelColor(p + QPoint(dx, dy)) == QColor(255, 0, 0)) {
                    return true;
                }
            }
        }
        return false;
    };
    const std::vector<GeoPoint> points = map.line(line)->points;
    QVERIFY(redNear(points.front()));
    QVERIFY(redNear(points[points.size() / 2])); // the great circle's top, on the 180th meridian
    QVERIFY(points[points.size() / 2].lat > 50.3);
    QVERIFY(redNear(points.back()));
    // No stray segment across the map at the route's latitude.
    QVERIFY(!redNear({50, 160}));
    QVERIFY(!redNear({50, -160}));
    // Panned a little (the line layer is reused) and a lot (it is drawn again).
    for (const QPointF pan : {QPointF(40, 25), QPointF(-270, 0)}) {
        const Viewport moved = view.panned(pan);
        const QImage again = render(renderer, map, moved);
        // The ends and the top: the part of the layer that is blended must hold the whole line.
        for (const GeoPoint& g : {points.front(), points[points.size() / 2], points.back()}) {
            const QPoint at = moved.toScreen(g).toPoint();
            if (!QRect(QPoint(2, 2), moved.size - QSize(4, 4)).contains(at)) {
                continue;
            }
            bool found = false;
            for (int dy = -2; dy <= 2 && !found; ++dy) {
                for (int dx = -2; dx <= 2 && !found; ++dx) {
                    found = again.pixelColor(at + QPoint(dx, dy)) == QColor(255, 0, 0);
                }
            }
            QVERIFY2(found,
                     qPrintable(
                         QStringLiteral("pan %1, point %2 %3").arg(pan.x()).arg(g.lat).arg(g.lon)));
        }
    }
}

void TestRenderer::replacedLineLeavesNothingBehind()
{
    // The players' routes are replaced every few seconds: the layer the lines are drawn into is
    // reused, and what the old route covered must be cleared.
    Map map;
    prepare(map);
    Renderer renderer;
    const Viewport view = viewAt({45.72, 5.08}, 10);
    auto addRoute = [&](GeoPoint from, GeoPoint to) {
        const LineHandle line = map.addPolyline();
        map.addPoint(line, from);
        map.addPoint(line, to);
        map.setColor(line, QColor(255, 0, 0));
        map.setWeight(line, 4);
        return line;
    };
    auto redAt = [&](const QImage& image, GeoPoint g) {
        return image.pixelColor(view.toScreen(g).toPoint()) == QColor(255, 0, 0);
    };
    const LineHandle first = addRoute({45.75, 4.95}, {45.75, 5.2});
    QVERIFY(redAt(render(renderer, map, view), {45.75, 5.08}));
    map.remove(first);
    // A diagonal whose bounds take in the old route.
    addRoute({45.66, 4.95}, {45.78, 5.2});
    const QImage after = render(renderer, map, view);
    QVERIFY(redAt(after, {45.72, 5.075}));
    QVERIFY(!redAt(after, {45.75, 5.08}));
}

// A player's route goes when the player is hidden, and its next answer draws the same route
// anew as a new line: the lines as they were before are blended again without being stroked,
// and show what a renderer that strokes them shows.
void TestRenderer::routesThatComeBackAreNotStrokedAgain()
{
    Map map;
    prepare(map);
    const auto addRoute = [&](GeoPoint from, GeoPoint to) {
        const LineHandle line = map.addPolyline();
        map.addPoint(line, from);
        map.addPoint(line, to);
        map.setColor(line, QColor(255, 0, 255));
        map.setWeight(line, 2);
        map.setPenStyle(line, PenStyle::DashDot);
        return line;
    };
    // Pixels apart beyond the rounding of antialiased edges where strokes start.
    const auto differing = [](const QImage& a, const QImage& b) {
        int count = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                count += !near(a.pixelColor(x, y), b.pixelColor(x, y));
            }
        }
        return count;
    };
    addRoute({45.5, 4.6}, {45.9, 5.5});
    LineHandle player = addRoute({46.1, 4.7}, {45.3, 5.4});
    const Viewport view = viewAt({45.72, 5.08}, 9);
    Renderer renderer;
    const QImage shown = render(renderer, map, view);
    QVERIFY(renderer.lastFrame().linesStroked);

    map.setVisible(player, false);
    const QImage hidden = render(renderer, map, view);
    QVERIFY(renderer.lastFrame().linesStroked);
    QVERIFY(differing(hidden, shown) > 100);

    map.remove(player);
    player = addRoute({46.1, 4.7}, {45.3, 5.4});
    QCOMPARE(render(renderer, map, view), shown);
    QVERIFY(!renderer.lastFrame().linesStroked);

    // Hidden again while the view moved on a little: the lines without it are still at hand.
    map.setVisible(player, false);
    Viewport moved = view;
    moved.centre = view.toGeo(QPointF(205, 148));
    const QImage hiddenMoved = render(renderer, map, moved);
    QVERIFY(!renderer.lastFrame().linesStroked);
    Renderer fresh;
    QCOMPARE(differing(hiddenMoved, render(fresh, map, moved)), 0);

    // Another route is stroked.
    map.remove(player);
    addRoute({46.1, 4.7}, {45.3, 5.5});
    const QImage other = render(renderer, map, moved);
    QVERIFY(renderer.lastFrame().linesStroked);
    QCOMPARE(differing(other, render(fresh, map, moved)), 0);
}

void TestRenderer::panAcrossTheLineLayerDrawsWhatAFreshLayerDraws_data()
{
    QTest::addColumn<QPoint>("pan"); // device pixels, within the layer's margin
    QTest::addColumn<qreal>("dpr");
    QTest::newRow("right and up") << QPoint(37, -23) << 1.0;
    QTest::newRow("left and down, far") << QPoint(-250, 190) << 1.0;
    QTest::newRow("high density") << QPoint(64, -128) << 2.0;
}

// The line layer is drawn once and reused while the view pans within its margin, and only its
// squares that a line reaches are blended: a panned view shows exactly what a layer drawn for
// that view shows.
void TestRenderer::panAcrossTheLineLayerDrawsWhatAFreshLayerDraws()
{
    QFETCH(QPoint, pan);
    QFETCH(qreal, dpr);
    Map map;
    prepare(map);
    const auto addLine = [&](std::initializer_list<GeoPoint> points, QColor colour, int weight) {
        const LineHandle line = map.addPolyline();
        for (const GeoPoint& g : points) {
            map.addPoint(line, g);
        }
        map.setColor(line, colour);
        map.setWeight(line, weight);
    };
    addLine({{45.5, 4.6}, {45.9, 5.5}}, QColor(255, 0, 0), 3);
    addLine({{46.1, 4.7}, {45.72, 5.08}, {45.3, 5.0}, {45.4, 5.6}}, QColor(0, 200, 255), 1);
    addLine({{45.70, 4.0}, {45.71, 6.0}}, QColor(250, 250, 0), 4);
    Viewport view = viewAt({45.72, 5.08}, 9, {500, 360});
    view.devicePixelRatio = dpr;
    Renderer reused;
    const QImage before = render(reused, map, view);
    Viewport panned = view;
    panned.centre =
        view.toGeo(QPointF(view.size.width() / 2.0, view.size.height() / 2.0) + QPointF(pan) / dpr);
    QVERIFY(reused.lastFrame().linesStroked);
    const QImage after = render(reused, map, panned);
    QVERIFY(!reused.lastFrame().linesStroked);
    Renderer fresh;
    const QImage expected = render(fresh, map, panned);
    QCOMPARE(after.size(), expected.size());
    int lineColoured = 0, differing = 0;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            // Equal but for the last bits of antialiased edges, whose rounding follows where a
            // stroke starts (the lines are cut at the edges of the layer they are drawn into).
            differing += !near(after.pixelColor(x, y), expected.pixelColor(x, y));
            lineColoured += after.pixelColor(x, y) != kSea;
        }
    }
    QVERIFY(lineColoured > 500); // the lines are there
    QCOMPARE(differing, 0);
    QVERIFY(before != after);
}

void TestRenderer::inkRunsBlendAsThePainterDoes_data()
{
    QTest::addColumn<int>("format"); // of the target
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QRect>("area");
    QTest::newRow("premultiplied, whole layer")
        << int(QImage::Format_ARGB32_Premultiplied) << QPoint(5, 7) << QRect(0, 0, 64, 48);
    QTest::newRow("plain RGB, part of the layer")
        << int(QImage::Format_RGB32) << QPoint(10, 3) << QRect(9, 4, 30, 33);
    QTest::newRow("off the target's top left")
        << int(QImage::Format_ARGB32_Premultiplied) << QPoint(-20, -11) << QRect(0, 0, 64, 48);
    QTest::newRow("off its bottom right")
        << int(QImage::Format_RGB32) << QPoint(50, 40) << QRect(0, 0, 64, 48);
}

// Every kind of layer pixel (transparent, opaque, each level of alpha) over a target of every
// colour: blended by runs, the target ends as the raster engine's own blend leaves it.
void TestRenderer::inkRunsBlendAsThePainterDoes()
{
    QFETCH(int, format);
    QFETCH(QPoint, at);
    QFETCH(QRect, area);
    QImage layer(64, 48, QImage::Format_ARGB32_Premultiplied);
    QImage target(80, 60, static_cast<QImage::Format>(format));
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int y = 0; y < layer.height(); ++y) {
        for (int x = 0; x < layer.width(); ++x) {
            // Runs of transparent pixels between the inked ones, as along a dashed line.
            const int alpha = (x / 5 + y) % 3 == 0 ? 0 : (x % 7 == 0 ? 255 : int(next() % 256));
            const QColor c(int(next() % 256), int(next() % 256), int(next() % 256), alpha);
            layer.setPixel(x, y, qPremultiply(c.rgba()));
        }
    }
    for (int y = 0; y < target.height(); ++y) {
        for (int x = 0; x < target.width(); ++x) {
            target.setPixel(x, y, qRgb(int(next() % 256), int(next() % 256), int(next() % 256)));
        }
    }
    InkRuns runs;
    for (int y = 0; y < layer.height(); ++y) {
        // In two spans a row, as the cells a line reaches are scanned.
        runs.append(layer, y, 0, 29);
        runs.append(layer, y, 29, layer.width());
    }
    QImage expected = target;
    {
        QPainter p(&expected);
        p.drawImage(QPointF(at + area.topLeft()), layer, QRectF(area));
    }
    QImage blended = target;
    {
        QPainter p(&blended);
        QVERIFY(runs.blend(p, area, at, 1.0));
    }
    QCOMPARE(blended.format(), expected.format());
    int differing = 0;
    for (int y = 0; y < target.height(); ++y) {
        for (int x = 0; x < target.width(); ++x) {
            differing += blended.pixel(x, y) != expected.pixel(x, y);
        }
    }
    QCOMPARE(differing, 0);
    QVERIFY(blended != target);

    // Through a clip the painter blends the layer itself.
    QPainter clipped(&blended);
    clipped.setClipRect(QRect(0, 0, 10, 10));
    QVERIFY(!runs.blend(clipped, area, at, 1.0));
}

void TestRenderer::lineLayerByRunsDrawsWhatThePainterDraws_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<qreal>("dpr");
    QTest::addColumn<QPoint>("pan"); // device pixels, within the layer's margin
    QTest::newRow("premultiplied") << int(QImage::Format_ARGB32_Premultiplied) << 1.0 << QPoint();
    QTest::newRow("plain RGB, panned") << int(QImage::Format_RGB32) << 1.0 << QPoint(-200, 150);
    QTest::newRow("high density, panned")
        << int(QImage::Format_ARGB32_Premultiplied) << 2.0 << QPoint(45, -31);
}

// Drawn into an image, only the line layer's inked pixels are blended over the map; through a
// clip, the painter blends its cells. Both give the same picture, pixel for pixel, in a view
// drawn for the layer and in one panned over it.
void TestRenderer::lineLayerByRunsDrawsWhatThePainterDraws()
{
    QFETCH(int, format);
    QFETCH(qreal, dpr);
    QFETCH(QPoint, pan);
    Map map;
    prepare(map);
    const auto addLine = [&](std::initializer_list<GeoPoint> points, QColor colour, int weight,
                             PenStyle style) {
        const LineHandle line = map.addPolyline();
        for (const GeoPoint& g : points) {
            map.addPoint(line, g);
        }
        map.setColor(line, colour);
        map.setWeight(line, weight);
        map.setPenStyle(line, style);
    };
    addLine({{45.5, 4.6}, {45.9, 5.5}}, QColor(255, 0, 0), 3, PenStyle::Solid);
    // Translucent and crossing the others, so that lines blend over lines.
    addLine({{46.1, 4.7}, {45.72, 5.08}, {45.3, 5.0}, {45.4, 5.6}}, QColor(0, 90, 255, 140), 6,
            PenStyle::DashDot);
    addLine({{45.70, 4.0}, {45.71, 6.0}}, QColor(250, 250, 0), 2, PenStyle::Dot);
    Viewport view = viewAt({45.72, 5.08}, 9, {500, 360});
    view.devicePixelRatio = dpr;
    Viewport panned = view;
    panned.centre =
        view.toGeo(QPointF(view.size.width() / 2.0, view.size.height() / 2.0) + QPointF(pan) / dpr);
    const auto draw = [&](Renderer& renderer, const Viewport& v, bool clip) {
        QImage image(v.size * dpr, static_cast<QImage::Format>(format));
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::black);
        QPainter painter(&image);
        if (clip) {
            painter.setClipRect(QRectF(QPointF(0, 0), v.size));
        }
        renderer.paint(painter, map, v);
        return image;
    };
    Renderer byRuns, byPainter;
    for (const Viewport& v : {view, panned}) {
        const QImage runs = draw(byRuns, v, false);
        QVERIFY(byRuns.lastFrame().linesByRuns);
        const QImage painted = draw(byPainter, v, true);
        QVERIFY(!byPainter.lastFrame().linesByRuns);
        int lineColoured = 0, differing = 0;
        for (int y = 0; y < runs.height(); ++y) {
            for (int x = 0; x < runs.width(); ++x) {
                differing += runs.pixel(x, y) != painted.pixel(x, y);
                lineColoured += runs.pixelColor(x, y) != kSea;
            }
        }
        QVERIFY(lineColoured > 500);
        QCOMPARE(differing, 0);
    }
    QVERIFY(!byRuns.lastFrame().linesStroked); // the second view reused the layer
}

void TestRenderer::longDashedSegmentsCutAtTheScreenKeepTheirDashes_data()
{
    QTest::addColumn<int>("zoom");
    QTest::addColumn<int>("penStyle"); // PenStyle
    QTest::newRow("dash-dot, zoom 13") << 13 << int(PenStyle::DashDot);
    QTest::newRow("dots, zoom 15") << 15 << int(PenStyle::Dot);
    QTest::newRow("solid, zoom 13") << 13 << int(PenStyle::Solid);
}

// At a close zoom a route's segments are thousands of pixels long: only their parts on the
// screen are stroked, and a part starts its dashes where the whole line has them. The view is
// checked against the whole polyline stroked with the same pen, unclipped: three segments that
// cross the view from far off it, joined off the screen.
void TestRenderer::longDashedSegmentsCutAtTheScreenKeepTheirDashes()
{
    QFETCH(int, zoom);
    QFETCH(int, penStyle);
    Map map;
    prepare(map);
    const Viewport view = viewAt({45.72, 5.08}, zoom, {400, 300});
    // Each segment crosses the view near its centre, from and to points kilometres off it.
    const QList<GeoPoint> points{{45.62, 4.98}, {45.82, 5.18}, {45.63, 4.97}, {45.80, 5.20}};
    const LineHandle line = map.addPolyline();
    for (const GeoPoint& g : points) {
        map.addPoint(line, g);
    }
    const QColor colour(255, 0, 255);
    map.setColor(line, colour);
    map.setWeight(line, 2);
    map.setPenStyle(line, static_cast<PenStyle>(penStyle));
    Renderer renderer;
    const QImage image = render(renderer, map, view);

    QImage expected(view.size, QImage::Format_ARGB32_Premultiplied);
    expected.fill(kSea);
    {
        QPainter p(&expected);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(colour, 2, toQtPenStyle(static_cast<PenStyle>(penStyle)));
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        QPolygonF whole;
        for (const GeoPoint& g : points) {
            whole << view.toScreen(g);
        }
        QVERIFY(!QRectF(QPointF(0, 0), view.size).contains(whole.front()));
        QVERIFY(!QRectF(QPointF(0, 0), view.size).contains(whole[1]));
        p.drawPolyline(whole);
    }
    int coloured = 0, differing = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            coloured += expected.pixelColor(x, y) != kSea;
            differing += !near(image.pixelColor(x, y), expected.pixelColor(x, y));
        }
    }
    QVERIFY2(coloured > 500, qPrintable(QString::number(coloured)));
    // A few edge pixels may round apart where a segment is cut; dashes out of place differ on
    // a thousand pixels or more.
    QVERIFY2(differing <= 8, qPrintable(QString::number(differing)));
}

void TestRenderer::graticuleLabelsOnFourEdges()
{
    Map map;
    prepare(map);
    GraticuleSettings g = map.graticule();
    g.visible = true;
    map.setGraticule(g);
    Renderer renderer;
    const Viewport view = viewAt({45.72, 5.08}, 10, {800, 600});
    const QImage image = render(renderer, map, view);
    const double step = graticuleStep(view.zoom);
    QCOMPARE(step, 0.2);
    QCOMPARE(graticuleLabel(5.2, step), QStringLiteral("5.2"));
    QCOMPARE(graticuleLabel(-0.25, 0.25), QStringLiteral("-0.25"));
    const QColor yellow(255, 255, 0);
    auto yellowIn = [&](QRect r) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                if (image.pixelColor(x, y) == yellow) {
                    return true;
                }
            }
        }
        return false;
    };
    const int meridianX = static_cast<int>(view.toScreen({45.72, 5.2}).x());
    const int parallelY = static_cast<int>(view.toScreen({45.8, 5.08}).y());
    QVERIFY(yellowIn(QRect(meridianX - 15, 1, 30, 16)));                       // top
    QVERIFY(yellowIn(QRect(meridianX - 15, view.size.height() - 17, 30, 16))); // bottom
    QVERIFY(yellowIn(QRect(1, parallelY - 8, 40, 16)));                        // left
    QVERIFY(yellowIn(QRect(view.size.width() - 41, parallelY - 8, 40, 16)));   // right
    QVERIFY(!yellowIn(QRect(300, 250, 200, 100)));                             // none inside
}

void TestRenderer::offlineBasemapShowsLandAndSea()
{
    auto world = LandPolygons::builtIn();
    QVERIFY(world.ok());
    QThreadPool pool;
    OfflineBasemap basemap(std::make_shared<const LandPolygons>(std::move(world).value()), &pool);
    basemap.setSynchronous(true);
    TileLayer tiles(&basemap, nullptr);
    tiles.setSource(TileSource{}); // no source serves: the basemap alone
    Map map;
    prepare(map);
    Renderer renderer(&tiles);
    const Viewport view = viewAt({25, -15}, 3, {800, 600});
    const QImage image = render(renderer, map, view);
    QCOMPARE(image.pixelColor(view.toScreen({23, 10}).toPoint()), basemap.style().land); // Sahara
    QCOMPARE(image.pixelColor(view.toScreen({30, -40}).toPoint()), basemap.style().sea); // Atlantic
}

void TestRenderer::parentTileIsDrawnWhileATileLoads()
{
    TestTiles t;
    // Only the z8 tile over Lyon is loaded; the view is at z10.
    const double n = std::exp2(8);
    const TileKey parent{8, static_cast<int>(lonToWorldX(5.08) * n),
                         static_cast<int>(latToWorldY(45.72) * n)};
    QImage magenta(256, 256, QImage::Format_RGB32);
    magenta.fill(Qt::magenta);
    t.layer.images().insert(t.source.id, parent, magenta);
    Map map;
    prepare(map);
    Renderer renderer(&t.layer);
    const Viewport view = viewAt({45.72, 5.08}, 10);
    const QImage image = render(renderer, map, view);
    QCOMPARE(image.pixelColor(200, 150), QColor(Qt::magenta));
}

void TestRenderer::basemapMadeOnlyWhereNoTileIsDrawn_data()
{
    QTest::addColumn<int>("parentLevelsUp"); // -1: no tile of the source in memory
    QTest::addColumn<bool>("basemapMade");
    QTest::newRow("the tiles themselves") << 0 << false;
    QTest::newRow("their parents, scaled up") << 2 << false;
    QTest::newRow("nothing of the source") << -1 << true;
}

void TestRenderer::basemapMadeOnlyWhereNoTileIsDrawn()
{
    QFETCH(int, parentLevelsUp);
    QFETCH(bool, basemapMade);
    TestTiles t;
    const Viewport view = viewAt({45.72, 5.08}, 10);
    if (parentLevelsUp >= 0) {
        // Every tile of the level over a wide block around the view, so that each slot has one.
        const int z = 10 - parentLevelsUp;
        const double n = std::exp2(z);
        const int cx = static_cast<int>(lonToWorldX(5.08) * n);
        const int cy = static_cast<int>(latToWorldY(45.72) * n);
        QImage grey(256, 256, QImage::Format_RGB32);
        grey.fill(Qt::gray);
        for (int y = cy - 3; y <= cy + 3; ++y) {
            for (int x = cx - 3; x <= cx + 3; ++x) {
                t.layer.images().insert(t.source.id, {z, x, y}, grey);
            }
        }
    }
    QSignalSpy made(&t.basemap, &OfflineBasemap::tilesChanged);
    Map map;
    prepare(map);
    Renderer renderer(&t.layer);
    render(renderer, map, view);
    if (basemapMade) {
        QTRY_VERIFY(made.count() > 0);
    } else {
        // A tile made on the pool would be announced by the first events after it.
        t.pool.waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(made.count(), 0);
    }
}

void TestRenderer::seaOnlyWhereTilesLeaveItVisible_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QString>("tiles"); // "opaque", "one missing", "half transparent"
    QTest::newRow("every tile opaque") << 45.72 << 10 << "opaque";
    QTest::newRow("one tile missing") << 45.72 << 10 << "one missing";
    QTest::newRow("a tile half transparent") << 45.72 << 10 << "half transparent";
    QTest::newRow("beyond the pole") << 84.0 << 3 << "opaque";
}

// Every pixel is a tile's, or the sea's where no opaque tile covers it; and no sea is painted
// under an opaque tile, where it would cost a fill for nothing.
void TestRenderer::seaOnlyWhereTilesLeaveItVisible()
{
    QFETCH(double, latitude);
    QFETCH(int, zoom);
    QFETCH(QString, tiles);
    TestTiles t;
    const Viewport view = viewAt({latitude, 5.08}, zoom);
    const int n = 1 << zoom;
    const int cx = static_cast<int>(lonToWorldX(5.08) * n);
    const int cy = static_cast<int>(latToWorldY(latitude) * n);
    const TileKey centre{zoom, cx, cy};
    QImage grey(256, 256, QImage::Format_RGB32);
    grey.fill(Qt::gray);
    for (int y = std::max(0, cy - 3); y <= std::min(n - 1, cy + 3); ++y) {
        for (int x = cx - 3; x <= cx + 3; ++x) {
            const TileKey key{zoom, (x + n) % n, y};
            if (tiles == u"one missing" && key == centre) {
                continue;
            }
            if (tiles == u"half transparent" && key == centre) {
                QImage half(256, 256, QImage::Format_ARGB32_Premultiplied);
                half.fill(Qt::gray);
                QPainter p(&half);
                p.setCompositionMode(QPainter::CompositionMode_Source);
                p.fillRect(0, 0, 256, 128, Qt::transparent);
                p.end();
                t.layer.images().insert(t.source.id, key, half);
                continue;
            }
            t.layer.images().insert(t.source.id, key, grey);
        }
    }
    Map map;
    prepare(map);
    Renderer renderer(&t.layer);
    // Drawn with additive blending over black: a pixel painted twice shows the sum of the two,
    // so sea painted under a tile shows through it.
    QImage image(view.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Plus);
        renderer.paint(painter, map, view);
    }
    const QColor tileColour(Qt::gray);
    const QColor seaUnderTile(std::min(255, kSea.red() + tileColour.red()),
                              std::min(255, kSea.green() + tileColour.green()),
                              std::min(255, kSea.blue() + tileColour.blue()));
    // Where the centre tile lies on screen, and where the world ends.
    const QPointF tileTopLeft =
        view.toScreen({worldYToLat(double(cy) / n), worldXToLon(double(cx) / n)});
    const double worldTop = view.toScreen({worldYToLat(0), 5.08}).y();
    int sea = 0, tile = 0, seaUnderOpaque = 0;
    QString firstUnderOpaque;
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            const QColor c = image.pixelColor(x, y);
            const QPointF inTile = QPointF(x, y) - tileTopLeft;
            const bool inCentre =
                inTile.x() >= 1 && inTile.x() < 255 && inTile.y() >= 1 && inTile.y() < 255;
            const bool byCentre = inTile.x() >= -1 && inTile.x() < 257 && inTile.y() >= -1 &&
                                  inTile.y() < 257 && !inCentre;
            const bool seaHere = y < worldTop - 1 || (inCentre && tiles == u"one missing") ||
                                 (inCentre && tiles == u"half transparent" && inTile.y() < 127);
            // Under a tile that is not opaque the sea may be painted whole.
            const bool seaMayBeUnder =
                std::abs(y - worldTop) <= 1 || (tiles != u"opaque" && (inCentre || byCentre));
            if (seaHere) {
                QCOMPARE(c, kSea);
            } else if (seaMayBeUnder) {
                QVERIFY2(c == tileColour || c == kSea || c == seaUnderTile, qPrintable(c.name()));
            } else if (c != tileColour) {
                // An opaque tile here: nothing under it, nothing over it.
                if (seaUnderOpaque++ == 0) {
                    firstUnderOpaque = QStringLiteral("%1 at (%2, %3)").arg(c.name()).arg(x).arg(y);
                }
            }
            sea += c == kSea;
            tile += c == tileColour;
        }
    }
    QVERIFY2(seaUnderOpaque == 0,
             qPrintable(QStringLiteral("%1 sampled pixels of opaque tiles painted twice, first %2")
                            .arg(seaUnderOpaque)
                            .arg(firstUnderOpaque)));
    QVERIFY(tile > 0);
    QCOMPARE(sea > 0, tiles != u"opaque" || worldTop > 0);
}

void TestRenderer::highDensityScreen()
{
    Map map;
    prepare(map);
    const MarkerHandle m = map.addMarker(45, 5);
    map.setIcon(m, 5);
    map.setIconStyle(m, IconStyle::Flat);
    map.setColor(m, QColor(255, 0, 255));
    Renderer renderer;
    Viewport view = viewAt({45, 5}, 8);
    view.devicePixelRatio = 2;
    const QImage image = render(renderer, map, view);
    QCOMPARE(image.size(), QSize(800, 600));
    const QPoint c = (view.toScreen({45, 5}) * 2).toPoint();
    QVERIFY(near(image.pixelColor(c), QColor(255, 0, 255)));
    // Drawn at twice the pixels, not scaled up: the nose tip is sharp at device resolution.
    QVERIFY(image.pixelColor(c + QPoint(0, -26)) != kSea);
}

void TestRenderer::attributionAndMissingKeyMessage()
{
    QThreadPool pool;
    OfflineBasemap basemap(std::make_shared<const LandPolygons>(), &pool);
    TileLayer tiles(&basemap, nullptr);
    Map map;
    prepare(map);
    Renderer renderer(&tiles);
    const Viewport view = viewAt({0, -30}, 4, {600, 400});
    auto lightIn = [](const QImage& image, QRect r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                n += qGray(image.pixel(x, y)) > 150; // the sea beneath is dark
            }
        }
        return n;
    };
    // A source that serves: its attribution in the lower right corner, no message.
    tiles.setSource(*findTileSource({}, tile_source_id::osm));
    QImage image = render(renderer, map, view);
    QVERIFY(lightIn(image, QRect(560, 390, 40, 10)) > 100);
    QCOMPARE(lightIn(image, QRect(150, 40, 300, 30)), 0);
    // HERE without a key: a message in the middle of the top instead of tiles.
    const TileSource here = *findTileSource({}, tile_source_id::hereSatellite);
    QVERIFY(!here.isAvailable());
    tiles.setSource(here);
    image = render(renderer, map, view);
    QVERIFY(lightIn(image, QRect(150, 40, 300, 30)) > 50); // white text on a dark box
}

void TestRenderer::ownAircraftPictureBesideTheProgram()
{
    const QString path = QStringLiteral(SKELVANE_BIN_DIR "/Jet/plane-icon--orange_32.png");
    const QImage picture(path);
    QVERIFY2(!picture.isNull(), qPrintable(path));
    QCOMPARE(picture.size(), QSize(32, 32));
    QVERIFY(picture.hasAlphaChannel());
    QCOMPARE(picture.pixelColor(0, 0).alpha(), 0);
    QVERIFY(near(picture.pixelColor(16, 16), QColor(0xff, 0x8c, 0x00))); // orange fuselage
    // As a marker picture it gives the marker its size.
    Map map;
    const MarkerHandle m = map.addMarker(0, 0);
    map.setScale(m, 1.0);
    map.setPictureFile(m, path);
    QCOMPARE(map.marker(m)->size, QSize(32, 32));
}

QTEST_MAIN(TestRenderer)
#include "tst_renderer.moc"

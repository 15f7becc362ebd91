// The renderer with the map extras: the icon drawn where dead reckoning puts it while hit
// testing stays at the report while the label goes with the icon, the moving-marker counts the
// widget's timer reads, the TCAS label colours, and the flown trail under the markers.
#include "ManualClock.h"

#include "skelvane/map/LandPolygons.h"
#include "skelvane/map/Map.h"
#include "skelvane/map/MarkerSprites.h"
#include "skelvane/map/MotionModel.h"
#include "skelvane/map/Renderer.h"
#include "skelvane/map/TcasLabels.h"
#include "skelvane/map/TileSources.h"
#include "skelvane/map/Trail.h"
#include "skelvane/map/WebMercator.h"

#include <QPainter>
#include <QtTest>

using namespace skelvane;
using namespace skelvane::map;
using namespace std::chrono_literals;
using core::GeoPoint;

namespace {

const QColor kSea = BasemapStyle().sea;
const QColor kTeal(0, 128, 128);

QImage render(Renderer& renderer, const Map& map, const Viewport& view)
{
    QImage image(view.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    renderer.paint(painter, map, view);
    return image;
}

Viewport viewAt(GeoPoint centre, double zoom)
{
    Viewport v;
    v.centre = centre;
    v.zoom = zoom;
    v.size = {400, 300};
    return v;
}

// Whether `colour` is at `at` or a pixel beside it (positions round to whole pixels).
bool colourNear(const QImage& image, QPoint at, QColor colour)
{
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (image.pixelColor(at + QPoint(dx, dy)) == colour) {
                return true;
            }
        }
    }
    return false;
}

// A bare model: the program's icons, no reticle.
void prepare(Map& map)
{
    map.setIcons(mesIcones());
    map.setReticle(false);
}

// A flat, teal aircraft without a label.
MarkerHandle aircraft(Map& map, GeoPoint at)
{
    const MarkerHandle m = map.addMarker(at.lat, at.lon);
    map.setIcon(m, 5);
    map.setIconStyle(m, IconStyle::Flat);
    map.setColor(m, kTeal);
    return m;
}

} // namespace

class TestMotionRender : public QObject
{
    Q_OBJECT
private slots:
    void iconMovesLabelAndHitTestStay();
    void movingCountsOnlyWhatMovesOnScreen();
    void followedAircraftStaysOnTheReticle();
    void tcasLabelColours_data();
    void tcasLabelColours();
    void trailUnderTheMarkers();
    void trailAtAnotherZoomLeavesNothingBehind();
};

void TestMotionRender::iconMovesLabelAndHitTestStay()
{
    Map map;
    prepare(map);
    const GeoPoint at{45.0, 5.0};
    const MarkerHandle m = aircraft(map, at);
    testing::ManualClock clock;
    MotionModel motion;
    // 360 kts eastbound: 185.2 m a second, about 55 px at zoom 15.
    motion.report(m, at, 360, 90, clock.now());
    Renderer renderer;
    renderer.setMotion(&motion, &clock);
    const Viewport view = viewAt(at, 15);
    const QPoint reported = view.toScreen(at).toPoint();
    const double pxPerSecond = 360 * 1852.0 / 3600 / metresPerPixel(45.0, 15);

    QImage image = render(renderer, map, view);
    QCOMPARE(image.pixelColor(reported), kTeal); // at the report when it arrives
    clock.advance(1s);
    image = render(renderer, map, view);
    const QPoint ahead = reported + QPoint(qRound(pxPerSecond), 0);
    QCOMPARE(image.pixelColor(ahead), kTeal);
    QCOMPARE(image.pixelColor(reported), kSea);
    // Hit testing keeps the report.
    QCOMPARE(renderer.markerAt(reported), m);
    QCOMPARE(renderer.lastFrame().markersMoving, 1);
    QVERIFY(std::abs(renderer.lastFrame().fastestPixelsPerSecond - pxPerSecond) < 0.5);

    // Two seconds of travel at most, then it waits and no longer counts as moving.
    clock.advance(5s);
    image = render(renderer, map, view);
    QCOMPARE(image.pixelColor(reported + QPoint(qRound(2 * pxPerSecond), 0)), kTeal);
    QCOMPARE(renderer.lastFrame().markersMoving, 0);

    // The next report: it lands there.
    const GeoPoint next{45.0, 5.0015};
    map.setPosition(m, next.lat, next.lon);
    motion.report(m, next, 360, 90, clock.now());
    image = render(renderer, map, view);
    QCOMPARE(image.pixelColor(view.toScreen(next).toPoint()), kTeal);

    // The label goes with the moving icon, not left at the report.
    map.setDescription(m, QStringLiteral("AFR1234"));
    clock.advance(1s);
    image = render(renderer, map, view);
    const QPoint nextAt = view.toScreen(next).toPoint();
    const QPoint movedAt = nextAt + QPoint(qRound(pxPerSecond), 0);
    const QColor labelFill = image.pixelColor(movedAt + QPoint(16 + 6, 0));
    QVERIFY(labelFill.red() > 200 && labelFill.green() > 200); // the light label fill
    QCOMPARE(image.pixelColor(nextAt + QPoint(16 + 6, 0)), kSea);
    QCOMPARE(image.pixelColor(nextAt - QPoint(20, 0)), kSea);

    // Without motion: the icon at its report.
    motion.setEnabled(false);
    image = render(renderer, map, view);
    QCOMPARE(image.pixelColor(nextAt), kTeal);
    QCOMPARE(renderer.lastFrame().markersMoving, 0);
}

void TestMotionRender::movingCountsOnlyWhatMovesOnScreen()
{
    Map map;
    map.setIcons(mesIcones());
    testing::ManualClock clock;
    MotionModel motion;
    const GeoPoint centre{45.0, 5.0};
    const MarkerHandle parked = aircraft(map, centre);
    motion.report(parked, centre, 0, 90, clock.now());
    const GeoPoint taxi{45.0001, 5.0};
    const MarkerHandle crawling = aircraft(map, taxi);
    motion.report(crawling, taxi, 2, 90, clock.now()); // 1 m/s: a fraction of a pixel at zoom 8
    const GeoPoint away{50.0, 5.0};
    const MarkerHandle offScreen = aircraft(map, away);
    map.setDescription(offScreen, QStringLiteral("far"));
    motion.report(offScreen, away, 450, 90, clock.now());
    Renderer renderer;
    renderer.setMotion(&motion, &clock);
    clock.advance(300ms);
    render(renderer, map, viewAt(centre, 8));
    QCOMPARE(renderer.lastFrame().markersMoving, 0);
    // Nearer, the slow one moves on screen too.
    render(renderer, map, viewAt(centre, 18));
    QCOMPARE(renderer.lastFrame().markersMoving, 1);
}

void TestMotionRender::followedAircraftStaysOnTheReticle()
{
    Map map;
    prepare(map);
    const GeoPoint at{45.0, 5.0};
    const MarkerHandle own = aircraft(map, at);
    const GeoPoint still{45.0, 5.002}; // about 48 px east at zoom 15
    const MarkerHandle parked = aircraft(map, still);
    map.setColor(parked, QColor(200, 0, 200));
    testing::ManualClock clock;
    MotionModel motion;
    motion.report(own, at, 360, 90, clock.now());
    Renderer renderer;
    renderer.setOwnMarker(own);
    renderer.setMotion(&motion, &clock);
    const Viewport view = viewAt(at, 15); // centred on the own marker: the map follows it
    const double pxPerSecond = 360 * 1852.0 / 3600 / metresPerPixel(45.0, 15);
    const QPoint stillAt = view.toScreen(still).toPoint();
    clock.advance(500ms);
    const QImage image = render(renderer, map, view);
    QCOMPARE(image.pixelColor(200, 150), kTeal);
    // The ground slides under it: the parked aircraft is drawn half a second's travel west.
    QVERIFY(colourNear(image, stillAt - QPoint(qRound(pxPerSecond / 2), 0), QColor(200, 0, 200)));
    QVERIFY(!colourNear(image, stillAt + QPoint(12, 0), QColor(200, 0, 200)));
    QVERIFY(renderer.lastFrame().markersMoving >= 1);

    // Not centred on it (the user dragged the map): the aircraft moves, the map does not.
    const Viewport dragged = viewAt({45.0, 4.9995}, 15);
    const QImage free = render(renderer, map, dragged);
    QVERIFY(colourNear(free, dragged.toScreen(still).toPoint(), QColor(200, 0, 200)));
}

void TestMotionRender::tcasLabelColours_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<QColor>("fill");
    QTest::newRow("other: the usual fill") << int(TcasLevel::Other) << false << QColor();
    QTest::newRow("advisory: amber") << int(TcasLevel::Advisory) << false << QColor(255, 191, 0);
    QTest::newRow("resolution: red") << int(TcasLevel::Resolution) << false << QColor(230, 0, 0);
    QTest::newRow("hovered: the hover colour")
        << int(TcasLevel::Resolution) << true << QColor(0, 128, 0);
}

void TestMotionRender::tcasLabelColours()
{
    QFETCH(int, level);
    QFETCH(bool, hovered);
    QFETCH(QColor, fill);
    Map map;
    prepare(map);
    const GeoPoint at{45.0, 5.0};
    const MarkerHandle m = aircraft(map, at);
    map.setHoverColor(m, QColor(0, 128, 0));
    map.setDescription(m, QStringLiteral("ObjectID : 2\r\n-05"));
    TcasLabels tcas;
    tcas.setLevel(m, static_cast<TcasLevel>(level));
    Renderer renderer;
    renderer.setTcasLabels(&tcas);
    if (hovered) {
        renderer.setHoveredMarker(m);
    }
    const Viewport view = viewAt(at, 10);
    const QImage image = render(renderer, map, view);
    // Inside the label's frame, on its padding left of the text.
    const QColor probe = image.pixelColor(view.toScreen(at).toPoint() + QPoint(16 + 3 + 3, 0));
    if (fill.isValid()) {
        QCOMPARE(probe, fill);
    } else {
        QVERIFY(probe.red() > 200 && probe.green() > 200 && probe.blue() > 180);
    }
}

void TestMotionRender::trailUnderTheMarkers()
{
    Map map;
    prepare(map);
    const Viewport view = viewAt({45.0, 5.0}, 12);
    Trail trail;
    testing::ManualClock clock;
    // West to east along the centre row: low, then high.
    trail.add(view.toGeo({20, 150}), 500, 90, clock.now());
    trail.add(view.toGeo({200, 150}), 500, 90, clock.now() + 10s);
    trail.add(view.toGeo({380, 150}), 35000, 90, clock.now() + 20s);
    const MarkerHandle m = aircraft(map, view.toGeo({100, 150}));
    Renderer renderer;
    renderer.setTrail(&trail);
    const QImage image = render(renderer, map, view);
    QCOMPARE(image.pixelColor(60, 150), Trail::colourFor(500));
    QCOMPARE(image.pixelColor(300, 150), Trail::colourFor(500)); // coloured by where it starts
    QCOMPARE(image.pixelColor(100, 150), kTeal);                 // the marker on top
    QCOMPARE(image.pixelColor(60, 160), kSea);                   // a line, not a band
    QCOMPARE(renderer.markerAt({100, 150}), m);

    // A climb: the last stretch starts high.
    trail.add(view.toGeo({380, 50}), 35000, 0, clock.now() + 30s);
    const QImage climbed = render(renderer, map, view);
    QCOMPARE(climbed.pixelColor(380, 100), Trail::colourFor(35000));
    trail.clear();
    QCOMPARE(render(renderer, map, view).pixelColor(60, 150), kSea);
}

// The trail's layer is drawn again at each new zoom: nothing of the last zoom's trail stays
// where the new trail's picture is laid over the map.
void TestMotionRender::trailAtAnotherZoomLeavesNothingBehind()
{
    Map map;
    prepare(map);
    const Viewport near = viewAt({45.0, 5.0}, 12);
    Trail trail;
    testing::ManualClock clock;
    // At zoom 12: along a row 50 pixels above the centre, then up and off the view. At zoom 11
    // (half the distances from the centre, 200 x 150): from (110, 125) to (290, 125), then up to
    // (200, 25), so that the place of the first row lies within the new trail's bounds.
    trail.add(near.toGeo({20, 100}), 500, 90, clock.now());
    trail.add(near.toGeo({380, 100}), 500, 90, clock.now() + 10s);
    trail.add(near.toGeo({200, -100}), 500, 0, clock.now() + 20s);
    Renderer renderer;
    renderer.setTrail(&trail);
    QCOMPARE(render(renderer, map, near).pixelColor(200, 100), Trail::colourFor(500));
    const Viewport far = viewAt({45.0, 5.0}, 11);
    const QImage zoomedOut = render(renderer, map, far);
    QCOMPARE(zoomedOut.pixelColor(200, 125), Trail::colourFor(500));
    QCOMPARE(zoomedOut.pixelColor(200, 100), kSea);
    // Back at zoom 12: the zoom-11 climb passed (222, 50), where the zoom-12 trail does not.
    const QImage back = render(renderer, map, near);
    QCOMPARE(back.pixelColor(200, 100), Trail::colourFor(500));
    QCOMPARE(back.pixelColor(222, 50), kSea);
}

QTEST_MAIN(TestMotionRender)
#include "tst_motion_render.moc"

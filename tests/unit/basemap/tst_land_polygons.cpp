// The offline basemap: TopoJSON decoding (arc order, reversal, shared points), the rings that
// cross the antimeridian, and pixel probes on rendered tiles.
#include "skelvane/map/LandPolygons.h"
#include "skelvane/map/WebMercator.h"

#include <QFile>
#include <QtTest>

#include <cmath>

using namespace skelvane::map;

namespace {

// The pixel of a tile of zoom z (size px) under a position, and that tile.
std::pair<TileKey, QPoint> tileAndPixel(double lat, double lon, int z, int size)
{
    // Scales world coordinates by n = 2^z tiles per side; the integer part picks the tile and the
    // fraction times size picks the pixel. Example: z = 3 gives n = 8, so wx = 3.6 falls in tile x
    // 3 at pixel 0.6 × 256 = 153 after truncation.
    const double n = std::exp2(z);
    const double wx = lonToWorldX(lon) * n, wy = latToWorldY(lat) * n;
    const TileKey key{z, static_cast<int>(wx), static_cast<int>(wy)};
    return {key,
            QPoint(static_cast<int>((wx - key.x) * size), static_cast<int>((wy - key.y) * size))};
}

} // namespace

class TestLandPolygons : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void decodesArcsIntoRings();
    void rejectsBadTopologies_data();
    void rejectsBadTopologies();
    void builtInRingsDoNotJumpAcrossTheMap();
    void landAndSeaProbes_data();
    void landAndSeaProbes();

private:
    // Empty until initTestCase fills it; the tests that follow dereference it and rely on QtTest
    // skipping them when initTestCase fails.
    std::optional<LandPolygons> m_world;
};

void TestLandPolygons::initTestCase()
{
    auto world = LandPolygons::builtIn();
    // The error text is only read when loading failed, where it becomes the failure message.
    QVERIFY2(world.ok(), world.ok() ? "" : world.error().c_str());
    m_world = std::move(world).value();
}

void TestLandPolygons::decodesArcsIntoRings()
{
    // Two arcs forming one square: arc 0 goes (0,0) -> (10,0) -> (10,10), arc 1 goes
    // (0,0) -> (0,10) -> (10,10); the ring walks arc 0 then arc 1 reversed (~1 = -2). Quantized
    // with scale 1 and translation (0, 0): positions after the first are deltas.
    const QByteArray json = R"({"type":"Topology",
        "transform":{"scale":[1,1],"translate":[0,0]},
        "arcs":[[[0,0],[10,0],[0,10]],[[0,0],[0,10],[10,0]]],
        "objects":{"land":{"type":"GeometryCollection","geometries":[
            {"type":"Polygon","arcs":[[0,-2]]}]}}})";
    auto decoded = LandPolygons::fromTopoJson(json);
    QVERIFY2(decoded.ok(), decoded.ok() ? "" : decoded.error().c_str());
    QCOMPARE(decoded.value().rings().size(), std::size_t(1));
    const QPolygonF& ring = decoded.value().rings().front().points;
    // The shared corner (10,10) appears once; the ring ends back at (0,0).
    const QList<QPointF> lonLat = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    // Five points: the four corners plus the repeated start that closes the ring.
    QCOMPARE(ring.size(), lonLat.size());
    for (qsizetype i = 0; i < ring.size(); ++i) {
        // Ring points are held in world coordinates, so each one is mapped back to degrees (x to
        // longitude, y to latitude) before it is compared with the expected corner.
        QVERIFY(std::abs(worldXToLon(ring[i].x()) - lonLat[i].x()) < 1e-9);
        QVERIFY(std::abs(worldYToLat(ring[i].y()) - lonLat[i].y()) < 1e-9);
    }
}

void TestLandPolygons::rejectsBadTopologies_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message");
    // Each row pairs a broken input with a fragment its error must contain: arc 5 does not exist
    // when only arc 0 is given, "x" is not a number, and a topology with no objects yields no land
    // polygon.
    QTest::newRow("not JSON") << QByteArray("{\"type\":") << "not JSON";
    QTest::newRow("GeoJSON") << QByteArray(R"({"type":"FeatureCollection"})") << "not a TopoJSON";
    QTest::newRow("missing arc")
        << QByteArray(R"({"type":"Topology","arcs":[[[0,0],[1,1]]],"objects":{"land":
              {"type":"Polygon","arcs":[[0,5]]}}})")
        << "arc 5";
    QTest::newRow("broken position")
        << QByteArray(R"({"type":"Topology","arcs":[[[0,"x"]]],"objects":{}})")
        << "pair of numbers";
    QTest::newRow("no land") << QByteArray(R"({"type":"Topology","arcs":[],"objects":{}})")
                             << "no land polygon";
}

void TestLandPolygons::rejectsBadTopologies()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    auto decoded = LandPolygons::fromTopoJson(json);
    QVERIFY(!decoded.ok());
    // Only containment is checked, so the message may carry more context; on failure the full
    // message is printed.
    QVERIFY2(QString::fromStdString(decoded.error()).contains(message), decoded.error().c_str());
}

void TestLandPolygons::builtInRingsDoNotJumpAcrossTheMap()
{
    // Exact counts pin the built-in data, so any change to that data must update these figures.
    QCOMPARE(m_world->rings().size(), std::size_t(1421));
    QVERIFY(m_world->pointCount() > 60000);
    int poleClosed = 0;
    for (const LandPolygons::Ring& ring : m_world->rings()) {
        for (qsizetype i = 1; i < ring.points.size(); ++i) {
            const QPointF a = ring.points[i - 1], b = ring.points[i];
            // A step wider than half the world would be drawn the long way across the map; it is
            // allowed only along the top or bottom edge (y 0 or 1), where a ring closed through a
            // pole runs.
            const bool alongPole = a.y() == b.y() && (a.y() == 0.0 || a.y() == 1.0);
            QVERIFY(alongPole || std::abs(b.x() - a.x()) <= 0.5);
        }
        // The comparison adds 0 or 1; a ring wider than 0.99 of the world goes all the way round.
        poleClosed += ring.bounds.width() > 0.99;
    }
    QCOMPARE(poleClosed, 2); // the two rings of Antarctica each go once around the world
}

void TestLandPolygons::landAndSeaProbes_data()
{
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    QTest::addColumn<int>("z");
    QTest::addColumn<bool>("land");
    // Probes sit near the antimeridian and the poles, where a ring closed the wrong way would
    // paint a false band of land over sea.
    QTest::newRow("Sahara") << 23.0 << 10.0 << 3 << true;
    QTest::newRow("mid-Atlantic") << 30.0 << -40.0 << 3 << false;
    QTest::newRow("Lyon z10") << 45.72 << 5.08 << 10 << true;
    QTest::newRow("Norwegian Sea, no Siberian band") << 70.0 << 0.0 << 2 << false;
    QTest::newRow("Bering Strait sea, east of 180") << 60.0 << -175.0 << 4 << false;
    QTest::newRow("Chukotka west of 180") << 66.0 << 175.0 << 4 << true;
    QTest::newRow("Southern Ocean, no Antarctic band") << -50.0 << -30.0 << 2 << false;
    QTest::newRow("Antarctica through the pole") << -82.0 << 60.0 << 2 << true;
    QTest::newRow("Fiji Viti Levu") << -17.8 << 178.0 << 8 << true;
}

void TestLandPolygons::landAndSeaProbes()
{
    QFETCH(double, lat);
    QFETCH(double, lon);
    QFETCH(int, z);
    QFETCH(bool, land);
    const BasemapStyle style;
    for (const int size : {256, 512}) { // plain and high-density screens
        const auto [key, pixel] = tileAndPixel(lat, lon, z, size);
        const QImage tile = m_world->renderTile(key, size, style);
        QCOMPARE(tile.size(), QSize(size, size));
        // Colours are compared exactly, so each probe must fall on plain land or plain sea in the
        // rendered tile.
        QCOMPARE(tile.pixelColor(pixel), land ? style.land : style.sea);
    }
}

QTEST_GUILESS_MAIN(TestLandPolygons)
#include "tst_land_polygons.moc"

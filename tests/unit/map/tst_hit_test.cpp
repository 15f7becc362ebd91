// Which marker a click picks: the topmost visible one whose drawn rectangle (size times scale,
// centred on its position) holds the point, found through the grid, including across the 180th
// meridian and at a zoom where the search spans the world.
#include "skelvane/map/Map.h"
#include "skelvane/map/Viewport.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

using namespace skelvane;

namespace {

struct Placed
{
    double lat;
    double lon;
    QSize size = map::kDefaultMarkerSize;
    double scale = 1.0;
    bool visible = true;
};

} // namespace

class TestHitTest : public QObject
{
    Q_OBJECT
private slots:
    void picksTheTopmost_data();
    void picksTheTopmost();
    void bringToFrontChangesThePick();
    void removedMarkerIsNotPicked();
    void seamAndWorldView();

private:
    QTemporaryDir m_dir;
};

void TestHitTest::picksTheTopmost_data()
{
    // Markers in the order they are added (later ones on top), the click's offset in pixels
    // from the view centre, and the index of the marker expected (-1: none).
    QTest::addColumn<QList<Placed>>("markers");
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<int>("expected");

    const map::Viewport v;
    // About 1 pixel in degrees at zoom 10 near Lyon.
    const double px = 360.0 / v.worldSize();
    const double lat = v.centre.lat;
    const double lon = v.centre.lon;

    QTest::newRow("one marker, its centre") << QList<Placed>{{lat, lon}} << QPointF(0, 0) << 0;
    QTest::newRow("inside the drawn size, at the edge")
        << QList<Placed>{{lat, lon}} << QPointF(15.5, -15.5) << 0;
    QTest::newRow("just outside the drawn size")
        << QList<Placed>{{lat, lon}} << QPointF(16.5, 0) << -1;
    QTest::newRow("two overlapping: the later one is on top")
        << QList<Placed>{{lat, lon}, {lat, lon + 10 * px}} << QPointF(5, 0) << 1;
    QTest::newRow("overlapping, click only on the lower one's part")
        << QList<Placed>{{lat, lon}, {lat, lon + 20 * px}} << QPointF(-10, 0) << 0;
    QTest::newRow("the top one hidden: the one beneath")
        << QList<Placed>{{lat, lon}, {lat, lon, map::kDefaultMarkerSize, 1.0, false}}
        << QPointF(0, 0) << 0;
    QTest::newRow("scaled down, click beyond its drawn half size")
        << QList<Placed>{{lat, lon, map::kDefaultMarkerSize, 0.5}} << QPointF(10, 0) << -1;
    QTest::newRow("scaled up, click within its drawn half size")
        << QList<Placed>{{lat, lon, map::kDefaultMarkerSize, 2.0}} << QPointF(30, 30) << 0;
    QTest::newRow("a wide picture: within its width, beyond its height")
        << QList<Placed>{{lat, lon, QSize(80, 10)}} << QPointF(38, 0) << 0;
    QTest::newRow("a wide picture: beyond its height")
        << QList<Placed>{{lat, lon, QSize(80, 10)}} << QPointF(0, 6) << -1;
    // The view centre's longitude, 5.08, is in the grid cell of 5.00 to 5.25.
    QTest::newRow("a big marker in the next grid cell covers the point")
        << QList<Placed>{{lat, lon + 0.18, QSize(120, 120)}} << QPointF(0.18 / px - 50, 0) << 0;
    QTest::newRow("far away markers are not picked")
        << QList<Placed>{{lat + 1, lon}, {lat, lon - 1}} << QPointF(0, 0) << -1;
}

void TestHitTest::picksTheTopmost()
{
    QFETCH(QList<Placed>, markers);
    QFETCH(QPointF, offset);
    QFETCH(int, expected);
    map::Map m;
    const map::Viewport v;
    std::vector<map::MarkerHandle> handles;
    for (const Placed& p : markers) {
        const map::MarkerHandle h = m.addMarker(p.lat, p.lon);
        QVERIFY(m.marker(h));
        if (p.size != map::kDefaultMarkerSize) {
            // A marker takes the size of its picture.
            const QString file = m_dir.filePath(
                QStringLiteral("%1x%2.png").arg(p.size.width()).arg(p.size.height()));
            QImage picture(p.size, QImage::Format_ARGB32);
            picture.fill(Qt::red);
            QVERIFY(picture.save(file));
            m.setPictureFile(h, file);
            QCOMPARE(m.marker(h)->size, p.size);
        }
        m.setScale(h, p.scale);
        m.setVisible(h, p.visible);
        handles.push_back(h);
    }
    const QPointF centre(v.size.width() / 2.0, v.size.height() / 2.0);
    const map::MarkerHandle hit = m.topmostMarkerAt(v, centre + offset);
    if (expected < 0) {
        QVERIFY(hit.isNull());
    } else {
        QCOMPARE(hit, handles[std::size_t(expected)]);
    }
}

void TestHitTest::bringToFrontChangesThePick()
{
    map::Map m;
    const map::Viewport v;
    const QPointF centre(v.size.width() / 2.0, v.size.height() / 2.0);
    const map::MarkerHandle below = m.addMarker(v.centre.lat, v.centre.lon);
    const map::MarkerHandle above = m.addMarker(v.centre.lat, v.centre.lon);
    QCOMPARE(m.topmostMarkerAt(v, centre), above);
    m.bringToFront(below);
    QCOMPARE(m.topmostMarkerAt(v, centre), below);
}

void TestHitTest::removedMarkerIsNotPicked()
{
    map::Map m;
    const map::Viewport v;
    const QPointF centre(v.size.width() / 2.0, v.size.height() / 2.0);
    const map::MarkerHandle h = m.addMarker(v.centre.lat, v.centre.lon);
    m.remove(h);
    QVERIFY(m.topmostMarkerAt(v, centre).isNull());
    // A marker moved away is no longer under the point; one moved there is.
    const map::MarkerHandle moved = m.addMarker(0, 0);
    QVERIFY(m.topmostMarkerAt(v, centre).isNull());
    m.setPosition(moved, v.centre.lat, v.centre.lon);
    QCOMPARE(m.topmostMarkerAt(v, centre), moved);
}

void TestHitTest::seamAndWorldView()
{
    map::Map m;
    map::Viewport v;
    v.centre = {0, 179.999};
    const map::MarkerHandle east = m.addMarker(0, -179.999); // across the seam, on screen
    const QPointF at = v.toScreen({0, -179.999});
    QVERIFY2(at.x() > v.size.width() / 2.0, "drawn east of the centre");
    QCOMPARE(m.topmostMarkerAt(v, at), east);

    // Zoomed out so far that the search covers the whole world: still only what is under
    // the point.
    v.zoom = 0;
    v.centre = {0, 0};
    const map::MarkerHandle sydney = m.addMarker(-33.9, 151.2);
    QCOMPARE(m.topmostMarkerAt(v, v.toScreen({-33.9, 151.2})), sydney);
    QVERIFY(m.topmostMarkerAt(v, v.toScreen({40, -100})).isNull());
    QVERIFY(m.topmostMarkerAt(v, QPointF(qQNaN(), 0)).isNull());
}

QTEST_GUILESS_MAIN(TestHitTest)
#include "tst_hit_test.moc"

// Tile maths, the real tile addresses of each source, and the memory cache's parent fallback.
#include "skelvane/map/TileImageCache.h"
#include "skelvane/map/TileSources.h"
#include "skelvane/map/WebMercator.h"

#include <QSet>
#include <QtTest>

#include <cmath>

using namespace skelvane::map;

class TestTiles : public QObject
{
    Q_OBJECT
private slots:
    void mercator_data();
    void mercator();
    void realAddresses_data();
    void realAddresses();
    void googleServersSpreadOverFour();
    void hereWithoutKeySaysSo();
    void catalogueKeepsListOrder();
    void parentFallback();
};

void TestTiles::mercator_data()
{
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    QTest::addColumn<int>("z");
    QTest::addColumn<int>("tileX");
    QTest::addColumn<int>("tileY");
    // Reference tiles from the slippy-map tile naming.
    QTest::newRow("Lyon z10") << 45.72 << 5.08 << 10 << 526 << 365;
    // Just north-east of the origin, world X is a hair above 0.5 and world Y a hair below it, so
    // at z1 (n = 2) floor(1.0000…) gives column 1 and floor(0.9999…) gives row 0.
    QTest::newRow("origin z1") << 0.0001 << 0.0001 << 1 << 1 << 0;
    QTest::newRow("world z0") << 45.0 << 5.0 << 0 << 0 << 0;
    QTest::newRow("north edge z19") << 85.0511 << -180.0 << 19 << 0 << 0;
    // Longitude 151.21 gives world X (151.21 + 180) / 360 ≈ 0.920, times 32 ≈ 29.4, so column 29;
    // latitude -33.87 gives world Y ≈ 0.600, times 32 ≈ 19.2, so row 19.
    QTest::newRow("south west z5") << -33.87 << 151.21 << 5 << 29 << 19;
    // Longitude -179.99 gives world X just above 0, column 0 at n = 8; latitude 10 gives world Y ≈
    // 0.472, times 8 ≈ 3.78, so row 3.
    QTest::newRow("dateline west z3") << 10.0 << -179.99 << 3 << 0 << 3;
}

void TestTiles::mercator()
{
    QFETCH(double, lat);
    QFETCH(double, lon);
    QFETCH(int, z);
    QFETCH(int, tileX);
    QFETCH(int, tileY);
    // n = 2^z tiles per side; world coordinates run from 0 to 1, so floor(world · n) is the tile
    // index along that axis.
    const double n = std::exp2(z);
    QCOMPARE(static_cast<int>(std::floor(lonToWorldX(lon) * n)), tileX);
    QCOMPARE(static_cast<int>(std::floor(latToWorldY(lat) * n)), tileY);
    // The round trip is checked against clampLatitude(lat) rather than lat, so a latitude past the
    // projection's limit is expected to come back clamped.
    QVERIFY(std::abs(worldYToLat(latToWorldY(lat)) - clampLatitude(lat)) < 1e-9);
    QVERIFY(std::abs(worldXToLon(lonToWorldX(lon)) - lon) < 1e-9);
}

void TestTiles::realAddresses_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("address");
    namespace id = tile_source_id;
    QTest::newRow("OSM") << id::osm << "https://tile.openstreetmap.org/4/3/5.png";
    QTest::newRow("ArcGIS imagery")
        << id::arcGisWorldImagery
        << "https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/MapServer/tile/4/5/3"
           "?blankTile=false";
    QTest::newRow("HERE night")
        << id::hereReducedNight
        << "https://maps.hereapi.com/v3/base/mc/4/3/5/png8?style=lite.night&size=256&apiKey=KEY";
}

void TestTiles::realAddresses()
{
    QFETCH(QString, source);
    QFETCH(QString, address);
    TileEndpoints endpoints;
    endpoints.hereApiKey = QStringLiteral("KEY");
    const std::optional<TileSource> s = findTileSource(endpoints, source);
    QVERIFY(s && s->isAvailable());
    QCOMPARE(s->address(3, 5, 4), address);
}

// All 400 calls ask for the same tile, yet the hosts collected must reach four, so the host is
// picked anew on each call while the scheme and path stay fixed.
void TestTiles::googleServersSpreadOverFour()
{
    const TileEndpoints endpoints;
    const TileSource road = *findTileSource(endpoints, tile_source_id::googleRoad);
    const TileSource relief = *findTileSource(endpoints, tile_source_id::googleRelief);
    QCOMPARE(road.maxZoom, 21);
    QSet<QString> roadHosts, reliefHosts;
    for (int i = 0; i < 400; ++i) {
        const QUrl r(road.address(3, 5, 4));
        QCOMPARE(r.scheme(), QStringLiteral("http"));
        QCOMPARE(r.path() + u'?' + r.query(), QStringLiteral("/vt?x=3&y=5&z=4"));
        roadHosts.insert(r.host());
        const QUrl p(relief.address(3, 5, 4));
        QCOMPARE(p.scheme(), QStringLiteral("https"));
        QCOMPARE(p.path(), QStringLiteral("/vt/lyrs=p&hl=fr&x=3&y=5&z=4&m=Aztwid"));
        reliefHosts.insert(p.host());
    }
    QCOMPARE(roadHosts, (QSet<QString>{"mt0.google.com", "mt1.google.com", "mt2.google.com",
                                       "mt3.google.com"}));
    QCOMPARE(reliefHosts.size(), 4);
    QVERIFY(!reliefHosts.contains(QStringLiteral("mt4.googleapis.com")));
    QVERIFY(roadHosts.intersect(reliefHosts).isEmpty()); // two different hosts
}

void TestTiles::hereWithoutKeySaysSo()
{
    const TileSource here = *findTileSource(TileEndpoints{}, tile_source_id::hereSatellite);
    QVERIFY(!here.isAvailable());
    QVERIFY(here.unavailableReason.contains(QStringLiteral("HERE")));
}

void TestTiles::catalogueKeepsListOrder()
{
    QStringList entries;
    for (const TileSource& s : tileSourceCatalogue({})) {
        entries << s.entry;
        QVERIFY(!s.attribution.isEmpty());
    }
    QCOMPARE(entries,
             (QStringList{"OSM", "Here Satellite", "Here Night", "ArcGis World Topo Map",
                          "ArcGis World Street Map", "ArcGis World Imagery", "GoogleMap Road",
                          "GoogleMap Satellitte", "GoogleMap Hybrid", "GoogleMap Relief"}));
}

void TestTiles::parentFallback()
{
    TileImageCache cache;
    QImage parent(256, 256, QImage::Format_RGB32);
    parent.fill(Qt::blue);
    cache.insert(QStringLiteral("s"), {5, 10, 12}, parent);
    // Three levels down: tile (8, 85, 99) is column 5, row 3 of the 8 x 8 grid under the parent.
    const TileImageCache::Found found = cache.bestAvailable(QStringLiteral("s"), {8, 85, 99});
    QCOMPARE(found.levelsUp, 3);
    QVERIFY(found.image);
    // The 256-pixel parent split eight ways gives 32-pixel cells, so this cell starts at (160,
    // 96).
    QCOMPARE(found.sourceRect, QRectF(5 * 32, 3 * 32, 32, 32));
    // Further than five levels up, or another source: nothing.
    QVERIFY(!cache.bestAvailable(QStringLiteral("s"), {11, 10 << 6, 12 << 6}).image);
    // Tile (6, 20, 24) sits directly under the stored (5, 10, 12), so only the different source
    // key leaves it without an image.
    QVERIFY(!cache.bestAvailable(QStringLiteral("t"), {6, 20, 24}).image);
    // The tile itself wins over its parent.
    cache.insert(QStringLiteral("s"), {8, 85, 99}, parent);
    QCOMPARE(cache.bestAvailable(QStringLiteral("s"), {8, 85, 99}).levelsUp, 0);
}

QTEST_GUILESS_MAIN(TestTiles)
#include "tst_tiles.moc"

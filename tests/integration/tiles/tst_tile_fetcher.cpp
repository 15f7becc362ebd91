// The tile fetcher against a tile server on loopback: addresses, headers, the in-flight cap,
// cancellation, back-off, the circuit breaker and the disk cache across two starts.
#include "LoopbackTileServer.h"
#include "skelvane/map/TileFetcher.h"
#include "skelvane/map/TileLayer.h"
#include "skelvane/map/TileStack.h"
#include "skelvane/map/WebMercator.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <algorithm>

using namespace skelvane::map;
using skelvane::testing::HttpRequest;
using skelvane::testing::HttpResponse;
using skelvane::testing::LoopbackTileServer;
using skelvane::testing::pngTile;

// Lets QSignalSpy keep TileKey arguments, so tests can read them back with value<TileKey>().
Q_DECLARE_METATYPE(skelvane::map::TileKey)

namespace {

// Returns count keys side by side on one tile row. For example, row(8, 90, 100, 12) gives x = 100
// to 111 at z 8, y 90.
QList<TileKey> row(int z, int y, int from, int count)
{
    QList<TileKey> keys;
    for (int x = from; x < from + count; ++x) {
        keys.append({z, x, y});
    }
    return keys;
}

// The ETag "v1" is what the revalidation test later expects back in If-None-Match.
HttpResponse okTile(const QByteArray& cacheControl = "max-age=3600")
{
    return {
        200, pngTile(Qt::darkGreen), {{"Cache-Control", cacheControl}, {"ETag", "\"v1\""}}, false};
}

} // namespace

class TestTileFetcher : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void addressesPerSource_data();
    void addressesPerSource();
    void namesItselfAndSendsNoCacheBusting();
    void capsRequestsPerHostCentreFirst();
    void cancelsTilesThatLeftTheView();
    void retriesWithBackOff();
    void givesUpAfterLastTry();
    void notFoundIsNotRetried();
    void breakerStopsCallingAFailingHost();
    void diskCacheServesSecondStartWithoutNetwork();
    void staleTileIsShownAndRevalidated();
    void layerShowsBasemapThenFetchedTiles();
    void stackShutsDownWithRequestsInFlight();

private:
    std::unique_ptr<TileFetcher> makeFetcher(const QString& sourceId,
                                             TileFetcher::Options options = {});
    TileEndpoints endpoints() const;

    std::unique_ptr<LoopbackTileServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QThreadPool m_pool;
};

// Each test gets a fresh server, cache folder and network manager. By default every request is
// answered with a tile.
void TestTileFetcher::init()
{
    qRegisterMetaType<TileKey>();
    m_server = std::make_unique<LoopbackTileServer>();
    QVERIFY(m_server->listen());
    m_server->setHandler([](const HttpRequest&) { return okTile(); });
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_network = std::make_unique<QNetworkAccessManager>();
}

// The network manager goes first, which ends its replies. The pool then finishes pending work, and
// only after that are the server and the cache folder removed.
void TestTileFetcher::cleanup()
{
    m_network.reset();
    m_pool.waitForDone(5000);
    m_server.reset();
    m_dir.reset();
}

TileEndpoints TestTileFetcher::endpoints() const
{
    TileEndpoints e;
    e.osm = m_server->base();
    e.arcgis = m_server->base() + QStringLiteral("/ArcGIS/rest/services");
    e.here = m_server->base();
    // The key contains '&', so the expected HERE targets check that it is percent-encoded as %26.
    e.hereApiKey = QStringLiteral("k3y&x");
    e.googleRoadHost = m_server->base();
    e.googleLayerHost = m_server->base();
    return e;
}

// Every fetcher made here shares m_dir's disk cache, so a second fetcher sees what the first one
// stored. An unknown source id leaves the fetcher with no source.
std::unique_ptr<TileFetcher> TestTileFetcher::makeFetcher(const QString& sourceId,
                                                          TileFetcher::Options options)
{
    auto fetcher = std::make_unique<TileFetcher>(
        m_network.get(), std::make_shared<TileDiskCache>(m_dir->path()), &m_pool,
        TileFetcher::userAgentFor(QStringLiteral("1.2.3")), options);
    const std::optional<TileSource> source = findTileSource(endpoints(), sourceId);
    if (source) {
        fetcher->setSource(*source);
    }
    return fetcher;
}

void TestTileFetcher::addressesPerSource_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("target");
    namespace id = tile_source_id;
    // The key {4, 3, 5} is z 4, x 3, y 5. OSM asks z/x/y, while ArcGIS asks z/y/x.
    QTest::newRow("OSM z/x/y") << id::osm << QByteArray("/4/3/5.png");
    QTest::newRow("ArcGIS imagery z/y/x")
        << id::arcGisWorldImagery
        << QByteArray("/ArcGIS/rest/services/World_Imagery/MapServer/tile/4/5/3?blankTile=false");
    QTest::newRow("ArcGIS topo")
        << id::arcGisWorldTopoMap
        << QByteArray("/ArcGIS/rest/services/World_Topo_Map/MapServer/tile/4/5/3?blankTile=false");
    QTest::newRow("ArcGIS street")
        << id::arcGisWorldStreetMap
        << QByteArray(
               "/ArcGIS/rest/services/World_Street_Map/MapServer/tile/4/5/3?blankTile=false");
    QTest::newRow("HERE satellite")
        << id::hereSatellite
        << QByteArray("/v3/base/mc/4/3/5/jpeg?style=satellite.day&size=256&apiKey=k3y%26x");
    QTest::newRow("HERE night")
        << id::hereReducedNight
        << QByteArray("/v3/base/mc/4/3/5/png8?style=lite.night&size=256&apiKey=k3y%26x");
    QTest::newRow("Google road") << id::googleRoad << QByteArray("/vt?x=3&y=5&z=4");
    QTest::newRow("Google satellite")
        << id::googleSatellite << QByteArray("/vt/lyrs=s&hl=fr&x=3&y=5&z=4&m=Aztwid");
    QTest::newRow("Google hybrid")
        << id::googleHybrid << QByteArray("/vt/lyrs=y&hl=fr&x=3&y=5&z=4&m=Aztwid");
    QTest::newRow("Google relief")
        << id::googleRelief << QByteArray("/vt/lyrs=p&hl=fr&x=3&y=5&z=4&m=Aztwid");
}

void TestTileFetcher::addressesPerSource()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, target);
    auto fetcher = makeFetcher(source);
    QSignalSpy ready(fetcher.get(), &TileFetcher::tileReady);
    fetcher->request({{4, 3, 5}});
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 5000);
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->requests().first().target, target);
    // tileReady carries the source id, the key and the decoded image, in that order.
    QCOMPARE(ready.first().at(0).toString(), source);
    QCOMPARE(ready.first().at(1).value<TileKey>(), (TileKey{4, 3, 5}));
    QCOMPARE(ready.first().at(2).value<QImage>().pixelColor(128, 128), QColor(Qt::darkGreen));
}

void TestTileFetcher::namesItselfAndSendsNoCacheBusting()
{
    // Three tiles give three requests, each of which must carry the fetcher's user agent and no
    // cache-busting headers.
    auto fetcher = makeFetcher(tile_source_id::osm);
    fetcher->request(row(6, 20, 30, 3));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 3, 5000);
    for (const HttpRequest& r : m_server->requests()) {
        QCOMPARE(r.headers.value("user-agent"),
                 QByteArray("Skelvane/1.2.3 (desktop moving map for flight simulation)"));
        QVERIFY2(!r.headers.value("cache-control").contains("no-cache"), r.target.constData());
        QVERIFY(!r.headers.contains("pragma"));
    }
}

void TestTileFetcher::capsRequestsPerHostCentreFirst()
{
    m_server->setHandler([](const HttpRequest&) {
        HttpResponse response = okTile();
        response.hold = true;
        return response;
    });
    TileFetcher::Options options;
    options.maxInFlightPerHost = 4;
    auto fetcher = makeFetcher(tile_source_id::osm, options);
    QSignalSpy ready(fetcher.get(), &TileFetcher::tileReady);
    // Most wanted first: the view centre's tiles lead the list.
    const QList<TileKey> wanted = row(8, 90, 100, 12);
    fetcher->request(wanted);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldCount(), 4, 5000);
    // Waits a little longer to show that no fifth request follows the four held ones.
    QTest::qWait(200);
    QCOMPARE(m_server->requests().size(), 4);
    QCOMPARE(fetcher->inFlightCount(), 4);
    // The four most wanted tiles, whatever order their four connections reach the server in.
    QList<QByteArray> firstAsked;
    QList<QByteArray> mostWanted;
    for (int i = 0; i < 4; ++i) {
        firstAsked.append(m_server->requests().at(i).target);
        mostWanted.append(QStringLiteral("/8/%1/90.png").arg(wanted[i].x).toLatin1());
    }
    std::sort(firstAsked.begin(), firstAsked.end());
    std::sort(mostWanted.begin(), mostWanted.end());
    QCOMPARE(firstAsked, mostWanted);
    // Each answer frees a slot for the next tile; the server never sees more than four at once.
    while (ready.count() < wanted.size()) {
        QVERIFY(m_server->heldCount() <= 4);
        m_server->releaseAll();
        QVERIFY(ready.wait(5000) || ready.count() == wanted.size());
    }
    QCOMPARE(m_server->requests().size(), wanted.size());
}

void TestTileFetcher::cancelsTilesThatLeftTheView()
{
    m_server->setHandler([](const HttpRequest&) {
        HttpResponse response = okTile();
        response.hold = true;
        return response;
    });
    TileFetcher::Options options;
    options.maxInFlightPerHost = 3;
    auto fetcher = makeFetcher(tile_source_id::osm, options);
    QSignalSpy ready(fetcher.get(), &TileFetcher::tileReady);
    // Asks for six tiles with a cap of three, so three are held and three wait.
    fetcher->request(row(9, 10, 0, 6));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldCount(), 3, 5000);

    // A pan: the old tiles left the view. Their requests are aborted and the new ones go out.
    fetcher->request(row(9, 40, 0, 3));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 6, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->abortedHeldCount(), 3, 5000);
    for (int i = 3; i < 6; ++i) {
        QVERIFY(m_server->requests().at(i).target.endsWith("/40.png"));
    }
    // The answers for the three aborted requests find their sockets gone or closed, so only the y
    // = 40 tiles arrive.
    m_server->releaseAll();
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 3, 5000);
    for (const QList<QVariant>& signal : ready) {
        QCOMPARE(signal.at(1).value<TileKey>().y, 40);
    }
    QCOMPARE(fetcher->pendingCount(), 0);
}

void TestTileFetcher::retriesWithBackOff()
{
    int calls = 0;
    QElapsedTimer clock;
    QList<qint64> at;
    clock.start();
    m_server->setHandler([&](const HttpRequest&) {
        at.append(clock.elapsed());
        // The first two calls get 503 and the third gets a tile, so there are exactly two waits to
        // measure.
        return ++calls <= 2 ? HttpResponse{503, {}, {}, false} : okTile();
    });
    TileFetcher::Options options;
    options.firstRetryDelayMs = 150;
    auto fetcher = makeFetcher(tile_source_id::osm, options);
    QSignalSpy ready(fetcher.get(), &TileFetcher::tileReady);
    fetcher->request({{3, 1, 1}});
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 5000);
    QCOMPARE(calls, 3);
    // The first wait is 150 ms and the second doubles to 300 ms, each checked with 10 ms of slack.
    QVERIFY2(at[1] - at[0] >= 140, qPrintable(QString::number(at[1] - at[0])));
    QVERIFY2(at[2] - at[1] >= 290, qPrintable(QString::number(at[2] - at[1]))); // doubled
}

void TestTileFetcher::givesUpAfterLastTry()
{
    m_server->setHandler([](const HttpRequest&) { return HttpResponse{503, {}, {}, false}; });
    TileFetcher::Options options;
    options.firstRetryDelayMs = 20;
    options.maxAttempts = 3;
    auto fetcher = makeFetcher(tile_source_id::osm, options);
    QSignalSpy unavailable(fetcher.get(), &TileFetcher::tileUnavailable);
    fetcher->request({{3, 1, 1}});
    // Three attempts, all 503, produce exactly one tileUnavailable.
    QTRY_COMPARE_WITH_TIMEOUT(unavailable.count(), 1, 5000);
    QCOMPARE(m_server->requests().size(), 3);
    // Asking again soon after does not hammer the server.
    fetcher->request({{3, 1, 1}});
    QTest::qWait(100);
    QCOMPARE(m_server->requests().size(), 3);
}

// A 404 is final: even with a short retry delay, only one request is ever made.
void TestTileFetcher::notFoundIsNotRetried()
{
    m_server->setHandler([](const HttpRequest&) { return HttpResponse{404, {}, {}, false}; });
    TileFetcher::Options options;
    options.firstRetryDelayMs = 20;
    auto fetcher = makeFetcher(tile_source_id::arcGisWorldImagery, options);
    QSignalSpy unavailable(fetcher.get(), &TileFetcher::tileUnavailable);
    fetcher->request({{19, 5, 5}});
    QTRY_COMPARE_WITH_TIMEOUT(unavailable.count(), 1, 5000);
    QTest::qWait(100);
    QCOMPARE(m_server->requests().size(), 1);
}

void TestTileFetcher::breakerStopsCallingAFailingHost()
{
    bool down = true;
    m_server->setHandler([&](const HttpRequest&) {
        return down ? HttpResponse{500, {}, {}, false} : okTile();
    });
    TileFetcher::Options options;
    options.maxInFlightPerHost = 1;
    options.maxAttempts = 1;
    // Three failures in a row open the breaker for 400 ms. With one slot and one attempt per tile,
    // each failure ends its tile at once.
    options.breakerThreshold = 3;
    options.breakerOpenMs = 400;
    auto fetcher = makeFetcher(tile_source_id::osm, options);
    QSignalSpy ready(fetcher.get(), &TileFetcher::tileReady);
    fetcher->request(row(5, 3, 0, 8));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 3, 5000);
    // Open: the host rests.
    QTest::qWait(250);
    QCOMPARE(m_server->requests().size(), 3);
    // Half open: a single probe, which fails and opens the breaker again.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 4, 2000);
    QTest::qWait(250);
    QCOMPARE(m_server->requests().size(), 4);
    // The host is back: the next probe succeeds and closes the breaker for the rest.
    down = false;
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 4, 5000);
    QCOMPARE(m_server->requests().size(), 8);
}

void TestTileFetcher::diskCacheServesSecondStartWithoutNetwork()
{
    const QList<TileKey> tiles = row(7, 44, 64, 3);
    {
        auto fetcher = makeFetcher(tile_source_id::osm);
        QSignalSpy ready(fetcher.get(), &TileFetcher::tileReady);
        fetcher->request(tiles);
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 3, 5000);
    }
    // Waits until the first fetcher's cache writes have finished before the server goes away.
    m_pool.waitForDone(5000);
    m_server->close(); // no network from here on

    auto fetcher = makeFetcher(tile_source_id::osm);
    QSignalSpy ready(fetcher.get(), &TileFetcher::tileReady);
    QSignalSpy unavailable(fetcher.get(), &TileFetcher::tileUnavailable);
    fetcher->request(tiles);
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 3, 5000);
    QCOMPARE(unavailable.count(), 0);
    // The request count stays at 3 from the first start: every tile came from disk.
    QCOMPARE(m_server->requests().size(), 3);
    QCOMPARE(ready.first().at(2).value<QImage>().pixelColor(5, 5), QColor(Qt::darkGreen));
    // Another source does not see these tiles.
    QVERIFY(!TileDiskCache(m_dir->path()).read(tile_source_id::googleRoad, tiles.first()));
}

void TestTileFetcher::staleTileIsShownAndRevalidated()
{
    // With max-age=0, the stored tile is already stale when the second fetcher starts.
    m_server->setHandler([](const HttpRequest&) { return okTile("max-age=0"); });
    {
        auto fetcher = makeFetcher(tile_source_id::osm);
        QSignalSpy ready(fetcher.get(), &TileFetcher::tileReady);
        fetcher->request({{2, 1, 1}});
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 5000);
    }
    m_pool.waitForDone(5000);
    // Answers 304 only to a request that carries the stored ETag. Anything else fails with 500.
    m_server->setHandler([](const HttpRequest& r) {
        return r.headers.value("if-none-match") == "\"v1\""
                   ? HttpResponse{304, {}, {{"Cache-Control", "max-age=600"}}, false}
                   : HttpResponse{500, {}, {}, false};
    });
    auto fetcher = makeFetcher(tile_source_id::osm);
    QSignalSpy ready(fetcher.get(), &TileFetcher::tileReady);
    fetcher->request({{2, 1, 1}});
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 2, 5000);
    QCOMPARE(ready.count(), 1); // the stale copy, shown while it is checked
    QTRY_COMPARE_WITH_TIMEOUT(fetcher->pendingCount(), 0, 5000);
    m_pool.waitForDone(5000);
    // After the 304, the entry on disk is fresh again under max-age=600 and still holds the
    // earlier body, even though the 304 carried none.
    const std::optional<CachedTile> stored =
        TileDiskCache(m_dir->path()).read(tile_source_id::osm, {2, 1, 1});
    QVERIFY(stored);
    QVERIFY(stored->isFresh(QDateTime::currentDateTimeUtc()));
    QVERIFY(!stored->body.isEmpty());
}

void TestTileFetcher::layerShowsBasemapThenFetchedTiles()
{
    // The application's path: the basemap decodes on the pool, the layer asks the fetcher for
    // the view's tiles, centre first, and draws each as it arrives over the basemap.
    m_server->setHandler([](const HttpRequest&) {
        HttpResponse response = okTile();
        response.hold = true;
        return response;
    });
    TileFetcher::Options options;
    options.maxInFlightPerHost = 2;
    auto fetcher = makeFetcher(tile_source_id::osm, options);
    OfflineBasemap basemap(&m_pool);
    TileLayer layer(&basemap, fetcher.get());
    layer.setSource(*findTileSource(endpoints(), tile_source_id::osm));
    QSignalSpy updated(&layer, &TileLayer::updated);
    Viewport view;
    view.centre = {45.72, 5.08};
    view.zoom = 10;
    view.size = {600, 400};
    QImage image(view.size, QImage::Format_ARGB32_Premultiplied);
    auto draw = [&] {
        QPainter painter(&image);
        layer.draw(painter, view);
    };
    const QPoint centre(300, 200);
    QTRY_VERIFY_WITH_TIMEOUT(basemap.isReady(), 10000);
    draw();
    // Never blank: the basemap's land shows under Lyon while the tiles load.
    QTRY_VERIFY_WITH_TIMEOUT((draw(), image.pixelColor(centre) == basemap.style().land), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldCount(), 2, 5000);
    // At zoom 10 there are 2^10 = 1024 tiles per side. Scaling the world coordinates by that and
    // truncating gives the centre tile's column and row.
    const double n = std::exp2(10);
    const QByteArray centreTile = QStringLiteral("/10/%1/%2.png")
                                      .arg(static_cast<int>(lonToWorldX(5.08) * n))
                                      .arg(static_cast<int>(latToWorldY(45.72) * n))
                                      .toLatin1();
    // Asked first, with the one beside it: their two connections reach the server in either order.
    QVERIFY(m_server->requests().at(0).target == centreTile ||
            m_server->requests().at(1).target == centreTile);
    // Keeps releasing held requests and redrawing after each updated signal, until nothing is
    // pending or held.
    while (fetcher->pendingCount() > 0 || m_server->heldCount() > 0) {
        m_server->releaseAll();
        QVERIFY(updated.wait(15000));
        draw();
    }
    // Once every tile has arrived, both the centre and the top-left corner are covered by fetched
    // tiles.
    QCOMPARE(image.pixelColor(centre), QColor(Qt::darkGreen));
    QCOMPARE(image.pixelColor(5, 5), QColor(Qt::darkGreen));
}

void TestTileFetcher::stackShutsDownWithRequestsInFlight()
{
    m_server->setHandler([](const HttpRequest&) {
        HttpResponse response = okTile();
        response.hold = true;
        return response;
    });
    // The stack builds its own fetcher and network manager and shares the test's pool and cache
    // folder.
    auto stack = std::make_unique<TileStack>(m_dir->path(), QStringLiteral("1.2.3"), &m_pool);
    stack->layer()->setSource(*findTileSource(endpoints(), tile_source_id::osm));
    Viewport view;
    view.size = {500, 300};
    QImage image(view.size, QImage::Format_ARGB32_Premultiplied);
    // Draws until the layer's requests reach the server and one of them is held there.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QPainter painter(&image);
            stack->layer()->draw(painter, view);
            return m_server->heldCount() > 0;
        }(),
        10000);
    QVERIFY(stack->fetcher()->inFlightCount() > 0);
    stack.reset(); // the network manager and its replies go with the fetcher that uses them
    // Once the stack is destroyed, every held request's socket is gone or closed.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->abortedHeldCount() == m_server->heldCount(), 5000);
}

QTEST_MAIN(TestTileFetcher)
#include "tst_tile_fetcher.moc"

/*
 * Renders basemap tiles from land polygons on a shared thread pool and serves them from a
 * TileImageCache keyed by tile pixel size. The first constructor loads the built-in polygons in
 * the background and emits tilesChanged when they arrive, or keeps the error text. The second
 * constructor takes polygons already loaded. request replaces the queue with tiles neither cached
 * nor rendering, and startNext keeps at most two renders running. Each finished render is cached,
 * emits tilesChanged and starts the next. In synchronous mode, find renders a missing tile on the
 * spot instead.
 */
#include "skelvane/map/OfflineBasemap.h"

#include "skelvane/map/WhenFinished.h"
#include <QThreadPool>

#include <QtConcurrent/QtConcurrentRun>

namespace skelvane::map {

namespace {
// Two at a time: the pool is shared with tile decoding, and a screenful takes a few frames.
constexpr int kMaxConcurrentRenders = 2;

// Example: "offline@256/3/4/2" for 256-px tiles at z 3, x 4, y 2; m_rendering uses it to skip
// tiles already in flight.
QString keyText(const QString& cacheId, TileKey key)
{
    return QStringLiteral("%1/%2/%3/%4").arg(cacheId).arg(key.z).arg(key.x).arg(key.y);
}
} // namespace

OfflineBasemap::OfflineBasemap(QThreadPool* pool, QObject* parent)
    : QObject(parent)
    , m_pool(pool)
{
    whenFinished(this, QtConcurrent::run(m_pool, [] { return LandPolygons::builtIn(); }),
                 [this](core::Result<LandPolygons> loaded) {
                     if (!loaded) {
                         m_loadError = QString::fromStdString(loaded.error());
                         return;
                     }
                     // Each render job captures its own copy of this pointer, which keeps the
                     // polygons alive while it runs.
                     m_polygons = std::make_shared<const LandPolygons>(std::move(loaded).value());
                     emit tilesChanged();
                 });
}

OfflineBasemap::OfflineBasemap(std::shared_ptr<const LandPolygons> polygons, QThreadPool* pool,
                               QObject* parent)
    : QObject(parent)
    , m_polygons(std::move(polygons))
    , m_pool(pool)
{}

QString OfflineBasemap::cacheId(int sizePx) const
{
    return QStringLiteral("offline@%1").arg(sizePx);
}

TileImageCache::Found OfflineBasemap::find(TileKey key, int sizePx)
{
    const QString id = cacheId(sizePx);
    // In synchronous mode a missing tile is rendered on the calling thread first, so the lookup
    // finds it.
    if (m_synchronous && m_polygons && !m_images.contains(id, key)) {
        m_images.insert(id, key, m_polygons->renderTile(key, sizePx, m_style));
    }
    return m_images.bestAvailable(id, key);
}

void OfflineBasemap::request(const QList<TileKey>& keys, int sizePx)
{
    // Tiles queued by an earlier request and no longer wanted are dropped. Renders already running
    // still finish and are cached.
    m_queue.clear();
    if (!m_polygons || m_synchronous) {
        return;
    }
    m_queueSize = sizePx;
    const QString id = cacheId(sizePx);
    for (const TileKey key : keys) {
        if (!m_images.contains(id, key) && !m_rendering.contains(keyText(id, key))) {
            m_queue.append(key);
        }
    }
    startNext();
}

void OfflineBasemap::startNext()
{
    while (m_running < kMaxConcurrentRenders && !m_queue.isEmpty()) {
        const TileKey key = m_queue.takeFirst();
        const int size = m_queueSize;
        const QString id = cacheId(size);
        const QString text = keyText(id, key);
        m_rendering.insert(text);
        ++m_running;
        whenFinished(this,
                     QtConcurrent::run(m_pool,
                                       [polygons = m_polygons, key, size, style = m_style] {
                                           return polygons->renderTile(key, size, style);
                                       }),
                     [this, id, key, text](const QImage& image) {
                         // Each finish frees a slot and calls startNext, which is how the rest of
                         // the queue drains.
                         --m_running;
                         m_rendering.remove(text);
                         m_images.insert(id, key, image);
                         emit tilesChanged();
                         startNext();
                     });
    }
}

} // namespace skelvane::map

#pragma once
// The map beneath the tiles: land and sea drawn from the built-in land polygons, tile by tile,
// so that the map is never blank without network. Tiles are drawn on a thread pool (or at
// once in synchronous mode, for offscreen drawings) and kept in a memory LRU.
// Lives on the UI thread; shares the immutable polygons with the pool's threads.

#include "skelvane/map/LandPolygons.h"
#include "skelvane/map/TileImageCache.h"

#include <QList>
#include <QObject>
#include <QSet>

#include <memory>

class QThreadPool;

namespace skelvane::map {

class OfflineBasemap : public QObject
{
    Q_OBJECT
public:
    // Decodes the built-in polygons on the pool; until then only the sea colour is drawn.
    OfflineBasemap(QThreadPool* pool, QObject* parent = nullptr);
    // Uses polygons decoded already.
    OfflineBasemap(std::shared_ptr<const LandPolygons> polygons, QThreadPool* pool,
                   QObject* parent = nullptr);

    // Draw missing tiles at once instead of on the pool (offscreen drawings, tests).
    void setSynchronous(bool synchronous) { m_synchronous = synchronous; }
    bool isReady() const { return static_cast<bool>(m_polygons); }
    // The decoded polygons (immutable, safe to draw from any thread), or null until ready.
    std::shared_ptr<const LandPolygons> polygons() const { return m_polygons; }
    const BasemapStyle& style() const { return m_style; }
    // Why the polygons could not be loaded, if they could not.
    const QString& loadError() const { return m_loadError; }

    // The tile at sizePx device pixels or its nearest drawn ancestor (up to five levels up).
    // In synchronous mode a missing tile is drawn first.
    TileImageCache::Found find(TileKey key, int sizePx);
    // The tiles the view lacks, most wanted first; replaces the previous queue.
    void request(const QList<TileKey>& keys, int sizePx);

signals:
    void tilesChanged();

private:
    QString cacheId(int sizePx) const;
    void startNext();

    std::shared_ptr<const LandPolygons> m_polygons;
    QThreadPool* m_pool;
    BasemapStyle m_style;
    TileImageCache m_images{48ll * 1024 * 1024};
    QList<TileKey> m_queue;
    int m_queueSize = 256;
    QSet<QString> m_rendering; // cacheId + key of tiles on the pool
    int m_running = 0;
    bool m_synchronous = false;
    QString m_loadError;
};

} // namespace skelvane::map

#pragma once
// Everything behind the map's background, wired once: the network manager, the disk cache in
// the given folder (trimmed to its budget on the pool at start), the fetcher, the offline
// basemap and the tile layer the widget draws. Lives on the UI thread and owns all of these;
// the thread pool is the application's.

#include "skelvane/map/TileLayer.h"

#include <QObject>

#include <memory>

class QNetworkAccessManager;
class QThreadPool;

namespace skelvane::map {

class TileStack : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kDiskBudgetBytes = 512ll * 1024 * 1024;

    // Offline: no network at all, only the offline basemap is drawn (no fetcher is made).
    enum class Mode { Online, Offline };

    TileStack(const QString& cacheFolder, const QString& version, QThreadPool* pool,
              Mode mode = Mode::Online, QObject* parent = nullptr);
    ~TileStack() override;

    TileLayer* layer() { return m_layer; }
    TileFetcher* fetcher() { return m_fetcher; } // null when offline
    // For a second fetcher on the same cache and network (the web view): null when offline.
    QNetworkAccessManager* network() { return m_network; }
    std::shared_ptr<const TileDiskCache> disk() const { return m_disk; }

private:
    QNetworkAccessManager* m_network;
    std::shared_ptr<const TileDiskCache> m_disk;
    TileFetcher* m_fetcher;
    OfflineBasemap* m_basemap;
    TileLayer* m_layer;
};

} // namespace skelvane::map

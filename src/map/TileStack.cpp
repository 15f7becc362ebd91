#include "skelvane/map/TileStack.h"

#include <QNetworkAccessManager>
#include <QThreadPool>

namespace skelvane::map {

TileStack::TileStack(const QString& cacheFolder, const QString& version, QThreadPool* pool,
                     Mode mode, QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_fetcher(nullptr)
{
    if (mode == Mode::Online) {
        auto disk = std::make_shared<const TileDiskCache>(cacheFolder);
        m_disk = disk;
        // The scan walks the whole folder: never on the UI thread.
        pool->start([disk] { disk->trim(kDiskBudgetBytes); });
        m_fetcher = new TileFetcher(m_network, disk, pool, TileFetcher::userAgentFor(version),
                                    TileFetcher::Options{}, this);
    }
    m_basemap = new OfflineBasemap(pool, this);
    m_layer = new TileLayer(m_basemap, m_fetcher, this);
}

TileStack::~TileStack()
{
    // Users of the network manager first: children would otherwise go in creation order.
    delete m_layer;
    delete m_basemap;
    delete m_fetcher;
}

} // namespace skelvane::map

#pragma once
// The background of the map: the tiles of the current source where they are loaded, their
// nearest loaded ancestor scaled up while they load, and the offline basemap where neither
// exists. Drawing asks the fetcher and the basemap for what the view lacks, centre first.
// Lives on the UI thread; owns the decoded tiles, uses (does not own) fetcher and basemap.

#include "skelvane/map/OfflineBasemap.h"
#include "skelvane/map/TileFetcher.h"
#include "skelvane/map/TileImageCache.h"
#include "skelvane/map/TileSources.h"
#include "skelvane/map/Viewport.h"

#include <QObject>

class QPainter;

namespace skelvane::map {

class TileLayer : public QObject
{
    Q_OBJECT
public:
    // fetcher may be null: the layer then shows the offline basemap only.
    TileLayer(OfflineBasemap* basemap, TileFetcher* fetcher, QObject* parent = nullptr);

    void setSource(const TileSource& source);
    const TileSource& source() const { return m_source; }
    // Smooth scaling of fractional zoom levels; switched off while the user drags.
    void setSmoothScaling(bool smooth) { m_smooth = smooth; }
    TileImageCache& images() { return m_images; }
    OfflineBasemap* basemap() const { return m_basemap; }

    // The zoom level whose tiles a view draws.
    int tileZoomFor(double zoom) const;
    void draw(QPainter& painter, const Viewport& view);

signals:
    // A tile arrived: the view should be drawn again.
    void updated();

private:
    OfflineBasemap* m_basemap;
    TileFetcher* m_fetcher;
    TileSource m_source;
    TileImageCache m_images;
    bool m_smooth = true;
};

} // namespace skelvane::map

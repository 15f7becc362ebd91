/*
 * Paints a viewport's tile background and then asks for the tiles it lacks. When the online source
 * is available each tile comes from its cached images, or else from the offline basemap, and the
 * style's sea colour is painted under gaps, transparent tiles and beyond the poles. Missing tiles
 * are then requested nearest the centre first. The fetcher's tileReady fills the image cache and
 * the basemap's tilesChanged is forwarded, so the owner repaints on updated and draw runs again
 * with what has arrived.
 */
#include "skelvane/map/TileLayer.h"

#include "skelvane/map/WebMercator.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace skelvane::map {

namespace {
// Basemap tiles deeper than this add nothing: the polygons' detail stops around 400 m.
constexpr int kMaxBasemapZoom = 11;
} // namespace

TileLayer::TileLayer(OfflineBasemap* basemap, TileFetcher* fetcher, QObject* parent)
    : QObject(parent)
    , m_basemap(basemap)
    , m_fetcher(fetcher)
{
    connect(m_basemap, &OfflineBasemap::tilesChanged, this, &TileLayer::updated);
    if (m_fetcher) {
        connect(m_fetcher, &TileFetcher::tileReady, this,
                [this](const QString& sourceId, TileKey key, const QImage& image) {
                    // Images of every source are kept, keyed by source id; only the current
                    // source's arrivals call for a repaint.
                    m_images.insert(sourceId, key, image);
                    if (sourceId == m_source.id) {
                        emit updated();
                    }
                });
    }
}

void TileLayer::setSource(const TileSource& source)
{
    m_source = source;
    if (m_fetcher) {
        // The fetcher is kept on the same source, so later requests go to its addresses.
        m_fetcher->setSource(source);
    }
    emit updated();
}

int TileLayer::tileZoomFor(double zoom) const
{
    // Rounded to the nearest level: a view zoom of 10.6 draws level 11 tiles, each scaled to about
    // 0.76 of its size.
    return std::clamp(static_cast<int>(std::lround(zoom)), 0, 22);
}

void TileLayer::draw(QPainter& painter, const Viewport& view)
{
    const int zoom = tileZoomFor(view.zoom);
    // Past the source's maxZoom the deepest tile is drawn and cropped below; the basemap is capped
    // the same way at kMaxBasemapZoom.
    const int onlineZoom = std::clamp(zoom, m_source.minZoom, m_source.maxZoom);
    const int basemapZoom = std::min(zoom, kMaxBasemapZoom);
    const int n = 1 << zoom;
    // At view zoom 10.6 with tile level 11, tilePx is kTileSize × 2^(10.6−11), about 0.76
    // kTileSize.
    const double tilePx = view.worldSize() / n;
    const QPointF c = view.centreWorld();
    // Screen position of the world's top-left corner, for the copy of the world that holds the
    // centre (its x lies in [0,1)).
    const double ox = view.size.width() / 2.0 - c.x() * view.worldSize();
    const double oy = view.size.height() / 2.0 - c.y() * view.worldSize();
    // Columns are not clamped: those outside 0..n−1 are neighbouring copies of the world and are
    // wrapped into range when their key is built. Rows are clamped, since the world does not
    // repeat vertically.
    const int x0 = static_cast<int>(std::floor(-ox / tilePx));
    const int x1 = static_cast<int>(std::floor((view.size.width() - ox) / tilePx));
    const int y0 = std::max(0, static_cast<int>(std::floor(-oy / tilePx)));
    const int y1 =
        std::min(n - 1, static_cast<int>(std::floor((view.size.height() - oy) / tilePx)));
    // Basemap tiles are asked for at device-pixel size, so they stay sharp on high-density
    // screens.
    const int basemapSize = static_cast<int>(std::lround(kTileSize * view.devicePixelRatio));

    // What to draw is gathered first: the sea under the tiles is only painted where a tile is
    // missing or not opaque, or beyond the poles (a whole window of it on every repaint cost as
    // much as copying the tiles).
    struct Draw
    {
        QRectF target;
        QImage image;
        QRectF source;
    };
    std::vector<Draw> draws;
    // y1 can be below y0 when the world lies wholly above or below the window; max(0, …) keeps the
    // count from going negative.
    draws.reserve(static_cast<std::size_t>(x1 - x0 + 1) *
                  static_cast<std::size_t>(std::max(0, y1 - y0 + 1)));
    std::vector<QRectF> sea;
    // Beyond the poles: above the world's top edge and below its bottom one, rounded as the
    // tiles' edges are.
    const double width = view.size.width(), height = view.size.height();
    const double worldTop = std::clamp(std::round(oy), 0.0, height);
    const double worldBottom = std::clamp(std::round(oy + n * tilePx), 0.0, height);
    if (worldTop > 0) {
        sea.emplace_back(0, 0, width, worldTop);
    }
    if (worldBottom < height) {
        sea.emplace_back(0, worldBottom, width, height - worldBottom);
    }

    struct Slot
    {
        double distance;
        TileKey online;
        TileKey basemap;
        bool coveredByParent;
    };
    std::vector<Slot> missing;
    const bool online = m_source.isAvailable();
    for (int ty = y0; ty <= y1; ++ty) {
        for (int tx = x0; tx <= x1; ++tx) {
            // Edges rounded to whole pixels so that neighbouring tiles never leave a seam.
            const double left = std::round(ox + tx * tilePx),
                         right = std::round(ox + (tx + 1) * tilePx);
            const double top = std::round(oy + ty * tilePx),
                         bottom = std::round(oy + (ty + 1) * tilePx);
            const QRectF target(left, top, right - left, bottom - top);
            // Wrapped column: with n=4, tx=−1 gives ((−1 % 4) + 4) % 4 = 3.
            const TileKey key{zoom, ((tx % n) + n) % n, ty};
            const double dx = (left + right) / 2 - view.size.width() / 2.0;
            const double dy = (top + bottom) / 2 - view.size.height() / 2.0;
            const TileKey onlineKey = key.ancestor(zoom - onlineZoom);
            const TileKey basemapKey = key.ancestor(zoom - basemapZoom);
            // Past the source's deepest level the deepest tile is scaled up: crop it.
            auto crop = [&](const TileImageCache::Found& f, const TileKey& drawn) {
                // With zoom 21 and a drawn tile at level 19, extra is 2 and the tile shows a
                // quarter of the source rectangle in each direction.
                const int extra = zoom - drawn.z;
                if (extra == 0) {
                    return f.sourceRect;
                }
                const double span = 1 << extra;
                const double w = f.sourceRect.width() / span, h = f.sourceRect.height() / span;
                const int col = key.x - (key.x >> extra << extra);
                const int row = key.y - (key.y >> extra << extra);
                return QRectF(f.sourceRect.x() + col * w, f.sourceRect.y() + row * h, w, h);
            };
            TileImageCache::Found found;
            if (online) {
                found = m_images.bestAvailable(m_source.id, onlineKey);
                if (found.image) {
                    draws.push_back({target, *found.image, crop(found, onlineKey)});
                    // A tile with an alpha channel gets sea beneath it, because sea is painted
                    // before any image.
                    if (found.image->hasAlphaChannel()) {
                        sea.push_back(target);
                    }
                }
            }
            // A scaled-up ancestor still counts as missing, so the tile at its own level is
            // fetched. coveredByParent records that something was drawn.
            if (!found.image || found.levelsUp > 0) {
                missing.push_back(
                    {dx * dx + dy * dy, onlineKey, basemapKey, found.image != nullptr});
            }
            if (found.image) {
                continue;
            }
            // The basemap fills in only where the online source drew nothing, including when the
            // source is unavailable.
            const TileImageCache::Found base = m_basemap->find(basemapKey, basemapSize);
            if (base.image) {
                draws.push_back({target, *base.image, crop(base, basemapKey)});
            }
            if (!base.image || base.image->hasAlphaChannel()) {
                sea.push_back(target);
            }
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, m_smooth);
    // Sea first, then tiles: transparent tiles show the sea through them.
    for (const QRectF& r : sea) {
        painter.fillRect(r, m_basemap->style().sea);
    }
    for (const Draw& d : draws) {
        painter.drawImage(d.target, d.image, d.source);
    }
    painter.restore();

    // Squared distance from the window's centre: the tiles nearest it are asked for first.
    std::sort(missing.begin(), missing.end(),
              [](const Slot& a, const Slot& b) { return a.distance < b.distance; });
    QList<TileKey> onlineWanted, basemapWanted;
    // Several slots can share one key, because ancestors are shared and wrapped copies of the
    // world repeat keys; duplicates are dropped and the first, nearest order is kept.
    for (const Slot& s : missing) {
        if (!onlineWanted.contains(s.online)) {
            onlineWanted.append(s.online);
        }
        // Under a tile's cached parent the basemap is not drawn: none is made for it.
        if (!s.coveredByParent && !basemapWanted.contains(s.basemap)) {
            basemapWanted.append(s.basemap);
        }
    }
    // The online source is fetched only when it is available, but the basemap is asked for on
    // every draw.
    if (m_fetcher && online) {
        m_fetcher->request(onlineWanted);
    }
    m_basemap->request(basemapWanted, basemapSize);
}

} // namespace skelvane::map

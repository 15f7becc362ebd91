/*
 * Caches decoded tile images per source id and tile key in a QCache whose costs are counted in
 * KiB, so the byte budget given to the constructor caps the images' memory. insert copies the
 * image to the heap and hands it to the cache. find returns a pointer the cache still owns, which
 * a later insert or clear may delete. bestAvailable walks up the ancestors and returns the nearest
 * cached tile with the part of it that covers the requested tile.
 */
#include "skelvane/map/TileImageCache.h"

#include <algorithm>

namespace skelvane::map {

// The budget is counted in KiB, with a floor of 1 so that a zero or tiny budget still leaves a
// capacity.
TileImageCache::TileImageCache(qint64 maxBytes)
    : m_cache(static_cast<qsizetype>(std::max<qint64>(1, maxBytes / 1024)))
{}

void TileImageCache::insert(const QString& sourceId, TileKey key, const QImage& image)
{
    if (image.isNull()) {
        return;
    }
    // Cost in whole KiB with a floor of 1: a 256×256 ARGB32 image of 262144 bytes costs 256.
    // QCache deletes at once any image costing more than the whole capacity.
    const qsizetype costKiB = std::max<qsizetype>(1, image.sizeInBytes() / 1024);
    m_cache.insert(Key{sourceId, key}, new QImage(image), costKiB);
}

const QImage* TileImageCache::find(const QString& sourceId, TileKey key)
{
    return m_cache.object(Key{sourceId, key});
}

bool TileImageCache::contains(const QString& sourceId, TileKey key) const
{
    return m_cache.contains(Key{sourceId, key});
}

void TileImageCache::clear()
{
    m_cache.clear();
}

TileImageCache::Found TileImageCache::bestAvailable(const QString& sourceId, TileKey key,
                                                    int maxLevels)
{
    // No further up than zoom 0, whatever maxLevels asks.
    const int levels = std::min(maxLevels, key.z);
    for (int up = 0; up <= levels; ++up) {
        const QImage* image = find(sourceId, key.ancestor(up));
        if (!image) {
            continue;
        }
        // The tile covers 1/2^up of its ancestor in each direction.
        const int span = 1 << up;
        const double w = static_cast<double>(image->width()) / span;
        const double h = static_cast<double>(image->height()) / span;
        // col is x's low `up` bits: for x=13 and up=2, 13>>2<<2 is 12, so col is 1 and the crop
        // starts one quarter of the ancestor's width across.
        const int col = key.x - (key.x >> up << up);
        const int row = key.y - (key.y >> up << up);
        return {image, QRectF(col * w, row * h, w, h), up};
    }
    return {};
}

} // namespace skelvane::map

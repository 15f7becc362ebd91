#pragma once
// Decoded tiles in memory, least recently used first out, with a budget in bytes. Lives on the
// UI thread; owns its images (QImage shares their pixels cheaply with whoever draws them).

#include "skelvane/map/TileKey.h"

#include <QCache>
#include <QImage>
#include <QRectF>
#include <QString>

namespace skelvane::map {

class TileImageCache
{
public:
    // 40 MiB holds 160 tiles of 256 x 256: a full-HD view (40 tiles) and its parents three
    // times over, so a zoom back over the last few levels finds its tiles still decoded. More
    // only made the window's resident memory grow by the tiles of levels long left.
    explicit TileImageCache(qint64 maxBytes = 40ll * 1024 * 1024);

    void insert(const QString& sourceId, TileKey key, const QImage& image);
    const QImage* find(const QString& sourceId, TileKey key);
    bool contains(const QString& sourceId, TileKey key) const;
    void clear();
    int count() const { return m_cache.count(); }

    // What to draw for a tile: the tile itself, or the nearest cached ancestor up to maxLevels
    // above it with the part of its image that covers the tile.
    struct Found
    {
        const QImage* image = nullptr;
        QRectF sourceRect; // in image pixels
        int levelsUp = 0;
    };
    Found bestAvailable(const QString& sourceId, TileKey key, int maxLevels = 5);

private:
    struct Key
    {
        QString sourceId;
        TileKey tile;
        friend bool operator==(const Key&, const Key&) = default;
        friend size_t qHash(const Key& k, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, k.sourceId, k.tile);
        }
    };
    QCache<Key, QImage> m_cache; // cost in KiB, so that the total fits QCache's qsizetype
};

} // namespace skelvane::map

#pragma once
// The tiles fetched from the network, kept on disk with their HTTP validators and expiry so
// that a later start serves them without network and revalidates them when stale. Keyed by
// source and tile, not by address: the Google servers are drawn at random and the HERE address
// carries an API key that must not be written to disk. Stateless apart from its folder, so
// every method may run on any thread (writes go through a temporary file and a rename).

#include "skelvane/map/TileKey.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace skelvane::map {

struct CachedTile
{
    QByteArray body;
    QDateTime expires; // UTC; after this the tile is shown but revalidated
    QByteArray etag;
    QByteArray lastModified;

    bool isFresh(const QDateTime& now) const { return expires.isValid() && now < expires; }
};

// Expiry of a response: Cache-Control max-age, else Expires, else seven days from now (tile
// servers ask for at least a week when they say nothing). std::nullopt for "no-store".
std::optional<QDateTime> tileExpiry(const QByteArray& cacheControl, const QByteArray& expires,
                                    const QDateTime& now);

class TileDiskCache
{
public:
    explicit TileDiskCache(QString root);

    const QString& root() const { return m_root; }
    std::optional<CachedTile> read(const QString& sourceId, TileKey key) const;
    bool write(const QString& sourceId, TileKey key, const CachedTile& tile) const;
    // Deletes the least recently written tiles until the cache holds at most maxBytes.
    // Scans the whole folder: run it on a worker thread. Returns the bytes kept.
    qint64 trim(qint64 maxBytes) const;

private:
    QString pathFor(const QString& sourceId, TileKey key) const;

    QString m_root;
};

} // namespace skelvane::map

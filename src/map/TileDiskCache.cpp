/*
 * Keeps map tiles as one file each under root/source/z/x/y.tile, holding a header, the expiry
 * time, HTTP validators and the body. tileExpiry turns HTTP caching headers into that expiry.
 * Writes go through QSaveFile, so a half-written file never appears under the final name. read
 * treats anything unreadable as a miss, and trim deletes the files with the oldest modification
 * times until the folder fits a byte budget.
 */
#include "skelvane/map/TileDiskCache.h"

#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>

#include <algorithm>
#include <vector>

namespace skelvane::map {

namespace {
constexpr quint32 kMagic = 0x534b5654; // "SKVT"
constexpr quint16 kFormat = 1;
// Seven days, used when the server sends neither a usable max-age nor Expires.
constexpr qint64 kDefaultLifetimeS = 7 * 24 * 3600;

// Keeps ASCII letters, digits, '-' and '_' and turns every other character into '_', so no
// separator or '.' reaches the path; e.g. "osm/std" becomes "osm_std".
QString safeFolderName(const QString& id)
{
    QString out;
    for (const QChar c : id) {
        out += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'-' || c == u'_' ? c : u'_';
    }
    return out.isEmpty() ? QStringLiteral("_") : out;
}
} // namespace

// Returns nullopt when the tile must not be stored. The first no-store or valid max-age in
// directive order decides: "public, max-age=3600" gives now plus an hour. A negative or unparsable
// max-age is skipped, then Expires is tried, then the default lifetime.
std::optional<QDateTime> tileExpiry(const QByteArray& cacheControl, const QByteArray& expires,
                                    const QDateTime& now)
{
    for (QByteArray directive : cacheControl.split(',')) {
        directive = directive.trimmed().toLower();
        if (directive == "no-store") {
            return std::nullopt;
        }
        if (directive.startsWith("max-age=")) {
            bool ok = false;
            const qint64 seconds = directive.mid(8).toLongLong(&ok);
            if (ok && seconds >= 0) {
                return now.addSecs(seconds);
            }
        }
    }
    if (!expires.isEmpty()) {
        // RFC 1123 dates, e.g. "Sun, 06 Nov 1994 08:49:37 GMT"; an invalid date means "expired".
        const QDateTime at =
            QLocale::c().toDateTime(QString::fromLatin1(expires.trimmed()),
                                    QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        return at.isValid() ? QDateTime(at.date(), at.time(), Qt::UTC) : now;
    }
    return now.addSecs(kDefaultLifetimeS);
}

TileDiskCache::TileDiskCache(QString root)
    : m_root(std::move(root))
{}

QString TileDiskCache::pathFor(const QString& sourceId, TileKey key) const
{
    return QStringLiteral("%1/%2/%3/%4/%5.tile")
        .arg(m_root, safeFolderName(sourceId))
        .arg(key.z)
        .arg(key.x)
        .arg(key.y);
}

// The field order must match write exactly, and both sides pin the same stream version.
std::optional<CachedTile> TileDiskCache::read(const QString& sourceId, TileKey key) const
{
    QFile file(pathFor(sourceId, key));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    quint16 format = 0;
    qint64 expiresMs = 0;
    CachedTile tile;
    in >> magic >> format >> expiresMs >> tile.etag >> tile.lastModified >> tile.body;
    if (in.status() != QDataStream::Ok || magic != kMagic || format != kFormat ||
        tile.body.isEmpty()) {
        return std::nullopt; // a torn or foreign file is a miss; the next write replaces it
    }
    tile.expires = QDateTime::fromMSecsSinceEpoch(expiresMs, Qt::UTC);
    return tile;
}

bool TileDiskCache::write(const QString& sourceId, TileKey key, const CachedTile& tile) const
{
    const QString path = pathFor(sourceId, key);
    // Creates the source, z and x folders on demand.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_6_0);
    out << kMagic << kFormat << tile.expires.toMSecsSinceEpoch() << tile.etag << tile.lastModified
        << tile.body;
    // commit replaces the target only if every write succeeded; an uncommitted QSaveFile discards
    // its temporary file when destroyed.
    return out.status() == QDataStream::Ok && file.commit();
}

// Returns the total size left. Age is the file's modification time, so a tile rewritten after a
// 304 counts as new. A file that cannot be removed stays counted.
qint64 TileDiskCache::trim(qint64 maxBytes) const
{
    struct Entry
    {
        QString path;
        qint64 size;
        QDateTime written;
    };
    std::vector<Entry> entries;
    qint64 total = 0;
    QDirIterator it(m_root, {QStringLiteral("*.tile")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        entries.push_back({info.filePath(), info.size(), info.lastModified()});
        total += info.size();
    }
    if (total <= maxBytes) {
        return total;
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.written < b.written; });
    for (const Entry& e : entries) {
        if (total <= maxBytes) {
            break;
        }
        if (QFile::remove(e.path)) {
            total -= e.size;
        }
    }
    return total;
}

} // namespace skelvane::map

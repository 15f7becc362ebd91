#pragma once
// Fetches the tiles of one source for the view: disk cache first (off the UI thread), then the
// network with an in-flight cap per host, the tiles nearest the view centre first, cancellation
// of tiles that left the view, retries with back-off and a circuit breaker per host. Decoding
// and disk writes run on a thread pool; results come back to the UI thread as QImages.
// Lives on the UI thread; owns its queue and replies, not the network manager or the pool.

#include "skelvane/map/TileDiskCache.h"
#include "skelvane/map/TileKey.h"
#include "skelvane/map/TileSources.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QThreadPool;

namespace skelvane::map {

class TileFetcher : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        int maxInFlightPerHost = 6;  // HTTP/2 multiplexes everything: cap it ourselves
        int maxAttempts = 4;         // network tries of one tile before giving up
        int firstRetryDelayMs = 500; // doubled for each further try
        int breakerThreshold = 5;    // consecutive failures that open a host's breaker
        int breakerOpenMs = 30000;   // how long an open breaker keeps the host untouched
        int giveUpMs = 300000;       // a tile that gave up is not asked again before this
        int transferTimeoutMs = 20000;
    };

    TileFetcher(QNetworkAccessManager* network, std::shared_ptr<const TileDiskCache> disk,
                QThreadPool* pool, QString userAgent, Options options, QObject* parent = nullptr);
    ~TileFetcher() override;

    // "Skelvane/<version> (...)": tile servers ask every application to name itself.
    static QString userAgentFor(const QString& version);

    // Switches source: drops the queue, aborts what is in flight and forgets failures.
    void setSource(const TileSource& source);
    const TileSource& source() const { return m_source; }

    // The tiles the view needs and does not have, most wanted first. Tiles asked for earlier
    // and missing from this list are cancelled.
    void request(const QList<TileKey>& wanted);

    int inFlightCount() const;
    int pendingCount() const { return static_cast<int>(m_jobs.size()); }

signals:
    void tileReady(const QString& sourceId, skelvane::map::TileKey key, const QImage& image);
    // The server has no such tile (404) or the tries are exhausted; nothing was shown for it.
    void tileUnavailable(const QString& sourceId, skelvane::map::TileKey key);

private:
    enum class Stage { Disk, Queued, InFlight, Storing };
    struct Job
    {
        Stage stage = Stage::Disk;
        int priority = 0;
        int attempts = 0;
        qint64 notBefore = 0; // monotonic ms; back-off
        bool shown = false;   // a stale copy from disk is on screen already
        std::optional<CachedTile> validators;
        QNetworkReply* reply = nullptr;
        QString host;
    };
    struct Breaker
    {
        int failures = 0;
        qint64 openUntil = 0;
        bool probing = false;
    };
    struct DiskResult
    {
        QImage image;
        std::optional<CachedTile> validators; // set when there was an entry (body dropped)
        bool fresh = false;
    };

    void startDiskLookup(const QList<TileKey>& keys);
    void onDiskResult(TileKey key, DiskResult result);
    void pump();
    void start(TileKey key, Job& job);
    void onReplyFinished(quint64 generation, TileKey key, QNetworkReply* reply);
    void onStored(quint64 generation, TileKey key, const QImage& image);
    void fail(TileKey key, Job& job, bool retryable);
    bool hostAllows(const QString& host);
    void schedulePump(qint64 atMs);
    void abortAll();

    QNetworkAccessManager* m_network;
    std::shared_ptr<const TileDiskCache> m_disk;
    QThreadPool* m_pool;
    QString m_userAgent;
    Options m_options;
    TileSource m_source;
    quint64 m_generation = 0;
    QHash<TileKey, Job> m_jobs;
    QHash<QString, int> m_inFlightByHost;
    QHash<QString, Breaker> m_breakers;
    QHash<TileKey, qint64> m_gaveUp; // until when
    QElapsedTimer m_clock;
    qint64 m_pumpAt = -1;
};

} // namespace skelvane::map

/*
 * Fetches map tiles for the view from a TileSource, trying the disk cache on a thread pool before
 * the network, and emits tileReady with decoded images. request turns the wanted keys into jobs
 * ranked by position, startDiskLookup sorts each into fresh, stale or missing, and pump sends
 * queued jobs in priority order. Sending is limited per host and by a breaker that pauses a
 * failing host. Replies are revalidated with stored validators, stored on the pool and retried
 * with growing delays. m_generation, bumped by setSource, turns every late callback for an earlier
 * source into a no-op.
 */
#include "skelvane/map/TileFetcher.h"

#include "TilesLogging.h"

#include "skelvane/map/WhenFinished.h"
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <vector>

namespace skelvane::map {

namespace {

// Tiles are drawn straight from these images, so they are decoded into the format the raster
// engine blends fastest.
QImage decodeTile(const QByteArray& body)
{
    QImage image = QImage::fromData(body);
    // A body that is not a decodable image gives a null QImage, which callers treat as a miss or a
    // broken reply.
    if (image.isNull()) {
        return {};
    }
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

QString hostKey(const QUrl& url)
{
    return url.scheme() + QLatin1String("://") + url.host() + u':' +
           QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

} // namespace

TileFetcher::TileFetcher(QNetworkAccessManager* network, std::shared_ptr<const TileDiskCache> disk,
                         QThreadPool* pool, QString userAgent, Options options, QObject* parent)
    : QObject(parent)
    , m_network(network)
    , m_disk(std::move(disk))
    , m_pool(pool)
    , m_userAgent(std::move(userAgent))
    , m_options(options)
{
    // Retry times, breaker windows and give-up deadlines are all milliseconds on this clock.
    m_clock.start();
}

TileFetcher::~TileFetcher()
{
    abortAll();
}

QString TileFetcher::userAgentFor(const QString& version)
{
    return QStringLiteral("Skelvane/%1 (desktop moving map for flight simulation)").arg(version);
}

void TileFetcher::abortAll()
{
    // The table is swapped out before the aborts. Disconnecting first keeps the finished signal
    // from reaching onReplyFinished.
    const QHash<TileKey, Job> jobs = std::exchange(m_jobs, {});
    for (const Job& job : jobs) {
        if (job.reply) {
            job.reply->disconnect(this);
            job.reply->abort();
            job.reply->deleteLater();
        }
    }
    m_inFlightByHost.clear();
}

// The bumped generation makes disk lookups and stores still running for the old source return
// without effect.
void TileFetcher::setSource(const TileSource& source)
{
    abortAll();
    ++m_generation;
    m_source = source;
    m_gaveUp.clear();
    m_breakers.clear();
}

int TileFetcher::inFlightCount() const
{
    int n = 0;
    for (const int count : m_inFlightByHost) {
        n += count;
    }
    return n;
}

// wanted is in priority order, index 0 first; the first occurrence of each valid key sets its
// priority.
void TileFetcher::request(const QList<TileKey>& wanted)
{
    QHash<TileKey, int> priority;
    priority.reserve(wanted.size());
    for (int i = 0; i < wanted.size(); ++i) {
        if (wanted[i].isValid() && !priority.contains(wanted[i])) {
            priority.insert(wanted[i], i);
        }
    }
    // Cancel what left the view: its reply is aborted and its slot freed for visible tiles.
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        // A job in Storing is kept even when unwanted, because its background write's callback
        // removes it.
        if (priority.contains(it.key()) || it->stage == Stage::Storing) {
            ++it;
            continue;
        }
        if (it->reply) {
            QNetworkReply* reply = it->reply;
            // Freeing the host slot and clearing the probe flag keeps an aborted probe from
            // blocking the host.
            --m_inFlightByHost[it->host];
            if (m_breakers.contains(it->host)) {
                m_breakers[it->host].probing = false;
            }
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
        }
        it = m_jobs.erase(it);
    }
    if (!m_source.isAvailable()) {
        return;
    }
    const qint64 now = m_clock.elapsed();
    QList<TileKey> fresh;
    for (int i = 0; i < wanted.size(); ++i) {
        const TileKey key = wanted[i];
        // Later duplicates map to their first index, so only the first occurrence passes.
        if (priority.value(key, -1) != i || key.z < m_source.minZoom || key.z > m_source.maxZoom) {
            continue; // invalid, repeated or out of the source's range
        }
        // An existing job only takes its new priority.
        if (auto job = m_jobs.find(key); job != m_jobs.end()) {
            job->priority = i;
            continue;
        }
        // A key given up on is skipped until its deadline, then treated as new.
        if (auto gaveUp = m_gaveUp.find(key); gaveUp != m_gaveUp.end()) {
            if (*gaveUp > now) {
                continue;
            }
            m_gaveUp.erase(gaveUp);
        }
        Job job;
        job.priority = i;
        m_jobs.insert(key, job);
        fresh.append(key);
    }
    if (!fresh.isEmpty()) {
        startDiskLookup(fresh);
    }
    pump();
}

// Without a disk cache, every new job goes straight to the network queue.
void TileFetcher::startDiskLookup(const QList<TileKey>& keys)
{
    if (!m_disk) {
        for (const TileKey key : keys) {
            m_jobs[key].stage = Stage::Queued;
        }
        return;
    }
    // One batch per request, so that the network queue starts in priority order once every
    // tile of the view is known to be missing or stale.
    const quint64 generation = m_generation;
    whenFinished(this,
                 QtConcurrent::run(m_pool,
                                   [disk = m_disk, sourceId = m_source.id, keys] {
                                       std::vector<std::pair<TileKey, DiskResult>> results;
                                       results.reserve(static_cast<std::size_t>(keys.size()));
                                       const QDateTime now = QDateTime::currentDateTimeUtc();
                                       for (const TileKey key : keys) {
                                           DiskResult result;
                                           if (std::optional<CachedTile> cached =
                                                   disk->read(sourceId, key)) {
                                               // An unreadable body is a miss: the tile is fetched
                                               // again.
                                               result.image = decodeTile(cached->body);
                                               if (!result.image.isNull()) {
                                                   result.fresh = cached->isFresh(now);
                                                   // The body is dropped, so the job holds only what
                                                   // revalidation needs: ETag, Last-Modified and
                                                   // expiry.
                                                   cached->body.clear();
                                                   result.validators = std::move(cached);
                                               }
                                           }
                                           results.emplace_back(key, std::move(result));
                                       }
                                       return results;
                                   }),
                 [this, generation](std::vector<std::pair<TileKey, DiskResult>>&& results) {
                     // Results for an earlier source are dropped.
                     if (generation != m_generation) {
                         return;
                     }
                     for (auto& [key, result] : results) {
                         onDiskResult(key, std::move(result));
                     }
                     pump();
                 });
}

// A stale cached image is emitted too, so the tile shows while it is revalidated. shown records
// this, so a later failure does not report the tile unavailable. A fresh hit ends the job.
void TileFetcher::onDiskResult(TileKey key, DiskResult result)
{
    auto job = m_jobs.find(key);
    if (!result.image.isNull()) {
        emit tileReady(m_source.id, key, result.image);
    }
    if (job == m_jobs.end()) {
        return; // cancelled meanwhile; the decoded image still went to the memory cache
    }
    if (result.fresh) {
        m_jobs.erase(job);
        return;
    }
    job->shown = !result.image.isNull();
    job->validators = std::move(result.validators);
    job->stage = Stage::Queued;
}

// After openUntil passes, one request may go as a probe. openUntil stays set and the failure count
// is kept, so a failing probe reopens the breaker at once.
bool TileFetcher::hostAllows(const QString& host)
{
    if (m_inFlightByHost.value(host) >= m_options.maxInFlightPerHost) {
        return false;
    }
    auto it = m_breakers.find(host);
    if (it == m_breakers.end() || it->openUntil == 0) {
        return true;
    }
    if (m_clock.elapsed() < it->openUntil) {
        return false;
    }
    // Half open: one probe decides whether the host is back.
    return !it->probing;
}

// Jobs that are held by a retry delay or refused by an open breaker set the next wake-up.
void TileFetcher::pump()
{
    std::vector<std::pair<int, TileKey>> queued;
    const qint64 now = m_clock.elapsed();
    qint64 nextWake = -1;
    for (auto it = m_jobs.cbegin(); it != m_jobs.cend(); ++it) {
        if (it->stage != Stage::Queued) {
            continue;
        }
        if (it->notBefore > now) {
            nextWake = nextWake < 0 ? it->notBefore : std::min(nextWake, it->notBefore);
            continue;
        }
        queued.emplace_back(it->priority, it.key());
    }
    std::sort(queued.begin(), queued.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : queued) {
        // A plain variable, not a structured binding: the reply lambda below captures it.
        const auto key = entry.second;
        Job& job = m_jobs[key];
        const QUrl url(m_source.address(key.x, key.y, key.z));
        const QString host = hostKey(url);
        if (!hostAllows(host)) {
            // A refusal from the in-flight limit alone sets no wake-up; the pump after the next
            // finished reply picks the job up.
            const Breaker& breaker = m_breakers.value(host);
            if (breaker.openUntil > now) {
                nextWake = nextWake < 0 ? breaker.openUntil : std::min(nextWake, breaker.openUntil);
            }
            continue;
        }
        job.host = host;
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
        request.setTransferTimeout(m_options.transferTimeoutMs);
        // No cache on the manager and no cache-control header: Qt would otherwise send
        // "no-cache" for AlwaysNetwork, which tile servers forbid. Staleness is ours to check.
        if (job.validators) {
            if (!job.validators->etag.isEmpty()) {
                request.setRawHeader("If-None-Match", job.validators->etag);
            }
            if (!job.validators->lastModified.isEmpty()) {
                request.setRawHeader("If-Modified-Since", job.validators->lastModified);
            }
        }
        // Marks this request as the half-open probe, so hostAllows refuses a second one.
        if (m_breakers.contains(host) && m_breakers[host].openUntil != 0) {
            m_breakers[host].probing = true;
        }
        ++m_inFlightByHost[host];
        ++job.attempts;
        job.stage = Stage::InFlight;
        QNetworkReply* reply = m_network->get(request);
        job.reply = reply;
        // Lets onReplyFinished ignore replies sent for an earlier source.
        const quint64 generation = m_generation;
        connect(reply, &QNetworkReply::finished, this,
                [this, generation, key, reply] { onReplyFinished(generation, key, reply); });
    }
    if (nextWake >= 0) {
        schedulePump(nextWake);
    }
}

// Keeps one wake-up: with one pending at 500 ms, a request for 800 is dropped and a request for
// 300 replaces it. The replaced timer still fires, resets m_pumpAt and pumps.
void TileFetcher::schedulePump(qint64 atMs)
{
    const qint64 now = m_clock.elapsed();
    if (m_pumpAt >= now && m_pumpAt <= atMs) {
        return; // an earlier wake-up is already set
    }
    m_pumpAt = atMs;
    QTimer::singleShot(static_cast<int>(std::max<qint64>(0, atMs - now)), this, [this] {
        m_pumpAt = -1;
        pump();
    });
}

// deleteLater comes first, so the reply is released on every return. Replies from an earlier
// source, a cancelled job or a replaced request stop here.
void TileFetcher::onReplyFinished(quint64 generation, TileKey key, QNetworkReply* reply)
{
    reply->deleteLater();
    auto it = m_jobs.find(key);
    if (generation != m_generation || it == m_jobs.end() || it->reply != reply) {
        return;
    }
    Job& job = *it;
    job.reply = nullptr;
    --m_inFlightByHost[job.host];
    Breaker& breaker = m_breakers[job.host];
    breaker.probing = false;

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 with an error means no HTTP answer arrived, e.g. a failed connection or the
    // transfer timeout.
    const bool transportError = reply->error() != QNetworkReply::NoError && status == 0;
    // Transport errors, 5xx and 429 count against the host. Once failures reach breakerThreshold
    // in a row, the host pauses for breakerOpenMs; the warning is logged only when the breaker
    // first opens.
    if (transportError || status >= 500 || status == 429) {
        // An answer that says nothing about the tile itself: the host may be down or busy.
        ++breaker.failures;
        if (breaker.failures >= m_options.breakerThreshold) {
            if (breaker.openUntil == 0) {
                qCWarning(lcTiles).nospace()
                    << "tile host " << job.host << " failed " << breaker.failures
                    << " times in a row (last: " << (status != 0 ? status : int(reply->error()))
                    << "); pausing it for " << m_options.breakerOpenMs << " ms";
            }
            breaker.openUntil = m_clock.elapsed() + m_options.breakerOpenMs;
        }
        fail(key, job, true);
        pump();
        return;
    }
    if (breaker.openUntil != 0) {
        qCWarning(lcTiles).nospace() << "tile host " << job.host << " answers again";
    }
    // Any other HTTP answer, 404 included, resets the breaker.
    breaker = {};
    // The stored body is still good, so only its expiry is rewritten on the pool. The job stays in
    // Storing so request does not cancel it. Validators exist only after a decoded disk hit, so
    // the image was already emitted.
    if (status == 304 && job.validators) {
        CachedTile refreshed = *job.validators;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        refreshed.expires =
            tileExpiry(reply->rawHeader("Cache-Control"), reply->rawHeader("Expires"), now)
                .value_or(now);
        job.stage = Stage::Storing;
        const quint64 gen = m_generation;
        whenFinished(this,
                     QtConcurrent::run(m_pool,
                                       [disk = m_disk, sourceId = m_source.id, key, refreshed] {
                                           if (std::optional<CachedTile> stored =
                                                   disk->read(sourceId, key)) {
                                               stored->expires = refreshed.expires;
                                               if (!disk->write(sourceId, key, *stored)) {
                                                   qCWarning(lcTiles)
                                                       << "cannot update a tile in the disk cache"
                                                       << disk->root();
                                               }
                                           }
                                       }),
                     [this, gen, key] {
                         if (gen == m_generation) {
                             m_jobs.remove(key);
                         }
                     });
        pump();
        return;
    }
    // Final without retry, including a 304 when no validators were sent.
    if (status != 200) {
        fail(key, job, false); // 404 and the like: the server has no such tile
        pump();
        return;
    }
    CachedTile tile;
    tile.body = reply->readAll();
    tile.etag = reply->rawHeader("ETag");
    tile.lastModified = reply->rawHeader("Last-Modified");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::optional<QDateTime> expires =
        tileExpiry(reply->rawHeader("Cache-Control"), reply->rawHeader("Expires"), now);
    // With no-store the image is still decoded and emitted, but store = false keeps it off disk.
    tile.expires = expires.value_or(now);
    job.stage = Stage::Storing;
    const quint64 gen = m_generation;
    whenFinished(
        this,
        QtConcurrent::run(
            m_pool,
            [disk = m_disk, sourceId = m_source.id, key, tile, store = expires.has_value()] {
                // Decoded on the pool; only a body that decodes is written.
                QImage image = decodeTile(tile.body);
                if (!image.isNull() && store && disk && !disk->write(sourceId, key, tile)) {
                    qCWarning(lcTiles) << "cannot write a tile to the disk cache" << disk->root();
                }
                return image;
            }),
        [this, gen, key](const QImage& image) { onStored(gen, key, image); });
    pump();
}

void TileFetcher::onStored(quint64 generation, TileKey key, const QImage& image)
{
    if (generation != m_generation) {
        return;
    }
    auto it = m_jobs.find(key);
    // A body that did not decode is retried like a transport failure.
    if (image.isNull()) {
        if (it != m_jobs.end()) {
            it->stage = Stage::Queued;
            fail(key, *it, true); // a broken body: try again later
            pump();
        }
        return;
    }
    m_jobs.remove(key);
    emit tileReady(m_source.id, key, image);
}

// The delay doubles per attempt: with firstRetryDelayMs 500, attempts 1, 2 and 3 wait 500, 1000
// and 2000 ms, and the shift stops growing at 10. After maxAttempts, or on a non-retryable
// failure, the job ends and request skips the key for giveUpMs.
void TileFetcher::fail(TileKey key, Job& job, bool retryable)
{
    if (retryable && job.attempts < m_options.maxAttempts) {
        const int delay = m_options.firstRetryDelayMs << std::min(job.attempts - 1, 10);
        job.stage = Stage::Queued;
        job.notBefore = m_clock.elapsed() + delay;
        schedulePump(job.notBefore);
        return;
    }
    if (retryable) {
        qCWarning(lcTiles).nospace()
            << "gave up on tile " << key.z << '/' << key.x << '/' << key.y << " of " << job.host
            << " after " << job.attempts << " attempts";
    } else {
        qCDebug(lcTiles).nospace()
            << "no tile " << key.z << '/' << key.x << '/' << key.y << " at " << job.host;
    }
    const bool shown = job.shown;
    m_jobs.remove(key);
    m_gaveUp.insert(key, m_clock.elapsed() + m_options.giveUpMs);
    // Sent only when no cached image was shown for the key.
    if (!shown) {
        emit tileUnavailable(m_source.id, key);
    }
}

} // namespace skelvane::map

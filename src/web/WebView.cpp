/*
 * Runs the map view for browsers. It builds an HTTP server from the embedded page files and two
 * callbacks, and once a second feeds it a state gathered on the UI thread and diffed on a single
 * encoder thread. Tile and marker-details requests arrive on the server's connection threads.
 * These pass the work that needs the application's objects to the UI thread through queued calls,
 * then wait on futures while watching a per-server stop flag. A tile comes from the disk cache
 * first, then from a fetcher of the view's own, then from land polygons drawn on the spot.
 * m_tileMutex guards the tile-source state that both sides read.
 */
#include "skelvane/web/WebView.h"

#include "Logging.h"
#include "skelvane/app/Application.h"
#include "skelvane/app/MarkerDetails.h"
#include "skelvane/app/SettingsWriter.h"
#include "skelvane/map/OfflineBasemap.h"
#include "skelvane/map/TileDiskCache.h"
#include "skelvane/map/TileFetcher.h"
#include "skelvane/map/TileStack.h"
#include "skelvane/tracking/TrackingTables.h"
#include "skelvane/web/LiveState.h"
#include "skelvane/web/StateCollector.h"

#include <QBuffer>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>

#include <chrono>

// Resources of this library and of the map's (the aircraft icons), outside any namespace.
static void initWebResources()
{
    Q_INIT_RESOURCE(web);
    Q_INIT_RESOURCE(icons);
}

namespace skelvane::web {

namespace {

constexpr int kTickMs = 1000;
constexpr int kTileSizePx = 256;
// Tiles asked of the network at once for browsers; beyond, a browser gets the basemap.
constexpr qsizetype kMaxWaitingTiles = 64;
// How long a browser's tile waits on the fetcher before it gets the basemap instead.
constexpr auto kTileWait = std::chrono::seconds(10);
constexpr auto kDetailsWait = std::chrono::seconds(3);
// The offline basemap's land polygons: Natural Earth's (public domain), named as their
// source asks.
const QString kBasemapAttribution = QStringLiteral("Natural Earth");

// Waits for `done` in short steps, so that a stopping web view never waits long.
template <typename T>
bool waitFor(std::future<T>& done, const std::atomic<bool>& stopping,
             std::chrono::steady_clock::duration limit)
{
    // Polls in 100 ms steps, so a set stop flag is seen within about 100 ms rather than at the
    // deadline.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!stopping && std::chrono::steady_clock::now() < deadline) {
        if (done.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) {
            return true;
        }
    }
    // One last zero-wait check, so a result that lands as the loop ends still counts, even when
    // stopping was already set on entry.
    return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::string contents(const QString& path)
{
    // An unreadable resource yields an empty string, which is then served as an empty body.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

WebServer::Files pageFiles()
{
    initWebResources();
    WebServer::Files files;
    const auto add = [&files](const char* path, const QString& resource, const char* type) {
        files[path] = {contents(resource), type};
    };
    add("/", QStringLiteral(":/skelvane/web/index.html"), "text/html; charset=utf-8");
    add("/app.js", QStringLiteral(":/skelvane/web/app.js"), "text/javascript; charset=utf-8");
    add("/style.css", QStringLiteral(":/skelvane/web/style.css"), "text/css; charset=utf-8");
    add("/leaflet.js", QStringLiteral(":/skelvane/web/leaflet.js"),
        "text/javascript; charset=utf-8");
    add("/leaflet.css", QStringLiteral(":/skelvane/web/leaflet.css"), "text/css; charset=utf-8");
    // Thirteen icons, 00.png to 12.png; i = 5 gives "05.png", served at "/icons/05.png".
    for (int i = 0; i <= 12; ++i) {
        const QString name = QStringLiteral("%1.png").arg(i, 2, 10, QLatin1Char('0'));
        files["/icons/" + name.toStdString()] = {
            contents(QStringLiteral(":/skelvane/icons/") + name), "image/png"};
    }
    return files;
}

// Judges the format by its first bytes: FF D8 for JPEG, "RIFF" for WebP. Anything else is labelled
// PNG.
const char* imageType(const QByteArray& body)
{
    if (body.startsWith("\xFF\xD8")) {
        return "image/jpeg";
    }
    if (body.startsWith("RIFF")) {
        return "image/webp";
    }
    return "image/png";
}

// Gives nothing for a null image or a failed encoding, so the caller answers with no tile.
std::optional<WebFile> png(const QImage& image)
{
    if (image.isNull()) {
        return std::nullopt;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        return std::nullopt;
    }
    return WebFile{std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                   "image/png"};
}

} // namespace

WebView::WebView(app::Application& core, QObject* parent)
    : app::WebAccess(parent)
    , m_core(core)
{
    // A single encoder thread, so the differ advances one snapshot at a time in tick order.
    m_encoder.setMaxThreadCount(1);
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &WebView::tick);
}

WebView::~WebView()
{
    // The timer stops first, so no new encode job starts during teardown.
    m_timer.stop();
    // Connection threads waiting in waitFor give up within 100 ms once this flag is set.
    if (m_stopping) {
        *m_stopping = true;
    }
    if (m_server) {
        m_server->stop(); // joins every connection thread; waits on tiles end within 100 ms
    }
    // Blocks on every retired joiner thread, including ones still stopping an earlier server.
    joinRetired(true);
    // An encode job in flight writes m_encoding on this object, so it must finish before the
    // object goes.
    m_encoder.waitForDone();
    // Any promise still waiting gets a null image, so no future is left without a value.
    releaseWaitingTiles();
}

bool WebView::start()
{
    // Settings are read afresh on each start; when the view is disabled, nothing is served.
    m_settings = readWebSettings(m_core.settingsWriter().file());
    if (!m_settings.enabled) {
        return false;
    }
    return serve();
}

void WebView::setRunning(bool on)
{
    // Asking for the current state does nothing and writes nothing.
    if (on == isRunning()) {
        return;
    }
    if (on) {
        if (!serve()) {
            emit changed(); // the menu's tick goes back
            return;
        }
    } else {
        stopServing();
        m_core.view().insertJournalLine(QStringLiteral("Vue web arrêtée"));
    }
    // Enabled is saved only after a successful start or a stop; a failed start leaves it
    // unchanged.
    m_settings.enabled = on;
    keep({{QStringLiteral("WEB"), QStringLiteral("Enabled"),
           on ? QStringLiteral("1") : QStringLiteral("0")}});
    emit changed();
}

void WebView::renewKey()
{
    m_settings.key = makeAccessKey();
    keep({{QStringLiteral("WEB"), QStringLiteral("Key"), m_settings.key}});
    // A running server switches to the new key at once; when not serving, the key is just saved
    // for the next start.
    if (m_server) {
        m_server->setKey(m_settings.key.toStdString());
        m_core.view().insertJournalLine(
            QStringLiteral("Vue web : nouvelle clé, les appareils qui avaient l'ancienne sont "
                           "refusés ; ") +
            addressToOpen());
    } else {
        m_core.view().insertJournalLine(QStringLiteral(
            "Vue web : nouvelle clé, les appareils qui avaient l'ancienne seront refusés"));
    }
    emit changed();
}

void WebView::keep(std::vector<flightplan::IniEntry> entries)
{
    // Queued behind every earlier write of param.ini: the latest value is written last.
    m_core.settingsWriter().write(std::move(entries), this, [this](const QString& reason) {
        // A failed write is only reported in the journal; m_settings keeps the new value either
        // way.
        m_core.view().insertJournalLine(
            QStringLiteral("Vue web : param.ini n'a pas pu être enregistré (%1)").arg(reason));
    });
}

bool WebView::serve()
{
    if (m_settings.key.isEmpty()) {
        // The first start: a key of our own, kept for the next ones.
        m_settings.key = makeAccessKey();
        keep({{QStringLiteral("WEB"), QStringLiteral("Key"), m_settings.key}});
    }

    map::TileStack* tiles = m_core.tileStack();
    // m_collector is set on the first serve only, so the disk pointer and the fetcher are made
    // once for the object's lifetime.
    if (tiles && !m_collector) {
        // Once: the connection threads of a server switched off may still read m_disk.
        m_disk = tiles->disk();
        if (tiles->fetcher() && tiles->network()) {
            // A fetcher of the web view's own, so that the browsers' tiles never cancel the
            // window's; same cache, same network manager, same User-Agent, fewer at once.
            map::TileFetcher::Options options;
            // At most two downloads per host at once for browsers.
            options.maxInFlightPerHost = 2;
            m_fetcher = new map::TileFetcher(
                tiles->network(), m_disk, &m_core.threadPool(),
                map::TileFetcher::userAgentFor(app::Application::GetVersionText()), options, this);
            connect(m_fetcher, &map::TileFetcher::tileReady, this,
                    [this](const QString&, map::TileKey key, const QImage& image) {
                        finishTile(key, image);
                    });
            connect(m_fetcher, &map::TileFetcher::tileUnavailable, this,
                    [this](const QString&, map::TileKey key) { finishTile(key, QImage()); });
        }
    }
    // Asked again of a fetcher that may have dropped its source while switched off.
    m_sourceRevision = ~std::uint64_t(0);
    // The all-ones revision differs from any real one, so followTileSource pushes the current
    // source to the fetcher again.
    followTileSource();

    if (!m_collector) {
        m_collector = std::make_unique<StateCollector>(
            StateSources{m_core.tables(), m_core.map(), m_core.view(), m_core.flightPlanView(),
                         m_core.ownMarker(), m_core.tileEndpoints()});
    }
    // Reaps the joiner threads of earlier servers that have already finished, without blocking.
    joinRetired(false);
    WebServer::Options options;
    options.address = m_settings.address.toStdString();
    options.port = m_settings.port;
    options.key = m_settings.key.toStdString();
    // Each server gets its own hub and stop flag. The callbacks capture this flag, so an old
    // server's threads still see theirs set after a new server starts.
    auto hub = std::make_shared<StreamHub>(options.maxStreams);
    auto stopping = std::make_shared<std::atomic<bool>>(false);
    auto server = std::make_unique<WebServer>(
        options, *hub, pageFiles(),
        [this, stopping](const TileRequest& request) { return tileFor(request, stopping); },
        [this, stopping](const std::string& id) { return detailsFor(id, stopping); });
    std::string error;
    // On failure the new hub, flag and server are destroyed here and the members keep their
    // previous values.
    if (!server->start(&error)) {
        qCWarning(lcWeb).noquote() << QString::fromStdString(error);
        m_core.view().insertJournalLine(QStringLiteral("Vue web arrêtée : ") +
                                        QString::fromStdString(error));
        return false;
    }
    m_hub = std::move(hub);
    // A new differ, so the new server's first message is sequence 1, diffed from the empty state.
    m_differ = std::make_shared<StateDiffer>();
    m_stopping = std::move(stopping);
    m_server = std::move(server);
    m_timer.start();
    qCInfo(lcWeb).noquote() << "web view on" << m_settings.address << "port" << port();
    m_core.view().insertJournalLine(QStringLiteral("Vue web : ") + addressToOpen());
    return true;
}

void WebView::stopServing()
{
    if (!m_server) {
        return;
    }
    // The timer stops first, so no tick publishes to a hub that is about to move away.
    m_timer.stop();
    *m_stopping = true;
    // The port is free at once; the browsers waiting on a tile get the basemap.
    m_server->close();
    // Browsers blocked on a tile get a null image now and fall back to the polygons.
    releaseWaitingTiles();
    // The connection threads end within the read and write deadlines: joined elsewhere. The
    // server's callbacks only reach this object, which joins them before it goes.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The server and hub move into a thread of their own, so their joins never block the UI
    // thread.
    std::thread joiner([server = std::move(m_server), hub = std::move(m_hub), done]() mutable {
        server->stop();
        server.reset();
        hub.reset();
        *done = true;
    });
    // Kept until joinRetired sees done set, or joins it regardless in the destructor.
    m_retired.push_back({std::move(joiner), std::move(done)});
    // An encode job in flight holds its own copies of the differ and the hub, so resetting here
    // frees neither under it.
    m_differ.reset();
    m_stopping.reset();
    qCInfo(lcWeb) << "web view off";
}

void WebView::joinRetired(bool all)
{
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        // With all false, only threads that set done are joined, so join returns at once.
        if (all || *it->done) {
            it->thread.join();
            it = m_retired.erase(it);
        } else {
            ++it;
        }
    }
}

void WebView::releaseWaitingTiles()
{
    for (auto& waiters : m_waiting) {
        for (auto& done : waiters) {
            // A null image sends each waiting connection thread to the basemap.
            done->set_value(QImage());
        }
    }
    // Cleared, so a later tileReady for these keys finds nothing in finishTile.
    m_waiting.clear();
}

int WebView::port() const
{
    // 0 when no server is running.
    return m_server ? m_server->port() : 0;
}

QString WebView::addressToOpen() const
{
    if (!isRunning()) {
        return {};
    }
    QString host = m_settings.address;
    const QHostAddress listened(host);
    if (listened == QHostAddress(QHostAddress::AnyIPv4) || listened == QHostAddress::Any) {
        host = QStringLiteral("127.0.0.1");
        for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) {
                host = a.toString();
                break;
            }
        }
    }
    return QStringLiteral("http://%1:%2/?key=%3").arg(host).arg(port()).arg(m_settings.key);
}

void WebView::tick()
{
    followTileSource();
    // Nobody watching costs nothing; the next browser waits for the next second's state.
    if (!m_hub || m_hub->streams() == 0) {
        return;
    }
    // A machine so busy that the last second is still being written skips this one.
    if (m_encoding.exchange(true)) {
        return;
    }
    // Gathering reads the tables, so it runs here on the UI thread; encoding and diffing go to the
    // encoder thread.
    GatheredState gathered = m_collector->gather();
    // Replaces the source's attribution with the names of what browsers have actually been served.
    gathered.attribution = attributionFor(gathered.attribution);
    // The job holds copies of the differ and hub pointers, so stopServing can reset the members
    // while it runs.
    m_encoder.start([this, state = std::move(gathered), differ = m_differ, hub = m_hub] {
        StateDiffer::Step step = differ->advance(StateCollector::encode(state));
        hub->publish({step.sequence, std::move(step.snapshot), std::move(step.diff)});
        // Cleared last, so the next tick can start a job only after this one has published.
        m_encoding = false;
    });
}

void WebView::followTileSource()
{
    const map::Map& map = m_core.map();
    map::TileLayer* layer = m_core.tileLayer();
    const bool sourceMoved = map.tileSourceRevision() != m_sourceRevision;
    std::shared_ptr<const map::LandPolygons> polygons =
        layer && layer->basemap() ? layer->basemap()->polygons() : nullptr;
    // Nothing to do unless the map's source revision or the basemap's polygons have changed.
    if (!sourceMoved && polygons == m_polygons) {
        return;
    }
    m_sourceRevision = map.tileSourceRevision();
    const map::TileSource source = map::tileSourceFor(map, m_core.tileEndpoints());
    // Tiles waited on were for the old source, so they are released before the fetcher switches.
    if (m_fetcher && sourceMoved) {
        releaseWaitingTiles();
        m_fetcher->setSource(source);
    }
    const std::lock_guard lock(m_tileMutex);
    // A new source id clears the served flags, so its attribution starts over.
    if (m_sourceId != source.id) {
        m_servedSource = false;
        m_servedBasemap = false;
    }
    m_sourceId = source.id;
    m_sourceFetchable = m_fetcher && source.isAvailable();
    m_polygons = std::move(polygons);
}

void WebView::noteServed(const QString& source, bool basemap)
{
    const std::lock_guard lock(m_tileMutex);
    // A tile served for a source that has since been replaced marks nothing.
    if (source == m_sourceId) {
        (basemap ? m_servedBasemap : m_servedSource) = true;
    }
}

QString WebView::attributionFor(const QString& sourceAttribution)
{
    const std::lock_guard lock(m_tileMutex);
    QStringList names;
    // The source is credited when it can be fetched or when a tile of it was served from disk. The
    // basemap is credited when the source cannot be fetched or a polygon tile was served. For
    // example, a fetchable source with one fallback tile served gives "Source | Natural Earth".
    if (!sourceAttribution.isEmpty() && (m_sourceFetchable || m_servedSource)) {
        names.append(sourceAttribution);
    }
    if (m_polygons && (!m_sourceFetchable || m_servedBasemap)) {
        names.append(kBasemapAttribution);
    }
    return names.join(QStringLiteral(" | "));
}

std::optional<WebFile> WebView::tileFor(const TileRequest& request, const StopFlag& stopping)
{
    const map::TileKey key{request.z, request.x, request.y};
    QString source;
    bool fetchable = false;
    std::shared_ptr<const map::LandPolygons> polygons;
    {
        // Copies the shared state and releases the lock, so the disk read and the wait run
        // unlocked.
        const std::lock_guard lock(m_tileMutex);
        source = m_sourceId;
        fetchable = m_sourceFetchable;
        polygons = m_polygons;
    }
    // Only the source chosen in the program: a browser never picks a server of its own.
    if (QString::fromStdString(request.source) != source || !key.isValid()) {
        return std::nullopt;
    }
    // The tile as the disk cache holds it, in the image format it came in.
    const auto fromDisk = [this, &source, &key]() -> std::optional<WebFile> {
        std::optional<map::CachedTile> cached = m_disk ? m_disk->read(source, key) : std::nullopt;
        if (!cached) {
            return std::nullopt;
        }
        return WebFile{
            std::string(cached->body.constData(), static_cast<std::size_t>(cached->body.size())),
            imageType(cached->body)};
    };
    // The disk cache comes first, then the fetcher, then the polygons.
    if (std::optional<WebFile> cached = fromDisk()) {
        noteServed(source, false);
        return cached;
    }
    if (fetchable && !*stopping) {
        // m_waiting and m_fetcher belong to the UI thread, so fetchTile is queued there and this
        // thread waits on the promise's future.
        auto done = std::make_shared<std::promise<QImage>>();
        std::future<QImage> image = done->get_future();
        QMetaObject::invokeMethod(
            this, [this, source, key, stopping, done] { fetchTile(source, key, stopping, done); },
            Qt::QueuedConnection);
        // On timeout or stop, falls through to the polygons.
        if (waitFor(image, *stopping, kTileWait)) {
            const QImage fetched = image.get();
            if (!fetched.isNull()) {
                noteServed(source, false);
                // Re-reads the disk to serve the bytes as stored; if the cache does not hold the
                // tile, the fetched image is encoded as PNG.
                std::optional<WebFile> cached = fromDisk();
                return cached ? cached : png(fetched);
            }
        }
    }
    // No tile to be had: the land polygons, drawn here on the connection's thread.
    if (polygons) {
        noteServed(source, true);
        return png(polygons->renderTile(key, kTileSizePx));
    }
    return std::nullopt;
}

void WebView::fetchTile(const QString& source, map::TileKey key, const StopFlag& stopping,
                        std::shared_ptr<std::promise<QImage>> done)
{
    // Refuses when stopping, when there is no fetcher, or when the source changed after the
    // request. It also refuses a new key once 64 keys are waited on; a key already waited on
    // always joins.
    if (*stopping || !m_fetcher || m_fetcher->source().id != source ||
        (!m_waiting.contains(key) && m_waiting.size() >= kMaxWaitingTiles)) {
        done->set_value(QImage());
        return;
    }
    m_waiting[key].push_back(std::move(done));
    // Passes the fetcher every key still waited on, not only this one.
    m_fetcher->request(m_waiting.keys());
}

void WebView::finishTile(map::TileKey key, const QImage& image)
{
    const auto found = m_waiting.find(key);
    if (found == m_waiting.end()) {
        return;
    }
    // Every browser waiting on the key gets the same image; a key that is not waited on is
    // ignored.
    for (auto& done : found.value()) {
        done->set_value(image);
    }
    m_waiting.erase(found);
}

std::optional<std::string> WebView::detailsFor(const std::string& id, const StopFlag& stopping)
{
    // Answers nothing once stopping, without queuing anything.
    if (*stopping) {
        return std::nullopt;
    }
    // The tables belong to the UI thread: the question goes there and the answer comes back.
    auto done = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answer = done->get_future();
    QMetaObject::invokeMethod(
        this, [this, id, done] { done->set_value(describe(id)); }, Qt::QueuedConnection);
    if (!waitFor(answer, *stopping, kDetailsWait)) {
        return std::nullopt;
    }
    std::string json = answer.get();
    // An empty answer from describe means no such marker.
    if (json.empty()) {
        return std::nullopt;
    }
    return json;
}

std::string WebView::describe(const std::string& id) const
{
    const tracking::TrackingTables& tables = m_core.tables();
    // The part after the two-character prefix; "a:LFPG" gives "LFPG", looked up in TabAirports.
    const QString key = QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())).mid(2);
    core::MarkerHandle marker;
    if (id == "own") {
        marker = m_core.ownMarker();
    } else if (id.starts_with("t:")) {
        const int i = tables.TabAI.indexOf(key);
        marker = i >= 0 ? tables.TabAI[i].Marker : core::MarkerHandle{};
    } else if (id.starts_with("p:")) {
        const int i = tables.TabPlayers.indexOf(key);
        marker = i >= 0 ? tables.TabPlayers[i].Marker : core::MarkerHandle{};
    } else if (id.starts_with("a:")) {
        const int i = tables.TabAirports.indexOf(key);
        marker = i >= 0 ? tables.TabAirports[i].Marker : core::MarkerHandle{};
    }
    // An unknown prefix or an id that is not in its table leaves the handle null, and the answer
    // is empty.
    if (marker.isNull()) {
        return {};
    }
    const app::MarkerDetails details = m_core.markerInspector().describe(marker);
    if (details.kind == app::MarkerDetails::Kind::None) {
        return {};
    }
    std::string text;
    JsonOut json(text);
    // Writes {"title":"…","rows":[["label","value"],…]}.
    json.raw("{").key("title").string(QStringView(details.title)).raw(",\"rows\":[");
    bool first = true;
    for (const auto& [label, value] : details.rows) {
        // Every row after the first is preceded by a comma.
        json.raw(first ? "[" : ",[")
            .string(QStringView(label))
            .raw(",")
            .string(QStringView(value))
            .raw("]");
        first = false;
    }
    json.raw("]}");
    return text;
}

} // namespace skelvane::web

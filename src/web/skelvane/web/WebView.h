#pragma once
// The web view: the live map served to browsers on the local network when [WEB] Enabled=1.
// Reads its settings (making and keeping an access key at the first start), starts the HTTP
// server, and once a second, while browsers are connected, turns the application core's state
// into the message they share. Serves tiles through the program's own tile cache and a fetcher
// on the same network manager, or the offline basemap. Lives on the UI thread and is fed by
// the core alone, never by the window; owns the server, its threads and the live state.

#include "skelvane/map/TileKey.h"
#include "skelvane/web/WebServer.h"
#include "skelvane/web/WebSettings.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace skelvane::app {
class Application;
}
namespace skelvane::map {
class LandPolygons;
class TileDiskCache;
class TileFetcher;
} // namespace skelvane::map

namespace skelvane::web {

class StateCollector;
class StateDiffer;

class WebView : public QObject
{
    Q_OBJECT
public:
    explicit WebView(app::Application& core, QObject* parent = nullptr);
    ~WebView() override;

    // Reads [WEB] and starts serving when it is enabled. False when disabled or when the
    // server could not start (the reason is then in the journal list).
    bool start();
    bool isRunning() const { return m_server != nullptr; }
    const WebSettings& settings() const { return m_settings; }
    // The port listened on, 0 when not running.
    int port() const;
    // "http://HOST:PORT/?key=KEY", HOST this machine's first address on the local network
    // when listening on every interface.
    QString addressToOpen() const;

private:
    // One second of the web view (the timer's); invokable so that a benchmark can drive the
    // seconds itself.
    Q_INVOKABLE void tick();
    void followTileSource();
    std::optional<WebFile> tileFor(const TileRequest& request); // a connection thread
    void fetchTile(const QString& source, map::TileKey key,
                   std::shared_ptr<std::promise<QImage>> done); // the UI thread
    void finishTile(map::TileKey key, const QImage& image);
    std::optional<std::string> detailsFor(const std::string& id); // a connection thread
    std::string describe(const std::string& id) const;            // the UI thread

    app::Application& m_core;
    WebSettings m_settings;
    QTimer m_timer;
    std::unique_ptr<StateCollector> m_collector;
    std::unique_ptr<StateDiffer> m_differ;
    std::unique_ptr<StreamHub> m_hub;
    std::unique_ptr<WebServer> m_server;
    // The state's JSON and its changes are written here, one second at a time, off the UI
    // thread; the differ is used by that thread alone.
    QThreadPool m_encoder;
    std::atomic<bool> m_encoding{false};

    // Tiles: what the connection threads read, under m_tileMutex.
    std::mutex m_tileMutex;
    QString m_sourceId;
    bool m_sourceFetchable = false;
    std::shared_ptr<const map::LandPolygons> m_polygons;
    std::shared_ptr<const map::TileDiskCache> m_disk;
    std::atomic<bool> m_stopping{false};
    // The UI thread's side: the fetcher and the browsers waiting on each tile.
    map::TileFetcher* m_fetcher = nullptr;
    std::uint64_t m_sourceRevision = ~std::uint64_t(0);
    QHash<map::TileKey, std::vector<std::shared_ptr<std::promise<QImage>>>> m_waiting;
};

} // namespace skelvane::web

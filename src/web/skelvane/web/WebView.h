#pragma once
// The web view: the live map served to browsers on the local network when [WEB] Enabled=1,
// or from the moment the window's menu switches it on. Reads its settings (making and keeping
// an access key at the first start), starts the HTTP server, and once a second, while browsers
// are connected, turns the application core's state into the message they share. Serves tiles
// through the program's own tile cache and a fetcher on the same network manager, or the
// offline basemap. Lives on the UI thread and is fed by the core alone, never by the window;
// owns the server, its threads (and those of servers switched off, until they are joined) and
// the live state.

#include "skelvane/app/WebAccess.h"
#include "skelvane/flightplan/IniFile.h"
#include "skelvane/map/TileKey.h"
#include "skelvane/web/WebServer.h"
#include "skelvane/web/WebSettings.h"

#include <QHash>
#include <QImage>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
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

class WebView : public app::WebAccess
{
    Q_OBJECT
public:
    explicit WebView(app::Application& core, QObject* parent = nullptr);
    ~WebView() override;

    // Reads [WEB] and starts serving when it is enabled. False when disabled or when the
    // server could not start (the reason is then in the journal list).
    bool start();
    const WebSettings& settings() const { return m_settings; }
    // The port listened on, 0 when not running.
    int port() const;

    // app::WebAccess
    bool isRunning() const override { return m_server != nullptr; }
    void setRunning(bool on) override;
    // "http://HOST:PORT/?key=KEY", HOST this machine's first address on the local network
    // when listening on every interface; empty when not running.
    QString addressToOpen() const override;
    void renewKey() override;

private:
    using StopFlag = std::shared_ptr<std::atomic<bool>>;
    bool serve();
    void stopServing();
    void keep(std::vector<flightplan::IniEntry> entries);
    void joinRetired(bool all);
    // One second of the web view (the timer's); invokable so that a benchmark can drive the
    // seconds itself.
    Q_INVOKABLE void tick();
    void followTileSource();
    void releaseWaitingTiles();
    // A connection thread; `stopping` is its server's.
    std::optional<WebFile> tileFor(const TileRequest& request, const StopFlag& stopping);
    // Notes that a tile of `source` went out as the source's own or as the basemap's.
    void noteServed(const QString& source, bool basemap);
    // The attribution of what the browsers are shown: the source's when its tiles can be had
    // or some went out, the basemap's data when the basemap stands in for them.
    QString attributionFor(const QString& sourceAttribution);
    void fetchTile(const QString& source, map::TileKey key, const StopFlag& stopping,
                   std::shared_ptr<std::promise<QImage>> done); // the UI thread
    void finishTile(map::TileKey key, const QImage& image);
    // A connection thread.
    std::optional<std::string> detailsFor(const std::string& id, const StopFlag& stopping);
    std::string describe(const std::string& id) const; // the UI thread

    app::Application& m_core;
    WebSettings m_settings;
    QTimer m_timer;
    std::unique_ptr<StateCollector> m_collector;
    // One of each per server started; the encoding thread holds its own references.
    std::shared_ptr<StateDiffer> m_differ;
    std::shared_ptr<StreamHub> m_hub;
    std::unique_ptr<WebServer> m_server;
    StopFlag m_stopping; // the running server's; set when it is switched off
    // Servers switched off, joined on threads of their own so that the UI thread never waits
    // for a slow browser; each thread sets its flag when done.
    struct Retired
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Retired> m_retired;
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
    // Since the source was chosen: tiles of its own and of the basemap sent.
    bool m_servedSource = false;
    bool m_servedBasemap = false;
    // The UI thread's side: the fetcher and the browsers waiting on each tile.
    map::TileFetcher* m_fetcher = nullptr;
    std::uint64_t m_sourceRevision = ~std::uint64_t(0);
    QHash<map::TileKey, std::vector<std::shared_ptr<std::promise<QImage>>>> m_waiting;
};

} // namespace skelvane::web

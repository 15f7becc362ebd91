#pragma once
// The HTTP side of the web view: the page, the live stream and the tiles, behind the access
// key. Connections are accepted and held on a thread of their own until their request head has
// come whole (a short deadline, a few per client address), so that connections that never show
// the key cost no worker; requests with the key are answered by Debian's cpp-httplib on a fixed
// pool of worker threads (so the number of browsers served at once is bounded), with a write
// deadline so that a slow or vanished browser lets its worker go. Nothing here runs on the UI
// thread except start(), setKey(), close() and stop(), none of which waits for a browser; owns
// its threads and joins them in stop().

#include "skelvane/web/StreamHub.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QThread;
class QThreadPool;

namespace skelvane::web {

class ConnectionGate;
class GateLink;
class RequestHandlers;
struct Handover;
class TintedIcons;

struct WebFile
{
    std::string body;
    std::string contentType;
};

struct TileRequest
{
    std::string source;
    int z = 0;
    int x = 0;
    int y = 0;
};

class WebServer
{
public:
    struct Options
    {
        std::string address = "0.0.0.0";
        int port = 0; // 0: any free port (tests)
        std::string key;
        int threads = 32;    // requests answered at once
        int maxStreams = 24; // live streams among them; the rest stays for pages and tiles
        // A connection's request head must come whole within this, from its start or from the
        // end of the answer before.
        std::chrono::milliseconds headDeadline{2000};
        // Connections of one client address that have not shown the key yet; beyond, refused.
        int connectionsPerAddress = 8;
        // A connection that showed the key waits this long for its next request.
        std::chrono::milliseconds keepAliveIdle{5000};
        std::chrono::milliseconds writeTimeout{5000};
        // Without news for this long a stream sends a comment line, so that a browser that left
        // is noticed by the failed write.
        std::chrono::milliseconds keepAlive{15000};
    };
    // The files of the page by path ("/", "/app.js", "/icons/01.png", ...). The icons are also
    // served recoloured: "/icons/01-ff8000.png" is icon 1 drawn as a flat marker of that colour.
    using Files = std::map<std::string, WebFile>;
    // Called on a connection thread; nothing: 404.
    using TileProvider = std::function<std::optional<WebFile>(const TileRequest&)>;
    // The details of an entity by its id, as JSON; called on a connection thread; nothing: 404.
    using DetailsProvider = std::function<std::optional<std::string>(const std::string& id)>;

    WebServer(Options options, StreamHub& hub, Files files, TileProvider tiles,
              DetailsProvider details = {});
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds the address and starts serving at once, without waiting for a thread; false with
    // the reason when the address is taken or invalid.
    bool start(std::string* error);
    // The port bound (the chosen one when Options::port was 0).
    int port() const { return m_port; }
    // From now on only `key` opens the map: requests with the old one get 401 and the streams
    // in progress end (their browsers come back with whatever key they hold).
    void setKey(std::string key);
    std::string key() const;
    // Ends every stream, stops listening and closes every connection (the port is free on
    // return) without waiting for the workers. Idempotent.
    void close();
    // close(), then joins the workers: as long as the slowest takes to notice its closed
    // connection. Idempotent.
    void stop();

private:
    void routes();
    void answer(const Handover& handover);

    Options m_options;
    StreamHub& m_hub;
    Files m_files;
    std::unique_ptr<TintedIcons> m_tinted;
    TileProvider m_tiles;
    DetailsProvider m_details;
    mutable std::mutex m_keyMutex;
    std::string m_key; // under m_keyMutex; read by every request
    std::unique_ptr<RequestHandlers> m_handlers;
    std::unique_ptr<QThreadPool> m_workers;
    std::unique_ptr<QThread> m_gateThread;
    std::shared_ptr<GateLink> m_link; // null while not serving
    int m_port = 0;
};

} // namespace skelvane::web

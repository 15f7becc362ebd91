#include "skelvane/web/WebServer.h"

#include "ConnectionGate.h"
#include "skelvane/web/AccessCheck.h"
#include "skelvane/web/TintedIcons.h"

#include <httplib.h>

#include <QThread>
#include <QThreadPool>

#include <charconv>

namespace skelvane::web {

// cpp-httplib's routing and answers, run by a worker on a head the gate took whole. The library
// ends its chunked answers (the live streams) once its listening socket is gone: the mark stands
// for the gate's while it listens.
class RequestHandlers : public httplib::Server
{
public:
    ~RequestHandlers() override { setServing(false); }
    bool answer(httplib::Stream& stream, bool& closeAfter)
    {
        return process_request(stream, false, closeAfter, {});
    }
    void setServing(bool on) { svr_sock_ = on ? socket_t{0} : INVALID_SOCKET; }
};

namespace {

// The headers of every answer, the refusals made by the gate among them.
const httplib::Headers& defaultHeaders()
{
    static const httplib::Headers headers{
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy", "default-src 'self'; img-src 'self' data:; "
                                    "style-src 'self' 'unsafe-inline'; frame-ancestors 'none'"},
    };
    return headers;
}

std::string refusal()
{
    std::string text = "HTTP/1.1 401 Unauthorized\r\n";
    for (const auto& [name, value] : defaultHeaders()) {
        text += name + ": " + value + "\r\n";
    }
    text += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    return text;
}

// A head the gate took whole, read by cpp-httplib as if from the socket; the answer goes out
// through the connection's pipe.
class HandedStream final : public httplib::Stream
{
public:
    HandedStream(const Handover& handover, std::chrono::milliseconds writeTimeout)
        : m_handover(handover)
        , m_writeTimeout(writeTimeout)
    {}
    bool is_readable() const override { return m_read < m_handover.head.size(); }
    bool is_writable() const override { return m_handover.pipe->waitWritable(m_writeTimeout); }
    ssize_t read(char* ptr, size_t size) override
    {
        const std::size_t n = std::min(size, m_handover.head.size() - m_read);
        m_handover.head.copy(ptr, n, m_read);
        m_read += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override
    {
        return m_handover.pipe->write(std::string_view(ptr, size), m_writeTimeout)
                   ? static_cast<ssize_t>(size)
                   : -1;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip = m_handover.remoteAddress;
        port = m_handover.remotePort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        ip = m_handover.localAddress;
        port = m_handover.localPort;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

private:
    const Handover& m_handover;
    std::chrono::milliseconds m_writeTimeout;
    std::size_t m_read = 0;
};

QHostAddress listenAddress(const std::string& text)
{
    const QString address = QString::fromStdString(text);
    if (address == QLatin1String("localhost")) {
        return QHostAddress(QHostAddress::LocalHost);
    }
    if (address == QLatin1String("0.0.0.0")) {
        return QHostAddress(QHostAddress::AnyIPv4);
    }
    return QHostAddress(address);
}

Access accessOf(const httplib::Request& req, std::string_view key)
{
    std::optional<std::string> queryKey;
    if (req.has_param("key")) {
        queryKey = req.get_param_value("key");
    }
    return checkAccess(key, queryKey ? &*queryKey : nullptr, req.get_header_value("Cookie"));
}

bool parseInt(const std::string& text, int& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// The icons among the page's files ("/icons/NN.png") by number.
std::map<int, std::string> iconsOf(const WebServer::Files& files)
{
    std::map<int, std::string> icons;
    const std::string_view prefix = "/icons/";
    for (const auto& [path, file] : files) {
        int icon = 0;
        if (path.size() == prefix.size() + 6 && path.compare(0, prefix.size(), prefix) == 0 &&
            path.compare(path.size() - 4, 4, ".png") == 0 &&
            parseInt(path.substr(prefix.size(), 2), icon)) {
            icons[icon] = file.body;
        }
    }
    return icons;
}

} // namespace

WebServer::WebServer(Options options, StreamHub& hub, Files files, TileProvider tiles,
                     DetailsProvider details)
    : m_options(std::move(options))
    , m_hub(hub)
    , m_files(std::move(files))
    , m_tinted(std::make_unique<TintedIcons>(iconsOf(m_files)))
    , m_tiles(std::move(tiles))
    , m_details(std::move(details))
    , m_key(m_options.key)
    , m_handlers(std::make_unique<RequestHandlers>())
    , m_workers(std::make_unique<QThreadPool>())
{
    m_workers->setMaxThreadCount(m_options.threads);
    routes();
}

WebServer::~WebServer()
{
    stop();
}

bool WebServer::start(std::string* error)
{
    const auto failed = [this, error](const QString& reason) {
        if (error) {
            *error = "cannot listen on " + m_options.address + " port " +
                     std::to_string(m_options.port) + " (" + reason.toStdString() + ")";
        }
        return false;
    };
    if (m_gateThread) {
        return true;
    }
    const QHostAddress address = listenAddress(m_options.address);
    if (address.isNull() || m_options.port < 0 || m_options.port > 65535) {
        return failed(QStringLiteral("not an address and port to listen on"));
    }
    ConnectionGate::Options gateOptions;
    gateOptions.headDeadline = m_options.headDeadline;
    gateOptions.keepAlive = m_options.keepAliveIdle;
    gateOptions.perAddress = m_options.connectionsPerAddress;
    auto gate = std::make_unique<ConnectionGate>(
        gateOptions,
        [this](std::string_view head) { return checkHeadAccess(key(), head) != Access::Refused; },
        refusal(), [this](const Handover& handover) { answer(handover); });
    QString reason;
    if (!gate->listen(address, static_cast<quint16>(m_options.port), &reason)) {
        return failed(reason);
    }
    m_port = gate->port();
    m_link = gate->link();
    m_handlers->setServing(true);
    // Listening already: the gate takes its connections from the moment its thread runs.
    m_gateThread = std::make_unique<QThread>();
    m_gateThread->setObjectName(QStringLiteral("web-gate"));
    ConnectionGate* moved = gate.release();
    moved->moveToThread(m_gateThread.get());
    QObject::connect(m_gateThread.get(), &QThread::finished, moved, &QObject::deleteLater);
    QObject::connect(m_gateThread.get(), &QThread::started, moved, &ConnectionGate::begin);
    m_gateThread->start();
    return true;
}

void WebServer::answer(const Handover& handover)
{
    m_workers->start([this, handover] {
        HandedStream stream(handover, m_options.writeTimeout);
        bool closeAfter = false;
        const bool answered = m_handlers->answer(stream, closeAfter);
        handover.pipe->finish(answered && !closeAfter);
    });
}

void WebServer::setKey(std::string key)
{
    {
        const std::lock_guard lock(m_keyMutex);
        m_key = std::move(key);
    }
    // After the key: a stream that noted the generation before this saw the old key and ends;
    // one that notes it after checks the new key.
    m_hub.closeStreams();
}

std::string WebServer::key() const
{
    const std::lock_guard lock(m_keyMutex);
    return m_key;
}

void WebServer::close()
{
    m_hub.stop();
    if (!m_gateThread) {
        return;
    }
    // The gate never blocks: its thread ends at once, and the gate with it (its sockets
    // closed, the listening one among them; every worker's pipe closed).
    m_link->detach();
    m_gateThread->quit();
    m_gateThread->wait();
    m_gateThread.reset();
    m_link.reset();
    m_handlers->setServing(false);
}

void WebServer::stop()
{
    close();
    m_workers->waitForDone();
}

void WebServer::routes()
{
    httplib::Server& s = *m_handlers;
    s.set_keep_alive_max_count(100);
    s.set_payload_max_length(4096); // the page only ever sends GETs
    s.set_default_headers(defaultHeaders());

    // Every request shows the key first; a refused one gets 401 and nothing else.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::string key = this->key();
        const Access access = accessOf(req, key);
        if (access == Access::Refused) {
            res.status = 401;
            return httplib::Server::HandlerResponse::Handled;
        }
        if (access == Access::GrantedByQuery) {
            res.set_header("Set-Cookie", keyCookieHeader(key));
            if (req.path == "/") {
                // The key leaves the address bar and the history at once.
                res.status = 303;
                res.set_header("Location", "/");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    s.Get(R"(/(|[a-z]+\.(?:js|css|html)|icons/[0-9]{2}\.png))",
          [this](const httplib::Request& req, httplib::Response& res) {
              const auto file = m_files.find(req.path);
              if (file == m_files.end()) {
                  res.status = 404;
                  return;
              }
              // The page is built into the program: a browser may keep it for a while.
              res.set_header("Cache-Control", "private, max-age=300");
              res.set_content(file->second.body, file->second.contentType);
          });

    s.Get(R"(/icons/([0-9]{2}-[0-9a-f]{6})\.png)",
          [this](const httplib::Request& req, httplib::Response& res) {
              const auto name = parseTintedIconName(req.matches[1].str());
              const std::optional<std::string> png =
                  name ? m_tinted->png(name->first, name->second) : std::nullopt;
              if (!png) {
                  res.status = 404;
                  return;
              }
              res.set_header("Cache-Control", "private, max-age=300");
              res.set_content(*png, "image/png");
          });

    // Browsers ask for it on their own; nothing to show.
    s.Get("/favicon.ico",
          [](const httplib::Request&, httplib::Response& res) { res.status = 204; });

    s.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
        // The key may have changed since the check before routing: the generation first, then
        // the key again, so that a new key either refuses this stream here or ends it later.
        const std::uint64_t generation = m_hub.generation();
        if (accessOf(req, key()) == Access::Refused) {
            res.status = 401;
            return;
        }
        if (!m_hub.enter()) {
            res.status = 503;
            return;
        }
        // A new browser waits for the next second's state, so that it never starts from an
        // old one, then gets it whole; afterwards only changes, unless it missed one.
        struct Stream
        {
            std::uint64_t last = 0;
            std::uint64_t start = 0;
        };
        auto stream = std::make_shared<Stream>();
        if (const auto now = m_hub.waitNewer(0, std::chrono::milliseconds(0), generation)) {
            stream->start = now->sequence;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, stream, generation](std::size_t, httplib::DataSink& sink) {
                const auto after = stream->last != 0 ? stream->last : stream->start;
                const auto state = m_hub.waitNewer(after, m_options.keepAlive, generation);
                if (m_hub.stopped() || m_hub.generation() != generation) {
                    return false;
                }
                std::string event;
                if (!state) {
                    event = ": \n\n";
                } else {
                    const bool follows = stream->last != 0 && state->sequence == stream->last + 1;
                    event = sseEvent(follows ? *state->diff
                                             : fullMessage(*state->snapshot, state->sequence));
                    stream->last = state->sequence;
                }
                return sink.is_writable() && sink.write(event.data(), event.size());
            },
            [this](bool) { m_hub.leave(); });
    });

    s.Get("/details", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.get_param_value("id");
        std::optional<std::string> answer =
            m_details && !id.empty() && id.size() <= 128 ? m_details(id) : std::nullopt;
        if (!answer) {
            res.status = 404;
            return;
        }
        res.set_content(*answer, "application/json");
    });

    s.Get(R"(/tiles/([A-Za-z0-9_-]{1,64})/([0-9]{1,2})/([0-9]{1,8})/([0-9]{1,8}))",
          [this](const httplib::Request& req, httplib::Response& res) {
              TileRequest tile;
              tile.source = req.matches[1];
              if (!parseInt(req.matches[2], tile.z) || !parseInt(req.matches[3], tile.x) ||
                  !parseInt(req.matches[4], tile.y) || tile.z > 22 || tile.x >= (1 << tile.z) ||
                  tile.y >= (1 << tile.z)) {
                  res.status = 404;
                  return;
              }
              std::optional<WebFile> answer = m_tiles ? m_tiles(tile) : std::nullopt;
              if (!answer) {
                  res.status = 404;
                  return;
              }
              res.set_header("Cache-Control", "private, max-age=3600");
              res.set_content(answer->body, answer->contentType);
          });
}

} // namespace skelvane::web

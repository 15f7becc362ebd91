#include "HttpsServer.h"

#include "Logging.h"

#include "skelvane/core/Text8.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

namespace skelvane::journald {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kMaxBody = 64 * 1024;
constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;
// How long a connection refused mid-request may keep sending before it is cut: reading what
// it still sends lets the answer reach it instead of a reset.
constexpr std::chrono::milliseconds kDrainTime{2000};
// How often deadlines are checked: every connection's deadline is met within this much.
constexpr std::chrono::milliseconds kTick{100};

struct Response
{
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    bool allowHeader = false;
};

Response refusal(int status, const char* why)
{
    Response r;
    r.status = status;
    r.body = std::string(why) + "\n";
    return r;
}

const char* reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

std::string serialize(const Response& r, bool headOnly, bool keepAlive)
{
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + ' ' + reason(r.status) +
                      "\r\nContent-Type: " + r.contentType +
                      "\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n";
    if (r.allowHeader) {
        out += "Allow: HEAD, POST\r\n";
    }
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!headOnly) {
        out += r.body;
    }
    return out;
}

struct Request
{
    std::string method, target, version;
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::size_t contentLength = 0;
    bool keepAlive = true;

    std::string header(std::string_view name) const
    {
        for (const auto& [n, v] : headers) {
            if (n == name) {
                return v;
            }
        }
        return {};
    }
};

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

bool isToken(std::string_view s)
{
    if (s.empty()) {
        return false;
    }
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 ||
            std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Parses a request head (without its final empty line). An error is the status to answer.
std::variant<Request, Response> parseHead(std::string_view head)
{
    Request r;
    const auto lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    const auto s1 = line.find(' ');
    const auto s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
    if (s2 == std::string_view::npos || line.find(' ', s2 + 1) != std::string_view::npos) {
        return refusal(400, "not an HTTP request");
    }
    r.method = line.substr(0, s1);
    r.target = line.substr(s1 + 1, s2 - s1 - 1);
    r.version = line.substr(s2 + 1);
    static constexpr std::string_view kMethods[] = {"GET",   "HEAD",    "POST",    "PUT",  "DELETE",
                                                    "PATCH", "OPTIONS", "CONNECT", "TRACE"};
    if (std::find(std::begin(kMethods), std::end(kMethods), r.method) == std::end(kMethods) ||
        (r.version != "HTTP/1.1" && r.version != "HTTP/1.0") || r.target.empty()) {
        return refusal(400, "not an HTTP request");
    }
    r.keepAlive = r.version == "HTTP/1.1";
    bool lengthSeen = false;
    std::size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string_view::npos) {
            end = head.size();
        }
        const std::string_view field = head.substr(pos, end - pos);
        pos = end + 2;
        const auto colon = field.find(':');
        if (colon == std::string_view::npos || !isToken(field.substr(0, colon))) {
            return refusal(400, "malformed header");
        }
        std::string name = core::asciiLower(field.substr(0, colon));
        std::string value(trim(field.substr(colon + 1)));
        if (name == "content-length") {
            std::size_t n = 0;
            const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (ec != std::errc() || p != value.data() + value.size() ||
                (lengthSeen && n != r.contentLength)) {
                return refusal(400, "malformed Content-Length");
            }
            lengthSeen = true;
            r.contentLength = n;
        } else if (name == "transfer-encoding") {
            return refusal(501, "send the journal with a Content-Length");
        } else if (name == "connection") {
            const std::string v = core::asciiLower(value);
            if (v.find("close") != std::string::npos) {
                r.keepAlive = false;
            } else if (v.find("keep-alive") != std::string::npos) {
                r.keepAlive = true;
            }
        }
        r.headers.emplace_back(std::move(name), std::move(value));
    }
    if (r.contentLength > kMaxBody) {
        return refusal(413, "journal too large");
    }
    return r;
}

class WorkerPool
{
public:
    explicit WorkerPool(int threads)
    {
        for (int i = 0; i < threads; ++i) {
            m_threads.emplace_back([this] { run(); });
        }
    }
    ~WorkerPool()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (auto& t : m_threads) {
            t.join();
        }
    }
    void post(std::function<void()> task)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
                if (m_tasks.empty()) {
                    return; // stopping, and every queued request has run
                }
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace

class HttpsServer::Impl
{
public:
    explicit Impl(JournalService& service)
        : m_service(service)
    {}

    ~Impl()
    {
        for (auto& [fd, c] : m_connections) {
            SSL_free(c->ssl);
            ::close(fd);
        }
        for (const int fd : {m_listen, m_epoll, m_wakeFd}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        SSL_CTX_free(m_ctx);
    }

    core::Result<int> bind(const HttpsSettings& settings);
    bool serve();
    void stop()
    {
        m_stopping = true;
        wake();
    }

private:
    enum class State { Handshake, Head, Body, Working, Writing, Draining };

    struct Connection
    {
        int fd = -1;
        SSL* ssl = nullptr;
        std::string address;
        std::uint64_t id = 0;
        State state = State::Handshake;
        SteadyClock::time_point deadline;
        std::uint32_t events = 0;
        std::string in;
        std::string out;
        std::size_t written = 0;
        Request request;
        int served = 0;
        bool closeAfterWrite = false;
        bool handshakeDone = false;
    };

    struct Completion
    {
        int fd;
        std::uint64_t id;
        Response response;
    };

    void wake()
    {
        const std::uint64_t one = 1;
        if (m_wakeFd >= 0) {
            [[maybe_unused]] const auto n = ::write(m_wakeFd, &one, sizeof one);
        }
    }

    // The events a connection waits for; none takes it out of the set (a connection whose
    // request runs on a worker would otherwise report a reset peer over and over).
    void watch(Connection& c, std::uint32_t events)
    {
        if (c.events == events) {
            return;
        }
        epoll_event e{};
        e.events = events;
        e.data.fd = c.fd;
        const int op = events == 0 ? EPOLL_CTL_DEL : c.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
        ::epoll_ctl(m_epoll, op, c.fd, &e);
        c.events = events;
    }

    void acceptAll();
    void handle(Connection& c);
    void readAndProgress(Connection& c);
    void progress(Connection& c);
    void dispatch(Connection& c, std::string body);
    void answer(Connection& c, const Response& r);
    void flush(Connection& c);
    void drain(Connection& c);
    void close(int fd);
    void finishCompletions();
    void sweep(SteadyClock::time_point now);

    JournalService& m_service;
    HttpsSettings m_settings;
    SSL_CTX* m_ctx = nullptr;
    int m_listen = -1;
    int m_epoll = -1;
    int m_wakeFd = -1;
    bool m_listening = false;
    SteadyClock::time_point m_resumeAccepting{};
    std::atomic<bool> m_stopping{false};
    std::unordered_map<int, std::unique_ptr<Connection>> m_connections;
    std::unordered_map<std::string, int> m_perAddress;
    std::uint64_t m_nextId = 1;
    std::size_t m_working = 0;
    std::unique_ptr<WorkerPool> m_workers;
    std::mutex m_completionMutex;
    std::vector<Completion> m_completions;
};

core::Result<int> HttpsServer::Impl::bind(const HttpsSettings& settings)
{
    m_settings = settings;
    m_ctx = SSL_CTX_new(TLS_server_method());
    if (!m_ctx) {
        return core::Error{"TLS set-up failed"};
    }
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(m_ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // Idle connections keep no read or write buffers: a thousand of them stay small.
    SSL_CTX_set_mode(m_ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                SSL_MODE_RELEASE_BUFFERS);
    const std::string cert = settings.certificateFile.toStdString();
    const std::string key = settings.keyFile.toStdString();
    if (SSL_CTX_use_certificate_chain_file(m_ctx, cert.c_str()) != 1) {
        return core::Error{"cannot load the certificate " + cert};
    }
    if (SSL_CTX_use_PrivateKey_file(m_ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(m_ctx) != 1) {
        return core::Error{"cannot load the key " + key + " or it does not match the certificate"};
    }

    const std::string host = settings.address.toStdString();
    const std::string port = std::to_string(settings.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const auto cannotListen = [&] { return core::Error{"cannot listen on " + host + ":" + port}; };
    if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found) != 0) {
        return cannotListen();
    }
    for (addrinfo* a = found; a && m_listen < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            continue;
        }
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // Accepted sockets inherit it: answers go out at once.
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
            m_listen = fd;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    if (m_listen < 0) {
        return cannotListen();
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&bound), &size);
    const int boundPort =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_epoll < 0 || m_wakeFd < 0) {
        return core::Error{"cannot set up the event loop"};
    }
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = m_listen;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listen, &e);
    m_listening = true;
    e.data.fd = m_wakeFd;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &e);
    return boundPort;
}

bool HttpsServer::Impl::serve()
{
    if (m_epoll < 0) {
        return false;
    }
    m_workers = std::make_unique<WorkerPool>(m_settings.threads);
    std::vector<epoll_event> events(256);
    auto nextSweep = SteadyClock::now() + kTick;
    std::optional<SteadyClock::time_point> stopBy;
    for (;;) {
        if (m_stopping && !stopBy) {
            // No new connections; idle ones go now, requests in progress finish (bounded).
            stopBy = SteadyClock::now() + std::chrono::seconds(10);
            ::close(m_listen);
            m_listen = -1;
            m_listening = false;
            std::vector<int> idle;
            for (const auto& [fd, c] : m_connections) {
                if (c->state != State::Working && c->state != State::Writing) {
                    idle.push_back(fd);
                }
            }
            for (const int fd : idle) {
                close(fd);
            }
        }
        if (stopBy) {
            const bool answering =
                m_working > 0 ||
                std::any_of(m_connections.begin(), m_connections.end(), [](const auto& entry) {
                    return entry.second->state == State::Writing;
                });
            if (!answering || SteadyClock::now() > *stopBy) {
                break;
            }
        }
        const int n = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()),
                                   static_cast<int>(kTick.count()));
        if (n < 0 && errno != EINTR) {
            qCWarning(lcJournald, "event loop: %s", std::strerror(errno));
            return false;
        }
        for (int i = 0; i < n; ++i) {
            const int fd = events[static_cast<std::size_t>(i)].data.fd;
            if (fd == m_listen) {
                acceptAll();
            } else if (fd == m_wakeFd) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto r = ::read(m_wakeFd, &count, sizeof count);
                finishCompletions();
            } else if (const auto it = m_connections.find(fd); it != m_connections.end()) {
                handle(*it->second);
            }
        }
        const auto now = SteadyClock::now();
        if (now >= nextSweep) {
            sweep(now);
            nextSweep = now + kTick;
        }
    }
    m_workers.reset(); // every queued request has run
    finishCompletions();
    std::vector<int> left;
    for (const auto& [fd, c] : m_connections) {
        left.push_back(fd);
    }
    for (const int fd : left) {
        close(fd);
    }
    return true;
}

void HttpsServer::Impl::acceptAll()
{
    for (;;) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int fd = ::accept4(m_listen, reinterpret_cast<sockaddr*>(&peer), &size,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: stop listening for a moment rather than spin.
                ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listen, nullptr);
                m_listening = false;
                m_resumeAccepting = SteadyClock::now() + std::chrono::milliseconds(200);
                qCWarning(lcJournald, "out of file descriptors: accepting again in 200 ms");
            }
            return; // EAGAIN: every waiting connection is taken
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (peer.ss_family == AF_INET6) {
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text,
                        sizeof text);
        } else {
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text,
                        sizeof text);
        }
        std::string address(text);
        int& count = m_perAddress[address];
        if (count >= m_settings.maxConnectionsPerAddress ||
            static_cast<int>(m_connections.size()) >= m_settings.maxConnections) {
            if (count == 0) {
                m_perAddress.erase(address);
            }
            ::close(fd); // refused before any TLS work
            continue;
        }
        ++count;
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->ssl = SSL_new(m_ctx);
        c->address = std::move(address);
        c->id = m_nextId++;
        c->deadline = SteadyClock::now() + m_settings.handshakeTimeout;
        SSL_set_fd(c->ssl, fd);
        SSL_set_accept_state(c->ssl);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &e);
        c->events = EPOLLIN;
        m_connections.emplace(fd, std::move(c));
    }
}

void HttpsServer::Impl::handle(Connection& c)
{
    switch (c.state) {
    case State::Handshake: {
        ERR_clear_error();
        const int r = SSL_do_handshake(c.ssl);
        if (r == 1) {
            c.handshakeDone = true;
            c.state = State::Head;
            c.deadline = SteadyClock::now() + m_settings.headTimeout;
            readAndProgress(c);
            return;
        }
        const int e = SSL_get_error(c.ssl, r);
        if (e == SSL_ERROR_WANT_READ) {
            watch(c, EPOLLIN);
        } else if (e == SSL_ERROR_WANT_WRITE) {
            watch(c, EPOLLOUT);
        } else {
            close(c.fd); // not TLS, or a client that does not trust us
        }
        return;
    }
    case State::Head:
    case State::Body:
        readAndProgress(c);
        return;
    case State::Working:
        return; // its answer comes from a worker
    case State::Writing:
        flush(c);
        return;
    case State::Draining:
        drain(c);
        return;
    }
}

void HttpsServer::Impl::readAndProgress(Connection& c)
{
    char buffer[kReadChunk];
    for (;;) {
        if (c.in.size() > kMaxHead + kMaxBody) {
            break; // enough to decide; the rest waits in the socket
        }
        ERR_clear_error();
        const int n = SSL_read(c.ssl, buffer, sizeof buffer);
        if (n > 0) {
            c.in.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        const int e = SSL_get_error(c.ssl, n);
        if (e == SSL_ERROR_WANT_READ) {
            watch(c, EPOLLIN);
            break;
        }
        if (e == SSL_ERROR_WANT_WRITE) {
            watch(c, EPOLLOUT);
            break;
        }
        close(c.fd); // closed by the client, or a TLS error
        return;
    }
    progress(c);
}

void HttpsServer::Impl::progress(Connection& c)
{
    if (c.state == State::Head) {
        const auto end = c.in.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (c.in.size() > kMaxHead) {
                c.closeAfterWrite = true;
                answer(c, refusal(431, "request head too large"));
            }
            return;
        }
        auto parsed = parseHead(std::string_view(c.in).substr(0, end));
        c.in.erase(0, end + 4);
        if (auto* refused = std::get_if<Response>(&parsed)) {
            c.closeAfterWrite = true;
            c.request = {};
            answer(c, *refused);
            return;
        }
        c.request = std::move(std::get<Request>(parsed));
        if (core::asciiLower(c.request.header("expect")) == "100-continue" &&
            c.in.size() < c.request.contentLength) {
            // Tells a client that waits for it to send the body; if the socket is full, the
            // client sends after its own short wait anyway.
            static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            ERR_clear_error();
            SSL_write(c.ssl, kContinue, sizeof kContinue - 1);
        }
        c.state = State::Body;
        c.deadline = SteadyClock::now() + m_settings.bodyTimeout;
    }
    if (c.state == State::Body) {
        if (c.in.size() < c.request.contentLength) {
            return;
        }
        std::string body = c.in.substr(0, c.request.contentLength);
        c.in.erase(0, c.request.contentLength);
        dispatch(c, std::move(body));
    }
}

void HttpsServer::Impl::dispatch(Connection& c, std::string body)
{
    const Request& r = c.request;
    const std::string_view path = std::string_view(r.target).substr(0, r.target.find('?'));
    if (r.method == "POST") {
        if (r.target.find('?') != std::string::npos) {
            return answer(c, refusal(400, "no query is taken"));
        }
        c.state = State::Working;
        watch(c, 0);
        ++m_working;
        m_workers->post([this, fd = c.fd, id = c.id, target = r.target,
                         type = r.header("content-type"), body = std::move(body)] {
            Response response;
            try {
                const Reply reply = m_service.upload(target, type, QByteArray::fromStdString(body));
                response.status = reply.status;
                response.body = reply.body.toStdString();
                response.contentType = reply.contentType;
            } catch (const std::exception&) {
                response = refusal(500, "internal error");
            }
            {
                const std::lock_guard lock(m_completionMutex);
                m_completions.push_back({fd, id, std::move(response)});
            }
            wake();
        });
        return;
    }
    if (r.method == "HEAD" || r.method == "GET") {
        if (path != "/") {
            return answer(c, refusal(404, "not found"));
        }
        if (r.method == "GET") {
            Response refused = refusal(405, "HEAD or POST only");
            refused.allowHeader = true;
            return answer(c, refused);
        }
        // An empty answer: its Content-Length (0) is below any journal's size, so the client
        // goes on to post.
        Response empty;
        empty.contentType = "text/plain";
        return answer(c, empty);
    }
    if (r.method == "PUT" || r.method == "PATCH" || r.method == "DELETE" || r.method == "OPTIONS") {
        Response refused = refusal(405, "HEAD or POST only");
        refused.allowHeader = true;
        return answer(c, refused);
    }
    c.closeAfterWrite = true;
    answer(c, refusal(400, "not an HTTP request"));
}

void HttpsServer::Impl::answer(Connection& c, const Response& r)
{
    ++c.served;
    const bool keepAlive = !c.closeAfterWrite && c.request.keepAlive &&
                           c.served < m_settings.keepAliveMaxRequests && !m_stopping;
    c.closeAfterWrite = !keepAlive;
    c.out = serialize(r, c.request.method == "HEAD", keepAlive);
    c.written = 0;
    c.state = State::Writing;
    c.deadline = SteadyClock::now() + m_settings.writeTimeout;
    flush(c);
}

void HttpsServer::Impl::flush(Connection& c)
{
    while (c.written < c.out.size()) {
        ERR_clear_error();
        const int n =
            SSL_write(c.ssl, c.out.data() + c.written, static_cast<int>(c.out.size() - c.written));
        if (n > 0) {
            c.written += static_cast<std::size_t>(n);
            continue;
        }
        const int e = SSL_get_error(c.ssl, n);
        if (e == SSL_ERROR_WANT_WRITE) {
            watch(c, EPOLLOUT);
            return;
        }
        if (e == SSL_ERROR_WANT_READ) {
            watch(c, EPOLLIN);
            return;
        }
        close(c.fd);
        return;
    }
    c.out.clear();
    c.written = 0;
    if (c.closeAfterWrite) {
        // Our side is done; read what the client still sends for a moment, so that the
        // answer is not lost to a reset when unread bytes meet the close.
        ERR_clear_error();
        SSL_shutdown(c.ssl);
        ::shutdown(c.fd, SHUT_WR);
        c.state = State::Draining;
        c.deadline = SteadyClock::now() + kDrainTime;
        watch(c, EPOLLIN);
        drain(c);
        return;
    }
    c.state = State::Head;
    c.request = {};
    c.deadline = SteadyClock::now() + m_settings.keepAliveTimeout;
    watch(c, EPOLLIN);
    if (!c.in.empty()) {
        progress(c); // a request sent before this answer went out
    }
}

void HttpsServer::Impl::drain(Connection& c)
{
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        close(c.fd); // the client closed too
        return;
    }
}

void HttpsServer::Impl::close(int fd)
{
    const auto it = m_connections.find(fd);
    if (it == m_connections.end()) {
        return;
    }
    Connection& c = *it->second;
    if (const auto a = m_perAddress.find(c.address); a != m_perAddress.end() && --a->second <= 0) {
        m_perAddress.erase(a);
    }
    SSL_free(c.ssl);
    ::close(fd); // also leaves the epoll set
    m_connections.erase(it);
}

void HttpsServer::Impl::finishCompletions()
{
    std::vector<Completion> done;
    {
        const std::lock_guard lock(m_completionMutex);
        done.swap(m_completions);
    }
    for (Completion& d : done) {
        --m_working;
        const auto it = m_connections.find(d.fd);
        if (it == m_connections.end() || it->second->id != d.id) {
            continue;
        }
        answer(*it->second, d.response);
    }
}

void HttpsServer::Impl::sweep(SteadyClock::time_point now)
{
    std::vector<int> expired;
    for (const auto& [fd, c] : m_connections) {
        if (c->state != State::Working && now > c->deadline) {
            expired.push_back(fd);
        }
    }
    for (const int fd : expired) {
        close(fd);
    }
    if (!m_listening && m_listen >= 0 && !m_stopping && now >= m_resumeAccepting) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = m_listen;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listen, &e);
        m_listening = true;
    }
}

HttpsServer::HttpsServer(JournalService& service)
    : m_impl(std::make_unique<Impl>(service))
{}

HttpsServer::~HttpsServer() = default;

core::Result<int> HttpsServer::bind(const HttpsSettings& settings)
{
    return m_impl->bind(settings);
}

bool HttpsServer::serve()
{
    return m_impl->serve();
}

void HttpsServer::stop()
{
    m_impl->stop();
}

} // namespace skelvane::journald

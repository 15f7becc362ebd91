#include "HttpsServer.h"

#include "AddressAdmission.h"
#include "Logging.h"
#include "RequestHead.h"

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
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

namespace skelvane::journald {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kMaxBody = RequestHead::kMaxBody;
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
    int retryAfterSeconds = 0; // a Retry-After field when set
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
    if (r.retryAfterSeconds > 0) {
        out += "Retry-After: " + std::to_string(r.retryAfterSeconds) + "\r\n";
    }
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!headOnly) {
        out += r.body;
    }
    return out;
}

using Request = RequestHead;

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
    // Queues the task unless `maxQueued` tasks already wait for a worker.
    bool tryPost(std::function<void()> task, std::size_t maxQueued)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_tasks.size() >= maxQueued) {
                return false;
            }
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_one();
        return true;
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
        std::string address; // addressKey(): IPv4 whole, IPv6 by /64
        std::uint64_t id = 0;
        State state = State::Handshake;
        // Its place among the connections that may be closed to make room (in the handshake
        // or waiting for a request head), oldest first; 0 when in another phase.
        std::uint64_t evictOrder = 0;
        SteadyClock::time_point deadline;
        std::uint32_t events = 0;
        std::string in;
        // Bytes to send (an answer, or a 100 Continue before its body), from `written` on.
        std::string out;
        std::size_t written = 0;
        Request request;
        int served = 0;
        bool closeAfterWrite = false;
        bool handshakeDone = false;
        // Set when the client goes while its request waits for or runs on a worker: a request
        // not yet started is then dropped unrun.
        std::shared_ptr<std::atomic<bool>> gone;
    };

    struct Completion
    {
        int fd;
        std::uint64_t id;
        Response response;
    };

    enum class Flushed { All, Waiting, Closed };

    void wake()
    {
        const std::uint64_t one = 1;
        if (m_wakeFd >= 0) {
            [[maybe_unused]] const auto n = ::write(m_wakeFd, &one, sizeof one);
        }
    }

    // The events a connection waits for; none takes it out of the set.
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

    // Moves a connection to another phase, keeping the order of the ones that may be closed
    // to make room: those in the handshake or waiting for a request head (an idle socket
    // cannot hold a slot against a newcomer).
    void setState(Connection& c, State state)
    {
        const bool evictable = state == State::Handshake || state == State::Head;
        if (!evictable && c.evictOrder != 0) {
            m_evictable.erase(c.evictOrder);
            c.evictOrder = 0;
        } else if (evictable && c.evictOrder == 0) {
            c.evictOrder = m_nextEvictOrder++;
            m_evictable.emplace(c.evictOrder, c.fd);
        }
        c.state = state;
    }

    static bool pendingOut(const Connection& c) { return c.written < c.out.size(); }

    // Queues bytes to send after whatever is still unsent.
    static void queueOut(Connection& c, std::string_view bytes)
    {
        c.out.erase(0, c.written);
        c.written = 0;
        c.out.append(bytes);
    }

    void acceptAll();
    void handle(Connection& c, std::uint32_t events);
    void readAndProgress(Connection& c);
    void progress(Connection& c);
    void dispatch(Connection& c, std::string body);
    void answer(Connection& c, const Response& r);
    Flushed writeOut(Connection& c);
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
    std::map<std::uint64_t, int> m_evictable; // evictOrder: fd
    std::uint64_t m_nextEvictOrder = 1;
    std::unique_ptr<AddressBuckets> m_postBuckets;
    std::uint64_t m_nextId = 1;
    std::size_t m_working = 0;
    std::unique_ptr<WorkerPool> m_workers;
    std::mutex m_completionMutex;
    std::vector<Completion> m_completions;
};

core::Result<int> HttpsServer::Impl::bind(const HttpsSettings& settings)
{
    m_settings = settings;
    m_postBuckets =
        std::make_unique<AddressBuckets>(settings.addressPostsPerMinute, settings.addressPostBurst);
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
                handle(*it->second, events[static_cast<std::size_t>(i)].events);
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
        std::string address = addressKey(reinterpret_cast<const sockaddr*>(&peer));
        int& count = m_perAddress[address];
        if (count >= m_settings.maxConnectionsPerAddress) {
            if (count == 0) {
                m_perAddress.erase(address);
            }
            ::close(fd); // refused before any TLS work
            continue;
        }
        if (static_cast<int>(m_connections.size()) >= m_settings.maxConnections) {
            if (m_evictable.empty()) {
                if (count == 0) {
                    m_perAddress.erase(address);
                }
                ::close(fd); // every slot holds a request under way
                continue;
            }
            // The connection idle the longest (in its handshake or before a request head)
            // makes room: idle sockets cannot keep a client out.
            close(m_evictable.begin()->second);
        }
        ++m_perAddress[address]; // `count` may not survive the close above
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
        Connection& added = *m_connections.emplace(fd, std::move(c)).first->second;
        setState(added, State::Handshake); // enters it in the order of the evictable ones
    }
}

void HttpsServer::Impl::handle(Connection& c, std::uint32_t events)
{
    switch (c.state) {
    case State::Handshake: {
        ERR_clear_error();
        const int r = SSL_do_handshake(c.ssl);
        if (r == 1) {
            c.handshakeDone = true;
            setState(c, State::Head);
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
        if (pendingOut(c) && writeOut(c) == Flushed::Closed) {
            return; // a 100 Continue could not be sent
        }
        readAndProgress(c);
        return;
    case State::Working:
        // Only a hang-up is watched for: the client has gone, its request need not run (nor
        // its answer be written).
        if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            if (c.gone) {
                c.gone->store(true);
            }
            close(c.fd);
        }
        return;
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
            watch(c, EPOLLIN | (pendingOut(c) ? std::uint32_t(EPOLLOUT) : 0u));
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
        auto parsed = parseRequestHead(std::string_view(c.in).substr(0, end));
        c.in.erase(0, end + 4);
        if (const auto* refused = std::get_if<HeadRefusal>(&parsed)) {
            c.closeAfterWrite = true;
            c.request = {};
            answer(c, refusal(refused->status, refused->why));
            return;
        }
        c.request = std::move(std::get<Request>(parsed));
        if (c.request.method == "POST" && !m_postBuckets->take(c.address, SteadyClock::now())) {
            // Refused before its body is read or a worker sees it, whatever name it posts
            // under; the connection closes (what the client still sends is drained).
            c.closeAfterWrite = true;
            answer(c, refusal(429, "too many journals from this address"));
            return;
        }
        setState(c, State::Body);
        c.deadline = SteadyClock::now() + m_settings.bodyTimeout;
        if (core::asciiLower(c.request.header("expect")) == "100-continue" &&
            c.in.size() < c.request.contentLength) {
            // Tells a client that waits for it to send the body, through the same buffered
            // writes as any answer (what the socket does not take now goes when it can).
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            queueOut(c, kContinue);
            if (writeOut(c) == Flushed::Closed) {
                return;
            }
        }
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
        auto gone = std::make_shared<std::atomic<bool>>(false);
        const bool queued = m_workers->tryPost(
            [this, fd = c.fd, id = c.id, gone, target = r.target, type = r.header("content-type"),
             body = std::move(body)] {
                Response response;
                if (gone->load()) {
                    response = refusal(503, "the client has gone"); // never written
                } else {
                    try {
                        const Reply reply =
                            m_service.upload(target, type, QByteArray::fromStdString(body));
                        response.status = reply.status;
                        response.body = reply.body.toStdString();
                        response.contentType = reply.contentType;
                    } catch (const std::exception&) {
                        response = refusal(500, "internal error");
                    }
                }
                {
                    const std::lock_guard lock(m_completionMutex);
                    m_completions.push_back({fd, id, std::move(response)});
                }
                wake();
            },
            static_cast<std::size_t>(std::max(0, m_settings.maxQueuedRequests)));
        if (!queued) {
            // Overloaded: said at once, rather than queued behind requests whose clients will
            // have given up before they run.
            Response busy = refusal(503, "the server is busy: post again later");
            busy.retryAfterSeconds = 1;
            return answer(c, busy);
        }
        c.gone = std::move(gone);
        setState(c, State::Working);
        // Only a hang-up of the client is watched for while its request is away.
        watch(c, EPOLLRDHUP);
        ++m_working;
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
    c.gone.reset();
    queueOut(c, serialize(r, c.request.method == "HEAD", keepAlive));
    setState(c, State::Writing);
    c.deadline = SteadyClock::now() + m_settings.writeTimeout;
    flush(c);
}

HttpsServer::Impl::Flushed HttpsServer::Impl::writeOut(Connection& c)
{
    while (c.written < c.out.size()) {
        ERR_clear_error();
        const int n =
            SSL_write(c.ssl, c.out.data() + c.written, static_cast<int>(c.out.size() - c.written));
        if (n > 0) {
            c.written += static_cast<std::size_t>(n);
            continue;
        }
        // The same bytes go again when the socket can take them (OpenSSL wants the write
        // repeated with them).
        const int e = SSL_get_error(c.ssl, n);
        if (e == SSL_ERROR_WANT_WRITE) {
            watch(c, c.state == State::Writing ? EPOLLOUT : EPOLLIN | EPOLLOUT);
            return Flushed::Waiting;
        }
        if (e == SSL_ERROR_WANT_READ) {
            watch(c, EPOLLIN);
            return Flushed::Waiting;
        }
        close(c.fd);
        return Flushed::Closed;
    }
    c.out.clear();
    c.written = 0;
    if (c.state != State::Writing) {
        watch(c, EPOLLIN); // a 100 Continue went out; the body is awaited
    }
    return Flushed::All;
}

void HttpsServer::Impl::flush(Connection& c)
{
    if (writeOut(c) != Flushed::All) {
        return;
    }
    if (c.closeAfterWrite) {
        // Our side is done; read what the client still sends for a moment, so that the
        // answer is not lost to a reset when unread bytes meet the close.
        ERR_clear_error();
        SSL_shutdown(c.ssl);
        ::shutdown(c.fd, SHUT_WR);
        setState(c, State::Draining);
        c.deadline = SteadyClock::now() + kDrainTime;
        watch(c, EPOLLIN);
        drain(c);
        return;
    }
    setState(c, State::Head);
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
    if (c.evictOrder != 0) {
        m_evictable.erase(c.evictOrder);
    }
    if (c.gone) {
        c.gone->store(true);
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

#pragma once
// The journal server's HTTPS front: one I/O thread multiplexes every connection with epoll and
// non-blocking OpenSSL, and a pool of worker threads runs the requests once they have fully
// arrived. An idle or slow client costs a socket and a few kilobytes, never a thread; each
// connection has deadlines (TLS handshake, request head, body, answer) and each client
// address a cap on its open connections. In front of the workers: a token bucket per client
// address for the posts (IPv6 by /64), a bound on the queue (503 beyond it), requests of
// clients that have gone dropped unrun; at the connection cap the oldest connection still in
// its handshake or request head makes room for a new one.
// HEAD "/" answers an empty body so that clients post their journals; POST "/<Base64 text>"
// goes to the JournalService; everything else is refused with its 4xx status.

#include "JournalService.h"

#include "skelvane/core/Result.h"

#include <QString>

#include <chrono>
#include <memory>

namespace skelvane::journald {

struct HttpsSettings
{
    QString address;
    int port = 0;
    QString certificateFile;
    QString keyFile;
    int threads = 32; // workers running requests (database and XML work)
    int maxConnectionsPerAddress = 64;
    int maxConnections = 10000;
    // Posts one client address (an IPv6 /64) may make: a bucket of `addressPostBurst` tokens
    // refilled at `addressPostsPerMinute`; the excess gets 429 before it is queued.
    double addressPostsPerMinute = 30;
    double addressPostBurst = 10;
    // Requests waiting for a worker; beyond it a request gets 503 at once.
    int maxQueuedRequests = 128;
    std::chrono::milliseconds handshakeTimeout{5000};
    std::chrono::milliseconds headTimeout{5000}; // from the end of the handshake
    std::chrono::milliseconds bodyTimeout{5000};
    std::chrono::milliseconds writeTimeout{5000};
    std::chrono::milliseconds keepAliveTimeout{2000}; // between requests on one connection
    int keepAliveMaxRequests = 4;
};

class HttpsServer
{
public:
    explicit HttpsServer(JournalService& service);
    ~HttpsServer();

    // Loads the certificate and key and binds the address; returns the bound port.
    core::Result<int> bind(const HttpsSettings& settings);

    // Serves until stop() is called (from any thread). Returns false when serving failed.
    bool serve();
    void stop();

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace skelvane::journald

#pragma once
// The journal server's HTTPS front: cpp-httplib over OpenSSL with a pool of worker threads.
// HEAD "/" answers an empty body so that clients post their journals; POST "/<Base64 text>"
// goes to the JournalService; everything else is refused with its 4xx status.

#include "JournalService.h"

#include "skelvane/core/Result.h"

#include <QString>

#include <memory>

namespace httplib {
class SSLServer;
}

namespace skelvane::journald {

struct HttpsSettings
{
    QString address;
    int port = 0;
    QString certificateFile;
    QString keyFile;
    int threads = 32;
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

private:
    JournalService& m_service;
    std::unique_ptr<httplib::SSLServer> m_server;
    int m_listenSocket = -1; // set while binding, on the binding thread
};

} // namespace skelvane::journald

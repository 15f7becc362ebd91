#include "HttpsServer.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace skelvane::journald {

namespace {

constexpr std::size_t kMaxBody = 64 * 1024;

void refuse(httplib::Response& res, int status, const char* why)
{
    res.status = status;
    res.set_content(std::string(why) + "\n", "text/plain; charset=utf-8");
}

} // namespace

HttpsServer::HttpsServer(JournalService& service)
    : m_service(service)
{}

HttpsServer::~HttpsServer() = default;

core::Result<int> HttpsServer::bind(const HttpsSettings& settings)
{
    const std::string cert = settings.certificateFile.toStdString();
    const std::string key = settings.keyFile.toStdString();
    std::string tlsError;
    m_server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
        if (SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str()) != 1) {
            tlsError = "cannot load the certificate " + cert;
            return false;
        }
        if (SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(&ctx) != 1) {
            tlsError = "cannot load the key " + key + " or it does not match the certificate";
            return false;
        }
        return true;
    });
    if (!m_server->is_valid()) {
        return core::Error{tlsError.empty() ? "TLS set-up failed" : tlsError};
    }
    httplib::SSLServer& svr = *m_server;
    const auto threads = static_cast<std::size_t>(settings.threads);
    svr.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    svr.set_payload_max_length(kMaxBody);
    svr.set_read_timeout(5, 0);
    svr.set_write_timeout(5, 0);
    svr.set_keep_alive_timeout(2);
    svr.set_keep_alive_max_count(4);

    // The library listens with a backlog of 5; a burst of new connections would then wait
    // for SYN retries. Keep the socket to widen the backlog once it is bound.
    svr.set_socket_options([this](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // Accepted sockets inherit this: answers go out at once instead of waiting for the
        // client's delayed acknowledgement (the library writes headers and body apart).
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        m_listenSocket = sock;
    });

    // HEAD and GET share a handler in the library: HEAD "/" is the only one we answer.
    svr.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
        if (req.path != "/") {
            return refuse(res, 404, "not found");
        }
        if (req.method != "HEAD") {
            res.set_header("Allow", "HEAD, POST");
            return refuse(res, 405, "HEAD or POST only");
        }
        // An empty answer: its Content-Length (0) is below any journal's size, so the client
        // goes on to post.
        res.status = 200;
        res.set_content("", "text/plain");
    });
    svr.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
        // The target as it came on the request line: Base64 must not be percent-decoded.
        std::string target = req.target;
        if (const auto q = target.find('?'); q != std::string::npos) {
            return refuse(res, 400, "no query is taken");
        }
        const Reply reply = m_service.upload(target, req.get_header_value("Content-Type"),
                                             QByteArray::fromStdString(req.body));
        res.status = reply.status;
        res.set_content(reply.body.toStdString(), reply.contentType);
    });
    const auto notAllowed = [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Allow", "HEAD, POST");
        refuse(res, 405, "HEAD or POST only");
    };
    svr.Put(".*", notAllowed);
    svr.Patch(".*", notAllowed);
    svr.Delete(".*", notAllowed);
    svr.Options(".*", notAllowed);
    svr.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                 std::exception_ptr) { refuse(res, 500, "internal error"); });

    const std::string host = settings.address.toStdString();
    int port = settings.port;
    if (port == 0) {
        port = svr.bind_to_any_port(host);
    } else if (!svr.bind_to_port(host, port)) {
        port = -1;
    }
    if (port <= 0) {
        return core::Error{"cannot listen on " + host + ":" + std::to_string(settings.port)};
    }
    if (m_listenSocket >= 0) {
        ::listen(m_listenSocket, SOMAXCONN);
    }
    return port;
}

bool HttpsServer::serve()
{
    return m_server && m_server->listen_after_bind();
}

void HttpsServer::stop()
{
    if (m_server) {
        m_server->stop();
    }
}

} // namespace skelvane::journald

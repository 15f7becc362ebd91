#pragma once
// A small HTTPS server on loopback for the tests of the program's HTTPS clients: it answers
// HEAD, POST and GET as a test tells it (status, Content-Length or none, body, a body cut short,
// or no answer at all), keeps connections alive, and records every request it read.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <memory>

namespace skelvane::testing {

class LoopbackHttpsServer : public QTcpServer
{
public:
    struct Answer
    {
        int status = 200;
        qint64 contentLength = -1; // HEAD: the header's value, -1 for none
        QByteArray body;           // POST and GET
        bool silent = false;       // read the request, never answer
        qint64 cutAfter = -1;      // GET: send this much of the body, then close the connection
        int delayMs = 0;           // GET: answer this long after the request came
    };
    struct Request
    {
        QByteArray method;
        QByteArray target;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    LoopbackHttpsServer(QSslCertificate certificate, QSslKey key)
        : m_certificate(std::move(certificate))
        , m_key(std::move(key))
    {}

    // With the server certificate and key that make-certs.sh wrote into `folder` (server.pem,
    // server.key), listening on a free loopback port; null when either cannot be read or no
    // port is free.
    static std::unique_ptr<LoopbackHttpsServer> listeningWith(const QString& folder)
    {
        QFile keyFile(folder + QStringLiteral("/server.key"));
        const QSslCertificate certificate =
            QSslCertificate::fromPath(folder + QStringLiteral("/server.pem")).value(0);
        if (certificate.isNull() || !keyFile.open(QIODevice::ReadOnly)) {
            return nullptr;
        }
        auto server = std::make_unique<LoopbackHttpsServer>(certificate,
                                                            QSslKey(keyFile.readAll(), QSsl::Ec));
        return server->listen(QHostAddress::LocalHost, 0) ? std::move(server) : nullptr;
    }

    Answer head;
    Answer post;
    Answer get;
    QList<Request> requests;

    int count(const QByteArray& method) const
    {
        int n = 0;
        for (const Request& r : requests) {
            n += r.method == method ? 1 : 0;
        }
        return n;
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        auto* buffer = new QByteArray;
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            serve(socket, *buffer);
        });
        connect(socket, &QSslSocket::disconnected, socket, [socket, buffer] {
            delete buffer;
            socket->deleteLater();
        });
        socket->startServerEncryption();
    }

private:
    void serve(QSslSocket* socket, QByteArray& buffer)
    {
        while (true) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            Request r;
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.method = first.value(0);
            r.target = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                r.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                 lines[i].mid(colon + 1).trimmed());
            }
            const qsizetype length = r.headers.value("content-length", "0").toLongLong();
            if (buffer.size() < end + 4 + length) {
                return; // the body is still coming
            }
            r.body = buffer.mid(end + 4, length);
            buffer.remove(0, end + 4 + length);
            requests << r;
            const Answer& a = r.method == "HEAD" ? head : r.method == "GET" ? get : post;
            if (a.silent) {
                continue;
            }
            QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + " Status\r\n";
            if (r.method == "HEAD") {
                if (a.contentLength >= 0) {
                    out += "Content-Length: " + QByteArray::number(a.contentLength) + "\r\n";
                }
            } else {
                out += "Content-Type: text/xml\r\nContent-Length: " +
                       QByteArray::number(a.body.size()) + "\r\n";
            }
            out += "\r\n";
            if (r.method == "GET" && (a.cutAfter >= 0 || a.delayMs > 0)) {
                const bool cut = a.cutAfter >= 0;
                out += cut ? a.body.left(a.cutAfter) : a.body;
                QTimer::singleShot(a.delayMs, socket, [socket, out, cut] {
                    socket->write(out);
                    if (cut) {
                        socket->disconnectFromHost();
                    }
                });
                continue;
            }
            if (r.method != "HEAD") {
                out += a.body;
            }
            socket->write(out);
        }
    }

    QSslCertificate m_certificate;
    QSslKey m_key;
};

} // namespace skelvane::testing

/*
 * Each accepted socket gets two handlers: one reads into a per-socket buffer, and one drops that
 * buffer and deletes the socket when the client disconnects. onRead cuts every complete header
 * block out of the buffer, records it as an HttpRequest, and asks the handler for a response. It
 * then writes that response at once or, if it is marked hold, parks it in m_held beside a QPointer
 * to the socket. Because the QPointer goes null once the socket is deleted, releaseAll and
 * abortedHeldCount can tell which waiting clients have gone. Only header blocks are read; request
 * bodies are not parsed.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the tile tests: it records every request (path and
// headers) and answers through a handler the test sets, either at once or when the test
// releases held requests.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace skelvane::testing {

struct HttpRequest
{
    QByteArray method;
    QByteArray target;                     // path and query
    QHash<QByteArray, QByteArray> headers; // names in lower case
};

struct HttpResponse
{
    int status = 200;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    bool hold = false; // keep the request open until release()
};

// Renders a 256 × 256 image of one solid colour as PNG bytes, used as a tile body.
inline QByteArray pngTile(const QColor& colour)
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class LoopbackTileServer : public QObject
{
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    LoopbackTileServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection, because one newConnection signal can stand for
            // several sockets.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRead(socket); });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    m_buffers.remove(socket);
                    // deleteLater nulls any QPointer held for this socket in m_held, which is how
                    // abortedHeldCount sees it.
                    socket->deleteLater();
                });
            }
        });
    }

    // Port 0 picks a free port. base() reports it only after listen() succeeds.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    void close() { m_server.close(); }
    QString base() const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    const QList<HttpRequest>& requests() const { return m_requests; }
    int heldCount() const { return static_cast<int>(m_held.size()); }
    // Answers every held request with the response its handler gave, minus the hold.
    void releaseAll()
    {
        // Empties m_held before writing, so held answers never pile up across rounds. Sockets
        // already deleted are skipped.
        const auto held = std::exchange(m_held, {});
        for (const auto& [socket, response] : held) {
            if (socket) {
                write(socket, response);
            }
        }
    }
    // Requests whose client gave up (aborted) before an answer.
    int abortedHeldCount() const
    {
        int n = 0;
        for (const auto& [socket, response] : m_held) {
            // A request counts as aborted once its socket is gone or no longer connected.
            n += !socket || socket->state() != QAbstractSocket::ConnectedState;
        }
        return n;
    }

private:
    void onRead(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        // Loops, because one read can carry several whole requests, and leaves any partial request
        // in the buffer.
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            // Splitting on '\n' and trimming each piece also removes the '\r' of every CRLF.
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            buffer.remove(0, end + 4);
            HttpRequest request;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                // Lines without a name before the colon are skipped.
                if (colon > 0) {
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                           lines[i].mid(colon + 1).trimmed());
                }
            }
            m_requests.append(request);
            HttpResponse response =
                m_handler ? m_handler(request) : HttpResponse{404, {}, {}, false};
            if (response.hold) {
                m_held.append({QPointer<QTcpSocket>(socket), response});
            } else {
                write(socket, response);
            }
        }
    }

    static void write(QTcpSocket* socket, const HttpResponse& response)
    {
        // Sends a fixed reason phrase and always a Content-Length, so clients can keep the
        // connection open for the next request.
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        for (const auto& [name, value] : response.headers) {
            out += name + ": " + value + "\r\n";
        }
        out += "\r\n" + response.body;
        socket->write(out);
    }

    Handler m_handler;
    QList<HttpRequest> m_requests;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<std::pair<QPointer<QTcpSocket>, HttpResponse>> m_held;
    QTcpServer m_server; // last, so that its sockets go before the buffers they use
};

} // namespace skelvane::testing

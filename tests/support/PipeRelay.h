#pragma once
// A local socket (a named pipe on Windows) that carries each connection's bytes to a TCP
// endpoint and back: the simulator's local pipe played in front of the emulator. Closing it
// ends every connection it carries, as a simulator that quits. UI thread; owns its server and
// sockets.

#include <QHostAddress>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QTcpSocket>

class PipeRelay : public QObject
{
public:
    bool listen(const QString& name, quint16 targetPort)
    {
        m_targetPort = targetPort;
        QLocalServer::removeServer(name); // a file a killed run left (not on Windows)
        if (!m_server.listen(name)) {
            return false;
        }
        connect(&m_server, &QLocalServer::newConnection, this, &PipeRelay::onNewConnection,
                Qt::UniqueConnection);
        return true;
    }

    // Stops listening and ends every connection.
    void close()
    {
        m_server.close();
        const auto pipes = findChildren<QLocalSocket*>();
        for (QLocalSocket* pipe : pipes) {
            pipe->abort();
            pipe->deleteLater();
        }
        const auto sockets = findChildren<QTcpSocket*>();
        for (QTcpSocket* socket : sockets) {
            socket->abort();
            socket->deleteLater();
        }
    }

    int connections() const { return m_connections; }

private:
    void onNewConnection()
    {
        while (QLocalSocket* pipe = m_server.nextPendingConnection()) {
            ++m_connections;
            pipe->setParent(this);
            auto* socket = new QTcpSocket(this);
            // What the client sends before the TCP side is up waits in the pipe's buffer.
            connect(pipe, &QLocalSocket::readyRead, socket, [pipe, socket] {
                if (socket->state() == QAbstractSocket::ConnectedState) {
                    socket->write(pipe->readAll());
                }
            });
            connect(socket, &QTcpSocket::readyRead, pipe,
                    [pipe, socket] { pipe->write(socket->readAll()); });
            connect(pipe, &QLocalSocket::disconnected, socket, &QTcpSocket::disconnectFromHost);
            connect(socket, &QTcpSocket::disconnected, pipe, &QLocalSocket::disconnectFromServer);
            socket->connectToHost(QHostAddress::LocalHost, m_targetPort);
            connect(socket, &QTcpSocket::connected, socket,
                    [pipe, socket] { socket->write(pipe->readAll()); });
        }
    }

    QLocalServer m_server;
    quint16 m_targetPort = 0;
    int m_connections = 0;
};

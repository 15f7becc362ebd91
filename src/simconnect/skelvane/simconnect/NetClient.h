#pragma once
// The protocol backend: the SimConnect protocol (header version 5, the simulator's own Open)
// over a byte stream, TCP to the endpoint SimConnect.cfg names, or, where local discovery is
// set and no SimConnect.cfg is there, the simulator's local pipe, else the port the registry
// publishes, else the default address (tried in that order within one attempt). Connecting
// and reading never block: packets sent before the link is up wait in order, and arriving
// bytes are announced through ClientListener::messagesPending. Lives on the thread that created
// it (the UI thread); owns its socket and the record stream.

#include "skelvane/simconnect/Client.h"
#include "skelvane/simconnect/ClientPackets.h"
#include "skelvane/simconnect/ConnectionPath.h"
#include "skelvane/simconnect/SimConnectCfg.h"

#include <QAbstractSocket>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QIODevice;
class QTcpSocket;

namespace skelvane::simconnect {

class NetClient final : public QObject, public Client
{
    Q_OBJECT
public:
    // `configPath`: the SimConnect.cfg to read at each open (absent: 127.0.0.1 port 500).
    explicit NetClient(QString configPath, QObject* parent = nullptr);
    ~NetClient() override;

    // Where to look when there is no SimConnect.cfg: the simulator's local pipe (a local
    // socket name; empty: none), then the port the registry publishes (read at each attempt;
    // empty function: none). Without it the client goes to the default address.
    struct LocalDiscovery
    {
        QString pipeName;
        std::function<std::optional<quint16>()> registryPort;
    };
    void setLocalDiscovery(LocalDiscovery discovery) { m_discovery = std::move(discovery); }
    // The path of the current (or last) attempt.
    ConnectionPath path() const { return m_path; }

    bool LoadSimConnect() override { return true; }

    core::Result<void> open(std::string_view clientName, DWORD configIndex = 0) override;
    core::Result<void> addToDataDefinition(DWORD defineId, std::string_view datumName,
                                           const char* unitsName, SIMCONNECT_DATATYPE type,
                                           float epsilon = 0.0f,
                                           DWORD datumId = SIMCONNECT_UNUSED) override;
    core::Result<void> requestDataOnSimObject(DWORD requestId, DWORD defineId, DWORD objectId,
                                              SIMCONNECT_PERIOD period, DWORD flags = 0,
                                              DWORD origin = 0, DWORD interval = 0,
                                              DWORD limit = 0) override;
    core::Result<void> requestDataOnSimObjectType(DWORD requestId, DWORD defineId,
                                                  DWORD radiusMeters,
                                                  SIMCONNECT_SIMOBJECT_TYPE type) override;
    core::Result<void> subscribeToSystemEvent(DWORD clientEventId,
                                              std::string_view eventName) override;
    core::Result<DispatchReport> callDispatch(DispatchProc proc, void* context) override;
    core::Result<void> flightSave(std::string_view fileName, const char* title,
                                  const char* description, DWORD flags) override;
    core::Result<void> close() override;

    bool isOpen() const override { return m_device != nullptr; }
    std::string describe() const override;
    std::string pathLabel() const override { return connectionPathLabel(m_path); }
    DWORD lastSentPacketId() const override { return m_encoder.lastSendId(); }

    // Where the current (or last) connection goes, for messages.
    QString endpointText() const;

    // An unreachable host can leave a TCP connect pending for minutes; past this the attempt
    // counts as failed so that the next one can start.
    void setConnectTimeout(int ms) { m_connectTimer.setInterval(ms); }

private:
    core::Result<void> send(Bytes packet);
    // The TCP endpoint after the pipe: the registry's port on localhost, else the default.
    void connectAfterPipe();
    void connectTcp(const NetEndpoint& endpoint);
    void connectPipe(const QString& name);
    void onConnected();
    void onReadyRead();
    void onError(QAbstractSocket::SocketError error);
    void onPipeError(QLocalSocket::LocalSocketError error);
    void onDisconnected();
    void fail(const std::string& reason);
    // Ends the socket (a pipe's or a TCP one) without a word to the listener.
    void dropSocket();

    QString m_configPath;
    LocalDiscovery m_discovery;
    ConnectionPath m_path = ConnectionPath::DefaultAddress;
    NetEndpoint m_endpoint;
    QString m_pipeName;
    QTcpSocket* m_socket = nullptr; // the TCP socket, when the link is TCP
    QLocalSocket* m_pipe = nullptr; // the local socket, when the link is the pipe
    QIODevice* m_device = nullptr;  // whichever of the two carries the link
    PacketEncoder m_encoder;
    RecordStream m_stream;
    QByteArray m_pendingOut; // packets sent before the link is up
    QByteArray m_readChunk;  // one read's bytes, reused
    static constexpr qsizetype kReadChunkSize = 64 * 1024;
    // What the socket holds for us before it leaves the rest in the system's buffer.
    static constexpr qint64 kSocketBufferSize = 256 * 1024;
    QTimer m_connectTimer;
    bool m_connected = false;
    bool m_dispatching = false;
};

} // namespace skelvane::simconnect

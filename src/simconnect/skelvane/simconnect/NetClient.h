#pragma once
// The network backend: the SimConnect protocol over TCP (header version 5, the simulator's own
// Open), to the endpoint SimConnect.cfg names. Connecting and reading never block: packets
// sent before the link is up wait in order, and arriving bytes are announced through
// ClientListener::messagesPending. Lives on the thread that created it (the UI thread); owns
// its socket and the record stream.

#include "skelvane/simconnect/Client.h"
#include "skelvane/simconnect/ClientPackets.h"
#include "skelvane/simconnect/SimConnectCfg.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;

namespace skelvane::simconnect {

class NetClient final : public QObject, public Client
{
    Q_OBJECT
public:
    // `configPath`: the SimConnect.cfg to read at each open (absent: 127.0.0.1 port 500).
    explicit NetClient(QString configPath, QObject* parent = nullptr);
    ~NetClient() override;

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

    bool isOpen() const override { return m_socket != nullptr; }
    std::string describe() const override;
    DWORD lastSentPacketId() const override { return m_encoder.lastSendId(); }

    // Where the current (or last) connection goes, for messages.
    QString endpointText() const;

    // An unreachable host can leave a TCP connect pending for minutes; past this the attempt
    // counts as failed so that the next one can start.
    void setConnectTimeout(int ms) { m_connectTimer.setInterval(ms); }

private:
    core::Result<void> send(Bytes packet);
    void onConnected();
    void onReadyRead();
    void onError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void fail(const std::string& reason);

    QString m_configPath;
    NetEndpoint m_endpoint;
    QTcpSocket* m_socket = nullptr;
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

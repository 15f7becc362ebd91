/*
 * Speaks the SimConnect protocol itself, over TCP or a local pipe. open picks an endpoint (config
 * file, pipe, registry port or default address), encodes an Open packet and queues it in
 * m_pendingOut; requests made before the link is up queue behind it, and onConnected writes them
 * all in one go. Incoming bytes are read in bounded chunks into m_stream and the listener is told
 * messages are pending; callDispatch then hands over whole records. Failure paths end in fail,
 * which closes everything and reports connectionLost once, because later calls find m_device null.
 */
#include "skelvane/simconnect/NetClient.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTcpSocket>

namespace skelvane::simconnect {

// "skelvane.simconnect": a malformed record and the reason a link ended are warnings; the
// connection's comings and goings are debug lines.
Q_LOGGING_CATEGORY(lcSimConnect, "skelvane.simconnect", QtWarningMsg)

NetClient::NetClient(QString configPath, QObject* parent)
    : QObject(parent)
    , m_configPath(std::move(configPath))
{
    // A connect attempt that neither succeeds nor errors within five seconds is failed by this
    // one-shot timer; onConnected and close stop it.
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(5000);
    connect(&m_connectTimer, &QTimer::timeout, this,
            [this] { fail("cannot connect to " + endpointText().toStdString() + ": no answer"); });
}

NetClient::~NetClient()
{
    (void)close();
}

// Pipe names print as a Windows pipe path there; a host containing a colon is an IPv6 literal and
// gets brackets, e.g. ::1 with port 500 becomes [::1]:500.
QString NetClient::endpointText() const
{
    if (m_path == ConnectionPath::LocalPipe) {
#ifdef Q_OS_WIN
        return QStringLiteral("\\\\.\\pipe\\") + m_pipeName;
#else
        return m_pipeName;
#endif
    }
    const QString host = QString::fromStdString(m_endpoint.address);
    return (host.contains(u':') ? u'[' + host + u']' : host) + u':' +
           QString::number(m_endpoint.port);
}

// LocalPipe returns early because the pipe text already says how it was reached; every other path
// names the TCP endpoint and why it was chosen.
std::string NetClient::describe() const
{
    std::string how;
    switch (m_path) {
    case ConnectionPath::ConfigFile:
        how = "from " + QDir::toNativeSeparators(m_configPath).toStdString();
        break;
    case ConnectionPath::LocalPipe:
        return "the simulator's local pipe " + endpointText().toStdString();
    case ConnectionPath::RegistryPort:
        how = "the port the simulator published in the registry";
        break;
    default:
        how = "no SimConnect.cfg: the default address";
        break;
    }
    return "network protocol to " + endpointText().toStdString() + " (" + how + ")";
}

core::Result<void> NetClient::open(std::string_view clientName, DWORD configIndex)
{
    // m_device is set for the whole attempt, not only once connected, so a second open during a
    // pending connect is refused too.
    if (m_device) {
        return core::Error{"the connection is already open"};
    }
    const bool configFile = QFileInfo::exists(m_configPath);
    // The config file is read when it exists, or when there is neither a pipe name nor a registry
    // lookup to try; in the latter case the endpoint is recorded as the default address.
    if (configFile || (m_discovery.pipeName.isEmpty() && !m_discovery.registryPort)) {
        auto endpoint = readSimConnectCfg(m_configPath.toStdString(), configIndex);
        if (!endpoint) {
            return core::Error{endpoint.error()};
        }
        m_endpoint = endpoint.value();
        m_path = configFile ? ConnectionPath::ConfigFile : ConnectionPath::DefaultAddress;
    }

    // Each open starts with a fresh encoder, an empty stream and an empty queue, so nothing from
    // an earlier connection carries into this one.
    m_encoder = PacketEncoder(kProtocolKittyHawk);
    m_stream.reset();
    m_pendingOut.clear();
    m_connected = false;

    // The Open goes first; everything the caller sends until the link is up queues behind it.
    const Bytes open = m_encoder.open(clientName);
    m_pendingOut.append(reinterpret_cast<const char*>(open.data()), qsizetype(open.size()));

    // The timer covers the whole attempt, including a pipe failure that falls back to TCP within
    // it.
    m_connectTimer.start();
    // An existing config file wins over discovery; otherwise a known pipe is tried first, and TCP
    // only after the pipe fails.
    if (configFile) {
        connectTcp(m_endpoint);
    } else if (!m_discovery.pipeName.isEmpty()) {
        connectPipe(m_discovery.pipeName);
    } else {
        connectAfterPipe();
    }
    return {};
}

void NetClient::connectAfterPipe()
{
    ConnectionFacts facts;
    facts.windows = true; // looking past the pipe is what Windows' discovery does
    facts.registryPort = m_discovery.registryPort ? m_discovery.registryPort() : std::nullopt;
    // Only RegistryPort fills in a port; any other choice leaves the endpoint default-constructed.
    m_path = chooseConnectionPath(facts);
    m_endpoint = NetEndpoint{};
    if (m_path == ConnectionPath::RegistryPort) {
        m_endpoint.port = *facts.registryPort;
    }
    connectTcp(m_endpoint);
}

void NetClient::connectTcp(const NetEndpoint& endpoint)
{
    auto* socket = new QTcpSocket(this);
    m_socket = socket;
    m_device = socket;
    // Bounding the socket's own buffer keeps a burst from piling up inside the socket instead of
    // arriving as read chunks.
    socket->setReadBufferSize(kSocketBufferSize);
    connect(socket, &QTcpSocket::connected, this, &NetClient::onConnected);
    connect(socket, &QTcpSocket::readyRead, this, &NetClient::onReadyRead);
    connect(socket, &QTcpSocket::errorOccurred, this, &NetClient::onError);
    connect(socket, &QTcpSocket::disconnected, this, &NetClient::onDisconnected);

    const QString host = QString::fromStdString(endpoint.address);
    QHostAddress literal;
    // A literal address is connected as given; only a host name is resolved, and only then does
    // the configured IPv4 or IPv6 preference restrict the lookup.
    const bool isLiteral = literal.setAddress(host);
    QAbstractSocket::NetworkLayerProtocol layer = QAbstractSocket::AnyIPProtocol;
    if (endpoint.protocol == NetEndpoint::Protocol::IPv4) {
        layer = QAbstractSocket::IPv4Protocol;
    } else if (endpoint.protocol == NetEndpoint::Protocol::IPv6) {
        layer = QAbstractSocket::IPv6Protocol;
    }
    if (isLiteral) {
        socket->connectToHost(literal, endpoint.port);
    } else {
        socket->connectToHost(host, endpoint.port, QIODevice::ReadWrite, layer);
    }
}

void NetClient::connectPipe(const QString& name)
{
    m_path = ConnectionPath::LocalPipe;
    m_pipeName = name;
    auto* pipe = new QLocalSocket(this);
    m_pipe = pipe;
    m_device = pipe;
    pipe->setReadBufferSize(kSocketBufferSize);
    connect(pipe, &QLocalSocket::connected, this, &NetClient::onConnected);
    connect(pipe, &QLocalSocket::readyRead, this, &NetClient::onReadyRead);
    connect(pipe, &QLocalSocket::errorOccurred, this, &NetClient::onPipeError);
    connect(pipe, &QLocalSocket::disconnected, this, &NetClient::onDisconnected);
    pipe->connectToServer(name);
}

void NetClient::onPipeError(QLocalSocket::LocalSocketError error)
{
    // Errors from a pipe already dropped, after a fallback or a close, are ignored.
    if (!m_pipe) {
        return;
    }
    if (!m_connected) {
        // No pipe (the simulator is not running, or offers none): the next way, in the same
        // attempt, with the Open still waiting to go.
        qCDebug(lcSimConnect).noquote()
            << "no pipe" << endpointText() << ":" << m_pipe->errorString();
        QLocalSocket* pipe = m_pipe;
        m_pipe = nullptr;
        m_device = nullptr;
        // Disconnecting before abort keeps the aborted pipe's own error and disconnected signals
        // from reaching this object again.
        pipe->disconnect(this);
        pipe->abort();
        pipe->deleteLater();
        connectAfterPipe();
        return;
    }
    // A peer close after connecting goes through onDisconnected, so records already received are
    // still handed over before the loss.
    if (error == QLocalSocket::PeerClosedError) {
        onDisconnected();
        return;
    }
    fail("connection to " + endpointText().toStdString() + ": " +
         m_pipe->errorString().toStdString());
}

core::Result<void> NetClient::send(Bytes packet)
{
    if (!m_device) {
        return core::Error{"not connected"};
    }
    const char* data = reinterpret_cast<const char*>(packet.data());
    const auto size = static_cast<qsizetype>(packet.size());
    // Before the link is up, packets are appended behind the Open, so the simulator receives
    // everything in the order it was sent.
    if (m_connected) {
        m_device->write(data, size);
    } else {
        m_pendingOut.append(data, size);
    }
    return {};
}

core::Result<void> NetClient::addToDataDefinition(DWORD defineId, std::string_view datumName,
                                                  const char* unitsName, SIMCONNECT_DATATYPE type,
                                                  float epsilon, DWORD datumId)
{
    // Checked before encoding, so no packet is built while there is no device.
    if (!m_device) {
        return core::Error{"not connected"};
    }
    return send(
        m_encoder.addToDataDefinition(defineId, datumName, unitsName, type, epsilon, datumId));
}

core::Result<void> NetClient::requestDataOnSimObject(DWORD requestId, DWORD defineId,
                                                     DWORD objectId, SIMCONNECT_PERIOD period,
                                                     DWORD flags, DWORD origin, DWORD interval,
                                                     DWORD limit)
{
    if (!m_device) {
        return core::Error{"not connected"};
    }
    return send(m_encoder.requestDataOnSimObject(requestId, defineId, objectId, period, flags,
                                                 origin, interval, limit));
}

core::Result<void> NetClient::requestDataOnSimObjectType(DWORD requestId, DWORD defineId,
                                                         DWORD radiusMeters,
                                                         SIMCONNECT_SIMOBJECT_TYPE type)
{
    if (!m_device) {
        return core::Error{"not connected"};
    }
    return send(m_encoder.requestDataOnSimObjectType(requestId, defineId, radiusMeters, type));
}

core::Result<void> NetClient::subscribeToSystemEvent(DWORD clientEventId,
                                                     std::string_view eventName)
{
    if (!m_device) {
        return core::Error{"not connected"};
    }
    return send(m_encoder.subscribeToSystemEvent(clientEventId, eventName));
}

core::Result<void> NetClient::flightSave(std::string_view fileName, const char* title,
                                         const char* description, DWORD flags)
{
    if (!m_device) {
        return core::Error{"not connected"};
    }
    return send(m_encoder.flightSave(fileName, title, description, flags));
}

core::Result<DispatchReport> NetClient::callDispatch(DispatchProc proc, void* context)
{
    if (!m_device) {
        return core::Error{"not connected"};
    }
    // Refused when re-entered: a proc calling back in would run the stream's loop inside itself.
    if (m_dispatching) {
        return core::Error{"callDispatch called from inside a dispatch"};
    }
    m_dispatching = true;
    const auto result = m_stream.dispatch(proc, context);
    m_dispatching = false;
    if (!result) {
        const std::string reason = "the simulator sent a malformed record: " + result.error();
        qCWarning(lcSimConnect).noquote() << QString::fromStdString(reason);
        // fail closes the link and tells the listener; the caller gets the same reason as an
        // error.
        fail(reason);
        return core::Error{reason};
    }
    // Every complete record is handed over: the bytes come one bounded read at a time.
    return DispatchReport{result.value(), false, 0};
}

core::Result<void> NetClient::close()
{
    // Closing sends nothing: the simulator sees the connection end.
    m_connectTimer.stop();
    // Resetting the stream also sets its stopped flag, so a dispatch loop whose proc closed the
    // link ends after that record.
    m_stream.reset();
    m_pendingOut.clear();
    m_connected = false;
    dropSocket();
    return {};
}

void NetClient::dropSocket()
{
    // m_device is cleared first, so every open-connection check fails from here on, fail's
    // included, which keeps a loss from being reported twice.
    m_device = nullptr;
    if (m_socket) {
        QTcpSocket* socket = m_socket;
        m_socket = nullptr;
        // Signals are cut before abort so its error or disconnected signal cannot re-enter onError
        // or onDisconnected; deleteLater defers deletion because this may run inside the socket's
        // own signal.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    if (m_pipe) {
        QLocalSocket* pipe = m_pipe;
        m_pipe = nullptr;
        pipe->disconnect(this);
        pipe->abort();
        pipe->deleteLater();
    }
}

void NetClient::onConnected()
{
    m_connectTimer.stop();
    m_connected = true;
    // Low delay is set only on TCP, so small request packets are not held back to be coalesced.
    if (m_socket) {
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
    // The queued Open and any requests made during the connect go out in one write.
    m_device->write(m_pendingOut);
    m_pendingOut.clear();
    if (auto* l = listener()) {
        l->transportConnected();
    }
}

void NetClient::onReadyRead()
{
    // A burst (a replay, thousands of traffic answers) is taken one bounded read at a time and
    // dispatched as it comes: neither our buffers nor the socket's grow with the burst, and
    // the bytes are still in the cache when they are decoded.
    m_readChunk.resize(kReadChunkSize);
    // m_device is rechecked each round because messagesPending may have closed the link, which
    // nulls it.
    while (m_device && m_device->bytesAvailable() > 0) {
        const qint64 got = m_device->read(m_readChunk.data(), m_readChunk.size());
        if (got <= 0) {
            break;
        }
        m_stream.append(reinterpret_cast<const std::uint8_t*>(m_readChunk.constData()),
                        static_cast<std::size_t>(got));
        if (auto* l = listener()) {
            l->messagesPending(); // may close the connection
        }
    }
}

void NetClient::onError(QAbstractSocket::SocketError error)
{
    if (!m_socket) {
        return;
    }
    // A remote close is treated as a disconnect, so pending records are delivered before the loss.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onDisconnected();
        return;
    }
    const std::string reason = (m_connected ? "connection to " : "cannot connect to ") +
                               endpointText().toStdString() + ": " +
                               m_socket->errorString().toStdString();
    fail(reason);
}

void NetClient::onDisconnected()
{
    // Ignored once the device is gone, which covers signals arriving after close or fail.
    if (!m_device) {
        return;
    }
    // Records that arrived before the end (a QUIT, typically) are handed over before the
    // loss is reported.
    const QByteArray rest = m_device->readAll();
    m_stream.append(reinterpret_cast<const std::uint8_t*>(rest.constData()),
                    static_cast<std::size_t>(rest.size()));
    if (auto* l = listener()) {
        l->messagesPending();
    }
    fail("the simulator closed the connection to " + endpointText().toStdString());
}

void NetClient::fail(const std::string& reason)
{
    // Guarded by m_device so a link is reported lost once, however many error and disconnect
    // signals follow.
    if (!m_device) {
        return;
    }
    qCDebug(lcSimConnect).noquote() << "link lost:" << QString::fromStdString(reason);
    (void)close();
    if (auto* l = listener()) {
        // Closing before notifying lets the listener open a new connection from inside
        // connectionLost, since m_device is already null.
        l->connectionLost(reason);
    }
}

} // namespace skelvane::simconnect

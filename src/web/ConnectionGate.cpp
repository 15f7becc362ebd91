/*
 * Runs the gate's connections on its thread: accept admits a socket under the per-address and
 * total caps, read gathers bytes, and takeHead cuts a whole head and either refuses it or
 * dispatches it with a fresh ConnectionPipe. A worker writes into that pipe, which posts flush
 * through the GateLink to this thread. There the bytes go to the socket, and each bytesWritten
 * reports the backlog back so the worker's wait can end. finish posts finished, which closes the
 * connection or awaits the next request. A sweep timer drops idle connections past their deadline.
 * listen must come before the move to the thread, and begin after it.
 */
#include "ConnectionGate.h"

#include "Logging.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <vector>

namespace skelvane::web {

namespace {

// The sweep period, so a deadline is noticed up to this late.
constexpr int kSweepMs = 100;

// Where the head ends (just past its empty line), or npos. A bare LF ends lines as CRLF does.
std::size_t headEnd(const std::string& buffer)
{
    const std::size_t crlf = buffer.find("\r\n\r\n");
    const std::size_t lf = buffer.find("\n\n");
    if (crlf == std::string::npos && lf == std::string::npos) {
        return std::string::npos;
    }
    // Whichever terminator comes first wins: "GET / HTTP/1.1\r\n\r\n" finds CRLF at 14 and returns
    // 18.
    if (lf == std::string::npos || (crlf != std::string::npos && crlf < lf)) {
        return crlf + 4;
    }
    return lf + 2;
}

} // namespace

void GateLink::detach()
{
    // Posts check m_gate under the same mutex, so once this returns no post can reach a gate being
    // destroyed.
    const std::lock_guard lock(m_mutex);
    m_gate = nullptr;
}

void GateLink::postFlush(std::uint64_t id)
{
    const std::lock_guard lock(m_mutex);
    if (m_gate) {
        // The gate is the call's context object, so the queued call runs on the gate's thread, not
        // the worker's.
        QMetaObject::invokeMethod(
            m_gate, [gate = m_gate, id] { gate->flush(id); }, Qt::QueuedConnection);
    }
}

void GateLink::postFinished(std::uint64_t id, bool keepAlive)
{
    const std::lock_guard lock(m_mutex);
    if (m_gate) {
        QMetaObject::invokeMethod(
            m_gate, [gate = m_gate, id, keepAlive] { gate->finished(id, keepAlive); },
            Qt::QueuedConnection);
    }
}

bool ConnectionPipe::write(std::string_view bytes, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // Room is checked before appending, so a single write can take the pipe past its limit. The
    // wait ends on setUnsent, on close, or at the timeout.
    if (!m_changed.wait_for(lock, timeout, [this] { return m_closed || hasRoom(); }) || m_closed) {
        return false;
    }
    m_out.append(bytes);
    // Only one flush is posted until the gate's take() clears the flag, so a burst of writes costs
    // one queued call.
    if (!m_flushPosted) {
        m_flushPosted = true;
        m_link->postFlush(m_id);
    }
    return true;
}

bool ConnectionPipe::waitWritable(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // The same wait as write, without appending anything.
    return m_changed.wait_for(lock, timeout, [this] { return m_closed || hasRoom(); }) && !m_closed;
}

void ConnectionPipe::finish(bool keepAlive)
{
    // Only posts; the bytes still in the pipe are sent by the gate's finished(), which flushes
    // before releasing the pipe.
    m_link->postFinished(m_id, keepAlive);
}

std::string ConnectionPipe::take()
{
    const std::lock_guard lock(m_mutex);
    // Clearing the flag here lets the next write post a new flush.
    m_flushPosted = false;
    return std::exchange(m_out, {});
}

void ConnectionPipe::setUnsent(std::size_t bytes)
{
    {
        const std::lock_guard lock(m_mutex);
        m_unsent = bytes;
    }
    // Notifies after unlocking; the waiting writers re-check hasRoom against the socket's new
    // backlog.
    m_changed.notify_all();
}

void ConnectionPipe::close()
{
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    // Wakes every blocked writer, which then returns false.
    m_changed.notify_all();
}

ConnectionGate::ConnectionGate(Options options, Grant grant, std::string refusal, Dispatch dispatch)
    : m_options(options)
    , m_grant(std::move(grant))
    , m_refusal(std::move(refusal))
    , m_dispatch(std::move(dispatch))
    , m_link(std::make_shared<GateLink>(this))
    , m_server(new QTcpServer(this))
    , m_sweep(this)
{
    // The timer starts only in begin(), on the gate's own thread.
    m_sweep.setInterval(kSweepMs);
    connect(&m_sweep, &QTimer::timeout, this, &ConnectionGate::sweep);
    connect(m_server, &QTcpServer::newConnection, this, &ConnectionGate::accept);
}

ConnectionGate::~ConnectionGate()
{
    // Detaching first stops workers from posting to this gate. Closing the pipes then wakes any
    // worker blocked in write.
    m_link->detach();
    // The workers still answering see their connection closed and end.
    for (auto& [id, c] : m_connections) {
        if (c.pipe) {
            c.pipe->close();
        }
    }
}

bool ConnectionGate::listen(const QHostAddress& address, quint16 port, QString* error)
{
    // Many connections may arrive at once; the gate takes them faster than the default backlog
    // would let them queue.
    m_server->setListenBacklogSize(1024);
    // Beyond 1024 unaccepted connections the server stops accepting until accept() takes some.
    m_server->setMaxPendingConnections(1024);
    if (!m_server->listen(address, port)) {
        if (error) {
            *error = m_server->errorString();
        }
        return false;
    }
    return true;
}

quint16 ConnectionGate::port() const
{
    return m_server->serverPort();
}

void ConnectionGate::begin()
{
    m_sweep.start();
}

ConnectionGate::Connection* ConnectionGate::connection(std::uint64_t id)
{
    const auto found = m_connections.find(id);
    return found != m_connections.end() ? &found->second : nullptr;
}

void ConnectionGate::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        const QString address = socket->peerAddress().toString();
        // value() is 0 for an unknown address. With the default perAddress of 8, a ninth
        // connection from one address without the key is aborted at once.
        if (m_waitingByAddress.value(address) >= m_options.perAddress) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // At the total cap, the oldest connection without the key is dropped, and the new one is
        // admitted either way.
        if (m_waiting >= m_options.waitingMax) {
            makeRoom();
        }
        // Ids start at 1, so 0 never names a connection; makeRoom relies on this.
        const std::uint64_t id = ++m_nextId;
        Connection& c = m_connections[id];
        c.socket = socket;
        c.address = address;
        c.since = Clock::now();
        c.deadline = c.since + m_options.headDeadline;
        ++m_waitingByAddress[address];
        ++m_waiting;
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { read(id); });
        // After each send, the socket's remaining backlog goes to the pipe, so a worker blocked in
        // write() can go on.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, id] {
            if (Connection* open = connection(id); open && open->pipe) {
                open->pipe->setUnsent(static_cast<std::size_t>(open->socket->bytesToWrite()));
            }
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { drop(id); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, id] { drop(id); });
        // Bytes already available at this point are read now rather than waiting for a later
        // readyRead.
        if (socket->bytesAvailable() > 0) {
            read(id);
        }
    }
}

void ConnectionGate::read(std::uint64_t id)
{
    Connection* found = connection(id);
    if (!found) {
        return;
    }
    Connection& c = *found;
    // Reads everything even when closing, so the socket's buffer is consumed, then discards it.
    const QByteArray bytes = c.socket->readAll();
    if (c.closing) {
        return;
    }
    c.buffer.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (!c.answering) {
        takeHead(id);
    } else if (c.buffer.size() > m_options.headMax) {
        // A request sent behind the one being answered may wait; a flood may not.
        drop(id);
    }
}

void ConnectionGate::takeHead(std::uint64_t id)
{
    Connection& c = m_connections.at(id);
    const std::size_t end = headEnd(c.buffer);
    // end exceeds headMax only when the buffer does, so an oversized head is dropped. With headMax
    // 8192, a 5000-byte partial head waits, while 9000 bytes without an end are dropped.
    if (end == std::string::npos || end > m_options.headMax) {
        if (c.buffer.size() > m_options.headMax) {
            drop(id);
        }
        return;
    }
    std::string head = c.buffer.substr(0, end);
    // Bytes past the head stay buffered as a pipelined next request, taken up after finished().
    c.buffer.erase(0, end);
    // From here the connection no longer counts toward either cap, whether it is granted or
    // refused.
    stopWaiting(c);
    if (!m_grant(head)) {
        // The refusal is written and the socket closes once it is sent. The deadline set here lets
        // the sweep cut a client that never takes it.
        closeAfterSending(c);
        c.socket->write(m_refusal.data(), static_cast<qint64>(m_refusal.size()));
        c.socket->disconnectFromHost();
        return;
    }
    // Answering exempts the connection from the sweep, and read() now only buffers.
    c.answering = true;
    c.pipe = std::make_shared<ConnectionPipe>(m_link, id, m_options.unsentMax);
    Handover handover;
    handover.head = std::move(head);
    handover.pipe = c.pipe;
    handover.remoteAddress = c.address.toStdString();
    handover.remotePort = c.socket->peerPort();
    handover.localAddress = c.socket->localAddress().toString().toStdString();
    handover.localPort = c.socket->localPort();
    m_dispatch(std::move(handover));
}

void ConnectionGate::closeAfterSending(Connection& c)
{
    // The socket closes once its answer is sent; a browser that never takes it is cut off.
    c.closing = true;
    c.deadline = Clock::now() + m_options.keepAlive;
}

void ConnectionGate::stopWaiting(Connection& c)
{
    if (!c.waiting) {
        return;
    }
    c.waiting = false;
    --m_waiting;
    const auto count = m_waitingByAddress.find(c.address);
    if (count != m_waitingByAddress.end() && --count.value() <= 0) {
        m_waitingByAddress.erase(count);
    }
}

void ConnectionGate::flush(std::uint64_t id)
{
    Connection* found = connection(id);
    if (!found || !found->pipe) {
        return;
    }
    Connection& c = *found;
    // The pipe is null once finished. take() empties the pipe's buffer and rearms its flush.
    const std::string bytes = c.pipe->take();
    if (!bytes.empty()) {
        c.socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    // The backlog is reported even when nothing was taken, so the worker's limit reflects the
    // socket's state.
    c.pipe->setUnsent(static_cast<std::size_t>(c.socket->bytesToWrite()));
}

void ConnectionGate::finished(std::uint64_t id, bool keepAlive)
{
    // Flushes first, so the worker's last bytes reach the socket before the pipe is released.
    flush(id);
    Connection* found = connection(id);
    if (!found) {
        return;
    }
    Connection& c = *found;
    c.answering = false;
    c.pipe.reset();
    if (!keepAlive) {
        closeAfterSending(c);
        c.socket->disconnectFromHost();
        return;
    }
    // It has shown the key: no longer among its address's waiting connections, but it still has
    // a deadline for its next request.
    c.deadline = Clock::now() + m_options.keepAlive;
    // A pipelined request already buffered is taken now; otherwise the next readyRead starts it.
    if (!c.buffer.empty()) {
        takeHead(id);
    }
}

void ConnectionGate::drop(std::uint64_t id)
{
    Connection* found = connection(id);
    if (!found) {
        return;
    }
    Connection& c = *found;
    stopWaiting(c);
    if (c.pipe) {
        c.pipe->close(); // the worker's next write fails; its finish() finds nothing
    }
    // The socket is copied out because erase ends `c`. Disconnecting from this gate keeps
    // abort()'s own signals from calling back in. deleteLater is used because drop may run inside
    // one of the socket's signals.
    QTcpSocket* socket = c.socket;
    m_connections.erase(id);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void ConnectionGate::makeRoom()
{
    // A linear scan for the earliest connection still without the key; an id of 0 means none was
    // found.
    std::uint64_t oldest = 0;
    Clock::time_point since = Clock::time_point::max();
    for (const auto& [id, c] : m_connections) {
        if (c.waiting && c.since < since) {
            since = c.since;
            oldest = id;
        }
    }
    if (oldest != 0) {
        drop(oldest);
    }
}

void ConnectionGate::sweep()
{
    const auto now = Clock::now();
    // Ids are collected first because drop erases from the map being walked.
    std::vector<std::uint64_t> late;
    for (const auto& [id, c] : m_connections) {
        // Connections being answered have no deadline here; the worker's write timeouts bound them
        // instead.
        if (!c.answering && c.deadline <= now) {
            late.push_back(id);
        }
    }
    for (const std::uint64_t id : late) {
        drop(id);
    }
    if (!late.empty()) {
        qCDebug(lcWeb) << late.size() << "connections closed without a whole request in time";
    }
}

} // namespace skelvane::web

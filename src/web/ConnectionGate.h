#pragma once
// The web view's front door: accepts every connection on a thread of its own and holds it
// until its request head has come whole, within a short deadline and with a cap per client
// address, so that a connection that never shows the key costs a socket and a few bytes and
// never a connection thread. A whole head is refused at once (401) without the key, or handed
// with its connection's pipe to a worker thread that answers it; the socket stays here, and the
// worker's bytes reach it through the pipe. Lives on the thread it is moved to; owns the
// listening socket and every connection's socket.

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

class QTcpServer;
class QTcpSocket;

namespace skelvane::web {

class ConnectionGate;

// How a worker reaches the gate; detached before the gate goes, after which nothing is posted.
class GateLink
{
public:
    explicit GateLink(ConnectionGate* gate)
        : m_gate(gate)
    {}
    void detach();
    void postFlush(std::uint64_t id);
    void postFinished(std::uint64_t id, bool keepAlive);

private:
    std::mutex m_mutex;
    ConnectionGate* m_gate; // under m_mutex
};

// One answered connection's outgoing bytes between the worker that writes them and the gate that
// owns the socket; shared by both, every member under m_mutex. The worker waits while more than
// `limit` bytes are still unsent, so that a slow browser slows its own worker only.
class ConnectionPipe
{
public:
    ConnectionPipe(std::shared_ptr<GateLink> link, std::uint64_t id, std::size_t limit)
        : m_link(std::move(link))
        , m_id(id)
        , m_limit(limit)
    {}

    // The worker's side. False once the connection is closed or stayed full for `timeout`.
    bool write(std::string_view bytes, std::chrono::milliseconds timeout);
    bool waitWritable(std::chrono::milliseconds timeout);
    // The answer is complete; the connection waits for the next request or closes.
    void finish(bool keepAlive);

    // The gate's side.
    std::string take();
    void setUnsent(std::size_t bytes);
    void close();

private:
    bool hasRoom() const { return m_out.size() + m_unsent < m_limit; }

    std::shared_ptr<GateLink> m_link;
    const std::uint64_t m_id;
    const std::size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_out;
    std::size_t m_unsent = 0; // in the socket's own buffer
    bool m_flushPosted = false;
    bool m_closed = false;
};

// A whole request head with the key, for a worker to answer.
struct Handover
{
    std::string head; // the request line and headers, the empty line included
    std::shared_ptr<ConnectionPipe> pipe;
    std::string remoteAddress;
    int remotePort = 0;
    std::string localAddress;
    int localPort = 0;
};

class ConnectionGate : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        // From the connection's start (or the end of its previous answer) to its head's end.
        std::chrono::milliseconds headDeadline{2000};
        // A connection that has shown the key waits this long for its next request.
        std::chrono::milliseconds keepAlive{5000};
        // Connections of one address that have not shown the key yet; beyond, closed at once.
        int perAddress = 8;
        // Such connections in all; beyond, the oldest makes room for the new one.
        int waitingMax = 1024;
        std::size_t headMax = 8192;
        std::size_t unsentMax = 512 * 1024;
    };
    // Called on the gate's thread for every whole head: whether it shows the key.
    using Grant = std::function<bool(std::string_view head)>;
    // Called on the gate's thread with a granted head; the worker calls the pipe's finish().
    using Dispatch = std::function<void(Handover)>;

    ConnectionGate(Options options, Grant grant, std::string refusal, Dispatch dispatch);
    ~ConnectionGate() override;

    // Before the gate moves to its thread; false with the system's reason.
    bool listen(const QHostAddress& address, quint16 port, QString* error);
    quint16 port() const;
    // Made by the gate, given to the worker side to reach it.
    std::shared_ptr<GateLink> link() const { return m_link; }
    // On the gate's thread, once it runs there.
    void begin();

    // From the link, on the gate's thread.
    void flush(std::uint64_t id);
    void finished(std::uint64_t id, bool keepAlive);

private:
    using Clock = std::chrono::steady_clock;
    struct Connection
    {
        QTcpSocket* socket = nullptr;
        QString address;
        std::string buffer;
        Clock::time_point since;
        Clock::time_point deadline;
        bool waiting = true; // counted among its address's connections without the key
        bool answering = false;
        bool closing = false;
        std::shared_ptr<ConnectionPipe> pipe;
    };

    Connection* connection(std::uint64_t id); // null once dropped
    void accept();
    void read(std::uint64_t id);
    void takeHead(std::uint64_t id);
    void closeAfterSending(Connection& c);
    void stopWaiting(Connection& c);
    void drop(std::uint64_t id);
    void makeRoom();
    void sweep();

    Options m_options;
    Grant m_grant;
    std::string m_refusal;
    Dispatch m_dispatch;
    std::shared_ptr<GateLink> m_link;
    QTcpServer* m_server;
    QTimer m_sweep;
    std::unordered_map<std::uint64_t, Connection> m_connections;
    QHash<QString, int> m_waitingByAddress;
    int m_waiting = 0;
    std::uint64_t m_nextId = 0;
};

} // namespace skelvane::web

/*
 * Runs the real skelvane-journald binary and talks HTTPS to it. JournaldProcess launches it with a
 * config file, reads stdout up to the first line and takes the port from it; setFileLimit and
 * setEnvironment only matter when called before start, and port() means something only after start
 * returned true. postRequest builds a request asking the server to close afterwards, and exchange
 * sends it over a fresh TLS socket, reading until the server closes or one shared deadline runs
 * out. The destructor kills a process still running.
 */
#pragma once
// A real skelvane-journald process for the tests, and one HTTPS exchange with it on its own
// TLS connection, the server's certificate checked against the test CA.

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <sys/resource.h>

namespace skelvane::testing {

struct HttpReply
{
    int status = 0; // 0: no answer (no connection, no TLS session, or cut)
    QByteArray body;
};

inline QByteArray postRequest(const QByteArray& target, const QByteArray& body)
{
    // Connection: close makes the server end the connection after its answer, which is what ends
    // exchange's read loop before the deadline.
    return "POST " + target +
           " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: Agent-Lurvo2020-[Tamsk]\r\n"
           "Accept: */*\r\nConnection: close\r\nContent-Type: text/xml\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// `from`: the local address to connect from (another loopback address is another client).
inline HttpReply exchange(int port, const QByteArray& request, const QList<QSslCertificate>& ca,
                          int timeoutMs = 10000, const QHostAddress& from = {})
{
    HttpReply reply;
    QSslSocket socket;
    // A failed bind gives status 0 without any connection attempt.
    if (!from.isNull() && !socket.bind(from)) {
        return reply;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(ca);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket.setSslConfiguration(tls);
    QDeadlineTimer deadline(timeoutMs);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), static_cast<quint16>(port),
                                  QStringLiteral("localhost"));
    // One deadline covers both handshake and reading; clamping to at least 1 ms keeps an expired
    // timer from passing -1, which Qt reads as no timeout.
    if (!socket.waitForEncrypted(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
        return reply;
    }
    socket.write(request);
    QByteArray raw;
    // Reads until the server closes the connection or the deadline expires; a server that keeps it
    // open makes every call wait the full timeout.
    while (!deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
        if (socket.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
            raw += socket.readAll();
        }
    }
    // Picks up bytes that arrived together with the disconnect.
    raw += socket.readAll();
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0) {
        return reply;
    }
    // The status is the second space-separated word of the status line: "HTTP/1.1 201 Created"
    // gives 201; a line without a number there gives 0.
    reply.status = raw.left(end).split(' ').value(1).toInt();
    reply.body = raw.mid(end + 4);
    return reply;
}

class JournaldProcess
{
public:
    ~JournaldProcess() { kill(); }

    // Before start(): the process's file descriptor limit (soft and hard), and variables of its
    // environment.
    void setFileLimit(rlim_t limit)
    {
        // Runs in the child after fork and before exec, so only the server gets the limit, not the
        // test runner.
        m_process.setChildProcessModifier([limit] {
            const rlimit files{limit, limit};
            ::setrlimit(RLIMIT_NOFILE, &files);
        });
    }
    void setEnvironment(const QString& name, const QString& value)
    {
        // An empty environment means none was set yet; starting from the system's keeps PATH and
        // the rest, and each call then adds one variable.
        QProcessEnvironment env = m_process.processEnvironment().isEmpty()
                                      ? QProcessEnvironment::systemEnvironment()
                                      : m_process.processEnvironment();
        env.insert(name, value);
        m_process.setProcessEnvironment(env);
    }

    bool start(const QString& config)
    {
        m_process.setProgram(QStringLiteral(SKELVANE_BIN_DIR "/skelvane-journald"));
        m_process.setArguments({QStringLiteral("--config"), config});
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(5000)) {
            return false;
        }
        QDeadlineTimer deadline(20000);
        QByteArray out;
        // Stops at the first newline, at process exit, or after 20 s.
        while (!deadline.hasExpired() && !out.contains('\n') &&
               m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
            out += m_process.readAllStandardOutput();
        }
        const auto m = QRegularExpression(QStringLiteral("^listening on [^\\n]*:(\\d+)\\n"))
                           .match(QString::fromLatin1(out));
        if (!m.hasMatch()) {
            m_failure = QString::fromLocal8Bit(out + m_process.readAllStandardError());
            return false;
        }
        m_port = m.captured(1).toInt();
        return m_port > 0;
    }

    // What the process said when it did not start.
    QString failure() const { return m_failure; }
    QByteArray errors() { return m_process.readAllStandardError(); }

    bool terminate()
    {
        m_process.terminate();
        // True only when the process exits within 15 s of the request and with code 0.
        return m_process.waitForFinished(15000) && m_process.exitCode() == 0;
    }

    void kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    int port() const { return m_port; }
    bool running() const { return m_process.state() == QProcess::Running; }
    int exitCode() const { return m_process.exitCode(); }

private:
    QProcess m_process;
    int m_port = 0;
    QString m_failure;
};

} // namespace skelvane::testing

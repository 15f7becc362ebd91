// Slow and idle clients against the real skelvane-journald: a thousand connections that send
// nothing do not delay a legitimate exchange; the server cuts them at the handshake deadline,
// and a client that shakes hands but sends no request at the head deadline; one address
// holds no more connections than its cap. And the front's HTTP on one connection: requests
// kept alive and pipelined, Expect: 100-continue, chunked bodies refused.

#include "../../unit/journald/UploadFixture.h"
#include "JournaldCertificates.h"
#include "JournaldProcess.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace skelvane;
using namespace skelvane::testing;

namespace {

// Plain TCP connections that send nothing; closed when it goes.
class IdleConnections
{
public:
    ~IdleConnections() { closeAll(); }

    bool open(int port, int count)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<quint16>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                return false;
            }
            m_fds.push_back(fd);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                return false;
            }
        }
        return true;
    }

    // How many the server has closed (end of stream, or reset), without waiting.
    int closedByServer() const
    {
        std::vector<pollfd> polls;
        for (const int fd : m_fds) {
            polls.push_back({fd, POLLIN, 0});
        }
        ::poll(polls.data(), polls.size(), 0);
        int closed = 0;
        for (const pollfd& p : polls) {
            char byte = 0;
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) &&
                ::recv(p.fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0) {
                ++closed;
            }
        }
        return closed;
    }

    void closeOne()
    {
        if (!m_fds.empty()) {
            ::close(m_fds.back());
            m_fds.pop_back();
        }
    }

    void closeAll()
    {
        for (const int fd : m_fds) {
            ::close(fd);
        }
        m_fds.clear();
    }

    int size() const { return static_cast<int>(m_fds.size()); }

private:
    std::vector<int> m_fds;
};

} // namespace

class TestJournaldIdle : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QList<QSslCertificate> m_ca;

    QString writeConfig(const QString& name, const QByteArray& extra)
    {
        const QString path = m_dir.filePath(name);
        QFile ini(path);
        if (!ini.open(QIODevice::WriteOnly)) {
            return {};
        }
        ini.write("[server]\naddress=127.0.0.1\nport=0\ncertificate=certs/server.pem\n"
                  "key=certs/server.key\nthreads=4\n" +
                  extra + "\n[storage]\ndatabase=" + name.toUtf8() + ".db\n");
        return path;
    }

    static QByteArray head()
    {
        return "HEAD / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The test holds a thousand sockets of its own.
        rlimit files{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &files) == 0);
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        QVERIFY2(files.rlim_max >= 2100, "a thousand connections need more file descriptors");

        const QString certsError =
            testing::makeJournaldCertificates(m_dir.filePath(QStringLiteral("certs")));
        QVERIFY2(certsError.isEmpty(), qPrintable(certsError));
        m_ca = QSslCertificate::fromPath(m_dir.filePath(QStringLiteral("certs/ca.pem")));
        QCOMPARE(m_ca.size(), 1);
    }

    void aThousandIdleConnectionsDelayNobody()
    {
        JournaldProcess server;
        QVERIFY2(server.start(writeConfig(QStringLiteral("idle"),
                                          "max_connections_per_address=2000\n"
                                          "handshake_timeout_ms=3000\nhead_timeout_ms=2000")),
                 qPrintable(server.failure()));
        IdleConnections idle;
        QElapsedTimer held;
        held.start();
        QVERIFY(idle.open(server.port(), 1000));

        // A legitimate client's HEAD and POST, each on its own TLS connection, within a
        // second each, while the thousand sit there.
        for (int round = 0; round < 3; ++round) {
            const QString name = QStringLiteral("LEGIT-%1").arg(round);
            const auto up = makeUpload(name + QStringLiteral("-PC"), name, 45.0, 5.0);
            QElapsedTimer t;
            t.start();
            QCOMPARE(exchange(server.port(), head(), m_ca, 1000).status, 200);
            QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
            t.restart();
            const HttpReply posted =
                exchange(server.port(), postRequest(up.target, up.body), m_ca, 1000);
            QCOMPARE(posted.status, 200);
            QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        }
        // They are held open, not refused, until their handshake deadline...
        if (held.elapsed() < 2500) {
            QCOMPARE(idle.closedByServer(), 0);
        }
        // ...and then every one is cut.
        QTRY_COMPARE_WITH_TIMEOUT(idle.closedByServer(), 1000, 8000);
        QVERIFY(held.elapsed() >= 2900);
        QVERIFY(server.terminate());
    }

    void handshakeWithoutRequestIsCut()
    {
        JournaldProcess server;
        QVERIFY2(server.start(writeConfig(QStringLiteral("head"), "head_timeout_ms=1000")),
                 qPrintable(server.failure()));
        QSslSocket socket;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(m_ca);
        socket.setSslConfiguration(tls);
        // Half a request head, then silence.
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"),
                                      static_cast<quint16>(server.port()),
                                      QStringLiteral("localhost"));
        QVERIFY(socket.waitForEncrypted(5000));
        socket.write("POST /abc HTTP/1.1\r\nHost: loc");
        QVERIFY(socket.waitForBytesWritten(2000));
        QElapsedTimer t;
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 5000);
        QVERIFY2(t.elapsed() >= 700 && t.elapsed() < 3000,
                 qPrintable(QString::number(t.elapsed())));
        QVERIFY(server.terminate());
    }

    void oneAddressHoldsAtMostItsCap()
    {
        JournaldProcess server;
        QVERIFY2(server.start(writeConfig(QStringLiteral("cap"), "max_connections_per_address=3")),
                 qPrintable(server.failure()));
        IdleConnections idle;
        QVERIFY(idle.open(server.port(), 3));
        // A fourth connection of the address is closed before any TLS: nothing answers.
        QCOMPARE(exchange(server.port(), head(), m_ca, 2000).status, 0);
        QCOMPARE(idle.closedByServer(), 0); // the three held are untouched
        idle.closeOne();
        QTRY_COMPARE_WITH_TIMEOUT(exchange(server.port(), head(), m_ca, 2000).status, 200, 3000);
        // Closed connections give their place back.
        idle.closeAll();
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(exchange(server.port(), head(), m_ca, 2000).status, 200);
        }
        QVERIFY(server.terminate());
    }

    void oneConnectionManyRequests()
    {
        JournaldProcess server;
        QVERIFY2(server.start(writeConfig(QStringLiteral("http"), "")),
                 qPrintable(server.failure()));
        QSslSocket socket;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(m_ca);
        socket.setSslConfiguration(tls);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"),
                                      static_cast<quint16>(server.port()),
                                      QStringLiteral("localhost"));
        QVERIFY(socket.waitForEncrypted(5000));
        QByteArray got;
        const auto readUntil = [&](const QByteArray& marker, int count) {
            QDeadlineTimer deadline(5000);
            while (got.count(marker) < count && !deadline.hasExpired()) {
                socket.waitForReadyRead(100);
                got += socket.readAll();
            }
            return got.count(marker) >= count;
        };

        // HEAD and POST written at once, kept alive: both answered, in order.
        const auto up = makeUpload(QStringLiteral("PIPE-PC"), QStringLiteral("pipe"), 10, 10);
        QByteArray post = postRequest(up.target, up.body);
        post.replace("Connection: close", "Connection: keep-alive");
        socket.write("HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\n" + post);
        QVERIFY2(readUntil("HTTP/1.1 ", 2) && readUntil("</velmarin.gc2017>", 1), got.constData());
        QVERIFY(got.startsWith("HTTP/1.1 200 OK\r\n"));
        QCOMPARE(got.count("HTTP/1.1 200 OK\r\n"), 2);
        QVERIFY(got.indexOf("Content-Type: text/xml") > got.indexOf("HTTP/1.1 200", 1));

        // A client that waits for 100 Continue gets it, then its answer.
        got.clear();
        const auto next = makeUpload(QStringLiteral("WAIT-PC"), QStringLiteral("wait"), 10, 10);
        QByteArray head = postRequest(next.target, {});
        head.replace("Content-Length: 0",
                     "Content-Length: " + QByteArray::number(next.body.size()) +
                         "\r\nExpect: 100-continue");
        socket.write(head);
        QVERIFY2(readUntil("HTTP/1.1 100 Continue\r\n\r\n", 1), got.constData());
        socket.write(next.body);
        QVERIFY2(readUntil("</velmarin.gc2017>", 1), got.constData());
        QVERIFY(got.contains("HTTP/1.1 200 OK\r\n"));
        QVERIFY(got.contains("Connection: close")); // asked for by the request

        // A chunked body is refused.
        const QByteArray chunked = "POST " + up.target +
                                   " HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml\r\n"
                                   "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
        QCOMPARE(exchange(server.port(), chunked, m_ca).status, 501);
        QVERIFY(server.terminate());
    }
};

QTEST_GUILESS_MAIN(TestJournaldIdle)
#include "tst_journald_idle.moc"

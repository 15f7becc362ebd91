// Slow, idle and greedy clients against the real skelvane-journald: a thousand connections that
// send nothing do not delay a legitimate exchange; the server cuts them at the handshake
// deadline, and a client that shakes hands but sends no request at the head deadline; one
// address holds no more connections than its cap; at max_connections (or the file descriptor
// limit) the oldest idle connections make room; one address posts no more than its bucket
// holds, whatever names it posts under; an overload is answered 503 at once and a request
// whose client has gone is not run. And the front's HTTP on one connection: requests kept
// alive and pipelined, Expect: 100-continue, chunked bodies refused, answers whole through
// writes cut short.

#include "../../unit/journald/UploadFixture.h"
#include "JournaldCertificates.h"
#include "JournaldProcess.h"

#include "SqliteJournalStore.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <arpa/inet.h>

#include <algorithm>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace skelvane;
using namespace skelvane::testing;

namespace {

// The deadlines of the test of a legitimate client among idle connections, stretched under
// ThreadSanitizer, which runs the server and this test many times slower.
#if defined(__SANITIZE_THREAD__)
constexpr int kSlow = 4;
#else
constexpr int kSlow = 1;
#endif

// Plain TCP connections that send nothing; closed when it goes.
class IdleConnections
{
public:
    ~IdleConnections() { closeAll(); }

    // `distinct`: each from an address of its own (127.0.1.1, 127.0.1.2, ...), as many
    // machines would.
    bool open(int port, int count, bool distinct = false)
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
            if (distinct) {
                sockaddr_in from{};
                from.sin_family = AF_INET;
                from.sin_addr.s_addr = htonl(0x7f000100u + static_cast<quint32>(m_fds.size()));
                if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                    return false;
                }
            }
            if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                return false;
            }
        }
        return true;
    }

    // Which the server has closed (end of stream, or reset), in the order they were opened,
    // without waiting.
    std::vector<bool> closedFlags() const
    {
        std::vector<pollfd> polls;
        for (const int fd : m_fds) {
            polls.push_back({fd, POLLIN, 0});
        }
        ::poll(polls.data(), polls.size(), 0);
        std::vector<bool> closed;
        for (const pollfd& p : polls) {
            char byte = 0;
            closed.push_back((p.revents & (POLLIN | POLLHUP | POLLERR)) &&
                             ::recv(p.fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0);
        }
        return closed;
    }

    int closedByServer() const
    {
        const auto closed = closedFlags();
        return static_cast<int>(std::count(closed.begin(), closed.end(), true));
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

// A request sent on a TLS connection of its own, its answer read later.
class PendingRequest
{
public:
    bool send(int port, const QList<QSslCertificate>& ca, const QByteArray& request)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(ca);
        m_socket.setSslConfiguration(tls);
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), static_cast<quint16>(port),
                                        QStringLiteral("localhost"));
        if (!m_socket.waitForEncrypted(5000)) {
            return false;
        }
        m_socket.write(request);
        return m_socket.waitForBytesWritten(5000);
    }

    // The answer's status; 0 when none came within the time.
    int status(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!m_got.contains("\r\n") && !deadline.hasExpired() &&
               m_socket.state() == QAbstractSocket::ConnectedState) {
            m_socket.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
            m_got += m_socket.readAll();
        }
        m_got += m_socket.readAll();
        return m_got.startsWith("HTTP/1.1 ") ? m_got.mid(9, 3).toInt() : 0;
    }

    void abort() { m_socket.abort(); }

private:
    QSslSocket m_socket;
    QByteArray m_got;
};

// Holds the SQLite database's write lock (as a long transaction of another process would):
// the server's posts wait for it.
class WriteLock
{
public:
    explicit WriteLock(const QString& file)
    {
        if (sqlite3_open(file.toUtf8().constData(), &m_db) == SQLITE_OK) {
            // The server writes too as it starts (its schema, its secret, a first sweep): the
            // lock waits for such a write to end rather than fail at once.
            sqlite3_busy_timeout(m_db, 10000);
            m_held = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        }
    }
    ~WriteLock()
    {
        release();
        sqlite3_close(m_db);
    }
    bool held() const { return m_held; }
    void release()
    {
        if (m_held) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            m_held = false;
        }
    }

private:
    sqlite3* m_db = nullptr;
    bool m_held = false;
};

} // namespace

class TestJournaldIdle : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QList<QSslCertificate> m_ca;

    // A server configuration; every client of the test is on loopback, so the per-address
    // post bucket is wide unless `extra` sets it, and 4 workers unless it sets them.
    QString writeConfig(const QString& name, const QByteArray& extra)
    {
        const QString path = m_dir.filePath(name);
        QFile ini(path);
        if (!ini.open(QIODevice::WriteOnly)) {
            return {};
        }
        QByteArray defaults;
        if (!extra.contains("threads=")) {
            defaults += "threads=4\n";
        }
        if (!extra.contains("address_post")) {
            defaults += "address_posts_per_minute=6000\naddress_post_burst=200\n";
        }
        ini.write("[server]\naddress=127.0.0.1\nport=0\ncertificate=certs/server.pem\n"
                  "key=certs/server.key\n" +
                  defaults + extra + "\n[storage]\ndatabase=" + name.toUtf8() + ".db\n");
        return path;
    }

    QString databaseOf(const QString& name) const { return m_dir.filePath(name + ".db"); }

    std::int64_t storedJournals(const QString& name) const
    {
        auto store = journald::SqliteJournalStore::open(databaseOf(name));
        return store.ok() ? store.value()->journalCount().value() : -1;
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
        // A handshake deadline far beyond what the legitimate exchanges take on any machine:
        // a server that made them wait for the idle connections to go would answer them only
        // once those are cut, so the exchanges must all be done while every one is held.
        const int handshakeMs = 8000 * kSlow;
        JournaldProcess server;
        QVERIFY2(
            server.start(writeConfig(QStringLiteral("idle"),
                                     QByteArray("max_connections_per_address=2000\n"
                                                "handshake_timeout_ms=") +
                                         QByteArray::number(handshakeMs) +
                                         "\nhead_timeout_ms=" + QByteArray::number(2000 * kSlow))),
            qPrintable(server.failure()));
        IdleConnections idle;
        QElapsedTimer held;
        held.start();
        QVERIFY(idle.open(server.port(), 1000));

        // A legitimate client's HEAD and POST, each on its own TLS connection, answered while
        // the thousand sit there, none of them refused or cut meanwhile.
        for (int round = 0; round < 3; ++round) {
            const QString name = QStringLiteral("LEGIT-%1").arg(round);
            const auto up = makeUpload(name + QStringLiteral("-PC"), name, 45.0, 5.0);
            QCOMPARE(exchange(server.port(), head(), m_ca, handshakeMs).status, 200);
            QCOMPARE(idle.closedByServer(), 0);
            const HttpReply posted =
                exchange(server.port(), postRequest(up.target, up.body), m_ca, handshakeMs);
            QCOMPARE(posted.status, 200);
            QCOMPARE(idle.closedByServer(), 0);
        }
        QCOMPARE(storedJournals(QStringLiteral("idle")), 3);
        // Then, at their handshake deadline and not before (a coarse timer may fire up to 5 %
        // early), every one is cut.
        QTRY_COMPARE_WITH_TIMEOUT(idle.closedByServer(), 1000, handshakeMs + 10000 * kSlow);
        QVERIFY2(held.elapsed() >= handshakeMs * 95 / 100,
                 qPrintable(QString::number(held.elapsed())));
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

    void oneAddressPostsNoMoreThanItsBucketWhateverItsNames()
    {
        JournaldProcess server;
        QVERIFY2(server.start(writeConfig(QStringLiteral("bucket"),
                                          "address_posts_per_minute=1\naddress_post_burst=5")),
                 qPrintable(server.failure()));
        // Twenty valid journals, each under a machine name of its own, from one address: the
        // bucket's five are taken, the rest refused before any is queued or stored.
        int taken = 0;
        int limited = 0;
        for (int i = 0; i < 20; ++i) {
            const QString name = QStringLiteral("MADE-UP-%1").arg(i);
            const auto up = makeUpload(name, name, 45.0 + 0.01 * i, 5.0);
            const int status =
                exchange(server.port(), postRequest(up.target, up.body), m_ca).status;
            taken += status == 200 ? 1 : 0;
            limited += status == 429 ? 1 : 0;
        }
        QCOMPARE(taken, 5);
        QCOMPARE(limited, 15);
        QCOMPARE(storedJournals(QStringLiteral("bucket")), 5);
        // A HEAD costs no token; another address has a bucket of its own.
        QCOMPARE(exchange(server.port(), head(), m_ca).status, 200);
        const auto other = makeUpload(QStringLiteral("OTHER-PC"), QStringLiteral("other"), 45, 5);
        QCOMPARE(exchange(server.port(), postRequest(other.target, other.body), m_ca, 10000,
                          QHostAddress(QStringLiteral("127.0.0.2")))
                     .status,
                 200);
        QCOMPARE(storedJournals(QStringLiteral("bucket")), 6);
        QVERIFY(server.terminate());
    }

    void overloadIsAnsweredAtOnceAndGoneClientsAreNotRun()
    {
        JournaldProcess server;
        QVERIFY2(
            server.start(writeConfig(QStringLiteral("shed"), "threads=1\nmax_queued_requests=2")),
            qPrintable(server.failure()));
        const auto upload = [](int i) {
            const QString name = QStringLiteral("SHED-%1").arg(i);
            const auto up = makeUpload(name, name, 45.0, 5.0 + 0.01 * i);
            return postRequest(up.target, up.body);
        };
        // The one worker waits on the database's write lock with the first post (taken from
        // the queue in the 300 ms given; the answers below tell if it was not); two more posts
        // wait in the queue, which is then full.
        WriteLock lock(databaseOf(QStringLiteral("shed")));
        QVERIFY(lock.held());
        PendingRequest running, queued, leaving;
        QVERIFY(running.send(server.port(), m_ca, upload(0)));
        QTest::qWait(300);
        QVERIFY(queued.send(server.port(), m_ca, upload(1)));
        QVERIFY(leaving.send(server.port(), m_ca, upload(2)));
        QTest::qWait(300);

        // Beyond the queue: 503, not a place in the line. It comes while the write lock still
        // holds the worker, so it never went through the queue; and the two posts sent before
        // it were queued, not refused: neither has an answer yet.
        const HttpReply refused = exchange(server.port(), upload(3), m_ca, 3000);
        QCOMPARE(refused.status, 503);
        QVERIFY2(refused.body.contains("busy"), refused.body.constData());
        QCOMPARE(queued.status(200), 0);
        QCOMPARE(leaving.status(200), 0);

        // A client that gives up while its post waits: the post is never run.
        leaving.abort();
        QTest::qWait(500);
        lock.release();
        QCOMPARE(running.status(10000), 200);
        QCOMPARE(queued.status(10000), 200);
        // One worker takes the posts in order: once a post sent after the dropped one is
        // answered, the dropped one has had its turn.
        const HttpReply after = exchange(server.port(), upload(4), m_ca);
        QCOMPARE(after.status, 200);
        QCOMPARE(storedJournals(QStringLiteral("shed")), 3);
        QVERIFY(server.terminate());
    }

    void idleConnectionsMakeRoomAtTheCap()
    {
        JournaldProcess server;
        QVERIFY2(server.start(writeConfig(QStringLiteral("slots"), "max_connections=20")),
                 qPrintable(server.failure()));
        // Forty sockets from forty addresses that never shake hands: the oldest twenty are
        // closed to make room for the newer ones...
        IdleConnections idle;
        QVERIFY(idle.open(server.port(), 40, true));
        QTRY_COMPARE_WITH_TIMEOUT(idle.closedByServer(), 20, 3000);
        const auto closed = idle.closedFlags();
        QVERIFY(std::all_of(closed.begin(), closed.begin() + 20, [](bool c) { return c; }));
        // ...and a legitimate client gets a slot the same way, for a HEAD and a POST.
        QCOMPARE(exchange(server.port(), head(), m_ca, 3000).status, 200);
        const auto up = makeUpload(QStringLiteral("SLOT-PC"), QStringLiteral("slot"), 45, 5);
        QCOMPARE(exchange(server.port(), postRequest(up.target, up.body), m_ca, 3000).status, 200);
        QVERIFY(server.terminate());
    }

    void aFileLimitBelowMaxConnectionsIsSaidAndKept()
    {
        JournaldProcess server;
        server.setFileLimit(150);
        QVERIFY2(
            server.start(writeConfig(QStringLiteral("files"), "max_connections=10000\n"
                                                              "max_connections_per_address=10000")),
            qPrintable(server.failure()));
        const QString said = QString::fromLocal8Bit(server.errors());
        QVERIFY2(said.contains(QLatin1String("max_connections=10000 cannot be met")) &&
                     said.contains(QLatin1String("file descriptor limit is 150")),
                 qPrintable(said));
        // More idle sockets than its descriptors: it holds what it can, never runs out, and a
        // legitimate client is served at once.
        IdleConnections idle;
        QVERIFY(idle.open(server.port(), 200));
        QTRY_VERIFY_WITH_TIMEOUT(idle.closedByServer() >= 50, 3000);
        QCOMPARE(exchange(server.port(), head(), m_ca, 3000).status, 200);
        QVERIFY(server.terminate());
    }

    void answersArriveWholeThroughShortWrites()
    {
        JournaldProcess server;
        server.setEnvironment(QStringLiteral("LD_PRELOAD"), QStringLiteral(SKELVANE_SHORT_WRITES));
        // A sanitizer's runtime would otherwise refuse a library preloaded before it.
        server.setEnvironment(QStringLiteral("ASAN_OPTIONS"),
                              qEnvironmentVariable("ASAN_OPTIONS") +
                                  QStringLiteral(":verify_asan_link_order=0"));
        QVERIFY2(server.start(writeConfig(QStringLiteral("short"), "")),
                 qPrintable(server.failure()));
        QSslSocket socket;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(m_ca);
        socket.setSslConfiguration(tls);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"),
                                      static_cast<quint16>(server.port()),
                                      QStringLiteral("localhost"));
        QVERIFY(socket.waitForEncrypted(10000));
        QByteArray got;
        const auto readUntil = [&](const QByteArray& marker) {
            QDeadlineTimer deadline(10000);
            while (!got.contains(marker) && !deadline.hasExpired() &&
                   socket.state() == QAbstractSocket::ConnectedState) {
                socket.waitForReadyRead(100);
                got += socket.readAll();
            }
            return got.contains(marker);
        };
        // The 100 Continue comes whole (the body is sent only then), and the answer after it.
        const auto up = makeUpload(QStringLiteral("SHORT-PC"), QStringLiteral("short"), 10, 10);
        QByteArray request = postRequest(up.target, {});
        request.replace("Content-Length: 0",
                        "Content-Length: " + QByteArray::number(up.body.size()) +
                            "\r\nExpect: 100-continue");
        socket.write(request);
        QVERIFY2(readUntil("\r\n\r\n"), got.constData());
        QCOMPARE(got, QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
        socket.write(up.body);
        QVERIFY2(readUntil("</velmarin.gc2017>"), got.constData());
        QVERIFY2(got.startsWith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"),
                 got.constData());
        const qsizetype head = got.indexOf("\r\n\r\n", 26);
        const auto length = QRegularExpression(QStringLiteral("Content-Length: (\\d+)"))
                                .match(QString::fromLatin1(got.left(head)));
        QVERIFY(length.hasMatch());
        QCOMPARE(got.size() - head - 4, length.captured(1).toLongLong());
        QVERIFY(server.terminate());
    }
};

QTEST_GUILESS_MAIN(TestJournaldIdle)
#include "tst_journald_idle.moc"

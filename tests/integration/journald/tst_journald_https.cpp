// The journal server as a real process over real HTTPS on loopback: certificates made at test
// time by the server's own script, requests checked against the test CA.

#include "JournaldCertificates.h"
#include "SqliteJournalStore.h"

#include "skelvane/journal/JournalServerAddress.h"
#include "skelvane/journalformat/Base64.h"

#include "../../unit/journald/UploadFixture.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <algorithm>

using namespace skelvane;

namespace {

// The result of send(). A status of 0 means that either no TLS session was set up or no complete
// header block arrived.
struct HttpReply
{
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    // Without a TLS session: why not.
    QAbstractSocket::SocketError socketError = QAbstractSocket::UnknownSocketError;
    // Filled only when the handshake fails. untrustedCertificateIsRefused checks these errors one
    // by one.
    QList<QSslError> handshakeErrors;
};

// Returns the atc_id of each player element in document order. On malformed XML, atEnd turns true
// at the error, so the ids read so far are returned.
QStringList playerIdsOf(const QByteArray& xml)
{
    QStringList ids;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() == QLatin1String("player")) {
            ids << r.attributes().value(QLatin1String("atc_id")).toString();
        }
    }
    return ids;
}

} // namespace

// Runs skelvane-journald once for all the slots, which Qt runs in declaration order. Each request
// goes over its own TLS connection, and the SQLite store is read directly to check what was kept.
class TestJournaldHttps : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Started in initTestCase and stopped in cleanupTestCase. restartKeepsTheStoredData restarts
    // it in between.
    QProcess m_server;
    int m_port = 0;
    // The test CA. By default send() trusts only this.
    QList<QSslCertificate> m_ca;

    QString dbPath() const { return m_dir.filePath(QStringLiteral("journal.db")); }

    // Standard output is kept separate so the listening line can be read alone. Standard error
    // appears only in the warning when that line is missing.
    bool startServer()
    {
        m_server.setProgram(QStringLiteral(SKELVANE_BIN_DIR "/skelvane-journald"));
        m_server.setArguments(
            {QStringLiteral("--config"), m_dir.filePath(QStringLiteral("server.ini"))});
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        m_server.start();
        if (!m_server.waitForStarted(5000)) {
            return false;
        }
        QDeadlineTimer deadline(10000);
        QByteArray out;
        while (!deadline.hasExpired() && !out.contains('\n')) {
            m_server.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
            out += m_server.readAllStandardOutput();
        }
        // The pattern is anchored and ends in \n, so the first complete line has to be the
        // listening line.
        const QRegularExpression line(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)\\n"));
        const auto m = line.match(QString::fromLatin1(out));
        if (!m.hasMatch()) {
            qWarning() << "server said" << out << m_server.readAllStandardError();
            return false;
        }
        m_port = m.captured(1).toInt();
        return m_port > 0;
    }

    // SIGTERM, then up to 10 s. Only a normal exit with code 0 counts as a clean stop. A forced
    // kill is reported as failure.
    bool stopServer()
    {
        m_server.terminate(); // SIGTERM
        if (!m_server.waitForFinished(10000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
            return false;
        }
        return m_server.exitStatus() == QProcess::NormalExit && m_server.exitCode() == 0;
    }

    // One request on its own TLS connection, the server's certificate checked against the CA.
    HttpReply send(const QByteArray& request, const QList<QSslCertificate>& trusted)
    {
        HttpReply reply;
        QSslSocket socket;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(trusted);
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        socket.setSslConfiguration(tls);
        // The connection goes to the IP address, but the certificate is verified against the name
        // "localhost".
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), static_cast<quint16>(m_port),
                                      QStringLiteral("localhost"));
        // On a failed handshake the status stays 0, and the socket error and handshake errors are
        // kept for the caller.
        if (!socket.waitForEncrypted(5000)) {
            reply.socketError = socket.error();
            reply.handshakeErrors = socket.sslHandshakeErrors();
            return reply; // status 0: no TLS session
        }
        socket.write(request);
        QByteArray raw;
        QDeadlineTimer deadline(10000);
        // Reads until the server closes the connection, which every request here asks for with
        // Connection: close, or until 10 s pass.
        while (!deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
            if (socket.waitForReadyRead(
                    static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
                raw += socket.readAll();
            }
        }
        // Picks up bytes that arrived together with the disconnect.
        raw += socket.readAll();
        // Without the blank line that ends the headers, the reply keeps status 0.
        const qsizetype end = raw.indexOf("\r\n\r\n");
        if (end < 0) {
            return reply;
        }
        // Splitting on '\n' leaves a '\r' on each line, and trimmed() removes it. The status is
        // the second word of the first line; "HTTP/1.1 413 Payload Too Large" gives 413.
        const QList<QByteArray> lines = raw.left(end).split('\n');
        reply.status = lines.value(0).split(' ').value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            reply.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                 lines[i].mid(colon + 1).trimmed());
        }
        // The body is taken as raw bytes after the blank line, with no transfer decoding.
        reply.body = raw.mid(end + 4);
        return reply;
    }

    HttpReply send(const QByteArray& request) { return send(request, m_ca); }

    // Builds a raw POST with the same User-Agent the upload test expects from the program.
    // Content-Length is the body's byte count.
    static QByteArray post(const QByteArray& target, const QByteArray& body,
                           const QByteArray& type = "text/xml")
    {
        return "POST " + target +
               " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: Agent-Lurvo2020-[Tamsk]\r\n"
               "Accept: */*\r\nConnection: close\r\nContent-Type: " +
               type + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

    // A request with no body, used for HEAD, for other methods and for unknown paths.
    static QByteArray bare(const QByteArray& method, const QByteArray& target)
    {
        return method + ' ' + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    }

    // Opens the store while the server is running. It returns -1 if the store cannot be opened,
    // which callers check as before >= 0.
    std::int64_t storedJournals()
    {
        auto store = journald::SqliteJournalStore::open(dbPath());
        return store.ok() ? store.value()->journalCount().value() : -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString certsError =
            testing::makeJournaldCertificates(m_dir.filePath(QStringLiteral("certs")));
        QVERIFY2(certsError.isEmpty(), qPrintable(certsError));
        m_ca = QSslCertificate::fromPath(m_dir.filePath(QStringLiteral("certs/ca.pem")));
        QCOMPARE(m_ca.size(), 1);

        QFile ini(m_dir.filePath(QStringLiteral("server.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[server]\naddress=127.0.0.1\nport=0\ncertificate=certs/server.pem\n"
                  "key=certs/server.key\nthreads=8\n"
                  // every client of the test posts from 127.0.0.1
                  "address_posts_per_minute=6000\naddress_post_burst=200\n"
                  "[storage]\ndatabase=journal.db\n"
                  "[privacy]\npseudonym_secret=integration-test-secret-42\n");
        ini.close();
        // This is the only start in the setup. Every slot below assumes the server is listening on
        // m_port.
        QVERIFY(startServer());
    }

    void cleanupTestCase()
    {
        if (m_server.state() != QProcess::NotRunning) {
            QVERIFY(stopServer());
        }
    }

    // Content-Length 0 is below any journal's size, so the program's client goes on to post the
    // whole file.
    void headAnswersAnEmptyBody()
    {
        const HttpReply r = send(bare("HEAD", "/"));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.headers.value("content-length"), QByteArray("0"));
    }

    void untrustedCertificateIsRefused()
    {
        // With only the system's CAs, the test CA's server is not trusted: no TLS session, the
        // handshake failing on the server's own certificate, whose issuer is unknown (and on
        // nothing else: the name is right).
        const HttpReply r = send(bare("HEAD", "/"), QSslConfiguration::systemCaCertificates());
        // Status 0 here means no request was ever sent, because there was no TLS session.
        QCOMPARE(r.status, 0);
        QCOMPARE(r.socketError, QAbstractSocket::SslHandshakeFailedError);
        const QList<QSslCertificate> server =
            QSslCertificate::fromPath(m_dir.filePath(QStringLiteral("certs/server.pem")));
        QCOMPARE(server.size(), 1);
        QStringList said;
        for (const QSslError& e : r.handshakeErrors) {
            said << e.errorString();
        }
        // At least one error must be "unable to get local issuer" on the server's own certificate.
        QVERIFY2(std::any_of(r.handshakeErrors.cbegin(), r.handshakeErrors.cend(),
                             [&](const QSslError& e) {
                                 return e.error() == QSslError::UnableToGetLocalIssuerCertificate &&
                                        e.certificate() == server[0];
                             }),
                 qPrintable(said.join(u"; ")));
        // A HostNameMismatch would mean the check failed for the wrong reason, since the
        // certificate names localhost.
        QVERIFY2(std::none_of(
                     r.handshakeErrors.cbegin(), r.handshakeErrors.cend(),
                     [](const QSslError& e) { return e.error() == QSslError::HostNameMismatch; }),
                 qPrintable(said.join(u"; ")));
    }

    // Anne posts first and then Bob. A player's answer must contain the other player and never the
    // poster.
    void twoClientsSeeEachOtherNeverThemselves()
    {
        const auto anne = testing::makeUpload(QStringLiteral("ANNE-PC"), QStringLiteral("anne"),
                                              45.72, 5.08, QStringLiteral("F-HAAA"));
        const auto bob = testing::makeUpload(QStringLiteral("BOB-PC"), QStringLiteral("bob"), 46.2,
                                             6.1, QStringLiteral("F-HBBB"));
        const HttpReply a1 = send(post(anne.target, anne.body));
        QCOMPARE(a1.status, 200);
        QVERIFY(a1.headers.value("content-type").startsWith("text/xml"));
        // Anne's first answer must not list her own aircraft.
        QVERIFY(!playerIdsOf(a1.body).contains(QStringLiteral("F-HAAA")));

        const HttpReply b1 = send(post(bob.target, bob.body));
        QCOMPARE(b1.status, 200);
        // Bob's answer lists Anne, who was stored a moment earlier.
        QVERIFY(playerIdsOf(b1.body).contains(QStringLiteral("F-HAAA")));
        QVERIFY(!playerIdsOf(b1.body).contains(QStringLiteral("F-HBBB")));

        QTest::qWait(1100); // past the one-post-a-second limit
        const HttpReply a2 = send(post(anne.target, anne.body));
        QCOMPARE(a2.status, 200);
        QVERIFY(playerIdsOf(a2.body).contains(QStringLiteral("F-HBBB")));
        QVERIFY(!playerIdsOf(a2.body).contains(QStringLiteral("F-HAAA")));
        // None of the machine or user names given to makeUpload may appear in either answer body.
        for (const char* name : {"ANNE-PC", "anne", "BOB-PC", "bob"}) {
            QVERIFY2(!a2.body.contains(name) && !b1.body.contains(name), name);
        }
    }

    void qtClientWithTheSettingsCaPosts()
    {
        // The way the program's upload talks: Qt's HTTPS client, the CA file of param.ini, HEAD
        // then POST under the Base64 target, which must reach the server unaltered.
        journal::JournalSettings settings;
        settings.serverHost = QStringLiteral("localhost");
        settings.serverPort = m_port;
        settings.caFile = m_dir.filePath(QStringLiteral("certs/ca.pem"));
        // On failure, the message comes from the result's error text.
        const auto tls = journal::journalTlsConfiguration(settings);
        QVERIFY2(tls.ok(), tls.ok() ? "" : tls.error().c_str());

        const auto eve = testing::makeUpload(QStringLiteral("EVE-PC"), QStringLiteral("eve"), 45.7,
                                             5.1, QStringLiteral("F-HEEE"));
        // The target mixes '+', '/' and '='. toEncoded must keep them byte for byte rather than
        // escape them.
        const QByteArray crafted = "/QUJD+/9=";
        QCOMPARE(journal::journalServerUrl(settings, crafted).toEncoded(),
                 "https://localhost:" + QByteArray::number(m_port) + crafted);

        QNetworkAccessManager nam;
        // Waits up to 10 s unless the reply has already finished. deleteLater lets the returned
        // pointer be read until events are processed again.
        const auto run = [&](QNetworkReply* reply) {
            QSignalSpy done(reply, &QNetworkReply::finished);
            if (!reply->isFinished()) {
                done.wait(10000);
            }
            reply->deleteLater();
            return reply;
        };
        QNetworkRequest head(journal::journalServerUrl(settings));
        head.setSslConfiguration(tls.value());
        QNetworkReply* h = run(nam.head(head));
        QCOMPARE(h->error(), QNetworkReply::NoError);
        // The server reports less than Eve's body size, which is what tells the program's client
        // to post.
        QVERIFY(h->header(QNetworkRequest::ContentLengthHeader).toLongLong() < eve.body.size());

        QNetworkRequest post(journal::journalServerUrl(settings, eve.target));
        post.setSslConfiguration(tls.value());
        post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/xml"));
        post.setRawHeader("User-Agent", "Agent-Lurvo2020-[Tamsk]");
        QNetworkReply* p = run(nam.post(post, eve.body));
        QCOMPARE(p->error(), QNetworkReply::NoError);
        QCOMPARE(p->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        // Eve's own aircraft must not be in her answer.
        QVERIFY(!playerIdsOf(p->readAll()).contains(QStringLiteral("F-HEEE")));

        // Without the CA file only the system's CAs are trusted: a new connection's handshake
        // fails.
        nam.clearConnectionCache();
        // With caFile cleared, journalTlsConfiguration still succeeds, but it trusts only the
        // system's CAs.
        settings.caFile.clear();
        QNetworkRequest untrusted(journal::journalServerUrl(settings));
        untrusted.setSslConfiguration(journal::journalTlsConfiguration(settings).value());
        QCOMPARE(run(nam.head(untrusted))->error(), QNetworkReply::SslHandshakeFailedError);

        settings.caFile = m_dir.filePath(QStringLiteral("server.ini")); // no certificate in it
        // A CA file holding no certificate makes the configuration itself fail.
        QVERIFY(!journal::journalTlsConfiguration(settings).ok());
    }

    // Each row pairs a raw request with the status the server must answer.
    void badInputIsRefusedAndStoresNothing_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");

        // Builds an upload for the given machine at latitude and longitude 10, with user "u".
        const auto upload = [](const char* machine) {
            return testing::makeUpload(QString::fromLatin1(machine), QStringLiteral("u"), 10, 10);
        };
        const auto good = upload("GOOD-PC");
        // '*' is not a Base64 character.
        QTest::newRow("path not Base64") << post("/not*base64", good.body) << 400;
        // The path decodes as Base64, but the text it decodes to is refused.
        QTest::newRow("path text malformed")
            << post('/' + journalformat::EncodeBase64("upLogFile=x&y=z").toLatin1(), good.body)
            << 400;
        QTest::newRow("path with a query") << post(good.target + "?a=1", good.body) << 400;
        const auto cut = upload("CUT-PC");
        QTest::newRow("XML malformed")
            << post(cut.target, cut.body.left(cut.body.size() - 30)) << 400;
        const auto comma = upload("COMMA-PC");
        // This relies on makeUpload writing coordinate 10 as "10.00000000". If the text is not
        // found, the replace changes nothing.
        QTest::newRow("number with a comma")
            << post(comma.target, QByteArray(comma.body).replace("10.00000000", "10,00000000"))
            << 400;
        const auto huge = upload("HUGE-PC");
        // 65 KiB of padding pushes the body past the 64 KiB limit, whatever the journal's own
        // size.
        QTest::newRow("body over 64 KiB")
            << post(huge.target, huge.body + QByteArray(65 * 1024, ' ')) << 413;
        const auto typed = upload("TYPE-PC");
        QTest::newRow("not text/xml") << post(typed.target, typed.body, "application/json") << 415;
        QTest::newRow("GET") << bare("GET", "/") << 405;
        QTest::newRow("DELETE") << bare("DELETE", "/") << 405;
        QTest::newRow("unknown method") << bare("BREW", "/") << 400;
        QTest::newRow("unknown path") << bare("HEAD", "/journal") << 404;
        // Sent inside the TLS session, this is not an HTTP request line, yet it is still answered
        // with 400.
        QTest::newRow("not HTTP") << QByteArray("\x16\x03garbage\r\n\r\n") << 400;
    }

    void badInputIsRefusedAndStoresNothing()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        // Counted before the request, so a refused request must leave the count exactly as it was.
        const std::int64_t before = storedJournals();
        QVERIFY(before >= 0);
        const HttpReply r = send(request);
        QCOMPARE(r.status, status);
        QCOMPARE(storedJournals(), before);
        // The server must still answer after each bad request.
        QCOMPARE(send(bare("HEAD", "/")).status, 200); // still serving
    }

    // The same upload sent twice in a row gets 429 the second time, and nothing more is stored.
    void postingTwiceInASecondIsRefused()
    {
        const auto up = testing::makeUpload(QStringLiteral("FAST-PC"), QStringLiteral("f"), 0, 0);
        QCOMPARE(send(post(up.target, up.body)).status, 200);
        const std::int64_t stored = storedJournals();
        QCOMPARE(send(post(up.target, up.body)).status, 429);
        QCOMPARE(storedJournals(), stored);
    }

    // Data stored before a SIGTERM must still be there after a restart, and must show in the next
    // answer.
    void restartKeepsTheStoredData()
    {
        const auto carl = testing::makeUpload(QStringLiteral("CARL-PC"), QStringLiteral("carl"),
                                              -33.9, 151.2, QStringLiteral("VH-CCC"));
        QCOMPARE(send(post(carl.target, carl.body)).status, 200);
        const std::int64_t stored = storedJournals();

        QVERIFY2(stopServer(), "the server did not stop cleanly on SIGTERM");
        // The server prints "stopped" on standard output when it shuts down on SIGTERM.
        QVERIFY(m_server.readAllStandardOutput().contains("stopped"));
        QVERIFY(startServer());

        QCOMPARE(storedJournals(), stored);
        const auto dana = testing::makeUpload(QStringLiteral("DANA-PC"), QStringLiteral("dana"),
                                              -33.8, 151.1, QStringLiteral("VH-DDD"));
        const HttpReply r = send(post(dana.target, dana.body));
        QCOMPARE(r.status, 200);
        // Carl's is the only id in Dana's answer, although earlier slots stored other journals.
        QCOMPARE(playerIdsOf(r.body), QStringList{QStringLiteral("VH-CCC")});
        QCOMPARE(storedJournals(), stored + 1);
    }
};

QTEST_GUILESS_MAIN(TestJournaldHttps)
#include "tst_journald_https.moc"

// The demo's players simulator against the real journal server over real HTTPS on loopback:
// every player posts, a second client sees all of them near Lyon with a route between two
// airports, and a server whose certificate does not chain to the given CA is refused.
#include "JournaldCertificates.h"
#include "JournaldProcess.h"
#include "skelvane/journal/JournalServerAddress.h"

#include "../../unit/journald/UploadFixture.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

using namespace skelvane;

namespace {

// One player element's attributes as the server's answer carries them; a missing attribute gives
// an empty string or 0.
struct Player
{
    QString atcId;
    QString dep;
    QString arr;
    double lat = 0;
    double lon = 0;
};

// Walks the whole XML answer and collects every element named player at any depth, in document
// order; a malformed document stops the walk and returns the players read before the error.
QList<Player> playersOf(const QByteArray& xml)
{
    QList<Player> players;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() == QLatin1String("player")) {
            const auto a = r.attributes();
            players.append({a.value(QLatin1String("atc_id")).toString(),
                            a.value(QLatin1String("DEP")).toString(),
                            a.value(QLatin1String("ARR")).toString(),
                            a.value(QLatin1String("latitude")).toDouble(),
                            a.value(QLatin1String("longitude")).toDouble()});
        }
    }
    return players;
}

} // namespace

class TestPlayersDemo : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    testing::JournaldProcess m_server;

    // Every file of the run lives under the temporary folder, so each run starts without
    // certificates, configuration or database from an earlier one.
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // Under the sanitizers, a leak inside OpenSSL at the tool's exit (seen in some runs, its stack
    // ending in libcrypto) is not ours to mend; the tool's own leaks stay reported. The summary of
    // what was suppressed is kept off standard error, which must stay empty.
    static QProcessEnvironment playersEnvironment()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LSAN_OPTIONS"),
                           QStringLiteral("suppressions=" SKELVANE_SOURCE_DIR
                                          "/tests/lsan-openssl.supp:print_suppressions=0"));
        return environment;
    }

    // Runs the players simulator to its end; its exit code, standard output and error.
    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
    };
    // Exit code stays -1 when the tool overruns its time or crashes, so neither case can pass a
    // check for 0 or 1.
    Run runPlayers(const QString& ca, const QStringList& extra)
    {
        QProcess players;
        players.setProcessEnvironment(playersEnvironment());
        players.start(QStringLiteral(SKELVANE_BIN_DIR "/skelvane-players"),
                      QStringList{QStringLiteral("--ca"), ca, QStringLiteral("--port"),
                                  QString::number(m_server.port())} +
                          extra);
        Run run;
        // After sixty seconds the tool is killed and reaped before returning, so no process
        // outlives the QProcess; output is then left empty.
        if (!players.waitForFinished(60000)) {
            players.kill();
            players.waitForFinished(5000);
            return run;
        }
        run.exitCode = players.exitStatus() == QProcess::NormalExit ? players.exitCode() : -1;
        run.out = QString::fromUtf8(players.readAllStandardOutput());
        run.err = QString::fromUtf8(players.readAllStandardError());
        return run;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Two separate authorities are made: the server is given the first, and the second's CA,
        // which did not sign the server's certificate, drives the refusal test; an empty string
        // means success.
        QCOMPARE(testing::makeJournaldCertificates(path("certs")), QString());
        QCOMPARE(testing::makeJournaldCertificates(path("other-certs")), QString());
        QFile ini(path("server.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // Port 0 lets the server pick a free port, which m_server.port() reports; the high post
        // rate and burst let every simulated player post from the one loopback address.
        ini.write("[server]\naddress=127.0.0.1\nport=0\ncertificate=certs/server.pem\n"
                  "key=certs/server.key\nthreads=8\n"
                  // every simulated player posts from 127.0.0.1
                  "address_posts_per_minute=6000\naddress_post_burst=200\n"
                  "[storage]\ndatabase=journal.db\n"
                  "[privacy]\npseudonym_secret=players-demo-test-secret\n");
        ini.close();
        // On failure the server's own message is shown.
        QVERIFY2(m_server.start(path("server.ini")), qPrintable(m_server.failure()));
    }

    // The server runs for all the test functions and is stopped once after the last.
    void cleanupTestCase() { m_server.terminate(); }

    void everyPlayerIsSeenByAnotherUser()
    {
        // Twenty players posting every two seconds for five seconds, so each gets at least one
        // post answered before the tool ends.
        const Run run =
            runPlayers(path("certs/ca.pem"), {QStringLiteral("--players"), QStringLiteral("20"),
                                              QStringLiteral("--interval"), QStringLiteral("2"),
                                              QStringLiteral("--duration"), QStringLiteral("5")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
        QVERIFY2(run.out.contains(QStringLiteral("every player has posted once")),
                 qPrintable(run.out));
        // An empty standard error means no post was refused and nothing leaked past the
        // suppressions.
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err)); // no post refused

        // Another user over Lyon: its answer lists the twenty players, near it, each on a route.
        journal::JournalSettings settings;
        settings.serverHost = QStringLiteral("127.0.0.1");
        settings.serverPort = m_server.port();
        settings.caFile = path("certs/ca.pem");
        // The watcher sits at 45.72, 5.08, so the players the server lists should lie near it.
        const auto upload = testing::makeUpload(QStringLiteral("WATCHER-PC"),
                                                QStringLiteral("watcher"), 45.72, 5.08);
        QNetworkAccessManager nam;
        QNetworkRequest request(journal::journalServerUrl(settings, upload.target));
        request.setSslConfiguration(journal::journalTlsConfiguration(settings).value());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/xml"));
        QNetworkReply* reply = nam.post(request, upload.body);
        QSignalSpy done(reply, &QNetworkReply::finished);
        // The reply may already be finished before the spy is connected, so isFinished is checked
        // first rather than waiting for a signal already sent.
        QVERIFY(reply->isFinished() || done.wait(10000));
        // deleteLater keeps the reply usable for the checks and read below; it is freed when
        // control returns to the event loop.
        reply->deleteLater();
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        const QList<Player> players = playersOf(reply->readAll());
        QCOMPARE(players.size(), 20);
        QSet<QString> ids;
        for (const Player& p : players) {
            ids.insert(p.atcId);
            // Each player must name two distinct four-character airports, the failure naming that
            // player.
            QVERIFY2(p.dep.size() == 4 && p.arr.size() == 4 && p.dep != p.arr, qPrintable(p.atcId));
            // Within three degrees of the watcher in both latitude and longitude, e.g. latitude
            // 45.1 passes (0.62 off) while 49.0 fails (3.28 off).
            QVERIFY(std::abs(p.lat - 45.72) < 3.0 && std::abs(p.lon - 5.08) < 3.0);
        }
        // Twenty distinct ids show the twenty entries are twenty different players, not one
        // counted twice.
        QCOMPARE(ids.size(), 20);
    }

    void serverOfAnotherAuthorityIsRefused()
    {
        // The tool is given the other authority's CA, so no TLS handshake with this server can
        // succeed.
        const Run run = runPlayers(path("other-certs/ca.pem"),
                                   {QStringLiteral("--players"), QStringLiteral("2"),
                                    QStringLiteral("--duration"), QStringLiteral("3")});
        QCOMPARE(run.exitCode, 1);
        // No post was answered, and standard error names at least the first player.
        QVERIFY2(run.out.contains(QStringLiteral("0 posts answered")), qPrintable(run.out));
        QVERIFY2(run.err.contains(QStringLiteral("player 1")), qPrintable(run.err));
    }

    // Each row is a command line the tool must reject before reaching any server.
    void badCommandLinesAreRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no CA") << QStringList{QStringLiteral("--players"), QStringLiteral("2")};
        QTest::newRow("unknown option")
            << QStringList{QStringLiteral("--ca"), QStringLiteral("x"), QStringLiteral("--fast"),
                           QStringLiteral("1")};
        QTest::newRow("zero players")
            << QStringList{QStringLiteral("--ca"), QStringLiteral("x"), QStringLiteral("--players"),
                           QStringLiteral("0")};
        // The CA option names a file that does not exist, so no certificate can be read from it.
        QTest::newRow("CA file without a certificate")
            << QStringList{QStringLiteral("--ca"), QStringLiteral("/nonexistent/ca.pem")};
    }

    // Each row must end with a nonzero exit code and some text on standard error within ten
    // seconds.
    void badCommandLinesAreRefused()
    {
        QFETCH(QStringList, arguments);
        QProcess players;
        players.setProcessEnvironment(playersEnvironment());
        players.start(QStringLiteral(SKELVANE_BIN_DIR "/skelvane-players"), arguments);
        QVERIFY(players.waitForFinished(10000));
        QVERIFY(players.exitCode() != 0);
        QVERIFY(!players.readAllStandardError().isEmpty());
    }
};

// Runs the tests under a core application without a GUI, since only processes, sockets and XML are
// used.
QTEST_GUILESS_MAIN(TestPlayersDemo)
#include "tst_players_demo.moc"

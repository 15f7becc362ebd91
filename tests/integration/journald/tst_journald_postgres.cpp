// Several skelvane-journald processes on one PostgreSQL server started by the test: posts
// alternate between two instances and each answer lists players posted through the other;
// the post limit and the pseudonyms hold across them; one instance killed leaves the other
// serving; the database stopped and started again in the middle of posting gives 503s, never
// a 2xx for a journal that was not stored, and the server serves again on its own; so does a
// database frozen (SIGSTOP: sockets open, nothing answered), noticed within seconds.

#include "JournaldCertificates.h"
#include "PlayerPseudonym.h"

#include "../../unit/journald/UploadFixture.h"
#include "JournaldProcess.h"
#include "PostgresServer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <map>

using namespace skelvane;
using namespace skelvane::testing;

namespace {

struct Listed
{
    QStringList atcIds, idents;
};

Listed playersOf(const QByteArray& xml)
{
    Listed out;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() == QLatin1String("player")) {
            out.atcIds << r.attributes().value(QLatin1String("atc_id")).toString();
            out.idents << r.attributes().value(QLatin1String("id_ident")).toString();
        }
    }
    return out;
}

} // namespace

class TestJournaldPostgres : public QObject
{
    Q_OBJECT

private:
    PostgresServer m_postgres;
    QTemporaryDir m_dir;
    QList<QSslCertificate> m_ca;

    QString writeConfig(const QString& name, const QString& database)
    {
        const QString path = m_dir.filePath(name);
        QFile ini(path);
        if (!ini.open(QIODevice::WriteOnly)) {
            return {};
        }
        ini.write("[server]\naddress=127.0.0.1\nport=0\ncertificate=certs/server.pem\n"
                  "key=certs/server.key\nthreads=8\n"
                  // every client of the test posts from 127.0.0.1
                  "address_posts_per_minute=6000\naddress_post_burst=200\n"
                  "[storage]\npostgresql=\"" +
                  m_postgres.connection(database).toUtf8() + "\"\npool_size=3\n");
        return path;
    }

    HttpReply post(int port, const Upload& up, int timeoutMs = 10000)
    {
        return exchange(port, postRequest(up.target, up.body), m_ca, timeoutMs);
    }

    // How many journals each pseudonym has in the database.
    std::map<QString, int> storedJournals(const QString& database)
    {
        QString out;
        std::map<QString, int> count;
        if (!m_postgres.sql(QStringLiteral("SELECT player FROM journal"), out, database)) {
            return count;
        }
        for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            ++count[line.trimmed()];
        }
        return count;
    }

    QByteArray storedSecret(const QString& database)
    {
        QString out;
        m_postgres.sql(QStringLiteral("SELECT secret FROM server_secret"), out, database);
        return out.toUtf8();
    }

    static std::vector<Upload> uploads(const char* prefix, int n, double lat, double lon)
    {
        std::vector<Upload> out;
        for (int i = 0; i < n; ++i) {
            const QString name = QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(i);
            out.push_back(makeUpload(name + QStringLiteral("-PC"), name, lat + 0.01 * i,
                                     lon + 0.01 * i, name));
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        if (PostgresServer::binDir().isEmpty()) {
            QSKIP(qPrintable(PostgresServer::missingMessage()));
        }
        QVERIFY(m_dir.isValid());
        QString error;
        QVERIFY2(m_postgres.start(error), qPrintable(error));
        const QString certsError =
            testing::makeJournaldCertificates(m_dir.filePath(QStringLiteral("certs")));
        QVERIFY2(certsError.isEmpty(), qPrintable(certsError));
        m_ca = QSslCertificate::fromPath(m_dir.filePath(QStringLiteral("certs/ca.pem")));
        QCOMPARE(m_ca.size(), 1);
    }

    void twoInstancesShareEverything()
    {
        QVERIFY(m_postgres.createDatabase(QStringLiteral("shared")));
        const QString config = writeConfig(QStringLiteral("shared.ini"), QStringLiteral("shared"));
        JournaldProcess a, b;
        QVERIFY2(a.start(config), qPrintable(a.failure()));
        QVERIFY2(b.start(config), qPrintable(b.failure()));
        const QByteArray secret = storedSecret(QStringLiteral("shared"));
        QCOMPARE(secret.size(), 64);

        // Posts alternate; each answer lists every player posted before, through either.
        const auto players = uploads("ALT", 10, 45.7, 5.0);
        std::map<QString, int> acknowledged; // pseudonym: posts answered 2xx
        QStringList before;
        for (std::size_t i = 0; i < players.size(); ++i) {
            const int port = i % 2 ? b.port() : a.port();
            const HttpReply r = post(port, players[i]);
            QCOMPARE(r.status, 200);
            const QString name = QStringLiteral("ALT-%1").arg(i);
            const QString ident =
                journald::playerPseudonym(secret, name + QStringLiteral("-PC"), name);
            ++acknowledged[ident];
            const Listed listed = playersOf(r.body);
            QStringList seen = listed.atcIds;
            seen.sort();
            QStringList expected = before;
            expected.sort();
            QCOMPARE(seen, expected);
            // The pseudonym under the database's secret, whichever instance answers.
            if (i > 0) {
                const QString previous = QStringLiteral("ALT-%1").arg(i - 1);
                QVERIFY(listed.idents.contains(
                    journald::playerPseudonym(secret, previous + QStringLiteral("-PC"), previous)));
            }
            before << name;
        }

        // One post a second per client, across both instances.
        const auto fast = uploads("FAST", 1, 45.0, 5.0).front();
        QCOMPARE(post(a.port(), fast).status, 200);
        QCOMPARE(post(b.port(), fast).status, 429);
        ++acknowledged[journald::playerPseudonym(secret, QStringLiteral("FAST-0-PC"),
                                                 QStringLiteral("FAST-0"))];

        // Posting on, alternately; instance A is killed in the middle. B keeps answering 2xx;
        // every 2xx is in the database.
        const auto late = uploads("LATE", 30, 46.0, 6.0);
        int answeredByB = 0;
        for (std::size_t i = 0; i < late.size(); ++i) {
            if (i == 10) {
                a.kill();
            }
            const bool viaA = i % 2 == 0;
            const HttpReply r = post(viaA ? a.port() : b.port(), late[i], 5000);
            if (viaA && i >= 10) {
                QCOMPARE(r.status, 0); // nobody there
                continue;
            }
            QCOMPARE(r.status, 200);
            answeredByB += viaA ? 0 : 1;
            const QString name = QStringLiteral("LATE-%1").arg(i);
            ++acknowledged[journald::playerPseudonym(secret, name + QStringLiteral("-PC"), name)];
        }
        QCOMPARE(answeredByB, 15);
        const auto stored = storedJournals(QStringLiteral("shared"));
        for (const auto& [ident, posts] : acknowledged) {
            QVERIFY2(stored.count(ident) && stored.at(ident) >= posts, qPrintable(ident));
        }
        QVERIFY(b.terminate());
    }

    void databaseRestartWhilePosting()
    {
        QVERIFY(m_postgres.createDatabase(QStringLiteral("restart")));
        const QString config =
            writeConfig(QStringLiteral("restart.ini"), QStringLiteral("restart"));
        JournaldProcess server;
        QVERIFY2(server.start(config), qPrintable(server.failure()));
        const QByteArray secret = storedSecret(QStringLiteral("restart"));
        // Players taking turns: far more of them than posts in a second, so that none meets
        // the one-post-a-second limit.
        const auto players = uploads("RST", 80, 44.0, 4.0);
        std::map<QString, int> acknowledged;
        std::size_t next = 0;
        const auto postNext = [&](int timeoutMs = 10000) {
            const std::size_t i = next++ % players.size();
            const HttpReply r = post(server.port(), players[i], timeoutMs);
            if (r.status / 100 == 2) {
                const QString name = QStringLiteral("RST-%1").arg(i);
                ++acknowledged[journald::playerPseudonym(secret, name + QStringLiteral("-PC"),
                                                         name)];
            }
            return r.status;
        };
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(postNext(), 200);
        }

        QVERIFY(m_postgres.stop());
        // Down: 503 at once for every post, and the server keeps running.
        for (int i = 0; i < 6; ++i) {
            QElapsedTimer answered;
            answered.start();
            QCOMPARE(postNext(), 503);
            QVERIFY2(answered.elapsed() < 4000, qPrintable(QString::number(answered.elapsed())));
        }
        QVERIFY(server.running());

        QVERIFY(m_postgres.startAgain());
        // Back: the server reconnects on its own; the first 2xx comes within seconds and the
        // posts after it all succeed.
        QElapsedTimer back;
        back.start();
        int status = 0;
        while ((status = postNext()) != 200 && back.elapsed() < 15000) {
            QCOMPARE(status, 503);
            QTest::qWait(100);
        }
        QCOMPARE(status, 200);
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(postNext(), 200);
        }
        const auto stored = storedJournals(QStringLiteral("restart"));
        int total = 0;
        for (const auto& [ident, posts] : acknowledged) {
            QVERIFY2(stored.count(ident) && stored.at(ident) >= posts, qPrintable(ident));
            total += posts;
        }
        QCOMPARE(total, 16);
        QVERIFY(server.terminate());
    }

    void databaseFrozenWhilePosting()
    {
        QVERIFY(m_postgres.createDatabase(QStringLiteral("frozen")));
        JournaldProcess server;
        QVERIFY2(server.start(writeConfig(QStringLiteral("frozen.ini"), QStringLiteral("frozen"))),
                 qPrintable(server.failure()));
        const QByteArray secret = storedSecret(QStringLiteral("frozen"));
        const auto players = uploads("FRZ", 80, 43.0, 3.0);
        std::map<QString, int> acknowledged;
        std::size_t next = 0;
        const auto postNext = [&](int timeoutMs) {
            const std::size_t i = next++ % players.size();
            const HttpReply r = post(server.port(), players[i], timeoutMs);
            if (r.status / 100 == 2) {
                const QString name = QStringLiteral("FRZ-%1").arg(i);
                ++acknowledged[journald::playerPseudonym(secret, name + QStringLiteral("-PC"),
                                                         name)];
            }
            return r.status;
        };
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(postNext(10000), 200);
        }

        // Frozen: no reset, no answer, TCP still acknowledged by the kernel. Each post is
        // answered 503 within seconds (a statement's answer is awaited 6 s at most, a new
        // connection 3 s), never left hanging, and the server keeps running.
        QVERIFY(m_postgres.freeze());
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer answered;
            answered.start();
            QCOMPARE(postNext(15000), 503);
            QVERIFY2(answered.elapsed() < 8000, qPrintable(QString::number(answered.elapsed())));
        }
        QVERIFY(server.running());
        m_postgres.thaw();

        // Thawed: 2xx again on its own, within seconds.
        QElapsedTimer back;
        back.start();
        int status = 0;
        while ((status = postNext(15000)) != 200 && back.elapsed() < 20000) {
            QCOMPARE(status, 503);
            QTest::qWait(200);
        }
        QCOMPARE(status, 200);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(postNext(10000), 200);
        }
        // Every journal answered 2xx is in the database.
        const auto stored = storedJournals(QStringLiteral("frozen"));
        int total = 0;
        for (const auto& [ident, posts] : acknowledged) {
            QVERIFY2(stored.count(ident) && stored.at(ident) >= posts, qPrintable(ident));
            total += posts;
        }
        QCOMPARE(total, 11);
        QVERIFY2(server.errors().contains("frozen or out of reach"), "the log names the freeze");
        QVERIFY(server.terminate());
    }

    void newerSchemaRefusesToStart()
    {
        QVERIFY(m_postgres.createDatabase(QStringLiteral("future")));
        QString out;
        QVERIFY(m_postgres.sql(QStringLiteral("CREATE TABLE schema_version(version integer NOT "
                                              "NULL); INSERT INTO schema_version VALUES(7)"),
                               out, QStringLiteral("future")));
        JournaldProcess server;
        QVERIFY(!server.start(writeConfig(QStringLiteral("future.ini"), QStringLiteral("future"))));
        QVERIFY2(server.failure().contains(QLatin1String("schema version 7, newer")),
                 qPrintable(server.failure()));
        QCOMPARE(server.exitCode(), 1);
    }
};

QTEST_GUILESS_MAIN(TestJournaldPostgres)
#include "tst_journald_postgres.moc"

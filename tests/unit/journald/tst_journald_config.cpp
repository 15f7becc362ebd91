// The server's configuration file beyond the basics: the choice of store, a PostgreSQL
// connection string read whole, the pool, retention, the connection limits and deadlines, the
// per-address post bucket and the queue bound, the pseudonym secret now optional; and the
// connections a file descriptor limit leaves room for.

#include "ServerConfig.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

using namespace skelvane;
using namespace skelvane::journald;

class TestJournaldConfig : public QObject
{
    Q_OBJECT

private:
    // Every configuration written by load() goes into this folder, which also anchors relative
    // paths such as the database file.
    QTemporaryDir m_dir;
    // Counts the written files so that each load uses a fresh file name.
    int m_files = 0;

    core::Result<ServerConfig> load(const QByteArray& storageAndMore)
    {
        // A new file each time: QSettings may keep what it read of a path rewritten within
        // the same second.
        const QString path = m_dir.filePath(QStringLiteral("server%1.ini").arg(++m_files));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return core::Error{"cannot write"};
        }
        // A fixed [server] section with certificate and key comes first, so each case only
        // supplies what it tests. A second [server] heading in the appended text still adds its
        // keys, which admissionAndQueue relies on.
        f.write("[server]\ncertificate=s.pem\nkey=s.key\n" + storageAndMore);
        f.close();
        return ServerConfig::load(path);
    }

private slots:
    void defaults()
    {
        const auto c = load("[storage]\ndatabase=j.db\n");
        QVERIFY2(c.ok(), c.ok() ? "" : c.error().c_str());
        // The relative name "j.db" is resolved against the folder that holds the configuration
        // file.
        QCOMPARE(c.value().databaseFile, m_dir.filePath(QStringLiteral("j.db")));
        QVERIFY(c.value().postgresConnection.isEmpty());
        QCOMPARE(c.value().retention, std::chrono::hours(24));
        QCOMPARE(c.value().poolSize, 4);
        QCOMPARE(c.value().maxConnectionsPerAddress, 64);
        QCOMPARE(c.value().handshakeTimeout, std::chrono::milliseconds(5000));
        QVERIFY(c.value().pseudonymSecret.isEmpty()); // the store keeps it
        // Eight pilots behind one NAT, each posting every 16 s, fit in the bucket.
        QCOMPARE(c.value().addressPostsPerMinute, 30);
        QCOMPARE(c.value().addressPostBurst, 10);
        // 8 × 60 / 16 = 30 posts per minute, exactly the default, so the bucket leaves no margin
        // for a ninth pilot.
        QVERIFY(8 * 60 / 16 <= c.value().addressPostsPerMinute);
        QCOMPARE(c.value().threads, 32);
        // With no max_queued_requests, the queue bound is four per worker thread: 4 × 32 = 128.
        QCOMPARE(c.value().maxQueuedRequests, 4 * 32);
    }

    void admissionAndQueue()
    {
        auto c = load("[storage]\ndatabase=j.db\n[server]\nthreads=6\n"
                      "address_posts_per_minute=120\naddress_post_burst=3\n");
        QVERIFY2(c.ok(), c.ok() ? "" : c.error().c_str());
        QCOMPARE(c.value().addressPostsPerMinute, 120);
        QCOMPARE(c.value().addressPostBurst, 3);
        QCOMPARE(c.value().maxQueuedRequests, 24); // four times the workers when not set
        c = load("[storage]\ndatabase=j.db\n[server]\nthreads=6\nmax_queued_requests=7\n");
        QVERIFY2(c.ok(), c.ok() ? "" : c.error().c_str());
        // An explicit max_queued_requests replaces the derived bound, even one smaller than the
        // worker count.
        QCOMPARE(c.value().maxQueuedRequests, 7);
    }

    void theExampleFileHoldsTheDefaults()
    {
        const QString example =
            QStringLiteral(SKELVANE_SOURCE_DIR "/tools/journald/journald.example.ini");
        QVERIFY(QFile::exists(example));
        const auto c = ServerConfig::load(example);
        QVERIFY2(c.ok(), c.ok() ? "" : c.error().c_str());
        // The shipped example file is compared field by field against a default-constructed
        // config. Changing a default therefore means editing the example file as well.
        const ServerConfig d;
        QCOMPARE(c.value().threads, d.threads);
        QCOMPARE(c.value().maxConnections, d.maxConnections);
        QCOMPARE(c.value().maxConnectionsPerAddress, d.maxConnectionsPerAddress);
        QCOMPARE(c.value().addressPostsPerMinute, d.addressPostsPerMinute);
        QCOMPARE(c.value().addressPostBurst, d.addressPostBurst);
        QCOMPARE(c.value().maxQueuedRequests, d.maxQueuedRequests);
        QCOMPARE(c.value().minPostInterval, d.minPostInterval);
    }

    void connectionsWithinTheFileLimit()
    {
        ServerConfig sqlite;
        sqlite.databaseFile = QStringLiteral("j.db");
        ServerConfig postgres;
        postgres.postgresConnection = QStringLiteral("host=db");
        postgres.poolSize = 8;
        // The PostgreSQL configuration with a pool of 8 reserves six more descriptors than the
        // SQLite one.
        QCOMPARE(reservedFileDescriptors(sqlite), 35);
        QCOMPARE(reservedFileDescriptors(postgres), 41);
        // 1024 − 35 = 989 and 1048576 − 41 = 1048535. A limit below the reserve gives 0 rather
        // than a negative count, and an unlimited limit is capped at one billion.
        QCOMPARE(connectionsWithinFileLimit(1024, 35), 989);
        QCOMPARE(connectionsWithinFileLimit(1048576, 41), 1048535);
        QCOMPARE(connectionsWithinFileLimit(30, 35), 0);
        QCOMPARE(connectionsWithinFileLimit(RLIM_INFINITY, 35), 1'000'000'000);
    }

    void postgresql_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("key words") << QByteArray("host=db port=5432 dbname=skelvane user=j")
                                   << "host=db port=5432 dbname=skelvane user=j";
        // QSettings splits an unquoted value at commas into a list. Quoting keeps the string
        // whole, and the quotes themselves are expected to be removed.
        QTest::newRow("quoted, with commas")
            << QByteArray(
                   "\"host=a,b port=5432,5433 dbname=skelvane target_session_attrs=read-write\"")
            << "host=a,b port=5432,5433 dbname=skelvane target_session_attrs=read-write";
        // Even unquoted, a comma-split value has to come back joined into the original string.
        QTest::newRow("unquoted, with commas")
            << QByteArray("host=a,b dbname=s") << "host=a,b dbname=s";
        // A URI passes through unchanged once its quotes are removed.
        QTest::newRow("a URI") << QByteArray(
                                      "\"postgresql://j@db:5432/skelvane?sslmode=verify-full\"")
                               << "postgresql://j@db:5432/skelvane?sslmode=verify-full";
    }

    void postgresql()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        const auto c =
            load("[storage]\npostgresql=" + value + "\npool_size=12\nretention_hours=6\n");
        QVERIFY2(c.ok(), c.ok() ? "" : c.error().c_str());
        QCOMPARE(c.value().postgresConnection, expected);
        // Choosing PostgreSQL leaves the SQLite file path empty, and the pool size and retention
        // are read from the same section.
        QVERIFY(c.value().databaseFile.isEmpty());
        QCOMPARE(c.value().poolSize, 12);
        QCOMPARE(c.value().retention, std::chrono::hours(6));
    }

    void faults_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("fault");
        QTest::newRow("no store") << QByteArray("[storage]\n") << "storage/database";
        // Naming both a database file and a PostgreSQL connection is a fault, and the message says
        // that they exclude each other.
        QTest::newRow("both stores")
            << QByteArray("[storage]\ndatabase=j.db\npostgresql=\"host=db\"\n")
            << "exclude each other";
        QTest::newRow("pool of none")
            << QByteArray("[storage]\npostgresql=host=db\npool_size=0\n") << "storage/pool_size";
        QTest::newRow("retention of none")
            << QByteArray("[storage]\ndatabase=j.db\nretention_hours=0\n")
            << "storage/retention_hours";
        QTest::newRow("retention not a number")
            << QByteArray("[storage]\ndatabase=j.db\nretention_hours=1d\n")
            << "storage/retention_hours";
        QTest::newRow("cap of none")
            << QByteArray("[storage]\ndatabase=j.db\n[server]\nmax_connections_per_address=0\n")
            << "server/max_connections_per_address";
        // A 5 ms handshake deadline is refused as too short.
        QTest::newRow("handshake deadline too short")
            << QByteArray("[storage]\ndatabase=j.db\n[server]\nhandshake_timeout_ms=5\n")
            << "server/handshake_timeout_ms";
        QTest::newRow("a bucket of no posts")
            << QByteArray("[storage]\ndatabase=j.db\n[server]\naddress_posts_per_minute=0\n")
            << "server/address_posts_per_minute";
        QTest::newRow("a burst of none")
            << QByteArray("[storage]\ndatabase=j.db\n[server]\naddress_post_burst=-1\n")
            << "server/address_post_burst";
        QTest::newRow("a queue of none")
            << QByteArray("[storage]\ndatabase=j.db\n[server]\nmax_queued_requests=0\n")
            << "server/max_queued_requests";
        // The pseudonym secret may be left out, but a secret that is given must not be too short.
        QTest::newRow("short secret")
            << QByteArray("[storage]\ndatabase=j.db\n[privacy]\npseudonym_secret=short\n")
            << "pseudonym_secret";
    }

    void faults()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, fault);
        const auto c = load(text);
        QVERIFY(!c.ok());
        // Each fault's message has to contain the key or phrase that identifies it, so the error
        // names what to correct.
        QVERIFY2(QString::fromStdString(c.error()).contains(fault), c.error().c_str());
    }
};

QTEST_GUILESS_MAIN(TestJournaldConfig)
#include "tst_journald_config.moc"

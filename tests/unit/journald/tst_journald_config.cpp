// The server's configuration file beyond the basics: the choice of store, a PostgreSQL
// connection string read whole, the pool, retention, the connection limits and deadlines, and
// the pseudonym secret now optional.

#include "ServerConfig.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace skelvane;
using namespace skelvane::journald;

class TestJournaldConfig : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    core::Result<ServerConfig> load(const QByteArray& storageAndMore)
    {
        const QString path = m_dir.filePath(QStringLiteral("server.ini"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return core::Error{"cannot write"};
        }
        f.write("[server]\ncertificate=s.pem\nkey=s.key\n" + storageAndMore);
        f.close();
        return ServerConfig::load(path);
    }

private slots:
    void defaults()
    {
        const auto c = load("[storage]\ndatabase=j.db\n");
        QVERIFY2(c.ok(), c.ok() ? "" : c.error().c_str());
        QCOMPARE(c.value().databaseFile, m_dir.filePath(QStringLiteral("j.db")));
        QVERIFY(c.value().postgresConnection.isEmpty());
        QCOMPARE(c.value().retention, std::chrono::hours(24));
        QCOMPARE(c.value().poolSize, 4);
        QCOMPARE(c.value().maxConnectionsPerAddress, 64);
        QCOMPARE(c.value().handshakeTimeout, std::chrono::milliseconds(5000));
        QVERIFY(c.value().pseudonymSecret.isEmpty()); // the store keeps it
    }

    void postgresql_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("key words") << QByteArray("host=db port=5432 dbname=skelvane user=j")
                                   << "host=db port=5432 dbname=skelvane user=j";
        QTest::newRow("quoted, with commas")
            << QByteArray(
                   "\"host=a,b port=5432,5433 dbname=skelvane target_session_attrs=read-write\"")
            << "host=a,b port=5432,5433 dbname=skelvane target_session_attrs=read-write";
        QTest::newRow("unquoted, with commas")
            << QByteArray("host=a,b dbname=s") << "host=a,b dbname=s";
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
        QVERIFY(c.value().databaseFile.isEmpty());
        QCOMPARE(c.value().poolSize, 12);
        QCOMPARE(c.value().retention, std::chrono::hours(6));
    }

    void faults_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("fault");
        QTest::newRow("no store") << QByteArray("[storage]\n") << "storage/database";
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
        QTest::newRow("handshake deadline too short")
            << QByteArray("[storage]\ndatabase=j.db\n[server]\nhandshake_timeout_ms=5\n")
            << "server/handshake_timeout_ms";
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
        QVERIFY2(QString::fromStdString(c.error()).contains(fault), c.error().c_str());
    }
};

QTEST_GUILESS_MAIN(TestJournaldConfig)
#include "tst_journald_config.moc"

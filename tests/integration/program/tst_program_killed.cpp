// The program killed in mid-flight (SIGKILL: no chance to close anything) and started again:
// the flight it was logging is still in log/logbook.db, with what it had flown, and is closed
// as interrupted by the next start. The real program binary beside the real emulator's Lyon
// flight (first seen airborne), offscreen.
#include "FixtureDb.h"
#include "ListeningPort.h"

#include "skelvane/logbook/Flight.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace skelvane;

namespace {

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

qint64 sizeOf(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

struct FlightRow
{
    int status = -1;
    double distanceKm = 0.0;
    QString title;
};

// The log's flights as the file holds them, read with plain SQL (not through the log's own
// code, which would close an unfinished flight itself).
std::vector<FlightRow> flightsIn(const QString& file)
{
    std::vector<FlightRow> rows;
    const QString name = QStringLiteral("killed-log");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(QStringLiteral("SELECT status, distance_km, title FROM flight"), db);
            while (q.next()) {
                rows.push_back({q.value(0).toInt(), q.value(1).toDouble(), q.value(2).toString()});
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

} // namespace

class TestProgramKilled : public QObject
{
    Q_OBJECT

private slots:
    void flightSurvivesAKill();
};

void TestProgramKilled::flightSurvivesAKill()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("program"));
    QVERIFY(QDir().mkpath(program + QStringLiteral("/data")));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("LocalState"))));
    QVERIFY(!testing::buildFixtureAirportDb(program + QStringLiteral("/data")).isEmpty());

    QProcess sim;
    sim.setProgram(QStringLiteral(SKELVANE_BIN_DIR "/skelvane-sim"));
    sim.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--scenario"),
                      QStringLiteral(SKELVANE_SOURCE_DIR "/tools/sim/scenarios/lyon.json"),
                      QStringLiteral("--flight-folder"),
                      dir.filePath(QStringLiteral("LocalState"))});
    sim.start();
    const int port = testing::waitListening(sim);
    QVERIFY(port > 0);
    QVERIFY(writeFile(
        program + QStringLiteral("/SimConnect.cfg"),
        "[SimConnect]\nProtocol=Ipv4\nAddress=127.0.0.1\nPort=" + QByteArray::number(port) + "\n"));
    QVERIFY(
        writeFile(program + QStringLiteral("/param.ini"),
                  "[SIMULATOR]\nLocalState=" + dir.filePath(QStringLiteral("LocalState")).toUtf8() +
                      "\n[TILES]\nOffline=1\n"));

    QProcess skelvane;
    skelvane.setWorkingDirectory(program);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    skelvane.setProcessEnvironment(env);
    skelvane.setProcessChannelMode(QProcess::ForwardedErrorChannel);

    // The program's own copy beside its files, as the zip has it: the log goes beside it.
    const QString binary = program + QStringLiteral("/skelvane");
    QVERIFY(QFile::copy(QStringLiteral(SKELVANE_BIN_DIR "/skelvane"), binary));
    QVERIFY(QDir().mkpath(program + QStringLiteral("/Jet")));
    QVERIFY(QFile::copy(QStringLiteral(SKELVANE_BIN_DIR "/Jet/plane-icon--orange_32.png"),
                        program + QStringLiteral("/Jet/plane-icon--orange_32.png")));
    skelvane.setProgram(binary);
    skelvane.start();
    QVERIFY(skelvane.waitForStarted(10000));

    // The flight is written when it starts and again every few seconds in the air: wait for
    // the log's write-ahead file to have grown twice after it appeared, then kill.
    const QString log = program + QStringLiteral("/log/logbook.db");
    const QString wal = log + QStringLiteral("-wal");
    QTRY_VERIFY_WITH_TIMEOUT(sizeOf(wal) > 0, 30000);
    qint64 seen = sizeOf(wal);
    for (int growth = 0; growth < 2; ++growth) {
        QTRY_VERIFY_WITH_TIMEOUT(sizeOf(wal) > seen, 30000);
        seen = sizeOf(wal);
    }
    QCOMPARE(skelvane.state(), QProcess::Running);
    skelvane.kill();
    QVERIFY(skelvane.waitForFinished(10000));
    QCOMPARE(skelvane.exitStatus(), QProcess::CrashExit);

    // As the kill left it: one flight, still in progress, with the distance flown so far.
    std::vector<FlightRow> rows = flightsIn(log);
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0].status, int(logbook::FlightStatus::InProgress));
    QVERIFY2(rows[0].distanceKm > 0.0, qPrintable(QString::number(rows[0].distanceKm)));
    const double flown = rows[0].distanceKm;

    // Started again (the simulator gone meanwhile) and closed normally: the flight is kept,
    // closed as interrupted, nothing of it lost.
    sim.kill();
    QVERIFY(sim.waitForFinished(5000));
    skelvane.start();
    QVERIFY(skelvane.waitForStarted(10000));
    QTest::qWait(4000);
    skelvane.terminate();
    QVERIFY(skelvane.waitForFinished(15000));
    QCOMPARE(skelvane.exitStatus(), QProcess::NormalExit);
    rows = flightsIn(log);
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0].status, int(logbook::FlightStatus::Interrupted));
    QCOMPARE(rows[0].distanceKm, flown);
    QVERIFY(!rows[0].title.isEmpty());
}

QTEST_GUILESS_MAIN(TestProgramKilled)
#include "tst_program_killed.moc"

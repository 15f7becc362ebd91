// The journal cycle as the application ticks it: its conditions, a whole cycle against a
// loopback HTTPS server (journal written, posted and deleted, players and airports applied,
// the exchange's state shown), failures reported in the journal list once per change, a
// journal that cannot be written, and the journals an earlier run left behind.
#include "JournaldCertificates.h"
#include "skelvane/app/JournalCycle.h"
#include "skelvane/app/ViewState.h"

#include "FixtureDb.h"
#include "LoopbackHttpsServer.h"
#include "ManualClock.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

using namespace skelvane;
using namespace std::chrono_literals;
using app::JournalCycle;
using app::JournalInputs;
using testing::LoopbackHttpsServer;

namespace {

const QByteArray kPlayers = "<velmarin.gc2017><player id_ident=\"P1\" latitude=\"45.5\" "
                            "longitude=\"5.2\" altitude=\"3000\" heading=\"90\" "
                            "atc_id=\"F-HPPP\" vitesse=\"120\"/></velmarin.gc2017>";

// Inputs that pass every condition checked in conditions(): connected, user block received, a
// non-blank title, one engine and a non-empty ATC_TYPE; the whole-cycle test expects LFLL from the
// airport fixture to be found at this position.
JournalInputs usableAtLyon()
{
    JournalInputs in;
    in.connected = true;
    in.userDataReceived = true;
    simconnect::SIMDATA_STRUCT::setText(in.data.TITLE, "Cessna 172");
    simconnect::SIMDATA_STRUCT::setText(in.data.ATC_TYPE, "Cessna");
    simconnect::SIMDATA_STRUCT::setText(in.data.ATC_ID, "F-HUSR");
    in.data.NUMBER_OF_ENGINES = 1;
    in.data.PLANE_LATITUDE = 45.7260;
    in.data.PLANE_LONGITUDE = 5.0901;
    return in;
}

// Handed unchanged to every JournalCycle by App::start; no test here checks its fields.
const journal::JournalEnvironment kEnvironment{QStringLiteral("TEST-PC"), QStringLiteral("pilot"),
                                               QStringLiteral("Console"), QStringLiteral("2"),
                                               QStringLiteral("Windows_NT")};

} // namespace

// Lets QTest::addColumn<JournalInputs> and QFETCH store and fetch these inputs in the data table
// of conditions().
Q_DECLARE_METATYPE(skelvane::app::JournalInputs)

class TestJournalCycle : public QObject
{
    Q_OBJECT

    QTemporaryDir m_certs;
    // Loaded once in initTestCase; every LoopbackHttpsServer is built from this certificate and
    // key, and settingsFor points the cycle at the CA file in the same folder.
    QSslCertificate m_certificate;
    QSslKey m_key;

    // A program folder with the airport fixture, and everything the cycle is given.
    struct App
    {
        // Removed with the App, so the data and log folders of each test start empty.
        QTemporaryDir dir;
        testing::ManualClock clock;
        map::Map map;
        // Members are built in declaration order, so the clock already exists when the tables
        // receive it.
        tracking::TrackingTables tables{clock};
        app::ViewState view;
        QThreadPool pool;
        QNetworkAccessManager network;
        // Read through the lambda given in start(), so a test can still change the inputs after
        // the cycle exists.
        JournalInputs inputs = usableAtLyon();
        // Declared last so it is destroyed first, before the pool, network and view it was given.
        std::unique_ptr<JournalCycle> cycle;

        // The lambda returns inputs by value, so each call sees the inputs as they are at that
        // moment.
        void start(const journal::JournalSettings& settings)
        {
            // The database path may not exist; missingAirportTableSaidOncePerReason relies on
            // that.
            cycle = std::make_unique<JournalCycle>(
                tables, map, view, &pool, &network, dir.path(),
                dir.filePath(QStringLiteral("data/p3d_data.db")), settings,
                [this] { return inputs; }, kEnvironment);
        }
        void withAirports()
        {
            // The folder must exist before the fixture builder writes its database into it.
            QDir(dir.path()).mkpath(QStringLiteral("data"));
            testing::buildFixtureAirportDb(dir.filePath(QStringLiteral("data")));
        }
        QString logFolder() const { return dir.filePath(QStringLiteral("log")); }
        QStringList journals() const
        {
            // Only .xml files count, so an empty list means every journal the cycle wrote was
            // deleted.
            return QDir(logFolder()).entryList({QStringLiteral("*.xml")}, QDir::Files);
        }
        // One tick after `seconds`; true when it ran a whole cycle.
        bool tickAfter(std::chrono::seconds seconds)
        {
            // The clock moves before the tick, so the tick sees the elapsed time.
            clock.advance(seconds);
            // The spy exists before tick() so an emission started by this tick is not missed.
            QSignalSpy finished(cycle.get(), &JournalCycle::cycleFinished);
            cycle->tick();
            // Not running right after the tick means the conditions were not met and no cycle
            // started.
            if (!cycle->cycleRunning()) {
                return false;
            }
            return finished.wait(10000);
        }
    };

    // The port comes from a server that listened on port 0; the CA file is the one generated in
    // initTestCase.
    journal::JournalSettings settingsFor(quint16 port) const
    {
        journal::JournalSettings s;
        s.serverHost = QStringLiteral("localhost");
        s.serverPort = port;
        s.caFile = m_certs.filePath(QStringLiteral("ca.pem"));
        return s;
    }

private slots:
    void initTestCase()
    {
        // An empty text means the certificates were made.
        const QString certsError = testing::makeJournaldCertificates(m_certs.path());
        QVERIFY2(certsError.isEmpty(), qPrintable(certsError));
        m_certificate =
            QSslCertificate::fromPath(m_certs.filePath(QStringLiteral("server.pem"))).value(0);
        QFile key(m_certs.filePath(QStringLiteral("server.key")));
        QVERIFY(key.open(QIODevice::ReadOnly));
        // The server key is read as an elliptic-curve key.
        m_key = QSslKey(key.readAll(), QSsl::Ec);
    }

    // Each row changes one input of the usable set; the 15 and 16 second rows mark the boundary of
    // the first cycle.
    void conditions_data()
    {
        QTest::addColumn<JournalInputs>("inputs");
        QTest::addColumn<int>("after"); // seconds after start-up
        QTest::addColumn<bool>("runs");

        const JournalInputs ok = usableAtLyon();
        QTest::newRow("usable, 16 s after start-up") << ok << 16 << true;
        QTest::newRow("15 s after start-up: not yet") << ok << 15 << false;
        JournalInputs in = ok;
        in.connected = false;
        QTest::newRow("not connected") << in << 16 << false;
        in = ok;
        in.userDataReceived = false;
        QTest::newRow("no user block yet") << in << 16 << false;
        in = ok;
        simconnect::SIMDATA_STRUCT::setText(in.data.TITLE, "  \t ");
        QTest::newRow("title of blanks") << in << 16 << false;
        in = ok;
        in.data.NUMBER_OF_ENGINES = 0;
        QTest::newRow("no engines") << in << 16 << false;
        in = ok;
        simconnect::SIMDATA_STRUCT::setText(in.data.ATC_TYPE, "");
        QTest::newRow("empty ATC_TYPE") << in << 16 << false;
        in = ok;
        simconnect::SIMDATA_STRUCT::setText(in.data.ATC_TYPE, "   ");
        // Only an empty ATC_TYPE blocks the cycle, unlike the title, where blanks alone do.
        QTest::newRow("ATC_TYPE of blanks still runs") << in << 16 << true;
    }

    // LastJournalTime moves only when a cycle ran, and with no server the status panel stays off
    // even in rows that run.
    void conditions()
    {
        QFETCH(JournalInputs, inputs);
        QFETCH(int, after);
        QFETCH(bool, runs);
        App a;
        a.inputs = inputs;
        a.start({}); // no server: the journal is written and deleted
        const core::TimePoint started = a.cycle->LastJournalTime();
        QCOMPARE(a.tickAfter(std::chrono::seconds(after)), runs);
        QCOMPARE(a.cycle->LastJournalTime() != started, runs);
        // Pool tasks must finish before the log folder is checked; QTRY_COMPARE still retries in
        // case deletion lags.
        a.pool.waitForDone(10000);
        QTRY_COMPARE(a.journals(), QStringList());
        QCOMPARE(a.view.statusPanel(JournalCycle::kStatusPanel), JournalCycle::stateOff());
    }

    void wholeCycleAgainstAServer()
    {
        App a;
        a.withAirports();
        LoopbackHttpsServer server(m_certificate, m_key);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        server.post.body = kPlayers;
        a.start(settingsFor(server.serverPort()));

        // One cycle makes one HEAD and one POST; the POST reply fills the players, and the airport
        // lookup adds LFLL.
        QVERIFY(a.tickAfter(16s));
        QTRY_COMPARE_WITH_TIMEOUT(a.tables.TabPlayers.size(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(a.tables.TabAirports.indexOf(QStringLiteral("LFLL")) >= 0, 10000);
        QCOMPARE(server.count("HEAD"), 1);
        QCOMPARE(server.count("POST"), 1);
        // The posted journal carries the ATC_ID set by usableAtLyon.
        QVERIFY(server.requests.last().body.contains("INFOSITU_AS_DATA_ATC_ID=\"F-HUSR\""));
        QCOMPARE(a.journals(), QStringList());
        QCOMPARE(a.view.statusPanel(JournalCycle::kStatusPanel), JournalCycle::stateOk());
        QVERIFY(a.view.journalLines().isEmpty());

        // Less than sixteen seconds after the end of the cycle: nothing.
        QVERIFY(!a.tickAfter(15s));
        // The server fails: the state says why, and the list says it once.
        server.post.status = 500;
        // 15 s plus this 1 s makes 16 s since the first cycle ended, so this tick runs.
        QVERIFY(a.tickAfter(1s));
        QTRY_COMPARE(a.view.statusPanel(JournalCycle::kStatusPanel),
                     JournalCycle::stateFailing(QStringLiteral("réponse HTTP 500")));
        QCOMPARE(a.view.journalLines().size(), 1);
        QVERIFY(a.tickAfter(16s));
        // One successful POST plus two failing ones make three.
        QTRY_COMPARE(server.count("POST"), 3);
        // Gives late queued events time to arrive before checking that the unchanged failure added
        // no line.
        QTest::qWait(50);
        QCOMPARE(a.view.journalLines().size(), 1);
        QCOMPARE(a.journals(), QStringList());
        // Back to normal: said once too.
        server.post.status = 200;
        QVERIFY(a.tickAfter(16s));
        QTRY_COMPARE(a.view.statusPanel(JournalCycle::kStatusPanel), JournalCycle::stateOk());
        // The return to normal adds the second line.
        QCOMPARE(a.view.journalLines().size(), 2);
    }

    void journalThatCannotBeWritten()
    {
        App a;
        a.withAirports();
        // With a file in its place, the log folder cannot be created and the journal cannot be
        // written.
        QFile blocker(a.logFolder()); // a file where the log folder should be
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LoopbackHttpsServer server(m_certificate, m_key);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        a.start(settingsFor(server.serverPort()));

        QVERIFY(a.tickAfter(16s));
        QCOMPARE(a.view.journalLines().size(), 1);
        QVERIFY(a.view.journalLines().front().startsWith(
            QStringLiteral("Écriture du journal impossible : ")));
        // The failed write still counts as a cycle, so the next one waits another 16 seconds.
        QCOMPARE(a.cycle->LastJournalTime(), a.clock.now());
        a.pool.waitForDone(10000);
        QTest::qWait(50);
        QCOMPARE(server.requests.size(), 0);
        QCOMPARE(a.tables.TabAirports.size(), 0); // no airports run after a failed write
        // The same failure again is not said again.
        QVERIFY(a.tickAfter(16s));
        QCOMPARE(a.view.journalLines().size(), 1);
        // The first usable position still brings the airports.
        a.cycle->LoadNearbyAirports();
        QTRY_VERIFY_WITH_TIMEOUT(a.tables.TabAirports.size() > 0, 10000);
    }

    // start() alone, with no tick, removes the old journal on the pool.
    void journalsOfAnEarlierRunAreDeleted()
    {
        App a;
        QDir().mkpath(a.logFolder());
        const QString old = a.logFolder() + QStringLiteral("/20200101_000000_000_OLD.xml");
        QFile f(old);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<velmarin.gc2017/>");
        f.flush(); // before the time is set, or the write would set it again
        // Dated a day back so the file counts as left by an earlier run.
        f.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime);
        f.close();
        a.start({});
        a.pool.waitForDone(10000);
        QVERIFY(!QFile::exists(old));
    }

    // No withAirports, so the database file does not exist; the second call must not add a second
    // line.
    void missingAirportTableSaidOncePerReason()
    {
        App a;
        a.start({}); // no data/p3d_data.db
        a.cycle->LoadNearbyAirports();
        QTRY_COMPARE(a.view.journalLines().size(), 1);
        QVERIFY(a.view.journalLines().front().startsWith(
            QStringLiteral("Aéroports proches indisponibles : ")));
        a.cycle->LoadNearbyAirports();
        a.pool.waitForDone(10000);
        QTest::qWait(50);
        QCOMPARE(a.view.journalLines().size(), 1);
    }

    // A database made before runways and frequencies were kept: the airports come as before,
    // and the journal list says once what is missing.
    void databaseWithoutRunwaysSaidOnce()
    {
        // The fixture is built whole, then its runway_end table is dropped to make an older
        // database.
        App a;
        a.withAirports();
        {
            auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
            db.setDatabaseName(a.dir.filePath(QStringLiteral("data/p3d_data.db")));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("DROP TABLE runway_end")));
            // The query is released before the connection closes.
            q = QSqlQuery();
            db.close();
        }
        // The connection is removed only after db and q left the scope above, so nothing still
        // uses it.
        QSqlDatabase::removeDatabase(QStringLiteral("old"));
        a.start({});
        a.cycle->LoadNearbyAirports();
        QTRY_VERIFY_WITH_TIMEOUT(a.tables.TabAirports.size() > 0, 10000);
        QTRY_COMPARE(a.view.journalLines().size(), 1);
        QCOMPARE(a.view.journalLines().front(),
                 QStringLiteral("Pistes des aéroports non disponibles : la base des aéroports ne "
                                "les contient pas (reconstruisez data/p3d_data.db)"));
        a.cycle->LoadNearbyAirports();
        a.pool.waitForDone(10000);
        QTest::qWait(50);
        QCOMPARE(a.view.journalLines().size(), 1);
        // The frequencies are there: LFLL's ATIS is kept for its details.
        const auto lfll = a.tables.airportFacilities.value(QStringLiteral("LFLL"));
        QVERIFY(lfll);
        QVERIFY(!lfll->runways);
        QCOMPARE(lfll->frequencies.size(), std::size_t(1));
    }
};

// Runs without a GUI; the event loop is still needed for the spies, waits and network replies.
QTEST_GUILESS_MAIN(TestJournalCycle)
#include "tst_journal_cycle.moc"

// "Charger mon dernier plan SimBrief" against a loopback HTTPS server playing SimBrief's fetcher,
// with certificate checks: the hand-written Lyon to Heathrow plan shown as a file's plan is
// (rows, route line, distances and progress, the web view's plan), each answer that gives no
// plan leaving the plan on show as it was, a server that does not answer, and the kept plan
// standing in when SimBrief is out of reach.
#include "../../unit/app/AppFixture.h"
#include "JournaldCertificates.h"
#include "LoopbackHttpsServer.h"
#include "SimbriefSamples.h"

#include "skelvane/app/FlightPlanCommands.h"
#include "skelvane/app/SimbriefLoader.h"
#include "skelvane/flightplan/IniFile.h"
#include "skelvane/map/Map.h"
#include "skelvane/web/StateCollector.h"

#include <QSignalSpy>
#include <QtTest>

using namespace skelvane;
using namespace skelvane::testing;
using app::SimbriefOutcome;

namespace {

// Used in three places: the loader's timeout, three times over (60000 ms) as the wait for an
// outcome in fetch(), and as the limit for the polling waits in the tests.
constexpr int kWaitMs = 20000;

} // namespace

// Lets a whole server answer be a QTest data column, which
// answersWithoutAPlanLeaveThePlanOnShow_data needs.
Q_DECLARE_METATYPE(LoopbackHttpsServer::Answer)

class TestSimbriefFetch : public QObject
{
    Q_OBJECT

    QTemporaryDir m_certs;
    // Filled once by initTestCase and reused as the good answer, as the expected bytes of the kept
    // file, and as the source of the truncated and cut answers.
    QByteArray m_sample;

    // A started application whose param.ini names the pilot and the fetcher at `port`.
    struct Program
    {
        // Gives the program directory that param.ini, the .pln file and the kept SimBrief copy are
        // written into, and supplies the connected application.
        AppFixture fixture;
        // Stays null until the constructor takes it from fixture.connected(). Every helper below
        // dereferences it.
        app::Application* app = nullptr;

        Program(quint16 port, const QString& caFile)
        {
            QFile ini(fixture.programDir() + QStringLiteral("/param.ini"));
            // qFatal stops the whole run, not just this test, because a constructor cannot use
            // QVERIFY.
            if (!ini.open(QIODevice::WriteOnly)) {
                qFatal("cannot write param.ini");
            }
            // CRLF line ends, and PilotId 123456 becomes the userid in the request target and the
            // Pilot ID quoted in the unknown-user message.
            ini.write(QStringLiteral("[SIMBRIEF]\r\nPilotId=123456\r\nFetcherUrl=https://"
                                     "localhost:%1/api/xml.fetcher.php\r\nCaFile=%2\r\n")
                          .arg(port)
                          .arg(caFile)
                          .toUtf8());
            ini.close();
            app = &fixture.connected();
            // The default wait for every test. aServerThatDoesNotAnswer shortens it afterwards.
            loader().setTimeout(kWaitMs);
        }
        app::SimbriefLoader& loader() { return app->simbriefLoader(); }
        app::FlightPlanCommands& plans() { return app->flightPlanCommands(); }
        QString keptFile() const
        {
            return fixture.programDir() + QStringLiteral("/log/simbrief-latest.xml");
        }
        // Dereferences without a check, so it needs the map to hold a line for FlightPlanLine().
        // The tests call it only after a plan has been shown or loaded.
        const map::Line& line() { return *app->map().line(plans().FlightPlanLine()); }
        // The spy is made before loadLatest() so an outcome emitted during the call itself is not
        // missed. takeFirst() removes it, so each call reads its own outcome. A missing outcome
        // aborts the run with qFatal.
        SimbriefOutcome fetch()
        {
            QSignalSpy finished(&loader(), &app::SimbriefLoader::finished);
            loader().loadLatest();
            if (!finished.wait(3 * kWaitMs)) {
                qFatal("no outcome");
            }
            return finished.takeFirst().at(0).value<SimbriefOutcome>();
        }
        // A .pln of three waypoints, shown.
        void showFilePlan()
        {
            // Three waypoints, so the tests can tell this plan from the sample one by its three
            // rows and the caption " AAA" of its first row.
            plans().flightPlanChosen(fixture.writePlan(QStringLiteral("before.pln"),
                                                       {{QStringLiteral("AAA"), 45.0, 4.0},
                                                        {QStringLiteral("BBB"), 45.5, 4.5},
                                                        {QStringLiteral("CCC"), 46.0, 5.0}}));
        }
    };

    // Lives in m_certs, so it only exists after makeJournaldCertificates has run in initTestCase.
    QString caFile() const { return m_certs.filePath(QStringLiteral("ca.pem")); }

    // A new server for each test, so requests and counts never carry over between tests.
    std::unique_ptr<LoopbackHttpsServer> startServer()
    {
        auto server = LoopbackHttpsServer::listeningWith(m_certs.path());
        if (!server) {
            qFatal("cannot serve on loopback");
        }
        return server;
    }

    // The plan shown is the hand-written one, row by row and point by point.
    static void verifySamplePlan(Program& p)
    {
        // Checks the flags, the list and panel visibility, the row count, the line's point count,
        // visibility and colour (170, 0, 170), then each row's caption and altitude (a waypoint at
        // 35000 must read "35000ft") and each point's position. Rows 1 and 5 are checked for their
        // route detail. The header is only compared up to the last " · ", so both a fresh fetch
        // and a kept plan, whose header ends with its date, pass.
        const QVector<SampleWaypoint>& want = simbriefSampleWaypoints();
        const app::FlightPlanView& view = p.plans().view();
        QVERIFY(p.plans().flags().FlightPlanLoaded);
        QVERIFY(view.listVisible && view.panelVisible);
        QCOMPARE(view.rows.size(), want.size());
        QCOMPARE(qsizetype(p.line().points.size()), want.size());
        QVERIFY(p.line().visible);
        QCOMPARE(p.line().color, QColor(170, 0, 170));
        for (qsizetype i = 0; i < want.size(); ++i) {
            QCOMPARE(view.rows[i].caption, sampleCaption(want[i]));
            QCOMPARE(view.rows[i].altitudeText,
                     QString::number(want[i].altitudeFeet) + QStringLiteral("ft"));
            QVERIFY(qFuzzyCompare(p.line().points[i].lat, want[i].lat));
            QVERIFY(qFuzzyCompare(p.line().points[i].lon, want[i].lon));
        }
        QCOMPARE(view.rows[1].detail, QStringLiteral("SID MOLU5N \u00b7 CLB"));
        QCOMPARE(view.rows[5].detail, QStringLiteral("UN869 \u00b7 CRZ"));
        QVERIFY2(view.header.startsWith(QStringLiteral(
                     "AFR1234 \u00b7 A320 F-HBNA \u00b7 LFLL \u2192 EGLL \u00b7 FL350 \u00b7 ")),
                 qPrintable(view.header));
    }

private slots:
    void initTestCase()
    {
        // Needed so value<SimbriefOutcome>() can take the outcome out of the spy's QVariant in
        // fetch().
        qRegisterMetaType<SimbriefOutcome>();
        // Returns an empty string on success and a description on failure. The CA file it makes is
        // the one given to Program.
        const QString certsError = makeJournaldCertificates(m_certs.path());
        QVERIFY2(certsError.isEmpty(), qPrintable(certsError));
        m_sample = fileBytes(simbriefSample());
        QVERIFY(!m_sample.isEmpty());
    }

    // A fetched plan must replace the three-point file plan in every view a file plan reaches: the
    // rows, the map line, the journal, the web state and the progress labels.
    void latestPlanShownAsAFilePlanIs()
    {
        const auto server = startServer();
        // Status 200 with the sample as the body.
        server->get = {200, -1, m_sample};
        Program p(server->serverPort(), caFile());
        p.showFilePlan();

        const SimbriefOutcome outcome = p.fetch();
        QVERIFY2(outcome.loaded && !outcome.fromKeptCopy, qPrintable(outcome.message));
        QVERIFY2(outcome.message.isEmpty(), qPrintable(outcome.message));
        // Exactly one request, so the loader does not retry or send a second request after a good
        // answer.
        QCOMPARE(server->requests.size(), 1);
        const LoopbackHttpsServer::Request& request = server->requests.first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/api/xml.fetcher.php?userid=123456"));
        // The key is lower case, matching the header name as the server records it.
        QVERIFY(request.headers.value("user-agent").startsWith("Skelvane/"));
        verifySamplePlan(p);
        // The answer is kept as it came, and the journal list says what was loaded.
        QCOMPARE(fileBytes(p.keptFile()), m_sample);
        // The newest journal line is first. It must name the call sign, the two airports and the
        // point count.
        QVERIFY2(p.app->view().journalLines().first().startsWith(
                     QStringLiteral("SimBrief : AFR1234 LFLL \u2192 EGLL charg\u00e9 (23 points")),
                 qPrintable(p.app->view().journalLines().first()));

        // The web view shows the same waypoints.
        const web::GatheredState state = web::StateCollector({p.app->tables(),
                                                              p.app->map(),
                                                              p.app->view(),
                                                              p.app->flightPlanView(),
                                                              p.app->ownMarker(),
                                                              {}})
                                             .gather();
        // Web state entries are compared by ident and altitude in the same order as the sample.
        const QVector<SampleWaypoint>& want = simbriefSampleWaypoints();
        QCOMPARE(qsizetype(state.plan.size()), want.size());
        for (qsizetype i = 0; i < want.size(); ++i) {
            QCOMPARE(state.plan[std::size_t(i)].id, QLatin1String(want[i].ident));
            QCOMPARE(state.plan[std::size_t(i)].altitude, want[i].altitudeFeet);
        }

        // Progress and distances as for a file: past TRO towards ODIPO, over Troyes.
        const double lat = 48.40;
        // Together with lat above this is a position near TRO, between TRO and ODIPO. With the GPS
        // previous and next ids set to TRO and ODIPO, the app should take sample rows 8 and 9 as
        // the previous and next points.
        const double lon = 3.80;
        simconnect::SIMDATA_STRUCT d = block(lat, lon);
        simconnect::SIMDATA_STRUCT::setText(d.GPS_WP_PREV_ID_SHORT, "TRO");
        simconnect::SIMDATA_STRUCT::setText(d.GPS_WP_NEXT_ID, "ODIPO");
        p.fixture.sendUser(d);
        const qsizetype prev = 8;
        const qsizetype next = 9;
        // Ensures prev and next really name TRO and ODIPO, so a change to the sample fails here
        // and not in the labels below.
        QCOMPARE(QLatin1String(want[prev].ident), QLatin1String("TRO"));
        QCOMPARE(QLatin1String(want[next].ident), QLatin1String("ODIPO"));
        // total adds every leg. remainingLegs adds only the legs from index next onward, starting
        // with ODIPO to the following point. The expected "Rest" is then those legs plus the
        // straight distance from the aircraft to ODIPO.
        double total = 0;
        double remainingLegs = 0;
        for (qsizetype i = 0; i + 1 < want.size(); ++i) {
            const double leg =
                haversineKm(want[i].lat, want[i].lon, want[i + 1].lat, want[i + 1].lon);
            total += leg;
            if (i >= next) {
                remainingLegs += leg;
            }
        }
        // First point to last point, ignoring every point in between.
        const double direct =
            haversineKm(want.first().lat, want.first().lon, want.last().lat, want.last().lon);
        const double toNext = haversineKm(lat, lon, want[next].lat, want[next].lon);
        // panelNm applies the panel's formatting to kilometres, so the expected text uses the same
        // rounding as the app.
        QCOMPARE(p.app->view().totalLabel(),
                 QStringLiteral("Flight Plan : %1 NM").arg(panelNm(total)));
        QCOMPARE(p.app->view().directLabel(),
                 QStringLiteral("Dist direct : %1 NM").arg(panelNm(direct)));
        QCOMPARE(p.app->view().remainingLabel(),
                 QStringLiteral("Rest : %1 NM").arg(panelNm(remainingLegs + toNext)));
        const app::FlightPlanView& view = p.plans().view();
        // Rows before 8 show the plain waypoint image, row 8 the previous image, row 9 the next
        // image, and every row after 9 the after-previous image.
        for (qsizetype i = 0; i < want.size(); ++i) {
            const int image = i < prev    ? app::kRowImageWaypoint
                              : i == prev ? app::kRowImagePrevious
                              : i == next ? app::kRowImageNext
                                          : app::kRowImageAfterPrevious;
            QCOMPARE(view.rows[i].imageIndex, image);
        }
    }

    // Answers that still load a plan but come with a message. Captions start with a space, as the
    // rows show them.
    void plansWithSomethingToSay_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<QString>("saying");

        // With no navlog the plan falls back to the two airports.
        QTest::newRow("no detailed navlog: a direct route")
            << ofpDocument(std::nullopt) << QStringList{u" LFLL"_qs, u" EGLL"_qs}
            << QStringLiteral("plan sans navlog d\u00e9taill\u00e9 : charg\u00e9 en route "
                              "directe de LFLL \u00e0 EGLL");
        // BRAVO's latitude uses a decimal comma, so only BRAVO is dropped and ALPHA stays between
        // the airports.
        QTest::newRow("a fix without a usable position")
            << ofpDocument(ofpFix("ALPHA", "46.5", "4.5", "35000") +
                           ofpFix("BRAVO", "48,0", "3.0", "35000"))
            << QStringList{u" LFLL"_qs, u" ALPHA"_qs, u" EGLL"_qs}
            << QStringLiteral("Point BRAVO laiss\u00e9 de c\u00f4t\u00e9 : latitude \u00ab 48,0 "
                              "\u00bb illisible");
    }

    // No file plan is shown first. The map line must have exactly one point per caption.
    void plansWithSomethingToSay()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, captions);
        QFETCH(QString, saying);
        const auto server = startServer();
        server->get = {200, -1, answer};
        Program p(server->serverPort(), caFile());
        const SimbriefOutcome outcome = p.fetch();
        QVERIFY2(outcome.loaded, qPrintable(outcome.message));
        QVERIFY2(outcome.message.contains(saying), qPrintable(outcome.message));
        // The message must also appear on its own line in the journal, after the "SimBrief : "
        // prefix.
        QVERIFY(p.app->view().journalLines().contains(u"SimBrief : "_qs + saying));
        QStringList shown;
        for (const app::FlightPlanRow& row : p.plans().view().rows) {
            shown << row.caption;
        }
        QCOMPARE(shown, captions);
        QCOMPARE(qsizetype(p.line().points.size()), captions.size());
    }

    // Only the unknown Pilot ID case expects the loader to ask for the identity again.
    void answersWithoutAPlanLeaveThePlanOnShow_data()
    {
        QTest::addColumn<LoopbackHttpsServer::Answer>("answer");
        QTest::addColumn<QString>("saying");
        QTest::addColumn<bool>("asksIdentityAgain");

        // A 400 status with an error body. The message quotes the server's text and the Pilot ID
        // from param.ini.
        QTest::newRow("unknown Pilot ID")
            << LoopbackHttpsServer::Answer{400, -1, ofpError("Error: Unknown UserID")}
            << QStringLiteral("SimBrief ne conna\u00eet pas ce Pilot ID ou nom d'utilisateur "
                              "(\u00ab Error: Unknown UserID \u00bb) : v\u00e9rifiez le "
                              "Pilot ID 123456")
            << true;
        QTest::newRow("no plan generated yet")
            << LoopbackHttpsServer::Answer{400, -1,
                                           ofpError("Error: User has no flight plan on file")}
            << QStringLiteral("aucun plan g\u00e9n\u00e9r\u00e9 sur SimBrief pour ce pilote")
            << false;
        QTest::newRow("not an OFP")
            << LoopbackHttpsServer::Answer{200, -1, "<html><body>Maintenance</body></html>"}
            << QStringLiteral("la r\u00e9ponse n'est pas un plan SimBrief : \u00e9l\u00e9ment "
                              "racine \u00ab html \u00bb")
            << false;
        QTest::newRow("an error page")
            << LoopbackHttpsServer::Answer{404, -1, "<html><body>Not Found</body></html>"}
            << QStringLiteral("r\u00e9ponse HTTP 404 de SimBrief, sans plan") << false;
        // m_sample is filled by initTestCase, which QtTest runs before this data function. Here it
        // is cut to two thirds, so the XML ends before its root closes.
        QTest::newRow("a truncated document")
            << LoopbackHttpsServer::Answer{200, -1, m_sample.left(m_sample.size() * 2 / 3)}
            << QStringLiteral("document coup\u00e9 avant sa fin") << false;
        // A body padded by 9 MiB of text, which must be turned down as over 8 Mo.
        QTest::newRow("an answer larger than any plan")
            << LoopbackHttpsServer::Answer{200, -1,
                                           ofpDocument(std::nullopt,
                                                       "<text><plan_html>" +
                                                           QByteArray(9 * 1024 * 1024, 'x') +
                                                           "</plan_html></text>")}
            << QStringLiteral("r\u00e9ponse de plus de 8 Mo") << false;
        QTest::newRow("an answer cut by the server")
            << LoopbackHttpsServer::Answer{200, -1, m_sample, false, m_sample.size() / 2}
            << QStringLiteral("r\u00e9ponse de SimBrief interrompue") << false;
    }

    // Copies of the table, view and line points are taken before the fetch, so the comparisons
    // after it prove that the failed answer changed none of them.
    void answersWithoutAPlanLeaveThePlanOnShow()
    {
        QFETCH(LoopbackHttpsServer::Answer, answer);
        QFETCH(QString, saying);
        QFETCH(bool, asksIdentityAgain);
        const auto server = startServer();
        server->get = answer;
        Program p(server->serverPort(), caFile());
        p.showFilePlan();
        const flightplan::FlightPlanTable table = p.app->tables().TabFlightPlan;
        const app::FlightPlanView view = p.plans().view();
        const std::vector<core::GeoPoint> points = p.line().points;

        const SimbriefOutcome outcome = p.fetch();
        QVERIFY(!outcome.loaded);
        QVERIFY2(outcome.message.contains(saying), qPrintable(outcome.message));
        QVERIFY(outcome.message.endsWith(QStringLiteral("le plan affich\u00e9 ne change pas")));
        // The outcome message is also the newest journal line, word for word.
        QCOMPARE(p.app->view().journalLines().first(), outcome.message);
        QCOMPARE(p.loader().needsIdentity(), asksIdentityAgain);
        // Nothing of the plan on show is lost, and nothing is kept from the answer.
        QCOMPARE(p.app->tables().TabFlightPlan.size(), table.size());
        for (qsizetype i = 0; i < table.size(); ++i) {
            QCOMPARE(p.app->tables().TabFlightPlan[i].ICAO, table[i].ICAO);
        }
        QCOMPARE(p.plans().view(), view);
        QCOMPARE(p.line().points, points);
        QVERIFY(p.line().visible);
        // A failed answer must not become the kept copy. Otherwise a later offline fetch would
        // fall back to it.
        QVERIFY(!QFile::exists(p.keptFile()));
    }

    // The server accepts the connection and never answers. The loader must give up on its own
    // timeout.
    void aServerThatDoesNotAnswer()
    {
        const auto server = startServer();
        server->get.silent = true;
        Program p(server->serverPort(), caFile());
        p.showFilePlan();
        const app::FlightPlanView view = p.plans().view();
        // Set after construction, so it replaces kWaitMs. The message is expected to read 2 s for
        // this 1500 ms.
        p.loader().setTimeout(1500);
        QElapsedTimer elapsed;
        elapsed.start();
        const SimbriefOutcome outcome = p.fetch();
        QVERIFY(!outcome.loaded);
        QVERIFY2(outcome.message.contains(
                     QStringLiteral("SimBrief n'a pas r\u00e9pondu en 2 s, et aucun plan SimBrief "
                                    "n'a \u00e9t\u00e9 gard\u00e9")),
                 qPrintable(outcome.message));
        QCOMPARE(p.plans().view(), view);
        // Exactly one GET reached the server, so the loader does not retry after a timeout.
        QCOMPARE(server->count("GET"), 1);
    }

    // A good fetch leaves a kept copy. Later fetches with no server fall back to it, and a damaged
    // copy is reported.
    void keptPlanStandsInOutOfReach()
    {
        auto server = startServer();
        server->get = {200, -1, m_sample};
        const quint16 port = server->serverPort();
        Program p(port, caFile());
        QVERIFY(p.fetch().loaded);
        QVERIFY(QFile::exists(p.keptFile()));

        // SimBrief gone: the plan kept from the last fetch replaces a file's plan, with its
        // date.
        server.reset();
        p.showFilePlan();
        QCOMPARE(p.plans().view().rows.size(), 3);
        const SimbriefOutcome outcome = p.fetch();
        QVERIFY2(outcome.loaded && outcome.fromKeptCopy, qPrintable(outcome.message));
        // The sample's time is given in UTC and converted to local time, so the expected text
        // matches whatever zone the test machine is in.
        const QString date = QDateTime(QDate(2024, 3, 12), QTime(14, 5), Qt::UTC)
                                 .toLocalTime()
                                 .toString(QStringLiteral("dd/MM/yyyy '\u00e0' HH:mm"));
        QVERIFY2(outcome.message.contains(QStringLiteral("plan gard\u00e9 du ") + date),
                 qPrintable(outcome.message));
        QVERIFY2(outcome.message.contains(QStringLiteral("pas de r\u00e9seau ou SimBrief "
                                                         "injoignable")),
                 qPrintable(outcome.message));
        verifySamplePlan(p);
        QVERIFY(p.plans().view().header.endsWith(QStringLiteral("plan gard\u00e9 du ") + date));

        // A kept file that no longer reads is said so, and the plan on show stays.
        QFile kept(p.keptFile());
        QVERIFY(kept.open(QIODevice::WriteOnly | QIODevice::Truncate));
        kept.write(m_sample.left(100));
        kept.close();
        const SimbriefOutcome broken = p.fetch();
        QVERIFY(!broken.loaded);
        QVERIFY2(broken.message.contains(QStringLiteral("le plan gard\u00e9 est illisible")),
                 qPrintable(broken.message));
        // The plan on show is still the kept one loaded just before.
        verifySamplePlan(p);
    }

    // A file plan chosen while a fetch is in flight must win over the fetch's late answer.
    void aLaterLoadWins()
    {
        // The pilot picks a file while SimBrief is slow to answer: the file's plan stays.
        const auto server = startServer();
        server->get = {200, -1, m_sample};
        // The answer is held back for 1500 ms so the file can be chosen while the request is
        // pending.
        server->get.delayMs = 1500;
        Program p(server->serverPort(), caFile());
        QSignalSpy finished(&p.loader(), &app::SimbriefLoader::finished);
        p.loader().loadLatest();
        // Waits until the request has reached the server, so the file is chosen after the fetch
        // started and not before it.
        QTRY_COMPARE_WITH_TIMEOUT(server->count("GET"), 1, kWaitMs);
        p.showFilePlan();
        QVERIFY(finished.wait(kWaitMs));
        const auto outcome = finished.takeFirst().at(0).value<SimbriefOutcome>();
        QVERIFY(!outcome.loaded);
        QVERIFY2(outcome.message.contains(QStringLiteral("apr\u00e8s un autre chargement")),
                 qPrintable(outcome.message));
        QCOMPARE(p.plans().view().rows.size(), 3);
        QCOMPARE(p.plans().view().rows[0].caption, QStringLiteral(" AAA"));
    }

    // An empty CaFile leaves the test CA unknown, so the TLS check must fail before any request is
    // made.
    void anUntrustedServerIsRefused()
    {
        // The same server, but the program trusts only the system's authorities.
        const auto server = startServer();
        server->get = {200, -1, m_sample};
        Program p(server->serverPort(), QString());
        const SimbriefOutcome outcome = p.fetch();
        QVERIFY(!outcome.loaded);
        QVERIFY2(
            outcome.message.contains(QStringLiteral("certificat du serveur SimBrief refus\u00e9")),
            qPrintable(outcome.message));
        QVERIFY(p.app->tables().TabFlightPlan.isEmpty());
        // No GET arrived, so nothing was sent over a connection that was refused.
        QCOMPARE(server->count("GET"), 0);
    }
};

QTEST_MAIN(TestSimbriefFetch)
#include "tst_simbrief_fetch.moc"

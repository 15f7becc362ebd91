// The program end to end, offscreen: the application core and its window against the real
// simulator emulator and the real journal server, started here on loopback. Connection, the
// scenario's traffic on the map, the top bar in its formats, the pilot's latest SimBrief plan
// from a loopback server playing SimBrief's fetcher, a journal stored by the server, a second
// user on the map with its route line, and the emulator stopped and started again.
#include "JournaldCertificates.h"
#include "skelvane/app/Application.h"
#include "skelvane/app/SimbriefLoader.h"
#include "skelvane/journal/JournalServerAddress.h"
#include "skelvane/map/Map.h"
#include "skelvane/ui/FlightPlanPanel.h"
#include "skelvane/ui/MainWindow.h"
#include "skelvane/ui/OptionsPanel.h"
#include "skelvane/ui/TopBar.h"

#include "../../unit/journald/UploadFixture.h"
#include "FixtureDb.h"
#include "ListeningPort.h"
#include "LoopbackHttpsServer.h"
#include "SimbriefSamples.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace skelvane;
using TopLabel = app::ViewState::TopLabel;

namespace {

constexpr int kConnectMs = 20000;
// The journal cycle runs every sixteen seconds or so once connected.
constexpr int kJournalMs = 60000;

void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

class TestProgramEndToEnd : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_program; // the program's folder
    QProcess m_sim;
    QProcess m_server;
    int m_simPort = 0;
    int m_serverPort = 0;
    std::unique_ptr<testing::LoopbackHttpsServer> m_simbrief; // SimBrief's fetcher
    bool m_simStarted = false; // the scenario's "SimStart" came (its flight's plan loaded)
    std::unique_ptr<app::Application> m_app;
    std::unique_ptr<ui::MainWindow> m_window;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    bool startSim(int port)
    {
        m_sim.setProgram(QStringLiteral(SKELVANE_BIN_DIR "/skelvane-sim"));
        m_sim.setArguments({QStringLiteral("--port"), QString::number(port),
                            QStringLiteral("--scenario"),
                            QStringLiteral(SKELVANE_SOURCE_DIR "/tools/sim/scenarios/lyon.json"),
                            QStringLiteral("--flight-folder"), path(QStringLiteral("LocalState"))});
        m_sim.start();
        m_simPort = testing::waitListening(m_sim);
        return m_simPort > 0;
    }

    qint64 storedJournals()
    {
        const QString name = QStringLiteral("e2e-journald");
        qint64 count = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path(QStringLiteral("journal.db")));
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (db.open()) {
                QSqlQuery query(QStringLiteral("SELECT COUNT(*) FROM journal"), db);
                if (query.next()) {
                    count = query.value(0).toLongLong();
                }
            }
        }
        QSqlDatabase::removeDatabase(name);
        return count;
    }

    const app::ViewState& view() { return m_app->view(); }

    // Markers whose label holds a text.
    int markersLabelled(const QString& text)
    {
        int found = 0;
        for (const core::MarkerHandle h : m_app->map().markers()) {
            const map::Marker* marker = m_app->map().marker(h);
            found += marker && marker->visible && marker->description.contains(text) ? 1 : 0;
        }
        return found;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_program = path(QStringLiteral("program"));
        QVERIFY(QDir().mkpath(m_program + QStringLiteral("/data")));
        QVERIFY(QDir().mkpath(path(QStringLiteral("LocalState"))));
        // The fixture's airports around Lyon are enough for the routes drawn here.
        const QString db = testing::buildFixtureAirportDb(m_program + QStringLiteral("/data"));
        QCOMPARE(db, m_program + QStringLiteral("/data/p3d_data.db"));

        const QString certsError = testing::makeJournaldCertificates(path(QStringLiteral("certs")));
        QVERIFY2(certsError.isEmpty(), qPrintable(certsError));
        QVERIFY(writeFile(path(QStringLiteral("server.ini")),
                          "[server]\naddress=127.0.0.1\nport=0\ncertificate=certs/server.pem\n"
                          "key=certs/server.key\nthreads=4\n[storage]\ndatabase=journal.db\n"
                          "[privacy]\npseudonym_secret=end-to-end-test-secret\n"));
        m_server.setProgram(QStringLiteral(SKELVANE_BIN_DIR "/skelvane-journald"));
        m_server.setArguments({QStringLiteral("--config"), path(QStringLiteral("server.ini"))});
        m_server.start();
        m_serverPort = testing::waitListening(m_server);
        QVERIFY(m_serverPort > 0);
        QVERIFY(startSim(0));
        m_simbrief = testing::LoopbackHttpsServer::listeningWith(path(QStringLiteral("certs")));
        QVERIFY(m_simbrief);
        m_simbrief->get = {200, -1, testing::fileBytes(testing::simbriefSample())};
        QVERIFY(!m_simbrief->get.body.isEmpty());

        QVERIFY(writeFile(m_program + QStringLiteral("/SimConnect.cfg"),
                          "[SimConnect]\nProtocol=Ipv4\nAddress=127.0.0.1\nPort=" +
                              QByteArray::number(m_simPort) + "\n"));
        QVERIFY(writeFile(m_program + QStringLiteral("/param.ini"),
                          "[SIMULATOR]\nLocalState=" + path(QStringLiteral("LocalState")).toUtf8() +
                              "\n[JOURNAL]\nServerHost=127.0.0.1\nServerPort=" +
                              QByteArray::number(m_serverPort) +
                              "\nCaFile=" + path(QStringLiteral("certs/ca.pem")).toUtf8() +
                              "\n[TILES]\nOffline=1\n[SIMBRIEF]\nPilotId=123456\n"
                              "FetcherUrl=https://localhost:" +
                              QByteArray::number(m_simbrief->serverPort()) +
                              "/api/xml.fetcher.php\nCaFile=" +
                              path(QStringLiteral("certs/ca.pem")).toUtf8() + "\n"));

        app::ApplicationOptions options;
        options.programDir = m_program;
        options.tileCacheFolder = path(QStringLiteral("tiles"));
        m_app = std::make_unique<app::Application>(std::move(options));
        QVERIFY2(m_app->start(), qPrintable(m_app->view().startupMessage()));
        m_window = std::make_unique<ui::MainWindow>(m_app->view(), *m_app, m_app->map(),
                                                    m_app->tileLayer(), m_app->tileEndpoints(),
                                                    m_app->ownMarker());
        m_window->attachSimbrief(m_app->simbriefLoader());
        connect(&m_app->view(), &app::ViewState::journalLineInserted, this,
                [this](const QString& line) {
                    m_simStarted = m_simStarted ||
                                   line == QStringLiteral("Changement nouvelle configuration ...");
                });
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanupTestCase()
    {
        if (m_window) {
            m_window->close();
        }
        m_window.reset();
        m_app.reset();
        stop(m_sim);
        stop(m_server);
    }

    void connectsAndShowsTheTraffic()
    {
        QTRY_COMPARE_WITH_TIMEOUT(view().statusPanel(0), QStringLiteral("Connected"), kConnectMs);
        QCOMPARE(m_window->statusPanel(0)->text(), QStringLiteral("Connected"));
        // The scenario's 66 aircraft less the two the map ignores, and the own aircraft.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->map().markerCount() >= 60, kConnectMs);
    }

    void topBarInItsFormats()
    {
        const struct
        {
            TopLabel label;
            const char* pattern;
        } formats[] = {
            {TopLabel::Label1, "^   ATC: .* \".*\"   ID: \\S+$"},
            {TopLabel::Label2, "^   ETA \\d\\d.\\d\\d   [NS]\\d\\d\u00b0\\d\\d'\\d\\d'' "
                               "[EW]\\d{3}\u00b0\\d\\d'\\d\\d''$"},
            {TopLabel::Label3, "^   ALT -?\\d+ft   GS \\d+Kts$"},
            {TopLabel::Label5, "^  \\S"},
        };
        for (const auto& f : formats) {
            const QRegularExpression format(QString::fromUtf8(f.pattern));
            QTRY_VERIFY2_WITH_TIMEOUT(format.match(view().label(f.label)).hasMatch(),
                                      qPrintable(view().label(f.label)), kConnectMs);
            QCOMPARE(m_window->topBar()->label(f.label)->text(), view().label(f.label));
        }
        // While connected the count panel reads "Rx " and the count ("Rx: %6d" is the idle text).
        QVERIFY(QRegularExpression(QStringLiteral("^Rx \\d+$"))
                    .match(view().statusPanel(1))
                    .hasMatch());
    }

    void latestSimbriefPlanLoadedAndDrawn()
    {
        // The plan menu's entry, as the pilot picks it: the plan replaces the one the simulator
        // loaded when its flight started (which would replace any plan shown before).
        QTRY_VERIFY_WITH_TIMEOUT(m_simStarted, kConnectMs);
        m_window->optionsPanel()->simbriefPlanAction()->trigger();
        const QVector<testing::SampleWaypoint>& want = testing::simbriefSampleWaypoints();
        const QTableWidget* list = m_window->flightPlanPanel()->waypointList();
        QTRY_COMPARE_WITH_TIMEOUT(list->rowCount(), int(want.size()), kConnectMs);
        QTRY_VERIFY(m_window->flightPlanPanel()->isVisible());
        QCOMPARE(m_simbrief->count("GET"), 1);
        for (int row = 0; row < list->rowCount(); ++row) {
            QCOMPARE(list->item(row, 0)->text(), testing::sampleCaption(want[row]));
        }
        QVERIFY(m_window->flightPlanPanel()->planCaption()->toolTip().startsWith(
            QStringLiteral("AFR1234")));
        const map::Line* line = m_app->map().line(m_app->flightPlanCommands().FlightPlanLine());
        QVERIFY(line && line->visible);
        QCOMPARE(qsizetype(line->points.size()), want.size());
        QCOMPARE(line->points.back().lat, want.last().lat);
        // The distances as the next aircraft record writes them (the scenario's GPS always names
        // a previous waypoint, and a load forgets the last one).
        double total = 0;
        for (qsizetype i = 0; i + 1 < want.size(); ++i) {
            total +=
                testing::haversineKm(want[i].lat, want[i].lon, want[i + 1].lat, want[i + 1].lon);
        }
        QTRY_COMPARE_WITH_TIMEOUT(
            view().totalLabel(), QStringLiteral("Flight Plan : %1 NM").arg(testing::panelNm(total)),
            kConnectMs);

        // A picture of the window with the plan, for the eyes (and the README when asked).
        QTest::qWait(500);
        const QImage shot = m_window->grab().toImage();
        QCOMPARE(shot.size(), m_window->size() * shot.devicePixelRatio());
        const QString folder = qEnvironmentVariable("SKELVANE_SCREENSHOT_DIR", m_dir.path());
        QVERIFY(shot.save(QDir(folder).filePath(QStringLiteral("window-simbrief-plan.png"))));
    }

    void journalStoredAndAnotherUserShown()
    {
        QTRY_VERIFY_WITH_TIMEOUT(storedJournals() >= 1, kJournalMs);

        // A second user near Lyon, flying from Bron to Grenoble, posts its journal; the program's
        // next answer lists it, and the map shows it with its route line.
        journal::JournalSettings settings;
        settings.serverHost = QStringLiteral("127.0.0.1");
        settings.serverPort = m_serverPort;
        settings.caFile = path(QStringLiteral("certs/ca.pem"));
        const int linesBefore = static_cast<int>(m_app->map().lineCount());
        QNetworkAccessManager nam;
        const auto post = [&] {
            const auto upload =
                testing::makeUpload(QStringLiteral("OTHER-PC"), QStringLiteral("other"), 45.60,
                                    5.00, QStringLiteral("F-PLYR"));
            QNetworkRequest request(journal::journalServerUrl(settings, upload.target));
            request.setSslConfiguration(journal::journalTlsConfiguration(settings).value());
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/xml"));
            QNetworkReply* reply = nam.post(request, upload.body);
            QSignalSpy done(reply, &QNetworkReply::finished);
            const bool finished = reply->isFinished() || done.wait(10000);
            reply->deleteLater();
            return finished && reply->error() == QNetworkReply::NoError;
        };
        QVERIFY(post());
        // Players older than a minute are dropped by the server: post again while waiting.
        QDeadlineTimer deadline(kJournalMs);
        QElapsedTimer sincePost;
        sincePost.start();
        while (markersLabelled(QStringLiteral("F-PLYR")) == 0 && !deadline.hasExpired()) {
            if (sincePost.elapsed() > 20000) {
                QVERIFY(post());
                sincePost.restart();
            }
            QTest::qWait(200);
        }
        QCOMPARE(markersLabelled(QStringLiteral("F-PLYR")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(static_cast<int>(m_app->map().lineCount()) > linesBefore,
                                 kJournalMs);
    }

    void reconnectsAfterTheSimulatorComesBack()
    {
        const int port = m_simPort;
        stop(m_sim);
        QTRY_COMPARE_WITH_TIMEOUT(view().statusPanel(0), QStringLiteral("Not Connected"),
                                  kConnectMs);
        QCOMPARE(m_window->statusPanel(0)->text(), QStringLiteral("Not Connected"));
        QVERIFY(startSim(port));
        QTRY_COMPARE_WITH_TIMEOUT(view().statusPanel(0), QStringLiteral("Connected"), kConnectMs);
    }

    void closesCleanly()
    {
        QVERIFY(m_window->close());
        m_window.reset();
        m_app.reset(); // joins what it started; a thread left running fails the sanitizer runs
        QVERIFY(m_sim.state() == QProcess::Running);
    }
};

QTEST_MAIN(TestProgramEndToEnd)
#include "tst_program_end_to_end.moc"

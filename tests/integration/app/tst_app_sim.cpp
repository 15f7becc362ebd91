// The application core against the real emulator over loopback, the Lyon scenario with its 66
// AI aircraft: connection, per-second data, traffic in every state, the four system events and
// the custom flight they bring, the emulator killed and started again, and its QUIT; then a
// long pause that must not end the link and an emulator that hangs, which must; and a
// simulator that refuses two of the data and lets a request by type replace the user
// aircraft's periodic request when their ids are the same; and, with no SimConnect.cfg, the
// simulator found on its local pipe (a relay in front of the emulator), then through the port
// the registry publishes, then not at all; and a landing at Lyon flown by the emulator, whose
// frame-rate samples are checked against its own physics. And the flight log: the Lyon flight,
// first seen in the air, kept in log/logbook.db from Lyon with the distance its records cover
// once the simulator loads another flight.
#include "FixtureDb.h"
#include "PipeRelay.h"
#include "SimbriefSamples.h"

#include "skelvane/app/Application.h"
#include "skelvane/app/FlightLog.h"
#include "skelvane/app/LandingStream.h"
#include "skelvane/app/SimConnection.h"
#include "skelvane/app/SimMessages.h"
#include "skelvane/core/Geo.h"
#include "skelvane/logbook/Landing.h"
#include "skelvane/logbook/LogStore.h"
#include "skelvane/map/Map.h"
#include "skelvane/simconnect/LandingData.h"
#include "skelvane/simconnect/NetClient.h"
#include "skelvane/tracking/TrackingTables.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace skelvane;
using Label = app::ViewState::TopLabel;

namespace {

// Every colour of the traffic state table.
const QList<QColor> kStateColours{
    QColor(0x00, 0x80, 0x00), QColor(0x88, 0x88, 0xAA), QColor(0xFF, 0xFF, 0x00),
    QColor(0x00, 0x80, 0x80), QColor(0xC0, 0xDC, 0xC0), QColor(0xFF, 0x00, 0xFF),
    QColor(0x00, 0xFF, 0x00), QColor(0x80, 0x80, 0x00), QColor(0xFF, 0x00, 0x00),
    QColor(0xA6, 0xCA, 0xF0), QColor(0x00, 0x00, 0xFF), QColor(0xFF, 0xFF, 0xFF),
    QColor(0xFF, 0xFB, 0xF0)};

// The emulator as a separate program, so that it can be killed.
class Emulator
{
public:
    bool start(const QString& scenario, const QString& flightFolder, quint16 port,
               const QStringList& more = {})
    {
        m_process.start(QStringLiteral(SKELVANE_BIN_DIR "/skelvane-sim"),
                        QStringList{QStringLiteral("--port"), QString::number(port),
                                    QStringLiteral("--scenario"), scenario,
                                    QStringLiteral("--flight-folder"), flightFolder,
                                    QStringLiteral("--tick-ms"), QStringLiteral("100")} +
                            more);
        if (!m_process.waitForStarted(5000)) {
            return false;
        }
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && !output().contains('\n')) {
            m_process.waitForReadyRead(100);
        }
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)\n"))
                .match(QString::fromUtf8(m_output));
        m_port = m.hasMatch() ? static_cast<quint16>(m.captured(1).toUInt()) : 0;
        return m_port != 0;
    }
    // What it printed so far.
    const QByteArray& output()
    {
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }
    quint16 port() const { return m_port; }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_output;
    quint16 m_port = 0;
};

// The Lyon scenario with other events, written into `dir`; returns its path.
QString lyonWithEvents(const QTemporaryDir& dir, const QJsonArray& events)
{
    QFile lyon(QStringLiteral(SKELVANE_SOURCE_DIR "/tools/sim/scenarios/lyon.json"));
    if (!lyon.open(QIODevice::ReadOnly)) {
        return {};
    }
    QJsonObject scenario = QJsonDocument::fromJson(lyon.readAll()).object();
    scenario[QStringLiteral("events")] = events;
    const QString path = dir.filePath(QStringLiteral("lyon-events.json"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        return {};
    }
    out.write(QJsonDocument(scenario).toJson());
    return path;
}

// SimConnect.cfg in the program folder, pointing at the emulator.
bool writeSimConnectCfg(const QTemporaryDir& dir, quint16 port)
{
    QFile cfg(dir.filePath(QStringLiteral("SimConnect.cfg")));
    if (!cfg.open(QIODevice::WriteOnly)) {
        return false;
    }
    cfg.write(QStringLiteral("[SimConnect]\nProtocol=Ipv4\nAddress=127.0.0.1\nPort=%1\n")
                  .arg(port)
                  .toUtf8());
    return true;
}

// A program's folder with the fixture airport database, and the simulator's LocalState folder.
struct ProgramFolder
{
    QTemporaryDir dir;
    QString flightFolder = dir.filePath(QStringLiteral("LocalState"));

    ProgramFolder()
    {
        QDir(dir.path()).mkpath(QStringLiteral("data"));
        testing::buildFixtureAirportDb(dir.filePath(QStringLiteral("data")));
        QDir().mkpath(flightFolder);
    }

    app::ApplicationOptions options() const
    {
        app::ApplicationOptions o;
        o.programDir = dir.path();
        o.tileCacheFolder = dir.filePath(QStringLiteral("cache"));
        o.environment = QProcessEnvironment();
        return o;
    }
};

} // namespace

class TestAppSim : public QObject
{
    Q_OBJECT
private slots:
    void flightWithTheEmulator();
    void pausedIsAliveFrozenIsLost();
    void refusedDataAndOverwrittenRequests();
    void localPipeThenRegistryThenNothing();
    void landingAtLyon();
    void flightLogWithTheEmulator();
};

void TestAppSim::flightWithTheEmulator()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString programDir = dir.path();
    QDir(programDir).mkpath(QStringLiteral("data"));
    testing::buildFixtureAirportDb(dir.filePath(QStringLiteral("data")));
    const QString flightFolder = dir.filePath(QStringLiteral("LocalState"));
    QDir().mkpath(flightFolder);

    // The Lyon scenario, with the four system events late enough to come after the connection
    // (the emulator counts ticks of 100 ms).
    const QString scenarioPath =
        lyonWithEvents(dir, QJsonArray{QJsonObject{{"t", 40}, {"event", "SimStart"}},
                                       QJsonObject{{"t", 50}, {"event", "Pause"}},
                                       QJsonObject{{"t", 55}, {"event", "Resume"}},
                                       QJsonObject{{"t", 60}, {"event", "SimStop"}}});
    QVERIFY(!scenarioPath.isEmpty());

    auto emulator = std::make_unique<Emulator>();
    QVERIFY(emulator->start(scenarioPath, flightFolder, 0));
    const quint16 port = emulator->port();
    QVERIFY(writeSimConnectCfg(dir, port));
    QFile ini(dir.filePath(QStringLiteral("param.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[SIMULATOR]\nLocalState=%1\n").arg(flightFolder).toUtf8());
    ini.close();

    app::ApplicationOptions options;
    options.programDir = programDir;
    options.tileCacheFolder = dir.filePath(QStringLiteral("cache"));
    options.environment = QProcessEnvironment();
    QStringList journal; // every line ever inserted, oldest first (outlives the application)
    app::Application a(options);
    connect(&a.view(), &app::ViewState::journalLineInserted, this,
            [&journal](const QString& line) { journal << line; });
    QSignalSpy positions(&a, &app::Application::firstUsablePosition);
    QVERIFY(a.start());
    QCOMPARE(a.view().statusPanel(2), u"SimConnect.dll Loaded"_qs);

    QTRY_VERIFY_WITH_TIMEOUT(a.Connected(), 10000);
    QCOMPARE(a.view().statusPanel(0), u"Connected"_qs);
    QVERIFY(journal.contains(u"SimConnect OK"_qs));
    QTRY_VERIFY_WITH_TIMEOUT(emulator->output().contains("client 1 opened: KVR001\n"), 5000);
    QVERIFY(a.SimVersionText().startsWith(u"KittyHawk "_qs));
    QVERIFY(a.ConnectVersionText().startsWith(u"SimConnect "_qs));

    // Per-second data of the user aircraft, then the traffic of every state.
    QTRY_VERIFY_WITH_TIMEOUT(a.hasUserAircraftData(), 5000);
    QCOMPARE(positions.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(a.view().label(Label::Label5), u"  Airbus A320 Neo Air France"_qs,
                              5000);
    QVERIFY(a.view().label(Label::Label1).contains(u"ID: F-HBNA"_qs));
    QVERIFY(a.view().statusPanel(1).startsWith(u"Rx "_qs));
    const auto coloursShown = [&a] {
        QSet<QRgb> seen;
        for (const tracking::AI_STRUCT& e : a.tables().TabAI) {
            seen.insert(a.map().marker(e.Marker)->color.rgb());
        }
        for (const QColor& c : kStateColours) {
            if (!seen.contains(c.rgb())) {
                return false;
            }
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(coloursShown(), 10000);
    // The user's own id and the untitled aircraft never get an entry.
    QCOMPARE(a.tables().TabAI.indexOf(u"F-HBNA"_qs), -1);
    QVERIFY(a.tables().TabAI.size() >= 60);
    QVERIFY(a.tables().TabAI.size() <= 64);
    QVERIFY(!journal.contains(u"STATE_"_qs)); // no state the table does not know

    // The four events, in order; SimStart's custom flight becomes the plan on show.
    QTRY_VERIFY_WITH_TIMEOUT(journal.contains(u"Fin Simulation ..."_qs), 15000);
    const qsizetype start = journal.indexOf(u"Changement nouvelle configuration ..."_qs);
    const qsizetype pause = journal.indexOf(u"Pause Simulation ..."_qs);
    const qsizetype resume = journal.indexOf(u"Resume Simulation ..."_qs);
    const qsizetype stop = journal.indexOf(u"Fin Simulation ..."_qs);
    QVERIFY2(start >= 0 && start < pause && pause < resume && resume < stop,
             qPrintable(journal.join(u" | "_qs)));
    // SimStart wrote the custom flight; the user records load it while no plan is loaded.
    QTRY_VERIFY_WITH_TIMEOUT(a.flightPlanCommands().view().listVisible, 5000);
    QVERIFY(!a.tables().TabFlightPlan.isEmpty());
    QCOMPARE(a.tables().TabFlightPlan.front().ICAO, u"LFLL"_qs);

    // The emulator dies without a word: the link is lost like a QUIT, and attempts go on.
    emulator->process().kill();
    QVERIFY(emulator->process().waitForFinished(5000));
    QTRY_COMPARE_WITH_TIMEOUT(a.connection().state(), app::SimConnection::State::Waiting, 5000);
    QCOMPARE(a.view().journalLines().front(), u"Fin de la boucle !"_qs);
    QCOMPARE(a.view().statusPanel(0), u"Not Connected"_qs);

    emulator = std::make_unique<Emulator>();
    QVERIFY(emulator->start(scenarioPath, flightFolder, port));
    QTRY_VERIFY_WITH_TIMEOUT(a.Connected(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(emulator->output().contains("client 1 opened: KVR001\n"), 5000);
    // A new connection: its first usable position is announced again.
    QTRY_COMPARE_WITH_TIMEOUT(positions.count(), 2, 5000);

    // A polite end: QUIT, then the end of the loop.
    journal.clear();
    emulator->process().terminate();
    QVERIFY(emulator->process().waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(journal.contains(u"Fin de la boucle !"_qs), 5000);
    QCOMPARE(journal.mid(0, 3),
             (QStringList{u"Fermeture du simulateur !"_qs, u"Attente du simulateur de vol ..."_qs,
                          u"Fin de la boucle !"_qs}));
    QVERIFY(emulator->output().contains("client 1 closed: KVR001\n"));
    QCOMPARE(a.view().statusPanel(0), u"Not Connected"_qs);
}

void TestAppSim::pausedIsAliveFrozenIsLost()
{
    const ProgramFolder folder;
    QVERIFY(folder.dir.isValid());
    const QTemporaryDir& dir = folder.dir;
    const QString& flightFolder = folder.flightFolder;
    // Ticks of 100 ms: paused from 2 s to the end, frozen at 10 s. While paused nothing comes
    // unless asked for.
    const QString scenarioPath =
        lyonWithEvents(dir, QJsonArray{QJsonObject{{"t", 20}, {"event", "Pause"}},
                                       QJsonObject{{"t", 100}, {"event", "Freeze"}}});
    QVERIFY(!scenarioPath.isEmpty());
    Emulator emulator;
    QVERIFY(emulator.start(scenarioPath, flightFolder, 0));
    QVERIFY(writeSimConnectCfg(dir, emulator.port()));

    app::ApplicationOptions options = folder.options();
    QStringList journal; // before the application, whose end still writes to it
    app::Application a(options);
    connect(&a.view(), &app::ViewState::journalLineInserted, this,
            [&journal](const QString& line) { journal << line; });
    // Much shorter than the pause: without its answers the link would be given up.
    a.connection().setLivenessTimeouts(std::chrono::milliseconds(1000),
                                       std::chrono::milliseconds(1500));
    QVERIFY(a.start());
    QTRY_VERIFY_WITH_TIMEOUT(a.Connected(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(journal.contains(u"Pause Simulation ..."_qs), 5000);
    QSignalSpy states(&a.connection(), &app::SimConnection::stateChanged);

    // Paused for some 8 s: still connected when the emulator hangs.
    QTRY_VERIFY_WITH_TIMEOUT(emulator.output().contains("frozen\n"), 15000);
    QVERIFY(a.Connected());
    QCOMPARE(states.count(), 0);
    QVERIFY(!journal.contains(u"Fin de la boucle !"_qs));

    // Hung, socket open: given up like any lost link, and attempts go on.
    QTRY_COMPARE_WITH_TIMEOUT(a.connection().state(), app::SimConnection::State::Waiting, 6000);
    QCOMPARE(a.view().statusPanel(0), u"Not Connected"_qs);
    QCOMPARE(a.view().journalLines().mid(0, 2),
             (QStringList{u"Fin de la boucle !"_qs,
                          u"Connexion perdue : le simulateur ne r\u00e9pond plus"_qs}));
    const int attempts = a.connection().attempts();
    QTRY_VERIFY_WITH_TIMEOUT(a.connection().attempts() > attempts, 3000);
    QVERIFY(!a.Connected());
}

void TestAppSim::refusedDataAndOverwrittenRequests()
{
    const ProgramFolder folder;
    QVERIFY(folder.dir.isValid());
    const QTemporaryDir& dir = folder.dir;
    const QString& flightFolder = folder.flightFolder;
    Emulator emulator;
    QVERIFY(emulator.start(QStringLiteral(SKELVANE_SOURCE_DIR "/tools/sim/scenarios/lyon.json"),
                           flightFolder, 0,
                           {QStringLiteral("--refuse"), QStringLiteral("KOHLSMAN SETTING MB"),
                            QStringLiteral("--refuse"), QStringLiteral("ATC AIRLINE"),
                            QStringLiteral("--overwrite-requests")}));
    QVERIFY(writeSimConnectCfg(dir, emulator.port()));

    app::ApplicationOptions options = folder.options();
    QStringList journal; // before the application, whose end still writes to it
    app::Application a(options);
    connect(&a.view(), &app::ViewState::journalLineInserted, this,
            [&journal](const QString& line) { journal << line; });
    QVERIFY(a.start());
    QTRY_VERIFY_WITH_TIMEOUT(a.Connected(), 10000);

    // The simulator said which data it refused; the journal list names them, once each.
    QTRY_VERIFY_WITH_TIMEOUT(a.hasUserAircraftData(), 5000);
    QCOMPARE(journal.count(u"Variable refus\u00e9e par le simulateur : KOHLSMAN SETTING MB:1 "
                           "(laiss\u00e9e vide)"_qs),
             1);
    QCOMPARE(journal.count(
                 u"Variable refus\u00e9e par le simulateur : ATC AIRLINE (laiss\u00e9e vide)"_qs),
             1);
    QCOMPARE(a.messages().refusedData(),
             (QStringList{u"KOHLSMAN SETTING MB:1"_qs, u"ATC AIRLINE"_qs}));

    // The records are read around the missing data: the fields after them are right, the
    // refused ones empty. The scenario's user aircraft is the Lyon departure's A320.
    const simconnect::SIMDATA_STRUCT& user = a.UserAircraftData();
    QCOMPARE(user.title(), std::string("Airbus A320 Neo Air France"));
    QCOMPARE(user.atcAirline(), std::string());
    QCOMPARE(user.kohlsmanSettingMb(), 0.0);
    QCOMPARE(user.atcId(), std::string("F-HBNA"));
    QVERIFY(user.planeLatitude() > 43 && user.planeLatitude() < 46);
    QVERIFY(user.planeLongitude() > 4 && user.planeLongitude() < 6);
    QVERIFY(user.ambientWindVelocity() > 0); // the last datum, read 40 bytes earlier
    QTRY_VERIFY_WITH_TIMEOUT(a.tables().TabAI.size() >= 60, 10000);
    QCOMPARE(a.messages().shortRecords(), 0);

    // The traffic request by type under its own id leaves the user aircraft's periodic
    // request alone: its records keep coming (ten a second here), and the aircraft moves.
    const std::uint64_t records = a.messages().userRecords();
    const double lat = a.UserAircraftData().planeLatitude();
    const double lon = a.UserAircraftData().planeLongitude();
    QTRY_VERIFY_WITH_TIMEOUT(a.messages().userRecords() >= records + 20, 5000);
    QVERIFY(a.UserAircraftData().planeLatitude() != lat ||
            a.UserAircraftData().planeLongitude() != lon);
    QCOMPARE(a.view().statusPanel(0), u"Connected"_qs);

    // The diagnostic a pilot would send says all of it.
    const auto written = a.writeDiagnostic();
    QVERIFY2(written.ok(), written.ok() ? "" : written.error().c_str());
    QCOMPARE(QFileInfo(written.value()).dir().dirName(), u"log"_qs);
    QVERIFY(QFileInfo(written.value()).fileName().startsWith(u"diagnostic-"_qs));
    QFile file(written.value());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString report = QString::fromUtf8(file.readAll());
    const QStringList expected{
        QStringLiteral("Path: network protocol to 127.0.0.1:%1").arg(emulator.port()),
        u"Simulator: KittyHawk 11.0.282174.999"_qs,
        u"Library: SimConnect 11.0.62651.3"_qs,
        u"exception 7 SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, send id "_qs,
        u"(AddToDataDefinition KOHLSMAN SETTING MB:1), parameter 2"_qs,
        u"(AddToDataDefinition ATC AIRLINE), parameter 2"_qs,
        u"  ATC ID = \"F-HBNA\""_qs,
        u"  ATC AIRLINE = \"\""_qs,
        u"  KOHLSMAN SETTING MB:1 = 0"_qs,
        u"SIMOBJECT_DATA/0: "_qs,
        u"SIMOBJECT_DATA_BYTYPE/2: "_qs,
        u"  traffic "_qs,
    };
    for (const QString& line : expected) {
        QVERIFY2(report.contains(line), qPrintable(line + u"\n---\n"_qs + report));
    }
    QCOMPARE(a.view().journalLines().front(),
             u"Diagnostic enregistr\u00e9 : "_qs + QDir::toNativeSeparators(written.value()));
}

void TestAppSim::localPipeThenRegistryThenNothing()
{
    const ProgramFolder folder;
    QVERIFY(folder.dir.isValid());
    const QTemporaryDir& dir = folder.dir;
    const QString& flightFolder = folder.flightFolder;
    Emulator emulator;
    QVERIFY(emulator.start(QStringLiteral(SKELVANE_SOURCE_DIR "/tools/sim/scenarios/lyon.json"),
                           flightFolder, 0));

    // No SimConnect.cfg beside the program: the pipe, then the registry's port, then the
    // default address, looked for again at each attempt.
    const QString pipeName =
        QStringLiteral("skelvane-test-pipe-%1").arg(QCoreApplication::applicationPid());
    std::optional<quint16> registry;
    simconnect::NetClient client(dir.filePath(QStringLiteral("SimConnect.cfg")));
    client.setLocalDiscovery({pipeName, [&registry] { return registry; }});
    PipeRelay relay;
    QVERIFY(relay.listen(pipeName, emulator.port()));

    app::ApplicationOptions options = folder.options();
    options.client = &client;
    QStringList journal; // before the application, whose end still writes to it
    app::Application a(options);
    connect(&a.view(), &app::ViewState::journalLineInserted, this,
            [&journal](const QString& line) { journal << line; });
    QVERIFY(a.start());

    // Through the pipe: the user aircraft and the traffic, and the path said.
    QTRY_VERIFY_WITH_TIMEOUT(a.Connected(), 10000);
    QCOMPARE(client.path(), simconnect::ConnectionPath::LocalPipe);
    QVERIFY(journal.contains(u"Liaison : SimConnect (pipe locale)"_qs));
    QVERIFY(QString::fromStdString(client.describe()).contains(pipeName));
    QTRY_VERIFY_WITH_TIMEOUT(a.tables().TabAI.size() >= 60, 10000);
    QVERIFY(a.hasUserAircraftData());
    QCOMPARE(relay.connections(), 1);

    // The simulator goes (the pipe with it) and comes back: connected again through it.
    relay.close();
    QTRY_COMPARE_WITH_TIMEOUT(a.connection().state(), app::SimConnection::State::Waiting, 5000);
    QVERIFY(relay.listen(pipeName, emulator.port()));
    QTRY_VERIFY_WITH_TIMEOUT(a.Connected(), 10000);
    QCOMPARE(client.path(), simconnect::ConnectionPath::LocalPipe);
    QCOMPARE(relay.connections(), 2);
    const std::uint64_t before = a.messages().userRecords();
    QTRY_VERIFY_WITH_TIMEOUT(a.messages().userRecords() > before + 5, 5000);

    // No pipe, but the registry's port: TCP on localhost.
    relay.close();
    registry = emulator.port();
    QTRY_COMPARE_WITH_TIMEOUT(a.connection().state(), app::SimConnection::State::Waiting, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(a.Connected(), 10000);
    QCOMPARE(client.path(), simconnect::ConnectionPath::RegistryPort);
    QVERIFY(journal.contains(u"Liaison : SimConnect (port local du registre)"_qs));
    QTRY_VERIFY_WITH_TIMEOUT(emulator.output().contains("client 3 opened: KVR001\n"), 5000);

    // Neither: the default address, where nothing answers; an attempt a second, nothing said
    // and nothing kept from one to the next.
    registry.reset();
    emulator.process().terminate();
    QVERIFY(emulator.process().waitForFinished(5000));
    QTRY_COMPARE_WITH_TIMEOUT(a.connection().state(), app::SimConnection::State::Waiting, 5000);
    const int attempts = a.connection().attempts();
    const qsizetype lines = a.view().journalLines().size();
    QTRY_VERIFY_WITH_TIMEOUT(a.connection().attempts() >= attempts + 3, 6000);
    QCOMPARE(client.path(), simconnect::ConnectionPath::DefaultAddress);
    QVERIFY(!a.Connected());
    QCOMPARE(a.view().journalLines().size(), lines);
    QCOMPARE(relay.connections(), 2);
}

void TestAppSim::landingAtLyon()
{
    // The emulator flies tools/sim/scenarios/lfll-landing.json on runway 35R of the real airport
    // database: from 1000 ft on a 3 degree glide at 140 kt, a flare, a touchdown whose sink
    // over the last second is 150 ft/min with a G peak of 1.3, one bounce of 3 ft, a roll-out
    // to a stop. Sim seconds of 50 ms, 30 frames each.
    const QString worldDb = qEnvironmentVariable("SKELVANE_WORLD_DB");
    QVERIFY2(QFile::exists(worldDb), "SKELVANE_WORLD_DB must name the built airport database");
    const ProgramFolder folder;
    QVERIFY(folder.dir.isValid());
    Emulator emulator;
    QVERIFY(
        emulator.start(QStringLiteral(SKELVANE_SOURCE_DIR "/tools/sim/scenarios/lfll-landing.json"),
                       folder.flightFolder, 0,
                       {QStringLiteral("--tick-ms"), QStringLiteral("50"),
                        QStringLiteral("--airport-db"), worldDb}));
    QVERIFY(writeSimConnectCfg(folder.dir, emulator.port()));

    app::Application a(folder.options());
    std::vector<simconnect::LandingSample> samples;
    connect(&a.connection(), &app::SimConnection::landingSample, this,
            [&samples](const simconnect::LandingSample& s) { samples.push_back(s); });
    QSignalSpy streaming(&a.messages().landing(), &app::LandingStream::streamingChanged);
    QSignalSpy recorded(&a.flightLog().store(), &logbook::LogStore::landingRecorded);
    QVERIFY(a.start());
    QTRY_VERIFY_WITH_TIMEOUT(a.Connected(), 10000);
    // Asked below 500 ft, stopped once the aircraft has stood on the runway for a while.
    QTRY_VERIFY_WITH_TIMEOUT(streaming.count() == 2, 30000);
    QCOMPARE(streaming.at(0).at(0).toBool(), true);
    QCOMPARE(streaming.at(1).at(0).toBool(), false);
    QTest::qWait(300); // what was on its way has come
    const std::size_t received = samples.size();
    QTest::qWait(300); // six sim seconds: nothing more comes
    QCOMPARE(samples.size(), received);
    QVERIFY(received > 600);
    // The per-second block went on meanwhile.
    QVERIFY(a.messages().userRecords() > 60);

    // Tens of samples a sim second: one every frame, none missed, in order.
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const double step = samples[i].simTimeS - samples[i - 1].simTimeS;
        QVERIFY2(std::abs(step - 1.0 / 30.0) < 1e-4, qPrintable(QString::number(step)));
    }
    // Asked below 500 ft, after the watch saw it: a sim second is 50 ms here, so a busy
    // machine may take a few of them (12 ft each) to answer; still long before the flare.
    QVERIFY(samples.front().heightAboveGroundFt <= 500.0);
    QVERIFY(samples.front().heightAboveGroundFt > 300.0);
    // Stopped on the runway once slowed to a taxi.
    QVERIFY(samples.back().onGround);
    QVERIFY(samples.back().groundSpeedKts < 30.0);

    // The on-ground flag flips at the touchdown, off for the bounce, on again for good; the
    // touchdown velocity is latched at each flip.
    std::vector<std::size_t> flips;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i].onGround != samples[i - 1].onGround) {
            flips.push_back(i);
        }
    }
    QCOMPARE(flips.size(), std::size_t(3));
    QVERIFY(samples[flips[0]].onGround && !samples[flips[1]].onGround &&
            samples[flips[2]].onGround);
    const std::size_t touchdown = flips[0];
    QCOMPARE(samples[touchdown - 1].touchdownNormalVelocityFpm, 0.0);
    const double latched = samples[touchdown].touchdownNormalVelocityFpm;
    QVERIFY(latched < 0.0);
    QVERIFY(samples[flips[2]].touchdownNormalVelocityFpm != latched);

    // The height integrated from the samples' vertical speed (trapezoids) is the height the
    // samples report, all the way down to the last sample in the air.
    double integrated = samples.front().heightAboveGroundFt;
    double worst = 0.0;
    for (std::size_t i = 1; i < touchdown; ++i) {
        const double dt = samples[i].simTimeS - samples[i - 1].simTimeS;
        integrated +=
            (samples[i].verticalSpeedFpm + samples[i - 1].verticalSpeedFpm) / 2.0 / 60.0 * dt;
        worst = std::max(worst, std::abs(integrated - samples[i].heightAboveGroundFt));
    }
    QVERIFY2(worst < 0.2, qPrintable(QString::number(worst)));
    QVERIFY(samples[touchdown - 1].heightAboveGroundFt < 150.0 / 60.0 / 30.0 * 1.5);

    // The script's figures, measured from the samples: the sink over the last second before
    // the touchdown (least squares slope of the height), and the G peak after it.
    double st = 0, sh = 0, stt = 0, sth = 0, n = 0;
    const double flipTime = samples[touchdown].simTimeS;
    for (std::size_t i = 0; i < touchdown; ++i) {
        const double t = samples[i].simTimeS - flipTime;
        if (t < -1.0) {
            continue;
        }
        const double h = samples[i].heightAboveGroundFt;
        st += t;
        sh += h;
        stt += t * t;
        sth += t * h;
        n += 1;
    }
    const double sinkFpm = -(n * sth - st * sh) / (n * stt - st * st) * 60.0;
    QVERIFY2(std::abs(sinkFpm - 150.0) < 10.0, qPrintable(QString::number(sinkFpm)));
    // The simulator's value is the instantaneous one at the flip: after a flare, softer.
    QVERIFY2(-latched < sinkFpm - 30.0, qPrintable(QString::number(latched)));
    double peakG = 0.0;
    for (std::size_t i = touchdown; i < samples.size() && samples[i].simTimeS <= flipTime + 2.0;
         ++i) {
        peakG = std::max(peakG, samples[i].gForce);
    }
    QVERIFY2(std::abs(peakG - 1.3) < 0.05, qPrintable(QString::number(peakG)));

    // On the runway's axis, near Lyon, into the wind's crab until the wheels are down.
    const simconnect::LandingSample& down = samples[touchdown];
    QVERIFY(core::distanceKm(down.latitudeDeg, down.longitudeDeg, 45.7256, 5.0811) < 3.0);
    QVERIFY(std::abs(samples[touchdown - 1].headingTrueDeg -
                     samples[touchdown - 1].groundTrackTrueDeg) > 1.0);
    for (const simconnect::LandingSample& s : samples) {
        QCOMPARE(s.groundTrackTrueDeg, down.groundTrackTrueDeg);
        QCOMPARE(s.refused, 0u);
    }
    qInfo("%zu samples from %.0f ft; touchdown %.1f ft/min (simulator %.1f), peak %.3f G",
          samples.size(), samples.front().heightAboveGroundFt, -sinkFpm, latched, peakG);

    // The program's log measured the same landing: the script's figures within the stated
    // tolerances, on the runway the script names, at the script's distance past its
    // threshold (displaced thresholds included) and offset right of its axis.
    QTRY_VERIFY_WITH_TIMEOUT(recorded.count() == 1, 10000);
    const auto landing = recorded.at(0).at(1).value<logbook::Landing>();
    QVERIFY2(std::abs(landing.rateFpm + 150.0) < 10.0,
             qPrintable(QString::number(landing.rateFpm)));
    QVERIFY2(std::abs(landing.peakG - 1.3) < 0.05, qPrintable(QString::number(landing.peakG)));
    QCOMPARE(landing.bounces.size(), std::size_t(1));
    QCOMPARE(landing.airportIcao, u"LFLL"_qs);
    QCOMPARE(landing.runway, u"35R"_qs);
    QVERIFY(landing.distancePastThresholdM && landing.centreLineOffsetM);
    QVERIFY2(std::abs(*landing.distancePastThresholdM - 420.0) < 30.0,
             qPrintable(QString::number(*landing.distancePastThresholdM)));
    QVERIFY2(std::abs(*landing.centreLineOffsetM - 3.0) < 2.0,
             qPrintable(QString::number(*landing.centreLineOffsetM)));
    qInfo("the log: %s", qPrintable(logbook::landingReport(landing)));
    emulator.process().terminate();
    QVERIFY(emulator.process().waitForFinished(5000));
}

void TestAppSim::flightLogWithTheEmulator()
{
    ProgramFolder folder;
    // Another flight loaded once a dozen of the user's records have come (ticks of 100 ms).
    const QString scenarioPath =
        lyonWithEvents(folder.dir, QJsonArray{QJsonObject{{"t", 150}, {"event", "SimStart"}}});
    QVERIFY(!scenarioPath.isEmpty());
    Emulator emulator;
    QVERIFY(emulator.start(scenarioPath, folder.flightFolder, 0));
    QVERIFY(writeSimConnectCfg(folder.dir, emulator.port()));

    app::Application a(folder.options());
    app::FlightLog& log = a.flightLog();
    // The positions of the records the first flight was made of (the log has taken each
    // record before this sees it). Still in the air after the load, the aircraft starts
    // another flight at its next record.
    QString first;
    std::vector<std::pair<double, double>> flown;
    connect(&a.messages(), &app::SimMessages::userAircraftUpdated, this,
            [&](const simconnect::SIMDATA_STRUCT& d) {
                const logbook::Flight* current = log.tracker().current();
                if (current && first.isEmpty()) {
                    first = current->key;
                }
                if (current && current->key == first) {
                    flown.emplace_back(d.planeLatitude(), d.planeLongitude());
                }
            });
    QVERIFY(a.start());
    QTRY_VERIFY_WITH_TIMEOUT(!first.isEmpty(), 15000);
    QVERIFY(log.tracker().current()->startedAirborne);
    QTRY_VERIFY_WITH_TIMEOUT(!log.tracker().current() || log.tracker().current()->key != first,
                             30000);
    QVERIFY(flown.size() >= 5);

    QSignalSpy listed(&log.store(), &logbook::LogStore::flightsListed);
    log.store().listFlights();
    QVERIFY(listed.wait(5000));
    const auto flights = listed.at(0).at(0).value<std::vector<logbook::FlightSummary>>();
    const auto kept =
        std::find_if(flights.begin(), flights.end(),
                     [&first](const logbook::FlightSummary& s) { return s.key == first; });
    QVERIFY(kept != flights.end());
    const logbook::FlightSummary& f = *kept;
    QCOMPARE(f.status, logbook::FlightStatus::Abandoned);
    QCOMPARE(f.departure, u"LFLL"_qs);
    QCOMPARE(f.aircraft.title, u"Airbus A320 Neo Air France"_qs);
    QCOMPARE(f.aircraft.atcId, u"F-HBNA"_qs);
    QCOMPARE(f.aircraft.airline, u"Air France"_qs);
    QCOMPARE(f.aircraft.flightNumber, u"7642"_qs);
    double expectedKm = 0.0;
    for (std::size_t i = 1; i < flown.size(); ++i) {
        expectedKm += testing::haversineKm(flown[i - 1].first, flown[i - 1].second, flown[i].first,
                                           flown[i].second);
    }
    QVERIFY(expectedKm > 0.5);
    QVERIFY2(std::abs(f.distanceKm - expectedKm) < expectedKm * 0.01,
             qPrintable(QStringLiteral("%1 km, expected %2").arg(f.distanceKm).arg(expectedKm)));
    emulator.process().terminate();
    QVERIFY(emulator.process().waitForFinished(5000));
}

QTEST_MAIN(TestAppSim)
#include "tst_app_sim.moc"

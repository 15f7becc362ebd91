/*
 * Builds and wires together every part of the running program, and owns them through one Parts
 * bundle. The constructor picks the simulator client (an injected one, the SimConnect library, or
 * a network client that may search the local machine) and connects the plan commands, SimBrief
 * loader, sim messages, connection, flight log, traffic list and marker inspector through signals.
 * Nothing runs until start(), which opens the read-only airport database, starts the journal
 * cycle, sets up tiles and the map, and starts the link. closing() stops the timers, the database
 * and the link once. The destructor then frees users before what they use and joins the thread
 * pool last.
 */
#include "skelvane/app/Application.h"

#include "Logging.h"
#include "skelvane/app/FlightLog.h"
#include "skelvane/app/FlightPlanPaths.h"
#include "skelvane/app/JournalCycle.h"
#include "skelvane/app/LandingStream.h"
#include "skelvane/app/LinkDiagnostic.h"
#include "skelvane/app/MapExtras.h"
#include "skelvane/app/MarkerDetails.h"
#include "skelvane/app/SettingsWriter.h"
#include "skelvane/app/SimConnection.h"
#include "skelvane/app/SimMessages.h"
#include "skelvane/app/SimbriefLoader.h"
#include "skelvane/app/TrafficList.h"
#include "skelvane/flightplan/IniFile.h"
#include "skelvane/journal/JournalSettings.h"
#include "skelvane/map/Map.h"
#include "skelvane/map/MarkerSprites.h"
#include "skelvane/map/TileFetcher.h"
#include "skelvane/map/TileStack.h"
#include "skelvane/simconnect/NetClient.h"
#include "skelvane/simconnect/SimConnectCfg.h"
#include "skelvane/tracking/AirportDatabase.h"
#include "skelvane/tracking/TrackingTables.h"

#ifdef Q_OS_WIN
#include "skelvane/simconnect/ConnectionPath.h"
#include "skelvane/simconnect/DllClient.h"

#include <QSettings>
#endif

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace skelvane::app {

namespace {

// The tag in the window caption, after the version.
constexpr char kCaptionTag[] = "KVR";
// Period of the ageing timer. Each tick first refreshes top label 4 with age and count, then the
// traffic list and the inspector.
constexpr std::chrono::milliseconds kAgeingInterval{1000};
// Period at which JournalCycle::tick is called once start() has created the cycle.
constexpr std::chrono::milliseconds kJournalInterval{1000};
// openDatabase compares these against table names from sqlite_master lowered to lower case, so a
// table named "Airport" also counts.
const QStringList kRequiredTables{QStringLiteral("airport"), QStringLiteral("city"),
                                  QStringLiteral("country"), QStringLiteral("runway")};

// QDir::filePath returns an absolute relative path unchanged, so only relative names land in
// programDir.
QString besideProgram(const QString& programDir, const QString& relative)
{
    return QDir(programDir).filePath(relative);
}

// The user's route goes to the journal cycle's route lines once the cycle exists.
class CycleRouteDrawer final : public OwnRouteDrawer
{
public:
    // Null until startJournalCycle sets it. The destructor clears it before the cycle is
    // destroyed.
    JournalCycle* cycle = nullptr;

    // Route lines drawn before start() or during teardown are dropped, because no cycle exists
    // then.
    void DrawOwnRouteLine(const QString& from, const QString& to) override
    {
        if (cycle) {
            cycle->routeLines().DrawOwnRouteLine(from, to);
        }
    }
};

#ifdef Q_OS_WIN
// The IPv4 port a running simulator publishes, read at each attempt.
std::optional<quint16> registryPort()
{
    // Reopened at each call, so a port that a simulator publishes after startup is seen on a later
    // attempt.
    const QSettings key(QStringLiteral("HKEY_CURRENT_USER\\") +
                            QString::fromLatin1(simconnect::kSimulatorRegistryKey),
                        QSettings::NativeFormat);
    const QVariant value = key.value(QString::fromLatin1(simconnect::kSimulatorRegistryPortValue));
    // An absent value gives no port rather than an empty string to parse.
    if (!value.isValid()) {
        return std::nullopt;
    }
    // Surrounding spaces are trimmed first. portFromRegistryValue decides whether the rest is a
    // usable port.
    return simconnect::portFromRegistryValue(value.toString().trimmed().toStdString());
}
#endif

} // namespace

struct Application::Parts
{
    // options is moved in first so the later initializers can read it. tables is built with clock,
    // which is declared before it and so is already bound to either the injected clock or
    // systemClock.
    explicit Parts(ApplicationOptions o)
        : options(std::move(o))
        , clock(options.clock ? *options.clock : systemClock)
        , routeDrawer(options.routeDrawer ? *options.routeDrawer : cycleRoutes)
        , tables(clock)
    {}

    ApplicationOptions options;
    core::SystemClock systemClock;
    // A reference, so every part reads the same time source. An injected clock must outlive the
    // Application.
    const core::Clock& clock;
    CycleRouteDrawer cycleRoutes;
    // Handed to SimMessages. By default it is cycleRoutes, which draws nothing until the journal
    // cycle exists.
    OwnRouteDrawer& routeDrawer;

    // Shut down in the reverse order of this list (see ~Application).
    QThreadPool pool;
    // Created in the constructor. The tiles, by contrast, are created only in start().
    std::unique_ptr<QNetworkAccessManager> network;
    // Null until start() has passed the database checks, so tileLayer() and tileStack() can return
    // null.
    std::unique_ptr<map::TileStack> tiles;
    // Filled with the HERE key from param.ini in start(). tileEndpoints() returns a copy.
    map::TileEndpoints endpoints;

    ViewState view;
    map::Map map;
    tracking::TrackingTables tables;
    std::unique_ptr<SettingsWriter> settings; // every write of param.ini, outliving its users
    std::unique_ptr<QObject> planReads;       // parent of the watchers of plan reads under way
    std::unique_ptr<FlightPlanCommands> plans;
    std::unique_ptr<SimbriefLoader> simbrief;
    std::unique_ptr<MapExtras> extras;
    // Set only when the Application chose the client itself. An injected client is used but not
    // owned.
    std::unique_ptr<simconnect::Client> ownedClient;
    // The client in use, whether injected or owned. Every part that talks to the simulator
    // receives *client.
    simconnect::Client* client = nullptr;
    // True when the owned client is a NetClient. start() then needs a readable SimConnect.cfg
    // rather than a loaded library.
    bool networkClient = false;
    // No SimConnect.cfg and no library: the network client looks for the simulator on this
    // machine (pipe, registry port, default address); why the library was not taken.
    bool discovering = false;
    // The library's load error. It is kept only on the discovery path so that start() can log it.
    QString libraryMissing;
    // Shared by SimMessages and SimConnection, and written to the log folder by writeDiagnostic.
    LinkDiagnostic diagnostic;
    std::unique_ptr<SimMessages> messages;
    std::unique_ptr<SimConnection> connection;
    // Two handlers are connected in order: the label first, then the traffic list and the
    // inspector.
    QTimer ageing;
    // Null until start() reaches startJournalCycle, so journalCycle() returns null before that or
    // after a failed start.
    std::unique_ptr<JournalCycle> journal;
    // Started by startJournalCycle and stopped by closing().
    QTimer journalTimer; // TimerSenderInfos
    std::unique_ptr<TrafficList> traffic;
    std::unique_ptr<MarkerInspector> inspector;
    std::unique_ptr<FlightLog> flightLog;

    // Created by prepareMap at latitude 0, longitude 0. Before start() it holds a default handle.
    core::MarkerHandle ownMarker;
    QString databasePath;
    // Unique per Application because it is built from the object's address.
    QString databaseConnection;
    // True only after openDatabase succeeded. closing() removes the connection only then.
    bool databaseOpen = false;
    bool airportBoxMissing = false; // the database lacks the nearby search's spatial index
    // Lets closing() run only once, whether the window or the destructor calls it first.
    bool closed = false;
    QString localStateLine; // where the simulator's folder was found, for the journal list
};

// Builds the parts in dependency order. The settings writer comes before the plan commands,
// SimBrief loader and extras that use it. Messages need the plans, client and extras. The
// connection needs the messages. The log, traffic list and inspector hook onto both. No timer or
// link is started here.
Application::Application(ApplicationOptions options, QObject* parent)
    : QObject(parent)
    , m_parts(std::make_unique<Parts>(std::move(options)))
{
    Parts& p = *m_parts;
    // An empty option means data/p3d_data.db beside the program.
    p.databasePath = p.options.databasePath.isEmpty()
                         ? besideProgram(p.options.programDir, QStringLiteral("data/p3d_data.db"))
                         : p.options.databasePath;
    // For example, an object at address 0x1a2b gets "skelvane.app.1a2b". Two instances never share
    // a Qt SQL connection, so removing one leaves the other open.
    p.databaseConnection =
        QStringLiteral("skelvane.app.%1").arg(reinterpret_cast<quintptr>(this), 0, 16);
    p.network = std::make_unique<QNetworkAccessManager>();

    const QString cfgPath = besideProgram(p.options.programDir, QStringLiteral("SimConnect.cfg"));
    // An injected client wins. Nothing is loaded here, and networkClient stays false, so start()
    // skips the SimConnect.cfg check.
    if (p.options.client) {
        p.client = p.options.client;
    } else {
#ifdef Q_OS_WIN
        // Without SimConnect.cfg: the library where one may be loaded from, else the
        // simulator's own local pipe, then the port it publishes, then the default address.
        if (!QFileInfo::exists(cfgPath)) {
            // Only when SimConnect.cfg is absent: the library client is tried first.
            auto library = std::make_unique<simconnect::DllClient>();
            if (library->LoadSimConnect()) {
                p.ownedClient = std::move(library);
            } else {
                // The error text is copied before the failed library client is destroyed at the
                // end of this scope.
                p.libraryMissing = QString::fromStdString(library->loadError());
                auto net = std::make_unique<simconnect::NetClient>(cfgPath);
                // The pipe name and registryPort are given as ways to find a local simulator.
                // registryPort reads the registry afresh each time it is called.
                net->setLocalDiscovery(
                    {QString::fromLatin1(simconnect::kSimulatorPipeName), &registryPort});
                p.ownedClient = std::move(net);
                p.networkClient = true;
                // Makes start() report the library as missing and prefix the connection's path
                // status with that.
                p.discovering = true;
            }
        }
#endif
        // Reached when SimConnect.cfg exists, on builds other than Windows, or after a library
        // load that did not set a client. A plain NetClient reads the cfg.
        if (!p.ownedClient) {
            p.ownedClient = std::make_unique<simconnect::NetClient>(cfgPath);
            p.networkClient = true;
        }
        // From here on p.client is never null.
        p.client = p.ownedClient.get();
    }

    p.settings = std::make_unique<SettingsWriter>(
        besideProgram(p.options.programDir, QStringLiteral("param.ini")));
    // Parent of pending read watchers. Resetting it deletes them, so a read that ends after
    // shutdown never calls its done callback.
    p.planReads = std::make_unique<QObject>();
    // An injected runner replaces the default. Tests can use this to run plan reads without the
    // thread pool.
    PlanReadRunner runner = p.options.planReadRunner;
    if (!runner) {
        // The default runner runs work on p.pool and reports back through a watcher owned by
        // planReads, on the thread that built the Application.
        runner = [&p](std::function<PlanReadOutcome()> work,
                      std::function<void(PlanReadOutcome)> done) {
            // A read that ends after shutdown began is dropped with its watcher.
            auto* watcher = new QFutureWatcher<PlanReadOutcome>(p.planReads.get());
            // The watcher is also the context object, so deleting it disconnects this handler.
            QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                             [watcher, done = std::move(done)]() {
                                 // The result is read inside the finished handler. The watcher is
                                 // deleted later because its own signal is still being emitted.
                                 done(watcher->result());
                                 watcher->deleteLater();
                             });
            watcher->setFuture(QtConcurrent::run(&p.pool, std::move(work)));
        };
    }
    // Resolved from the program folder and the environment. The journal line is taken from the
    // paths before they are moved into FlightPlanCommands.
    FlightPlanPaths planPaths = flightPlanPaths(p.options.programDir, p.options.environment);
    p.localStateLine = localStateJournalLine(planPaths);
    p.plans =
        std::make_unique<FlightPlanCommands>(p.tables.TabFlightPlan, p.map, std::move(planPaths),
                                             std::move(runner), p.options.delayScheduler);
    // Plan commands write their settings to param.ini through the one shared writer.
    p.plans->setSettingsWriter(p.settings.get());
    // Any new plan on show is refreshed by the next user-aircraft record, whatever loaded it.
    connect(p.plans.get(), &FlightPlanCommands::loadFinished, this,
            [&p] { p.plans->setLastGpsPrevWaypoint(QString()); });
    // Plan errors appear as lines in the journal list.
    connect(p.plans.get(), &FlightPlanCommands::errorReported, this,
            [&p](const QString& message) { p.view.insertJournalLine(message); });
    // The SimBrief settings are read once, here, from the writer's param.ini file. The user agent
    // is built from the program version.
    p.simbrief = std::make_unique<SimbriefLoader>(
        SimbriefLoader::Parts{
            *p.plans, p.view, *p.network, p.pool, *p.settings,
            besideProgram(p.options.programDir, QString::fromLatin1(kSimbriefKeptFile)),
            map::TileFetcher::userAgentFor(GetVersionText())},
        SimbriefSettings::fromIni([&p](const QString& section, const QString& key) {
            return flightplan::ReadIniString(p.settings->file(), section, key);
        }));

    // Extras read from and write to param.ini through the same writer.
    p.extras = std::make_unique<MapExtras>(p.settings->file(), p.settings.get());
    connect(p.extras.get(), &MapExtras::errorReported, this,
            [&p](const QString& message) { p.view.insertJournalLine(message); });
    p.messages = std::make_unique<SimMessages>(SimMessagesParts{p.view, p.tables, p.map, *p.plans,
                                                                *p.client, p.routeDrawer, p.clock,
                                                                p.extras.get(), &p.diagnostic});
    // Forwarded as the Application's own signal. startJournalCycle later connects it to
    // JournalCycle::LoadNearbyAirports.
    connect(p.messages.get(), &SimMessages::firstUsablePosition, this,
            &Application::firstUsablePosition);
    p.connection = std::make_unique<SimConnection>(*p.client, *p.messages, p.view, p.tables);
    p.connection->setDiagnostic(&p.diagnostic);

    // The logbook lives in log/logbook.db beside the program. The airport database path is given
    // alongside it.
    p.flightLog = std::make_unique<FlightLog>(
        p.view, p.map, p.clock,
        besideProgram(p.options.programDir, QStringLiteral("log/logbook.db")), p.databasePath);
    // The pause state is read at each user-aircraft record. Because the flight log is the context
    // object, the handler goes away with it.
    connect(p.messages.get(), &SimMessages::userAircraftUpdated, p.flightLog.get(),
            [&p](const simconnect::SIMDATA_STRUCT& data) {
                p.flightLog->userAircraft(data, p.messages->simPaused());
            });
    connect(p.messages.get(), &SimMessages::simStarted, p.flightLog.get(),
            &FlightLog::flightLoaded);
    // Connection landing samples are converted to the logbook's form before they are stored.
    connect(p.connection.get(), &SimConnection::landingSample, p.flightLog.get(),
            [&p](const simconnect::LandingSample& sample) {
                p.flightLog->landingSample(toLogbookSample(sample));
            });
    connect(&p.messages->landing(), &LandingStream::heightWatched, p.flightLog.get(),
            &FlightLog::groundState);
    // Only a change to Waiting counts as a lost connection for the flight log. Other states are
    // ignored.
    connect(p.connection.get(), &SimConnection::stateChanged, p.flightLog.get(),
            [&p](SimConnection::State state) {
                if (state == SimConnection::State::Waiting) {
                    p.flightLog->connectionLost();
                }
            });

    // Started in start(), even when the database check then fails.
    p.ageing.setInterval(kAgeingInterval);
    // Label 4 shows the tables' age-and-count text for the traffic and airport layers currently
    // shown.
    connect(&p.ageing, &QTimer::timeout, this, [&p] {
        p.view.setLabel(ViewState::TopLabel::Label4,
                        p.tables.AgeAndCount(p.view.trafficShow(), p.view.airportShow(), p.map));
    });

    p.traffic =
        std::make_unique<TrafficList>(p.tables, p.messages->trafficFacts(), p.clock, p.map, p.view);
    // The getter returns null until the first user-aircraft record, so the inspector can tell that
    // no own position exists yet.
    p.inspector = std::make_unique<MarkerInspector>(
        p.tables, p.messages->trafficFacts(), p.map, p.clock,
        [&p]() -> const simconnect::SIMDATA_STRUCT* {
            return p.messages->hasUserAircraftData() ? &p.messages->UserAircraftData() : nullptr;
        },
        &p.pool, p.databasePath);
    p.inspector->setPlayerFacts(&p.traffic->playerFacts());
    // After the ageing pass above, so that the list drops what the map has just hidden.
    connect(&p.ageing, &QTimer::timeout, this, [&p] {
        // own stays empty when no record has arrived or when the position is not valid for the
        // map.
        std::optional<core::GeoPoint> own;
        if (p.messages->hasUserAircraftData()) {
            const simconnect::SIMDATA_STRUCT& data = p.messages->UserAircraftData();
            if (map::Map::isValidPosition(data.planeLatitude(), data.planeLongitude())) {
                own = core::GeoPoint{data.planeLatitude(), data.planeLongitude()};
            }
        }
        // The list is refreshed with or without an own position. The inspector is refreshed after
        // it.
        p.traffic->refresh(own);
        p.inspector->refresh();
    });
}

// closing() runs first so the timers, database and link are stopped before any part is freed.
Application::~Application()
{
    closing();
    Parts& p = *m_parts;
    // Users before what they use: the link, the plan commands and their reads under way, the
    // tiles, the network manager, and last the pool, joined.
    p.connection.reset();
    p.flightLog.reset(); // its store's thread joined, its shapes off the map
    p.inspector.reset();
    p.traffic.reset();
    // Cleared before the cycle is destroyed, so a route draw during teardown goes nowhere.
    p.cycleRoutes.cycle = nullptr;
    p.journal.reset();
    p.messages.reset();
    // The owned client goes only after the messages and the connection, which both hold references
    // to it.
    p.ownedClient.reset();
    p.simbrief.reset();
    // Pending plan-read watchers are deleted before the plan commands, so no finished read is
    // delivered to them afterwards.
    p.planReads.reset();
    p.plans.reset();
    p.tiles.reset();
    p.network.reset();
    // Waits for pool tasks, such as plan reads and the airport index build, before the rest of
    // Parts is destroyed.
    p.pool.waitForDone();
}

QString Application::GetVersionText()
{
    // SKELVANE_VERSION is a string literal joined to "v" at compile time.
    return QStringLiteral("v" SKELVANE_VERSION);
}

// Returns false when the database file is missing or unusable. Everything after that check is then
// skipped: no journal cycle, no tiles, no map setup and no link start.
bool Application::start()
{
    Parts& p = *m_parts;
    p.ageing.start();
    // Checked before openDatabase so that a missing file gets its own startup message.
    if (!QFileInfo::exists(p.databasePath)) {
        qCWarning(lcApp).noquote() << "no airport database at" << p.databasePath;
        p.view.setStartupMessage(QStringLiteral("La Database n'existe pas!"));
        return false;
    }
    if (!openDatabase()) {
        return false;
    }
    p.tables.OwnRouteDrawn = false;
    // The logbook opens only after the airport database has passed its checks.
    p.flightLog->open();
    p.view.setCaption(QStringLiteral("Skelvane ") + GetVersionText() + QStringLiteral(" [") +
                      QString::fromLatin1(kCaptionTag) + u']');
    startJournalCycle(); // LastJournalTime := now

    // With no folder in the options, tiles are cached under the user's cache location in "tiles".
    QString cacheFolder = p.options.tileCacheFolder;
    if (cacheFolder.isEmpty()) {
        cacheFolder = QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                          .filePath(QStringLiteral("tiles"));
    }
    const QString settingsFile = besideProgram(p.options.programDir, QStringLiteral("param.ini"));
    p.endpoints.hereApiKey = flightplan::ReadIniString(settingsFile, QStringLiteral("TILES"),
                                                       QStringLiteral("HERE_API_KEY"));
    // A machine with no network to spare (or a test) draws the offline basemap only.
    const bool offline = flightplan::ReadIniString(settingsFile, QStringLiteral("TILES"),
                                                   QStringLiteral("Offline")) == u"1";
    // Offline mode is taken only when Offline is exactly "1". Any other value, or none, means
    // online.
    p.tiles = std::make_unique<map::TileStack>(cacheFolder, GetVersionText(), &p.pool,
                                               offline ? map::TileStack::Mode::Offline
                                                       : map::TileStack::Mode::Online);
    // Needs the messages and the inspector from the constructor, because it hands both the own
    // marker.
    prepareMap();
    // Set by openDatabase when either spatial table is absent. The build runs in the background
    // and start() does not wait for it.
    if (p.airportBoxMissing) {
        buildAirportIndex();
    }

    if (!p.localStateLine.isEmpty()) {
        p.view.insertJournalLine(p.localStateLine);
    }
    p.view.insertJournalLine(QStringLiteral("Attente du simulateur de vol ..."));
    // For the network client this does not load a library. A true result still needs the cfg check
    // below.
    bool usable = p.client->LoadSimConnect();
    if (!usable) {
        qCWarning(lcApp).noquote()
            << "simulator library:" << QString::fromStdString(p.client->loadError());
    } else if (p.networkClient) {
        // The network client has no library to load; what it needs is an endpoint.
        const QString cfg = besideProgram(p.options.programDir, QStringLiteral("SimConnect.cfg"));
        // An unreadable SimConnect.cfg marks the link unusable and shows the reason in the journal
        // list.
        if (auto endpoint = simconnect::readSimConnectCfg(cfg.toStdString()); !endpoint) {
            usable = false;
            const QString reason = QString::fromStdString(endpoint.error());
            qCWarning(lcApp).noquote() << cfg << ":" << reason;
            p.view.insertJournalLine(QStringLiteral("SimConnect.cfg illisible : ") + reason);
        }
    }
    // In discovery mode the panel reads NOT FOUND even when the network client is usable.
    p.view.setStatusPanel(2, usable && !p.discovering ? QStringLiteral("SimConnect.dll Loaded")
                                                      : QStringLiteral("SimConnect.dll NOT FOUND"));
    if (p.discovering) {
        qCInfo(lcApp).noquote() << "simulator library:" << p.libraryMissing;
        p.view.insertJournalLine(
            QStringLiteral("SimConnect.dll NOT FOUND : recherche du simulateur par son pipe "
                           "local, puis le port du registre, puis l'adresse par d\u00e9faut"));
        p.connection->setPathStatusPrefix(QStringLiteral("SimConnect.dll NOT FOUND"));
    }
    // The connection receives the usable flag and decides from it what to attempt.
    p.connection->start(usable);
    p.view.setStatusPanel(0, QStringLiteral("Not Connected"));
    // The count is padded to six columns, so 42 shows as "Rx:     42".
    p.view.setStatusPanel(1, QString::asprintf("Rx: %6u", unsigned(p.messages->RxCount())));
    return true;
}

// Opens the file read-only under this instance's connection name. It succeeds only when every
// required table is present.
bool Application::openDatabase()
{
    Parts& p = *m_parts;
    // Logs the reason, shows it as the startup message, then closes and removes the connection so
    // that a later attempt starts clean.
    const auto fail = [&p](const QString& reason) {
        qCWarning(lcApp).noquote() << "airport database" << p.databasePath << ":" << reason;
        p.view.setStartupMessage(QStringLiteral("La Database ne peut pas être utilisée : %1\n%2")
                                     .arg(QDir::toNativeSeparators(p.databasePath), reason));
        {
            // Scoped so this handle is gone before removeDatabase. Qt warns when a connection is
            // removed while handles to it remain.
            QSqlDatabase db = QSqlDatabase::database(p.databaseConnection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(p.databaseConnection);
        return false;
    };
    // A folder at the database path passes the existence check in start() but fails here.
    if (!QFileInfo(p.databasePath).isFile()) {
        return fail(QStringLiteral("ce n'est pas un fichier"));
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), p.databaseConnection);
    db.setDatabaseName(p.databasePath);
    // Read-only, so no query through this connection can change the airport data.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!db.open()) {
        return fail(db.lastError().text());
    }
    // SQLite opens any file; the first read tells whether it is a database with our tables.
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
        const QString reason = query.lastError().text();
        // The query and db handles are dropped before fail() removes the connection.
        query = QSqlQuery();
        db = QSqlDatabase();
        return fail(reason);
    }
    QSet<QString> present;
    while (query.next()) {
        present.insert(query.value(0).toString().toLower());
    }
    query = QSqlQuery();
    QStringList missing;
    for (const QString& table : kRequiredTables) {
        if (!present.contains(table)) {
            missing << table;
        }
    }
    if (!missing.isEmpty()) {
        db = QSqlDatabase();
        return fail(QStringLiteral("tables absentes : ") + missing.join(QStringLiteral(", ")));
    }
    // The nearby search needs both spatial tables. Missing either one makes start() build them.
    p.airportBoxMissing = !present.contains(QLatin1String(tracking::kAirportBoxTable)) ||
                          !present.contains(QLatin1String(tracking::kAirportNearbyTable));
    // Set only on success, so closing() never removes a connection that fail() has already
    // removed.
    p.databaseOpen = true;
    return true;
}

// Builds the spatial index on the pool from its own copy of the path. The result is reported on
// this object's thread as a journal line either way.
void Application::buildAirportIndex()
{
    Parts& p = *m_parts;
    // Until it is there (or for good when the file cannot be written), the nearby search reads
    // the airport table by a plain range.
    using Built = core::Result<void>;
    auto* watcher = new QFutureWatcher<Built>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        // Deleted later because the watcher is still emitting finished.
        watcher->deleteLater();
        const Built& built = watcher->future().result();
        if (built) {
            qCInfo(lcApp) << "airport database: spatial index built";
            m_parts->view.insertJournalLine(QStringLiteral("Index des aéroports construit"));
        } else {
            const QString reason = QString::fromStdString(built.error());
            qCWarning(lcApp).noquote() << "airport database: no spatial index:" << reason;
            m_parts->view.insertJournalLine(
                QStringLiteral("Index des aéroports impossible à construire (%1) : recherche "
                               "sans index")
                    .arg(reason));
        }
    });
    // The path is captured by value so the task never touches Parts while it runs.
    watcher->setFuture(QtConcurrent::run(
        &p.pool, [path = p.databasePath]() -> Built { return tracking::buildAirportBox(path); }));
}

void Application::prepareMap()
{
    Parts& p = *m_parts;
    map::Map& m = p.map;
    // The scale bar keeps its other settings and is shown in white without a shadow.
    map::ScaleBarSettings bar = m.scaleBar();
    bar.visible = true;
    bar.color = QColor(255, 255, 255);
    bar.shadow = false;
    m.setScaleBar(bar);
    m.setIcons(map::mesIcones());
    m.setLabelStyle(
        map::MarkerLabelStyle{map::LabelPlacement::Right, map::LabelFrame::RoundedRectangle, true});
    // Only the hints are turned off. Every other interaction setting is kept.
    map::InteractionOptions interaction = m.view().interaction;
    interaction.hints = false;
    m.setInteraction(interaction);
    map::GraticuleSettings graticule;
    graticule.visible = true;
    graticule.penStyle = map::PenStyle::Dash;
    graticule.lineWidth = 1;
    graticule.lineColorValue = 0x44555555;
    graticule.labelUnit = map::GraticuleUnit::DecimalDegrees;
    graticule.labelColor = QColor(255, 255, 0);
    graticule.labelBold = true;
    m.setGraticule(graticule);

    // Placed at latitude 0, longitude 0 until the first user-aircraft record moves it.
    p.ownMarker = m.addMarker(0, 0);
    // The messages move this marker and the inspector recognises it as the user's aircraft.
    p.messages->setOwnMarker(p.ownMarker);
    p.inspector->setOwnMarker(p.ownMarker);
    p.view.setCenterOnAircraft(true);
    // The icon picture is a file beside the program.
    m.setPictureFile(p.ownMarker, besideProgram(p.options.programDir,
                                                QStringLiteral("Jet/plane-icon--orange_32.png")));
    m.setIconStyle(p.ownMarker, map::IconStyle::Flat);
    m.setColor(p.ownMarker, QColor(255, 255, 0));
    m.setHoverColor(p.ownMarker, QColor(0, 128, 0));
    m.setBorderColor(p.ownMarker, QColor(0, 0, 0));
    m.setScale(p.ownMarker, 1.0);
    m.setIcon(p.ownMarker, 2);
}

ViewState& Application::view()
{
    return m_parts->view;
}

map::Map& Application::map()
{
    return m_parts->map;
}

map::TileLayer* Application::tileLayer()
{
    // Null before start() has created the tile stack.
    return m_parts->tiles ? m_parts->tiles->layer() : nullptr;
}

map::TileEndpoints Application::tileEndpoints() const
{
    return m_parts->endpoints;
}

map::TileStack* Application::tileStack()
{
    return m_parts->tiles.get();
}

SettingsWriter& Application::settingsWriter()
{
    return *m_parts->settings;
}

const FlightPlanView& Application::flightPlanView() const
{
    return m_parts->plans->view();
}

core::MarkerHandle Application::ownMarker() const
{
    return m_parts->ownMarker;
}

bool Application::Connected() const
{
    return m_parts->connection->Connected();
}

const simconnect::SIMDATA_STRUCT& Application::UserAircraftData() const
{
    return m_parts->messages->UserAircraftData();
}

bool Application::hasUserAircraftData() const
{
    return m_parts->messages->hasUserAircraftData();
}

const QString& Application::SimVersionText() const
{
    return m_parts->messages->SimVersionText();
}

const QString& Application::ConnectVersionText() const
{
    return m_parts->messages->ConnectVersionText();
}

JournalCycle* Application::journalCycle()
{
    // Null before start(), or when start() stopped at the database.
    return m_parts->journal.get();
}

void Application::startJournalCycle()
{
    Parts& p = *m_parts;
    const QString settingsFile = besideProgram(p.options.programDir, QStringLiteral("param.ini"));
    const journal::JournalSettings settings = journal::JournalSettings::fromIni(
        [&settingsFile](const QString& section, const QString& key) {
            return flightplan::ReadIniString(settingsFile, section, key);
        });
    auto inputs = [this] {
        JournalInputs in;
        in.connected = Connected();
        in.userDataReceived = hasUserAircraftData();
        in.data = UserAircraftData();
        in.simVersionText = SimVersionText();
        in.connectVersionText = ConnectVersionText();
        in.softwareVersion = GetVersionText();
        return in;
    };
    p.journal = std::make_unique<JournalCycle>(p.tables, p.map, p.view, &p.pool, p.network.get(),
                                               p.options.programDir, p.databasePath, settings,
                                               std::move(inputs));
    p.cycleRoutes.cycle = p.journal.get();
    connect(&p.journal->playersFeed(), &journal::PlayersFeed::playersApplied, p.traffic.get(),
            &TrafficList::playersApplied);
    connect(this, &Application::firstUsablePosition, p.journal.get(),
            &JournalCycle::LoadNearbyAirports);
    p.journalTimer.setInterval(kJournalInterval);
    connect(&p.journalTimer, &QTimer::timeout, p.journal.get(), &JournalCycle::tick);
    p.journalTimer.start();
}

tracking::TrackingTables& Application::tables()
{
    return m_parts->tables;
}

std::size_t Application::trafficCount() const
{
    // Counts the entries in TabAI, converted from Qt's signed size.
    return static_cast<std::size_t>(m_parts->tables.TabAI.size());
}

const core::Clock& Application::clock() const
{
    return m_parts->clock;
}

simconnect::Client& Application::client()
{
    return *m_parts->client;
}

SimConnection& Application::connection()
{
    return *m_parts->connection;
}

MapExtras& Application::mapExtras()
{
    return *m_parts->extras;
}

LinkDiagnostic& Application::diagnostic()
{
    return m_parts->diagnostic;
}

core::Result<QString> Application::writeDiagnostic()
{
    Parts& p = *m_parts;
    const QString folder = besideProgram(p.options.programDir, QStringLiteral("log"));
    auto written = p.diagnostic.write(folder, GetVersionText());
    if (written) {
        p.view.insertJournalLine(QStringLiteral("Diagnostic enregistr\u00e9 : ") +
                                 QDir::toNativeSeparators(written.value()));
    } else {
        qCWarning(lcApp).noquote() << QString::fromStdString(written.error());
        p.view.insertJournalLine(QStringLiteral("Diagnostic non enregistr\u00e9 : ") +
                                 QString::fromStdString(written.error()));
    }
    return written;
}

SimMessages& Application::messages()
{
    return *m_parts->messages;
}

TrafficList& Application::trafficList()
{
    return *m_parts->traffic;
}

MarkerInspector& Application::markerInspector()
{
    return *m_parts->inspector;
}

FlightLog& Application::flightLog()
{
    return *m_parts->flightLog;
}

QThreadPool& Application::threadPool()
{
    return m_parts->pool;
}

QNetworkAccessManager& Application::networkManager()
{
    return *m_parts->network;
}

QString Application::databasePath() const
{
    return m_parts->databasePath;
}

QString Application::databaseConnectionName() const
{
    return m_parts->databaseConnection;
}

// --- WindowCommands ------------------------------------------------------------------------

void Application::setCenterOnAircraft(bool on)
{
    // Takes effect at the next aircraft update, not at once.
    m_parts->view.setCenterOnAircraft(on);
}

void Application::setAirportShow(bool on)
{
    m_parts->view.setAirportShow(on);
}

void Application::setTrafficShow(bool on)
{
    m_parts->view.setTrafficShow(on);
}

void Application::setDescriptions(bool on)
{
    m_parts->view.setDescriptions(on);
}

void Application::setSelectIndex(int index)
{
    m_parts->view.setSelectIndex(index);
}

void Application::selectTileSource(int entryIndex)
{
    Parts& p = *m_parts;
    // The catalogue is built from the current endpoints at each call.
    const QList<map::TileSource> catalogue = map::tileSourceCatalogue(p.endpoints);
    // Out-of-range indexes, including -1, leave the map and the view unchanged.
    if (entryIndex < 0 || entryIndex >= catalogue.size()) {
        return; // no selection: nothing happens
    }
    const map::TileSource& entry = catalogue[entryIndex];
    // When the entry is a custom Google source, the custom source is used. Otherwise the built-in
    // source with that id is used.
    if (std::optional<map::CustomTileSource> custom =
            map::customGoogleSource(p.endpoints, entry.id)) {
        p.map.setCustomTileSource(std::move(*custom));
    } else {
        p.map.setBuiltInTileSource(entry.id);
    }
    // The view's index changes only after the map has a new source.
    p.view.setTileSourceIndex(entryIndex);
}

void Application::mapPressed()
{
    // Grabbing the map ends the following; ticking "CENTER MAP" again resumes it.
    m_parts->view.setCenterOnAircraft(false);
    // The traffic list is told about the press as well.
    m_parts->traffic->mapPressed();
}

FlightPlanCommands& Application::flightPlanCommands()
{
    return *m_parts->plans;
}

SimbriefLoader& Application::simbriefLoader()
{
    return *m_parts->simbrief;
}

// Runs its body once. It stops both timers so no tick runs after close, closes the database only
// if it was opened, and stops the link last.
void Application::closing()
{
    Parts& p = *m_parts;
    if (p.closed) {
        return;
    }
    p.closed = true;
    p.ageing.stop();
    p.journalTimer.stop();
    if (p.databaseOpen) {
        {
            // Scoped so the handle is released before removeDatabase.
            QSqlDatabase db = QSqlDatabase::database(p.databaseConnection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(p.databaseConnection);
        p.databaseOpen = false;
    }
    // Always reached on the first call, whether or not the database was open.
    p.connection->stop();
}

} // namespace skelvane::app

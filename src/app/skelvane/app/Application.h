#pragma once
// The composition root: everything the running program is made of, wired once. Owns for the
// program's lifetime the simulator client, the tracking tables, the map model, the tile stack,
// the flight plan commands, the airport database handle, the timers and the view state the
// window shows; stops and joins what it started in reverse order when it is destroyed. Lives on
// the UI thread.

#include "skelvane/app/FlightPlanCommands.h"
#include "skelvane/app/OwnRouteDrawer.h"
#include "skelvane/app/ViewState.h"
#include "skelvane/core/Clock.h"
#include "skelvane/core/Handles.h"
#include "skelvane/core/Result.h"
#include "skelvane/map/TileSources.h"
#include "skelvane/simconnect/SimData.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <memory>

class QNetworkAccessManager;
class QThreadPool;

namespace skelvane::map {
class Map;
class TileLayer;
class TileStack;
} // namespace skelvane::map
namespace skelvane::simconnect {
class Client;
}
namespace skelvane::tracking {
class TrackingTables;
}

namespace skelvane::app {

struct ApplicationOptions
{
    // The folder the program lives in: data/p3d_data.db, param.ini, SimConnect.cfg, Jet/ and
    // log/ are found beside it.
    QString programDir;

    // Everything below has a default for the real program; tests replace what they need.
    // The airport database; empty: data/p3d_data.db beside the program.
    QString databasePath;
    // The tile cache; empty: the user's cache folder.
    QString tileCacheFolder;
    // The simulator client (not owned); null: the network client to the endpoint of
    // SimConnect.cfg beside the program (on Windows without that file, SimConnect.dll).
    simconnect::Client* client = nullptr;
    // The clock of ages and times (not owned); null: the system clock.
    const core::Clock* clock = nullptr;
    // Draws the user's route line (not owned); null: the journal cycle's route lines.
    OwnRouteDrawer* routeDrawer = nullptr;
    // How plan files are read and how the GPS command waits; empty: the thread pool and a timer.
    PlanReadRunner planReadRunner;
    DelayScheduler delayScheduler;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

class FlightLog;
class JournalCycle;
class LinkDiagnostic;
class MapExtras;
class MarkerInspector;
class SimConnection;
class SimMessages;
class SettingsWriter;
class SimbriefLoader;
class TrafficList;

class Application : public QObject, public WindowCommands
{
    Q_OBJECT
public:
    explicit Application(ApplicationOptions options, QObject* parent = nullptr);
    ~Application() override;

    // The start-up sequence. False when it stopped early; the reason is then in
    // view().startupMessage() for the window to show in a modal box.
    bool start();

    ViewState& view();
    map::Map& map();
    // The tiles behind the map, for the map widget (null when start-up stopped early).
    map::TileLayer* tileLayer();
    map::TileEndpoints tileEndpoints() const;
    // Everything behind the tiles (null when start-up stopped early).
    map::TileStack* tileStack();
    // Every write of param.ini goes through it.
    SettingsWriter& settingsWriter();
    // "Charger mon dernier plan SimBrief".
    SimbriefLoader& simbriefLoader();
    // The options panel's "CENTER MAP" and friends live in view(); the plan's rows here.
    const FlightPlanView& flightPlanView() const;
    // The user's own marker, drawn above every other.
    core::MarkerHandle ownMarker() const;

    // "v" and the four numbers of the program's version: v1.0.9.7.
    static QString GetVersionText();

    // --- What the journal cycle and the integrator read ----------------------------------
    // The simulator answered and the link is up.
    bool Connected() const;
    // The latest user-aircraft block, all zero before the first, and whether one arrived.
    const simconnect::SIMDATA_STRUCT& UserAircraftData() const;
    bool hasUserAircraftData() const;
    const QString& SimVersionText() const;
    const QString& ConnectVersionText() const;
    // The journal cycle (which keeps LastJournalTime); null until start() has opened the
    // database.
    JournalCycle* journalCycle();

    tracking::TrackingTables& tables();
    // Entries of the traffic table (the simulator's aircraft being tracked).
    std::size_t trafficCount() const;
    const core::Clock& clock() const;
    simconnect::Client& client();
    SimConnection& connection();
    SimMessages& messages();
    // What the simulator link met, and the file a pilot can send of it: written into log/
    // beside the program, said in the journal list; its path or why it failed.
    LinkDiagnostic& diagnostic();
    core::Result<QString> writeDiagnostic();
    // Smooth motion, the flown trail and the TCAS labels, with their options.
    MapExtras& mapExtras();
    // The traffic list with its following, and the details of a clicked marker.
    TrafficList& trafficList();
    MarkerInspector& markerInspector();
    // The pilot's flight log (log/logbook.db beside the program), opened by start().
    FlightLog& flightLog();
    // Owned here; stopped and joined at shutdown after everything that uses them.
    QThreadPool& threadPool();
    QNetworkAccessManager& networkManager();
    // The airport database and the name of the UI thread's read-only connection to it (open
    // between a successful start() and closing()). Workers open their own connection.
    QString databasePath() const;
    QString databaseConnectionName() const;

    // WindowCommands
    void setCenterOnAircraft(bool on) override;
    void setAirportShow(bool on) override;
    void setTrafficShow(bool on) override;
    void setDescriptions(bool on) override;
    void setSelectIndex(int index) override;
    void selectTileSource(int entryIndex) override;
    void mapPressed() override;
    FlightPlanCommands& flightPlanCommands() override;
    void saveDiagnostic() override { (void)writeDiagnostic(); }
    void closing() override;

signals:
    // The first user-aircraft record with a usable position after each connection.
    void firstUsablePosition();

private:
    bool openDatabase();
    void buildAirportIndex(); // on the pool, when the database lacks the spatial index
    void prepareMap();
    void startJournalCycle();

    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace skelvane::app

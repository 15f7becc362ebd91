#pragma once
// The application's background work on a one-second tick: every sixteen seconds or so while the
// simulator is connected and the aircraft data are usable, a journal is written (on the thread
// pool, from a copy of the data), posted to the journal server, whose answer brings the players
// onto the map, and the airports around the aircraft are refreshed. Also draws the route lines.
// Lives on the UI thread, owned by the application; owns the uploader, the players feed, the
// nearby-airports runs and the route lines; not the tables, the map, the view state, the pool or
// the network manager, which must outlive it (the pool drained before the clock goes).

#include "skelvane/core/Clock.h"
#include "skelvane/journal/JournalSettings.h"
#include "skelvane/journal/JournalUploader.h"
#include "skelvane/journal/JournalWriter.h"
#include "skelvane/journal/PlayersFeed.h"
#include "skelvane/map/Map.h"
#include "skelvane/simconnect/SimData.h"
#include "skelvane/tracking/NearbyAirports.h"
#include "skelvane/tracking/RouteLines.h"
#include "skelvane/tracking/TrackingTables.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QThreadPool;

namespace skelvane::app {

class ViewState;

// What the cycle needs of the application's state at a tick, as plain values.
struct JournalInputs
{
    bool connected = false;            // a simulator connection is open
    bool userDataReceived = false;     // a user-aircraft block has arrived since it opened
    simconnect::SIMDATA_STRUCT data{}; // the latest user-aircraft block
    QString simVersionText;
    QString connectVersionText;
    QString softwareVersion; // the program's version text
};

class JournalCycle : public QObject
{
    Q_OBJECT
public:
    using Inputs = std::function<JournalInputs()>;

    // The status bar panel that shows the state of the exchange.
    static constexpr int kStatusPanel = 3;
    // A cycle comes once more than this many whole seconds separate it from the last one.
    static constexpr std::int64_t kQuietSeconds = 15;

    // `programDir` holds the log folder; `databasePath` is the airport database.
    JournalCycle(
        tracking::TrackingTables& tables, map::Map& map, ViewState& view, QThreadPool* pool,
        QNetworkAccessManager* network, const QString& programDir, const QString& databasePath,
        const journal::JournalSettings& settings, Inputs inputs,
        const journal::JournalEnvironment& environment = journal::JournalEnvironment::fromSystem(),
        QObject* parent = nullptr);
    ~JournalCycle() override;

    // The one-second timer's tick.
    void tick();
    // Refreshes the airports around the aircraft's latest position; the application also calls
    // it on the first usable position after a connection.
    void LoadNearbyAirports();

    // Where the user's DrawOwnRouteLine(from, to) goes.
    tracking::RouteLines& routeLines() { return *m_routes; }
    // New journal settings (a changed CA file drops the connections kept alive).
    void setSettings(const journal::JournalSettings& settings);

    core::TimePoint LastJournalTime() const { return m_lastJournalTime; }
    bool cycleRunning() const { return m_running; }
    journal::JournalUploader& uploader() { return *m_uploader; }
    journal::PlayersFeed& playersFeed() { return *m_players; }
    tracking::NearbyAirports& nearbyAirports() { return *m_nearby; }

    // The status panel's texts.
    static QString stateOff();
    static QString stateOk();
    static QString stateFailing(const QString& reason);
    // The journal line for an airport database without runways and/or frequencies.
    static QString facilitiesMissingLine(bool runways, bool frequencies);

signals:
    // A cycle ended (its upload and airports run may still be under way).
    void cycleFinished();

private:
    struct Written
    {
        core::Result<QString> path = core::Error{};
        bool exists = false;
    };

    void written(const Written& result);
    void endCycle();
    void uploadFinished(const journal::UploadOutcome& outcome);
    void setState(const QString& state, const QString& journalLine = {});
    static bool usable(const JournalInputs& in);

    tracking::TrackingTables& m_tables;
    map::Map& m_map;
    ViewState& m_view;
    QThreadPool* m_pool;
    journal::JournalSettings m_settings;
    Inputs m_inputs;
    journal::JournalWriter m_writer;
    QString m_logFolder;
    std::unique_ptr<tracking::RouteLines> m_routes;
    std::unique_ptr<tracking::NearbyAirports> m_nearby;
    std::unique_ptr<journal::JournalUploader> m_uploader;
    std::unique_ptr<journal::PlayersFeed> m_players;
    core::TimePoint m_lastJournalTime;
    bool m_running = false;
    QString m_state;
    QString m_lastAirportsFailure;
    QString m_lastWriteFailure;
};

} // namespace skelvane::app

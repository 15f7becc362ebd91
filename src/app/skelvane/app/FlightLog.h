#pragma once
// The pilot's flight log as the running program uses it: follows the user aircraft with a
// flight tracker, hands each flight to the log store, says the log's troubles and each landing
// in the journal list and puts the landing's report over the map for a while; draws a chosen
// flight's track on the map. Lives on the UI thread; owns the tracker, the store (and so its
// thread), the report's timer and the shapes of the track it draws.

#include "skelvane/app/FlightLogModel.h"
#include "skelvane/core/Clock.h"
#include "skelvane/core/Handles.h"
#include "skelvane/logbook/FlightTracker.h"
#include "skelvane/logbook/LogStore.h"
#include "skelvane/simconnect/LandingData.h"
#include "skelvane/simconnect/SimData.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>
#include <vector>

namespace skelvane::map {
class Map;
}

namespace skelvane::app {

// A frame of the landing stream as the log takes it; its UTC is left for FlightLog to give.
logbook::LandingSample toLogbookSample(const simconnect::LandingSample& sample);

class ViewState;

class FlightLog : public QObject
{
    Q_OBJECT
public:
    // How long the landing report stays over the map.
    static constexpr std::chrono::milliseconds kReportShown{15000};
    // Below this ground speed, with no fresher word from the simulator, the aircraft is taken
    // to be on the ground: the per-second block says neither the on-ground flag nor the
    // height above ground.
    static constexpr double kGroundSpeedOnGroundKt = 40.0;
    // A ground state (height watch or landing sample) older than this is not used.
    static constexpr double kGroundStateFreshSeconds = 3.0;

    FlightLog(ViewState& view, map::Map& map, const core::Clock& clock, const QString& logPath,
              const QString& airportDatabasePath, QObject* parent = nullptr);
    ~FlightLog() override;
    FlightLog(const FlightLog&) = delete;
    FlightLog& operator=(const FlightLog&) = delete;

    // Opens the log file; the answer comes from the store's signals.
    void open();
    logbook::LogStore& store() { return m_store; }
    const logbook::FlightTracker& tracker() const { return m_tracker; }

    // The user aircraft's per-second block with a usable position; `paused`: the simulator
    // said it is paused.
    void userAircraft(const simconnect::SIMDATA_STRUCT& data, bool paused);
    // The simulator's on-ground flag and height above ground, when a data request of ours
    // gives them; the per-second samples use the latest for a few seconds.
    void groundState(bool onGround, double heightAboveGroundFt);

    // The flight's track on the map, with its takeoff and landing marked; replaces any other.
    void showFlight(const logbook::Flight& flight);
    void hideFlight();
    // The shapes of the flight on show (null handles when none).
    core::LineHandle trackLine() const { return m_trackLine; }
    core::MarkerHandle takeoffMarker() const { return m_takeoffMarker; }
    core::MarkerHandle landingMarker() const { return m_landingMarker; }

    // --- The "Carnet de vol" panel ---------------------------------------------------------
    FlightLogModel& model() { return m_model; }
    FlightLogFilter& filter() { return m_filter; }
    // The list is read from the store while the panel shows (and each time it opens).
    void setShown(bool shown);
    // The flight of that key drawn on the map once the store has read it; empty: none.
    void selectFlight(const QString& key);
    const QString& selectedFlight() const { return m_selected; }
    void deleteFlight(const QString& key);
    void exportCsv(const QString& path);
    void exportGpx(const QString& key, const QString& path);
    void exportKml(const QString& key, const QString& path);
    void importCsv(const QString& path);

    void setReportDuration(std::chrono::milliseconds duration)
    {
        m_reportTimer.setInterval(duration);
    }

signals:
    // What became of the panel's last request (export, import, delete), in French; also in
    // the journal list. An import refused gives every bad row, one a line.
    void outcome(const QString& text);

public slots:
    // One frame of the landing data (the frame-rate stream below about 500 ft calls this).
    void landingSample(const skelvane::logbook::LandingSample& sample);
    // The link to the simulator is lost.
    void connectionLost();
    // The simulator loaded another flight.
    void flightLoaded();

private:
    void handle(const std::vector<logbook::FlightEvent>& events);
    void onLanding(const logbook::Landing& landing);
    void tell(const QString& text, const QString& journalLine = {});
    void relist();
    double simSeconds() const;
    QDateTime utcNow() const;

    ViewState& m_view;
    map::Map& m_map;
    const core::Clock& m_clock;
    logbook::FlightTracker m_tracker;
    logbook::LogStore m_store;
    QTimer m_reportTimer;
    FlightLogModel m_model;
    FlightLogFilter m_filter{m_model};
    bool m_shown = false;
    QString m_selected;
    logbook::AircraftInfo m_aircraft;
    // The latest on-ground flag and height from the simulator, and when (simTime seconds).
    struct GroundState
    {
        bool onGround = true;
        double heightFt = 0.0;
        double at = 0.0;
    };
    std::optional<GroundState> m_ground;
    // The frame-rate samples carry the simulator's clock: each stream is set on ours at its
    // first sample, keeping the spacing between frames the landing figures are fitted on.
    std::optional<double> m_streamOffset;
    double m_lastStreamSample = 0.0;
    bool m_available = true;
    core::LineHandle m_trackLine;
    core::MarkerHandle m_takeoffMarker;
    core::MarkerHandle m_landingMarker;
};

} // namespace skelvane::app

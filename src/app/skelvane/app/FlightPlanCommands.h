#pragma once
// Loading a flight plan and showing it: the load routines, the three commands of the plan menu,
// the flags through which they cooperate with the user-aircraft telemetry, the plan's route line
// on the map and the waypoint list's view state. Lives on the UI thread; owns the route line
// and the view state, and fills the plan table it is given. Files are read on the thread pool.

#include "skelvane/app/FlightPlanPaths.h"
#include "skelvane/app/FlightPlanView.h"
#include "skelvane/core/Handles.h"
#include "skelvane/flightplan/FlightPlanRecord.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>

namespace skelvane::map {
class Map;
}

namespace skelvane::app {

class SettingsWriter;

// Captions of the plan menu, in menu order (a separator between the first and the second), and
// the hint of the icon that carries the menu.
inline constexpr char kMenuChooseFlightPlan[] = "Charger un plan de vol ...";
inline constexpr char kMenuDefaultFlightPlan[] = "Plan de vol par d\u00e9faut";
inline constexpr char kMenuGpsFlightPlan[] = "Charger le plan de vol GPS";
inline constexpr char kPlanMenuIconHint[] = "Click left button";

// Time the simulator is given to write the flight it was asked to save.
inline constexpr std::chrono::milliseconds kGpsFlightSaveDelay{2000};

// What the window's file dialog needs to ask for a plan file.
struct PlanDialogRequest
{
    QString initialFolder; // the remembered folder when it still exists, else empty
    QString title;         // "Select MSFS2020 Flight Plan"
    QStringList filters;   // name filters, the first one selected
};

// The plan table read from a file, and the reader's error (empty when it had none).
struct PlanReadOutcome
{
    flightplan::FlightPlanTable table;
    QString error;
};

// A plan read by someone else than the commands (the latest SimBrief plan), to be shown as a
// loaded .pln is: its table, per row a mark after the caption (empty for none)
// and a tooltip, and a text about the flight for the panel's header.
struct ReadPlan
{
    flightplan::FlightPlanTable table;
    QStringList marks;
    QStringList details;
    QString header;
};

// Runs `work` away from the UI thread and hands its outcome to `done` on the UI thread.
using PlanReadRunner = std::function<void(std::function<PlanReadOutcome()> work,
                                          std::function<void(PlanReadOutcome)> done)>;
// Runs `task` on the UI thread once `delay` has passed.
using DelayScheduler =
    std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

// Which reader a plan path goes to: by the extension after the last "." of the file name, in
// any letter case.
enum class PlanFileKind { None, Pln, Flt };
PlanFileKind planFileKind(const QString& path);

// The flags shared with the user-aircraft telemetry.
struct FlightPlanFlags
{
    // A load was made since the last reset; while set, LoadCustomFlightPlan does nothing.
    bool FlightPlanLoaded = false;
    // The user asked for the simulator's current flight to be saved.
    bool FlightSaveRequested = false;
    // The GPS previous-waypoint identifier of the last list refresh; emptied after each command
    // so that the next user-aircraft update refreshes the list.
    QString LastGpsPrevWaypoint;
};

class FlightPlanCommands : public QObject
{
    Q_OBJECT
public:
    // `table` is the plan table (TabFlightPlan) and `map` the map model; both outlive this
    // object. The route line is created on `map` here. Without a runner, files are read on the
    // global thread pool; without a scheduler, delays run on a timer of this object.
    FlightPlanCommands(flightplan::FlightPlanTable& table, map::Map& map, FlightPlanPaths paths,
                       PlanReadRunner runner = {}, DelayScheduler scheduler = {},
                       QObject* parent = nullptr);

    const FlightPlanFlags& flags() const { return m_flags; }
    const FlightPlanView& view() const { return m_view; }
    const FlightPlanPaths& paths() const { return m_paths; }
    core::LineHandle FlightPlanLine() const { return m_line; }
    // True while a plan file is being read.
    bool isLoading() const { return m_loading; }

    // --- Load routines ---------------------------------------------------------------------
    // Loads a plan chosen by path (.pln or .flt, by extension); when it has waypoints, shows
    // them with the caption " ICAO" and remembers the path's folder in the settings file. A
    // .flt that does not read (a waypoint that does not convert) is reported and the plan on
    // show before stays, as with every load.
    void LoadFlightPlanFile(const QString& path);
    // Loads the simulator's custom flight unless FlightPlanLoaded is set; rows are captioned
    // with the ICAO, else the second identifier, else hyphens. The settings stay untouched.
    void LoadCustomFlightPlan();

    // --- Plan menu -------------------------------------------------------------------------
    // "Charger un plan de vol ...": asks for a flight save and says how to open the dialog.
    PlanDialogRequest chooseFlightPlan();
    // The dialog was confirmed with `path` (an empty path is a cancel).
    void flightPlanChosen(const QString& path);
    // "Plan de vol par défaut": reloads the custom flight, whatever is shown.
    void loadDefaultFlightPlan();
    // "Charger le plan de vol GPS": asks for a flight save, and loads the saved flight (X.FLT)
    // once the request has gone out and the simulator has had kGpsFlightSaveDelay to write it.
    void loadGpsFlightPlan();
    // Shows a plan read elsewhere as LoadFlightPlanFile shows a .pln (the folder aside): it
    // replaces the plan on show and any load under way.
    void showReadPlan(ReadPlan plan);
    // Counts the user's load commands (the three above, a chosen file, showReadPlan), so that
    // an answer that comes after a later command can tell it is no longer wanted.
    std::uint64_t userLoadCount() const { return m_userLoads; }

    // What writes param.ini (the plan folder); without one it is written at once (tests).
    void setSettingsWriter(SettingsWriter* writer) { m_settingsWriter = writer; }

    // --- Cooperation with the simulator link and the telemetry ----------------------------
    // Takes a pending flight-save request: true (and the flag cleared) when there was one.
    // The caller then sends the save to the simulator and calls flightSaveSent().
    bool takeFlightSaveRequest();
    // The flight-save request went out to the simulator.
    void flightSaveSent();
    void setLastGpsPrevWaypoint(const QString& identifier);
    // Progress image of a row (telemetry): kRowImageNext, kRowImagePrevious, ...
    void setRowImage(qsizetype row, int imageIndex);
    void setListAndPanelVisible(bool visible);
    // Row and visibility changes between these two are shown once, at the end (the list's
    // batch update): a refresh of n rows is one update of the panel, not n.
    void beginUpdate();
    void endUpdate();
    // "SimStart": the simulator wrote a new custom flight; load it.
    void simStarted();
    // "SimStop": the flight ended; drop the plan, its line and its list.
    void simStopped();

signals:
    // The rows or the list's visibility changed.
    void viewChanged();
    // A command set FlightSaveRequested: the simulator link may send the save now.
    void flightSaveRequested();
    // A load ended (with or without waypoints) and its result is shown.
    void loadFinished();
    // A line for the journal list: a plan that did not read, settings that could not be saved.
    void errorReported(const QString& message);

private:
    enum class CaptionRule { Identifier, IdentifierOrSecond };

    void startLoad(const QString& path, PlanFileKind kind, CaptionRule rule, bool rememberFolder);
    void finishLoad(std::uint64_t generation, PlanReadOutcome outcome, const QString& path,
                    PlanFileKind kind, CaptionRule rule, bool rememberFolder);
    void hideLine();
    // Draws the plan table's waypoints as the route line, shown.
    void showLine();
    void hidePlanList();
    // `extras`: the marks, tooltips and header of a plan read elsewhere.
    void buildDisplay(CaptionRule rule, const ReadPlan* extras = nullptr);
    void loadGpsCommandFile(std::uint64_t generation);
    // A later load command drops a GPS load that has not happened yet.
    void cancelGpsLoad();
    // viewChanged now, or at the end of the batch update under way.
    void changed();

    flightplan::FlightPlanTable& m_table;
    map::Map& m_map;
    FlightPlanPaths m_paths;
    PlanReadRunner m_runner;
    DelayScheduler m_scheduler;
    core::LineHandle m_line;
    FlightPlanFlags m_flags;
    FlightPlanView m_view;
    SettingsWriter* m_settingsWriter = nullptr;
    flightplan::FlightPlanTable m_shownBefore; // the plan on show when the current load began
    std::uint64_t m_loadGeneration = 0; // a load's result is shown only if no later one began
    bool m_loading = false;
    int m_updateDepth = 0;          // beginUpdate calls not yet ended
    bool m_changedInUpdate = false; // and whether the view changed meanwhile
    bool m_gpsLoadAwaitingSave = false;
    std::uint64_t m_gpsGeneration = 0; // only the latest GPS request loads
    std::uint64_t m_userLoads = 0;
};

// The caption of a waypoint row under each rule.
QString fileRowCaption(const flightplan::FLIGHT_PLAN& record);
QString customRowCaption(const flightplan::FLIGHT_PLAN& record);
// "1416ft", "-5ft", "0ft".
QString altitudeText(const flightplan::FLIGHT_PLAN& record);

} // namespace skelvane::app

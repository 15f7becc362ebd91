#pragma once
// Where the flight plan commands find their files: the settings file beside the program and
// the simulator's own flight files. Computed once at start-up on the UI thread.

#include <QProcessEnvironment>
#include <QString>

namespace skelvane::app {

// Settings entry of the folder of the last plan that loaded.
inline constexpr char kGeneralSection[] = "GENERAL";
inline constexpr char kPlanFolderKey[] = "PATHFP";
// Settings entry of the simulator's LocalState folder. Without it the folder is derived from
// LOCALAPPDATA (Windows, the Microsoft Store edition); a machine beside the simulator, another
// edition or the demo simulator set it here.
inline constexpr char kSimulatorSection[] = "SIMULATOR";
inline constexpr char kLocalStateKey[] = "LocalState";

// Where the simulator's LocalState folder was found.
enum class LocalStateSource {
    Settings, // named by param.ini
    Store,    // the Microsoft Store edition's package folder under LOCALAPPDATA, found on disk
    Steam,    // the Steam edition's folder under APPDATA, found on disk
    NotFound, // neither edition's folder exists (the Store path is still assumed)
    Unknown,  // no setting and no Windows profile folders in the environment
};

struct FlightPlanPaths
{
    QString settingsFile;     // param.ini beside the program
    QString localStateFolder; // the simulator's LocalState folder, or empty when unknown
    QString customFlightFile; // the flight the simulator writes for every new flight
    QString gpsCommandFile;   // X.FLT, the flight saved on the GPS command's request
    LocalStateSource localStateSource = LocalStateSource::Unknown;
};

// The paths for a program in `programDir`: the simulator's folder from the settings file when
// it names one; else the first edition's folder that exists: the Store edition's package folder
// (LOCALAPPDATA\Packages\Microsoft.FlightSimulator_*\LocalState, its usual publisher id first),
// then the Steam edition's (APPDATA\Microsoft Flight Simulator); else, with LOCALAPPDATA set, the
// Store edition's usual folder; else none (and then no custom flight or GPS file).
FlightPlanPaths flightPlanPaths(const QString& programDir, const QProcessEnvironment& environment);

// The journal list's line saying where the simulator's folder was taken from, or an empty text
// when there is nothing to say (the setting named it, or no Windows profile to look in).
QString localStateJournalLine(const FlightPlanPaths& paths);

// The folder part of a plan path as it is remembered: everything up to the last separator,
// in the system's own separators and ending with one ("C:\Plans\" for C:\Plans\Route.pln).
QString planFolderOf(const QString& path);

} // namespace skelvane::app

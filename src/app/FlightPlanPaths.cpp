/*
 * Works out where the simulator keeps its LocalState folder and the flight-plan files placed in
 * it, then describes that choice for the journal. flightPlanPaths tries a folder named in
 * param.ini beside the program, then the Store package folder under LOCALAPPDATA, then the Steam
 * folder under APPDATA, and records which source won in localStateSource. When no folder is found,
 * it still fills in the usual Store path but marks the source NotFound. localStateJournalLine
 * turns that record into one line of text, and planFolderOf gives the folder of a file path with a
 * trailing separator.
 */
#include "skelvane/app/FlightPlanPaths.h"

#include "skelvane/flightplan/IniFile.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace skelvane::app {

namespace {

constexpr char kStorePackages[] = "/Packages";
constexpr char kStorePackagePattern[] = "Microsoft.FlightSimulator_*";
constexpr char kStoreUsualPackage[] = "Microsoft.FlightSimulator_8wekyb3d8bbwe";
constexpr char kSteamFolder[] = "/Microsoft Flight Simulator";
constexpr char kCustomFlightPath[] = "/MISSIONS/Custom/CustomFlight/CustomFlight.FLT";
constexpr char kGpsCommandName[] = "/X.FLT";

QString storeLocalState(const QString& localAppData, const QString& package)
{
    return localAppData + QString::fromLatin1(kStorePackages) + u'/' + package +
           QStringLiteral("/LocalState");
}

// The Store edition's LocalState folder that exists, or an empty text. The package folder's
// suffix is the publisher's id: the usual one first, then any.
QString foundStoreLocalState(const QString& localAppData)
{
    if (localAppData.isEmpty()) {
        return {};
    }
    QStringList packages = QDir(localAppData + QString::fromLatin1(kStorePackages))
                               .entryList({QString::fromLatin1(kStorePackagePattern)},
                                          QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Moves the usual package to the front while the others keep their name order; when it is
    // absent nothing is added, so only packages that exist are tried.
    if (packages.removeAll(QString::fromLatin1(kStoreUsualPackage)) > 0) {
        packages.prepend(QString::fromLatin1(kStoreUsualPackage));
    }
    // A package folder without a LocalState directory is skipped, and the first one that has it
    // wins.
    for (const QString& package : std::as_const(packages)) {
        if (const QString folder = storeLocalState(localAppData, package);
            QFileInfo(folder).isDir()) {
            return folder;
        }
    }
    return {};
}

} // namespace

FlightPlanPaths flightPlanPaths(const QString& programDir, const QProcessEnvironment& environment)
{
    FlightPlanPaths paths;
    paths.settingsFile = QDir(programDir).filePath(QStringLiteral("param.ini"));

    QString localState =
        flightplan::ReadIniString(paths.settingsFile, QString::fromLatin1(kSimulatorSection),
                                  QString::fromLatin1(kLocalStateKey));
    // A set value is taken as written, without checking that the folder exists.
    if (!localState.isEmpty()) {
        paths.localStateSource = LocalStateSource::Settings;
    } else {
        const QString localAppData =
            QDir::fromNativeSeparators(environment.value(QStringLiteral("LOCALAPPDATA")));
        const QString appData =
            QDir::fromNativeSeparators(environment.value(QStringLiteral("APPDATA")));
        // With neither variable set there is nothing to look in: every path field stays empty and
        // the source keeps its default.
        if (localAppData.isEmpty() && appData.isEmpty()) {
            return paths;
        }
        const QString steam = appData + QString::fromLatin1(kSteamFolder);
        if (localState = foundStoreLocalState(localAppData); !localState.isEmpty()) {
            paths.localStateSource = LocalStateSource::Store;
        } else if (!appData.isEmpty() && QFileInfo(steam).isDir()) {
            localState = steam;
            paths.localStateSource = LocalStateSource::Steam;
        } else {
            paths.localStateSource = LocalStateSource::NotFound;
            if (!localAppData.isEmpty()) {
                // Even when no folder is found, the usual Store path is used so the files still
                // get a path; only an empty LOCALAPPDATA leaves them empty.
                localState = storeLocalState(localAppData, QString::fromLatin1(kStoreUsualPackage));
            }
        }
    }
    if (localState.isEmpty()) {
        return paths;
    }
    // cleanPath drops a trailing slash or doubled slashes from a set value, so the suffixes below,
    // which start with '/', join with exactly one.
    localState = QDir::cleanPath(QDir::fromNativeSeparators(localState));
    paths.localStateFolder = localState;
    paths.customFlightFile = localState + QString::fromLatin1(kCustomFlightPath);
    paths.gpsCommandFile = localState + QString::fromLatin1(kGpsCommandName);
    return paths;
}

QString localStateJournalLine(const FlightPlanPaths& paths)
{
    const QString folder = QDir::toNativeSeparators(paths.localStateFolder);
    switch (paths.localStateSource) {
    case LocalStateSource::Store:
        return QStringLiteral("Dossier du simulateur (Microsoft Store) : ") + folder;
    case LocalStateSource::Steam:
        return QStringLiteral("Dossier du simulateur (Steam) : ") + folder;
    case LocalStateSource::NotFound:
        return QStringLiteral("Dossier du simulateur introuvable (Microsoft Store ou Steam) : "
                              "indiquez-le dans param.ini, [SIMULATOR] LocalState");
    // These two sources give an empty text.
    case LocalStateSource::Settings:
    case LocalStateSource::Unknown:
        break;
    }
    return {};
}

QString planFolderOf(const QString& path)
{
    // For example C:\Plans\a.pln gives C:/Plans, then C:/Plans/, returned as C:\Plans\; a root
    // folder already ends with '/' and gets none added.
    QString folder = QFileInfo(QDir::fromNativeSeparators(path)).absolutePath();
    if (!folder.endsWith(u'/')) {
        folder += u'/';
    }
    return QDir::toNativeSeparators(folder);
}

} // namespace skelvane::app

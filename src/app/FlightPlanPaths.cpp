#include "skelvane/app/FlightPlanPaths.h"

#include "skelvane/flightplan/IniFile.h"

#include <QDir>
#include <QFileInfo>

namespace skelvane::app {

namespace {

constexpr char kStorePackageLocalState[] =
    "/Packages/Microsoft.FlightSimulator_8wekyb3d8bbwe/LocalState";
constexpr char kCustomFlightPath[] = "/MISSIONS/Custom/CustomFlight/CustomFlight.FLT";
constexpr char kGpsCommandName[] = "/X.FLT";

} // namespace

FlightPlanPaths flightPlanPaths(const QString& programDir, const QProcessEnvironment& environment)
{
    FlightPlanPaths paths;
    paths.settingsFile = QDir(programDir).filePath(QStringLiteral("param.ini"));

    QString localState =
        flightplan::ReadIniString(paths.settingsFile, QString::fromLatin1(kSimulatorSection),
                                  QString::fromLatin1(kLocalStateKey));
    if (localState.isEmpty()) {
        const QString localAppData = environment.value(QStringLiteral("LOCALAPPDATA"));
        if (!localAppData.isEmpty()) {
            localState = QDir::fromNativeSeparators(localAppData) +
                         QString::fromLatin1(kStorePackageLocalState);
        }
    }
    if (localState.isEmpty()) {
        return paths;
    }
    localState = QDir::cleanPath(QDir::fromNativeSeparators(localState));
    paths.localStateFolder = localState;
    paths.customFlightFile = localState + QString::fromLatin1(kCustomFlightPath);
    paths.gpsCommandFile = localState + QString::fromLatin1(kGpsCommandName);
    return paths;
}

QString planFolderOf(const QString& path)
{
    QString folder = QFileInfo(QDir::fromNativeSeparators(path)).absolutePath();
    if (!folder.endsWith(u'/')) {
        folder += u'/';
    }
    return QDir::toNativeSeparators(folder);
}

} // namespace skelvane::app

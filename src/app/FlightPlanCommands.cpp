#include "skelvane/app/FlightPlanCommands.h"

#include "skelvane/app/SettingsWriter.h"

#include "skelvane/flightplan/FltReader.h"
#include "skelvane/flightplan/IniFile.h"
#include "skelvane/flightplan/PlnReader.h"
#include "skelvane/map/Map.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace skelvane::app {

using flightplan::FLIGHT_PLAN;
using flightplan::FlightPlanTable;

namespace {

const QColor kFlightPlanLineColor(170, 0, 170);
constexpr int kFlightPlanLineWidth = 2;

// Runs on the thread pool: reads into a table of its own and returns it by value.
PlanReadOutcome readPlanFile(const QString& path, PlanFileKind kind)
{
    PlanReadOutcome outcome;
    core::Result<void> read;
    if (kind == PlanFileKind::Flt) {
        read = flightplan::ReadFltFlightPlan(path, outcome.table);
    } else if (kind == PlanFileKind::Pln) {
        read = flightplan::ReadPlnFlightPlan(path, outcome.table);
    }
    if (!read) {
        outcome.error = QString::fromStdString(read.error());
    }
    return outcome;
}

} // namespace

PlanFileKind planFileKind(const QString& path)
{
    const QString suffix = QFileInfo(QDir::fromNativeSeparators(path)).suffix().toLower();
    if (suffix == u"flt") {
        return PlanFileKind::Flt;
    }
    if (suffix == u"pln") {
        return PlanFileKind::Pln;
    }
    return PlanFileKind::None;
}

QString fileRowCaption(const FLIGHT_PLAN& record)
{
    return u' ' + record.ICAO;
}

QString customRowCaption(const FLIGHT_PLAN& record)
{
    if (!record.ICAO.isEmpty()) {
        return u' ' + record.ICAO;
    }
    if (!record.WICAO.isEmpty()) {
        return u' ' + record.WICAO;
    }
    return QStringLiteral(" ---------");
}

QString altitudeText(const FLIGHT_PLAN& record)
{
    return QString::number(record.CAlti) + QStringLiteral("ft");
}

FlightPlanCommands::FlightPlanCommands(FlightPlanTable& table, map::Map& map, FlightPlanPaths paths,
                                       PlanReadRunner runner, DelayScheduler scheduler,
                                       QObject* parent)
    : QObject(parent)
    , m_table(table)
    , m_map(map)
    , m_paths(std::move(paths))
    , m_runner(std::move(runner))
    , m_scheduler(std::move(scheduler))
{
    if (!m_runner) {
        m_runner = [this](std::function<PlanReadOutcome()> work,
                          std::function<void(PlanReadOutcome)> done) {
            // The watcher is a child: a result that arrives after this object is gone is
            // dropped with it.
            auto* watcher = new QFutureWatcher<PlanReadOutcome>(this);
            connect(watcher, &QFutureWatcherBase::finished, this,
                    [watcher, done = std::move(done)]() {
                        done(watcher->result());
                        watcher->deleteLater();
                    });
            watcher->setFuture(QtConcurrent::run(std::move(work)));
        };
    }
    if (!m_scheduler) {
        m_scheduler = [this](std::chrono::milliseconds delay, std::function<void()> task) {
            QTimer::singleShot(delay, this, std::move(task));
        };
    }
    m_line = m_map.addPolyline();
    m_map.setVisible(m_line, false);
}

void FlightPlanCommands::LoadFlightPlanFile(const QString& path)
{
    startLoad(path, planFileKind(path), CaptionRule::Identifier, true);
}

void FlightPlanCommands::LoadCustomFlightPlan()
{
    if (m_flags.FlightPlanLoaded) {
        return;
    }
    // Without a known simulator folder there is no custom flight: the load finds nothing.
    const QString& path = m_paths.customFlightFile;
    startLoad(path, path.isEmpty() ? PlanFileKind::None : PlanFileKind::Flt,
              CaptionRule::IdentifierOrSecond, false);
}

void FlightPlanCommands::startLoad(const QString& path, PlanFileKind kind, CaptionRule rule,
                                   bool rememberFolder)
{
    const std::uint64_t generation = ++m_loadGeneration;
    if (!m_loading) {
        m_shownBefore = m_table; // what comes back should this read fail
    }
    m_table.clear();
    hideLine();
    m_flags.FlightPlanLoaded = true;
    m_loading = true;
    m_runner([path, kind]() { return readPlanFile(path, kind); },
             [this, generation, path, kind, rule, rememberFolder](PlanReadOutcome outcome) {
                 finishLoad(generation, std::move(outcome), path, kind, rule, rememberFolder);
             });
}

void FlightPlanCommands::finishLoad(std::uint64_t generation, PlanReadOutcome outcome,
                                    const QString& path, PlanFileKind kind, CaptionRule rule,
                                    bool rememberFolder)
{
    if (generation != m_loadGeneration) {
        return; // a later load or a stop replaced this one
    }
    m_loading = false;
    flightplan::FlightPlanTable shownBefore = std::exchange(m_shownBefore, {});
    if (!outcome.error.isEmpty()) {
        emit errorReported(outcome.error);
        if (kind == PlanFileKind::Flt) {
            // A waypoint that does not convert ends the read: what was read is a plan cut
            // short. The plan on show before the load stays, list and line alike.
            m_table = std::move(shownBefore);
            if (!m_table.isEmpty()) {
                showLine();
            }
            emit loadFinished();
            return;
        }
    }
    m_table = std::move(outcome.table);
    if (m_table.isEmpty()) {
        hidePlanList();
        emit loadFinished();
        return;
    }
    if (rememberFolder) {
        // The plan is shown all the same; a failure only leaves the folder unremembered.
        const QString section = QString::fromLatin1(kGeneralSection);
        const QString key = QString::fromLatin1(kPlanFolderKey);
        if (m_settingsWriter) {
            m_settingsWriter->write({{section, key, planFolderOf(path)}}, this,
                                    [this](const QString& reason) { emit errorReported(reason); });
        } else if (const core::Result<void> written = flightplan::WriteIniString(
                       m_paths.settingsFile, section, key, planFolderOf(path));
                   !written) {
            emit errorReported(QString::fromStdString(written.error()));
        }
    }
    buildDisplay(rule);
    emit loadFinished();
}

void FlightPlanCommands::hideLine()
{
    m_map.setVisible(m_line, false);
    m_map.clearPoints(m_line);
}

void FlightPlanCommands::hidePlanList()
{
    m_view.rows.clear();
    m_view.header.clear();
    m_view.listVisible = false;
    m_view.panelVisible = false;
    emit viewChanged();
}

void FlightPlanCommands::buildDisplay(CaptionRule rule, const ReadPlan* extras)
{
    m_view.listVisible = true;
    m_view.panelVisible = true;
    m_view.header = extras ? extras->header : QString();
    m_view.rows.clear();
    m_view.rows.reserve(m_table.size());
    for (qsizetype i = 0; i < m_table.size(); ++i) {
        const FLIGHT_PLAN& record = m_table[i];
        FlightPlanRow row{rule == CaptionRule::Identifier ? fileRowCaption(record)
                                                          : customRowCaption(record),
                          altitudeText(record), kRowImageWaypoint};
        if (extras) {
            if (const QString mark = extras->marks.value(i); !mark.isEmpty()) {
                row.caption += u' ' + mark;
            }
            row.detail = extras->details.value(i);
        }
        m_view.rows.append(std::move(row));
    }
    showLine();
    emit viewChanged();
}

void FlightPlanCommands::showLine()
{
    hideLine();
    for (const FLIGHT_PLAN& record : std::as_const(m_table)) {
        // Straight segments between the waypoints, in table order; a waypoint without
        // coordinates sits at 0, 0 like any other.
        m_map.addPoint(m_line, core::GeoPoint{record.Clati, record.CLongi});
    }
    m_map.setWeight(m_line, kFlightPlanLineWidth);
    m_map.setPenStyle(m_line, map::PenStyle::Solid);
    m_map.setColor(m_line, kFlightPlanLineColor);
    m_map.setVisible(m_line, true);
}

PlanDialogRequest FlightPlanCommands::chooseFlightPlan()
{
    PlanDialogRequest request;
    const QString folder =
        flightplan::ReadIniString(m_paths.settingsFile, QString::fromLatin1(kGeneralSection),
                                  QString::fromLatin1(kPlanFolderKey));
    // A folder that no longer exists is ignored: the dialog opens at its default folder.
    if (!folder.isEmpty() && QFileInfo(QDir::fromNativeSeparators(folder)).isDir()) {
        request.initialFolder = folder;
    }
    request.title = QStringLiteral("Select MSFS2020 Flight Plan");
    request.filters = {QStringLiteral("Plans de vol compatibles MSFS2020 (*.pln *.flt)"),
                       QStringLiteral("Plan de vol MSFS2020 (*.flt)"),
                       QStringLiteral("Plans de vol Simbrief (*.pln)")};
    // Asked before the dialog opens, so also when it is then cancelled.
    m_flags.FlightSaveRequested = true;
    emit flightSaveRequested();
    return request;
}

void FlightPlanCommands::flightPlanChosen(const QString& path)
{
    if (path.isEmpty()) {
        return;
    }
    ++m_userLoads;
    cancelGpsLoad();
    LoadFlightPlanFile(path);
    m_flags.LastGpsPrevWaypoint.clear();
}

void FlightPlanCommands::loadDefaultFlightPlan()
{
    ++m_userLoads;
    cancelGpsLoad();
    m_flags.FlightPlanLoaded = false;
    LoadCustomFlightPlan();
    m_flags.LastGpsPrevWaypoint.clear();
}

void FlightPlanCommands::loadGpsFlightPlan()
{
    // The simulator writes X.FLT only when it receives the save request, which goes out with
    // the next user-aircraft update: the file is read once that has happened and the simulator
    // has had time to write it. A second press while waiting loads only once, after its own
    // request.
    ++m_userLoads;
    m_flags.FlightSaveRequested = true;
    m_gpsLoadAwaitingSave = true;
    emit flightSaveRequested();
}

void FlightPlanCommands::showReadPlan(ReadPlan plan)
{
    ++m_userLoads;
    cancelGpsLoad();
    ++m_loadGeneration; // a file read under way would otherwise replace this plan
    m_loading = false;
    m_shownBefore.clear();
    m_flags.FlightPlanLoaded = true;
    m_table = std::move(plan.table);
    if (m_table.isEmpty()) {
        hideLine();
        hidePlanList();
    } else {
        buildDisplay(CaptionRule::Identifier, &plan);
    }
    m_flags.LastGpsPrevWaypoint.clear();
    emit loadFinished();
}

void FlightPlanCommands::cancelGpsLoad()
{
    // A GPS load still waiting for its save (or for the simulator to write it) would otherwise
    // replace the plan the user has just chosen.
    m_gpsLoadAwaitingSave = false;
    ++m_gpsGeneration;
}

bool FlightPlanCommands::takeFlightSaveRequest()
{
    const bool requested = m_flags.FlightSaveRequested;
    m_flags.FlightSaveRequested = false;
    return requested;
}

void FlightPlanCommands::flightSaveSent()
{
    if (!m_gpsLoadAwaitingSave) {
        return;
    }
    m_gpsLoadAwaitingSave = false;
    const std::uint64_t generation = ++m_gpsGeneration;
    m_scheduler(kGpsFlightSaveDelay, [this, generation]() { loadGpsCommandFile(generation); });
}

void FlightPlanCommands::loadGpsCommandFile(std::uint64_t generation)
{
    if (generation != m_gpsGeneration) {
        return;
    }
    if (m_paths.gpsCommandFile.isEmpty()) {
        emit errorReported(QStringLiteral("Dossier LocalState du simulateur inconnu : "
                                          "indiquez %1 dans la section [%2] de %3")
                               .arg(QString::fromLatin1(kLocalStateKey),
                                    QString::fromLatin1(kSimulatorSection), m_paths.settingsFile));
    }
    LoadFlightPlanFile(m_paths.gpsCommandFile);
    m_flags.LastGpsPrevWaypoint.clear();
}

void FlightPlanCommands::setLastGpsPrevWaypoint(const QString& identifier)
{
    m_flags.LastGpsPrevWaypoint = identifier;
}

void FlightPlanCommands::setRowImage(qsizetype row, int imageIndex)
{
    if (row < 0 || row >= m_view.rows.size() || m_view.rows[row].imageIndex == imageIndex) {
        return;
    }
    m_view.rows[row].imageIndex = imageIndex;
    changed();
}

void FlightPlanCommands::setListAndPanelVisible(bool visible)
{
    if (m_view.listVisible == visible && m_view.panelVisible == visible) {
        return;
    }
    m_view.listVisible = visible;
    m_view.panelVisible = visible;
    changed();
}

void FlightPlanCommands::beginUpdate()
{
    ++m_updateDepth;
}

void FlightPlanCommands::endUpdate()
{
    if (m_updateDepth == 0 || --m_updateDepth > 0) {
        return;
    }
    if (m_changedInUpdate) {
        m_changedInUpdate = false;
        emit viewChanged();
    }
}

void FlightPlanCommands::changed()
{
    if (m_updateDepth > 0) {
        m_changedInUpdate = true;
        return;
    }
    emit viewChanged();
}

void FlightPlanCommands::simStarted()
{
    m_flags.FlightPlanLoaded = false;
    LoadCustomFlightPlan();
}

void FlightPlanCommands::simStopped()
{
    ++m_loadGeneration; // a read still under way belongs to the flight that ended
    m_loading = false;
    m_shownBefore.clear();
    m_flags.FlightPlanLoaded = false;
    m_table.clear();
    hideLine();
    // The list would otherwise keep showing rows of a plan that is no longer in the table.
    hidePlanList();
}

} // namespace skelvane::app

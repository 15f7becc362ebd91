// skelvane: the moving map. One window on the application core; see --help.
#include "MeasureProbe.h"
#include "ProcessStart.h"
#include "ProgramOptions.h"
#include "StopSignals.h"
#include "WebStart.h"
#include "skelvane/app/Application.h"
#include "skelvane/app/FlightLog.h"
#include "skelvane/app/MapExtras.h"
#include "skelvane/app/SimConnection.h"
#include "skelvane/app/SimMessages.h"
#include "skelvane/app/SimbriefLoader.h"
#include "skelvane/app/TrafficList.h"
#include "skelvane/app/WebAccess.h"
#include "skelvane/ui/LogbookDock.h"
#include "skelvane/ui/MainWindow.h"
#include "skelvane/ui/MapWidget.h"
#include "skelvane/ui/TrafficDock.h"

#include <QApplication>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>

#include <memory>

using namespace skelvane;

namespace {

QStringList rawArguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

// The window's state for scripted checks, one "key=value" line each: the caption, the status
// bar's panels, the traffic caption and count, what the simulator link met (user-aircraft
// records read, data the simulator refused, the dispatch calls' largest batch and those that
// left records waiting, user requests sent again), then the journal list, newest first.
bool writeReport(app::Application& core, const QString& file)
{
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return false;
    }
    QTextStream text(&out);
    text.setEncoding(QStringConverter::Utf8);
    const app::ViewState& view = core.view();
    text << "caption=" << view.caption() << '\n';
    for (int panel = 0; panel < app::ViewState::kStatusPanels; ++panel) {
        text << "status" << panel << '=' << view.statusPanel(panel) << '\n';
    }
    text << "mission=" << view.missionCaption() << '\n';
    text << "traffic=" << core.trafficCount() << '\n';
    const app::SimConnection::DispatchFigures& dispatch = core.connection().dispatchFigures();
    text << "userRecords=" << core.messages().userRecords() << '\n';
    text << "refused=" << core.messages().refusedData().join(u';') << '\n';
    text << "dispatchCalls=" << dispatch.calls << '\n';
    text << "dispatchRecords=" << dispatch.records << '\n';
    text << "dispatchMostPerCall=" << dispatch.maxPerCall << '\n';
    text << "dispatchLeftMore=" << dispatch.callsLeftMore << '\n';
    text << "userRequestsRenewed=" << dispatch.userRequestsRenewed << '\n';
    for (const QString& line : view.journalLines()) {
        text << "journal=" << line << '\n';
    }
    text.flush();
    return out.commit();
}

} // namespace

int main(int argc, char** argv)
{
    program::prepareProcess();
    const program::ParsedOptions parsed = program::parseProgramOptions(rawArguments(argc, argv));
    if (!parsed.options) {
        QTextStream(stderr) << "skelvane: " << parsed.error << "\n\n" << program::usageText();
        return 2;
    }
    const program::ProgramOptions& options = *parsed.options;
    if (options.help) {
        QTextStream(stdout) << program::usageText();
        return 0;
    }
    if (!options.platformChosen && !program::hasDisplay()) {
        if (options.screenshotFile.isEmpty() && options.diagnoseSeconds <= 0) {
            QTextStream(stderr) << "skelvane: no display (DISPLAY is not set); the window needs "
                                   "one, or use --screenshot FILE or --diagnose to run offscreen\n";
            return 2;
        }
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Skelvane"));
    QApplication::setApplicationVersion(app::Application::GetVersionText());
    QTranslator qtTexts;
    if (program::loadQtTexts(qtTexts)) {
        QApplication::installTranslator(&qtTexts);
    }

    // The core first: the window refers to it and goes before it.
    app::ApplicationOptions coreOptions;
    coreOptions.programDir = QCoreApplication::applicationDirPath();
    app::Application core(std::move(coreOptions));
    core.start();
    // The live map for browsers, serving when param.ini asks for it; after the window at the
    // end, before the core.
    const std::unique_ptr<app::WebAccess> webView = program::startWebView(core);
    ui::MainWindow window(core.view(), core, core.map(), core.tileLayer(), core.tileEndpoints(),
                          core.ownMarker());
    window.attachMapExtras(core.mapExtras(), core.clock());
    // The traffic list and the marker details; owned by the window.
    auto* traffic =
        new ui::TrafficFeatures(window, core.trafficList(), core.markerInspector(), core.map());
    // The flight log's panel, its button beside the traffic one, and the landing report.
    new ui::LogbookFeatures(window, *window.mapArea(), core.view(), core.flightLog(),
                            traffic->dockButton());
    window.attachWebAccess(webView.get());
    window.attachSimbrief(core.simbriefLoader());
    window.show();
    window.showStartupMessage();
    // Ctrl-C and SIGTERM close the window as its close button does.
    const program::StopSignals stopSignals([&window] { window.close(); });

    // Figures for scripts/measure, never made in ordinary runs.
    std::unique_ptr<program::MeasureProbe> probe;
    const bool tour = qEnvironmentVariableIntValue("SKELVANE_MEASURE_TOUR") == 1;
    if (const QString file = qEnvironmentVariable("SKELVANE_MEASURE"); !file.isEmpty() || tour) {
        std::optional<program::MeasureProbe::Soak> soak;
        if (qEnvironmentVariableIntValue("SKELVANE_MEASURE_SOAK") == 1) {
            // The long run follows the listed aircraft in turn, as a pilot browsing the list.
            soak = program::MeasureProbe::Soak{[&core, next = 0]() mutable {
                app::TrafficList& list = core.trafficList();
                const int rows = list.sorted().rowCount();
                if (rows == 0) {
                    return;
                }
                const QModelIndex row =
                    list.sorted().mapToSource(list.sorted().index(next % rows, 0));
                ++next;
                list.follow(list.model().rowAt(row.row()).key);
            }};
        }
        probe = std::make_unique<program::MeasureProbe>(
            window.mapWidget(), file, qEnvironmentVariableIntValue("SKELVANE_MEASURE_FRAMES") == 1,
            tour, std::move(soak));
    }

    int screenshotStatus = 0;
    if (!options.screenshotFile.isEmpty()) {
        const QString file = QFileInfo(options.screenshotFile).absoluteFilePath();
        const QString report = options.reportFile.isEmpty()
                                   ? QString()
                                   : QFileInfo(options.reportFile).absoluteFilePath();
        QTimer::singleShot(static_cast<int>(options.afterSeconds * 1000), &window,
                           [&window, &core, &screenshotStatus, file, report] {
                               if (!window.grab().save(file, "PNG")) {
                                   QTextStream(stderr) << "skelvane: cannot write " << file << '\n';
                                   screenshotStatus = 1;
                               }
                               if (!report.isEmpty() && !writeReport(core, report)) {
                                   QTextStream(stderr)
                                       << "skelvane: cannot write " << report << '\n';
                                   screenshotStatus = 1;
                               }
                               window.close();
                           });
    }
    if (options.diagnoseSeconds > 0) {
        QTimer::singleShot(static_cast<int>(options.diagnoseSeconds * 1000), &window,
                           [&window, &core, &screenshotStatus] {
                               const auto written = core.writeDiagnostic();
                               if (written) {
                                   QTextStream(stdout) << written.value() << '\n';
                               } else {
                                   QTextStream(stderr)
                                       << "skelvane: " << QString::fromStdString(written.error())
                                       << '\n';
                                   screenshotStatus = 1;
                               }
                               window.close();
                           });
    }
    const int status = QApplication::exec();
    return status != 0 ? status : screenshotStatus;
}

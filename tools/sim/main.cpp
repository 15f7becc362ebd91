// skelvane-sim: an emulator of the simulator's side of the SimConnect network protocol.
//   skelvane-sim --port PORT --scenario FILE [--flight-folder DIR] [--record FILE | --replay FILE]
//                [--refuse NAME]... [--overwrite-requests] [--frame-rate N] [--airport-db FILE]
#include "RunwayLookup.h"
#include "SimServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace skelvane::sim;

namespace {

// SIGTERM and SIGINT are turned into a byte on this socket pair, read on the event loop.
int g_signalFds[2] = {-1, -1};

// Runs as a signal handler, so it does nothing but write one byte to the socket pair; the notifier
// on the other end does the shutdown work later, on the event loop.
void onSignal(int)
{
    const char byte = 1;
    // The result of the write is dropped, because the handler has no way to report a failure.
    [[maybe_unused]] const auto written = ::write(g_signalFds[0], &byte, 1);
}

// Prints the message on stderr under the program's name and returns exit status 1, so each check
// in main can return this call directly.
int fail(const std::string& message)
{
    std::fprintf(stderr, "skelvane-sim: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // The application object has to exist before the parser processes the arguments and before the
    // notifier and the event loop below are set up.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("skelvane-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Emulates the simulator's side of the SimConnect protocol."));
    parser.addHelpOption();
    // The port defaults to 50500. With 0, the system picks a free port, and the printf at the end
    // reports the port that was actually bound.
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("TCP port on 127.0.0.1 (0: any free one)."),
                                        QStringLiteral("PORT"), QStringLiteral("50500"));
    const QCommandLineOption scenarioOption(QStringLiteral("scenario"),
                                            QStringLiteral("Scenario file (JSON)."),
                                            QStringLiteral("FILE"));
    const QCommandLineOption folderOption(
        QStringLiteral("flight-folder"),
        QStringLiteral("Folder for saved flights and the custom flight file."),
        QStringLiteral("DIR"));
    const QCommandLineOption recordOption(QStringLiteral("record"),
                                          QStringLiteral("Record the records sent."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption replayOption(QStringLiteral("replay"),
                                          QStringLiteral("Replay a recording to each client."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption fastOption(QStringLiteral("replay-fast"),
                                        QStringLiteral("Replay without the recorded pauses."));
    const QCommandLineOption tickOption(
        QStringLiteral("tick-ms"),
        QStringLiteral("Wall milliseconds per sim second (default 1000)."), QStringLiteral("MS"),
        QStringLiteral("1000"));
    const QCommandLineOption refuseOption(
        QStringLiteral("refuse"),
        QStringLiteral("Refuse this datum name as an unknown variable (repeatable)."),
        QStringLiteral("NAME"));
    const QCommandLineOption overwriteOption(
        QStringLiteral("overwrite-requests"),
        QStringLiteral("A request by type replaces an earlier request of the same id."));
    const QCommandLineOption frameRateOption(
        QStringLiteral("frame-rate"),
        QStringLiteral("Sim frames per sim second, for the frame-period requests (default 30)."),
        QStringLiteral("N"), QStringLiteral("30"));
    // The default value is read from the SKELVANE_WORLD_DB environment variable when this option
    // is built; if the variable is unset, the default is empty.
    const QCommandLineOption airportDbOption(
        QStringLiteral("airport-db"),
        QStringLiteral("Airport database where a landing scenario finds its runway (default: "
                       "SKELVANE_WORLD_DB)."),
        QStringLiteral("FILE"), qEnvironmentVariable("SKELVANE_WORLD_DB"));
    parser.addOptions({portOption, scenarioOption, folderOption, recordOption, replayOption,
                       fastOption, tickOption, refuseOption, overwriteOption, frameRateOption,
                       airportDbOption});
    // process handles --help and rejects unknown options by exiting, before any of the checks
    // below run.
    parser.process(app);

    bool portOk = false;
    // toUInt reports negative and non-numeric text through portOk. The upper bound is checked here
    // because the value is later cast to quint16.
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        return fail("--port needs a number from 0 to 65535");
    }
    if (!parser.isSet(scenarioOption)) {
        return fail("--scenario FILE is required");
    }
    if (parser.isSet(recordOption) && parser.isSet(replayOption)) {
        return fail("--record and --replay cannot be used together");
    }
    bool tickOk = false;
    const int tickMs = parser.value(tickOption).toInt(&tickOk);
    if (!tickOk || tickMs < 1) {
        return fail("--tick-ms needs a positive number");
    }

    bool frameRateOk = false;
    const int frameRate = parser.value(frameRateOption).toInt(&frameRateOk);
    if (!frameRateOk || frameRate < 1 || frameRate > 1000) {
        return fail("--frame-rate needs a number from 1 to 1000");
    }

    auto scenario = loadScenario(parser.value(scenarioOption));
    if (!scenario) {
        return fail(scenario.error());
    }
    std::string runwayFound;
    // On success, landingFor may put a message in runwayFound; that message is printed only when
    // it is not empty.
    auto landing = landingFor(scenario.value(), parser.value(airportDbOption), &runwayFound);
    if (!landing) {
        return fail(landing.error());
    }
    if (!runwayFound.empty()) {
        std::fprintf(stderr, "skelvane-sim: %s\n", runwayFound.c_str());
    }

    SimServerOptions options;
    options.port = static_cast<quint16>(port);
    options.flightFolder = parser.value(folderOption);
    options.recordPath = parser.value(recordOption);
    options.replayPath = parser.value(replayOption);
    options.replayFast = parser.isSet(fastOption);
    options.tickMs = tickMs;
    options.framesPerSecond = frameRate;
    // --refuse can be given more than once, and each occurrence adds one name.
    for (const QString& name : parser.values(refuseOption)) {
        options.refusedData.push_back(name.toStdString());
    }
    options.overwriteRequests = parser.isSet(overwriteOption);
    // The scenario and the landing are moved into a World, which stays const from then on; the
    // server owns that World.
    SimServer server(World(std::move(scenario).value(), std::move(landing).value()), options);
    if (auto ok = server.start(); !ok) {
        return fail(ok.error());
    }

    // The handler writes to index 0 and the notifier reads from index 1. The pair is created only
    // after the server has started, so a failed start needs no cleanup here.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) != 0) {
        return fail("cannot set up signal handling");
    }
    QSocketNotifier signalNotifier(g_signalFds[1], QSocketNotifier::Read);
    // Reads the byte so the socket does not stay readable, then stops the server before it quits
    // the event loop.
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        [[maybe_unused]] const auto got = ::read(g_signalFds[1], &byte, 1);
        server.shutdown();
        QCoreApplication::quit();
    });
    // The handlers are installed only after the notifier exists, so a signal that arrives here
    // always has a reader for its byte.
    struct sigaction action = {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    // The connection is queued, so quit runs after the server's emitting code has returned rather
    // than in the middle of it.
    QObject::connect(&server, &SimServer::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    // The port is flushed at once so that a process reading stdout learns it. When --port is 0,
    // this line is the only place the bound port is shown.
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// skelvane-players --ca FILE [--host HOST] [--port PORT] [--players N] [--interval SECONDS]
//                  [--duration SECONDS] [--seed N]
// Other users for the demo: posts a journal for each of N players flying between the airports
// around Lyon, every INTERVAL seconds, to the journal server over HTTPS verified against FILE.
// Runs until SIGINT or SIGTERM, or for DURATION seconds; exits non-zero if no post succeeded.
#include "PlayerPoster.h"

#include "skelvane/journal/JournalServerAddress.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <map>

using namespace skelvane;

namespace {

std::atomic<bool> g_stopAsked{false};

extern "C" void askStop(int)
{
    g_stopAsked = true;
}

int usage()
{
    QTextStream(stderr) << "usage: skelvane-players --ca FILE [--host HOST] [--port PORT] "
                           "[--players N] [--interval SECONDS] [--duration SECONDS] [--seed N]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    std::map<QString, QString> values{{QStringLiteral("--host"), QStringLiteral("127.0.0.1")},
                                      {QStringLiteral("--port"), QStringLiteral("35555")},
                                      {QStringLiteral("--players"), QStringLiteral("20")},
                                      {QStringLiteral("--interval"), QStringLiteral("16")},
                                      {QStringLiteral("--duration"), QStringLiteral("0")},
                                      {QStringLiteral("--seed"), QStringLiteral("12")},
                                      {QStringLiteral("--ca"), QString()}};
    for (qsizetype i = 1; i < args.size(); i += 2) {
        if (!values.contains(args[i]) || i + 1 >= args.size()) {
            return usage();
        }
        values[args[i]] = args[i + 1];
    }
    bool portOk = false, playersOk = false, intervalOk = false, durationOk = false, seedOk = false;
    players::PlayerPosterOptions options;
    options.settings.serverHost = values[QStringLiteral("--host")];
    options.settings.serverPort = values[QStringLiteral("--port")].toInt(&portOk);
    options.settings.caFile = values[QStringLiteral("--ca")];
    options.players = values[QStringLiteral("--players")].toInt(&playersOk);
    const double interval = values[QStringLiteral("--interval")].toDouble(&intervalOk);
    const double duration = values[QStringLiteral("--duration")].toDouble(&durationOk);
    options.seed = values[QStringLiteral("--seed")].toUInt(&seedOk);
    if (!portOk || !playersOk || !intervalOk || !durationOk || !seedOk ||
        options.settings.caFile.isEmpty() || options.settings.serverPort < 1 ||
        options.settings.serverPort > 65535 || options.players < 1 || options.players > 1000 ||
        interval < 1 || duration < 0) {
        return usage();
    }
    options.interval = std::chrono::milliseconds(static_cast<long long>(interval * 1000));

    // Only the demo's own CA is trusted: a server with another certificate is refused.
    const auto tls = journal::journalTlsConfiguration(options.settings);
    if (!tls.ok()) {
        QTextStream(stderr) << "skelvane-players: " << QString::fromStdString(tls.error()) << '\n';
        return 1;
    }

    players::PlayerPoster poster(options, tls.value());
    QTextStream out(stdout);
    QObject::connect(&poster, &players::PlayerPoster::failed, &app,
                     [](int player, const QString& reason) {
                         QTextStream(stderr) << "player " << player << ": " << reason << '\n';
                     });
    int answered = 0;
    QObject::connect(&poster, &players::PlayerPoster::posted, &app, [&answered, &out, &options] {
        if (++answered == options.players) {
            out << "every player has posted once\n";
            out.flush();
        }
    });

    std::signal(SIGINT, askStop);
    std::signal(SIGTERM, askStop);
    // Ending: no new post, the ones under way answered (or timed out), then quit; a second
    // deadline ends it whatever happens.
    QObject::connect(&poster, &players::PlayerPoster::drained, &app, &QCoreApplication::quit);
    bool ending = false;
    const auto end = [&poster, &ending] {
        if (!ending) {
            ending = true;
            poster.stop();
            QTimer::singleShot(15000, QCoreApplication::instance(), &QCoreApplication::quit);
        }
    };
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&end] {
        if (g_stopAsked) {
            end();
        }
    });
    watch.start(200);
    if (duration > 0) {
        QTimer::singleShot(static_cast<int>(duration * 1000), &app, end);
    }
    out << "posting for " << options.players << " players to "
        << journal::journalServerUrl(options.settings).toString() << " every " << interval
        << " s\n";
    out.flush();
    poster.start();
    app.exec();
    out << poster.postsAnswered() << " posts answered, " << poster.postsFailed() << " failed\n";
    return poster.postsAnswered() > 0 ? 0 : 1;
}

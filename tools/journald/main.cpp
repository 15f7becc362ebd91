// skelvane-journald --config FILE: the journal server. Prints "listening on ADDRESS:PORT"
// once it accepts connections; SIGTERM or SIGINT stop it cleanly.

#include "HttpsServer.h"
#include "JournalService.h"
#include "ServerConfig.h"
#include "SqliteJournalStore.h"

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <thread>

using namespace skelvane;
using namespace skelvane::journald;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: skelvane-journald --config FILE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--config") != 0) {
        return usage();
    }
    QCoreApplication app(argc, argv); // for Qt's text and file support; no event loop runs

    // Signals are taken by one thread with sigwait; every other thread (the pool the server
    // starts included) inherits the blocked mask, so no handler runs at an unsafe point.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const auto config = ServerConfig::load(QString::fromLocal8Bit(argv[2]));
    if (!config) {
        std::fprintf(stderr, "skelvane-journald: %s\n", config.error().c_str());
        return 1;
    }
    const ServerConfig& c = config.value();
    auto store = SqliteJournalStore::open(c.databaseFile);
    if (!store) {
        std::fprintf(stderr, "skelvane-journald: %s\n", store.error().c_str());
        return 1;
    }
    core::SystemClock clock;
    JournalService service(*store.value(), c.passwords, c.pseudonymSecret, c.minPostInterval,
                           clock);
    HttpsServer server(service);
    const auto port = server.bind({c.address, c.port, c.certificateFile, c.keyFile, c.threads});
    if (!port) {
        std::fprintf(stderr, "skelvane-journald: %s\n", port.error().c_str());
        return 1;
    }

    std::atomic<bool> finished{false};
    std::thread signalWatcher([&] {
        const timespec tick{0, 200'000'000};
        while (!finished) {
            if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) {
                server.stop();
                return;
            }
        }
    });

    std::printf("listening on %s:%d\n", c.address.toLocal8Bit().constData(), port.value());
    std::fflush(stdout);
    const bool served = server.serve();
    finished = true;
    signalWatcher.join();
    std::printf("stopped\n");
    return served ? 0 : 1;
}

// skelvane-journald --config FILE: the journal server. Prints "listening on ADDRESS:PORT"
// once it accepts connections; SIGTERM or SIGINT stop it cleanly.

#include "HttpsServer.h"
#include "JournalService.h"
#include "PostgresJournalStore.h"
#include "RetentionSweeper.h"
#include "ServerConfig.h"
#include "SqliteJournalStore.h"

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

using namespace skelvane;
using namespace skelvane::journald;

namespace {

// Returns exit status 2, which main returns for any argument list other than exactly "--config
// FILE".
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
    // Blocked before any thread exists, so the server's pool and the retention sweeper inherit the
    // mask and only signalWatcher receives these signals, through sigtimedwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Ignored so that writing to a peer that has closed its connection fails with an error instead
    // of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    const auto config = ServerConfig::load(QString::fromLocal8Bit(argv[2]));
    if (!config) {
        std::fprintf(stderr, "skelvane-journald: %s\n", config.error().c_str());
        return 1;
    }
    const ServerConfig& c = config.value();

    // Each connection is a descriptor: take every one the system allows this process, and say
    // so when max_connections cannot be met (accepting would fail on EMFILE at the worst time).
    int maxConnections = c.maxConnections;
    rlimit files{};
    // If getrlimit fails the whole check is skipped and max_connections is used as configured.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        if (files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            // Raises the soft limit to the hard one; setrlimit's result is not checked, so the
            // limit is read again to learn the value that actually holds.
            setrlimit(RLIMIT_NOFILE, &files);
            getrlimit(RLIMIT_NOFILE, &files);
        }
        const int reserved = reservedFileDescriptors(c);
        // fit is the connection count connectionsWithinFileLimit allows once the reserved
        // descriptors are set apart; below max_connections the server still starts with fit as its
        // cap, and below 1 it refuses to start.
        const int fit = connectionsWithinFileLimit(files.rlim_cur, reserved);
        if (fit < maxConnections) {
            std::fprintf(stderr,
                         "skelvane-journald: max_connections=%d cannot be met: the file "
                         "descriptor limit is %llu (hard limit %llu) and the server needs %d "
                         "besides its connections; serving at most %d connections (raise the "
                         "limit: ulimit -n, or LimitNOFILE= in a systemd unit)\n",
                         maxConnections, static_cast<unsigned long long>(files.rlim_cur),
                         static_cast<unsigned long long>(files.rlim_max), reserved, fit);
            if (fit < 1) {
                return 1;
            }
            maxConnections = fit;
        }
    }

    std::unique_ptr<JournalStore> store;
    // An empty PostgreSQL connection string selects the SQLite store at databaseFile; otherwise
    // PostgreSQL with the configured pool size is used.
    if (c.postgresConnection.isEmpty()) {
        auto sqlite = SqliteJournalStore::open(c.databaseFile);
        if (!sqlite) {
            std::fprintf(stderr, "skelvane-journald: %s\n", sqlite.error().c_str());
            return 1;
        }
        store = std::move(sqlite).value();
    } else {
        PostgresOptions options;
        options.connection = c.postgresConnection;
        options.poolSize = c.poolSize;
        auto postgres = PostgresJournalStore::open(options);
        if (!postgres) {
            std::fprintf(stderr, "skelvane-journald: %s\n", postgres.error().c_str());
            return 1;
        }
        store = std::move(postgres).value();
    }
    // Asks the store for the pseudonym secret, passing the configured one; any error stops
    // start-up before the server binds.
    const auto secret = store->pseudonymSecret(c.pseudonymSecret);
    if (!secret) {
        std::fprintf(stderr, "skelvane-journald: %s\n", secret.error().c_str());
        return 1;
    }
    core::SystemClock clock;
    // service and retention hold references to store and clock; declaring them later makes them
    // destroyed first, so the references never outlive their targets.
    JournalService service(*store, c.passwords, secret.value(), c.minPostInterval, clock);
    RetentionSweeper retention(*store, c.retention, clock, c.minPostInterval);
    // Sweeps once a minute on its own; stopped only after serve returns.
    retention.start(std::chrono::minutes(1));
    HttpsServer server(service);
    HttpsSettings https;
    https.address = c.address;
    https.port = c.port;
    https.certificateFile = c.certificateFile;
    https.keyFile = c.keyFile;
    https.threads = c.threads;
    https.maxConnectionsPerAddress = c.maxConnectionsPerAddress;
    https.maxConnections = maxConnections;
    https.addressPostsPerMinute = c.addressPostsPerMinute;
    https.addressPostBurst = c.addressPostBurst;
    https.maxQueuedRequests = c.maxQueuedRequests;
    https.handshakeTimeout = c.handshakeTimeout;
    https.headTimeout = c.headTimeout;
    // The result carries the port actually bound, printed below; a failure exits before the
    // watcher thread exists.
    const auto port = server.bind(https);
    if (!port) {
        std::fprintf(stderr, "skelvane-journald: %s\n", port.error().c_str());
        return 1;
    }

    std::atomic<bool> finished{false};
    std::thread signalWatcher([&] {
        // The 200 ms timeout lets the watcher see finished when serve returns for another reason,
        // so join below does not wait forever.
        const timespec tick{0, 200'000'000};
        while (!finished) {
            // sigtimedwait returns the signal number on delivery and -1 on timeout or
            // interruption, so only a real SIGTERM or SIGINT stops the server.
            if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) {
                server.stop();
                return;
            }
        }
    });

    // Flushed at once so a process reading stdout through a pipe sees the line as soon as
    // connections are accepted.
    std::printf("listening on %s:%d\n", c.address.toLocal8Bit().constData(), port.value());
    std::fflush(stdout);
    const bool served = server.serve();
    // Order matters: the watcher is told to finish and joined before the sweeper stops and main's
    // locals are destroyed.
    finished = true;
    signalWatcher.join();
    retention.stop();
    std::printf("stopped\n");
    return served ? 0 : 1;
}

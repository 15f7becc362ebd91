// skelvane-journald-load: simulated players against a running journal server. Each player
// posts its journal every INTERVAL seconds for DURATION seconds, as the program does: a new
// TLS connection, HEAD "/", then POST of the journal under its Base64 request path. Prints
// the counts, the errors and the answer times; with --db (SQLite) or --pg (PostgreSQL), checks
// that every accepted journal was stored. Several ports: the posts take them in turn (several
// instances on one database). --idle N holds N connections that send nothing during the run,
// opening each again when the server cuts it. Posts that cannot start within 10 s of the run's
// end are counted and not sent, so that an overloaded run stops on time.

#include "PostgresJournalStore.h"
#include "SqliteJournalStore.h"

#include "skelvane/journalformat/IdentityCipher.h"
#include "skelvane/journalformat/JournalFields.h"
#include "skelvane/journalformat/UploadTarget.h"

#include <QCoreApplication>
#include <QDateTime>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace skelvane;
using Clock = std::chrono::steady_clock;

namespace {

// Defaults used unless parseOptions replaces them from the command line.
struct Options
{
    std::string host = "127.0.0.1";
    // --port replaces the whole list; posts take the ports in turn by schedule index, and idle
    // connections use only the first.
    std::vector<int> ports{35555};
    // Required; the server's certificate is verified against this file.
    std::string ca;
    // When both db and pg are set, storedJournals reads only the SQLite file.
    std::string db;
    std::string pg;
    int idle = 0;
    int players = 5000;
    double interval = 16.0;
    double duration = 60.0;
    // Each worker thread handles one post at a time, so at most this many exchanges are in flight.
    int workers = 64;
    // Seeds the generator for positions, altitudes, headings and speeds, so two runs with one seed
    // place the players alike.
    unsigned seed = 7;
};

// Request path and XML body, built once before the run so workers only send them.
struct Player
{
    std::string target;
    std::string body;
};

// One scheduled upload: when it is due and which player's journal it sends.
struct Post
{
    Clock::duration at; // from the start of the run
    int player;
};

// Reads key/value pairs. A trailing key without a value leaves argc even and fails, as does any
// unknown key. atoi and atof give 0 on unreadable text, which the positive checks reject (not for
// the seed, and idle may be 0). A port list like "35555,x" gives 0 and is refused.
bool parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--host") {
            o.host = value;
        } else if (key == "--port") {
            o.ports.clear();
            for (const QString& p : QString::fromLocal8Bit(value).split(QLatin1Char(','))) {
                o.ports.push_back(p.toInt());
            }
        } else if (key == "--pg") {
            o.pg = value;
        } else if (key == "--idle") {
            o.idle = std::atoi(value);
        } else if (key == "--ca") {
            o.ca = value;
        } else if (key == "--db") {
            o.db = value;
        } else if (key == "--players") {
            o.players = std::atoi(value);
        } else if (key == "--interval") {
            o.interval = std::atof(value);
        } else if (key == "--duration") {
            o.duration = std::atof(value);
        } else if (key == "--workers") {
            o.workers = std::atoi(value);
        } else if (key == "--seed") {
            o.seed = static_cast<unsigned>(std::atoi(value));
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && !o.ca.empty() && o.players > 0 && o.interval > 0 && o.duration > 0 &&
           o.workers > 0 && o.idle >= 0 && !o.ports.empty() &&
           std::all_of(o.ports.begin(), o.ports.end(), [](int p) { return p > 0; });
}

// One journal per player, made by the program's own document writer: 40 % over western Europe,
// the rest spread over the inhabited latitudes, so that many answers hit the 300 cap.
std::vector<Player> makePlayers(const Options& o)
{
    // Each player draws from the one generator in a fixed order, so a seed fixes every player's
    // values.
    std::mt19937 random(o.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const journalformat::FieldPasswords passwords;
    std::vector<Player> players;
    players.reserve(static_cast<std::size_t>(o.players));
    for (int i = 0; i < o.players; ++i) {
        const QString machine = QStringLiteral("LOAD-PC-%1").arg(i);
        const journalformat::JournalEnvironment env{machine, QStringLiteral("pilot%1").arg(i),
                                                    QStringLiteral("Console"), QStringLiteral("8"),
                                                    QStringLiteral("Windows_NT")};
        journalformat::JournalFields d;
        const bool europe = unit(random) < 0.4;
        // Europe means latitude 40 to 55 and longitude -5 to 20; the rest get latitude -55 to 70
        // and any longitude.
        d.planeLatitude = europe ? 40.0 + 15.0 * unit(random) : -55.0 + 125.0 * unit(random);
        d.planeLongitude = europe ? -5.0 + 25.0 * unit(random) : -180.0 + 360.0 * unit(random);
        d.indicatedAltitude = 35000.0 * unit(random);
        d.planeHeadingDegreesGyro = 360.0 * unit(random);
        // Truncates, so speeds run from 0 to 449.
        d.groundVelocity = static_cast<int>(450 * unit(random));
        d.numberOfEngines = 2;
        d.title = QStringLiteral("Load test airliner");
        d.atcId = QStringLiteral("F-L%1").arg(i);
        d.atcAirline = QStringLiteral("Load Air");
        d.atcType = QStringLiteral("TT:ATCCOM.ATC_NAME AIRBUS.0.text");
        d.atcModelFull = QStringLiteral("TT:ATCCOM.AC_MODEL_A320.0.text");
        d.aiTrafficFromAirport = QStringLiteral("LFLL");
        d.aiTrafficToAirport = QStringLiteral("EGLL");
        // The time at creation goes into both body and file name, so every journal is fixed before
        // the run starts.
        const QDateTime now = QDateTime::currentDateTime();
        const auto body = journalformat::writeJournalDocument(now, env, passwords, d, {});
        const auto name = journalformat::EncryptString(machine, passwords.machine);
        // One failure drops every player; main then exits with 1.
        if (!body.ok() || !name.ok()) {
            std::fprintf(stderr, "cannot make a journal: %s\n",
                         (body.ok() ? name.error() : body.error()).c_str());
            return {};
        }
        players.push_back(
            {journalformat::uploadTarget(journalformat::journalFileName(now, machine), name.value())
                 .toStdString(),
             body.value().toStdString()});
    }
    return players;
}

// The journals stored so far, from the SQLite file or the PostgreSQL database; -1 when there is
// neither or it cannot be read.
std::int64_t storedJournals(const Options& o)
{
    if (!o.db.empty()) {
        auto store = journald::SqliteJournalStore::open(QString::fromStdString(o.db));
        // Gives -1 when opening the store or reading its count fails.
        return store && store.value()->journalCount() ? store.value()->journalCount().value() : -1;
    }
    if (!o.pg.empty()) {
        journald::PostgresOptions options;
        options.connection = QString::fromStdString(o.pg);
        // One connection is enough for a single count.
        options.poolSize = 1;
        auto store = journald::PostgresJournalStore::open(options);
        return store && store.value()->journalCount() ? store.value()->journalCount().value() : -1;
    }
    return -1;
}

// Connections that send nothing, each opened again as soon as the server cuts it.
class IdleClients
{
public:
    // Opens every socket before the thread starts; a slot whose connect fails holds -1 and is
    // retried by run(). Plain TCP over IPv4, with no TLS.
    IdleClients(const std::string& host, int port, int count)
    {
        m_to.sin_family = AF_INET;
        m_to.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, host.c_str(), &m_to.sin_addr);
        m_fds.assign(static_cast<std::size_t>(count), -1);
        for (int& fd : m_fds) {
            fd = open();
        }
        m_thread = std::thread([this] { run(); });
    }
    // Joining before closing leaves no thread touching m_fds while its sockets are closed.
    ~IdleClients()
    {
        m_stop = true;
        m_thread.join();
        for (const int fd : m_fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    int reopened() const { return m_reopened; }
    int held() const
    {
        return static_cast<int>(
            std::count_if(m_fds.begin(), m_fds.end(), [](int fd) { return fd >= 0; }));
    }

private:
    // A blocking connect; a failed socket() or connect() both give -1.
    int open()
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&m_to), sizeof m_to) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    // Each pass waits up to 100 ms on every slot, so a stop request is noticed within about that
    // time. poll skips negative descriptors, so empty slots simply wait for the retry below.
    void run()
    {
        while (!m_stop) {
            std::vector<pollfd> polls;
            for (const int fd : m_fds) {
                polls.push_back({fd, POLLIN, 0});
            }
            poll(polls.data(), polls.size(), 100);
            for (std::size_t i = 0; i < polls.size(); ++i) {
                char byte = 0;
                // recv returns 0 when the server closed the connection and less than 0 on error.
                // Such a slot is closed and opened again, and an empty slot is retried on every
                // pass. Each attempt counts in m_reopened, whether it connects or not.
                if (m_fds[i] < 0 || ((polls[i].revents & (POLLIN | POLLHUP | POLLERR)) &&
                                     recv(m_fds[i], &byte, 1, MSG_DONTWAIT) <= 0)) {
                    if (m_fds[i] >= 0) {
                        close(m_fds[i]);
                    }
                    m_fds[i] = open();
                    ++m_reopened;
                }
            }
        }
    }

    sockaddr_in m_to{};
    std::vector<int> m_fds;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reopened{0};
    std::thread m_thread;
};

// Nearest rank on a sorted copy, so the caller's vector stays in its order. With 5 values and p
// 90, 0.9 × 4 = 3.6 rounds to index 4, the largest; p 100 gives the maximum, and an empty list
// gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto index =
        static_cast<std::size_t>(std::lround(p / 100.0 * static_cast<double>(values.size() - 1)));
    return values[std::min(index, values.size() - 1)];
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parseOptions(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: skelvane-journald-load --ca CA.pem [--host H] [--port P[,P...]] "
                     "[--players N] [--interval S] [--duration S] [--workers W] "
                     "[--db FILE | --pg CONNECTION] [--idle N]\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    // A connection the server cuts (a deadline passed on an overloaded machine) must be an
    // error of that post, not a SIGPIPE that ends the run: OpenSSL writes with write(2).
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<Player> players = makePlayers(o);
    if (players.empty()) {
        return 1;
    }
    const bool checkStored = !o.db.empty() || !o.pg.empty();
    // Counting before the run lets the final check measure only this run's journals; 0 stands in
    // when nothing is checked, so the test below passes.
    const std::int64_t storedBefore = checkStored ? storedJournals(o) : 0;
    if (storedBefore < 0) {
        std::fprintf(stderr, "cannot read the journal database\n");
        return 1;
    }
    // Raises the soft limit on open files to the hard one, since each idle connection holds a
    // descriptor; a failure is ignored.
    if (o.idle > 0) {
        rlimit files{};
        if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
            files.rlim_cur = files.rlim_max;
            setrlimit(RLIMIT_NOFILE, &files);
        }
    }
    std::unique_ptr<IdleClients> idle;
    if (o.idle > 0) {
        idle = std::make_unique<IdleClients>(o.host, o.ports.front(), o.idle);
        std::printf("holding %d idle connections to port %d\n", idle->held(), o.ports.front());
    }

    // Every player's posts over the run, staggered evenly over the first interval.
    std::vector<Post> schedule;
    const auto interval = std::chrono::duration<double>(o.interval);
    for (int i = 0; i < o.players; ++i) {
        // With 5000 players every 16 s for 60 s, player 2500 first posts at 8 s, then at 24, 40
        // and 56 s, and stops before 72 s.
        const auto first = interval * (static_cast<double>(i) / o.players);
        for (auto at = first; at.count() < o.duration; at += interval) {
            schedule.push_back({std::chrono::duration_cast<Clock::duration>(at), i});
        }
    }
    // Sorted by due time, so the shared counter hands posts out in the order they fall due.
    std::sort(schedule.begin(), schedule.end(),
              [](const Post& a, const Post& b) { return a.at < b.at; });

    std::atomic<std::size_t> next{0};
    // Posts that could not start within 10 s of the run's end (an overloaded server, or a
    // machine too slow for the schedule) are not sent: the run stops on time.
    std::atomic<std::size_t> skipped{0};
    // With the default 60 s run, posts that would start after 70 s are skipped.
    const auto lastStart = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(o.duration + 10.0));
    std::mutex resultsMutex;
    std::vector<double> postMs, cycleMs, lagMs;
    std::map<std::string, int> errors;
    postMs.reserve(schedule.size());
    cycleMs.reserve(schedule.size());
    // Taken after the schedule is built, so preparation is not timed.
    const auto start = Clock::now();

    const auto worker = [&] {
        std::vector<double> myPost, myCycle, myLag;
        std::map<std::string, int> myErrors;
        // Each index goes to exactly one worker; a worker stops once the counter passes the
        // schedule's end.
        for (std::size_t k = next++; k < schedule.size(); k = next++) {
            const Post& job = schedule[k];
            // Returns at once when the worker is already behind, and that delay shows up as lag.
            std::this_thread::sleep_until(start + job.at);
            const auto began = Clock::now();
            // A skipped post records no lag and no error.
            if (began - start > lastStart) {
                ++skipped;
                continue;
            }
            myLag.push_back(
                std::chrono::duration<double, std::milli>(began - (start + job.at)).count());
            const Player& p = players[static_cast<std::size_t>(job.player)];
            // A new client per post means a fresh TLS connection, and keep-alive carries the HEAD
            // and the POST over that one connection.
            httplib::SSLClient client(o.host, o.ports[k % o.ports.size()]);
            client.set_ca_cert_path(o.ca.c_str());
            client.enable_server_certificate_verification(true);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            client.set_connection_timeout(5, 0);
            client.set_read_timeout(5, 0);
            const auto head = client.Head("/");
            if (!head || head->status != 200) {
                ++myErrors[head ? "HEAD status " + std::to_string(head->status)
                                : "HEAD " + httplib::to_string(head.error())];
                continue;
            }
            const std::string length = head->get_header_value("Content-Length");
            // A Content-Length in HEAD's answer that is not below the journal's byte size counts
            // as an error; an answer without the header passes.
            if (!length.empty() && std::stoll(length) >= static_cast<long long>(p.body.size())) {
                ++myErrors["HEAD length not below the journal"];
                continue;
            }
            // POST time excludes the handshake and HEAD; cycle time counts from the post's start.
            const auto posted = Clock::now();
            const auto answer = client.Post(p.target.c_str(), p.body, "text/xml");
            const auto done = Clock::now();
            if (!answer || answer->status != 200) {
                ++myErrors[answer ? "POST status " + std::to_string(answer->status)
                                  : "POST " + httplib::to_string(answer.error())];
                continue;
            }
            myPost.push_back(std::chrono::duration<double, std::milli>(done - posted).count());
            myCycle.push_back(std::chrono::duration<double, std::milli>(done - began).count());
        }
        // Each worker merges its results once, at its end, so the loop itself takes no lock.
        const std::lock_guard lock(resultsMutex);
        postMs.insert(postMs.end(), myPost.begin(), myPost.end());
        cycleMs.insert(cycleMs.end(), myCycle.begin(), myCycle.end());
        lagMs.insert(lagMs.end(), myLag.begin(), myLag.end());
        for (const auto& [what, n] : myErrors) {
            errors[what] += n;
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(o.workers));
    for (int w = 0; w < o.workers; ++w) {
        threads.emplace_back(worker);
    }
    for (auto& t : threads) {
        t.join();
    }
    // Includes waiting for the last scheduled posts and any running late.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    int errorCount = 0;
    for (const auto& [what, n] : errors) {
        errorCount += n;
    }
    // The rate divides every scheduled post, skipped or failed ones included, by the elapsed time.
    std::printf("players %d, every %.1f s for %.1f s: %zu posts in %.1f s (%.1f a second)\n",
                o.players, o.interval, o.duration, schedule.size(), elapsed,
                static_cast<double>(schedule.size()) / elapsed);
    std::printf("answered 200: %zu, errors: %d\n", postMs.size(), errorCount);
    if (skipped > 0) {
        std::printf("not sent, too late for the run (10 s past its end): %zu\n", skipped.load());
    }
    for (const auto& [what, n] : errors) {
        std::printf("  %s: %d\n", what.c_str(), n);
    }
    std::printf("POST answer time ms: p50 %.1f, p90 %.1f, p99 %.1f, max %.1f\n",
                percentile(postMs, 50), percentile(postMs, 90), percentile(postMs, 99),
                percentile(postMs, 100));
    std::printf("whole exchange (TLS, HEAD, POST) ms: p50 %.1f, p99 %.1f, max %.1f\n",
                percentile(cycleMs, 50), percentile(cycleMs, 99), percentile(cycleMs, 100));
    std::printf("start lag behind schedule ms: p99 %.1f, max %.1f\n", percentile(lagMs, 99),
                percentile(lagMs, 100));

    if (idle) {
        std::printf("idle connections: %d held at the end, %d opened again after the server cut "
                    "them\n",
                    idle->held(), idle->reopened());
        // Stops the idle thread and closes its sockets before the database is counted.
        idle.reset();
    }
    bool allStored = true;
    if (checkStored) {
        const std::int64_t after = storedJournals(o);
        // After subtracting the count from before the run, an unreadable database gives -1 and so
        // a mismatch.
        const std::int64_t stored = after < 0 ? -1 : after - storedBefore;
        // Must equal the 200 answers exactly, so any other writer to the same database during the
        // run shows as a mismatch.
        allStored = stored == static_cast<std::int64_t>(postMs.size());
        std::printf("journals stored during the run: %lld (%s)\n", static_cast<long long>(stored),
                    allStored ? "every accepted journal" : "MISMATCH");
    }
    // Succeeds only with no errors, no skipped posts, and every accepted journal stored.
    return errorCount == 0 && skipped == 0 && allStored ? 0 : 1;
}

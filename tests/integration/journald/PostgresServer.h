#pragma once
// A throw-away PostgreSQL server for the journal server's tests: initdb into a temporary
// folder, started with pg_ctl on a free loopback port (no Unix socket), stopped and removed at
// the end. PostgreSQL refuses to run as root, and the tests run as root in CI: then initdb,
// pg_ctl and the server run as the `postgres` user that Debian's package creates.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace skelvane::testing {

class PostgresServer
{
public:
    PostgresServer() = default;
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;
    ~PostgresServer()
    {
        thaw();
        if (m_running) {
            pgCtl({QStringLiteral("stop"), QStringLiteral("-m"), QStringLiteral("immediate")});
        }
    }

    // The folder of initdb, pg_ctl and postgres: SKELVANE_PG_BINDIR, or the newest of Debian's
    // /usr/lib/postgresql/<version>/bin. Empty when they are not installed.
    static QString binDir()
    {
        const auto complete = [](const QString& dir) {
            for (const char* tool : {"initdb", "pg_ctl", "postgres", "psql"}) {
                if (!QFileInfo(dir + QLatin1Char('/') + QLatin1String(tool)).isExecutable()) {
                    return false;
                }
            }
            return true;
        };
        const QString configured = qEnvironmentVariable("SKELVANE_PG_BINDIR");
        if (!configured.isEmpty()) {
            return complete(configured) ? configured : QString();
        }
        QDir versions(QStringLiteral("/usr/lib/postgresql"));
        QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::sort(found.begin(), found.end(),
                  [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
        for (const QString& v : found) {
            const QString dir = versions.filePath(v + QStringLiteral("/bin"));
            if (complete(dir)) {
                return dir;
            }
        }
        return {};
    }

    static QString missingMessage()
    {
        return QStringLiteral("PostgreSQL server binaries (initdb, pg_ctl, postgres, psql) not "
                              "found: install Debian's postgresql package or set "
                              "SKELVANE_PG_BINDIR to run the PostgreSQL tests");
    }

    // initdb and start. On failure, `error` says why.
    bool start(QString& error)
    {
        m_bin = binDir();
        if (m_bin.isEmpty()) {
            error = missingMessage();
            return false;
        }
        if (!m_dir.isValid()) {
            error = QStringLiteral("cannot make a temporary folder");
            return false;
        }
        if (::geteuid() == 0) {
            const passwd* pw = ::getpwnam("postgres");
            if (!pw) {
                error = QStringLiteral("the tests run as root and there is no 'postgres' user to "
                                       "run PostgreSQL as (Debian's postgresql package makes it)");
                return false;
            }
            m_runAs = QStringLiteral("postgres");
            if (::chown(QFile::encodeName(m_dir.path()).constData(), pw->pw_uid, pw->pw_gid) != 0) {
                error = QStringLiteral("cannot hand the temporary folder to 'postgres'");
                return false;
            }
        }
        QString out;
        if (!run(m_bin + QStringLiteral("/initdb"),
                 {QStringLiteral("-D"), dataDir(), QStringLiteral("-U"), QStringLiteral("skelvane"),
                  QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"),
                  QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("-N")},
                 60000, out)) {
            error = QStringLiteral("initdb failed: ") + out;
            return false;
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_port = freePort();
            if (startAgain()) {
                return true;
            }
        }
        QFile log(logFile());
        error = QStringLiteral("the PostgreSQL server did not start: ") +
                (log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString());
        return false;
    }

    // Starts the server again on the same folder and port (after stop()).
    bool startAgain()
    {
        const QString options =
            QStringLiteral("-p %1 -c listen_addresses=127.0.0.1 -c unix_socket_directories= "
                           "-c fsync=off -c full_page_writes=off -c max_connections=60")
                .arg(m_port);
        m_running = pgCtl({QStringLiteral("start"), QStringLiteral("-w"), QStringLiteral("-t"),
                           QStringLiteral("30"), QStringLiteral("-l"), logFile(),
                           QStringLiteral("-o"), options});
        return m_running;
    }

    // A fast shutdown: open connections are cut, committed data stays.
    bool stop()
    {
        const bool stopped = pgCtl({QStringLiteral("stop"), QStringLiteral("-w"),
                                    QStringLiteral("-m"), QStringLiteral("fast")});
        m_running = !stopped;
        return stopped;
    }

    // Freezes the server as a hung host would: SIGSTOP to the postmaster and every process it
    // started. Sockets stay open and the kernel still acknowledges what is sent, but nothing
    // is answered until thaw() (SIGCONT to the same processes).
    bool freeze()
    {
        m_frozen = serverProcesses();
        for (const pid_t pid : m_frozen) {
            ::kill(pid, SIGSTOP);
        }
        return !m_frozen.empty();
    }

    void thaw()
    {
        for (auto it = m_frozen.rbegin(); it != m_frozen.rend(); ++it) {
            ::kill(*it, SIGCONT);
        }
        m_frozen.clear();
    }

    int port() const { return m_port; }

    QString connection(const QString& database = QStringLiteral("postgres")) const
    {
        return QStringLiteral("host=127.0.0.1 port=%1 user=skelvane dbname=%2")
            .arg(m_port)
            .arg(database);
    }

    // Runs SQL through psql on `database`; returns its output (unaligned, tuples only).
    bool sql(const QString& statement, QString& output,
             const QString& database = QStringLiteral("postgres"))
    {
        return run(m_bin + QStringLiteral("/psql"),
                   {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                    QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                    QStringLiteral("-d"), connection(database), QStringLiteral("-c"), statement},
                   30000, output, false);
    }

    // A new, empty database.
    bool createDatabase(const QString& name)
    {
        QString out;
        return sql(QStringLiteral("CREATE DATABASE ") + name, out);
    }

private:
    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }

    // The postmaster (first line of postmaster.pid) and its children, the postmaster first.
    std::vector<pid_t> serverProcesses() const
    {
        QFile pidFile(dataDir() + QStringLiteral("/postmaster.pid"));
        if (!pidFile.open(QIODevice::ReadOnly)) {
            return {};
        }
        const pid_t postmaster = static_cast<pid_t>(pidFile.readLine().trimmed().toInt());
        if (postmaster <= 0) {
            return {};
        }
        std::vector<pid_t> pids{postmaster};
        const QDir proc(QStringLiteral("/proc"));
        for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            const pid_t pid = static_cast<pid_t>(entry.toInt(&number));
            QFile stat(proc.filePath(entry + QStringLiteral("/stat")));
            if (!number || pid == postmaster || !stat.open(QIODevice::ReadOnly)) {
                continue;
            }
            // "pid (name) state ppid ...": the name may hold spaces, the last ')' ends it.
            const QByteArray line = stat.readAll();
            const QList<QByteArray> after = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (after.size() > 1 && after[1].toInt() == postmaster) {
                pids.push_back(pid);
            }
        }
        return pids;
    }
    QString logFile() const { return m_dir.filePath(QStringLiteral("server.log")); }

    static int freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    bool pgCtl(QStringList arguments)
    {
        QString out;
        arguments.prepend(dataDir());
        arguments.prepend(QStringLiteral("-D"));
        return run(m_bin + QStringLiteral("/pg_ctl"), arguments, 60000, out);
    }

    // Runs a tool, as `postgres` when the tests run as root and `asServerUser` is set.
    bool run(const QString& program, QStringList arguments, int timeoutMs, QString& output,
             bool asServerUser = true)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(m_dir.path());
        if (asServerUser && !m_runAs.isEmpty()) {
            arguments.prepend(program);
            arguments.prepend(QStringLiteral("--"));
            arguments.prepend(m_runAs);
            arguments.prepend(QStringLiteral("-u"));
            p.start(QStringLiteral("runuser"), arguments);
        } else {
            p.start(program, arguments);
        }
        const bool finished = p.waitForFinished(timeoutMs);
        output = QString::fromLocal8Bit(p.readAll()).trimmed();
        if (!finished) {
            p.kill();
            p.waitForFinished(5000);
            return false;
        }
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // As root, in /tmp whatever TMPDIR says: the `postgres` user must reach the folder.
    QTemporaryDir m_dir{::geteuid() == 0
                            ? QStringLiteral("/tmp/skelvane-pg-XXXXXX")
                            : QDir::tempPath() + QStringLiteral("/skelvane-pg-XXXXXX")};
    QString m_bin;
    QString m_runAs;
    int m_port = 0;
    bool m_running = false;
    std::vector<pid_t> m_frozen;
};

} // namespace skelvane::testing

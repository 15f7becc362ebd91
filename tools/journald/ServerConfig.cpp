/*
 * Reads the INI configuration into a ServerConfig, starting from the struct's defaults and
 * replacing only the keys that are present. Numeric keys are checked against inclusive ranges, and
 * file keys are resolved against the configuration file's directory. The first failure comes back
 * as an error that names its key. Exactly one storage backend must be chosen, the pseudonym
 * secret's length is checked, and the field passwords are copied. The two free functions turn the
 * process's open-file limit into a connection count, after the descriptors the server needs for
 * itself.
 */
#include "ServerConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>

namespace skelvane::journald {

core::Result<ServerConfig> ServerConfig::load(const QString& path)
{
    const QFileInfo info(path);
    // Checking before QSettings opens the file lets the error name the path.
    if (!info.isFile() || !info.isReadable()) {
        return core::Error{"cannot read the configuration file " + path.toStdString()};
    }
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        return core::Error{"malformed configuration file " + path.toStdString()};
    }
    const QDir base = info.absoluteDir();
    ServerConfig config;
    // Values are trimmed, so a key holding only blanks counts as absent.
    const auto text = [&](const char* key) {
        return ini.value(QLatin1String(key)).toString().trimmed();
    };
    const auto file = [&](const char* key, QString& into) -> core::Result<void> {
        const QString value = text(key);
        if (value.isEmpty()) {
            return core::Error{std::string("configuration: ") + key + " is missing"};
        }
        // A relative value is resolved against the configuration file's own directory:
        // "certs/a.pem" beside /etc/j/j.ini gives /etc/j/certs/a.pem. cleanPath folds away "." and
        // ".." segments.
        into = QDir::cleanPath(base.absoluteFilePath(value));
        return {};
    };
    // An absent key leaves `into` at its default. A present one must parse as an int within [low,
    // high]: server/port "70000" or "80x" fails.
    const auto number = [&](const char* key, int low, int high, int& into) -> core::Result<void> {
        const QString value = text(key);
        if (value.isEmpty()) {
            return {};
        }
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok || n < low || n > high) {
            return core::Error{std::string("configuration: ") + key + " must be a number from " +
                               std::to_string(low) + " to " + std::to_string(high)};
        }
        into = n;
        return {};
    };

    if (const QString a = text("server/address"); !a.isEmpty()) {
        config.address = a;
    }
    // number writes ints, so the duration fields go through int locals seeded with their current
    // counts, which an absent key keeps.
    int interval = static_cast<int>(config.minPostInterval.count());
    int retentionHours = static_cast<int>(config.retention.count());
    int handshakeMs = static_cast<int>(config.handshakeTimeout.count());
    int headMs = static_cast<int>(config.headTimeout.count());
    int maxQueued = -1; // not set: four times the workers
    // The braced list runs every check left to right before the loop starts, so all keys are
    // parsed first and the first error in list order is returned. Both file keys are required.
    for (const auto& r :
         {number("server/port", 0, 65535, config.port),
          number("server/threads", 1, 1024, config.threads),
          number("server/min_post_interval_ms", 0, 3600000, interval),
          number("server/max_connections_per_address", 1, 1000000, config.maxConnectionsPerAddress),
          number("server/max_connections", 1, 1000000, config.maxConnections),
          number("server/address_posts_per_minute", 1, 1000000, config.addressPostsPerMinute),
          number("server/address_post_burst", 1, 1000000, config.addressPostBurst),
          number("server/max_queued_requests", 1, 1000000, maxQueued),
          number("server/handshake_timeout_ms", 100, 60000, handshakeMs),
          number("server/head_timeout_ms", 100, 60000, headMs),
          number("storage/pool_size", 1, 64, config.poolSize),
          number("storage/retention_hours", 1, 24 * 3660, retentionHours),
          file("server/certificate", config.certificateFile), file("server/key", config.keyFile)}) {
        if (!r.ok()) {
            return core::Error{r.error()};
        }
    }
    config.minPostInterval = std::chrono::milliseconds(interval);
    config.retention = std::chrono::hours(retentionHours);
    config.handshakeTimeout = std::chrono::milliseconds(handshakeMs);
    config.headTimeout = std::chrono::milliseconds(headMs);
    // With 8 threads and no server/max_queued_requests, 32 requests may queue.
    config.maxQueuedRequests = maxQueued > 0 ? maxQueued : 4 * config.threads;

    // QSettings would split an unquoted value at its commas: read the connection string whole.
    const QVariant connection = ini.value(QLatin1String("storage/postgresql"));
    config.postgresConnection = (connection.typeId() == QMetaType::QStringList
                                     ? connection.toStringList().join(QLatin1Char(','))
                                     : connection.toString())
                                    .trimmed();
    // Exactly one backend is accepted. Without a connection string, storage/database is required,
    // and its error is replaced by one naming both keys. With a connection string,
    // storage/database must be absent.
    if (config.postgresConnection.isEmpty()) {
        if (auto r = file("storage/database", config.databaseFile); !r.ok()) {
            return core::Error{"configuration: storage/database (an SQLite file) or "
                               "storage/postgresql (a connection string) is missing"};
        }
    } else if (!text("storage/database").isEmpty()) {
        return core::Error{
            "configuration: storage/database and storage/postgresql exclude each other"};
    }

    config.pseudonymSecret = text("privacy/pseudonym_secret").toUtf8();
    // An empty secret is accepted. A non-empty one is measured in UTF-8 bytes, so 8 two-byte
    // characters reach the 16.
    if (!config.pseudonymSecret.isEmpty() && config.pseudonymSecret.size() < 16) {
        return core::Error{
            "configuration: privacy/pseudonym_secret must hold at least 16 characters"};
    }
    // A blank or absent password keeps whatever the passwords member already held.
    const auto password = [&](const char* key, QString& into) {
        if (const QString value = text(key); !value.isEmpty()) {
            into = value;
        }
    };
    password("passwords/MachineFieldPassword", config.passwords.machine);
    password("passwords/UserFieldPassword", config.passwords.user);
    password("passwords/SessionFieldPassword", config.passwords.session);
    return config;
}

int reservedFileDescriptors(const ServerConfig& config)
{
    // 3 standard streams, the listening socket, epoll, the wake-up event, the certificate and
    // key read at start, Qt's and OpenSSL's own (random device): 32 covers them with room.
    // SQLite holds the database, its WAL and shared-memory files; PostgreSQL a socket per
    // pooled connection and one for the schema check at start.
    return 32 + (config.postgresConnection.isEmpty() ? 3 : config.poolSize + 1);
}

int connectionsWithinFileLimit(std::uint64_t fileLimit, int reserved)
{
    // A negative reserve counts as 0, and a limit at or below the reserve allows no connections.
    // The cap keeps the result within int: a limit of 1024 with 37 reserved gives 987.
    const auto reserve = static_cast<std::uint64_t>(std::max(0, reserved));
    if (fileLimit <= reserve) {
        return 0;
    }
    return static_cast<int>(std::min<std::uint64_t>(fileLimit - reserve, 1'000'000'000));
}

} // namespace skelvane::journald

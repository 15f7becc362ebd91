#pragma once
// The journal server's configuration file (INI): where to listen, the TLS certificate and key,
// the database, the pseudonym secret, the field passwords and the limits.

#include "skelvane/core/Result.h"
#include "skelvane/journalformat/FieldPasswords.h"

#include <QString>

#include <chrono>
#include <cstdint>

namespace skelvane::journald {

struct ServerConfig
{
    QString address = QStringLiteral("0.0.0.0");
    int port = journalformat::kDefaultServerPort; // 0: any free port
    QString certificateFile;                      // PEM chain, server certificate first
    QString keyFile;                              // PEM private key
    QString databaseFile;                         // SQLite file, created when missing; or else:
    QString postgresConnection; // a libpq connection string (never logged: it may hold a password)
    int poolSize = 4;           // PostgreSQL connections of this instance
    std::chrono::hours retention{24}; // journals older than this are deleted
    // Keys the players' pseudonyms; at least 16 bytes when set. Optional: the store keeps the
    // secret (a new random one when neither has it), and a configured one must match it.
    QByteArray pseudonymSecret;
    journalformat::FieldPasswords passwords;
    int threads = 32;                  // workers running requests
    int maxConnectionsPerAddress = 64; // open connections of one client address
    int maxConnections = 10000;        // open connections in all
    // Posts one client address (IPv4, or IPv6 /64) may make, before any is queued: a bucket
    // of `addressPostBurst` refilled at `addressPostsPerMinute`. The defaults let eight pilots
    // behind one NAT post every 16 s (30 a minute) with room for their retries.
    int addressPostsPerMinute = 30;
    int addressPostBurst = 10;
    // Requests waiting for a worker; beyond it a request gets 503 at once. Four times
    // `threads` when not set.
    int maxQueuedRequests = 4 * 32;
    std::chrono::milliseconds handshakeTimeout{5000}; // for the TLS handshake
    std::chrono::milliseconds headTimeout{5000};      // for the request head after it
    std::chrono::milliseconds minPostInterval{1000};

    // Reads the file; relative paths are taken from the file's folder. Missing required
    // values or unreadable numbers are errors naming the key.
    static core::Result<ServerConfig> load(const QString& path);
};

// The descriptors the server needs besides its connections' sockets: standard streams, the
// listening socket, the event loop, the database files or connections, files opened at start.
int reservedFileDescriptors(const ServerConfig& config);

// How many connections fit in `fileLimit` descriptors with `reserved` of them taken.
int connectionsWithinFileLimit(std::uint64_t fileLimit, int reserved);

} // namespace skelvane::journald

#pragma once
// The journal server's configuration file (INI): where to listen, the TLS certificate and key,
// the database, the pseudonym secret, the field passwords and the limits.

#include "skelvane/core/Result.h"
#include "skelvane/journalformat/FieldPasswords.h"

#include <QString>

#include <chrono>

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
    int threads = 32;                                 // workers running requests
    int maxConnectionsPerAddress = 64;                // open connections of one client address
    int maxConnections = 10000;                       // open connections in all
    std::chrono::milliseconds handshakeTimeout{5000}; // for the TLS handshake
    std::chrono::milliseconds headTimeout{5000};      // for the request head after it
    std::chrono::milliseconds minPostInterval{1000};

    // Reads the file; relative paths are taken from the file's folder. Missing required
    // values or unreadable numbers are errors naming the key.
    static core::Result<ServerConfig> load(const QString& path);
};

} // namespace skelvane::journald

#pragma once
// Where and how the upload reaches the journal server: its HTTPS address for a request target,
// and the TLS configuration that verifies its certificate against the CA file of the settings
// (or the system's CAs when none is named).

#include "skelvane/core/Result.h"
#include "skelvane/journal/JournalSettings.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QUrl>

namespace skelvane::journal {

// https://<ServerHost>:<ServerPort><target>, the target kept byte for byte (a Base64 target's
// "+", "/" and "=" are not percent-encoded). An empty host or a target that is not a path
// gives an invalid address.
QUrl journalServerUrl(const JournalSettings& settings, const QByteArray& target = "/");

// Peer verification on; the CA file's certificates as the only trusted roots when one is
// named. A named file that cannot be read or holds no certificate is an error.
core::Result<QSslConfiguration> journalTlsConfiguration(const JournalSettings& settings);

// The same for any HTTPS server the program talks to: `server` names it in the errors.
core::Result<QSslConfiguration> verifyingTlsConfiguration(const QString& caFile,
                                                          const std::string& server);

} // namespace skelvane::journal

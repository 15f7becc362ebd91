#pragma once
// The journal server's certificates for a test: a CA and a server certificate for the loopback
// names, made by the server's own script into `folder` (ca.pem, server.pem, server.key).

#include <QProcess>
#include <QString>
#include <QStringList>

namespace skelvane::testing {

// Empty when the certificates were made; otherwise what went wrong.
inline QString makeJournaldCertificates(const QString& folder)
{
    QProcess script;
    script.start(QStringLiteral("sh"),
                 {QStringLiteral(SKELVANE_SOURCE_DIR "/tools/journald/make-certs.sh"), folder});
    if (!script.waitForFinished(30000)) {
        return QStringLiteral("make-certs.sh did not finish: ") + script.errorString();
    }
    if (script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
        return QStringLiteral("make-certs.sh failed: ") +
               QString::fromLocal8Bit(script.readAllStandardError());
    }
    return {};
}

} // namespace skelvane::testing

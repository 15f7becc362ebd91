/*
 * Builds the HTTPS address of the journal server and the TLS configuration its requests use.
 * journalServerUrl gives an empty URL when no host is configured or the target does not start with
 * "/", so callers test isValid() before sending. verifyingTlsConfiguration always asks for peer
 * verification with TLS 1.2 or later, and the server name it is given appears only in its error
 * texts.
 */
#include "skelvane/journal/JournalServerAddress.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslSocket>

namespace skelvane::journal {

QUrl journalServerUrl(const JournalSettings& settings, const QByteArray& target)
{
    if (settings.serverHost.isEmpty() || !target.startsWith('/')) {
        return {};
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(settings.serverHost);
    url.setPort(settings.serverPort);
    url.setPath(QString::fromLatin1(target), QUrl::StrictMode);
    return url;
}

core::Result<QSslConfiguration> journalTlsConfiguration(const JournalSettings& settings)
{
    return verifyingTlsConfiguration(settings.caFile, "the journal server");
}

core::Result<QSslConfiguration> verifyingTlsConfiguration(const QString& caFile,
                                                          const std::string& server)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    // An empty CA file name keeps the default authorities; a set CA file replaces them with its
    // PEM certificates, and a file with none is an error rather than an empty trust list.
    if (!caFile.isEmpty()) {
        QFile file(caFile);
        if (!file.open(QIODevice::ReadOnly)) {
            return core::Error{"cannot read " + server + "'s CA file " + caFile.toStdString()};
        }
        const auto certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (certificates.isEmpty()) {
            return core::Error{"no certificate in " + server + "'s CA file " +
                               caFile.toStdString()};
        }
        tls.setCaCertificates(certificates);
    }
    return tls;
}

} // namespace skelvane::journal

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
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    if (!settings.caFile.isEmpty()) {
        QFile file(settings.caFile);
        if (!file.open(QIODevice::ReadOnly)) {
            return core::Error{"cannot read the journal server's CA file " +
                               settings.caFile.toStdString()};
        }
        const auto certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (certificates.isEmpty()) {
            return core::Error{"no certificate in the journal server's CA file " +
                               settings.caFile.toStdString()};
        }
        tls.setCaCertificates(certificates);
    }
    return tls;
}

} // namespace skelvane::journal

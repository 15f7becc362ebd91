/*
 * Sends a journal file to the journal server in two steps. A HEAD request learns how much the
 * server holds (its Content-Length); the file is then read, on m_filePool when one is set, and
 * POSTed only when it is larger than that. Each upload gets a sequence number that keys
 * m_exchanges with the file's path and the reply in flight, and every callback first looks its
 * sequence up, so an exchange that has already ended is ignored. finish() drops the entry, deletes
 * the journal file whatever the outcome and emits finished.
 */
#include "skelvane/journal/JournalUploader.h"

#include "skelvane/journal/JournalServerAddress.h"
#include "skelvane/journal/Logging.h"
#include "skelvane/journalformat/UploadTarget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace skelvane::journal {

namespace {

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

int statusOf(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Why a request failed, in the user's words; the network layer's own text in brackets.
QString networkFailure(const QNetworkReply* reply, bool timedOut)
{
    if (timedOut) {
        return QStringLiteral("le serveur n'a pas répondu à temps");
    }
    switch (reply->error()) {
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("certificat du serveur refusé (%1)").arg(reply->errorString());
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
        return QStringLiteral("serveur injoignable (%1)").arg(reply->errorString());
    default:
        break;
    }
    // Reached for the errors not listed above: an HTTP error status is reported by its number (a
    // 503 gives "réponse HTTP 503"), anything else by the network layer's text.
    const int status = statusOf(reply);
    if (status != 0 && !isSuccess(status)) {
        return QStringLiteral("réponse HTTP %1").arg(status);
    }
    return QStringLiteral("échec de l'échange (%1)").arg(reply->errorString());
}

// Shared by the HEAD and the POST. The transfer timeout aborts a request that moves no data for
// timeoutMs milliseconds.
QNetworkRequest baseRequest(const QUrl& url, const QSslConfiguration& tls, int timeoutMs)
{
    QNetworkRequest request(url);
    request.setSslConfiguration(tls);
    request.setTransferTimeout(timeoutMs);
    // HTTP/1.1 as the server speaks it, and no redirect away from the configured server.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    return request;
}

} // namespace

JournalUploader::JournalUploader(QNetworkAccessManager* network, JournalSettings settings,
                                 QString encryptedMachineName, QObject* parent)
    : QObject(parent)
    , m_network(network)
    , m_settings(std::move(settings))
    , m_machineName(std::move(encryptedMachineName))
{}

JournalUploader::~JournalUploader()
{
    // Whatever is still in flight ends here, and its file goes all the same.
    const auto exchanges = m_exchanges;
    m_exchanges.clear();
    for (const Exchange& e : exchanges) {
        if (e.reply) {
            e.reply->disconnect(this);
            e.reply->abort();
            e.reply->deleteLater();
        }
        QFile::remove(e.path);
    }
}

void JournalUploader::setSettings(const JournalSettings& settings)
{
    // Only a change of server or of trusted authorities clears the cached connections, so the next
    // request makes a new TLS handshake under the new settings; password changes keep them.
    const bool trustChanged = settings.serverHost != m_settings.serverHost ||
                              settings.serverPort != m_settings.serverPort ||
                              settings.caFile != m_settings.caFile;
    m_settings = settings;
    if (trustChanged) {
        m_network->clearConnectionCache();
    }
}

void JournalUploader::setTimeouts(int headMs, int postMs)
{
    m_headTimeoutMs = headMs;
    m_postTimeoutMs = postMs;
}

std::uint64_t JournalUploader::upload(const QString& journalPath)
{
    // Sequences start at 1. The entry is inserted before any check so that failLater and finish
    // can find it.
    const std::uint64_t sequence = ++m_sequence;
    m_exchanges.insert(sequence, Exchange{journalPath, nullptr});

    const QUrl url = journalServerUrl(m_settings);
    if (!url.isValid()) {
        // failLater defers the failure to the event loop, so finished arrives after upload() has
        // returned the sequence the caller matches it against.
        failLater(sequence, QStringLiteral("aucun serveur de journal configuré"));
        return sequence;
    }
    const auto tls = journalTlsConfiguration(m_settings);
    if (!tls) {
        failLater(sequence, QStringLiteral("autorité de certification illisible (%1)")
                                .arg(QString::fromStdString(tls.error())));
        return sequence;
    }
    // The HEAD goes with the client's default headers.
    QNetworkReply* reply = m_network->head(baseRequest(url, tls.value(), m_headTimeoutMs));
    m_exchanges[sequence].reply = reply;
    connect(reply, &QNetworkReply::finished, this,
            [this, sequence, reply] { onHeadFinished(sequence, reply); });
    return sequence;
}

void JournalUploader::onHeadFinished(std::uint64_t sequence, QNetworkReply* reply)
{
    reply->deleteLater();
    const auto it = m_exchanges.find(sequence);
    if (it == m_exchanges.end()) {
        return;
    }
    const int status = statusOf(reply);
    if (reply->error() != QNetworkReply::NoError || !isSuccess(status)) {
        // baseRequest's transfer timeout aborts the reply, which then reports
        // OperationCanceledError; that error is read as the server not answering in time.
        const bool timedOut = reply->error() == QNetworkReply::OperationCanceledError;
        finish(sequence, {sequence, false, false, status, {}, networkFailure(reply, timedOut)});
        return;
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // -1 when the server sends no Content-Length, so any file, even one of 0 bytes, counts as
    // larger and is posted.
    const qint64 known = length.isValid() ? length.toLongLong() : -1;
    const QSslConfiguration tls = reply->request().sslConfiguration();
    const QString path = it->path;
    // Without a file pool the file is read on this thread. Otherwise readJournal runs on
    // m_filePool, and post() follows on this thread once the watcher finishes.
    if (!m_filePool) {
        post(sequence, status, known, tls, readJournal(path, known));
        return;
    }
    auto* watcher = new QFutureWatcher<JournalFile>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, sequence, status, known, tls] {
                watcher->deleteLater();
                post(sequence, status, known, tls, watcher->result());
            });
    watcher->setFuture(QtConcurrent::run(m_filePool, &JournalUploader::readJournal, path, known));
}

// Uses only its arguments and kMaxJournalBytes, so it can run off this thread. The body is read
// only when the file is within the limit and larger than the server's copy: a 5000-byte file with
// serverHolds 5000 is opened and measured but not read.
JournalUploader::JournalFile JournalUploader::readJournal(const QString& path, qint64 serverHolds)
{
    JournalFile journal;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return journal;
    }
    journal.opened = true;
    journal.size = file.size();
    if (journal.size <= kMaxJournalBytes && journal.size > serverHolds) {
        journal.body = file.readAll();
    }
    return journal;
}

void JournalUploader::post(std::uint64_t sequence, int headStatus, qint64 serverHolds,
                           const QSslConfiguration& tls, const JournalFile& file)
{
    const auto it = m_exchanges.find(sequence);
    if (it == m_exchanges.end()) {
        return; // ended meanwhile
    }
    // These checks follow readJournal's rule. A file that did not open, an oversized file, or a
    // file no larger than the server's copy ends the exchange without a POST, and only the last
    // counts as success.
    if (!file.opened) {
        finish(sequence, {sequence, false, false, 0, {}, QStringLiteral("journal introuvable")});
        return;
    }
    if (file.size > kMaxJournalBytes) {
        finish(sequence, {sequence, false, false, 0, {}, QStringLiteral("journal trop grand")});
        return;
    }
    if (file.size <= serverHolds) {
        // The server says it holds as much already: nothing is posted.
        finish(sequence, {sequence, true, false, headStatus, {}, {}});
        return;
    }
    const QByteArray& body = file.body;

    // The URL keeps the configured host and port; the path is built from the journal's file name
    // and the encrypted machine name.
    const QByteArray target =
        journalformat::uploadTarget(QFileInfo(it->path).fileName(), m_machineName);
    QNetworkRequest request =
        baseRequest(journalServerUrl(m_settings, target), tls, m_postTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml"));
    request.setRawHeader("Accept", "*/*");
    request.setRawHeader("Connection", "Keep-Alive");
    request.setRawHeader("User-Agent", "Agent-Lurvo2020-[Tamsk]");
    QNetworkReply* post = m_network->post(request, body);
    // The entry now holds the POST, so the destructor aborts this reply rather than the finished
    // HEAD.
    it->reply = post;
    // An answer that grows past kMaxAnswerBytes is marked and aborted. onPostFinished checks the
    // mark first, so this abort is reported as an oversized answer rather than as a timeout.
    connect(post, &QNetworkReply::downloadProgress, this, [post](qint64 received, qint64) {
        if (received > kMaxAnswerBytes) {
            post->setProperty("tooLarge", true);
            post->abort();
        }
    });
    connect(post, &QNetworkReply::finished, this,
            [this, sequence, post] { onPostFinished(sequence, post); });
}

void JournalUploader::onPostFinished(std::uint64_t sequence, QNetworkReply* reply)
{
    reply->deleteLater();
    if (!m_exchanges.contains(sequence)) {
        return;
    }
    const int status = statusOf(reply);
    if (reply->property("tooLarge").toBool()) {
        finish(
            sequence,
            {sequence, false, false, status, {}, QStringLiteral("réponse du serveur trop grande")});
        return;
    }
    if (reply->error() != QNetworkReply::NoError || !isSuccess(status)) {
        const bool timedOut = reply->error() == QNetworkReply::OperationCanceledError;
        finish(sequence, {sequence, false, false, status, {}, networkFailure(reply, timedOut)});
        return;
    }
    // Success with a POST sets both flags and carries the answer's body and Content-Type; the
    // no-POST success in post() sets only the first flag.
    finish(sequence, {sequence,
                      true,
                      true,
                      status,
                      reply->readAll(),
                      {},
                      reply->rawHeader(QByteArrayLiteral("Content-Type"))});
}

void JournalUploader::failLater(std::uint64_t sequence, const QString& error)
{
    QMetaObject::invokeMethod(
        this,
        [this, sequence, error] {
            finish(sequence, {sequence, false, false, 0, {}, error});
        },
        Qt::QueuedConnection);
}

void JournalUploader::finish(std::uint64_t sequence, const UploadOutcome& outcome)
{
    const auto it = m_exchanges.find(sequence);
    if (it == m_exchanges.end()) {
        return;
    }
    const QString path = it->path;
    m_exchanges.erase(it);
    const auto remove = [path] {
        if (QFile::exists(path) && !QFile::remove(path)) {
            qCWarning(lcJournal) << "cannot delete the journal" << path;
        }
    };
    if (m_filePool) {
        m_filePool->start(remove);
    } else {
        remove();
    }
    if (!outcome.ok) {
        qCWarning(lcJournal) << "journal upload failed:" << outcome.error;
    }
    emit finished(outcome);
}

int JournalUploader::removeStaleJournals(const QString& logFolder, const QDateTime& before)
{
    // Only files named like dddddddd_dddddd_ddd_<anything>.xml and modified before `before` are
    // removed. A file that cannot be removed is not counted.
    static const QRegularExpression journalName(QStringLiteral("^\\d{8}_\\d{6}_\\d{3}_.*\\.xml$"));
    int removed = 0;
    const QDir dir(logFolder);
    const auto files = dir.entryInfoList({QStringLiteral("*.xml")}, QDir::Files);
    for (const QFileInfo& info : files) {
        if (journalName.match(info.fileName()).hasMatch() && info.lastModified() < before &&
            QFile::remove(info.absoluteFilePath())) {
            ++removed;
        }
    }
    return removed;
}

} // namespace skelvane::journal

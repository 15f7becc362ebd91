#pragma once
// Posts journal files to the journal server: HEAD to the server, then, unless the HEAD answer's
// Content-Length already covers the file, POST of the whole file under its Base64 request
// target. Asynchronous on the UI thread through the application's QNetworkAccessManager; TLS
// verified against the CA file of the settings. The file is deleted when its exchange ends,
// whatever the outcome. Owns its exchanges in flight; not their network manager.

#include "skelvane/journal/JournalSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>

#include <cstdint>

class QThreadPool;

class QNetworkAccessManager;
class QNetworkReply;

namespace skelvane::journal {

// How one exchange ended.
struct UploadOutcome
{
    std::uint64_t sequence = 0; // the value upload() returned
    bool ok = false;            // no error: posted with a 2xx answer, or not posted at all
    bool posted = false;        // the file went out and a 2xx answer came back
    int httpStatus = 0;         // of the last answer; 0 without one
    QByteArray answer;          // the POST answer's body (2xx only)
    QString error;              // why it failed, for the user; empty when ok
    QByteArray contentType{};   // the POST answer's Content-Type header (2xx only)
};

class JournalUploader : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPostTimeoutMs = 500;  // connect and read
    static constexpr int kHeadTimeoutMs = 5000; // the HEAD has the client's own bound
    static constexpr qint64 kMaxJournalBytes = 64 * 1024;
    static constexpr qint64 kMaxAnswerBytes = 1024 * 1024;

    // `encryptedMachineName` is EncryptString of the computer name with the machine field
    // password: the request target carries it.
    JournalUploader(QNetworkAccessManager* network, JournalSettings settings,
                    QString encryptedMachineName, QObject* parent = nullptr);
    ~JournalUploader() override;

    // New settings for the next exchanges; a changed server or CA file drops the connections
    // kept alive, so that no connection verified under the old trust is reused.
    void setSettings(const JournalSettings& settings);
    const JournalSettings& settings() const { return m_settings; }
    // Time limits of the two requests (tests shorten the HEAD's).
    void setTimeouts(int headMs, int postMs);
    // Where the journal file is read and deleted: off the UI thread (none: at once, on the
    // caller's thread).
    void setFilePool(QThreadPool* pool) { m_filePool = pool; }

    // Starts the exchange of a journal file; finished() follows, always after this returns.
    std::uint64_t upload(const QString& journalPath);
    int inFlight() const { return int(m_exchanges.size()); }

    // Deletes the journal files that an earlier run left in `logFolder` (names made by the
    // journal writer, last written before `before`); returns how many. Disk work: meant for
    // the thread pool.
    static int removeStaleJournals(const QString& logFolder, const QDateTime& before);

signals:
    void finished(const skelvane::journal::UploadOutcome& outcome);

private:
    struct Exchange
    {
        QString path;
        QPointer<QNetworkReply> reply;
    };

    // The journal as read for the POST: `body` only when it is to be posted.
    struct JournalFile
    {
        bool opened = false;
        qint64 size = 0;
        QByteArray body;
    };
    static JournalFile readJournal(const QString& path, qint64 serverHolds);

    void onHeadFinished(std::uint64_t sequence, QNetworkReply* reply);
    void post(std::uint64_t sequence, int headStatus, qint64 serverHolds,
              const QSslConfiguration& tls, const JournalFile& file);
    void onPostFinished(std::uint64_t sequence, QNetworkReply* reply);
    void finish(std::uint64_t sequence, const UploadOutcome& outcome);
    void failLater(std::uint64_t sequence, const QString& error);

    QNetworkAccessManager* m_network;
    JournalSettings m_settings;
    QString m_machineName;
    int m_headTimeoutMs = kHeadTimeoutMs;
    int m_postTimeoutMs = kPostTimeoutMs;
    std::uint64_t m_sequence = 0;
    QHash<std::uint64_t, Exchange> m_exchanges;
    QThreadPool* m_filePool = nullptr;
};

} // namespace skelvane::journal

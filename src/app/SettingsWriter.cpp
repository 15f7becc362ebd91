/*
 * Writes INI entries one batch at a time on a single-thread pool, away from the caller's thread.
 * Requests that arrive while a write runs wait, and they are merged into one batch when it
 * finishes, with entries kept in request order. When a batch fails, each of its requests that has
 * a context and a handler gets the reason. The destructor waits for a running write, then writes
 * any leftover requests synchronously.
 */
#include "skelvane/app/SettingsWriter.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace skelvane::app {

namespace {

QString writeAll(const QString& file, const std::vector<SettingsWriter::Entry>& entries)
{
    const core::Result<void> written = flightplan::WriteIniStrings(file, entries);
    // An empty string means the write succeeded.
    return written ? QString() : QString::fromStdString(written.error());
}

} // namespace

SettingsWriter::SettingsWriter(QString file, QObject* parent)
    : QObject(parent)
    , m_file(std::move(file))
{
    // With one thread, two writes to the file never overlap.
    m_thread.setMaxThreadCount(1);
}

SettingsWriter::~SettingsWriter()
{
    m_thread.waitForDone();
    if (!m_waiting.empty()) {
        // Asked for, never started: written now, as the program ends (nobody is left to hear of
        // a failure).
        (void)writeAll(m_file, entriesOf(m_waiting));
    }
}

void SettingsWriter::write(std::vector<Entry> entries, QObject* context, FailureHandler failed)
{
    m_waiting.push_back({std::move(entries), context, std::move(failed)});
    // While a batch runs, the request just waits; the finished handler starts the next batch.
    if (!m_writing) {
        startNext();
    }
}

std::vector<SettingsWriter::Entry> SettingsWriter::entriesOf(const std::vector<Request>& requests)
{
    std::vector<Entry> all;
    for (const Request& r : requests) {
        all.insert(all.end(), r.entries.begin(), r.entries.end());
    }
    return all;
}

void SettingsWriter::startNext()
{
    if (m_waiting.empty()) {
        return;
    }
    m_writing = true;
    // Takes every waiting request at once and leaves the queue empty for new ones.
    std::vector<Request> batch = std::exchange(m_waiting, {});
    std::vector<Entry> entries = entriesOf(batch);
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, requests = std::move(batch)] {
                const QString reason = watcher->result();
                watcher->deleteLater();
                m_writing = false;
                if (!reason.isEmpty()) {
                    for (const Request& r : requests) {
                        // Requests with no context or no handler are skipped.
                        if (r.context && r.failed) {
                            r.failed(reason);
                        }
                    }
                }
                // Requests queued during the write now form the next batch.
                startNext();
            });
    watcher->setFuture(QtConcurrent::run(&m_thread, writeAll, m_file, std::move(entries)));
}

} // namespace skelvane::app

/*
 * Builds a journal document from the aircraft fields, the writer's environment and its passwords,
 * and saves it as a new file in the log sub-folder of the program folder. WriteJournalFile makes
 * the folder, takes one clock reading in the configured zone, names the file from that time and
 * the computer name, and asks the journal format for the document. It then writes the document and
 * removes a partly written file on any failure.
 */
#include "skelvane/journal/JournalWriter.h"

#include <QDir>
#include <QFile>

#include <chrono>

namespace skelvane::journal {

JournalWriter::JournalWriter(QString programDir, JournalEnvironment environment,
                             FieldPasswords passwords, const core::Clock& clock, QTimeZone zone)
    : m_programDir(std::move(programDir))
    , m_environment(std::move(environment))
    , m_passwords(std::move(passwords))
    , m_clock(clock)
    , m_zone(zone)
{}

QString JournalWriter::logFolder() const
{
    return QDir(m_programDir).filePath(QStringLiteral("log"));
}

QDateTime JournalWriter::localNow() const
{
    // The clock reading is cut to whole milliseconds since its epoch before Qt turns it into a
    // date in the zone, so anything finer than a millisecond is lost.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now().time_since_epoch())
            .count();
    return QDateTime::fromMSecsSinceEpoch(ms, m_zone);
}

core::Result<QString> JournalWriter::WriteJournalFile(const JournalFields& fields,
                                                      const JournalVersions& versions) const
{
    const QString folder = logFolder();
    // mkpath also returns true when the folder already exists, so every write after the first
    // passes this check.
    if (!QDir().mkpath(folder)) {
        return core::Error{"cannot create the journal folder " + folder.toStdString()};
    }
    // The same reading names the file and dates the document, so the two always agree.
    const QDateTime now = localNow();
    const QString path =
        QDir(folder).filePath(journalformat::journalFileName(now, m_environment.computerName));

    const auto document =
        journalformat::writeJournalDocument(now, m_environment, m_passwords, fields, versions);
    if (!document) {
        return core::Error{document.error()};
    }

    QFile file(path);
    // A short write counts as a failure like a failed open or flush, and it takes the same
    // cleanup.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(document.value()) != document.value().size() || !file.flush()) {
        const std::string reason = file.errorString().toStdString();
        file.close();
        file.remove();
        return core::Error{"cannot write the journal " + path.toStdString() + ": " + reason};
    }
    file.close();
    return path;
}

} // namespace skelvane::journal

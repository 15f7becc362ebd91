#pragma once
// Writes one journal: the journal document for the user's aircraft and the machine it runs
// on, saved as a new file in the log folder beside the program for the upload to post. Takes
// the aircraft as plain values, so it may run on any thread from a copy; owns nothing but its
// settings.

#include "skelvane/core/Clock.h"
#include "skelvane/core/Result.h"
#include "skelvane/journal/JournalSettings.h"
#include "skelvane/journalformat/JournalFields.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace skelvane::journal {

// The writer's values are the journal format's.
using journalformat::JournalEnvironment;
using journalformat::JournalFields;
using journalformat::JournalVersions;

class JournalWriter
{
public:
    // `programDir` is the folder of the program file; journals go to its "log" sub-folder.
    JournalWriter(QString programDir, JournalEnvironment environment, FieldPasswords passwords,
                  const core::Clock& clock, QTimeZone zone = QTimeZone::systemTimeZone());

    // Writes a new journal for the aircraft and returns its full path; the folder is made
    // when missing. Fails (leaving no file) when a name cannot be encrypted or the file cannot
    // be written.
    core::Result<QString> WriteJournalFile(const JournalFields& fields,
                                           const JournalVersions& versions) const;

    QString logFolder() const;

private:
    QDateTime localNow() const;

    QString m_programDir;
    JournalEnvironment m_environment;
    FieldPasswords m_passwords;
    const core::Clock& m_clock;
    QTimeZone m_zone;
};

} // namespace skelvane::journal

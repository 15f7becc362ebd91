#pragma once
// Writes one journal: a small XML document describing the user's aircraft and the machine it
// runs on, saved as a new file in the log folder beside the program for the upload to post.
// Lives on the UI thread (it reads the user-aircraft block there); owns nothing but its settings.

#include "skelvane/core/Clock.h"
#include "skelvane/core/Result.h"
#include "skelvane/journal/JournalSettings.h"
#include "skelvane/simconnect/SimData.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace skelvane::journal {

// The identity and machine values a journal carries, as the Windows environment names them.
struct JournalEnvironment
{
    QString computerName;       // COMPUTERNAME
    QString userName;           // USERNAME
    QString sessionName;        // SESSIONNAME
    QString numberOfProcessors; // NUMBER_OF_PROCESSORS
    QString os;                 // OS

    // The process environment. On a system without the Windows variables, an unset one comes
    // from the host name, the user name, the session type, the processor count and the
    // system name; on Windows an unset variable stays empty.
    static JournalEnvironment fromSystem();
};

// The version texts of the program, the simulator and the SimConnect library.
struct JournalVersions
{
    QString software;
    QString simulator; // SimVersionText, empty until a connection opened
    QString connect;   // ConnectVersionText
};

class JournalWriter
{
public:
    // `programDir` is the folder of the program file; journals go to its "log" sub-folder.
    JournalWriter(QString programDir, JournalEnvironment environment, FieldPasswords passwords,
                  const core::Clock& clock, QTimeZone zone = QTimeZone::systemTimeZone());

    // Writes a new journal for the data block and returns its full path; the folder is made
    // when missing. Fails (leaving no file) when a name cannot be encrypted or the file cannot
    // be written.
    core::Result<QString> WriteJournalFile(const simconnect::SIMDATA_STRUCT& data,
                                           const JournalVersions& versions) const;

    QString logFolder() const;

    // The journal's file name for a local time and a computer name: "YYYYMMDD_HHMMSS_ZZZ_",
    // the name with every character a file name cannot hold replaced by "_", then ".xml".
    static QString journalFileName(const QDateTime& localTime, const QString& computerName);

    // ATC_TYPE and ATC_MODEL_FULL without their key prefixes and ".0.text" suffix.
    static QString cleanAtcType(const QString& text);
    static QString cleanAtcModel(const QString& text);

    // Fuel quantity as a whole percentage of the capacity (truncated); 0 with no capacity.
    static qint64 fuelPercent(double quantity, double capacity);

private:
    QDateTime localNow() const;

    QString m_programDir;
    JournalEnvironment m_environment;
    FieldPasswords m_passwords;
    const core::Clock& m_clock;
    QTimeZone m_zone;
};

} // namespace skelvane::journal

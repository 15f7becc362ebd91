#pragma once
// The journal exchange's settings, kept in param.ini section "JOURNAL": the journal server's
// address, the CA file that its certificate must chain to, and the three field passwords.
// The journal server reads the same three passwords from its own configuration.

#include "skelvane/journalformat/FieldPasswords.h"

#include <QString>

#include <functional>

namespace skelvane::journal {

// The field passwords are the journal format's; the settings carry them.
using journalformat::FieldPasswords;

struct JournalSettings
{
    static constexpr auto kSection = "JOURNAL";
    static constexpr int kDefaultPort = journalformat::kDefaultServerPort;

    QString serverHost; // empty: no journal server configured
    int serverPort = kDefaultPort;
    QString caFile; // empty: the system's trusted CAs
    FieldPasswords passwords;

    // Reads the settings through `read(section, key)`, which returns an empty text for an
    // absent key (as the program's INI reader does). Empty or absent values keep their
    // defaults; a port that is not a number from 1 to 65535 keeps 35555.
    static JournalSettings
    fromIni(const std::function<QString(const QString& section, const QString& key)>& read);
};

} // namespace skelvane::journal

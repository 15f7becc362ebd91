#pragma once
// The journal exchange's settings, kept in param.ini section "JOURNAL": the journal server's
// address, the CA file that its certificate must chain to, and the three field passwords.
// The journal server reads the same three passwords from its own configuration.

#include <QString>

#include <functional>

namespace skelvane::journal {

// The passwords of the three encrypted identity fields. The built-in values are what every
// client and server use unless a settings file says otherwise.
struct FieldPasswords
{
    static constexpr auto kDefaultMachine = u"SKV4MACHINE_R7Q2ZX9T";     // 20 characters
    static constexpr auto kDefaultUser = u"SKV4OPERATOR_K3M8WD5YP2";     // 23 characters
    static constexpr auto kDefaultSession = u"SKV4SESSIONKEY_N6TB1QJ7C"; // 24 characters

    QString machine = QString::fromUtf16(kDefaultMachine);
    QString user = QString::fromUtf16(kDefaultUser);
    QString session = QString::fromUtf16(kDefaultSession);
};

struct JournalSettings
{
    static constexpr auto kSection = "JOURNAL";
    static constexpr int kDefaultPort = 35555;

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

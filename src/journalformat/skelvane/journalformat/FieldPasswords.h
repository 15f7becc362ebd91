#pragma once
// The passwords of the three encrypted identity fields of a journal, and the journal server's
// usual port: the client encrypts with the passwords and the server decrypts with the same.

#include <QString>

namespace skelvane::journalformat {

// The port the journal server listens on unless its configuration says otherwise, and the
// port the client posts to unless its settings say otherwise.
inline constexpr int kDefaultServerPort = 35555;

// The built-in values are what every client and server use unless a settings file says
// otherwise.
struct FieldPasswords
{
    static constexpr auto kDefaultMachine = u"SKV4MACHINE_R7Q2ZX9T";     // 20 characters
    static constexpr auto kDefaultUser = u"SKV4OPERATOR_K3M8WD5YP2";     // 23 characters
    static constexpr auto kDefaultSession = u"SKV4SESSIONKEY_N6TB1QJ7C"; // 24 characters

    QString machine = QString::fromUtf16(kDefaultMachine);
    QString user = QString::fromUtf16(kDefaultUser);
    QString session = QString::fromUtf16(kDefaultSession);
};

} // namespace skelvane::journalformat

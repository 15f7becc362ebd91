/*
 * Fills JournalSettings through a reader callback, all keys from section kSection: a text field is
 * set only when its trimmed value is non-empty, so an absent key keeps the default of a fresh
 * JournalSettings.
 */
#include "skelvane/journal/JournalSettings.h"

namespace skelvane::journal {

JournalSettings JournalSettings::fromIni(
    const std::function<QString(const QString& section, const QString& key)>& read)
{
    JournalSettings settings;
    const QString section = QString::fromLatin1(kSection);
    const auto take = [&](const char* key, QString& into) {
        const QString value = read(section, QString::fromLatin1(key)).trimmed();
        if (!value.isEmpty()) {
            into = value;
        }
    };
    take("ServerHost", settings.serverHost);
    take("CaFile", settings.caFile);
    take("MachineFieldPassword", settings.passwords.machine);
    take("UserFieldPassword", settings.passwords.user);
    take("SessionFieldPassword", settings.passwords.session);
    bool ok = false;
    const int port = read(section, QStringLiteral("ServerPort")).trimmed().toInt(&ok);
    // A port that is not a number, or is outside 1 to 65535, keeps the default port.
    if (ok && port >= 1 && port <= 65535) {
        settings.serverPort = port;
    }
    return settings;
}

} // namespace skelvane::journal

#include "ServerConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace skelvane::journald {

core::Result<ServerConfig> ServerConfig::load(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        return core::Error{"cannot read the configuration file " + path.toStdString()};
    }
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        return core::Error{"malformed configuration file " + path.toStdString()};
    }
    const QDir base = info.absoluteDir();
    ServerConfig config;
    const auto text = [&](const char* key) {
        return ini.value(QLatin1String(key)).toString().trimmed();
    };
    const auto file = [&](const char* key, QString& into) -> core::Result<void> {
        const QString value = text(key);
        if (value.isEmpty()) {
            return core::Error{std::string("configuration: ") + key + " is missing"};
        }
        into = QDir::cleanPath(base.absoluteFilePath(value));
        return {};
    };
    const auto number = [&](const char* key, int low, int high, int& into) -> core::Result<void> {
        const QString value = text(key);
        if (value.isEmpty()) {
            return {};
        }
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok || n < low || n > high) {
            return core::Error{std::string("configuration: ") + key + " must be a number from " +
                               std::to_string(low) + " to " + std::to_string(high)};
        }
        into = n;
        return {};
    };

    if (const QString a = text("server/address"); !a.isEmpty()) {
        config.address = a;
    }
    int interval = static_cast<int>(config.minPostInterval.count());
    for (auto r :
         {number("server/port", 0, 65535, config.port),
          number("server/threads", 1, 1024, config.threads),
          number("server/min_post_interval_ms", 0, 3600000, interval),
          file("server/certificate", config.certificateFile), file("server/key", config.keyFile),
          file("storage/database", config.databaseFile)}) {
        if (!r.ok()) {
            return core::Error{r.error()};
        }
    }
    config.minPostInterval = std::chrono::milliseconds(interval);

    config.pseudonymSecret = text("privacy/pseudonym_secret").toUtf8();
    if (config.pseudonymSecret.size() < 16) {
        return core::Error{
            "configuration: privacy/pseudonym_secret must hold at least 16 characters"};
    }
    const auto password = [&](const char* key, QString& into) {
        if (const QString value = text(key); !value.isEmpty()) {
            into = value;
        }
    };
    password("passwords/MachineFieldPassword", config.passwords.machine);
    password("passwords/UserFieldPassword", config.passwords.user);
    password("passwords/SessionFieldPassword", config.passwords.session);
    return config;
}

} // namespace skelvane::journald

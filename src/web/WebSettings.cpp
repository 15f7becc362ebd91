/*
 * Reads the web view's settings from the WEB section of an ini file. Any value that is missing,
 * malformed or out of range keeps the default set in WebSettings. isUsableKey decides whether a
 * stored key is of acceptable form, and makeAccessKey makes a fresh random key.
 */
#include "skelvane/web/WebSettings.h"

#include "skelvane/flightplan/IniFile.h"

#include <QRandomGenerator>

#include <array>

namespace skelvane::web {

WebSettings readWebSettings(const QString& iniFile)
{
    const auto value = [&iniFile](const char* key) {
        return flightplan::ReadIniString(iniFile, QStringLiteral("WEB"), QString::fromLatin1(key))
            .trimmed();
    };
    WebSettings settings;
    // Only exactly "1" after trimming turns the view on; "true" or "yes" leave it off.
    settings.enabled = value("Enabled") == u"1";
    bool ok = false;
    const uint port = value("Port").toUInt(&ok);
    // A port of 0, one above 65535 or a non-number keeps the default.
    if (ok && port >= 1 && port <= 65535) {
        settings.port = static_cast<std::uint16_t>(port);
    }
    if (const QString address = value("Address"); !address.isEmpty()) {
        settings.address = address;
    }
    if (const QString key = value("Key"); isUsableKey(key)) {
        settings.key = key;
    }
    return settings;
}

bool isUsableKey(const QString& key)
{
    if (key.size() < kMinKeyLength) {
        return false;
    }
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || u == '-' || u == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

QString makeAccessKey()
{
    // Four 32-bit words give 128 random bits.
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QString key;
    for (const quint32 w : words) {
        // Each word becomes 8 zero-padded hex digits (0xa gives "0000000a"), so every key is 32
        // characters long.
        key += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
    }
    return key;
}

} // namespace skelvane::web

#pragma once
// The web view's settings, section [WEB] of param.ini: whether it runs, where it listens and
// the access key every browser must show. Plain values and pure functions, usable from any
// thread; the application writes a new key through its settings writer.

#include <QString>

#include <cstdint>

namespace skelvane::web {

inline constexpr std::uint16_t kDefaultPort = 35580;
// A key shorter than this many characters (128 bits in hexadecimal) is not trusted.
inline constexpr int kMinKeyLength = 32;

struct WebSettings
{
    bool enabled = false;
    std::uint16_t port = kDefaultPort;
    // The address to listen on; every interface unless param.ini names one (the point is a
    // tablet on the local network).
    QString address = QStringLiteral("0.0.0.0");
    // Empty when param.ini holds none, or one too short or of other characters than letters,
    // digits, '-' and '_' (it travels in an address and a cookie).
    QString key;
};

// Reads [WEB] from the INI file: Enabled (1 to run), Port, Address, Key. Anything unreadable
// keeps its default.
WebSettings readWebSettings(const QString& iniFile);

// Whether a key is one the web view accepts.
bool isUsableKey(const QString& key);

// A new access key: 128 random bits from the system's secure source, as 32 hexadecimal digits.
QString makeAccessKey();

} // namespace skelvane::web

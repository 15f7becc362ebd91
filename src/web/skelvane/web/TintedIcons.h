#pragma once
// The aircraft icons recoloured as the window draws flat markers (the icon's main colour
// replaced by the marker's, lighter and darker details kept), made on demand from the page's
// own icons and kept. Thread-safe: the server's connection threads ask for them.

#include <QRgb>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace skelvane::web {

class TintedIcons
{
public:
    // `pngByIcon`: the untinted icons' PNG files by icon number.
    explicit TintedIcons(std::map<int, std::string> pngByIcon);

    // The icon's PNG recoloured to `tint` (its alpha ignored); nothing for an unknown icon.
    std::optional<std::string> png(int icon, QRgb tint);

    // Icons kept at most; beyond, they are all dropped and made again when asked (the colours
    // come from the traffic's states and the players, a handful in practice).
    static constexpr std::size_t kMaxKept = 256;

private:
    const std::map<int, std::string> m_pngByIcon;
    std::mutex m_mutex;
    std::map<std::pair<int, QRgb>, std::string> m_kept;
};

// "05-ff8000" as an icon number and a colour; nothing when it is not exactly that.
std::optional<std::pair<int, QRgb>> parseTintedIconName(std::string_view name);

} // namespace skelvane::web

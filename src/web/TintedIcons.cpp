/*
 * Serves the page's icon PNGs recoloured to a requested tint, with a bounded cache. png() finds
 * the base PNG by icon number and returns the cached result for that icon and opaque colour.
 * Otherwise it decodes, recolours, re-encodes and stores the image. parseTintedIconName() reads
 * names such as "07-ff8000" into an icon number and a colour.
 */
#include "skelvane/web/TintedIcons.h"

#include "skelvane/map/MarkerSprites.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <charconv>

namespace skelvane::web {

TintedIcons::TintedIcons(std::map<int, std::string> pngByIcon)
    : m_pngByIcon(std::move(pngByIcon))
{}

std::optional<std::string> TintedIcons::png(int icon, QRgb tint)
{
    // Alpha is forced full, so tints that differ only in alpha share one entry.
    const QRgb colour = tint | 0xFF000000u;
    const auto base = m_pngByIcon.find(icon);
    if (base == m_pngByIcon.end()) {
        return std::nullopt;
    }
    {
        const std::lock_guard lock(m_mutex);
        if (const auto kept = m_kept.find({icon, colour}); kept != m_kept.end()) {
            return kept->second;
        }
    }
    // The lock is not held while decoding, so two callers may build the same image; emplace then
    // keeps the first.
    const QImage picture = QImage::fromData(
        QByteArray::fromRawData(base->second.data(), static_cast<qsizetype>(base->second.size())),
        "PNG");
    if (picture.isNull()) {
        return std::nullopt;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!map::recolour(picture, QColor::fromRgba(colour)).save(&buffer, "PNG")) {
        return std::nullopt;
    }
    std::string out(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    const std::lock_guard lock(m_mutex);
    // At the limit the whole cache is dropped, not a single entry.
    if (m_kept.size() >= kMaxKept) {
        m_kept.clear();
    }
    m_kept.emplace(std::make_pair(icon, colour), out);
    return out;
}

std::optional<std::pair<int, QRgb>> parseTintedIconName(std::string_view name)
{
    // Exactly two decimal digits, '-', then six lowercase hex digits: "07-ff8000" gives icon 7 and
    // colour 0xff8000, whose zero alpha png() replaces.
    if (name.size() != 9 || name[2] != '-') {
        return std::nullopt;
    }
    int icon = 0;
    unsigned rgb = 0;
    const auto isDigits = [](std::string_view text, bool hex) {
        for (const char c : text) {
            const bool digit = c >= '0' && c <= '9';
            if (!digit && !(hex && c >= 'a' && c <= 'f')) {
                return false;
            }
        }
        return true;
    };
    if (!isDigits(name.substr(0, 2), false) || !isDigits(name.substr(3), true)) {
        return std::nullopt;
    }
    std::from_chars(name.data(), name.data() + 2, icon);
    std::from_chars(name.data() + 3, name.data() + 9, rgb, 16);
    return std::make_pair(icon, static_cast<QRgb>(rgb));
}

} // namespace skelvane::web

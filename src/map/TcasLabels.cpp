/*
 * Builds altitude tags for traffic markers and keeps an alert level per marker handle. Levels are
 * stored by handle index together with the handle's generation, so a reused slot does not inherit
 * an old level.
 */
#include "skelvane/map/TcasLabels.h"

#include <cmath>
#include <cstdlib>

namespace skelvane::map {

// lround rounds halves away from zero: +1240 ft gives "+12", -50 ft gives "-01", and within ±49 ft
// the text is "00". A non-finite altitude returns a default tag.
TcasTag TcasLabels::tag(double relativeFt, std::optional<double> verticalFpm, double distanceNm)
{
    TcasTag t;
    if (!std::isfinite(relativeFt)) {
        return t;
    }
    const long hundreds = std::lround(relativeFt / 100.0);
    if (hundreds == 0) {
        t.text = QStringLiteral("00");
    } else {
        t.text = (hundreds > 0 ? u'+' : u'-') +
                 QStringLiteral("%1").arg(std::labs(hundreds), 2, 10, QLatin1Char('0'));
    }
    // The arrow appears only when a finite vertical speed is beyond ±kArrowFpm.
    if (verticalFpm && std::isfinite(*verticalFpm)) {
        if (*verticalFpm > kArrowFpm) {
            t.text += QChar(0x2191); // up arrow
        } else if (*verticalFpm < -kArrowFpm) {
            t.text += QChar(0x2193); // down arrow
        }
    }
    // Resolution is tested first, so traffic inside both ranges is Resolution; a non-finite
    // distance keeps the default level.
    const double apart = std::abs(relativeFt);
    if (std::isfinite(distanceNm)) {
        if (apart <= kResolutionFt && distanceNm <= kResolutionNm) {
            t.level = TcasLevel::Resolution;
        } else if (apart <= kAdvisoryFt && distanceNm <= kAdvisoryNm) {
            t.level = TcasLevel::Advisory;
        }
    }
    return t;
}

// Other returns a default-constructed QColor, which is invalid.
QColor TcasLabels::fillFor(TcasLevel level)
{
    switch (level) {
    case TcasLevel::Advisory:
        return QColor(255, 191, 0);
    case TcasLevel::Resolution:
        return QColor(230, 0, 0);
    case TcasLevel::Other:
        break;
    }
    return {};
}

// Storage grows only for a level other than Other; past the end, level() already reports Other.
void TcasLabels::setLevel(core::MarkerHandle marker, TcasLevel level)
{
    if (marker.isNull()) {
        return;
    }
    if (marker.index >= m_levels.size()) {
        if (level == TcasLevel::Other) {
            return;
        }
        m_levels.resize(marker.index + 1);
    }
    m_levels[marker.index] = {marker.generation, level};
}

TcasLevel TcasLabels::level(core::MarkerHandle marker) const
{
    if (marker.isNull() || marker.index >= m_levels.size() ||
        m_levels[marker.index].generation != marker.generation) {
        return TcasLevel::Other;
    }
    return m_levels[marker.index].level;
}

} // namespace skelvane::map

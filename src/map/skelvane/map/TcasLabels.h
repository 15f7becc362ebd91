#pragma once
// Traffic labels as traffic displays write them: the altitude relative to the user's aircraft
// in hundreds of feet (+12, -05), an arrow when the traffic climbs or descends faster than
// 500 ft/min, and the label's colour by how close it is (amber within 1,200 ft and 6 NM, red
// within 600 ft and 2 NM). The tag is worked out once per report; the renderer asks for each
// marker's level to colour its label. Lives on the UI thread; owns one level per marker slot.

#include "skelvane/core/Handles.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace skelvane::map {

enum class TcasLevel { Other, Advisory, Resolution };

struct TcasTag
{
    QString text; // "+12", "-05\u2193", "00"
    TcasLevel level = TcasLevel::Other;
};

class TcasLabels
{
public:
    static constexpr double kArrowFpm = 500.0;
    static constexpr double kAdvisoryFt = 1200.0;
    static constexpr double kAdvisoryNm = 6.0;
    static constexpr double kResolutionFt = 600.0;
    static constexpr double kResolutionNm = 2.0;

    // The tag of a traffic `relativeFt` feet above the user (below when negative), at
    // `distanceNm`, climbing at `verticalFpm` when the change between two reports is known.
    static TcasTag tag(double relativeFt, std::optional<double> verticalFpm, double distanceNm);
    // The label fill for a level; invalid for Other (the usual fill).
    static QColor fillFor(TcasLevel level);

    void setLevel(core::MarkerHandle marker, TcasLevel level);
    TcasLevel level(core::MarkerHandle marker) const;
    void clear() { m_levels.clear(); }

private:
    struct Entry
    {
        std::uint32_t generation = 0;
        TcasLevel level = TcasLevel::Other;
    };
    std::vector<Entry> m_levels; // by marker slot
};

} // namespace skelvane::map

#pragma once
// The small text rules of the aircraft telemetry: positions in degrees, minutes and seconds,
// the model name freed of the simulator's localisation keys, and the look of a traffic marker
// by its AI traffic state. Plain functions and constant tables; any thread.

#include <QColor>
#include <QString>

#include <optional>
#include <string_view>

namespace skelvane::app {

// "N45°30'00''" for a latitude of 45.5, "W005°15'00''" for a longitude of -5.25: the letter,
// then whole degrees, minutes and seconds, each truncated.
QString FormatLatLonDMS(bool isLongitude, double value);

// The ATC model text with the simulator's localisation wrappers removed, in this order:
// "TT:ATCCOM.AC_MODEL_", "TT:ATCCOM.AC_MODEL ", "ATCCOM.AC_MODEL ", "ATCCOM.AC_MODEL_",
// ".0.text", "$$:". May be blank; callers decide what a blank model shows.
QString stripModelText(QString model);

// The ATC id as the descriptions show it: every lower-case "s" removed.
QString withoutLowerS(QString atcId);

// What a traffic state does to its aircraft's entry and marker; unset fields leave the current
// value as it is.
struct TrafficStateLook
{
    std::optional<QColor> colour;
    std::optional<int> pos;  // POS: 0 sleeping, 1 on the ground, 2 flying
    std::optional<int> icon; // index into the map's icon list
    bool emptiesDescription = false;
};

// The look of a state text (exact, case-sensitive), or nothing for a state the table does not
// know.
const TrafficStateLook* trafficStateLook(std::string_view state);

// The state's words in a traffic description: empty for "STATE_ENROUTE_AS_FILED"; otherwise
// " <speed>Kts", a line break and the state with "STATE_" removed and "_" turned to " ".
QString trafficStateWords(const QString& state, int groundSpeedKnots);

} // namespace skelvane::app

/*
 * Turns raw simulator values into display text and marker styling: degree-minute-second
 * coordinates, model and call-sign texts with tokens removed, and a lookup from an AI traffic
 * state name to a TrafficStateLook. The only state kept between calls is the function-local
 * statics, built on first use.
 */
#include "skelvane/app/TelemetryTexts.h"

#include "skelvane/core/Truncate.h"

#include <array>
#include <cmath>
#include <utility>

namespace skelvane::app {

// The letter comes from the sign; the magnitude then splits into whole degrees, minutes and
// seconds, each truncated. For example 2.5625 as a longitude gives E, 2 degrees and a fraction of
// 33.75 minutes, so 33 minutes and 45 seconds: E002°33'45''. Longitude degrees are padded to three
// digits, latitude degrees to two.
QString FormatLatLonDMS(bool isLongitude, double value)
{
    const QChar letter = isLongitude ? (value < 0 ? u'W' : u'E') : (value < 0 ? u'S' : u'N');
    const double a = std::abs(value);
    const int degrees = core::truncateToInt(a);
    const double fraction = a - std::trunc(a);
    const int minutes = core::truncateToInt(fraction * 60.0);
    const int seconds = core::truncateToInt((fraction * 60.0 - minutes) * 60.0);
    const char* format = isLongitude ? "%3.3d\u00b0%2.2d'%2.2d''" : "%2.2d\u00b0%2.2d'%2.2d''";
    return letter + QString::asprintf(format, degrees, minutes, seconds);
}

QString stripModelText(QString model)
{
    // Every occurrence of each token is removed in this order, so the "TT:" forms go first;
    // removing "ATCCOM.AC_MODEL_" first would leave a stray "TT:" behind.
    static const std::array<QString, 6> kWrappers{QStringLiteral("TT:ATCCOM.AC_MODEL_"),
                                                  QStringLiteral("TT:ATCCOM.AC_MODEL "),
                                                  QStringLiteral("ATCCOM.AC_MODEL "),
                                                  QStringLiteral("ATCCOM.AC_MODEL_"),
                                                  QStringLiteral(".0.text"),
                                                  QStringLiteral("$$:")};
    for (const QString& wrapper : kWrappers) {
        model.remove(wrapper, Qt::CaseSensitive);
    }
    return model;
}

QString withoutLowerS(QString atcId)
{
    // Only lowercase s is removed; an uppercase S stays.
    return atcId.remove(QChar(u's'), Qt::CaseSensitive);
}

namespace {

struct StateRow
{
    // Up to three state names share one look; unused entries stay empty views, which
    // trafficStateLook skips.
    std::array<std::string_view, 3> states;
    TrafficStateLook look;
};

QColor rgb(unsigned value)
{
    // Unpacks 0xRRGGBB; any bits above the low 24 are ignored.
    return QColor((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

const std::array<StateRow, 14>& stateTable()
{
    // clang-format off
    static const std::array<StateRow, 14> table{{
        {{"STATE_ENROUTE_AS_FILED"}, {rgb(0x008000), 2, 9, false}},
        {{"STATE_SLEEP"}, {rgb(0x8888AA), 0, 6, true}},
        {{"STATE_PUSH_BACK_CONTINUE", "STATE_PUSH_BACK_BEGIN"}, {rgb(0xFFFF00), 1, 3, false}},
        {{"STATE_IFR_CLEARANCE"}, {rgb(0x008080), std::nullopt, std::nullopt, false}},
        {{"STATE_TRAFFIC_PATTERN"}, {rgb(0xC0DCC0), std::nullopt, 7, false}},
        {{"STATE_GO_ARROUND"}, {rgb(0xFF00FF), std::nullopt, std::nullopt, false}},
        {{"STATE_LANDING", "STATE_LANDING_ROLLOUT"}, {rgb(0x00FF00), std::nullopt, 12, false}},
        {{"STATE_TAXI_FOR_TAKEOFF", "STATE_TAXI_TO_PARKING", "STATE_SIMPLE_TAKEOFF"},
         {rgb(0x808000), std::nullopt, 3, false}},
        {{"STATE_TAKEOFF"}, {rgb(0xFF0000), 2, 5, false}},
        {{"STATE_TAXI_ONTO_RUNWAY"}, {rgb(0xA6CAF0), std::nullopt, std::nullopt, false}},
        {{"STATE_SUPPORT_PREFLIGHT", "STATE_SUPPORT_POSTFLIGHT"},
         {rgb(0x0000FF), std::nullopt, 11, false}},
        {{"STATE_WAIT_INIT_CONFIRM"}, {rgb(0xFFFFFF), std::nullopt, 7, true}},
        {{"STATE_SIMPLE_FLIGHT"}, {rgb(0xC0DCC0), 2, std::nullopt, false}},
        {{"STATE_PRE_TAXI_FOR_TAKEOFF", "STATE_TAXI_HOLDSHORT"},
         {rgb(0xFFFBF0), std::nullopt, 3, false}},
    }};
    // clang-format on
    return table;
}

} // namespace

// Returns a pointer into the static table, valid for the whole run, or null for a name that is not
// listed, the empty one included.
const TrafficStateLook* trafficStateLook(std::string_view state)
{
    for (const StateRow& row : stateTable()) {
        for (std::string_view name : row.states) {
            if (!name.empty() && name == state) {
                return &row.look;
            }
        }
    }
    return nullptr;
}

QString trafficStateWords(const QString& state, int groundSpeedKnots)
{
    if (state == u"STATE_ENROUTE_AS_FILED") {
        return {};
    }
    QString words = state;
    // This removes "STATE_" anywhere in the text, not only as a prefix. For 12 knots and
    // STATE_TAXI_TO_PARKING the result is " 12Kts\r\nTAXI TO PARKING".
    words.remove(QStringLiteral("STATE_"), Qt::CaseSensitive);
    words.replace(u'_', u' ');
    return u' ' + QString::number(groundSpeedKnots) + QStringLiteral("Kts\r\n") + words;
}

} // namespace skelvane::app

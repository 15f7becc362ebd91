#include "skelvane/flightplan/Coordinates.h"

#include "skelvane/core/Numbers.h"
#include "skelvane/core/Truncate.h"
#include "skelvane/flightplan/Blanks.h"

namespace skelvane::flightplan {

namespace {

constexpr char16_t kDegreeSign = u'\u00B0';

// Built by appending: GCC 12 warns wrongly (-Wrestrict, its bug 105329) about
// `"literal" + std::string` at -O2.
std::string quoted(const QString& text)
{
    std::string out(1, '"');
    out += text.toStdString();
    out += '"';
    return out;
}

// The characters of `text` from index `from` up to, not including, index `to`; empty when
// that range is empty.
QStringView between(QStringView text, qsizetype from, qsizetype to)
{
    return to > from ? text.sliced(from, to - from) : QStringView();
}

} // namespace

core::Result<double> ParseDegreesMinutes(const QString& text)
{
    const QString value = trimBlanks(text);
    if (value.isEmpty()) {
        return core::Error{"empty coordinate"};
    }
    const bool negative = value.front() == u'S' || value.front() == u'W';

    const qsizetype degreeAt = value.indexOf(kDegreeSign);
    // The first character is the hemisphere letter and is skipped whatever it is.
    const QStringView degrees = degreeAt < 0 ? QStringView() : between(value, 1, degreeAt);
    QStringView minutes;
    QStringView seconds;
    if (degreeAt >= 0) {
        const QStringView rest = QStringView(value).sliced(degreeAt + 1);
        const qsizetype apostropheAt = rest.indexOf(u'\'');
        // The character right after the degree sign (normally a blank) is skipped too.
        minutes = apostropheAt < 0 ? QStringView() : between(rest, 1, apostropheAt);
        if (apostropheAt >= 0) {
            // Every position the simulator writes carries seconds (N54° 54' 44.66"); without
            // them a waypoint lands up to a minute of arc, 1.8 km, away from where it is.
            seconds = rest.sliced(apostropheAt + 1).trimmed();
            if (seconds.endsWith(u'"')) {
                seconds.chop(1);
                seconds = seconds.trimmed();
            }
        }
    }

    const std::optional<double> d = core::parseDouble(degrees.toString().toStdString());
    if (!d) {
        return core::Error{"coordinate " + quoted(value) + " has no degrees before \u00B0"};
    }
    const std::optional<double> m = core::parseDouble(minutes.toString().toStdString());
    if (!m) {
        return core::Error{"coordinate " + quoted(value) + " has no minutes before '"};
    }
    double result = *d + *m / 60.0;
    if (!seconds.isEmpty()) {
        const std::optional<double> sec = core::parseDouble(seconds.toString().toStdString());
        if (!sec) {
            return core::Error{"coordinate " + quoted(value) + " has unreadable seconds after '"};
        }
        result += *sec / 3600.0;
    }
    return negative ? -result : result;
}

core::Result<std::int32_t> parseAltitudeFeet(const QString& text)
{
    QString digits = trimBlanks(text);
    digits.remove(u' ');
    digits.remove(u'+');
    const std::optional<double> feet = core::parseDouble(digits.toStdString());
    if (!feet) {
        return core::Error{"altitude " + quoted(trimBlanks(text)) + " is not a number"};
    }
    return core::truncateToInt<std::int32_t>(*feet);
}

core::Result<void> convertWaypoint(FLIGHT_PLAN& record)
{
    if (record.Latitude.isEmpty() && record.Longitude.isEmpty()) {
        return {};
    }
    const core::Result<double> lat = ParseDegreesMinutes(record.Latitude);
    if (!lat) {
        return core::Error{"latitude: " + lat.error()};
    }
    const core::Result<double> lon = ParseDegreesMinutes(record.Longitude);
    if (!lon) {
        return core::Error{"longitude: " + lon.error()};
    }
    const core::Result<std::int32_t> alt = parseAltitudeFeet(record.Altitude);
    if (!alt) {
        return core::Error{alt.error()};
    }
    record.Clati = lat.value();
    record.CLongi = lon.value();
    record.CAlti = alt.value();
    return {};
}

core::Result<void> convertWaypointTexts(FlightPlanTable& table, qsizetype* failedIndex)
{
    if (failedIndex) {
        *failedIndex = -1;
    }
    for (qsizetype i = 0; i < table.size(); ++i) {
        if (core::Result<void> converted = convertWaypoint(table[i]); !converted) {
            if (failedIndex) {
                *failedIndex = i;
            }
            const QString name = table[i].ICAO.isEmpty() ? table[i].WICAO : table[i].ICAO;
            std::string message = "waypoint " + std::to_string(i);
            if (!name.isEmpty()) {
                message += ' ';
                message += name.toStdString();
            }
            message += ": ";
            message += converted.error();
            return core::Error{message};
        }
    }
    return {};
}

} // namespace skelvane::flightplan

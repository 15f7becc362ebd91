#include "skelvane/flightplan/FltReader.h"

#include "skelvane/flightplan/Blanks.h"
#include "skelvane/flightplan/Coordinates.h"

namespace skelvane::flightplan {

namespace {

// Appends the waypoints "waypoint.0", "waypoint.1", ... of one section up to the first
// missing or empty one; a gap in the numbering ends the list.
void appendSectionWaypoints(const IniText& flight, const QString& section, FlightPlanTable& table)
{
    const QHash<QString, QString> values = flight.sectionValues(section);
    for (qsizetype i = 0;; ++i) {
        const QString value = values.value(QStringLiteral("waypoint.%1").arg(i));
        if (value.isEmpty()) {
            return;
        }
        FLIGHT_PLAN record;
        SplitFltWaypoint(value, record);
        table.append(std::move(record));
    }
}

} // namespace

void SplitFltWaypoint(const QString& text, FLIGHT_PLAN& record)
{
    // fields[k - 1] is field k; only the fields a comma ends exist.
    QList<QStringView> fields;
    QStringView rest(text);
    for (qsizetype comma = rest.indexOf(u','); comma >= 0 && fields.size() < 8;
         comma = rest.indexOf(u',')) {
        fields.append(rest.first(comma));
        rest = rest.sliced(comma + 1);
    }
    const auto field = [&fields](qsizetype k) {
        return k <= fields.size() ? trimBlanks(fields[k - 1]) : QString();
    };
    record.ICAO = field(2);
    record.WICAO = field(4);
    record.TICAO = field(5);
    record.Latitude = field(6);
    record.Longitude = field(7);
    record.Altitude = field(8);
}

core::Result<void> readFltFlightPlanText(const IniText& flight, FlightPlanTable& table)
{
    const qsizetype before = table.size();
    appendSectionWaypoints(flight, QString::fromLatin1(kFltRequestedPlanSection), table);
    if (table.isEmpty()) {
        appendSectionWaypoints(flight, QString::fromLatin1(kFltActivePlanSection), table);
    }
    qsizetype failedAt = -1;
    core::Result<void> converted = convertWaypointTexts(table, &failedAt);
    if (!converted) {
        // End the read at the waypoint that does not convert; records already in the table
        // before this read are never dropped.
        table.resize(std::max(failedAt, before));
    }
    return converted;
}

core::Result<void> ReadFltFlightPlan(const QString& fileName, FlightPlanTable& table)
{
    const core::Result<IniText> flight = IniText::load(fileName);
    if (!flight) {
        return core::Error{flight.error()};
    }
    if (core::Result<void> read = readFltFlightPlanText(flight.value(), table); !read) {
        return core::Error{fileName.toStdString() + ": " + read.error()};
    }
    return {};
}

} // namespace skelvane::flightplan

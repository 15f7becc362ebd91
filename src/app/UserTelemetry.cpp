// The user aircraft's record: the stored block, the flight save, the plan's progress, the wind,
// the own marker and the top bar, then the request for the traffic around.
#include "skelvane/app/SimMessages.h"

#include "FieldText.h"
#include "skelvane/app/FlightPlanCommands.h"
#include "skelvane/app/LinkDiagnostic.h"
#include "skelvane/app/MapExtras.h"
#include "skelvane/app/TelemetryTexts.h"
#include "skelvane/app/ViewState.h"
#include "skelvane/core/Geo.h"
#include "skelvane/core/Truncate.h"
#include "skelvane/map/Map.h"
#include "skelvane/simconnect/Client.h"
#include "skelvane/simconnect/DataDefinition.h"
#include "skelvane/tracking/TrackingTables.h"

#include <QDateTime>

#include <cmath>

namespace skelvane::app {

using namespace simconnect;

namespace {

int trunc(double value)
{
    return core::truncateToInt(value);
}

QString nm(double km)
{
    return QString::number(trunc(core::kmToNm(km))) + QStringLiteral(" NM");
}

bool isFinitePosition(double lat, double lon)
{
    return std::isfinite(lat) && std::isfinite(lon);
}

} // namespace

// Handles one user-aircraft record in a fixed order: it sends any pending flight save, stores the
// block, refreshes the plan's progress and distances and sets the wind label. It stops there when
// the position is unusable. Otherwise it moves the own marker, asks for the surrounding traffic
// and signals the first usable position.
void SimMessages::onUserAircraft(const SIMCONNECT_RECV_SIMOBJECT_DATA&, const SIMDATA_STRUCT& data)
{
    // A save asked for while disconnected goes out now, even if this record stops early.
    if (m_plans.takeFlightSaveRequest()) {
        // No description: an empty one (the library accepts no null description).
        (void)m_client.flightSave(kFlightSaveFileName, kFlightSaveTitle, "", 0);
        m_plans.flightSaveSent();
    }
    // The block is stored before the position check below, so UserAircraftData() also carries
    // records whose position is unusable.
    m_userAircraftData = data;
    m_hasUserAircraftData = true;
    m_userAtcId = fieldText(data.ATC_ID);
    // Does nothing while FlightPlanLoaded is set, so each record retries the custom flight only
    // until a load has been made.
    m_plans.LoadCustomFlightPlan();

    const double lat = data.planeLatitude();
    const double lon = data.planeLongitude();
    // Runs first because it sets m_nextWaypointIndex and m_remainingLegsDistance, which the
    // distance step below reads; when it returns early, the values of the last refresh stay.
    refreshFlightPlanProgress(data);
    const flightplan::FlightPlanTable& plan = m_tables.TabFlightPlan;
    if (!plan.isEmpty() && isFinitePosition(lat, lon)) {
        // Index 0 means the next waypoint was not found or is the first row: remaining legs are
        // then zero and the distance is measured to the plan's last row.
        if (m_nextWaypointIndex == 0) {
            m_remainingLegsDistance = 0;
            m_distanceToWaypoint =
                map::Map::distanceFrom(lat, lon, plan.last().Clati, plan.last().CLongi);
        } else {
            m_distanceToWaypoint =
                map::Map::distanceFrom(lat, lon, m_nextWaypointLat, m_nextWaypointLon);
        }
    }
    // When the plan is empty or the position is not finite, the distances of an earlier record are
    // shown again.
    m_view.setRemainingLabel(QStringLiteral("Rest : ") +
                             nm(m_remainingLegsDistance + m_distanceToWaypoint));
    // "%3.3d" pads the direction to three digits: a wind from 5 degrees reads "005".
    m_view.setWindLabel(QStringLiteral("HDG : ") +
                        QString::asprintf("%3.3d", trunc(data.ambientWindDirection())) +
                        QStringLiteral("\u00b0 SPD : ") +
                        QString::number(trunc(data.ambientWindVelocity())) + QStringLiteral("Kts"));

    // Near 0,0 the simulator has no real position yet (a menu, a loading flight); a position
    // that is not a number is no position either.
    if (!isFinitePosition(lat, lon) || (trunc(lat) == 0 && trunc(lon) == 0)) {
        return;
    }
    updateOwnAircraft(data);
    emit userAircraftUpdated(data);
    (void)m_client.requestDataOnSimObjectType(
        kTrafficRequestId, kDefinitionId, kTrafficRadiusMeters, SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);
    // The diagnostic is optional; lastSentPacketId() is read right after the traffic request so
    // that it names that request's packet.
    if (m_diagnostic) {
        m_diagnostic->callSent(m_client.lastSentPacketId(),
                               QStringLiteral("RequestDataOnSimObjectType (traffic)"));
    }
    m_view.clearJournal();
    // Emitted once; this code only sets the flag and never clears it.
    if (!m_usablePositionSeen) {
        m_usablePositionSeen = true;
        emit firstUsablePosition();
    }
}

// Rebuilds the waypoint list's progress only when a plan is loaded and not empty and the GPS
// previous waypoint differs from the one of the last refresh. It recomputes the row images, the
// next waypoint, the plan's total, the remaining legs and the direct distance.
void SimMessages::refreshFlightPlanProgress(const SIMDATA_STRUCT& data)
{
    const flightplan::FlightPlanTable& plan = m_tables.TabFlightPlan;
    const QString prev = fieldText(data.GPS_WP_PREV_ID_SHORT);
    if (!m_plans.flags().FlightPlanLoaded || plan.isEmpty() ||
        prev == m_plans.flags().LastGpsPrevWaypoint) {
        return;
    }
    // Between beginUpdate and endUpdate, the row images set for n rows reach the panel as one
    // update.
    m_plans.beginUpdate();
    m_plans.setListAndPanelVisible(true);
    // Recorded first, so later records with the same previous waypoint return at the check above.
    m_plans.setLastGpsPrevWaypoint(prev);
    m_nextWaypointIndex = 0;
    m_remainingLegsDistance = 0;
    m_distanceToWaypoint = 0;
    double total = 0;
    // Rows before the previous waypoint get kRowImageWaypoint; once it is passed, the other rows
    // get kRowImageAfterPrevious.
    int runningImage = kRowImageWaypoint;
    const QString next = fieldText(data.GPS_WP_NEXT_ID);
    const qsizetype count = plan.size();
    for (qsizetype i = 0; i < count; ++i) {
        const flightplan::FLIGHT_PLAN& waypoint = plan[i];
        // The last row has no outgoing leg, so it adds 0 to the total.
        const bool hasLeg = i < count - 1;
        const double leg = hasLeg ? map::Map::distanceFrom(waypoint.Clati, waypoint.CLongi,
                                                           plan[i + 1].Clati, plan[i + 1].CLongi)
                                  : 0.0;
        total += leg;
        // When several rows share the next waypoint's ICAO, the last of them wins, because the
        // loop overwrites the index and position.
        if (waypoint.ICAO == next) {
            m_nextWaypointLat = waypoint.Clati;
            m_nextWaypointLon = waypoint.CLongi;
            m_nextWaypointIndex = static_cast<int>(i);
            m_plans.setRowImage(i, kRowImageNext);
        } else if (waypoint.ICAO == prev) {
            m_plans.setRowImage(i, kRowImagePrevious);
            runningImage = kRowImageAfterPrevious;
        } else {
            m_plans.setRowImage(i, runningImage);
        }
        // Counts the legs from the next waypoint onward, and only when that waypoint is past row
        // 0. Example: with 4 rows and the next at index 2, only the leg from row 2 to row 3 is
        // added.
        if (hasLeg && i >= m_nextWaypointIndex && m_nextWaypointIndex > 0) {
            m_remainingLegsDistance += leg;
        }
    }
    // A great-circle figure from the first row to the last, whatever lies between.
    m_directPlanDistance = map::Map::distanceFrom(plan.first().Clati, plan.first().CLongi,
                                                  plan.last().Clati, plan.last().CLongi);
    m_plans.endUpdate();
    m_view.setTotalLabel(QStringLiteral("Flight Plan : ") + nm(total));
    m_view.setDirectLabel(QStringLiteral("Dist direct : ") + nm(m_directPlanDistance));
}

void SimMessages::updateOwnAircraft(const SIMDATA_STRUCT& data)
{
    const double lat = data.planeLatitude();
    const double lon = data.planeLongitude();
    m_map.setPosition(m_ownMarker, lat, lon);
    if (m_view.centerOnAircraft()) {
        m_map.setCentreLatitude(lat);
        m_map.setCentreLongitude(lon);
    }
    // Keeps the own marker drawn above every other after its move.
    m_map.bringToFront(m_ownMarker);
    // A NaN in either term makes the sum NaN, so the angle is left as it was; the extras report
    // still receives that heading.
    const double heading = data.planeHeadingDegreesGyro() + data.magvar();
    if (std::isfinite(heading)) { // an unreadable heading keeps the last angle
        m_map.setAngle(m_ownMarker, trunc(heading));
    }
    if (m_extras) {
        m_extras->userReport({m_ownMarker,
                              {lat, lon},
                              data.indicatedAltitude(),
                              double(data.groundVelocity()),
                              heading,
                              m_clock.now()});
    }

    QString model = stripModelText(fieldText(data.ATC_MODEL));
    // A blank model is shown as the placeholder "X000".
    if (isBlankText(model)) {
        model = QStringLiteral("X000");
    }
    const QString from = fieldText(data.AI_TRAFFIC_FROMAIRPORT);
    const QString to = fieldText(data.AI_TRAFFIC_TOAIRPORT);
    QString route;
    if (!isBlankText(from) && !isBlankText(to)) {
        // The route line is drawn only while OwnRouteDrawn is false and the flag is then set, so
        // later records with the same airports do not draw it again.
        if (!m_tables.OwnRouteDrawn) {
            m_routeDrawer.DrawOwnRouteLine(from, to);
            m_tables.OwnRouteDrawn = true;
        }
        route = QStringLiteral("[ ") + from + QStringLiteral(" - ") + to + QStringLiteral(" ] ");
    }

    const QString airline = fieldText(data.ATC_AIRLINE);
    const QString flightNumber = fieldText(data.ATC_FLIGHT_NUMBER);
    const QString altitude = QString::number(trunc(data.indicatedAltitude()));
    const QString groundSpeed = QString::number(data.groundVelocity());
    // Two lines joined by "\r\n": the airline, the flight number and the route, then the model,
    // the ATC id, the altitude and the ground speed.
    m_map.setDescription(
        m_ownMarker, airline + u' ' + flightNumber + u' ' + route + QStringLiteral("\r\n") + model +
                         u' ' + withoutLowerS(m_userAtcId) + QStringLiteral(" ALT ") + altitude +
                         QStringLiteral("ft GS ") + groundSpeed + QStringLiteral("Kts\r\n"));

    using Label = ViewState::TopLabel;
    m_view.setLabel(Label::Label1, QStringLiteral("   ATC: ") + airline + QStringLiteral(" \"") +
                                       flightNumber + QStringLiteral("\"   ID: ") + m_userAtcId);
    // ETA is the clock's now plus gpsEte seconds times 1000; the qint64 cast drops fractions.
    // Example: an ETE of 5400 s gives a time 90 minutes ahead.
    const QDateTime eta = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now().time_since_epoch())
            .count() +
        qint64(data.gpsEte()) * 1000);
    // Converted to local time and shown as hours and minutes only.
    m_view.setLabel(Label::Label2, QStringLiteral("   ETA ") +
                                       eta.toLocalTime().toString(QStringLiteral("HH:mm")) +
                                       QStringLiteral("   ") + FormatLatLonDMS(false, lat) + u' ' +
                                       FormatLatLonDMS(true, lon));
    m_view.setLabel(Label::Label3, QStringLiteral("   ALT ") + altitude +
                                       QStringLiteral("ft   GS ") + groundSpeed +
                                       QStringLiteral("Kts"));
    m_view.setLabel(Label::Label5, QStringLiteral("  ") + fieldText(data.TITLE));
    if (data.atcHeavy() == 1) {
        // Label4 is the one label here built from its own previous text: " HEAVY" is added to
        // whatever it already holds.
        m_view.setLabel(Label::Label4, m_view.label(Label::Label4) + QStringLiteral(" HEAVY"));
    }
}

} // namespace skelvane::app

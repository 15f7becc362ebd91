// The aircraft telemetry of the application core on a scripted client: the user aircraft's
// stored block, labels, marker, plan progress, flight save and traffic request; the traffic
// state table, descriptions and options; a reused slot's look; the ageing pass; bad blocks.
#include "AppFixture.h"

#include "skelvane/core/Geo.h"

#include <QDateTime>

#include <cmath>
#include <limits>

using namespace skelvane;
using namespace skelvane::testing;
using namespace skelvane::simconnect;
using Label = app::ViewState::TopLabel;

namespace {

int nm(double km)
{
    // Kilometres are turned into nautical miles and truncated toward zero to match the whole-mile
    // labels. For example, 100 km gives 53.9957, then 53.
    return int(km * 0.539957);
}

double dist(double lat1, double lon1, double lat2, double lon2)
{
    // Expected distances come from the same core::distanceKm that the application's totals are
    // compared against.
    return core::distanceKm(lat1, lon1, lat2, lon2);
}

// Builds a traffic block with an ATC id, a state text and a non-empty title. An empty title makes
// the application skip the block.
SIMDATA_STRUCT traffic(const char* atcId, const char* state, double lat = 45.8, double lon = 5.1)
{
    SIMDATA_STRUCT d = block(lat, lon);
    SIMDATA_STRUCT::setText(d.ATC_ID, atcId);
    SIMDATA_STRUCT::setText(d.AI_TRAFFIC_STATE, state);
    SIMDATA_STRUCT::setText(d.TITLE, "Traffic");
    return d;
}

const map::Marker& trafficMarker(app::Application& a, const QString& atcId)
{
    // The entry is found by ATC id. qFatal ends the run when there is none, so the code never
    // indexes TabAI with -1.
    const int i = a.tables().TabAI.indexOf(atcId);
    if (i < 0) {
        qFatal("no entry for %s", qPrintable(atcId));
    }
    // The entry's Marker field is a handle that the map turns into the marker.
    return *a.map().marker(a.tables().TabAI[i].Marker);
}

} // namespace

class TestAppTelemetry : public QObject
{
    Q_OBJECT
private slots:
    void userLabelsMarkerAndRequest();
    void nearZeroStops();
    void unusablePositionsMoveNothing();
    void flightSaveServedOnce();
    void gpsLoadCancelledByALaterLoad();
    void planProgress_data();
    void planProgress();
    void totalsChangeOnlyWithThePreviousWaypoint();
    void blankModelAndTexts();
    void blankMeansUpToTheSpace_data();
    void blankMeansUpToTheSpace();
    void firstUsablePositionOncePerConnection();
    void badRecordsAreIgnored();
    void trafficStateTable_data();
    void trafficStateTable();
    void unknownStateIsJournaled();
    void trafficDescriptions();
    void trafficOptionsAndSkips();
    void reusedSlotStartsWithANewLook();
    void ageingAndCounters();
};

void TestAppTelemetry::userLabelsMarkerAndRequest()
{
    AppFixture f;
    app::Application& a = f.connected();
    SIMDATA_STRUCT d = block(45.5, -5.25);
    d.PLANE_HEADING_DEGREES_GYRO = 359.7;
    d.MAGVAR = 2.9;
    d.AMBIENT_WIND_DIRECTION = 7.9;
    d.AMBIENT_WIND_VELOCITY = 18.6;
    d.GPS_ETE = 3600;
    d.ATC_HEAVY = 1;
    SIMDATA_STRUCT::setText(d.AI_TRAFFIC_FROMAIRPORT, "LFLL");
    SIMDATA_STRUCT::setText(d.AI_TRAFFIC_TOAIRPORT, "LFML");
    SIMDATA_STRUCT::setText(d.ATC_ID, "F-HsBsNA");
    f.client.clearCalls();
    // 14:25 local time on the test machine: the ETA one hour on reads 15:25 in any time zone.
    const QDateTime at(QDate(2024, 1, 31), QTime(14, 25, 10));
    // The clock is set from a local time, so ETA = clock + GPS_ETE (3600 s) reads 15:25.
    f.clock.set(core::TimePoint(std::chrono::milliseconds(at.toMSecsSinceEpoch())));
    f.sendUser(d);

    QVERIFY(a.hasUserAircraftData());
    // The stored block is compared byte for byte with the block that was sent.
    QCOMPARE(std::memcmp(&a.UserAircraftData(), &d, sizeof d), 0);
    QCOMPARE(a.messages().UserAtcId(), u"F-HsBsNA"_qs);
    const map::Marker& own = *a.map().marker(a.ownMarker());
    QCOMPARE(own.position, (core::GeoPoint{45.5, -5.25}));
    // The angle is heading plus magnetic variation, truncated: 359.7 + 2.9 = 362.6, which gives
    // 362.
    QCOMPARE(int(own.angle), 362); // no wrap into 0-359
    QCOMPARE(a.map().view().centre, (core::GeoPoint{45.5, -5.25}));
    // In the description the raw id F-HsBsNA appears as F-HBNA. The bracketed part comes from the
    // departure and arrival texts.
    QCOMPARE(own.description,
             u"Air France 7642 [ LFLL - LFML ] \r\nA20N F-HBNA ALT 12345ft GS 280Kts\r\n"_qs);
    QCOMPARE(a.view().label(Label::Label1), u"   ATC: Air France \"7642\"   ID: F-HsBsNA"_qs);
    QCOMPARE(a.view().label(Label::Label2), u"   ETA 15:25   N45°30'00'' W005°15'00''"_qs);
    QCOMPARE(a.view().label(Label::Label3), u"   ALT 12345ft   GS 280Kts"_qs);
    QCOMPARE(a.view().label(Label::Label5), u"  Airbus A320 Neo"_qs);
    QVERIFY(a.view().label(Label::Label4).endsWith(u" HEAVY"_qs));
    // Wind direction 7.9 shows as 007 and speed 18.6 as 18. Both are truncated, and the direction
    // is padded to three digits.
    QCOMPARE(a.view().windLabel(), u"HDG : 007° SPD : 18Kts"_qs);
    // No plan is loaded, so the remaining distance is 0.
    QCOMPARE(a.view().remainingLabel(), u"Rest : 0 NM"_qs);
    // Departure and arrival are joined as LFLL>LFML for the single route request.
    QCOMPARE(f.routes.calls, QStringList{u"LFLL>LFML"_qs});
    QVERIFY(a.view().journalLines().isEmpty());
    QCOMPARE(f.callsOf("requestDataOnSimObjectType"), 1);
    // The traffic request is the last recorded call. Its arguments are compared as the strings the
    // scripted client recorded.
    QCOMPARE(f.client.calls().back().args, (std::vector<std::string>{"2", "0", "200000", "2"}));
    // The route is drawn once per route.
    f.sendUser(d);
    QCOMPARE(f.routes.calls.size(), 1);
}

void TestAppTelemetry::nearZeroStops()
{
    AppFixture f;
    app::Application& a = f.connected();
    f.sendUser(block(45.0, 5.0));
    // A journal line is added first, to show that the near-zero block neither clears the journal
    // nor writes to it.
    a.view().insertJournalLine(u"kept"_qs);
    const QString label3 = a.view().label(Label::Label3);
    f.client.clearCalls();
    SIMDATA_STRUCT d = block(0.5, -0.9);
    d.AMBIENT_WIND_DIRECTION = 123;
    d.INDICATED_ALTITUDE = 1;
    // A position within a degree of 0,0 is still stored and updates the wind label. The marker,
    // label 3, the traffic request and the journal all stay unchanged.
    f.sendUser(d);
    QCOMPARE(a.UserAircraftData().planeLatitude(), 0.5);
    QCOMPARE(a.view().windLabel(), u"HDG : 123° SPD : 0Kts"_qs);
    QCOMPARE(a.map().marker(a.ownMarker())->position, (core::GeoPoint{45.0, 5.0}));
    QCOMPARE(a.view().label(Label::Label3), label3);
    QCOMPARE(f.callsOf("requestDataOnSimObjectType"), 0);
    QCOMPARE(a.view().journalLines(), QStringList{u"kept"_qs});
}

void TestAppTelemetry::unusablePositionsMoveNothing()
{
    AppFixture f;
    app::Application& a = f.connected();
    f.sendUser(block(45.0, 5.0));
    // The angle is kept from the first block, so the bad heading below can be checked against it.
    const std::int16_t angle = a.map().marker(a.ownMarker())->angle;
    f.client.clearCalls();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A NaN latitude or an infinite longitude moves no marker and sends no traffic request.
    f.sendUser(block(nan, 5.0));
    f.sendUser(block(45.0, inf));
    QCOMPARE(a.map().marker(a.ownMarker())->position, (core::GeoPoint{45.0, 5.0}));
    QCOMPARE(f.callsOf("requestDataOnSimObjectType"), 0);
    // A heading that is not a number keeps the last angle; the position still moves.
    SIMDATA_STRUCT d = block(46.0, 6.0);
    d.PLANE_HEADING_DEGREES_GYRO = nan;
    f.sendUser(d);
    QCOMPARE(a.map().marker(a.ownMarker())->position, (core::GeoPoint{46.0, 6.0}));
    QCOMPARE(a.map().marker(a.ownMarker())->angle, angle);
    // Traffic: no entry without a position; a bad heading turns nothing.
    f.sendTraffic(traffic("NAN1", "STATE_TAKEOFF", nan, 5.0), 5);
    QCOMPARE(a.tables().TabAI.indexOf(u"NAN1"_qs), -1);
    SIMDATA_STRUCT t = traffic("HDG1", "STATE_TAKEOFF");
    t.PLANE_HEADING_DEGREES_GYRO = 100;
    f.sendTraffic(t, 6);
    t.PLANE_HEADING_DEGREES_GYRO = inf;
    // An infinite heading leaves both the marker angle and the entry's Heading at 100.
    f.sendTraffic(t, 6);
    QCOMPARE(int(trafficMarker(a, u"HDG1"_qs).angle), 100);
    QCOMPARE(a.tables().TabAI[a.tables().TabAI.indexOf(u"HDG1"_qs)].Heading, 100.0);
}

void TestAppTelemetry::flightSaveServedOnce()
{
    AppFixture f;
    app::Application& a = f.connected();
    (void)a.flightPlanCommands().chooseFlightPlan();
    f.client.clearCalls();
    // The save goes out with the next user block, even though that block's position is near 0,0.
    f.sendUser(block(0.2, 0.3)); // stops at the near-0,0 step
    QCOMPARE(f.callsOf("flightSave"), 1);
    const auto& save = f.client.calls().front();
    QCOMPARE(save.operation, std::string("flightSave"));
    // The first argument is the save name X, and the second is the saved flight's description.
    QCOMPARE(save.args, (std::vector<std::string>{"X", "Sauve_VESKA_V1", "", "0"}));
    f.sendUser(block());
    // A later block sends no second save.
    QCOMPARE(f.callsOf("flightSave"), 1);
}

void TestAppTelemetry::gpsLoadCancelledByALaterLoad()
{
    AppFixture f;
    // The simulator's folder holds a saved flight with waypoints of its own: loading it by
    // mistake would show.
    const QString folder = f.useSimulatorFolder();
    // The saved flight is copied as X.FLT, the name the save uses. Its waypoints differ from the
    // chosen plan's.
    QVERIFY(QFile::copy(QStringLiteral(SKELVANE_TEST_DATA_DIR "/flightplan/CustomFlight.FLT"),
                        folder + u"/X.FLT"_qs));
    app::Application& a = f.started(); // not connected
    // Before connecting, the GPS command asks for a save. A plan file is then chosen directly.
    a.flightPlanCommands().loadGpsFlightPlan();
    const QString plan = f.writePlan(u"chosen.pln"_qs, {{u"A"_qs, 45, 5}, {u"B"_qs, 46, 6}});
    a.flightPlanCommands().flightPlanChosen(plan);
    QCOMPARE(a.tables().TabFlightPlan.size(), 2);
    // A tick, then an open, then a user block send out the save that was asked for earlier.
    a.connection().tick();
    f.open();
    f.sendUser(block());
    QCOMPARE(f.callsOf("flightSave"), 1); // the save asked for still goes out
    // The fixture collects deferred tasks instead of running them on timers. Running them by hand
    // starts the GPS load, which must leave the chosen plan's two rows as they are.
    for (auto& task : f.scheduled) {
        task();
    }
    QCOMPARE(a.tables().TabFlightPlan.size(), 2);
    QCOMPARE(a.flightPlanCommands().view().rows.front().caption, u" A"_qs);

    // Pressed again, the GPS command loads once its save went out, unless the default plan
    // is asked for meanwhile.
    f.scheduled.clear();
    a.flightPlanCommands().loadGpsFlightPlan();
    f.sendUser(block());
    // The save goes out with the block and leaves exactly one deferred load.
    QCOMPARE(f.scheduled.size(), std::size_t(1));
    a.flightPlanCommands().loadDefaultFlightPlan();
    // loadDefaultFlightPlan has run in between, so the deferred load does nothing. The plan stays
    // empty and FlightPlanLoaded is set.
    f.scheduled.front()();
    f.scheduled.clear();
    QVERIFY(a.tables().TabFlightPlan.isEmpty()); // the default (none here), not X.FLT
    QVERIFY(a.flightPlanCommands().flags().FlightPlanLoaded);
    // Left alone, it does load X.FLT.
    a.flightPlanCommands().loadGpsFlightPlan();
    f.sendUser(block());
    QCOMPARE(f.scheduled.size(), std::size_t(1));
    f.scheduled.front()();
    // Row captions start with a space, as " A" above. Here the first row is the saved flight's
    // first waypoint.
    QCOMPARE(a.flightPlanCommands().view().rows.front().caption, u" LSGG"_qs);
}

void TestAppTelemetry::planProgress_data()
{
    // images holds each row's imageIndex after one block. In the rows, 11 marks the previous
    // waypoint, 9 each waypoint named as next, 10 the row after the next, and 0 a row that nothing
    // marks. nextIndex is the index the application reports.
    QTest::addColumn<QStringList>("idents");
    QTest::addColumn<QString>("prev");
    QTest::addColumn<QString>("next");
    QTest::addColumn<QList<int>>("images");
    QTest::addColumn<int>("nextIndex");
    // Waypoints 0..3 at fixed places; the aircraft over Lyon.
    QTest::newRow("A B C, previous A, next B") << QStringList{u"A"_qs, u"B"_qs, u"C"_qs} << u"A"_qs
                                               << u"B"_qs << QList<int>{11, 9, 10} << 1;
    QTest::newRow("next is the first waypoint")
        << QStringList{u"A"_qs, u"B"_qs, u"C"_qs} << u"X"_qs << u"A"_qs << QList<int>{9, 0, 0} << 0;
    QTest::newRow("no waypoint named")
        << QStringList{u"A"_qs, u"B"_qs, u"C"_qs} << u"X"_qs << u"Y"_qs << QList<int>{0, 0, 0} << 0;
    QTest::newRow("next named twice") << QStringList{u"A"_qs, u"B"_qs, u"C"_qs, u"B"_qs} << u"A"_qs
                                      << u"B"_qs << QList<int>{11, 9, 10, 9} << 3;
    QTest::newRow("names are case-sensitive")
        << QStringList{u"A"_qs, u"B"_qs, u"C"_qs} << u"a"_qs << u"b"_qs << QList<int>{0, 0, 0} << 0;
}

void TestAppTelemetry::planProgress()
{
    QFETCH(QStringList, idents);
    QFETCH(QString, prev);
    QFETCH(QString, next);
    QFETCH(QList<int>, images);
    QFETCH(int, nextIndex);
    // There are coordinates for up to four waypoints, taken in the order of idents.
    const double lats[] = {45.0, 45.5, 46.0, 46.5};
    const double lons[] = {4.0, 4.5, 5.5, 6.0};
    std::vector<std::tuple<QString, double, double>> waypoints;
    for (qsizetype i = 0; i < idents.size(); ++i) {
        waypoints.emplace_back(idents[i], lats[i], lons[i]);
    }
    AppFixture f;
    app::Application& a = f.connected();
    a.flightPlanCommands().flightPlanChosen(f.writePlan(u"p.pln"_qs, waypoints));
    SIMDATA_STRUCT d = block(45.72, 5.08);
    SIMDATA_STRUCT::setText(d.GPS_WP_PREV_ID_SHORT, prev.toStdString());
    SIMDATA_STRUCT::setText(d.GPS_WP_NEXT_ID, next.toStdString());
    // The spy counts how often the flight-plan panel's view changes during one block.
    QSignalSpy panelUpdates(&a.flightPlanCommands(), &app::FlightPlanCommands::viewChanged);
    f.sendUser(d);
    // Every row in one update of the panel (none when no row's image changed: the list shows
    // since the load).
    QCOMPARE(panelUpdates.count(), images.count(0) == images.size() ? 0 : 1);

    QList<int> got;
    for (const app::FlightPlanRow& row : a.flightPlanCommands().view().rows) {
        got << row.imageIndex;
    }
    QCOMPARE(got, images);
    QVERIFY(a.flightPlanCommands().view().listVisible);
    // The total is the sum of the legs. With A, B and C, that is dist(A,B) + dist(B,C).
    const qsizetype last = idents.size() - 1;
    double total = 0;
    for (qsizetype i = 0; i < last; ++i) {
        total += dist(lats[i], lons[i], lats[i + 1], lons[i + 1]);
    }
    QCOMPARE(a.view().totalLabel(), u"Flight Plan : %1 NM"_qs.arg(nm(total)));
    // The direct distance is a straight line from the first waypoint to the last.
    QCOMPARE(a.messages().DirectPlanDistance(), dist(lats[0], lons[0], lats[last], lons[last]));
    QCOMPARE(a.view().directLabel(),
             u"Dist direct : %1 NM"_qs.arg(nm(dist(lats[0], lons[0], lats[last], lons[last]))));
    QCOMPARE(a.messages().NextWaypointIndex(), nextIndex);
    double remaining;
    // When nextIndex is 0, the remaining distance is the straight line from the aircraft to the
    // last waypoint.
    if (nextIndex == 0) {
        remaining = dist(45.72, 5.08, lats[last], lons[last]);
    } else {
        // To the next waypoint (the later of two namesakes), then the legs from the first.
        const int first = int(idents.indexOf(next));
        remaining = dist(45.72, 5.08, lats[nextIndex], lons[nextIndex]);
        for (qsizetype i = first; i < last; ++i) {
            remaining += dist(lats[i], lons[i], lats[i + 1], lons[i + 1]);
        }
    }
    QCOMPARE(a.view().remainingLabel(), u"Rest : %1 NM"_qs.arg(nm(remaining)));
}

void TestAppTelemetry::totalsChangeOnlyWithThePreviousWaypoint()
{
    AppFixture f;
    app::Application& a = f.connected();
    a.flightPlanCommands().flightPlanChosen(
        f.writePlan(u"p.pln"_qs, {{u"A"_qs, 45, 4}, {u"B"_qs, 46, 5}, {u"C"_qs, 47, 6}}));
    SIMDATA_STRUCT d = block(45.72, 5.08);
    SIMDATA_STRUCT::setText(d.GPS_WP_PREV_ID_SHORT, "A");
    SIMDATA_STRUCT::setText(d.GPS_WP_NEXT_ID, "B");
    f.sendUser(d);
    // The previous waypoint A is recorded, and later blocks are compared against it.
    QCOMPARE(a.flightPlanCommands().flags().LastGpsPrevWaypoint, u"A"_qs);
    const QString rest = a.view().remainingLabel();
    // The same previous waypoint: rows stay, "Rest" follows the aircraft.
    SIMDATA_STRUCT::setText(d.GPS_WP_NEXT_ID, "C");
    d.PLANE_LATITUDE = 45.9;
    f.sendUser(d);
    // Row 1 keeps image 9 even though the next waypoint is now C, because the previous waypoint is
    // still A.
    QCOMPARE(a.flightPlanCommands().view().rows[1].imageIndex, 9);
    // The remaining distance is worked out again from the new latitude.
    QVERIFY(a.view().remainingLabel() != rest);
    // A new load refreshes at the next record whatever the previous waypoint.
    a.flightPlanCommands().flightPlanChosen(
        f.writePlan(u"q.pln"_qs, {{u"A"_qs, 45, 4}, {u"C"_qs, 47, 6}}));
    f.sendUser(d);
    // After the new load, row 1 is C and is marked as next. The total is the single leg from A to
    // C.
    QCOMPARE(a.flightPlanCommands().view().rows[1].imageIndex, 9);
    QCOMPARE(a.view().totalLabel(), u"Flight Plan : %1 NM"_qs.arg(nm(dist(45, 4, 47, 6))));
    // Without waypoints the remaining distance keeps its last sum.
    const QString kept = a.view().remainingLabel();
    f.event(1); // SimStop empties the plan
    d.PLANE_LATITUDE = 44.0;
    f.sendUser(d);
    // With the plan emptied, a new latitude leaves the remaining label as it was.
    QCOMPARE(a.view().remainingLabel(), kept);
}

void TestAppTelemetry::blankModelAndTexts()
{
    AppFixture f;
    app::Application& a = f.connected();
    SIMDATA_STRUCT d = block();
    // A model text of this form counts as blank, and the description shows X000 in its place.
    SIMDATA_STRUCT::setText(d.ATC_MODEL, "$$:ATCCOM.AC_MODEL  .0.text");
    // A flight number that fills its whole field, and a Windows-1252 title.
    std::memcpy(d.ATC_FLIGHT_NUMBER, "12345678", 8);
    const char title[] = "Caf\xe9 Airways";
    // sizeof includes the terminator, so the title is terminated. Byte 0xE9 reads as é.
    std::memcpy(d.TITLE, title, sizeof title);
    f.sendUser(d);
    const QString description = a.map().marker(a.ownMarker())->description;
    QVERIFY2(description.contains(u"\r\nX000 F-HBNA ALT"_qs), qPrintable(description));
    QVERIFY2(description.startsWith(u"Air France 12345678 \r\n"_qs), qPrintable(description));
    QCOMPARE(a.view().label(Label::Label5), u"  Café Airways"_qs);

    SIMDATA_STRUCT t = traffic("T1", "STATE_TAKEOFF");
    // A model of " .0.text " counts as blank for traffic. The description goes straight from the
    // flight number to the id.
    SIMDATA_STRUCT::setText(t.ATC_MODEL, " .0.text ");
    a.setDescriptions(true);
    f.sendTraffic(t, 21);
    QVERIFY2(trafficMarker(a, u"T1"_qs).description.startsWith(u"Air France 7642  T1 ALT"_qs),
             qPrintable(trafficMarker(a, u"T1"_qs).description));
}

void TestAppTelemetry::blankMeansUpToTheSpace_data()
{
    // Model and departure texts (UTF-8, stored as Windows-1252); the arrival is LFML. Expected:
    // the start of the user's and of a traffic description.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("traffic");
    QTest::newRow("control character: blank")
        << QByteArray("\x01") << u"Air France 7642 \r\nX000 F-HBNA ALT"_qs
        << u"Air France 7642  T1 ALT"_qs;
    QTest::newRow("tab and spaces: blank")
        << QByteArray(" \t ") << u"Air France 7642 \r\nX000 F-HBNA ALT"_qs
        << u"Air France 7642  T1 ALT"_qs;
    QTest::newRow("no-break space: a text")
        << QByteArray("\xC2\xA0") << u"Air France 7642 [ \u00a0 - LFML ] \r\n\u00a0 F-HBNA ALT"_qs
        << u"Air France 7642 [ \u00a0 - LFML ] \r\n\u00a0 T1 ALT"_qs;
}

void TestAppTelemetry::blankMeansUpToTheSpace()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, user);
    QFETCH(QString, traffic);
    AppFixture f;
    app::Application& a = f.connected();
    a.setDescriptions(true);
    const auto withTexts = [&text](SIMDATA_STRUCT d) {
        SIMDATA_STRUCT::setText(d.ATC_MODEL, text.toStdString());
        SIMDATA_STRUCT::setText(d.AI_TRAFFIC_FROMAIRPORT, text.toStdString());
        SIMDATA_STRUCT::setText(d.AI_TRAFFIC_TOAIRPORT, "LFML");
        return d;
    };
    f.sendUser(withTexts(block()));
    // ::traffic is needed because the QString named traffic hides the helper.
    f.sendTraffic(withTexts(::traffic("T1", "STATE_TAKEOFF")), 21);
    const QString own = a.map().marker(a.ownMarker())->description;
    QVERIFY2(own.startsWith(user), qPrintable(own));
    // A route is requested only when the departure text is not blank, which is when the
    // description shows the bracket.
    const bool route = user.contains(u'[');
    QCOMPARE(f.routes.calls.size(), route ? 1 : 0);
    const QString other = trafficMarker(a, u"T1"_qs).description;
    QVERIFY2(other.startsWith(traffic), qPrintable(other));
}

void TestAppTelemetry::firstUsablePositionOncePerConnection()
{
    AppFixture f;
    app::Application& a = f.connected();
    // The signal fires once for each connection, on the first block with a usable position. A
    // block near 0,0 does not count.
    QSignalSpy spy(&a, &app::Application::firstUsablePosition);
    f.sendUser(block(0.1, 0.1));
    QCOMPARE(spy.count(), 0);
    f.sendUser(block());
    f.sendUser(block());
    QCOMPARE(spy.count(), 1);
    // A quit record ends the connection. The tick and the open then start a new connection, so the
    // signal fires again.
    f.send(encodeQuitRecord(kProtocol));
    a.connection().tick();
    f.open();
    f.sendUser(block());
    QCOMPARE(spy.count(), 2);
    // The block stays after the connection ends.
    f.client.loseConnection("gone");
    QVERIFY(a.hasUserAircraftData());
    // block() defaults to latitude 45.72, and the last block stored keeps that value after the
    // connection is lost.
    QCOMPARE(a.UserAircraftData().planeLatitude(), 45.72);
}

void TestAppTelemetry::badRecordsAreIgnored()
{
    AppFixture f;
    app::Application& a = f.connected();
    f.sendUser(block(45.0, 5.0));
    const QString label3 = a.view().label(Label::Label3);
    const auto rx = a.messages().RxCount();
    f.client.clearCalls();
    // Another request id: counted, nothing else.
    f.send(dataRecord(SIMCONNECT_RECV_ID_SIMOBJECT_DATA, block(46.0, 6.0), 1, 3));
    f.send(
        dataRecord(SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE, traffic("R3", "STATE_SLEEP"), 9, 3));
    // A data record too short for the block: counted, not read past its end.
    Bytes shortRecord = dataRecord(SIMCONNECT_RECV_ID_SIMOBJECT_DATA, block(46.0, 6.0));
    // The record is cut to 640 bytes, and its size field, which comes first, is rewritten so the
    // header agrees with the cut length. It is then handed to DispatchHandler directly.
    shortRecord.resize(40 + 600);
    writeU32(shortRecord.data(), std::uint32_t(shortRecord.size()));
    a.messages().DispatchHandler(reinterpret_cast<const SIMCONNECT_RECV*>(shortRecord.data()),
                                 DWORD(shortRecord.size()));
    // All three records raise RxCount. None of them changes the stored block, the labels or the
    // traffic table, and none makes a call.
    QCOMPARE(a.messages().RxCount(), rx + 3u);
    QCOMPARE(a.UserAircraftData().planeLatitude(), 45.0);
    QCOMPARE(a.view().label(Label::Label3), label3);
    QCOMPARE(a.tables().TabAI.size(), 0);
    QVERIFY(f.client.calls().empty());
    QVERIFY(a.Connected());
}

void TestAppTelemetry::trafficStateTable_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("pos");  // -1: unchanged
    QTest::addColumn<int>("icon"); // -1: unchanged
    QTest::addColumn<bool>("emptied");
    // The row helper splits 0xRRGGBB into a QColor. For example, 0x008000 gives 0, 128, 0. A pos
    // or icon of -1 means the state leaves that field alone, and emptied means the description
    // ends up empty.
    const auto row = [](const char* state, unsigned rgb, int pos, int icon, bool emptied) {
        QTest::newRow(state) << QString::fromLatin1(state)
                             << QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF) << pos
                             << icon << emptied;
    };
    row("STATE_ENROUTE_AS_FILED", 0x008000, 2, 9, false);
    row("STATE_SLEEP", 0x8888AA, 0, 6, true);
    row("STATE_PUSH_BACK_CONTINUE", 0xFFFF00, 1, 3, false);
    row("STATE_PUSH_BACK_BEGIN", 0xFFFF00, 1, 3, false);
    row("STATE_IFR_CLEARANCE", 0x008080, -1, -1, false);
    row("STATE_TRAFFIC_PATTERN", 0xC0DCC0, -1, 7, false);
    row("STATE_GO_ARROUND", 0xFF00FF, -1, -1, false);
    row("STATE_LANDING", 0x00FF00, -1, 12, false);
    row("STATE_LANDING_ROLLOUT", 0x00FF00, -1, 12, false);
    row("STATE_TAXI_FOR_TAKEOFF", 0x808000, -1, 3, false);
    row("STATE_TAXI_TO_PARKING", 0x808000, -1, 3, false);
    row("STATE_SIMPLE_TAKEOFF", 0x808000, -1, 3, false);
    row("STATE_TAKEOFF", 0xFF0000, 2, 5, false);
    row("STATE_TAXI_ONTO_RUNWAY", 0xA6CAF0, -1, -1, false);
    row("STATE_SUPPORT_PREFLIGHT", 0x0000FF, -1, 11, false);
    row("STATE_SUPPORT_POSTFLIGHT", 0x0000FF, -1, 11, false);
    row("STATE_WAIT_INIT_CONFIRM", 0xFFFFFF, -1, 7, true);
    row("STATE_SIMPLE_FLIGHT", 0xC0DCC0, 2, -1, false);
    row("STATE_PRE_TAXI_FOR_TAKEOFF", 0xFFFBF0, -1, 3, false);
    row("STATE_TAXI_HOLDSHORT", 0xFFFBF0, -1, 3, false);
}

void TestAppTelemetry::trafficStateTable()
{
    QFETCH(QString, state);
    QFETCH(QColor, colour);
    QFETCH(int, pos);
    QFETCH(int, icon);
    QFETCH(bool, emptied);
    // Each state runs twice, with descriptions off and on, each time on a fresh fixture.
    for (const bool descriptions : {false, true}) {
        AppFixture f;
        app::Application& a = f.connected();
        a.setDescriptions(descriptions);
        // First a state that sets everything to values no row of the table uses.
        SIMDATA_STRUCT t = traffic("AFR1", "STATE_PUSH_BACK_BEGIN");
        f.sendTraffic(t, 40);
        // POS 7 and icon 1 are values that no row of the table sets. A row that leaves a field
        // alone shows them unchanged.
        a.tables().TabAI.modify(0, [](tracking::AI_STRUCT& e) { e.POS = 7; });
        a.map().setIcon(a.tables().TabAI[0].Marker, 1);
        SIMDATA_STRUCT::setText(t.AI_TRAFFIC_STATE, state.toStdString());
        f.sendTraffic(t, 40);
        const map::Marker& m = trafficMarker(a, u"AFR1"_qs);
        QCOMPARE(m.color, colour);
        QCOMPARE(int(a.tables().TabAI[0].POS), pos < 0 ? 7 : pos);
        QCOMPARE(m.icon, icon < 0 ? 1 : icon);
        QCOMPARE(m.description.isEmpty(), emptied);
        if (!emptied && !descriptions) {
            // With descriptions off, a description that is not emptied holds only the ObjectID
            // line.
            QCOMPARE(m.description, u"ObjectID : 40"_qs);
        }
    }
}

void TestAppTelemetry::unknownStateIsJournaled()
{
    AppFixture f;
    app::Application& a = f.connected();
    f.sendTraffic(traffic("AFR1", "STATE_TAKEOFF"), 3);
    a.view().clearJournal();
    f.sendTraffic(traffic("AFR1", "STATE_DEPARTED"), 3);
    f.sendTraffic(traffic("AFR1", "state_takeoff"), 3);
    // States are matched case-sensitively, so both unknown texts are journaled, newest first.
    QCOMPARE(a.view().journalLines(), (QStringList{u"state_takeoff"_qs, u"STATE_DEPARTED"_qs}));
    const map::Marker& m = trafficMarker(a, u"AFR1"_qs);
    // An unknown state changes nothing. The entry keeps the look STATE_TAKEOFF gave it: red, icon
    // 5 and POS 2.
    QCOMPARE(m.color, QColor(255, 0, 0));
    QCOMPARE(m.icon, 5);
    QCOMPARE(int(a.tables().TabAI[0].POS), 2);
}

void TestAppTelemetry::trafficDescriptions()
{
    AppFixture f;
    app::Application& a = f.connected();
    a.setDescriptions(true);
    SIMDATA_STRUCT t = traffic("EZsY2", "STATE_TAXI_TO_PARKING");
    t.INDICATED_ALTITUDE = 812.7;
    t.GROUND_VELOCITY = 15;
    SIMDATA_STRUCT::setText(t.AI_TRAFFIC_FROMAIRPORT, "LFML");
    SIMDATA_STRUCT::setText(t.AI_TRAFFIC_TOAIRPORT, "LFLL");
    // The object id is above the int range. It is printed unsigned and kept whole in MObjectID.
    f.sendTraffic(t, 4000000000u);
    // The altitude 812.7 is truncated to 812. In this state the speed is shown, and the state's
    // text follows on its own line with STATE_ dropped and underscores turned into spaces.
    QCOMPARE(trafficMarker(a, u"EZsY2"_qs).description,
             u"Air France 7642 [ LFML - LFLL ] \r\nA20N EZY2 ALT 812ft 15Kts\r\nTAXI TO PARKING"
             "\r\nObjectID : 4000000000"_qs);
    SIMDATA_STRUCT::setText(t.AI_TRAFFIC_STATE, "STATE_ENROUTE_AS_FILED");
    SIMDATA_STRUCT::setText(t.AI_TRAFFIC_TOAIRPORT, " ");
    // With a blank arrival, the route bracket and its line break are left out.
    // STATE_ENROUTE_AS_FILED shows neither speed nor a state line.
    f.sendTraffic(t, 4000000000u);
    QCOMPARE(trafficMarker(a, u"EZsY2"_qs).description,
             u"Air France 7642 A20N EZY2 ALT 812ft\r\nObjectID : 4000000000"_qs);
    a.setDescriptions(false);
    f.sendTraffic(t, 4000000000u);
    // With descriptions off, only the ObjectID line is left.
    QCOMPARE(trafficMarker(a, u"EZsY2"_qs).description, u"ObjectID : 4000000000"_qs);
    QCOMPARE(a.tables().TabAI[0].MObjectID, 4000000000u);

    // The same record again gives the same text, and each thing the text is made of changes
    // it on its own from one record to the next.
    a.setDescriptions(true);
    // The helper sends the block under the given object id and returns the resulting description.
    const auto sendAndRead = [&](std::uint32_t objectId) {
        f.sendTraffic(t, objectId);
        return trafficMarker(a, u"EZsY2"_qs).description;
    };
    QCOMPARE(sendAndRead(4000000000u),
             u"Air France 7642 A20N EZY2 ALT 812ft\r\nObjectID : 4000000000"_qs);
    QCOMPARE(sendAndRead(4000000000u),
             u"Air France 7642 A20N EZY2 ALT 812ft\r\nObjectID : 4000000000"_qs);
    t.INDICATED_ALTITUDE = 1500.2;
    QCOMPARE(sendAndRead(4000000000u),
             u"Air France 7642 A20N EZY2 ALT 1500ft\r\nObjectID : 4000000000"_qs);
    QCOMPARE(sendAndRead(12), u"Air France 7642 A20N EZY2 ALT 1500ft\r\nObjectID : 12"_qs);
    SIMDATA_STRUCT::setText(t.AI_TRAFFIC_STATE, "STATE_TAXI_TO_PARKING");
    QCOMPARE(sendAndRead(12),
             u"Air France 7642 A20N EZY2 ALT 1500ft 15Kts\r\nTAXI TO PARKING\r\nObjectID : 12"_qs);
    t.GROUND_VELOCITY = 9;
    SIMDATA_STRUCT::setText(t.ATC_MODEL, "B738");
    SIMDATA_STRUCT::setText(t.ATC_FLIGHT_NUMBER, "12");
    QCOMPARE(sendAndRead(12),
             u"Air France 12 B738 EZY2 ALT 1500ft 9Kts\r\nTAXI TO PARKING\r\nObjectID : 12"_qs);
    SIMDATA_STRUCT::setText(t.AI_TRAFFIC_STATE, "STATE_SLEEP"); // a state that empties it
    QCOMPARE(sendAndRead(12), QString());
}

void TestAppTelemetry::trafficOptionsAndSkips()
{
    AppFixture f;
    app::Application& a = f.connected();
    f.sendUser(block()); // the user's ATC id: F-HBNA
    SIMDATA_STRUCT own = traffic("F-HBNA", "STATE_TAKEOFF");
    f.sendTraffic(own, 1);
    SIMDATA_STRUCT untitled = traffic("NOTITLE", "STATE_TAKEOFF");
    untitled.TITLE[0] = 0;
    f.sendTraffic(untitled, 2);
    // A block with the user's own ATC id, and one with an empty title, create no entry.
    QCOMPARE(a.tables().TabAI.size(), 0);

    SIMDATA_STRUCT t = traffic("AFR1", "STATE_TAKEOFF", 45.9, 5.2);
    t.PLANE_HEADING_DEGREES_GYRO = 200.8;
    t.MAGVAR = -3.5;
    f.sendTraffic(t, 77);
    const tracking::AI_STRUCT& e = a.tables().TabAI[0];
    QCOMPARE(e.ATC_ID, u"AFR1"_qs);
    QCOMPARE(e.ObjectID, 77u);
    // The heading is truncated to 200.0. The marker angle 200.8 - 3.5 = 197.3 gives 197.
    QCOMPARE(e.Heading, 200.0);
    QCOMPARE(e.Altitude, 12345.9);
    // The entry's time is the fixture clock at the moment the block arrived.
    QCOMPARE(e.DernierTime, f.clock.now());
    const map::Marker& m = trafficMarker(a, u"AFR1"_qs);
    QCOMPARE(m.position, (core::GeoPoint{45.9, 5.2}));
    QCOMPARE(int(m.angle), 197);
    QVERIFY(m.visible);
    QVERIFY(!m.selected);
    QCOMPARE(m.property(u"alphabetagamma"_qs), u"alpha"_qs);

    // Select index 1 marks the marker selected, and turning traffic display off hides it. Both
    // take effect at the next block.
    a.setSelectIndex(1);
    a.setTrafficShow(false);
    f.sendTraffic(t, 77);
    QVERIFY(trafficMarker(a, u"AFR1"_qs).selected);
    QVERIFY(!trafficMarker(a, u"AFR1"_qs).visible);
    // Two aircraft with one ATC id (an empty one included) share one entry.
    f.sendTraffic(traffic("", "STATE_SLEEP", 44.0, 4.0), 91);
    f.sendTraffic(traffic("", "STATE_SLEEP", 44.5, 4.5), 92);
    QCOMPARE(a.tables().TabAI.size(), 2);
    // The second block with an empty id updates the same entry, so its position and ObjectID win.
    QCOMPARE(trafficMarker(a, QString()).position, (core::GeoPoint{44.5, 4.5}));
    QCOMPARE(a.tables().TabAI[1].ObjectID, 92u);
}

void TestAppTelemetry::reusedSlotStartsWithANewLook()
{
    AppFixture f;
    app::Application& a = f.connected();
    a.setDescriptions(true);
    f.sendTraffic(traffic("OLD", "STATE_TAKEOFF"), 1); // red, icon 5, flying
    // After 62 seconds, OLD's slot is free. NEW takes index 0 and the table stays at one entry.
    f.clock.advance(std::chrono::seconds(62));
    // The state keeps colour-less fields as they are: without the fix they would be the
    // previous occupant's icon and POS.
    f.sendTraffic(traffic("NEW", "STATE_GO_ARROUND"), 2);
    QCOMPARE(a.tables().TabAI.size(), 1);
    QCOMPARE(a.tables().TabAI[0].ATC_ID, u"NEW"_qs);
    // A brand-new aircraft in the same state, for comparison.
    f.sendTraffic(traffic("FRESH", "STATE_GO_ARROUND"), 3);
    QCOMPARE(a.tables().TabAI.size(), 2);
    const map::Marker& reused = trafficMarker(a, u"NEW"_qs);
    const map::Marker& fresh = trafficMarker(a, u"FRESH"_qs);
    QCOMPARE(reused.color, fresh.color);
    QCOMPARE(reused.icon, fresh.icon);
    // STATE_GO_ARROUND sets neither icon nor POS. The reused entry must therefore show the same
    // starting icon 3 and POS as a brand-new entry, not OLD's icon 5.
    QCOMPARE(reused.icon, 3);
    QCOMPARE(a.tables().TabAI[0].POS, a.tables().TabAI[1].POS);
    QVERIFY(reused.description.contains(u"NEW"_qs));
    QVERIFY(!reused.description.contains(u"OLD"_qs));
    // The same aircraft reported again keeps its look.
    f.sendTraffic(traffic("NEW", "STATE_TAKEOFF"), 2);
    f.sendTraffic(traffic("NEW", "STATE_GO_ARROUND"), 2);
    // Once the same aircraft has had STATE_TAKEOFF, a later STATE_GO_ARROUND keeps icon 5.
    QCOMPARE(trafficMarker(a, u"NEW"_qs).icon, 5);
}

void TestAppTelemetry::ageingAndCounters()
{
    AppFixture f;
    app::Application& a = f.connected();
    f.sendTraffic(traffic("A1", "STATE_SLEEP"), 1);
    f.sendTraffic(traffic("A2", "STATE_TAKEOFF"), 2);
    f.sendTraffic(traffic("A3", "STATE_PUSH_BACK_BEGIN"), 3);
    // Label 4 is written by a periodic pass, so it is polled. SLEEP counts as Slp (POS 0),
    // PUSH_BACK as Gr (POS 1) and TAKEOFF as Fly (POS 2).
    QTRY_COMPARE_WITH_TIMEOUT(a.view().label(Label::Label4),
                              u"      Slp: 1 Gr: 1 Fly: 1 All AI: 3 Players: 1   "_qs, 3000);
    SIMDATA_STRUCT heavy = block();
    heavy.ATC_HEAVY = 1;
    f.sendUser(heavy);
    // A heavy user block appends HEAVY to label 4 at once.
    QCOMPARE(a.view().label(Label::Label4),
             u"      Slp: 1 Gr: 1 Fly: 1 All AI: 3 Players: 1    HEAVY"_qs);
    // After 16 seconds with no reports, the pass sets every count to 0. Each aged entry's marker
    // is hidden and turned blue.
    f.clock.advance(std::chrono::seconds(16));
    QTRY_COMPARE_WITH_TIMEOUT(a.view().label(Label::Label4),
                              u"      Slp: 0 Gr: 0 Fly: 0 All AI: 0 Players: 1   "_qs, 3000);
    QVERIFY(!trafficMarker(a, u"A2"_qs).visible);
    QCOMPARE(trafficMarker(a, u"A2"_qs).color, QColor(0, 0, 255));
}

QTEST_MAIN(TestAppTelemetry)
#include "tst_app_telemetry.moc"

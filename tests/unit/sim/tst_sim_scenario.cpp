// The emulator's scenario reader, its world clock, the flight files it writes and its
// recordings.
#include "FltWriter.h"
#include "Recording.h"
#include "Scenario.h"
#include "World.h"

#include "skelvane/core/Geo.h"
#include "skelvane/simconnect/RecordCodec.h"

#include <QTemporaryDir>
#include <QtTest>

#include <set>

using namespace skelvane;
using namespace skelvane::sim;

namespace {

// Builds a scenario whose user flies north from A (45, 5) at 1000 ft to B (46, 5) at 5000 ft, 360
// kts on the one leg. `rest` lands after the user object inside the top-level object, so it is
// either empty or starts with a comma. B has no speed and the result still parses, so the last
// waypoint needs none.
QByteArray withUser(const QByteArray& rest)
{
    return R"({"user": {"title": "T", "route": [
        {"ident": "A", "lat": 45.0, "lon": 5.0, "altitude": 1000, "speed": 360},
        {"ident": "B", "lat": 46.0, "lon": 5.0, "altitude": 5000}]})" +
           rest + "}";
}

} // namespace

class TestSimScenario : public QObject
{
    Q_OBJECT
private slots:
    void badScenarios_data();
    void badScenarios();
    void userFliesTheRoute();
    void aiFollowsItsTrack();
    void lyonHasTrafficInEveryState();
    void generatedTrafficIsRepeatable();
    void flightFileText();
    void recordingRoundTrip();
    void damagedRecordings_data();
    void damagedRecordings();
};

// Each row pairs a broken scenario with a piece of the error it must produce. Most pieces are the
// JSON path of the offending value, so a message that names the wrong field fails the row.
void TestSimScenario::badScenarios_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not JSON") << QByteArray("{user:") << "not valid JSON";
    QTest::newRow("no route") << QByteArray(R"({"user": {"title": "T"}})") << "user.route";
    QTest::newRow("latitude out of range")
        << QByteArray(R"({"user": {"route": [{"ident": "A", "lat": 95, "lon": 5}]}})")
        << "user.route[0].lat";
    QTest::newRow("leg without speed")
        << QByteArray(
               R"({"user": {"route": [{"ident": "A", "lat": 45, "lon": 5}, {"ident": "B", "lat": 46, "lon": 5}]}})")
        << "user.route[0].speed";
    QTest::newRow("text where a number goes")
        << QByteArray(R"({"user": {"route": [{"ident": "A", "lat": "45", "lon": 5}]}})")
        << "expected a number";
    // Track times must not go backwards: the point at index 1 has t 5 after t 10, and the error
    // names that point's t.
    QTest::newRow("track going backwards")
        << withUser(
               R"(, "ai": [{"title": "X", "track": [{"t": 10, "lat": 1, "lon": 1}, {"t": 5, "lat": 1, "lon": 1}]}])")
        << "ai[0].track[1].t";
    // An AI aircraft with an empty track is refused, and the error names the track itself.
    QTest::newRow("empty track") << withUser(R"(, "ai": [{"title": "X", "track": []}])")
                                 << "ai[0].track";
    // An event name the reader does not know is refused rather than ignored.
    QTest::newRow("unknown event")
        << withUser(R"(, "events": [{"t": 1, "event": "Explode"}])") << "events[0].event";
}

void TestSimScenario::badScenarios()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, reason);
    const auto scenario = parseScenario(json);
    QVERIFY(!scenario.ok());
    // Containment, not equality, leaves the wording around the path free to change.
    QVERIFY2(QString::fromStdString(scenario.error()).contains(reason), scenario.error().c_str());
}

void TestSimScenario::userFliesTheRoute()
{
    auto scenario = parseScenario(withUser(""));
    QVERIFY2(scenario.ok(), scenario.ok() ? "" : scenario.error().c_str());
    // The parsed scenario is moved into the World and is not used again here.
    const World world(std::move(scenario).value());
    // 1 degree of latitude is about 60.1 NM here: at 360 kts about 601 s.
    const AircraftState start = world.userAt(0);
    QCOMPARE(start.lat, 45.0);
    QCOMPARE(start.gpsPrev, std::string("A"));
    QCOMPARE(start.gpsNext, std::string("B"));
    QCOMPARE(start.groundSpeedKts, 360.0);
    QVERIFY(std::abs(start.headingTrue) < 1e-6);
    QVERIFY(start.eteSeconds > 590 && start.eteSeconds < 612);
    // Half the ETE puts the aircraft at latitude 45.5 and 3000 ft, the midpoints of 45 to 46 and
    // 1000 to 5000, so position and altitude follow the leg linearly in time.
    const AircraftState half = world.userAt(start.eteSeconds / 2);
    QVERIFY(std::abs(half.lat - 45.5) < 1e-6);
    QVERIFY(std::abs(half.altitudeFt - 3000) < 1e-6);
    // Long after the ETE, the aircraft holds at B with no next waypoint and zero ground speed
    // rather than running past the end.
    const AircraftState end = world.userAt(10000);
    QCOMPARE(end.lat, 46.0);
    QCOMPARE(end.gpsPrev, std::string("B"));
    QCOMPARE(end.gpsNext, std::string());
    QCOMPARE(end.groundSpeedKts, 0.0);
}

void TestSimScenario::aiFollowsItsTrack()
{
    // Three points: asleep at (45, 5), taxiing at (45, 6) at 100 s, and airborne at (46, 6) at 200
    // s with an explicit heading.
    auto scenario = parseScenario(withUser(R"(, "ai": [{"title": "X", "track": [
        {"t": 0, "lat": 45, "lon": 5, "speed": 0, "state": "STATE_SLEEP"},
        {"t": 100, "lat": 45, "lon": 6, "speed": 20, "state": "STATE_TAXI_FOR_TAKEOFF"},
        {"t": 200, "lat": 46, "lon": 6, "altitude": 3000, "speed": 150, "heading": 10}]}])"));
    QVERIFY(scenario.ok());
    const World world(std::move(scenario).value());
    // At 50 s, halfway between the first two points, the longitude is interpolated to 5.5 while
    // the state is the earlier point's.
    const AircraftState a = world.aiAt(0, 50);
    QCOMPARE(a.trafficState, std::string("STATE_SLEEP"));
    QVERIFY(std::abs(a.lon - 5.5) < 1e-9);
    QVERIFY(a.headingTrue > 89 && a.headingTrue < 91); // toward the next point, east
    const AircraftState b = world.aiAt(0, 150);
    QCOMPARE(b.trafficState, std::string("STATE_TAXI_FOR_TAKEOFF"));
    // The speed is the earlier point's 20, not the 85 that interpolating halfway to 150 would
    // give.
    QCOMPARE(b.groundSpeedKts, 20.0);
    // Past the last point, the aircraft stays on it with the heading that point gives.
    const AircraftState c = world.aiAt(0, 500);
    QCOMPARE(c.trafficState,
             std::string("STATE_TAXI_FOR_TAKEOFF")); // a state carries on until changed
    QCOMPARE(c.lat, 46.0);
    QCOMPARE(c.headingTrue, 10.0);
}

void TestSimScenario::lyonHasTrafficInEveryState()
{
    auto scenario =
        loadScenario(QStringLiteral(SKELVANE_SOURCE_DIR "/tools/sim/scenarios/lyon.json"));
    QVERIFY2(scenario.ok(), scenario.ok() ? "" : scenario.error().c_str());
    const World world(std::move(scenario).value());
    // At each of the three times, every known traffic state must appear among at least 60
    // aircraft, all within 200 km of the given point.
    QVERIFY(world.aiCount() >= 60);
    for (double t : {0.0, 200.0, 450.0}) {
        std::set<std::string> states;
        for (std::size_t i = 0; i < world.aiCount(); ++i) {
            const AircraftState s = world.aiAt(i, t);
            states.insert(s.trafficState);
            QVERIFY(core::distanceKm(45.7256, 5.0811, s.lat, s.lon) < 200);
        }
        for (const std::string& state : knownTrafficStates())
            QVERIFY2(states.count(state), state.c_str());
    }
}

void TestSimScenario::generatedTrafficIsRepeatable()
{
    // The same arguments twice must give the same idents and start points. The 151 km bound sits
    // one above the last argument.
    const auto a = generateTraffic(50, 7, 45.7, 5.1, 150);
    const auto b = generateTraffic(50, 7, 45.7, 5.1, 150);
    QCOMPARE(a.size(), std::size_t(50));
    for (std::size_t i = 0; i < a.size(); ++i) {
        QCOMPARE(a[i].identity.atcId, b[i].identity.atcId);
        QCOMPARE(a[i].track.front().lat, b[i].track.front().lat);
        QVERIFY(core::distanceKm(45.7, 5.1, a[i].track.front().lat, a[i].track.front().lon) <= 151);
    }
    auto large =
        loadScenario(QStringLiteral(SKELVANE_SOURCE_DIR "/tools/sim/scenarios/lyon-2000.json"));
    QVERIFY(large.ok());
    // The large scenario file must load with exactly 2000 AI aircraft.
    QCOMPARE(large.value().ai.size(), std::size_t(2000));
}

void TestSimScenario::flightFileText()
{
    // Minutes are the fraction times 60 with two decimals: 0.665333 × 60 = 39.92, and -118.408
    // gives W with 0.408 × 60 = 24.48.
    QCOMPARE(fltLatitude(43.665333), std::string("N43\u00b0 39.92'"));
    QCOMPARE(fltLongitude(-118.408), std::string("W118\u00b0 24.48'"));
    // Degrees are not zero-padded, so 7.215 reads E7 with 0.215 × 60 = 12.90 minutes.
    QCOMPARE(fltLongitude(7.215), std::string("E7\u00b0 12.90'"));
    // 45.99999 has 59.9994 minutes, which round to 60.00 and must carry into the degrees as N46°
    // 00.00'.
    QCOMPARE(fltLatitude(45.99999), std::string("N46\u00b0 00.00'"));

    auto scenario = parseScenario(withUser(""));
    QVERIFY(scenario.ok());
    const World world(scenario.value());
    QTemporaryDir dir;
    // The folders on this path do not exist yet, so writeFlt must create them.
    const QString path = dir.filePath(QStringLiteral("deep/folder/CustomFlight.FLT"));
    QVERIFY(writeFlt(path, scenario.value(), world.userAt(0), "CustomFlight", "d").ok());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Windows-1252 degree signs, CRLF, the plan as numbered waypoint keys with a final comma.
    QVERIFY(bytes.contains("[ATC_ActiveFlightPlan.0]\r\n"));
    QVERIFY(bytes.contains(
        "waypoint.0=, A, , A, U, N45\xB0 00.00', E5\xB0 00.00', +001000.00, , , , , , NONE, 0, 0, "
        "-1, 0, 0,\r\n"));
    QVERIFY(bytes.contains("waypoint.1=, B, , B, U, N46\xB0 00.00', E5\xB0 00.00', +005000.00,"));
    // The route has only two waypoints, so no key numbered 2 may appear.
    QVERIFY(!bytes.contains("waypoint.2"));
    // The UTF-8 form of the degree sign must never appear, only the single 0xB0 byte.
    QVERIFY(!bytes.contains("\xC2\xB0"));
    // A folder that cannot be made is an error naming the path.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    // A plain file named blocker sits where the next write needs a folder, so creating that folder
    // fails.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto failed = writeFlt(dir.filePath(QStringLiteral("blocker/x.FLT")), scenario.value(),
                                 world.userAt(0), "", "");
    QVERIFY(!failed.ok());
    QVERIFY(QString::fromStdString(failed.error()).contains(QStringLiteral("blocker")));
}

void TestSimScenario::recordingRoundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stream.rec"));
    // The same encoded records go in as payloads and are compared back byte for byte.
    const auto quit = simconnect::encodeQuitRecord(5);
    const auto event = simconnect::encodeEventRecord(5, 0xFFFFFFFF, 7, 0);
    {
        // The writer lives only in this block, so it is gone before the file is read.
        RecordingWriter writer;
        QVERIFY(writer.open(path).ok());
        // The first argument groups entries and the second becomes their millis: entries one and
        // three share group 3, the middle one has 4.
        writer.write(3, 10, event.data(), event.size());
        writer.write(4, 20, quit.data(), quit.size());
        writer.write(3, 1500, quit.data(), quit.size());
        writer.flush();
    }
    const auto entries = readRecording(path);
    QVERIFY(entries.ok());
    QCOMPARE(entries.value().size(), std::size_t(3));
    // firstConnection keeps the two entries in the first entry's group 3, in order, and drops the
    // one in group 4.
    const auto first = firstConnection(entries.value());
    QCOMPARE(first.size(), std::size_t(2));
    QCOMPARE(first[0].record, event);
    QCOMPARE(first[1].millis, 1500u);
    QCOMPARE(first[1].record, quit);
}

void TestSimScenario::damagedRecordings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    // Every row but the first starts with the recording magic, so those rows get past the magic
    // check and fail on what follows it.
    const QByteArray magic(kRecordingMagic);
    QTest::newRow("not a recording") << QByteArray("hello") << "not an emulator recording";
    // Six bytes after the magic are too few for an entry.
    QTest::newRow("truncated entry") << magic + QByteArray(6, '\0') << "truncated entry";
    QTest::newRow("truncated record") << magic + QByteArray::fromHex("0100000000000000"
                                                                     "40000000050000000300")
                                      << "truncated record";
    QTest::newRow("record below its head") << magic + QByteArray::fromHex("0100000000000000"
                                                                          "08000000"
                                                                          "05000000")
                                           << "bad record";
}

void TestSimScenario::damagedRecordings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("bad.rec")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    // The bytes go through a real file because readRecording takes a path.
    const auto entries = readRecording(file.fileName());
    QVERIFY(!entries.ok());
    QVERIFY2(QString::fromStdString(entries.error()).contains(reason), entries.error().c_str());
}

// Runs the tests without creating a Qt application object.
QTEST_APPLESS_MAIN(TestSimScenario)
#include "tst_sim_scenario.moc"

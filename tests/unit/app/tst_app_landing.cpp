// The landing block on a scripted simulator: our two definitions declared after the program's
// conversation, the frame-rate request asked only below 500 ft and stopped above 600 ft, once
// slowed to a taxi on the ground and when the link ends; its records handed on as samples, read
// around a refused datum.
#include "AppFixture.h"

#include "skelvane/app/LandingStream.h"
#include "skelvane/simconnect/LandingData.h"

#include <QSignalSpy>

using namespace skelvane;
using namespace skelvane::simconnect;
using namespace skelvane::testing;

namespace {

// Builds one height-watch data record under the watch's request and definition ids, with 3 as its
// datum count; the payload is the raw bytes of HeightWatchBlock, so that struct's field order must
// match definition 2's order: on-ground flag, height, ground speed. The 140 kt default keeps
// airborne records well above the taxi speeds the data rows use.
Bytes heightWatchRecord(bool onGround, double heightFt, double groundSpeedKts = 140.0)
{
    HeightWatchBlock b{};
    // The flag travels as an integer, 1 or 0, matching the INT32 type ("1") of SIM ON GROUND in
    // definition 2.
    b.simOnGround = onGround ? 1 : 0;
    b.planeAltAboveGround = heightFt;
    b.groundVelocity = groundSpeedKts;
    Bytes out;
    appendSimObjectDataRecord(out, kProtocol, SIMCONNECT_RECV_ID_SIMOBJECT_DATA,
                              kHeightWatchRequestId, 1, kHeightWatchDefinitionId, 0, 1, 1, 3,
                              reinterpret_cast<const std::uint8_t*>(&b), sizeof b);
    return out;
}

// The landing requests sent so far: their periods, in order ("3" SIM_FRAME, "0" NEVER).
QStringList landingRequests(const ScriptedClient& client)
{
    // Only calls with request id "3" count, so the watch's own request (id "4") and the program's
    // requests never enter the list; a run that starts then stops the stream gives {"3", "0"}.
    QStringList periods;
    for (const auto& call : client.calls()) {
        if (call.operation == "requestDataOnSimObject" && call.args[0] == "3") {
            // A landing request for any definition but 1 or any object but 0 turns the whole
            // result into a one-line list that no expected period list can equal.
            if (call.args[1] != "1" || call.args[2] != "0") {
                return {QStringLiteral("wrong definition or object")};
            }
            periods << QString::fromStdString(call.args[3]);
        }
    }
    return periods;
}

// The scripted client numbers sends from 1 in call order, so the send id is the call's index plus
// one; 0 means the addition was never made. The definition id must match too, since PLANE ALT
// ABOVE GROUND and others are added to both definition 1 and definition 2.
DWORD sendIdOf(const ScriptedClient& client, const std::string& defineId, const std::string& name)
{
    const auto& calls = client.calls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].operation == "addToDataDefinition" && calls[i].args[0] == defineId &&
            calls[i].args[1] == name) {
            return DWORD(i + 1);
        }
    }
    return 0;
}

// One watch record to feed: airborne or not, height above ground, and ground speed.
struct Watch
{
    bool onGround;
    double heightFt;
    double groundSpeedKts = 140.0;
};

} // namespace

// Needed so QTest::addColumn and QFETCH can carry a vector of Watch through the data table.
Q_DECLARE_METATYPE(std::vector<Watch>)

class TestAppLanding : public QObject
{
    Q_OBJECT
private slots:
    void declaredAfterTheProgramsConversation();
    void askedLowStoppedHigh_data();
    void askedLowStoppedHigh();
    void stoppedWhenTheLinkEnds();
    void samplesHandedOnAroundARefusedDatum();
    void aRefusedWatchStopsTheStream();
};

void TestAppLanding::declaredAfterTheProgramsConversation()
{
    AppFixture f;
    f.started();
    // The first tick makes the open attempt; the conversation checked below is sent as part of it.
    f.app->connection().tick();
    const auto& calls = f.client.calls();
    // The program's 42 calls first (open, 36 data, the request, 4 events), then ours.
    QCOMPARE(calls.size(), std::size_t(42 + 12 + 3 + 1));
    const std::vector<std::array<std::string, 4>> ours{
        {"1", "ABSOLUTE TIME", "seconds", "4"},
        {"1", "SIM ON GROUND", "Bool", "1"},
        {"1", "PLANE ALT ABOVE GROUND", "feet", "4"},
        {"1", "VERTICAL SPEED", "feet per minute", "4"},
        {"1", "G FORCE", "GForce", "4"},
        {"1", "GROUND VELOCITY", "knots", "4"},
        {"1", "PLANE HEADING DEGREES TRUE", "degrees", "4"},
        {"1", "GPS GROUND TRUE TRACK", "degrees", "4"},
        {"1", "AIRSPEED INDICATED", "knots", "4"},
        {"1", "PLANE TOUCHDOWN NORMAL VELOCITY", "feet per minute", "4"},
        {"1", "PLANE LATITUDE", "degrees", "4"},
        {"1", "PLANE LONGITUDE", "degrees", "4"},
        {"2", "SIM ON GROUND", "Bool", "1"},
        {"2", "PLANE ALT ABOVE GROUND", "feet", "4"},
        {"2", "GROUND VELOCITY", "knots", "4"},
    };
    for (std::size_t i = 0; i < ours.size(); ++i) {
        // Ours start at index 42, right after the program's own calls; the 15 additions fill
        // indexes 42 to 56 and the watch request is the last call.
        const auto& call = calls[42 + i];
        QCOMPARE(call.operation, std::string("addToDataDefinition"));
        QCOMPARE(
            (std::array<std::string, 4>{call.args[0], call.args[1], call.args[2], call.args[3]}),
            ours[i]);
    }
    // The watch once a second; the landing block itself is not asked yet.
    QCOMPARE(calls.back().operation, std::string("requestDataOnSimObject"));
    // Request id 4 on definition 2, object 0; the period "4" is SIMCONNECT_PERIOD_SECOND.
    QCOMPARE(calls.back().args, (std::vector<std::string>{"4", "2", "0", "4", "0", "0", "0", "0"}));
    QVERIFY(landingRequests(f.client).isEmpty());
}

void TestAppLanding::askedLowStoppedHigh_data()
{
    QTest::addColumn<std::vector<Watch>>("watches");
    QTest::addColumn<QStringList>("periods");
    QTest::addColumn<bool>("streaming");
    // n copies of one watch, each standing for one second of records since the watch is asked once
    // a second.
    const auto repeated = [](Watch w, int n) { return std::vector<Watch>(std::size_t(n), w); };
    // Concatenates the parts in order, so one row can script approach, touchdown and roll-out.
    const auto join = [](std::vector<std::vector<Watch>> parts) {
        std::vector<Watch> all;
        for (const auto& p : parts) {
            all.insert(all.end(), p.begin(), p.end());
        }
        return all;
    };
    QTest::newRow("cruise") << std::vector<Watch>{{false, 35000}, {false, 3000}} << QStringList{}
                            << false;
    // 800 ft asks nothing; 499 ft is the first height below 500 and starts the stream at
    // SIM_FRAME.
    QTest::newRow("below 500 ft") << std::vector<Watch>{{false, 800}, {false, 499}}
                                  << QStringList{u"3"_qs} << true;
    QTest::newRow("500 ft exactly is not below")
        << std::vector<Watch>{{false, 500}} << QStringList{} << false;
    // Once started at 450 ft, heights up to and including 600 never stop it, so 550, 600 and the
    // later 520 to 580 send nothing more.
    QTest::newRow("between 500 and 600 ft, both ways: no flapping")
        << std::vector<Watch>{{false, 450}, {false, 550}, {false, 600},
                              {false, 520}, {false, 580}, {false, 560}}
        << QStringList{u"3"_qs} << true;
    // 650 ft stops it; 590 ft is not below 500 so it stays stopped; 480 ft asks again, giving
    // start, stop, start.
    QTest::newRow("above 600 ft: stopped, then asked again below 500 ft")
        << std::vector<Watch>{{false, 450}, {false, 650}, {false, 590}, {false, 480}}
        << QStringList{u"3"_qs, u"0"_qs, u"3"_qs} << true;
    // Ninety records on the ground, parked, taxiing and rolling at 140 kt, start nothing even at 0
    // ft.
    QTest::newRow("on the ground from the start (parked, taxiing, taking off)")
        << join({repeated({true, 0, 0}, 30), repeated({true, 0, 20}, 30),
                 repeated({true, 0, 140}, 30)})
        << QStringList{} << false;
    QTest::newRow("a bounce and the roll-out stay in")
        << join({{{false, 300}, {false, 20}, {true, 0}, {false, 4}}, repeated({true, 0, 100}, 50)})
        << QStringList{u"3"_qs} << true;
    // After 300 ft starts it, three records in a row at 25 kt on the ground stop it; the five at
    // 100 kt before them do not.
    QTest::newRow("three seconds at taxi speed end it")
        << join({{{false, 300}}, repeated({true, 0, 100}, 5), repeated({true, 0, 25}, 3)})
        << QStringList{u"3"_qs, u"0"_qs} << false;
    // Two records at 25 kt, then one at 35 kt, then two more at 25 kt: the faster record restarts
    // the count, so no three slow records come in a row and the stream runs on.
    QTest::newRow("two are not enough, and speed counts them again")
        << join({{{false, 300}},
                 repeated({true, 0, 25}, 2),
                 {{true, 0, 35}},
                 repeated({true, 0, 25}, 2)})
        << QStringList{u"3"_qs} << true;
    // Sixty records at 60 kt, a minute at the once-a-second rate, stop it even though the speed
    // never falls to taxi speed.
    QTest::newRow("a minute on the ground at speed ends it")
        << join({{{false, 300}}, repeated({true, 0, 60}, 60)}) << QStringList{u"3"_qs, u"0"_qs}
        << false;
    QTest::newRow("touch and go: the climb-out ends it above 600 ft")
        << join({{{false, 300}},
                 repeated({true, 0, 120}, 8),
                 {{false, 100}, {false, 400}, {false, 700}, {false, 1200}}})
        << QStringList{u"3"_qs, u"0"_qs} << false;
}

// Feeds each scripted watch record in order, then checks the requests sent, the final streaming
// state, and that each start and each stop raised exactly one streamingChanged.
void TestAppLanding::askedLowStoppedHigh()
{
    QFETCH(std::vector<Watch>, watches);
    QFETCH(QStringList, periods);
    QFETCH(bool, streaming);
    AppFixture f;
    app::Application& a = f.connected();
    QSignalSpy changes(&a.messages().landing(), &app::LandingStream::streamingChanged);
    for (const Watch& w : watches) {
        f.send(heightWatchRecord(w.onGround, w.heightFt, w.groundSpeedKts));
    }
    QCOMPARE(landingRequests(f.client), periods);
    QCOMPARE(a.messages().landing().streaming(), streaming);
    // One signal per request sent: a repeated start or stop would show up here as a mismatch.
    QCOMPARE(changes.count(), periods.size());
}

void TestAppLanding::stoppedWhenTheLinkEnds()
{
    // Streaming when the simulator quits: the request is stopped before the link is closed,
    // and the next connection starts without it.
    AppFixture f;
    app::Application& a = f.connected();
    // 200 ft airborne starts the stream before the quit record arrives.
    f.send(heightWatchRecord(false, 200));
    QCOMPARE(landingRequests(f.client), QStringList{u"3"_qs});
    f.send(encodeQuitRecord(kProtocol));
    // The stop (period "0") is sent while handling the quit, and the close call checked next comes
    // after it.
    QCOMPARE(landingRequests(f.client), (QStringList{u"3"_qs, u"0"_qs}));
    const auto& calls = f.client.calls();
    QCOMPARE(calls.back().operation, std::string("close"));
    QVERIFY(!a.messages().landing().streaming());

    // Not streaming when the link is lost: nothing more to stop.
    f.client.clearCalls();
    a.connection().tick();
    f.open();
    QVERIFY(a.Connected());
    // Losing this link while not streaming sends no stop, so the landing request list stays empty.
    f.client.loseConnection("reset");
    QVERIFY(landingRequests(f.client).isEmpty());
}

void TestAppLanding::samplesHandedOnAroundARefusedDatum()
{
    // The simulator refuses the touchdown velocity: the records come without it, each is handed
    // on with its values in place and the refused one empty and marked.
    AppFixture f;
    app::Application& a = f.connected();
    QSignalSpy samples(&a.connection(), &app::SimConnection::landingSample);
    // The touchdown velocity is looked up in definition 1 only; definition 2 does not carry it.
    const DWORD refused = sendIdOf(f.client, "1", "PLANE TOUCHDOWN NORMAL VELOCITY");
    QVERIFY(refused != 0);
    f.send(encodeExceptionRecord(kProtocol, SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, refused, 2));
    QVERIFY(a.view().journalLines().contains(
        u"Variable refus\u00e9e par le simulateur : PLANE TOUCHDOWN NORMAL VELOCITY "
        "(laiss\u00e9e vide)"_qs));

    // The block without its 8 bytes at 68, the rest moved up: time, flag, height, vertical
    // speed, G, ground speed, heading, track, airspeed, latitude, longitude.
    Bytes data;
    // Field offsets in the full block: time 0, flag 8, height 12, vertical speed 20, G 28, ground
    // speed 36, heading 44, track 52, airspeed 60, touchdown velocity 68, latitude 76, longitude
    // 84; 8 + 4 + 10 × 8 = 92 bytes with no padding after the flag.
    ByteWriter w(data);
    w.putF64(63902872800.5);
    w.putU32(1);
    w.putF64(0.0);
    w.putF64(-132.0);
    w.putF64(1.27);
    w.putF64(131.0);
    w.putF64(352.5);
    w.putF64(354.9);
    w.putF64(139.0);
    w.putF64(45.7145);
    w.putF64(5.0946);
    // 8 + 4 + 9 × 8 = 84 bytes, the full block less the refused double.
    QCOMPARE(data.size(), LandingBlock::kSize - 8);
    Bytes record;
    // Datum count 11: the twelve of definition 1 less the refused one.
    appendSimObjectDataRecord(record, kProtocol, SIMCONNECT_RECV_ID_SIMOBJECT_DATA,
                              kLandingRequestId, 1, kLandingDefinitionId, 0, 1, 1, 11, data.data(),
                              data.size());
    f.send(record);
    // A record of the whole block no longer fits: not handed on, the link stays.
    Bytes whole;
    const LandingBlock block{};
    // Twelve datums in kSize bytes, a layout this connection gave up with the refusal; this is the
    // record counted by shortRecords below.
    appendSimObjectDataRecord(whole, kProtocol, SIMCONNECT_RECV_ID_SIMOBJECT_DATA,
                              kLandingRequestId, 1, kLandingDefinitionId, 0, 1, 1, 12,
                              reinterpret_cast<const std::uint8_t*>(&block), sizeof block);
    f.send(whole);

    // Only the 11-datum record produced a sample; the whole-block one was dropped.
    QCOMPARE(samples.count(), 1);
    const auto s = samples.at(0).at(0).value<LandingSample>();
    QCOMPARE(s.simTimeS, 63902872800.5);
    QVERIFY(s.onGround);
    QCOMPARE(s.heightAboveGroundFt, 0.0);
    QCOMPARE(s.verticalSpeedFpm, -132.0);
    QCOMPARE(s.gForce, 1.27);
    QCOMPARE(s.groundSpeedKts, 131.0);
    QCOMPARE(s.headingTrueDeg, 352.5);
    QCOMPARE(s.groundTrackTrueDeg, 354.9);
    QCOMPARE(s.indicatedAirspeedKts, 139.0);
    QCOMPARE(s.latitudeDeg, 45.7145);
    QCOMPARE(s.longitudeDeg, 5.0946);
    // The refused field reads as 0 and its has() flag is clear, while the fields after it still
    // carry their values.
    QCOMPARE(s.touchdownNormalVelocityFpm, 0.0);
    QVERIFY(!s.has(LandingDatum::TouchdownNormalVelocity));
    QVERIFY(s.has(LandingDatum::Latitude));
    QCOMPARE(a.messages().landing().shortRecords(), 1);
    QVERIFY(a.Connected());
}

void TestAppLanding::aRefusedWatchStopsTheStream()
{
    // Without the height the watch cannot say when to stop: a stream under way stops, and
    // later watch records start nothing.
    AppFixture f;
    app::Application& a = f.connected();
    f.send(heightWatchRecord(false, 300));
    QVERIFY(a.messages().landing().streaming());
    // Refusing definition 2's height: the send id is looked up with definition "2" so the landing
    // block's own height addition is not hit.
    f.send(encodeExceptionRecord(kProtocol, SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED,
                                 sendIdOf(f.client, "2", "PLANE ALT ABOVE GROUND"), 2));
    // Refusing the height stops the stream at once and sends the period-0 request.
    QVERIFY(!a.messages().landing().streaming());
    QCOMPARE(landingRequests(f.client), (QStringList{u"3"_qs, u"0"_qs}));

    // On-ground flag and ground speed only: airborne, at 140 kt.
    Bytes data;
    // Flag then ground speed, 4 + 8 = 12 bytes, with datum count 2: the watch's layout after the
    // height was refused.
    ByteWriter w(data);
    w.putU32(0);
    w.putF64(140.0);
    Bytes shorter;
    appendSimObjectDataRecord(shorter, kProtocol, SIMCONNECT_RECV_ID_SIMOBJECT_DATA,
                              kHeightWatchRequestId, 1, kHeightWatchDefinitionId, 0, 1, 1, 2,
                              data.data(), data.size());
    f.send(shorter);
    // An airborne record without a height starts nothing: the list still ends with the earlier
    // stop.
    QCOMPARE(landingRequests(f.client), (QStringList{u"3"_qs, u"0"_qs}));
}

// Runs the tests under a QCoreApplication, so no GUI is created.
QTEST_GUILESS_MAIN(TestAppLanding)
#include "tst_app_landing.moc"

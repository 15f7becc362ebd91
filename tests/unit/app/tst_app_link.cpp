// The simulator link of the application core on a scripted client: the connection's states,
// the conversation after open, the journal texts of exceptions, open, quit, lost links and
// system events, the record frame (count, 400-line rule, MISSION caption) and bad records.
#include "AppFixture.h"

#include <QElapsedTimer>

#include <array>
#include <set>

using namespace skelvane;
using namespace skelvane::testing;
using namespace skelvane::simconnect;
using State = app::SimConnection::State;

class TestAppLink : public QObject
{
    Q_OBJECT
private slots:
    void conversationAfterOpen();
    void connectedOnlyOnTheOpenAnswer();
    void pathSaidWhenTheAnswerCameFirst();
    void openLinesAndVersions();
    void exceptionLines_data();
    void exceptionLines();
    void quitThenReconnection();
    void lostLinkEndsLikeQuit_data();
    void lostLinkEndsLikeQuit();
    void rxCountAndMissionCaption();
    void rxCountWrapsAsAnUnsignedCount();
    void journalTrimmedAtTheNextRecord();
    void systemEvents_data();
    void systemEvents();
    void simStartClearsTrackedShapes();
    void ticksDriveTheAttempts();
    void silentSimulatorIsGivenUp();
    void quietLinkIsAskedThenGivenUp();
    void shortDataRecordsAreIgnored();
    void refusedDataAreReadAround();
    void eachRequestHasItsOwnId();
    void stoppedUserDataAreAskedAgain();
};

void TestAppLink::conversationAfterOpen()
{
    AppFixture f;
    app::Application& a = f.started();
    a.connection().tick();
    const auto& calls = f.client.calls();
    // The program's conversation, then our own definitions (the landing block's 12 data, the
    // height watch's 3 and its request), which tst_app_landing reads.
    QCOMPARE(calls.size(), std::size_t(1 + 36 + 1 + 4 + 12 + 3 + 1));
    QCOMPARE(calls[0].operation, std::string("open"));
    // The data block's datums, in order: name, units ("<null>" for none) and type (9 STRING256,
    // 6 STRING32, 5 STRING8, 4 FLOAT64, 1 INT32), as the simulator must be asked for them.
    const std::vector<std::array<std::string, 3>> datums{
        {"Title", "<null>", "9"},
        {"KOHLSMAN SETTING MB:1", "Millibars", "4"},
        {"INDICATED ALTITUDE", "feet", "4"},
        {"Plane Latitude", "degrees", "4"},
        {"Plane Longitude", "degrees", "4"},
        {"PLANE HEADING DEGREES GYRO", "degrees", "4"},
        {"ATC ID", "<null>", "6"},
        {"ATC FLIGHT NUMBER", "<null>", "5"},
        {"AI TRAFFIC FROMAIRPORT", "<null>", "5"},
        {"AI TRAFFIC TOAIRPORT", "<null>", "5"},
        {"ATC ON PARKING SPOT", "Bool", "1"},
        {"ATC CLEARED TAXI", "Bool", "1"},
        {"ATC CLEARED TAKEOFF", "Bool", "1"},
        {"ATC CLEARED LANDING", "Bool", "1"},
        {"ATC CLEARED IFR", "Bool", "1"},
        {"ATC HEAVY", "Bool", "1"},
        {"ATC AIRLINE", "<null>", "6"},
        {"GPS WP PREV ID", "<null>", "6"},
        {"CATEGORY", "<null>", "6"},
        {"AI TRAFFIC STATE", "<null>", "6"},
        {"MAGVAR", "degrees", "4"},
        {"ATC MODEL", "<null>", "6"},
        {"GROUND VELOCITY", "Knots", "1"},
        {"GPS ETA", "Seconds", "1"},
        {"GPS ETE", "Seconds", "1"},
        {"ATC RUNWAY AIRPORT NAME", "<null>", "6"},
        {"NUMBER OF ENGINES", "number", "1"},
        {"ATC TYPE", "<null>", "9"},
        {"ATC MODEL", "<null>", "9"},
        {"ENGINE TYPE", "number", "1"},
        {"FUEL TOTAL CAPACITY", "Gallons", "4"},
        {"FUEL TOTAL QUANTITY", "Gallons", "4"},
        {"GPS WP PREV ID", "<null>", "5"},
        {"GPS WP NEXT ID", "<null>", "5"},
        {"AMBIENT WIND DIRECTION", "Degrees", "4"},
        {"AMBIENT WIND VELOCITY", "Knots", "4"},
    };
    for (std::size_t i = 0; i < datums.size(); ++i) {
        const auto& call = calls[1 + i];
        QCOMPARE(call.operation, std::string("addToDataDefinition"));
        QCOMPARE(call.args[0], std::string("0"));
        QCOMPARE(call.args[1], datums[i][0]);
        QCOMPARE(call.args[2], datums[i][1]);
        QCOMPARE(call.args[3], datums[i][2]);
        QCOMPARE(call.args[4], std::string("0"));
        QCOMPARE(call.args[5], std::string("4294967295"));
    }
    QCOMPARE(calls[37].operation, std::string("requestDataOnSimObject"));
    QCOMPARE(calls[37].args, (std::vector<std::string>{"0", "0", "0", "4", "0", "0", "0", "0"}));
    const std::vector<std::pair<std::string, std::string>> events{
        {"0", "SimStart"}, {"1", "SimStop"}, {"7", "Paused"}, {"8", "Unpaused"}};
    for (std::size_t i = 0; i < events.size(); ++i) {
        QCOMPARE(calls[38 + i].operation, std::string("subscribeToSystemEvent"));
        QCOMPARE(calls[38 + i].args[0], events[i].first);
        QCOMPARE(calls[38 + i].args[1], events[i].second);
    }
}

void TestAppLink::connectedOnlyOnTheOpenAnswer()
{
    AppFixture f;
    app::Application& a = f.started();
    a.connection().tick();
    QCOMPARE(a.connection().state(), State::Opening);
    QVERIFY(!a.Connected());
    QCOMPARE(a.view().statusPanel(0), u"Not Connected"_qs);
    // Never two attempts in flight: ticks while the answer is awaited open nothing.
    a.connection().tick();
    a.connection().tick();
    QCOMPARE(f.callsOf("open"), 1);
    f.open();
    QVERIFY(a.Connected());
    QCOMPARE(a.view().statusPanel(0), u"Connected"_qs);
    QCOMPARE(a.view().statusPanel(1), u"Rx 1"_qs);
    a.connection().tick();
    QCOMPARE(f.callsOf("open"), 1);
}

// The link-up is heard queued (a local socket can be up inside the attempt); on Windows the
// open answer was seen read before it ran, and the path went unsaid.
void TestAppLink::pathSaidWhenTheAnswerCameFirst()
{
    AppFixture f;
    app::Application& a = f.started();
    a.connection().tick();
    f.client.linkUp("SimConnect (port local du registre)");
    f.open();
    QVERIFY(a.Connected());
    const QString said = u"Liaison : SimConnect (port local du registre)"_qs;
    QVERIFY(!a.view().journalLines().contains(said)); // not before the event loop runs
    QTRY_VERIFY(a.view().journalLines().contains(said));

    // A link-up heard after its link has gone says nothing.
    f.client.loseConnection("gone");
    QCOMPARE(a.connection().state(), State::Waiting);
    a.connection().tick();
    f.client.linkUp("SimConnect (pipe locale)");
    f.client.loseConnection("gone again");
    QCOMPARE(a.connection().state(), State::Waiting);
    QCoreApplication::processEvents();
    QVERIFY(!a.view().journalLines().contains(u"Liaison : SimConnect (pipe locale)"_qs));
}

void TestAppLink::openLinesAndVersions()
{
    AppFixture f;
    app::Application& a = f.connected();
    const QStringList top = a.view().journalLines().mid(0, 4);
    QCOMPARE(top, (QStringList{QString(45, u'-'), u"SimConnect 11.0.62651.3"_qs,
                               u"KittyHawk 11.0.282174.999"_qs, u"SimConnect OK"_qs}));
    QCOMPARE(a.SimVersionText(), u"KittyHawk 11.0.282174.999"_qs);
    QCOMPARE(a.ConnectVersionText(), u"SimConnect 11.0.62651.3"_qs);
    QCOMPARE(a.view().journalLines().last(), u"Attente du simulateur de vol ..."_qs);
}

void TestAppLink::exceptionLines_data()
{
    QTest::addColumn<int>("exception");
    QTest::addColumn<QStringList>("lines"); // top to bottom
    QTest::newRow("3") << 3
                       << QStringList{u"SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID"_qs,
                                      u"Num Exception : 3"_qs, u"ID Exception : 1"_qs};
    QTest::newRow("18 keeps its spelling")
        << 18
        << QStringList{u"SIMCONNECT_EXCEPTION_INVALID_DATA_Type"_qs, u"Num Exception : 18"_qs,
                       u"ID Exception : 1"_qs};
    QTest::newRow("23") << 23
                        << QStringList{u"SIMCONNECT_EXCEPTION_LOAD_FLIGHTPLAN_FAILED"_qs,
                                       u"Num Exception : 23"_qs, u"ID Exception : 1"_qs};
    QTest::newRow("0") << 0
                       << QStringList{u"SIMCONNECT_EXCEPTION_NONE"_qs, u"Num Exception : 0"_qs,
                                      u"ID Exception : 1"_qs};
    QTest::newRow("24 has no name")
        << 24 << QStringList{u"Num Exception : 24"_qs, u"ID Exception : 1"_qs};
}

void TestAppLink::exceptionLines()
{
    QFETCH(int, exception);
    QFETCH(QStringList, lines);
    AppFixture f;
    app::Application& a = f.connected();
    const qsizetype before = a.view().journalLines().size();
    // Against a call this connection never made: only reported.
    f.send(encodeExceptionRecord(kProtocol, std::uint32_t(exception), 1000, 1));
    QCOMPARE(a.view().journalLines().size(), before + lines.size());
    QCOMPARE(a.view().journalLines().mid(0, lines.size()), lines);
    QVERIFY(a.Connected()); // only reported
}

void TestAppLink::quitThenReconnection()
{
    AppFixture f;
    app::Application& a = f.connected();
    f.send(encodeQuitRecord(kProtocol));
    QCOMPARE(a.view().journalLines().mid(0, 3),
             (QStringList{u"Fin de la boucle !"_qs, u"Attente du simulateur de vol ..."_qs,
                          u"Fermeture du simulateur !"_qs}));
    QCOMPARE(a.view().statusPanel(0), u"Not Connected"_qs);
    QCOMPARE(a.connection().state(), State::Waiting);
    QVERIFY(!f.client.isOpen());
    QCOMPARE(f.callsOf("close"), 1);
    // The timer restarted: the next attempt comes a full tick after the end.
    f.client.clearCalls();
    QTRY_COMPARE_WITH_TIMEOUT(f.callsOf("open"), 1, 3000);
    f.open();
    QVERIFY(a.Connected());
    QCOMPARE(a.view().statusPanel(0), u"Connected"_qs);
    f.app.reset();
}

void TestAppLink::lostLinkEndsLikeQuit_data()
{
    QTest::addColumn<bool>("malformed");
    QTest::newRow("peer closed") << false;
    QTest::newRow("malformed record") << true;
}

void TestAppLink::lostLinkEndsLikeQuit()
{
    QFETCH(bool, malformed);
    AppFixture f;
    app::Application& a = f.connected();
    if (malformed) {
        // An OPEN record that claims fewer bytes than an OPEN holds.
        Bytes bad = encodeQuitRecord(kProtocol);
        writeU32(bad.data() + 8, SIMCONNECT_RECV_ID_OPEN);
        f.send(bad);
    } else {
        f.client.loseConnection("the simulator closed the connection");
    }
    QCOMPARE(a.connection().state(), State::Waiting);
    QCOMPARE(a.view().journalLines().front(), u"Fin de la boucle !"_qs);
    QVERIFY2(a.view().journalLines().at(1).startsWith(u"Connexion perdue : "_qs),
             qPrintable(a.view().journalLines().at(1)));
    QCOMPARE(a.view().statusPanel(0), u"Not Connected"_qs);
    a.connection().tick();
    QCOMPARE(f.callsOf("open"), 2);
}

void TestAppLink::rxCountAndMissionCaption()
{
    AppFixture f;
    app::Application& a = f.started();
    // Waiting: each tick shows the table size less one.
    a.connection().tick();
    QCOMPARE(a.view().missionCaption(), u"Objets : -1"_qs);
    f.open();
    QCOMPARE(a.view().missionCaption(), u"Objets : 0"_qs);
    f.event(7);
    f.event(99);
    QCOMPARE(a.messages().RxCount(), 3u);
    QCOMPARE(a.view().statusPanel(1), u"Rx 3"_qs);
    f.sendTraffic(block(45.8, 5.1), 11);
    f.event(99);
    QCOMPARE(a.view().missionCaption(), u"Objets : 1"_qs);
}

void TestAppLink::rxCountWrapsAsAnUnsignedCount()
{
    // Past 2^31 - 1 records the count and its text go on upwards; past 2^32 - 1 they start
    // again from 0.
    AppFixture f;
    app::Application& a = f.connected();
    a.messages().setRxCount(2147483647u);
    f.event(99);
    QCOMPARE(a.messages().RxCount(), 2147483648u);
    QCOMPARE(a.view().statusPanel(1), u"Rx 2147483648"_qs);
    a.messages().setRxCount(4294967294u);
    f.event(99);
    QCOMPARE(a.view().statusPanel(1), u"Rx 4294967295"_qs);
    f.event(99);
    QCOMPARE(a.messages().RxCount(), 0u);
    QCOMPARE(a.view().statusPanel(1), u"Rx 0"_qs);
    f.event(99);
    QCOMPARE(a.view().statusPanel(1), u"Rx 1"_qs);
    QVERIFY(a.Connected());
}

void TestAppLink::journalTrimmedAtTheNextRecord()
{
    AppFixture f;
    app::Application& a = f.connected();
    a.view().clearJournal();
    for (int i = 0; i < 400; ++i) {
        a.view().insertJournalLine(u"line"_qs);
    }
    f.event(7); // 400 lines: kept, one more added
    QCOMPARE(a.view().journalLines().size(), 401);
    f.event(99); // 401 lines: emptied at the start of the record, which adds nothing
    QVERIFY(a.view().journalLines().isEmpty());
    for (int i = 0; i < 401; ++i) {
        a.view().insertJournalLine(u"line"_qs);
    }
    f.event(8);
    QCOMPARE(a.view().journalLines(), QStringList{u"Resume Simulation ..."_qs});
}

void TestAppLink::systemEvents_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("line"); // empty: none
    QTest::newRow("SimStart") << 0 << u"Changement nouvelle configuration ..."_qs;
    QTest::newRow("SimStop") << 1 << u"Fin Simulation ..."_qs;
    QTest::newRow("Paused") << 7 << u"Pause Simulation ..."_qs;
    QTest::newRow("Unpaused") << 8 << u"Resume Simulation ..."_qs;
    QTest::newRow("2") << 2 << QString();
    QTest::newRow("6") << 6 << QString();
    QTest::newRow("9") << 9 << QString();
}

void TestAppLink::systemEvents()
{
    QFETCH(int, id);
    QFETCH(QString, line);
    AppFixture f;
    app::Application& a = f.connected();
    const QStringList before = a.view().journalLines();
    f.event(std::uint32_t(id));
    if (line.isEmpty()) {
        QCOMPARE(a.view().journalLines(), before);
    } else {
        QCOMPARE(a.view().journalLines(), QStringList{line} + before);
    }
}

void TestAppLink::simStartClearsTrackedShapes()
{
    AppFixture f;
    app::Application& a = f.connected();
    const QString plan = f.writePlan(u"trip.pln"_qs, {{u"A"_qs, 45, 5}, {u"B"_qs, 46, 6}});
    a.flightPlanCommands().flightPlanChosen(plan);
    QCOMPARE(a.tables().TabFlightPlan.size(), 2);
    simconnect::SIMDATA_STRUCT user = block();
    SIMDATA_STRUCT::setText(user.AI_TRAFFIC_FROMAIRPORT, "LFLL");
    SIMDATA_STRUCT::setText(user.AI_TRAFFIC_TOAIRPORT, "LFML");
    f.sendUser(user);
    SIMDATA_STRUCT traffic = block(45.8, 5.1);
    SIMDATA_STRUCT::setText(traffic.ATC_ID, "AFR100");
    f.sendTraffic(traffic, 11);
    QCOMPARE(a.tables().TabAI.size(), 1);
    QVERIFY(a.tables().OwnRouteDrawn);
    QCOMPARE(f.routes.calls, QStringList{u"LFLL>LFML"_qs});
    const std::size_t markers = a.map().markerCount();

    f.event(0);
    QCOMPARE(a.tables().TabAI.size(), 0);
    QCOMPARE(a.map().markerCount(), markers - 1);
    QVERIFY(!a.tables().OwnRouteDrawn);
    // The custom flight is reloaded: none is known here, so the .pln plan is gone.
    QVERIFY(a.flightPlanCommands().flags().FlightPlanLoaded);
    QVERIFY(a.tables().TabFlightPlan.isEmpty());
    f.sendUser(user);
    QCOMPARE(f.routes.calls.size(), 2);

    a.flightPlanCommands().flightPlanChosen(plan);
    QVERIFY(a.map().line(a.flightPlanCommands().FlightPlanLine())->visible);
    f.event(1);
    QVERIFY(!a.flightPlanCommands().flags().FlightPlanLoaded);
    QVERIFY(a.tables().TabFlightPlan.isEmpty());
    QVERIFY(!a.map().line(a.flightPlanCommands().FlightPlanLine())->visible);
    QVERIFY(a.map().line(a.flightPlanCommands().FlightPlanLine())->points.empty());
}

void TestAppLink::ticksDriveTheAttempts()
{
    // The real timer: about one attempt per second while the simulator is absent.
    // A loaded machine only delays the ticks, so the test waits for attempts, however late, and
    // checks that they are never closer together than the timer allows (a coarse timer may
    // fire up to 5 % early).
    AppFixture f;
    f.client.setOpenSucceeds(false);
    QElapsedTimer elapsed;
    elapsed.start();
    app::Application& a = f.started();
    QTRY_VERIFY_WITH_TIMEOUT(f.callsOf("open") >= 2, 20000);
    const qint64 interval = app::SimConnection::kTickInterval.count();
    QVERIFY2(elapsed.elapsed() >= 2 * interval * 95 / 100,
             qPrintable(QString::number(elapsed.elapsed())));
    const int attempts = f.callsOf("open");
    QVERIFY2(
        attempts <= elapsed.elapsed() * 100 / (interval * 95),
        qPrintable(QStringLiteral("%1 attempts in %2 ms").arg(attempts).arg(elapsed.elapsed())));
    QCOMPARE(a.view().statusPanel(0), u"Not Connected"_qs);
    QCOMPARE(a.connection().state(), State::Waiting);
}

void TestAppLink::silentSimulatorIsGivenUp()
{
    // Something answers the connection but never the open: the attempt ends quietly and the
    // next tick tries again, one attempt at a time.
    AppFixture f;
    app::Application& a = f.started();
    a.connection().setOpenAnswerTimeout(std::chrono::milliseconds(200));
    a.connection().tick();
    a.connection().tick();
    QCOMPARE(f.callsOf("open"), 1);
    QTest::qWait(300);
    a.connection().tick(); // gives up
    QCOMPARE(a.connection().state(), State::Waiting);
    QVERIFY(!f.client.isOpen());
    QCOMPARE(f.callsOf("close"), 1);
    QCOMPARE(a.view().journalLines(), QStringList{u"Attente du simulateur de vol ..."_qs});
    QCOMPARE(a.view().statusPanel(0), u"Not Connected"_qs);
    a.connection().tick(); // tries again
    QCOMPARE(f.callsOf("open"), 2);
    f.open();
    QVERIFY(a.Connected());
}

void TestAppLink::quietLinkIsAskedThenGivenUp()
{
    // A simulator that has sent nothing for a while is asked for the user aircraft once; any
    // record keeps the link, and no record at all within the answer time ends it like any
    // lost link.
    using std::chrono::milliseconds;
    AppFixture f;
    app::Application& a = f.connected();
    // Its waits may span a second on a busy machine: only this test's ticks run.
    a.connection().stopAutomaticTicks();
    a.connection().setLivenessTimeouts(milliseconds(300), milliseconds(300));
    const auto askedCount = [&f] {
        int n = 0;
        for (const auto& call : f.client.calls()) {
            n += call.operation == "requestDataOnSimObject" &&
                 call.args == std::vector<std::string>{"1", "0", "0", "1", "0", "0", "0", "0"};
        }
        return n;
    };
    a.connection().tick();
    QCOMPARE(askedCount(), 0); // records have just arrived

    QTest::qWait(400);
    a.connection().tick();
    QCOMPARE(askedCount(), 1);
    a.connection().tick();
    QCOMPARE(askedCount(), 1); // one question at a time
    // The answer (request 1, a whole block) keeps the link and is no telemetry.
    f.send(dataRecord(SIMCONNECT_RECV_ID_SIMOBJECT_DATA, block(), 1, kLivenessRequestId));
    QVERIFY(!a.hasUserAircraftData());
    QTest::qWait(400);
    a.connection().tick();
    QVERIFY(a.Connected());
    QCOMPARE(askedCount(), 2); // quiet again: asked again

    QTest::qWait(400);
    a.connection().tick();
    QCOMPARE(a.connection().state(), State::Waiting);
    QCOMPARE(a.view().journalLines().mid(0, 2),
             (QStringList{u"Fin de la boucle !"_qs,
                          u"Connexion perdue : le simulateur ne r\u00e9pond plus"_qs}));
    QCOMPARE(a.view().statusPanel(0), u"Not Connected"_qs);
    QVERIFY(!f.client.isOpen());
    a.connection().tick();
    QCOMPARE(f.callsOf("open"), 2);
}

void TestAppLink::shortDataRecordsAreIgnored()
{
    // A simulator that refused one datum sends blocks shorter than the aircraft block: each is
    // ignored and counted, the first one logged, and the link stays.
    AppFixture f;
    app::Application& a = f.connected();
    const SIMDATA_STRUCT full = block();
    const auto shortRecord = [&full](std::uint32_t kind) {
        Bytes out;
        const DWORD request =
            kind == SIMCONNECT_RECV_ID_SIMOBJECT_DATA ? kUserRequestId : kTrafficRequestId;
        appendSimObjectDataRecord(out, kProtocol, kind, request, 1, kDefinitionId, 0, 1, 1, 35,
                                  reinterpret_cast<const std::uint8_t*>(&full), sizeof full - 8);
        return out;
    };
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"does not fit the 1196"_qs));
    QTest::failOnWarning(QRegularExpression(u"does not fit"_qs));
    f.send(shortRecord(SIMCONNECT_RECV_ID_SIMOBJECT_DATA));
    f.send(shortRecord(SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE));
    Bytes headOnly;
    appendSimObjectDataRecord(headOnly, kProtocol, SIMCONNECT_RECV_ID_SIMOBJECT_DATA,
                              kUserRequestId, 1, kDefinitionId, 0, 1, 1, 0, nullptr, 0);
    f.send(headOnly);
    QVERIFY(a.Connected());
    QCOMPARE(a.messages().shortRecords(), 3);
    QVERIFY(!a.hasUserAircraftData());
    QVERIFY(a.tables().TabAI.isEmpty());

    f.sendUser(full);
    QVERIFY(a.hasUserAircraftData());
    QVERIFY(a.Connected());
}

namespace {

// The block as a simulator sends it after refusing the data at `refused` (indexes into the
// definition): the other fields back to back, in definition order.
Bytes blockWithout(const SIMDATA_STRUCT& full, std::uint32_t kind,
                   const std::set<std::size_t>& refused, std::uint32_t requestId,
                   std::uint32_t objectId = 1)
{
    Bytes data;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&full);
    for (std::size_t i = 0; i < kSimDataDefinition.size(); ++i) {
        if (!refused.count(i)) {
            const DatumSpec& d = kSimDataDefinition[i];
            data.insert(data.end(), bytes + d.offset, bytes + d.offset + dataTypeSize(d.type));
        }
    }
    Bytes out;
    appendSimObjectDataRecord(out, kProtocol, kind, requestId, objectId, kDefinitionId, 0, 1, 1,
                              std::uint32_t(kSimDataDefinition.size() - refused.size()),
                              data.data(), data.size());
    return out;
}

// The send id the scripted client gave the addition of `name`: one more than the call's place.
DWORD sendIdOfAddition(const ScriptedClient& client, const std::string& name)
{
    const auto& calls = client.calls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].operation == "addToDataDefinition" && calls[i].args[1] == name) {
            return DWORD(i + 1);
        }
    }
    return 0;
}

int callsMatching(const ScriptedClient& client, const std::string& operation,
                  const std::vector<std::string>& args)
{
    int n = 0;
    for (const auto& call : client.calls()) {
        n += call.operation == operation && call.args == args;
    }
    return n;
}

} // namespace

void TestAppLink::refusedDataAreReadAround()
{
    // The simulator refuses the altimeter setting and the airline: an exception against each
    // addition, then records without them. The journal list names them once, the records are
    // read around them, and a record of the whole block is no longer taken for one.
    AppFixture f;
    app::Application& a = f.connected();
    const DWORD kohlsman = sendIdOfAddition(f.client, "KOHLSMAN SETTING MB:1");
    const DWORD airline = sendIdOfAddition(f.client, "ATC AIRLINE");
    QVERIFY(kohlsman != 0 && airline != 0);
    f.send(encodeExceptionRecord(kProtocol, SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, kohlsman, 2));
    f.send(encodeExceptionRecord(kProtocol, SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, airline, 2));
    // An exception against another call (the periodic request, say) refuses no datum.
    const DWORD request = DWORD(1 + 36 + 1);
    f.send(encodeExceptionRecord(kProtocol, SIMCONNECT_EXCEPTION_ERROR, request, 1));
    QCOMPARE(a.view().journalLines().mid(0, 9),
             (QStringList{
                 u"SIMCONNECT_EXCEPTION_ERROR"_qs, u"Num Exception : 1"_qs, u"ID Exception : 1"_qs,
                 u"Variable refus\u00e9e par le simulateur : ATC AIRLINE (laiss\u00e9e vide)"_qs,
                 u"SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED"_qs, u"Num Exception : 7"_qs,
                 u"ID Exception : 1"_qs,
                 u"Variable refus\u00e9e par le simulateur : KOHLSMAN SETTING MB:1 "
                 "(laiss\u00e9e vide)"_qs,
                 u"SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED"_qs}));
    QCOMPARE(a.messages().refusedData(),
             (QStringList{u"KOHLSMAN SETTING MB:1"_qs, u"ATC AIRLINE"_qs}));
    // An exception that is no refusal, against an addition, leaves the datum in.
    f.send(encodeExceptionRecord(kProtocol, SIMCONNECT_EXCEPTION_TOO_MANY_REQUESTS,
                                 sendIdOfAddition(f.client, "GPS WP NEXT ID"), 1));
    QCOMPARE(a.messages().refusedData().size(), 2);
    QCOMPARE(a.messages().dataLayout().datumCount(), std::size_t(34));

    SIMDATA_STRUCT user = block(45.5, 4.9);
    user.KOHLSMAN_SETTING_MB = 1013.0;
    user.AMBIENT_WIND_VELOCITY = 17.0;
    const std::set<std::size_t> refused{1, 16};
    QCOMPARE(std::string(kSimDataDefinition[16].name), std::string("ATC AIRLINE"));
    f.send(blockWithout(user, SIMCONNECT_RECV_ID_SIMOBJECT_DATA, refused, kUserRequestId));
    QVERIFY(a.hasUserAircraftData());
    const SIMDATA_STRUCT& read = a.UserAircraftData();
    QCOMPARE(read.planeLatitude(), 45.5);
    QCOMPARE(read.planeLongitude(), 4.9);
    QCOMPARE(read.title(), std::string("Airbus A320 Neo"));
    QCOMPARE(read.atcFlightNumber(), std::string("7642"));
    QCOMPARE(read.ambientWindVelocity(), 17.0);
    QCOMPARE(read.kohlsmanSettingMb(), 0.0);
    QCOMPARE(read.atcAirline(), std::string());

    SIMDATA_STRUCT traffic = block(45.6, 5.0);
    SIMDATA_STRUCT::setText(traffic.ATC_ID, "EZY12");
    SIMDATA_STRUCT::setText(traffic.AI_TRAFFIC_STATE, "STATE_ENROUTE_AS_FILED");
    f.send(blockWithout(traffic, SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE, refused,
                        kTrafficRequestId, 21));
    QCOMPARE(a.tables().TabAI.size(), 1);
    QCOMPARE(a.tables().TabAI[0].ObjectID, 21u);

    // The whole block, of a layout this connection no longer has, is not misread.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"does not fit"_qs));
    f.sendUser(block(10.0, 10.0));
    QCOMPARE(a.UserAircraftData().planeLatitude(), 45.5);
    QCOMPARE(a.messages().shortRecords(), 1);

    // A new connection starts from the whole block again.
    f.client.loseConnection("test");
    a.connection().tick();
    f.open();
    QVERIFY(a.Connected());
    QVERIFY(a.messages().refusedData().isEmpty());
    f.sendUser(block(44.0, 4.0));
    QCOMPARE(a.UserAircraftData().planeLatitude(), 44.0);
}

void TestAppLink::eachRequestHasItsOwnId()
{
    // The user aircraft's periodic request, the liveness request and the traffic request by
    // type each have their own id, so that none replaces another; records are read by kind
    // and id.
    AppFixture f;
    app::Application& a = f.connected();
    QCOMPARE(
        callsMatching(f.client, "requestDataOnSimObject", {"0", "0", "0", "4", "0", "0", "0", "0"}),
        1);
    f.client.clearCalls();
    f.sendUser(block());
    QCOMPARE(callsMatching(f.client, "requestDataOnSimObjectType", {"2", "0", "200000", "2"}), 1);
    QCOMPARE(f.callsOf("requestDataOnSimObjectType"), 1);

    // A traffic answer under the user's id, or a user record under the traffic id, is not
    // telemetry.
    SIMDATA_STRUCT traffic = block(45.6, 5.0);
    SIMDATA_STRUCT::setText(traffic.ATC_ID, "EZY12");
    f.send(dataRecord(SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE, traffic, 21, kUserRequestId));
    QVERIFY(a.tables().TabAI.isEmpty());
    f.send(dataRecord(SIMCONNECT_RECV_ID_SIMOBJECT_DATA, block(10.0, 10.0), 1, kTrafficRequestId));
    QCOMPARE(a.UserAircraftData().planeLatitude(), 45.72);
    f.sendTraffic(traffic, 21);
    QCOMPARE(a.tables().TabAI.size(), 1);
}

void TestAppLink::stoppedUserDataAreAskedAgain()
{
    // Other records keep coming (the link answers) but the user aircraft's stop: its request
    // goes out again, the journal list says so once, the status bar shows the age; when the
    // records come back all is as before. Paused, no records are expected and none is asked.
    using std::chrono::milliseconds;
    AppFixture f;
    app::Application& a = f.connected();
    a.connection().stopAutomaticTicks(); // only this test's ticks ask
    a.connection().setUserDataStale(milliseconds(300));
    f.sendUser(block());
    const auto askedAgain = [&f] {
        return callsMatching(f.client, "requestDataOnSimObject",
                             {"0", "0", "0", "4", "0", "0", "0", "0"});
    };
    QCOMPARE(askedAgain(), 1);
    a.connection().tick();
    QCOMPARE(askedAgain(), 1);
    QCOMPARE(a.view().statusPanel(0), u"Connected"_qs);

    QTest::qWait(400);
    f.event(99); // a record: the link is alive
    a.connection().tick();
    QCOMPARE(askedAgain(), 2);
    QVERIFY2(a.view().statusPanel(0).startsWith(u"Connected - donn\u00e9es fig\u00e9es depuis "_qs),
             qPrintable(a.view().statusPanel(0)));
    const QRegularExpression said(
        u"^Aucune donn\u00e9e de l'avion depuis \\d+ s : nouvelle demande au simulateur$"_qs);
    QVERIFY2(said.match(a.view().journalLines().front()).hasMatch(),
             qPrintable(a.view().journalLines().front()));
    a.connection().tick();
    QCOMPARE(askedAgain(), 2); // not again before another while

    QTest::qWait(400);
    f.event(99);
    a.connection().tick();
    QCOMPARE(askedAgain(), 3);
    QCOMPARE(a.view().journalLines().filter(said).size(), 1); // said once for the spell

    f.sendUser(block(45.0, 5.0));
    QCOMPARE(a.view().statusPanel(0), u"Connected"_qs);
    QCOMPARE(a.connection().dispatchFigures().userRequestsRenewed, quint64(2));

    // Paused: the periodic records stop by design.
    f.event(kEventPaused);
    QTest::qWait(400);
    f.event(99);
    a.connection().tick();
    QCOMPARE(askedAgain(), 3);
    QCOMPARE(a.view().statusPanel(0), u"Connected"_qs);
    f.event(kEventUnpaused);
    a.connection().tick();
    QCOMPARE(askedAgain(), 4);
}

QTEST_MAIN(TestAppLink)
#include "tst_app_link.moc"

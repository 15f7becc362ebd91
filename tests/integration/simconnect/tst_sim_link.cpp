// Our network client against the emulator over loopback: the program's whole conversation
// (open, the 36 data, the per-second request, traffic by type, the four events, flight save),
// errors carried back by send id, files the emulator writes, and the link's failure paths.
#include "FltWriter.h"
#include "Scenario.h"
#include "SimServer.h"

#include "skelvane/simconnect/DataDefinition.h"
#include "skelvane/simconnect/DispatchNotifier.h"
#include "skelvane/simconnect/NetClient.h"
#include "skelvane/simconnect/SimData.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace skelvane;
using namespace skelvane::simconnect;

namespace {

// Collects every dispatched record; dispatches as soon as the client says records wait.
class Probe : public ClientListener
{
public:
    // Every test builds the probe right after its client and before open(), so the OPEN reply is
    // already collected when it is dispatched.
    explicit Probe(Client& client)
        : m_client(client)
    {
        client.setListener(this);
    }

    // Dispatches straight from the notification, passing the static onRecord with this as its
    // context; the status callDispatch returns is ignored.
    void messagesPending() override { (void)m_client.callDispatch(&Probe::onRecord, this); }
    void connectionLost(const std::string& reason) override
    {
        lost = QString::fromStdString(reason);
    }

    // Copies each record's cbData bytes, so tests can inspect records long after the dispatch that
    // delivered them has returned.
    static void onRecord(const SIMCONNECT_RECV* pData, DWORD cbData, void* pContext)
    {
        auto* self = static_cast<Probe*>(pContext);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(pData);
        self->records.emplace_back(bytes, bytes + cbData);
    }

    // Picks records by the 32-bit id at byte 8 of the SIMCONNECT_RECV head, which comes after the
    // size and version fields.
    std::vector<Bytes> ofKind(std::uint32_t kind) const
    {
        std::vector<Bytes> out;
        for (const Bytes& r : records) {
            if (readU32(r.data() + 8) == kind)
                out.push_back(r);
        }
        return out;
    }

    std::vector<Bytes> records;
    QString lost;

private:
    Client& m_client;
};

// Writes a CRLF-separated SimConnect.cfg that points the client at the IPv4 loopback and the given
// port, and returns its path for NetClient's constructor.
QString writeCfg(const QTemporaryDir& dir, quint16 port)
{
    const QString path = dir.filePath(QStringLiteral("SimConnect.cfg"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(
            QStringLiteral("[SimConnect]\r\nProtocol=Ipv4\r\nAddress=127.0.0.1\r\nPort=%1\r\n")
                .arg(port)
                .toUtf8());
    return path;
}

// The tests rely on this timeline. The user aircraft flies LFLL to MTL to LFML. Near One and Near
// Two lie close to Lyon, while Far Away sits much further north and falls outside the traffic
// radius. Four events fire at t = 2, 3, 4 and 5.
const char* kScenario = R"({
  "name": "Test flight",
  "user": {
    "title": "Test Airliner", "atcId": "F-TEST", "atcFlightNumber": "12345678", "atcAirline": "Test Air",
    "atcModel": "TT:ATCCOM.AC_MODEL_A20N.0.text", "from": "LFLL", "to": "LFML", "engines": 2,
    "fuelCapacity": 6000, "fuelQuantity": 5000, "magvar": -2, "wind": {"direction": 300, "speed": 15},
    "route": [
      {"ident": "LFLL", "type": "A", "lat": 45.7256, "lon": 5.0811, "altitude": 3000, "speed": 300},
      {"ident": "MTL", "type": "V", "lat": 44.5561, "lon": 4.7814, "altitude": 30000, "speed": 400},
      {"ident": "LFML", "type": "A", "lat": 43.4367, "lon": 5.2150, "altitude": 74}
    ]
  },
  "ai": [
    {"title": "Near One", "atcId": "AFR1", "track": [{"t": 0, "lat": 45.8, "lon": 5.1, "state": "STATE_SLEEP"}]},
    {"title": "Near Two", "atcId": "EZY2", "track": [{"t": 0, "lat": 45.5, "lon": 4.9, "altitude": 9000,
      "speed": 250, "state": "STATE_ENROUTE_AS_FILED"}]},
    {"title": "Far Away", "atcId": "DLH3", "track": [{"t": 0, "lat": 48.0, "lon": 2.0, "state": "STATE_TAKEOFF"}]}
  ],
  "events": [{"t": 2, "event": "SimStart"}, {"t": 3, "event": "Pause"}, {"t": 4, "event": "Resume"},
             {"t": 5, "event": "SimStop"}]
})";

// Parse or start failures are fatal, because no test can continue without a server. options is
// taken by value, so the flightFolder and tickMs given here replace whatever the caller set in
// those two fields.
std::unique_ptr<sim::SimServer> startServer(const QString& flightFolder, int tickMs = 100,
                                            sim::SimServerOptions options = {})
{
    auto scenario = sim::parseScenario(QByteArray(kScenario));
    if (!scenario)
        qFatal("%s", scenario.error().c_str());
    options.flightFolder = flightFolder;
    options.tickMs = tickMs;
    auto server =
        std::make_unique<sim::SimServer>(sim::World(std::move(scenario).value()), options);
    if (auto ok = server->start(); !ok)
        qFatal("%s", ok.error().c_str());
    return server;
}

// The program's conversation after open.
void declareEverything(Client& client)
{
    // A failing QVERIFY inside this void helper returns from the helper only: the test is marked
    // failed, but the caller goes on running.
    for (const DatumSpec& d : kSimDataDefinition)
        QVERIFY(client.addToDataDefinition(kDefinitionId, d.name, d.units, d.type).ok());
    // With SIMCONNECT_PERIOD_SECOND, the user aircraft's record comes back once per second until
    // the session ends.
    QVERIFY(client
                .requestDataOnSimObject(kUserRequestId, kDefinitionId, SIMCONNECT_OBJECT_ID_USER,
                                        SIMCONNECT_PERIOD_SECOND)
                .ok());
    for (const SystemEventSpec& e : kSystemEvents)
        QVERIFY(client.subscribeToSystemEvent(e.clientEventId, e.name).ok());
}

// What the program asks after each user-aircraft record.
void requestTraffic(Client& client)
{
    // Uses the same definition id as the user request, so each traffic entry carries the same data
    // block as the user record.
    QVERIFY(client
                .requestDataOnSimObjectType(kTrafficRequestId, kDefinitionId, kTrafficRadiusMeters,
                                            SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT)
                .ok());
}

} // namespace

class TestSimLink : public QObject
{
    Q_OBJECT
private slots:
    void wholeConversation();
    void unknownDatumComesBackWithItsSendId();
    void quitOnShutdown();
    void refusedConnectionIsReported();
    void malformedRecordDropsTheLink_data();
    void malformedRecordDropsTheLink();
    void mismatchedOpenIsRefused();
    void emulatorProgram();
    void recordAndReplay();
    void severalClients();
    void dispatchFollowsReadiness();
    void overIpv6();
};

void TestSimLink::wholeConversation()
{
    QTemporaryDir dir;
    auto server = startServer(dir.path());
    NetClient client(writeCfg(dir, server->port()));
    Probe probe(client);
    QVERIFY(client.open(kClientName).ok());
    declareEverything(client);

    // Waits for the first user record, which proves the whole declaration sequence was accepted
    // before the replies are checked.
    QTRY_VERIFY_WITH_TIMEOUT(!probe.ofKind(SIMCONNECT_RECV_ID_SIMOBJECT_DATA).empty(), 5000);
    const auto opens = probe.ofKind(SIMCONNECT_RECV_ID_OPEN);
    QCOMPARE(opens.size(), std::size_t(1));
    QCOMPARE(probe.records.front(), opens.front()); // OPEN comes first
    const auto* open = reinterpret_cast<const SIMCONNECT_RECV_OPEN*>(opens.front().data());
    QCOMPARE(std::string(open->szApplicationName), std::string("KittyHawk"));
    QCOMPARE(open->dwSimConnectBuildMajor, 62651u);
    QCOMPARE(open->dwVersion, 5u);

    const Bytes user = probe.ofKind(SIMCONNECT_RECV_ID_SIMOBJECT_DATA).front();
    // The record is a 40-byte SIMOBJECT_DATA head followed by the data block that
    // kSimDataDefinition declares.
    QCOMPARE(user.size(), std::size_t(40 + 1156));
    const auto block = SIMDATA_STRUCT::fromRecord(user.data(), user.size());
    QVERIFY(block);
    QCOMPARE(block->title(), std::string("Test Airliner"));
    QCOMPARE(block->atcId(), std::string("F-TEST"));
    QCOMPARE(block->atcFlightNumber(), std::string("12345678").substr(0, 7)); // STRING8 keeps a NUL
    // A latitude between LFLL's and MTL's shows the user aircraft is somewhere on the first leg.
    QVERIFY(block->planeLatitude() < 45.7256 && block->planeLatitude() > 44.5561);
    QCOMPARE(block->gpsWpPrevIdShort(), std::string("LFLL"));
    QCOMPARE(block->gpsWpNextId(), std::string("MTL"));
    QCOMPARE(block->ambientWindDirection(), 300.0);
    QCOMPARE(block->ambientWindVelocity(), 15.0);
    QCOMPARE(block->magvar(), -2.0);
    // The ground speed matches the 300 set at the route's first waypoint, the one the aircraft is
    // leaving.
    QCOMPARE(block->groundVelocity(), 300);
    QCOMPARE(block->fuelTotalCapacity(), 6000.0);

    // Traffic within 200 km, the user included: entries 1..n of n.
    requestTraffic(client);
    // Expects three entries: the user aircraft plus Near One and Near Two. Far Away is out of
    // range.
    QTRY_COMPARE_WITH_TIMEOUT(probe.ofKind(SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE).size(),
                              std::size_t(3), 5000);
    QStringList titles;
    const auto traffic = probe.ofKind(SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE);
    for (std::size_t i = 0; i < traffic.size(); ++i) {
        const auto* head =
            reinterpret_cast<const SIMCONNECT_RECV_SIMOBJECT_DATA_BYTYPE*>(traffic[i].data());
        // Entry numbers count from 1, and every entry carries the same total in dwoutof.
        QCOMPARE(head->dwentrynumber, DWORD(i + 1));
        QCOMPARE(head->dwoutof, 3u);
        titles << QString::fromStdString(
            SIMDATA_STRUCT::fromRecord(traffic[i].data(), traffic[i].size())->title());
    }
    QCOMPARE(titles, (QStringList{"Test Airliner", "Near One", "Near Two"}));
    // Index 1 is Near One, whose only track point has the state STATE_SLEEP.
    const auto sleeping = SIMDATA_STRUCT::fromRecord(traffic[1].data(), traffic[1].size());
    QCOMPARE(sleeping->aiTrafficState(), std::string("STATE_SLEEP"));

    // The four events in timeline order, and the custom flight file written at SimStart.
    QTRY_COMPARE_WITH_TIMEOUT(probe.ofKind(SIMCONNECT_RECV_ID_EVENT).size(), std::size_t(4), 5000);
    QList<DWORD> events;
    for (const Bytes& r : probe.ofKind(SIMCONNECT_RECV_ID_EVENT))
        events << reinterpret_cast<const SIMCONNECT_RECV_EVENT*>(r.data())->uEventID;
    QCOMPARE(events, (QList<DWORD>{kEventSimStart, kEventPaused, kEventUnpaused, kEventSimStop}));
    // The emulator writes this custom flight file when SimStart fires. By this point all four
    // events have arrived, so it must exist.
    QFile custom(server->customFlightPath());
    QVERIFY(custom.open(QIODevice::ReadOnly));
    const QByteArray flt = custom.readAll();
    QVERIFY(flt.contains("[ATC_ActiveFlightPlan.0]\r\n"));
    // The MTL line gives each coordinate in degrees and decimal minutes. For example, 44.5561
    // gives 0.5561 × 60 = 33.366, written 33.37, and 4.7814 gives 46.884, written 46.88. The
    // altitude 30000 is padded to +030000.00.
    QVERIFY(flt.contains("waypoint.1=, MTL, , MTL, V, N44\xB0 33.37', E4\xB0 46.88', +030000.00,"));

    // Flight save: X.FLT in the flight folder, with the title asked for.
    QVERIFY(client.flightSave(kFlightSaveFileName, kFlightSaveTitle, nullptr, 0).ok());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("X.FLT"))), 5000);
    QFile saved(dir.filePath(QStringLiteral("X.FLT")));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll().contains("Title=Sauve_VESKA_V1\r\n"));
    // Across the whole conversation, the server raised no exception and the link never dropped.
    QVERIFY(probe.ofKind(SIMCONNECT_RECV_ID_EXCEPTION).empty());
    QVERIFY(probe.lost.isEmpty());
}

void TestSimLink::unknownDatumComesBackWithItsSendId()
{
    QTemporaryDir dir;
    // An empty flight folder is enough here: the bad save should be refused before any file is
    // written.
    auto server = startServer(QString());
    NetClient client(writeCfg(dir, server->port()));
    Probe probe(client);
    QVERIFY(client.open("probe").ok());
    QVERIFY(client.addToDataDefinition(1, "PLANE LATITUDE", "degrees", SIMCONNECT_DATATYPE_FLOAT64)
                .ok());
    QVERIFY(client.addToDataDefinition(1, "NO SUCH VARIABLE", "feet", SIMCONNECT_DATATYPE_FLOAT64)
                .ok());
    // Read right after the bad send, so the id can be matched against the dwSendID of the
    // exception that comes back.
    const DWORD badName = client.lastSentPacketId();
    // A path in a flight-save name would leave the flight folder: refused.
    QVERIFY(client.flightSave("../escape", nullptr, nullptr, 0).ok());
    const DWORD badSave = client.lastSentPacketId();
    // Exceptions come back in send order: first the unknown name, then the refused save.
    QTRY_COMPARE_WITH_TIMEOUT(probe.ofKind(SIMCONNECT_RECV_ID_EXCEPTION).size(), std::size_t(2),
                              5000);
    const auto exceptions = probe.ofKind(SIMCONNECT_RECV_ID_EXCEPTION);
    const auto* first = reinterpret_cast<const SIMCONNECT_RECV_EXCEPTION*>(exceptions[0].data());
    QCOMPARE(first->dwException, DWORD(SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED));
    QCOMPARE(first->dwSendID, badName);
    QCOMPARE(first->dwIndex, 2u);
    const auto* second = reinterpret_cast<const SIMCONNECT_RECV_EXCEPTION*>(exceptions[1].data());
    QCOMPARE(second->dwException, DWORD(SIMCONNECT_EXCEPTION_ERROR));
    QCOMPARE(second->dwSendID, badSave);
    // Checks that no file appeared one level above the temporary folder.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("../escape.FLT"))));
}

void TestSimLink::quitOnShutdown()
{
    QTemporaryDir dir;
    auto server = startServer(QString());
    NetClient client(writeCfg(dir, server->port()));
    Probe probe(client);
    QVERIFY(client.open(kClientName).ok());
    // Waits for OPEN, so that the shutdown hits an open session and not a connection still being
    // set up.
    QTRY_COMPARE_WITH_TIMEOUT(probe.ofKind(SIMCONNECT_RECV_ID_OPEN).size(), std::size_t(1), 5000);
    server->shutdown();
    QTRY_VERIFY_WITH_TIMEOUT(!probe.lost.isEmpty(), 5000);
    // The server sends exactly one QUIT before the link is reported lost, and the client then
    // counts itself closed.
    QCOMPARE(probe.ofKind(SIMCONNECT_RECV_ID_QUIT).size(), std::size_t(1));
    QVERIFY(!client.isOpen());
}

void TestSimLink::refusedConnectionIsReported()
{
    // A port nobody listens on: found by listening, then closing.
    QTcpServer probePort;
    // Port 0 lets the system choose a free port. Closing the listener at once leaves that port
    // refusing connections.
    QVERIFY(probePort.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probePort.serverPort();
    probePort.close();
    QTemporaryDir dir;
    NetClient client(writeCfg(dir, port));
    Probe probe(client);
    QVERIFY(client.open(kClientName).ok()); // never waits for the network
    declareEverything(client);              // queued, never sent
    QTRY_VERIFY_WITH_TIMEOUT(!probe.lost.isEmpty(), 5000);
    QVERIFY2(probe.lost.contains(QStringLiteral("cannot connect to 127.0.0.1:%1").arg(port)),
             qPrintable(probe.lost));
    QVERIFY(!client.isOpen());
    // Not even an OPEN record was delivered, since nothing ever reached a server.
    QVERIFY(probe.records.empty());
    // The next attempt starts afresh.
    QVERIFY(client.open(kClientName).ok());
    QVERIFY(client.close().ok());
}

void TestSimLink::malformedRecordDropsTheLink_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("reason");
    // A well-formed QUIT record, used in the last row to put valid data ahead of the garbage.
    const Bytes quit = encodeQuitRecord(5);
    // A data record whose size field stops inside its own head.
    Bytes cutData;
    appendSimObjectDataRecord(cutData, 5, SIMCONNECT_RECV_ID_SIMOBJECT_DATA, 0, 1, 0, 0, 1, 1, 36,
                              nullptr, 0);
    // Cuts the record to 36 bytes and rewrites its size field to match. That is less than the
    // 40-byte head a SIMOBJECT_DATA record needs, which the expected reason names.
    cutData.resize(36);
    writeU32(cutData.data(), 36);
    // A record whose size field is too small even for the common head, hence the 12-byte-minimum
    // reason.
    Bytes tiny = {8, 0, 0, 0, 5, 0, 0, 0};
    // A record whose size field claims far more bytes than the client will accept, hence the
    // "exceeds" reason.
    Bytes huge = {0, 0, 0, 0x40, 5, 0, 0, 0, 1, 0, 0, 0};
    const auto qb = [](const Bytes& b) {
        return QByteArray(reinterpret_cast<const char*>(b.data()), b.size());
    };
    QTest::newRow("data record cut inside its head")
        << qb(cutData) << "SIMOBJECT_DATA record (kind 8) of 36 bytes";
    QTest::newRow("length below the head") << qb(tiny) << "below the 12-byte minimum";
    QTest::newRow("length over the limit") << qb(huge) << "exceeds";
    // Both records go out in one write. The reason still names the malformed second record, so a
    // leading QUIT does not hide it.
    QTest::newRow("quit then garbage") << qb(quit) + qb(tiny) << "below";
}

void TestSimLink::malformedRecordDropsTheLink()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, reason);
    // A hostile server: answers the first bytes with the given stream.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // Capturing by reference is sound here because server and answer outlive every connection this
    // test makes.
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket* peer = server.nextPendingConnection();
        // Whatever the client sends is read and thrown away, and each read is answered with the
        // whole stream for the row.
        connect(peer, &QTcpSocket::readyRead, peer, [peer, answer] {
            peer->readAll();
            peer->write(answer);
        });
    });
    QTemporaryDir dir;
    NetClient client(writeCfg(dir, server.serverPort()));
    Probe probe(client);
    QVERIFY(client.open(kClientName).ok());
    QTRY_VERIFY_WITH_TIMEOUT(!probe.lost.isEmpty(), 5000);
    QVERIFY2(probe.lost.contains(QStringLiteral("malformed record")), qPrintable(probe.lost));
    QVERIFY2(probe.lost.contains(reason), qPrintable(probe.lost));
    QVERIFY(!client.isOpen());
}

// Talks raw bytes over a plain socket, so the OPEN packet can be altered in a way NetClient never
// would.
void TestSimLink::mismatchedOpenIsRefused()
{
    auto server = startServer(QString());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server->port());
    QVERIFY(socket.waitForConnected(5000));
    PacketEncoder encoder(5);
    Bytes open = encoder.open("old client");
    open[16 + 260 + 1] = 'X'; // FSX magic with the 2020 version numbers
    socket.write(reinterpret_cast<const char*>(open.data()), static_cast<qint64>(open.size()));
    QByteArray answer;
    // Collects at least 24 bytes, the six 32-bit fields of an exception record: size, version, id,
    // exception, send id and index.
    QTRY_VERIFY_WITH_TIMEOUT((answer += socket.readAll()).size() >= 24, 5000);
    QCOMPARE(readU32(reinterpret_cast<const std::uint8_t*>(answer.constData()) + 8),
             DWORD(SIMCONNECT_RECV_ID_EXCEPTION));
    QCOMPARE(readU32(reinterpret_cast<const std::uint8_t*>(answer.constData()) + 12),
             DWORD(SIMCONNECT_EXCEPTION_VERSION_MISMATCH));
    // Send id 1 points back at the OPEN, the first and only packet sent on this connection.
    QCOMPARE(readU32(reinterpret_cast<const std::uint8_t*>(answer.constData()) + 16), 1u);
    // After the exception, the server closes the connection itself.
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 5000);
}

void TestSimLink::emulatorProgram()
{
    // The real program: prints where it listens, serves the Lyon scenario, and on SIGTERM
    // sends QUIT before it exits.
    QProcess sim;
    // The build supplies both directory macros, so the test runs the installed binary against the
    // shipped scenario.
    sim.start(QStringLiteral(SKELVANE_BIN_DIR "/skelvane-sim"),
              {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--scenario"),
               QStringLiteral(SKELVANE_SOURCE_DIR "/tools/sim/scenarios/lyon.json")});
    QVERIFY(sim.waitForStarted(5000));
    QByteArray out;
    // Keeps appending stdout until a first full line arrives. Port 0 lets the program pick a free
    // port, and it prints the one it chose.
    QTRY_VERIFY_WITH_TIMEOUT((out += sim.readAllStandardOutput()).contains('\n'), 10000);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)\n"))
            .match(QString::fromUtf8(out));
    QVERIFY2(m.hasMatch(), out.constData());
    QTemporaryDir dir;
    NetClient client(writeCfg(dir, static_cast<quint16>(m.captured(1).toUInt())));
    Probe probe(client);
    QVERIFY(client.open(kClientName).ok());
    declareEverything(client);
    QTRY_VERIFY_WITH_TIMEOUT(!probe.ofKind(SIMCONNECT_RECV_ID_SIMOBJECT_DATA).empty(), 5000);
    requestTraffic(client);
    // The Lyon scenario puts at least 61 aircraft within range, the user included.
    QTRY_VERIFY_WITH_TIMEOUT(probe.ofKind(SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE).size() >= 61,
                             5000);
    // On Unix, QProcess::terminate sends SIGTERM. The program should answer it with a QUIT and a
    // clean exit with code 0.
    sim.terminate();
    QTRY_VERIFY_WITH_TIMEOUT(!probe.lost.isEmpty(), 5000);
    QCOMPARE(probe.ofKind(SIMCONNECT_RECV_ID_QUIT).size(), std::size_t(1));
    QTRY_COMPARE_WITH_TIMEOUT(sim.state(), QProcess::NotRunning, 5000);
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
}

void TestSimLink::recordAndReplay()
{
    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("stream.rec"));
    std::vector<Bytes> live;
    {
        sim::SimServerOptions options;
        options.recordPath = recording;
        auto server = startServer(QString(), 100, options);
        NetClient client(writeCfg(dir, server->port()));
        Probe probe(client);
        QVERIFY(client.open(kClientName).ok());
        declareEverything(client);
        QTRY_VERIFY_WITH_TIMEOUT(probe.ofKind(SIMCONNECT_RECV_ID_SIMOBJECT_DATA).size() >= 2, 5000);
        requestTraffic(client);
        QTRY_COMPARE_WITH_TIMEOUT(probe.ofKind(SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE).size(),
                                  std::size_t(3), 5000);
        // The client closes before shutdown, so the QUIT that shutdown sends is not part of the
        // live records.
        QVERIFY(client.close().ok());
        live = probe.records;
        server->shutdown();
    }
    // A replay sends a new client the recorded stream (its own OPEN first), whatever it asks.
    sim::SimServerOptions options;
    options.replayPath = recording;
    // replayFast speeds up the replay, so the whole recording fits in the wait below.
    options.replayFast = true;
    auto replay = startServer(QString(), 100, options);
    NetClient client(writeCfg(dir, replay->port()));
    Probe probe(client);
    QVERIFY(client.open("replay viewer").ok());
    // The replay client asks for nothing beyond open. Each of the first live.size() records must
    // still match the live ones byte for byte, including an OPEN recorded for a different client
    // name.
    QTRY_VERIFY_WITH_TIMEOUT(probe.records.size() >= live.size(), 5000);
    for (std::size_t i = 0; i < live.size(); ++i)
        QVERIFY2(probe.records[i] == live[i], qPrintable(QStringLiteral("record %1").arg(i)));
    QVERIFY(probe.lost.isEmpty());
}

void TestSimLink::severalClients()
{
    QTemporaryDir dir;
    // A 50 ms tick speeds up the per-second data stream, so the waits below finish quickly.
    auto server = startServer(QString(), 50);
    const QString cfg = writeCfg(dir, server->port());
    NetClient first(cfg);
    NetClient second(cfg);
    Probe one(first);
    Probe two(second);
    QVERIFY(first.open(kClientName).ok());
    QVERIFY(second.open("second").ok());
    declareEverything(first);
    declareEverything(second);
    QTRY_VERIFY_WITH_TIMEOUT(one.ofKind(SIMCONNECT_RECV_ID_SIMOBJECT_DATA).size() >= 2, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(two.ofKind(SIMCONNECT_RECV_ID_SIMOBJECT_DATA).size() >= 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(server->sessionCount(), 2, 5000);
    // One client leaving ends its requests only.
    QVERIFY(first.close().ok());
    QTRY_COMPARE_WITH_TIMEOUT(server->sessionCount(), 1, 5000);
    const std::size_t before = two.ofKind(SIMCONNECT_RECV_ID_SIMOBJECT_DATA).size();
    // Needing more than before + 1 shows at least two new records reach the second client after
    // the first one leaves.
    QTRY_VERIFY_WITH_TIMEOUT(two.ofKind(SIMCONNECT_RECV_ID_SIMOBJECT_DATA).size() > before + 1,
                             5000);
    QVERIFY(one.lost.isEmpty());
    QVERIFY(two.lost.isEmpty());
}

void TestSimLink::dispatchFollowsReadiness()
{
    // The program's loop without a loop: dispatch when the notifier says records wait.
    QTemporaryDir dir;
    auto server = startServer(QString(), 50);
    NetClient client(writeCfg(dir, server->port()));
    DispatchNotifier notifier(client);
    std::vector<Bytes> records;
    int dispatches = 0;
    connect(&notifier, &DispatchNotifier::pending, this, [&] {
        ++dispatches;
        QVERIFY(client
                    .callDispatch(
                        [](const SIMCONNECT_RECV* pData, DWORD cbData, void* pContext) {
                            const auto* b = reinterpret_cast<const std::uint8_t*>(pData);
                            static_cast<std::vector<Bytes>*>(pContext)->emplace_back(b, b + cbData);
                        },
                        &records)
                    .ok());
    });
    QSignalSpy lost(&notifier, &DispatchNotifier::lost);
    QVERIFY(client.open(kClientName).ok());
    // watch() is called after open(), so the notifier has a live link to watch.
    notifier.watch();
    declareEverything(client);
    QTRY_VERIFY_WITH_TIMEOUT(records.size() >= 4, 5000); // OPEN and three seconds of data
    // At least one dispatch happened, and there were never more dispatches than records.
    QVERIFY(dispatches >= 1 && dispatches <= static_cast<int>(records.size()));
    server->shutdown();
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 5000);
    // The last record delivered before the loss is the server's QUIT.
    QCOMPARE(readU32(records.back().data() + 8), DWORD(SIMCONNECT_RECV_ID_QUIT));
}

void TestSimLink::overIpv6()
{
    sim::SimServerOptions options;
    options.address = QHostAddress::LocalHostIPv6;
    auto scenario = sim::parseScenario(QByteArray(kScenario));
    QVERIFY(scenario.ok());
    // The server is built by hand here, not through startServer, so that a failed start can skip
    // the test instead of aborting it.
    sim::SimServer server(sim::World(std::move(scenario).value()), options);
    if (!server.start().ok())
        QSKIP("no IPv6 loopback here");
    QTemporaryDir dir;
    const QString cfg = dir.filePath(QStringLiteral("SimConnect.cfg"));
    QFile file(cfg);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // This config has no Address line and uses LF endings. The client should fall back to ::1 for
    // the Ipv6 protocol.
    file.write(QStringLiteral("[SimConnect]\nProtocol=Ipv6\nPort=%1\n")
                   .arg(server.port())
                   .toUtf8()); // address ::1
    file.close();
    NetClient client(cfg);
    Probe probe(client);
    QVERIFY(client.open(kClientName).ok());
    QTRY_COMPARE_WITH_TIMEOUT(probe.ofKind(SIMCONNECT_RECV_ID_OPEN).size(), std::size_t(1), 5000);
    // The IPv6 address is shown in brackets before the port.
    QCOMPARE(client.endpointText(), QStringLiteral("[::1]:%1").arg(server.port()));
}

QTEST_GUILESS_MAIN(TestSimLink)
#include "tst_sim_link.moc"

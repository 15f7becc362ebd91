// The bytes our network client sends for the program's conversation equal those node-simconnect
// 4.2.0 sends for the same calls: both are captured by a loopback listener that answers Open.
// Send ids differ by design (ours count from 1, node-simconnect's from 0), and node-simconnect
// writes 0xFFFFFFFF into every FlightSave's flags whatever it is given; both words are masked.
#include "skelvane/simconnect/ClientPackets.h"
#include "skelvane/simconnect/DataDefinition.h"
#include "skelvane/simconnect/Framer.h"
#include "skelvane/simconnect/NetClient.h"
#include "skelvane/simconnect/RecordCodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace skelvane::simconnect;

namespace {

// Accepts one client, answers its Open with an OPEN record, keeps every packet it sends.
class Capture : public QObject
{
public:
    // Listening on port 0 lets the system choose a free port, which port() reads back. Each
    // accepted socket feeds read(), and its disconnect sets done, which is how the test knows a
    // client has finished.
    Capture()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* peer = m_server.nextPendingConnection();
            connect(peer, &QTcpSocket::readyRead, this, [this, peer] { read(peer); });
            connect(peer, &QTcpSocket::disconnected, this, [this] { done = true; });
        });
    }

    quint16 port() const { return m_server.serverPort(); }

    // Every complete packet from the client, whole and in arrival order, including the Open.
    std::vector<Bytes> packets;
    bool done = false;
    QString error;

private:
    // All bytes read so far go into the framer, which hands back complete packets one at a time.
    // The loop stops when next() gives a packet of size zero. Only a packet whose type word at
    // offset 8 is Open gets a reply, and the reply is an OPEN record so each client goes on to its
    // later calls.
    void read(QTcpSocket* peer)
    {
        const QByteArray bytes = peer->readAll();
        m_framer.append(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                        static_cast<std::size_t>(bytes.size()));
        for (auto p = m_framer.next(); p.size != 0; p = m_framer.next()) {
            packets.emplace_back(p.data, p.data + p.size);
            if (readU32(p.data + 8) ==
                (kPacketTypeBase | static_cast<std::uint32_t>(Function::Open))) {
                const Bytes open =
                    encodeOpenRecord(5, "KittyHawk", {11, 0, 282174, 999}, {11, 0, 62651, 3});
                peer->write(reinterpret_cast<const char*>(open.data()),
                            static_cast<qint64>(open.size()));
            }
        }
        // A framing error is recorded, not thrown. The test then requires error to be empty for
        // both captures.
        if (m_framer.failed())
            error = QString::fromStdString(m_framer.error());
    }

    QTcpServer m_server;
    // Packets are split using the fixed header size, which the framer needs to read each packet's
    // length.
    Framer m_framer{kPacketHeaderSize};
};

// A null units pointer becomes JSON null, so the node side is given null where our client is given
// nullptr.
QJsonValue nullable(const char* text)
{
    return text ? QJsonValue(QString::fromLatin1(text)) : QJsonValue(QJsonValue::Null);
}

// Takes the packet by value, so the stored capture is left unchanged. The send id at offset 12 is
// zeroed for every packet. For FlightSave the last four bytes, its flags, are also zeroed.
Bytes masked(Bytes packet)
{
    writeU32(packet.data() + 12, 0);
    if (readU32(packet.data() + 8) ==
        (kPacketTypeBase | static_cast<std::uint32_t>(Function::FlightSave)))
        writeU32(packet.data() + packet.size() - 4, 0);
    return packet;
}

} // namespace

class TestNodeBytes : public QObject
{
    Q_OBJECT
private slots:
    void sameBytesAsNodeSimConnect();
};

// Skipped, not failed, on a machine without node, since the reference bytes can only come from the
// script.
void TestNodeBytes::sameBytesAsNodeSimConnect()
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        QSKIP("node is not installed");

    // The program's calls, once as a list for node-simconnect...
    QJsonArray calls;
    // The list must follow the same calls, in the same order and with the same arguments, as the
    // NetClient calls below, because packets are compared by index.
    for (const DatumSpec& d : kSimDataDefinition)
        calls.append(QJsonObject{{"op", "addToDataDefinition"},
                                 {"args", QJsonArray{int(kDefinitionId), d.name, nullable(d.units),
                                                     int(d.type), 0, double(SIMCONNECT_UNUSED)}}});
    calls.append(QJsonObject{{"op", "requestDataOnSimObject"},
                             {"args", QJsonArray{int(kUserRequestId), int(kDefinitionId), 0,
                                                 int(SIMCONNECT_PERIOD_SECOND), 0, 0, 0, 0}}});
    calls.append(QJsonObject{
        {"op", "requestDataOnSimObjectType"},
        {"args", QJsonArray{int(kTrafficRequestId), int(kDefinitionId), int(kTrafficRadiusMeters),
                            int(SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT)}}});
    for (const SystemEventSpec& e : kSystemEvents)
        calls.append(QJsonObject{{"op", "subscribeToSystemEvent"},
                                 {"args", QJsonArray{int(e.clientEventId), e.name}}});
    calls.append(QJsonObject{
        {"op", "flightSave"},
        {"args", QJsonArray{kFlightSaveFileName, kFlightSaveTitle, QJsonValue::Null, 0}}});
    // Holds calls.json and SimConnect.cfg, and removes them when the test ends.
    QTemporaryDir dir;
    QFile callsFile(dir.filePath(QStringLiteral("calls.json")));
    QVERIFY(callsFile.open(QIODevice::WriteOnly));
    callsFile.write(QJsonDocument(calls).toJson());
    callsFile.close();

    Capture theirs;
    QProcess nodeClient;
    nodeClient.setProcessChannelMode(QProcess::ForwardedChannels);
    nodeClient.start(node, {QStringLiteral(SKELVANE_SOURCE_DIR
                                           "/tests/integration/simconnect/node_client_calls.js"),
                            QString::number(theirs.port()), callsFile.fileName()});
    QVERIFY(nodeClient.waitForStarted(5000));
    // The node client is considered finished when it disconnects. Its exit code is only read once
    // the process has stopped.
    QTRY_VERIFY_WITH_TIMEOUT(theirs.done, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(nodeClient.state(), QProcess::NotRunning, 5000);
    QCOMPARE(nodeClient.exitCode(), 0);

    // ...and once through our client, as the program makes them.
    Capture ours;
    // Points our NetClient at the second capture's port.
    QFile cfg(dir.filePath(QStringLiteral("SimConnect.cfg")));
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    cfg.write(QStringLiteral("[SimConnect]\nProtocol=Ipv4\nAddress=127.0.0.1\nPort=%1\n")
                  .arg(ours.port())
                  .toUtf8());
    cfg.close();
    NetClient client(cfg.fileName());
    QVERIFY(client.open(kClientName).ok());
    for (const DatumSpec& d : kSimDataDefinition)
        QVERIFY(client
                    .addToDataDefinition(kDefinitionId, d.name, d.units, d.type, 0.0f,
                                         SIMCONNECT_UNUSED)
                    .ok());
    QVERIFY(
        client.requestDataOnSimObject(kUserRequestId, kDefinitionId, 0, SIMCONNECT_PERIOD_SECOND)
            .ok());
    QVERIFY(client
                .requestDataOnSimObjectType(kTrafficRequestId, kDefinitionId, kTrafficRadiusMeters,
                                            SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT)
                .ok());
    for (const SystemEventSpec& e : kSystemEvents)
        QVERIFY(client.subscribeToSystemEvent(e.clientEventId, e.name).ok());
    QVERIFY(client.flightSave(kFlightSaveFileName, kFlightSaveTitle, nullptr, 0).ok());
    // The expected count mirrors the calls in order: Open, 36 data definitions, two requests, four
    // events and FlightSave. It must change if kSimDataDefinition or kSystemEvents change length.
    QTRY_COMPARE_WITH_TIMEOUT(ours.packets.size(), std::size_t(1 + 36 + 2 + 4 + 1), 10000);
    QVERIFY(client.close().ok());

    QVERIFY(theirs.error.isEmpty());
    QVERIFY(ours.error.isEmpty());
    QCOMPARE(theirs.packets.size(), ours.packets.size());
    for (std::size_t i = 0; i < ours.packets.size(); ++i) {
        // Our send ids are checked before masking, so numbering from 1 is still verified even
        // though masked() then hides it.
        QCOMPARE(readU32(ours.packets[i].data() + 12), std::uint32_t(i + 1)); // ours count from 1
        QVERIFY2(masked(ours.packets[i]) == masked(theirs.packets[i]),
                 qPrintable(QStringLiteral("packet %1").arg(i)));
    }
}

QTEST_GUILESS_MAIN(TestNodeBytes)
#include "tst_node_bytes.moc"

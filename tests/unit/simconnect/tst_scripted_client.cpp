// The scripted client that unit tests of the program drive: calls are logged, queued records
// reach the dispatch procedure through the real checks, and a bad one loses the link.
#include "skelvane/simconnect/RecordCodec.h"
#include "skelvane/simconnect/ScriptedClient.h"

#include <QtTest>

using namespace skelvane::simconnect;

namespace {

// Counts each pending-messages signal and keeps the last reason given for losing the connection.
struct Listener : ClientListener
{
    int pending = 0;
    std::string lost;
    void messagesPending() override { ++pending; }
    void connectionLost(const std::string& reason) override { lost = reason; }
};

// A dispatch callback that appends the ID of each delivered record to the vector passed as
// context; the size argument is ignored.
void countKinds(const SIMCONNECT_RECV* pData, DWORD, void* pContext)
{
    static_cast<std::vector<DWORD>*>(pContext)->push_back(pData->dwID);
}

} // namespace

class TestScriptedClient : public QObject
{
    Q_OBJECT
private slots:
    void logsAndDispatches();
};

void TestScriptedClient::logsAndDispatches()
{
    ScriptedClient client;
    Listener listener;
    client.setListener(&listener);
    QVERIFY(!client.addToDataDefinition(0, "Title", nullptr, SIMCONNECT_DATATYPE_STRING256)
                 .ok()); // not open yet
    QVERIFY(client.open("KVR001").ok());
    QVERIFY(client.addToDataDefinition(0, "Plane Latitude", "degrees", SIMCONNECT_DATATYPE_FLOAT64)
                .ok());
    QVERIFY(client.flightSave("X", "Sauve_VESKA_V1", nullptr, 0).ok());
    // Four calls, because the refused call made before open is logged too.
    QCOMPARE(client.calls().size(), std::size_t(4));
    // Arguments are logged as text: 4 is the numeric value of SIMCONNECT_DATATYPE_FLOAT64,
    // followed by the trailing arguments "0" and "4294967295" (all 32 bits set).
    QCOMPARE(client.calls()[2].args,
             (std::vector<std::string>{"0", "Plane Latitude", "degrees", "4", "0", "4294967295"}));
    // A null pointer argument is logged as "<null>".
    QCOMPARE(client.calls()[3].args,
             (std::vector<std::string>{"X", "Sauve_VESKA_V1", "<null>", "0"}));

    client.queueRecord(encodeOpenRecord(5, "KittyHawk", {11, 0, 282174, 999}, {11, 0, 62651, 3}));
    client.queueRecord(encodeQuitRecord(5));
    // Each queued record signals the listener once.
    QCOMPARE(listener.pending, 2);
    std::vector<DWORD> kinds;
    QVERIFY(client.callDispatch(&countKinds, &kinds).ok());
    // Records reach the callback in the order they were queued.
    QCOMPARE(kinds, (std::vector<DWORD>{SIMCONNECT_RECV_ID_OPEN, SIMCONNECT_RECV_ID_QUIT}));

    Bytes shortEvent = encodeEventRecord(5, 0, 0, 0);
    shortEvent.resize(16);
    // Cutting the EVENT record to 16 bytes and writing 16 into its leading size field keeps the
    // size consistent with the bytes, so only the per-kind length check can refuse it.
    writeU32(shortEvent.data(), 16);
    client.queueRecord(shortEvent);
    QVERIFY(!client.callDispatch(&countKinds, &kinds).ok());
    QVERIFY(QString::fromStdString(listener.lost).contains(QStringLiteral("EVENT record")));
    QVERIFY(!client.isOpen());
    // The refused record never reaches the callback: the two kinds from before are all there is.
    QCOMPARE(kinds.size(), std::size_t(2));
}

QTEST_APPLESS_MAIN(TestScriptedClient)
#include "tst_scripted_client.moc"

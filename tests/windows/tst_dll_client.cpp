// The DLL client against the test's stand-in SimConnect.dll (beside this test program): the
// Win32 event the library signals outlives each connection, so a watcher registered on it is
// never left waiting on a closed handle (which hung the program's exit under Wine); and a
// library at its strictest (one record per dispatch call, one signal for a burst, buffers
// larger than their records) is drained all the same. The same test runs beside the stand-in
// built without SimConnect_GetNextDispatch.
#include "skelvane/simconnect/DispatchNotifier.h"
#include "skelvane/simconnect/DllClient.h"
#include "skelvane/simconnect/RecordCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

using skelvane::simconnect::DispatchNotifier;
using skelvane::simconnect::DllClient;
namespace sc = skelvane::simconnect;

class TestDllClient : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void waitHandleOutlivesEachConnection();
    void strictLibraryIsDrained();

private:
    QTcpServer m_server; // where the stand-in connects; nothing needs to be answered
};

void TestDllClient::initTestCase()
{
    QVERIFY(m_server.listen(QHostAddress::LocalHost));
    QFile cfg(QDir(QCoreApplication::applicationDirPath()).filePath("SimConnectStandin.cfg"));
    QVERIFY(cfg.open(QIODevice::WriteOnly | QIODevice::Truncate));
    cfg.write("[SimConnect]\r\nProtocol=Ipv4\r\nAddress=127.0.0.1\r\nPort=" +
              QByteArray::number(m_server.serverPort()) + "\r\n");
}

void TestDllClient::waitHandleOutlivesEachConnection()
{
    DllClient client;
    QVERIFY2(client.LoadSimConnect(), client.loadError().c_str());
    DispatchNotifier notifier(client);
    QSignalSpy pending(&notifier, &DispatchNotifier::pending);

    QVERIFY(client.open("skelvane test").ok());
    notifier.watch();
    auto* const first = static_cast<HANDLE>(client.nativeWaitHandle());
    QVERIFY(first != nullptr);
    SetEvent(first);
    QVERIFY(pending.wait(5000));

    // Closed by the program (the simulator quit, or the program's exit) while still watched.
    QVERIFY(client.close().ok());
    QVERIFY(!client.isOpen());
    QVERIFY(WaitForSingleObject(first, 0) != WAIT_FAILED);

    // The next connection signals the same event, and a new watch sees it.
    QVERIFY(client.open("skelvane test").ok());
    QCOMPARE(client.nativeWaitHandle(), static_cast<void*>(first));
    notifier.watch();
    pending.clear();
    SetEvent(first);
    QVERIFY(pending.wait(5000));
    QVERIFY(client.close().ok());
}

namespace {

struct Received
{
    std::vector<sc::DWORD> kinds;
    std::vector<sc::DWORD> sizes;
};

void collect(const sc::SIMCONNECT_RECV* pData, sc::DWORD cbData, void* pContext)
{
    auto* r = static_cast<Received*>(pContext);
    r->kinds.push_back(pData->dwID);
    r->sizes.push_back(cbData);
}

} // namespace

void TestDllClient::strictLibraryIsDrained()
{
    qputenv("SKELVANE_STANDIN_STRICT", "1");
    // The simulator answers the open, then sends a burst of records in one write: more than
    // one dispatch call takes.
    constexpr int kBurst = 2500;
    QByteArray burst;
    const auto add = [&burst](const sc::Bytes& record) {
        burst.append(reinterpret_cast<const char*>(record.data()), qsizetype(record.size()));
    };
    add(sc::encodeOpenRecord(5, "KittyHawk", {11, 0, 282174, 999}, {11, 0, 62651, 3}));
    for (int i = 0; i < kBurst; ++i) {
        add(sc::encodeEventRecord(5, sc::SIMCONNECT_UNKNOWN_GROUP, 7, std::uint32_t(i)));
    }
    QTcpSocket* peer = nullptr;
    connect(&m_server, &QTcpServer::newConnection, this, [&] {
        peer = m_server.nextPendingConnection();
        connect(peer, &QTcpSocket::readyRead, peer, [peer, burst] {
            peer->readAll();
            if (peer->property("answered").toBool()) {
                return;
            }
            peer->setProperty("answered", true);
            peer->write(burst);
        });
    });

    DllClient client;
    QVERIFY2(client.LoadSimConnect(), client.loadError().c_str());
    DispatchNotifier notifier(client);
    QSignalSpy pending(&notifier, &DispatchNotifier::pending);
    QVERIFY(client.open("skelvane test").ok());
    notifier.watch();

    // Each signal is answered as the program does: dispatch, and again while the client says
    // records still wait (they will not be signalled again).
    Received received;
    int calls = 0;
    QDeadlineTimer deadline(20000);
    while (int(received.kinds.size()) < kBurst + 1 && !deadline.hasExpired()) {
        if (!pending.wait(200) && received.kinds.empty()) {
            continue;
        }
        for (;;) {
            auto report = client.callDispatch(&collect, &received);
            QVERIFY2(report.ok(), report.ok() ? "" : report.error().c_str());
            ++calls;
            QCOMPARE(report.value().libraryFailure, 0);
            if (!report.value().more) {
                break;
            }
        }
    }
    QCOMPARE(int(received.kinds.size()), kBurst + 1);
    QCOMPARE(received.kinds.front(), sc::DWORD(sc::SIMCONNECT_RECV_ID_OPEN));
    QCOMPARE(received.sizes.front(), sc::DWORD(sc::kRecvOpenSize));
    // Every record is handed over at its own size, not its buffer's.
    for (std::size_t i = 1; i < received.kinds.size(); ++i) {
        QCOMPARE(received.kinds[i], sc::DWORD(sc::SIMCONNECT_RECV_ID_EVENT));
        QCOMPARE(received.sizes[i], sc::DWORD(sc::kRecvEventSize));
    }
    // Batches of at most 1024: at least three calls for the burst, and not one per record.
    QVERIFY2(calls >= 3 && calls < 100, qPrintable(QString::number(calls)));
    QVERIFY(client.close().ok());
    qunsetenv("SKELVANE_STANDIN_STRICT");
}

QTEST_GUILESS_MAIN(TestDllClient)
#include "tst_dll_client.moc"

// The DLL client against the test's stand-in SimConnect.dll (beside this test program): the
// Win32 event the library signals outlives each connection, so a watcher registered on it is
// never left waiting on a closed handle (which hung the program's exit under Wine).
#include "skelvane/simconnect/DispatchNotifier.h"
#include "skelvane/simconnect/DllClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

using skelvane::simconnect::DispatchNotifier;
using skelvane::simconnect::DllClient;

class TestDllClient : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void waitHandleOutlivesEachConnection();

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

QTEST_GUILESS_MAIN(TestDllClient)
#include "tst_dll_client.moc"

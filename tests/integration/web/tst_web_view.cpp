// The web view inside a real application core, switched at run time as the window's menu does:
// the port answers once switched on and refuses connections once off, a live stream ends with
// it, param.ini keeps [WEB] Enabled; a new key refuses the old one (in the address, in the
// cookie, and the live stream it opened) while the new one opens the map, and param.ini keeps
// the new key.

#include "AppFixture.h"

#include "skelvane/app/Application.h"
#include "skelvane/app/SettingsWriter.h"
#include "skelvane/flightplan/IniFile.h"
#include "skelvane/web/WebSettings.h"
#include "skelvane/web/WebView.h"

#include <httplib.h>

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace skelvane;

namespace {

const QString kOldKey = QStringLiteral("00112233445566778899aabbccddeeff");

// A port free on loopback a moment ago.
int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    return probe.serverPort();
}

// One live stream on its own thread: `open` once the answer's headers came with 200, `ended`
// once the server closed it.
class Stream
{
public:
    Stream(int port, std::string cookie)
        : m_thread([this, port, cookie = std::move(cookie)] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(60, 0);
            client.Get(
                "/events", {{"Cookie", cookie}},
                [this](const httplib::Response& response) {
                    status = response.status;
                    open = response.status == 200;
                    return true;
                },
                [this](const char*, std::size_t) { return !m_quit.load(); });
            ended = true;
        })
    {}
    ~Stream()
    {
        m_quit = true;
        m_thread.join();
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    std::atomic<int> status{0};
    std::atomic<bool> open{false};
    std::atomic<bool> ended{false};

private:
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

// The status of a GET, -1 when the connection is refused.
int statusOf(int port, const std::string& path, const std::string& cookie = {})
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2, 0);
    httplib::Headers headers;
    if (!cookie.empty()) {
        headers.emplace("Cookie", cookie);
    }
    const auto res = client.Get(path, headers);
    return res ? res->status : -1;
}

std::string cookieFor(const QString& key)
{
    return "skelvane_key=" + key.toStdString();
}

} // namespace

class TestWebView : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void switchedOnAndOffAtRunTime();
    void aFailedStartLeavesItOff();
    void newKeyRefusesTheOldOne();

private:
    QString settingsFile() const { return m_fixture->programDir() + QStringLiteral("/param.ini"); }
    QString iniValue(const char* key) const
    {
        return flightplan::ReadIniString(settingsFile(), QStringLiteral("WEB"),
                                         QString::fromLatin1(key));
    }
    void writeSettings(bool enabled);

    std::unique_ptr<testing::AppFixture> m_fixture;
    int m_port = 0;
};

void TestWebView::init()
{
    m_fixture = std::make_unique<testing::AppFixture>(false);
    m_port = freePort();
    QVERIFY(m_port > 0);
}

void TestWebView::cleanup()
{
    m_fixture.reset();
}

void TestWebView::writeSettings(bool enabled)
{
    QVERIFY(flightplan::WriteIniStrings(
                settingsFile(),
                {{QStringLiteral("WEB"), QStringLiteral("Enabled"),
                  enabled ? QStringLiteral("1") : QStringLiteral("0")},
                 {QStringLiteral("WEB"), QStringLiteral("Address"), QStringLiteral("127.0.0.1")},
                 {QStringLiteral("WEB"), QStringLiteral("Port"), QString::number(m_port)},
                 {QStringLiteral("WEB"), QStringLiteral("Key"), kOldKey}})
                .ok());
}

void TestWebView::switchedOnAndOffAtRunTime()
{
    writeSettings(false);
    app::Application& core = m_fixture->make();
    web::WebView view(core);
    QSignalSpy changes(&view, &app::WebAccess::changed);
    QVERIFY(!view.start()); // off in param.ini
    QVERIFY(!view.isRunning());
    QVERIFY(view.addressToOpen().isEmpty());
    QCOMPARE(statusOf(m_port, "/"), -1);

    const std::string cookie = cookieFor(kOldKey);
    for (int round = 0; round < 2; ++round) { // and once more on the same port
        view.setRunning(true);
        QVERIFY(view.isRunning());
        QCOMPARE(changes.count(), 2 * round + 1);
        QCOMPARE(view.addressToOpen(),
                 QStringLiteral("http://127.0.0.1:%1/?key=%2").arg(m_port).arg(kOldKey));
        QCOMPARE(statusOf(m_port, "/?key=" + kOldKey.toStdString()), 303);
        QCOMPARE(statusOf(m_port, "/app.js", cookie), 200);
        QTRY_COMPARE(iniValue("Enabled"), QStringLiteral("1"));

        // Switching off ends the streams and frees the port at once.
        const Stream stream(m_port, cookie);
        QTRY_VERIFY(stream.open);
        view.setRunning(false);
        QVERIFY(!view.isRunning());
        QCOMPARE(changes.count(), 2 * round + 2);
        QVERIFY(view.addressToOpen().isEmpty());
        QCOMPARE(statusOf(m_port, "/app.js", cookie), -1);
        QTRY_VERIFY_WITH_TIMEOUT(stream.ended, 10000);
        QTRY_COMPARE(iniValue("Enabled"), QStringLiteral("0"));
    }
    // Asking for the state it is in changes nothing.
    view.setRunning(false);
    QCOMPARE(changes.count(), 4);
    // The rest of [WEB] is left as it was.
    QCOMPARE(iniValue("Key"), kOldKey);
    QCOMPARE(iniValue("Port"), QString::number(m_port));
}

void TestWebView::aFailedStartLeavesItOff()
{
    writeSettings(false);
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, static_cast<quint16>(m_port)));
    app::Application& core = m_fixture->make();
    web::WebView view(core);
    view.start();
    QSignalSpy changes(&view, &app::WebAccess::changed);
    view.setRunning(true);
    QVERIFY(!view.isRunning());
    QCOMPARE(changes.count(), 1); // the menu's tick goes back
    QVERIFY(core.view().journalLines().first().startsWith(QStringLiteral("Vue web arrêtée : ")));
    // Nothing written: param.ini still says off once a later write is done (writes keep their
    // order).
    core.settingsWriter().write(
        {{QStringLiteral("WEB"), QStringLiteral("Later"), QStringLiteral("1")}}, nullptr, {});
    QTRY_COMPARE(iniValue("Later"), QStringLiteral("1"));
    QCOMPARE(iniValue("Enabled"), QStringLiteral("0"));
}

void TestWebView::newKeyRefusesTheOldOne()
{
    writeSettings(true);
    app::Application& core = m_fixture->make();
    web::WebView view(core);
    QVERIFY(view.start());
    QCOMPARE(view.settings().key, kOldKey);
    const std::string oldCookie = cookieFor(kOldKey);
    QCOMPARE(statusOf(m_port, "/app.js", oldCookie), 200);
    const Stream oldStream(m_port, oldCookie);
    QTRY_VERIFY(oldStream.open);
    // The stream stays while the key does (it waits for the next second's state).
    QTest::qWait(300);
    QVERIFY(!oldStream.ended);

    QSignalSpy changes(&view, &app::WebAccess::changed);
    view.renewKey();
    QCOMPARE(changes.count(), 1);
    QVERIFY(view.isRunning());
    const QString newKey = view.settings().key;
    QVERIFY(newKey != kOldKey);
    QVERIFY(web::isUsableKey(newKey));
    QCOMPARE(newKey.size(), 32); // 128 bits in hexadecimal
    QCOMPARE(view.addressToOpen(),
             QStringLiteral("http://127.0.0.1:%1/?key=%2").arg(m_port).arg(newKey));

    QTRY_VERIFY_WITH_TIMEOUT(oldStream.ended, 5000);
    const struct
    {
        const char* what;
        std::string path;
        std::string cookie;
        int status;
    } cases[] = {
        {"old key in the address", "/?key=" + kOldKey.toStdString(), {}, 401},
        {"old key in the cookie", "/app.js", oldCookie, 401},
        {"old key in the cookie, stream", "/events", oldCookie, 401},
        {"new key in the address", "/?key=" + newKey.toStdString(), {}, 303},
        {"new key in the cookie", "/app.js", cookieFor(newKey), 200},
        {"old key in the address, new cookie", "/?key=" + kOldKey.toStdString(), cookieFor(newKey),
         401},
    };
    for (const auto& c : cases) {
        QVERIFY2(statusOf(m_port, c.path, c.cookie) == c.status, c.what);
    }
    // A stream with the new key opens and stays.
    const Stream newStream(m_port, cookieFor(newKey));
    QTRY_VERIFY(newStream.open);
    QTest::qWait(300);
    QVERIFY(!newStream.ended);

    QTRY_COMPARE(iniValue("Key"), newKey);
    QCOMPARE(iniValue("Enabled"), QStringLiteral("1"));
    // Read back as the next start will.
    QCOMPARE(web::readWebSettings(settingsFile()).key, newKey);

    // Switched off, the new key's stream ends too (and the test does not wait for its next
    // second).
    view.setRunning(false);
    QTRY_VERIFY_WITH_TIMEOUT(newStream.ended, 10000);
}

QTEST_MAIN(TestWebView)
#include "tst_web_view.moc"

// The web view inside a real application core, switched at run time as the window's menu does:
// the port answers once switched on and refuses connections once off, a live stream ends with
// it, param.ini keeps [WEB] Enabled; a new key refuses the old one (in the address, in the
// cookie, and the live stream it opened) while the new one opens the map, and param.ini keeps
// the new key; the attribution names the offline basemap's data while it stands in for the
// chosen tile source, and the source once tiles of its own go out.

#include "AppFixture.h"

#include "skelvane/app/Application.h"
#include "skelvane/app/SettingsWriter.h"
#include "skelvane/flightplan/IniFile.h"
#include "skelvane/map/TileDiskCache.h"
#include "skelvane/map/TileSources.h"
#include "skelvane/web/WebSettings.h"
#include "skelvane/web/WebView.h"

#include <httplib.h>

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>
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

// The live stream's "view" entity as a browser keeps it: whole in the messages that set it,
// merged with the fields of those that update it.
class ViewReader
{
public:
    ViewReader(int port, std::string cookie)
        : m_thread([this, port, cookie = std::move(cookie)] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(60, 0);
            std::string buffer;
            client.Get("/events", {{"Cookie", cookie}}, [&](const char* data, std::size_t size) {
                buffer.append(data, size);
                for (std::size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
                    const std::string event = buffer.substr(0, end);
                    buffer.erase(0, end + 2);
                    if (event.rfind("data: ", 0) == 0) {
                        take(QJsonDocument::fromJson(QByteArray::fromStdString(event.substr(6)))
                                 .object());
                    }
                }
                return !m_quit.load();
            });
        })
    {}
    ~ViewReader()
    {
        m_quit = true;
        m_thread.join();
    }
    ViewReader(const ViewReader&) = delete;
    ViewReader& operator=(const ViewReader&) = delete;

    QString field(const char* name) const
    {
        const std::lock_guard lock(m_mutex);
        return m_view.value(QLatin1String(name)).toString();
    }

private:
    void take(const QJsonObject& message)
    {
        const std::lock_guard lock(m_mutex);
        const QJsonValue set = message.value("set").toObject().value("view");
        if (set.isObject()) {
            m_view = set.toObject();
        }
        const QJsonObject upd = message.value("upd").toObject().value("view").toObject();
        for (auto it = upd.begin(); it != upd.end(); ++it) {
            m_view.insert(it.key(), it.value());
        }
    }

    mutable std::mutex m_mutex;
    QJsonObject m_view;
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
    void attributionNamesWhatTheTilesShow();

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

void TestWebView::attributionNamesWhatTheTilesShow()
{
    // A source that cannot be fetched (HERE without its key): the basemap's polygons are served
    // in its place, and the tiles of its own that the disk cache kept from an earlier flight.
    m_fixture = std::make_unique<testing::AppFixture>(true);
    writeSettings(true);
    app::Application& core = m_fixture->started();
    core.map().setBuiltInTileSource(map::tile_source_id::hereSatellite);
    const std::optional<map::TileSource> chosen =
        map::findTileSource(core.tileEndpoints(), map::tile_source_id::hereSatellite);
    QVERIFY(chosen && !chosen->isAvailable() && !chosen->attribution.isEmpty());
    web::WebView view(core);
    QVERIFY(view.start());
    const std::string cookie = cookieFor(kOldKey);
    const ViewReader browser(m_port, cookie);
    QTRY_COMPARE_WITH_TIMEOUT(browser.field("src"), map::tile_source_id::hereSatellite, 10000);
    QCOMPARE(browser.field("attr"), QStringLiteral("Natural Earth"));

    // A tile of the basemap (the polygons load on the thread pool).
    const std::string tiles = "/tiles/" + map::tile_source_id::hereSatellite.toStdString();
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(m_port, tiles + "/3/4/2", cookie), 200, 10000);
    QTest::qWait(2500); // two more seconds of the stream
    QCOMPARE(browser.field("attr"), QStringLiteral("Natural Earth"));

    // A tile of the source's own from the disk cache: both named.
    QImage picture(256, 256, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    map::CachedTile cached;
    QBuffer buffer(&cached.body);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(picture.save(&buffer, "PNG"));
    QVERIFY(map::TileDiskCache(m_fixture->programDir() + QStringLiteral("/cache"))
                .write(map::tile_source_id::hereSatellite, {3, 4, 3}, cached));
    httplib::Client client("127.0.0.1", m_port);
    const auto res = client.Get(tiles + "/3/4/3", {{"Cookie", cookie}});
    QVERIFY(res);
    QCOMPARE(res->status, 200);
    QCOMPARE(QByteArray::fromStdString(res->body), cached.body);
    QTRY_COMPARE_WITH_TIMEOUT(browser.field("attr"),
                              chosen->attribution + QStringLiteral(" | Natural Earth"), 5000);
}

QTEST_MAIN(TestWebView)
#include "tst_web_view.moc"

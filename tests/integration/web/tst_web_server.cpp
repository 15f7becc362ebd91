// The web view's server on loopback: without the key nothing but a bare 401, the key in the
// address trading for a cookie, the page and the tiles by cookie, the live stream starting
// whole and going on with changes, a browser that missed a message getting the whole state again,
// the cap on streams, and connections that never finish their request: closed after the head's
// deadline, refused beyond a few per address, and never in the way of a browser with the key.

#include "skelvane/web/WebServer.h"

#include <httplib.h>

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <deque>
#include <thread>

using namespace skelvane::web;

namespace {

const std::string kKey = "fedcba9876543210fedcba9876543210";
const std::string kCookie = "skelvane_key=" + kKey;

// One second's state at a time, published when the test says: entity "own" moves by a step
// each time, "t:A" stays. skip() makes a second the hub never publishes, as when states come
// faster than a browser takes them.
class Stepper
{
public:
    explicit Stepper(StreamHub& hub)
        : m_hub(hub)
    {}
    std::uint64_t publish()
    {
        const StateDiffer::Step step = next();
        m_hub.publish({step.sequence, step.snapshot, step.diff});
        return step.sequence;
    }
    void skip() { next(); }

private:
    StateDiffer::Step next()
    {
        Snapshot s;
        s.entities = {{"own", "{\"lat\":" + std::to_string(m_second++) + "}"},
                      {"t:A", "{\"lat\":1}"}};
        s.finish();
        return m_differ.advance(std::move(s));
    }

    StreamHub& m_hub;
    StateDiffer m_differ;
    int m_second = 0;
};

// Publishes a new second every `period` until stopped.
class Publisher
{
public:
    Publisher(StreamHub& hub, std::chrono::milliseconds period)
        : m_thread([this, &hub, period] {
            Stepper stepper(hub);
            while (!m_stop) {
                stepper.publish();
                std::this_thread::sleep_for(period);
            }
        })
    {}
    ~Publisher()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A browser's stream read on its own thread, its events (comment lines aside) kept as they
// come; ended when destroyed.
class StreamReader
{
public:
    explicit StreamReader(int port)
        : m_thread([this, port] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(10, 0);
            std::string buffer;
            client.Get("/events", {{"Cookie", kCookie}}, [&](const char* data, std::size_t length) {
                buffer.append(data, length);
                std::size_t end;
                while ((end = buffer.find("\n\n")) != std::string::npos) {
                    if (buffer.rfind(':', 0) != 0) {
                        const std::lock_guard lock(m_mutex);
                        m_events.push_back(buffer.substr(0, end));
                    }
                    buffer.erase(0, end + 2);
                }
                return !m_quit;
            });
        })
    {}
    ~StreamReader()
    {
        m_quit = true;
        m_thread.join();
    }
    std::size_t count() const
    {
        const std::lock_guard lock(m_mutex);
        return m_events.size();
    }
    std::string event(std::size_t i) const
    {
        const std::lock_guard lock(m_mutex);
        return m_events.at(i);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

QJsonObject parseEvent(const std::string& event)
{
    const std::string prefix = "data: ";
    if (event.rfind(prefix, 0) != 0) {
        return {};
    }
    return QJsonDocument::fromJson(QByteArray::fromStdString(event.substr(prefix.size()))).object();
}

// Reads `count` events of the stream (comment lines skipped), or fewer on a failure.
std::vector<std::string> readEvents(int port, int count, int* status = nullptr,
                                    const std::string& cookie = kCookie)
{
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    std::vector<std::string> events;
    std::string buffer;
    const auto result = client.Get(
        "/events", {{"Cookie", cookie}},
        [&](const httplib::Response& response) {
            if (status) {
                *status = response.status;
            }
            return response.status == 200;
        },
        [&](const char* data, std::size_t length) {
            buffer.append(data, length);
            std::size_t end;
            while ((end = buffer.find("\n\n")) != std::string::npos) {
                std::string event = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                if (event.rfind(':', 0) != 0) {
                    events.push_back(event);
                }
            }
            return int(events.size()) < count;
        });
    if (!result && status && *status == 0) {
        *status = -1;
    }
    return events;
}

// A small icon: mostly its main colour (blue), a black corner and a white one.
QImage iconImage()
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(qRgb(0, 0, 255));
    image.setPixel(0, 0, qRgb(0, 0, 0));
    image.setPixel(7, 7, qRgb(255, 255, 255));
    image.setPixel(7, 0, qRgba(0, 0, 0, 0));
    return image;
}

std::string iconPng()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    iconImage().save(&buffer, "PNG");
    return bytes.toStdString();
}

// A connection from `from` (a loopback address of its own) that sends `bytes` and no more;
// blocking calls, usable on any thread. Null when the connection could not be made.
std::unique_ptr<QTcpSocket> halfOpen(const QString& from, int port, const QByteArray& bytes)
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->bind(QHostAddress(from), 0)) {
        return nullptr;
    }
    socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    if (!socket->waitForConnected(2000)) {
        return nullptr;
    }
    if (!bytes.isEmpty()) {
        socket->write(bytes);
        socket->waitForBytesWritten(1000);
    }
    return socket;
}

// Whether the server closes `socket` within `ms` without a byte of answer.
bool closedWithoutAnswer(QTcpSocket& socket, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < ms) {
        socket.waitForReadyRead(50);
    }
    return socket.state() != QAbstractSocket::ConnectedState && socket.readAll().isEmpty();
}

// A keyed GET from `from`: the answer's status line, or empty when the server closed the
// connection without answering.
QByteArray keyedGetFrom(const QString& from, int port)
{
    const auto socket = halfOpen(
        from, port,
        "GET /app.js HTTP/1.1\r\nHost: skelvane\r\nCookie: " + QByteArray::fromStdString(kCookie) +
            "\r\nConnection: close\r\n\r\n");
    if (!socket) {
        return "no connection";
    }
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    while (!answer.contains("\r\n") && timer.elapsed() < 5000 &&
           socket->state() == QAbstractSocket::ConnectedState) {
        socket->waitForReadyRead(50);
        answer += socket->readAll();
    }
    answer += socket->readAll();
    return answer.left(answer.indexOf("\r\n"));
}

// Connections that send a request line and never the end of their head, from 125 loopback
// addresses (127.0.0.2 and up, four or so each), kept `population` strong for `duration`: each
// lives from half a second to three, then its place goes to a new one. On a thread of its own.
class HalfOpenChurn
{
public:
    HalfOpenChurn(int port, int population, std::chrono::milliseconds duration)
        : m_thread([this, port, population, duration] { run(port, population, duration); })
    {}
    ~HalfOpenChurn() { m_thread.join(); }
    HalfOpenChurn(const HalfOpenChurn&) = delete;
    HalfOpenChurn& operator=(const HalfOpenChurn&) = delete;

    int open() const { return m_open; }
    int made() const { return m_made; }
    bool running() const { return !m_done; }

private:
    void run(int port, int population, std::chrono::milliseconds duration)
    {
        using Clock = std::chrono::steady_clock;
        struct Entry
        {
            std::unique_ptr<QTcpSocket> socket;
            Clock::time_point until;
        };
        std::deque<Entry> live;
        const auto end = Clock::now() + duration;
        int n = 0;
        while (Clock::now() < end) {
            const auto now = Clock::now();
            std::erase_if(live, [now](const Entry& e) { return e.until <= now; });
            while (static_cast<int>(live.size()) < population && Clock::now() < end) {
                const QString from = QStringLiteral("127.0.0.%1").arg(2 + n % 125);
                auto socket = halfOpen(from, port, "GET / HTTP/1.1\r\nHost: skelvane\r\n");
                // Spread, so that they never all go at once.
                const auto lifetime = std::chrono::milliseconds(500 + (n * 397) % 2500);
                ++n;
                if (socket) {
                    live.push_back({std::move(socket), Clock::now() + lifetime});
                    ++m_made;
                }
                m_open = static_cast<int>(live.size());
            }
            m_open = static_cast<int>(live.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        live.clear();
        m_open = 0;
        m_done = true;
    }

    std::atomic<int> m_open{0};
    std::atomic<int> m_made{0};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

} // namespace

class TestWebServer : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StreamHub> m_hub;
    std::unique_ptr<WebServer> m_server;
    std::vector<TileRequest> m_tileRequests;
    std::mutex m_tileMutex;

    void startServer(int maxStreams = 24)
    {
        m_server.reset();
        m_hub = std::make_unique<StreamHub>(maxStreams);
        WebServer::Options options;
        options.address = "127.0.0.1";
        options.key = kKey;
        options.maxStreams = maxStreams;
        options.keepAlive = std::chrono::milliseconds(200);
        WebServer::Files files;
        files["/"] = {"<html>the page</html>", "text/html"};
        files["/app.js"] = {"let x = 1;", "text/javascript"};
        files["/icons/05.png"] = {iconPng(), "image/png"};
        m_server = std::make_unique<WebServer>(
            options, *m_hub, files,
            [this](const TileRequest& r) -> std::optional<WebFile> {
                const std::lock_guard lock(m_tileMutex);
                m_tileRequests.push_back(r);
                if (r.source != "osm") {
                    return std::nullopt;
                }
                return WebFile{"tile " + std::to_string(r.z) + "/" + std::to_string(r.x) + "/" +
                                   std::to_string(r.y),
                               "image/png"};
            },
            [](const std::string& id) -> std::optional<std::string> {
                if (id != "t:AFR1") {
                    return std::nullopt;
                }
                return std::string(R"({"title":"AFR1","rows":[]})");
            });
        std::string error;
        QVERIFY2(m_server->start(&error), error.c_str());
        QVERIFY(m_server->port() > 0);
    }

private slots:
    void init() { startServer(); }
    void cleanup()
    {
        m_server.reset();
        m_hub.reset();
        m_tileRequests.clear();
    }

    void withoutTheKeyNothingAtAll_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("cookie");
        const QString wrong =
            QStringLiteral("skelvane_key=") + QString::fromStdString(kKey).left(31) + u'x';
        QTest::newRow("page") << "/"
                              << "";
        QTest::newRow("script") << "/app.js"
                                << "";
        QTest::newRow("stream") << "/events"
                                << "";
        QTest::newRow("tile") << "/tiles/osm/3/4/2"
                              << "";
        QTest::newRow("unknown path") << "/nothing"
                                      << "";
        QTest::newRow("details") << "/details?id=t:AFR1"
                                 << "";
        QTest::newRow("a recoloured icon") << "/icons/05-ff8000.png"
                                           << "";
        QTest::newRow("page, wrong cookie") << "/" << wrong;
        QTest::newRow("stream, wrong cookie") << "/events" << wrong;
        QTest::newRow("wrong key in address") << "/?key=0123"
                                              << "";
        QTest::newRow("wrong key in address, good cookie")
            << "/?key=0123" << QString::fromStdString(kCookie);
    }
    void withoutTheKeyNothingAtAll()
    {
        QFETCH(QString, path);
        QFETCH(QString, cookie);
        httplib::Client client("127.0.0.1", m_server->port());
        httplib::Headers headers;
        if (!cookie.isEmpty()) {
            headers.emplace("Cookie", cookie.toStdString());
        }
        const auto res = client.Get(path.toStdString(), headers);
        QVERIFY(res);
        QCOMPARE(res->status, 401);
        QVERIFY(res->body.empty());
        QVERIFY(!res->has_header("Set-Cookie"));
        const std::lock_guard lock(m_tileMutex);
        QVERIFY(m_tileRequests.empty()); // refused before anything is looked at
    }

    void keyInAddressBecomesACookie()
    {
        httplib::Client client("127.0.0.1", m_server->port());
        const auto res = client.Get("/?key=" + kKey);
        QVERIFY(res);
        QCOMPARE(res->status, 303);
        QCOMPARE(res->get_header_value("Location"), std::string("/"));
        const QString cookie = QString::fromStdString(res->get_header_value("Set-Cookie"));
        QVERIFY(cookie.startsWith(QString::fromStdString(kCookie + ";")));
        QVERIFY(cookie.contains(QStringLiteral("HttpOnly")));
        QVERIFY(cookie.contains(QStringLiteral("SameSite=Strict")));

        const auto page = client.Get("/", {{"Cookie", kCookie}});
        QVERIFY(page);
        QCOMPARE(page->status, 200);
        QCOMPARE(page->body, std::string("<html>the page</html>"));
        QVERIFY(page->get_header_value("Content-Type").rfind("text/html", 0) == 0);
        QCOMPARE(page->get_header_value("X-Content-Type-Options"), std::string("nosniff"));
    }

    void tilesByCookie_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::newRow("a tile") << "/tiles/osm/3/4/2" << 200 << "tile 3/4/2";
        QTest::newRow("the last column") << "/tiles/osm/3/7/7" << 200 << "tile 3/7/7";
        QTest::newRow("column beyond the zoom") << "/tiles/osm/3/8/2" << 404 << "";
        QTest::newRow("zoom beyond 22") << "/tiles/osm/23/0/0" << 404 << "";
        QTest::newRow("another source") << "/tiles/GGL-SAT/3/4/2" << 404 << "";
        QTest::newRow("not a number") << "/tiles/osm/3/x/2" << 404 << "";
    }
    void tilesByCookie()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, body);
        httplib::Client client("127.0.0.1", m_server->port());
        const auto res = client.Get(path.toStdString(), {{"Cookie", kCookie}});
        QVERIFY(res);
        QCOMPARE(res->status, status);
        if (status == 200) {
            QCOMPARE(QString::fromStdString(res->body), body);
            QCOMPARE(res->get_header_value("Content-Type"), std::string("image/png"));
        }
    }

    // The icon as a flat marker of that colour: the main colour becomes it, darker and lighter
    // details stay darker and lighter, transparency stays.
    void recolouredIcons()
    {
        httplib::Client client("127.0.0.1", m_server->port());
        const auto res = client.Get("/icons/05-ff8000.png", {{"Cookie", kCookie}});
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        QCOMPARE(res->get_header_value("Content-Type"), std::string("image/png"));
        const QImage image = QImage::fromData(QByteArray::fromStdString(res->body), "PNG")
                                 .convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(8, 8));
        QCOMPARE(image.pixel(3, 4), qRgb(255, 128, 0));
        QCOMPARE(image.pixel(0, 0), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(7, 7), qRgb(255, 255, 255));
        QCOMPARE(qAlpha(image.pixel(7, 0)), 0);
        // Asked again: the same file.
        const auto again = client.Get("/icons/05-ff8000.png", {{"Cookie", kCookie}});
        QVERIFY(again);
        QCOMPARE(again->body, res->body);
        // The untinted icon is the file itself.
        const auto plain = client.Get("/icons/05.png", {{"Cookie", kCookie}});
        QVERIFY(plain);
        QCOMPARE(plain->body, iconPng());
        for (const char* path :
             {"/icons/06-ff8000.png", "/icons/05-FF8000.png", "/icons/05-ff80.png",
              "/icons/05-ff8000x.png", "/icons/5-ff8000.png"}) {
            const auto refused = client.Get(path, {{"Cookie", kCookie}});
            QVERIFY(refused);
            QCOMPARE(refused->status, 404);
        }
    }

    void detailsByCookie()
    {
        httplib::Client client("127.0.0.1", m_server->port());
        const auto known = client.Get("/details?id=t%3AAFR1", {{"Cookie", kCookie}});
        QVERIFY(known);
        QCOMPARE(known->status, 200);
        QCOMPARE(known->body, std::string(R"({"title":"AFR1","rows":[]})"));
        QCOMPARE(known->get_header_value("Content-Type"), std::string("application/json"));
        for (const char* path : {"/details?id=t%3AOTHER", "/details"}) {
            const auto unknown = client.Get(path, {{"Cookie", kCookie}});
            QVERIFY(unknown);
            QCOMPARE(unknown->status, 404);
        }
    }

    void newKeyEndsTheStreamsOfTheOldOne()
    {
        const Publisher publisher(*m_hub, std::chrono::milliseconds(50));
        std::atomic<int> chunks{0};
        std::atomic<bool> ended{false};
        std::atomic<bool> quit{false};
        // Joined however the test ends; a stream that goes on is left at its next chunk.
        struct Joined
        {
            std::thread thread;
            std::atomic<bool>& quit;
            ~Joined()
            {
                quit = true;
                thread.join();
            }
        } reader{std::thread([this, &chunks, &ended, &quit] {
                     httplib::Client client("127.0.0.1", m_server->port());
                     client.set_read_timeout(10, 0);
                     client.Get("/events", {{"Cookie", kCookie}},
                                [&chunks, &quit](const char*, std::size_t) {
                                    ++chunks;
                                    return !quit;
                                });
                     ended = true;
                 }),
                 quit};
        QTRY_VERIFY(chunks >= 2); // the stream is flowing
        const std::string newKey = "0123456789abcdef0123456789abcdef";
        m_server->setKey(newKey);
        QCOMPARE(m_server->key(), newKey);
        QTRY_VERIFY_WITH_TIMEOUT(ended, 5000);

        httplib::Client client("127.0.0.1", m_server->port());
        const auto oldCookie = client.Get("/app.js", {{"Cookie", kCookie}});
        QVERIFY(oldCookie);
        QCOMPARE(oldCookie->status, 401);
        const auto oldAddress = client.Get("/?key=" + kKey);
        QVERIFY(oldAddress);
        QCOMPARE(oldAddress->status, 401);
        const auto fresh = client.Get("/?key=" + newKey);
        QVERIFY(fresh);
        QCOMPARE(fresh->status, 303);
        QCOMPARE(fresh->get_header_value("Set-Cookie").rfind("skelvane_key=" + newKey + ";", 0),
                 0u);
        // Streams opened with the new key flow as before.
        int status = 0;
        const std::vector<std::string> events =
            readEvents(m_server->port(), 2, &status, "skelvane_key=" + newKey);
        QCOMPARE(status, 200);
        QCOMPARE(events.size(), 2u);
    }

    void streamStartsWholeThenChanges()
    {
        // Each second is published once the browser has the one before, so that it never
        // falls behind: after the first message, changes only.
        Stepper stepper(*m_hub);
        const StreamReader browser(m_server->port());
        const auto seq = [&](std::size_t i) {
            return std::uint64_t(parseEvent(browser.event(i)).value("seq").toInt());
        };
        // The browser waits for a state newer than the one it came in on: a second each
        // 200 ms until its first message, which is whole. Those seconds come faster than a
        // loaded machine may send them; once the last one has reached the browser, each next
        // one waits for the one before.
        std::uint64_t published = 0;
        for (int i = 0; i < 50 && browser.count() == 0; ++i) {
            published = stepper.publish();
            QTest::qWait(200);
        }
        QTRY_VERIFY(browser.count() > 0 && seq(browser.count() - 1) == published);
        const QJsonObject first = parseEvent(browser.event(0));
        QCOMPARE(first.value("full").toBool(), true);
        QCOMPARE(first.value("set").toObject().keys(), QStringList({"own", "t:A"}));
        // Event i is the change from event i - 1: only "own" moves (sent whole: its one field
        // changed).
        const auto changeAfterPrevious = [&](std::size_t i) {
            const QJsonObject next = parseEvent(browser.event(i));
            return !next.isEmpty() && !next.contains("full") && seq(i) == seq(i - 1) + 1 &&
                   next.value("set").toObject().keys() == QStringList({"own"});
        };
        for (int step = 0; step < 3; ++step) {
            const std::size_t i = browser.count();
            published = stepper.publish();
            QTRY_COMPARE(browser.count(), i + 1);
            QCOMPARE(seq(i), published);
            QVERIFY2(changeAfterPrevious(i), browser.event(i).c_str());
        }

        // A second the browser never got: the whole state again, then changes as before.
        std::size_t i = browser.count();
        stepper.skip();
        published = stepper.publish();
        QTRY_COMPARE(browser.count(), i + 1);
        const QJsonObject whole = parseEvent(browser.event(i));
        QCOMPARE(whole.value("full").toBool(), true);
        QCOMPARE(seq(i), published);
        QCOMPARE(whole.value("set").toObject().keys(), QStringList({"own", "t:A"}));
        ++i;
        published = stepper.publish();
        QTRY_COMPARE(browser.count(), i + 1);
        QCOMPARE(seq(i), published);
        QVERIFY2(changeAfterPrevious(i), browser.event(i).c_str());
    }

    void newBrowserWaitsForAFreshState()
    {
        // A state published before the browser came is not what it starts from.
        Snapshot old;
        old.entities = {{"stale", "{}"}};
        StateDiffer differ;
        StateDiffer::Step step = differ.advance(std::move(old));
        m_hub->publish({step.sequence, step.snapshot, step.diff});
        const Publisher publisher(*m_hub, std::chrono::milliseconds(100));
        const std::vector<std::string> events = readEvents(m_server->port(), 1);
        QCOMPARE(events.size(), 1u);
        QVERIFY(!parseEvent(events[0]).value("set").toObject().contains("stale"));
    }

    void streamsAreBounded()
    {
        startServer(1);
        const Publisher publisher(*m_hub, std::chrono::milliseconds(50));
        std::atomic<bool> firstOpen{false};
        std::thread first([this, &firstOpen] {
            httplib::Client client("127.0.0.1", m_server->port());
            client.set_read_timeout(10, 0);
            int seen = 0;
            client.Get(
                "/events", {{"Cookie", kCookie}}, [](const httplib::Response&) { return true; },
                [&](const char*, std::size_t) {
                    firstOpen = true;
                    return ++seen < 40; // about two seconds of the publisher
                });
        });
        QTRY_VERIFY_WITH_TIMEOUT(firstOpen.load(), 5000);
        int status = 0;
        readEvents(m_server->port(), 1, &status);
        QCOMPARE(status, 503);
        first.join();
        // The first browser gone, its place is free again.
        QTRY_COMPARE_WITH_TIMEOUT(m_hub->streams(), 0, 5000);
        QCOMPARE(readEvents(m_server->port(), 1).size(), 1u);
    }

    // A request head must come whole within its deadline (about two seconds): a request line
    // alone, or nothing at all, is closed without an answer well before any read timeout.
    void unfinishedHeadsAreClosed_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("a request line") << QByteArray("GET / HTTP/1.1\r\n");
        QTest::newRow("headers without their end")
            << QByteArray("GET /app.js HTTP/1.1\r\nHost: skelvane\r\nCookie: ") +
                   QByteArray::fromStdString(kCookie) + "\r\n";
        QTest::newRow("nothing") << QByteArray();
    }
    void unfinishedHeadsAreClosed()
    {
        QFETCH(QByteArray, sent);
        const auto socket = halfOpen(QStringLiteral("127.0.0.1"), m_server->port(), sent);
        QVERIFY(socket);
        QVERIFY(closedWithoutAnswer(*socket, 4000));
    }

    // Beyond eight connections from one address that have not shown the key, the next is
    // closed unanswered, even with a whole keyed request; other addresses are served meanwhile,
    // and the address is served again once its connections are gone.
    void connectionsPerAddressAreBounded()
    {
        const QString crowded = QStringLiteral("127.0.0.200");
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 8; ++i) {
            held.push_back(halfOpen(crowded, m_server->port(), "GET / HTTP/1.1\r\n"));
            QVERIFY2(held.back(), "127.0.0.2 and up must be usable loopback addresses here");
        }
        QCOMPARE(keyedGetFrom(crowded, m_server->port()), QByteArray());
        QCOMPARE(keyedGetFrom(QStringLiteral("127.0.0.201"), m_server->port()),
                 QByteArray("HTTP/1.1 200 OK"));
        held.clear();
        QTRY_COMPARE_WITH_TIMEOUT(keyedGetFrom(crowded, m_server->port()),
                                  QByteArray("HTTP/1.1 200 OK"), 3000);
    }

    // Five hundred connections that never finish their head, coming and going from 125
    // addresses, while a browser with the key asks for a file every few hundred milliseconds:
    // each answered within a second.
    void halfOpenConnectionsNeverHoldUpTheKey()
    {
        constexpr int kPopulation = 500;
        const HalfOpenChurn churn(m_server->port(), kPopulation, std::chrono::seconds(7));
        QTRY_VERIFY_WITH_TIMEOUT(churn.open() >= kPopulation * 9 / 10, 10000);
        std::vector<qint64> waits;
        int statusNot200 = 0;
        int populationAtAsk = kPopulation;
        while (churn.running() && waits.size() < 15) {
            populationAtAsk = std::min(populationAtAsk, churn.open());
            httplib::Client client("127.0.0.1", m_server->port());
            client.set_connection_timeout(30, 0);
            client.set_read_timeout(30, 0);
            QElapsedTimer timer;
            timer.start();
            const auto res = client.Get("/app.js", {{"Cookie", kCookie}});
            waits.push_back(timer.elapsed());
            if (!res || res->status != 200) {
                ++statusNot200;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        const qint64 longest = waits.empty() ? -1 : *std::max_element(waits.begin(), waits.end());
        qInfo("%d keyed requests beside %d or more half-open connections (%d made in all): "
              "longest wait %lld ms",
              int(waits.size()), populationAtAsk, churn.made(), longest);
        QVERIFY(waits.size() >= 5);
        // However loaded the machine, hundreds at once: the point of the test.
        QVERIFY(populationAtAsk >= kPopulation * 6 / 10);
        QCOMPARE(statusNot200, 0);
        QVERIFY2(longest < 1000, qPrintable(QStringLiteral("waited %1 ms").arg(longest)));
    }

    // start() returns listening, without waiting for a thread of the server to run: a request
    // sent at once is answered, a stop at once ends it and frees the port, and an address
    // already taken fails with its reason.
    void startsWithoutWaiting()
    {
        const int port = m_server->port();
        QCOMPARE(keyedGetFrom(QStringLiteral("127.0.0.1"), port), QByteArray("HTTP/1.1 200 OK"));
        for (int round = 0; round < 20; ++round) {
            m_server->stop();
            QTcpServer probe;
            QVERIFY2(probe.listen(QHostAddress::LocalHost, static_cast<quint16>(port)),
                     "the port is free once stopped");
            probe.close();
            WebServer::Options options;
            options.address = "127.0.0.1";
            options.port = port;
            options.key = kKey;
            m_server = std::make_unique<WebServer>(options, *m_hub, WebServer::Files{},
                                                   WebServer::TileProvider{});
            std::string error;
            QVERIFY2(m_server->start(&error), error.c_str());
            QCOMPARE(m_server->port(), port);
        }
        // A request sent right after the last start: no 200 (no files), but an answer.
        QCOMPARE(keyedGetFrom(QStringLiteral("127.0.0.1"), port),
                 QByteArray("HTTP/1.1 404 Not Found"));

        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
        WebServer::Options options;
        options.address = "127.0.0.1";
        options.port = taken.serverPort();
        options.key = kKey;
        WebServer refused(options, *m_hub, WebServer::Files{}, WebServer::TileProvider{});
        std::string error;
        QVERIFY(!refused.start(&error));
        QVERIFY2(
            error.rfind("cannot listen on 127.0.0.1 port " + std::to_string(taken.serverPort()),
                        0) == 0,
            error.c_str());
        QCOMPARE(refused.port(), 0);
    }

    void stopEndsOpenStreams()
    {
        const Publisher publisher(*m_hub, std::chrono::milliseconds(50));
        std::atomic<bool> open{false};
        std::atomic<bool> ended{false};
        std::thread browser([this, &open, &ended] {
            httplib::Client client("127.0.0.1", m_server->port());
            client.set_read_timeout(30, 0);
            client.Get(
                "/events", {{"Cookie", kCookie}}, [](const httplib::Response&) { return true; },
                [&](const char*, std::size_t) {
                    open = true;
                    return true;
                });
            ended = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(open.load(), 5000);
        QElapsedTimer timer;
        timer.start();
        m_server->stop();
        QVERIFY(timer.elapsed() < 5000);
        QTRY_VERIFY_WITH_TIMEOUT(ended.load(), 5000);
        browser.join();
    }
};

QTEST_GUILESS_MAIN(TestWebServer)
#include "tst_web_server.moc"

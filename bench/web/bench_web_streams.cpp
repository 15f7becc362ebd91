// The web view's cost on the application's (UI) thread for one second, with browsers connected:
// the real application core and web view on loopback, and that many live streams read by
// cpp-httplib clients on threads of their own, as browsers would. Each iteration is one second
// of the web view: every aircraft moves (a tenth turns), then the second's work on the UI
// thread is timed (its CPU time is the UI thread's alone); before the next one, every stream
// has received that second's message. 300 airports beside the aircraft. Counters: the bytes each
// stream received per second.

#include "WebBenchScene.h"

#include "skelvane/app/Application.h"
#include "skelvane/map/Map.h"
#include "skelvane/tracking/TrackingTables.h"
#include "skelvane/web/WebView.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace skelvane;

namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef";

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// One browser: reads /events until told to stop, counting messages and bytes.
class Stream
{
public:
    explicit Stream(int port)
        : m_thread([this, port] { run(port); })
    {}
    ~Stream()
    {
        m_stop = true;
        m_thread.join();
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Waits until `count` messages have arrived (false after 10 s).
    bool waitFor(std::uint64_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_arrived.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return m_messages >= count; });
    }
    std::uint64_t messages() const
    {
        const std::lock_guard lock(m_mutex);
        return m_messages;
    }
    std::uint64_t bytes() const { return m_bytes.load(); }

private:
    void run(int port)
    {
        while (!m_stop) {
            httplib::Client client("127.0.0.1", port);
            m_tail = "\n"; // the stream starts with a message
            client.set_read_timeout(std::chrono::seconds(3));
            client.Get(
                "/events", {{"Cookie", "skelvane_key=" + kKey}},
                [](const httplib::Response&) { return true; },
                [this](const char* data, std::size_t length) {
                    m_bytes += length;
                    // A message is a "data:" line and an empty line; the prefix may be cut
                    // between two reads, so the end of the last read is looked at again.
                    m_tail.append(data, length);
                    std::uint64_t found = 0;
                    for (std::size_t at = m_tail.find("\ndata:"); at != std::string::npos;
                         at = m_tail.find("\ndata:", at + 6)) {
                        ++found;
                    }
                    m_tail.erase(0, m_tail.size() > 5 ? m_tail.size() - 5 : 0);
                    if (found > 0) {
                        const std::lock_guard lock(m_mutex);
                        m_messages += found;
                        m_arrived.notify_all();
                    }
                    return !m_stop.load();
                });
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_bytes{0};
    std::string m_tail; // the reading thread's
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::uint64_t m_messages = 0;
    std::thread m_thread;
};

void BM_WebSecondOnUiThread(benchmark::State& state)
{
    const int aircraft = static_cast<int>(state.range(0));
    const int browsers = static_cast<int>(state.range(1));
    QTemporaryDir dir;
    const int port = freePort();
    {
        QFile ini(QDir(dir.path()).filePath(QStringLiteral("param.ini")));
        if (!ini.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write param.ini");
            return;
        }
        ini.write(QStringLiteral("[WEB]\r\nEnabled=1\r\nAddress=127.0.0.1\r\nPort=%1\r\nKey=%2\r\n")
                      .arg(port)
                      .arg(QString::fromStdString(kKey))
                      .toUtf8());
    }
    app::ApplicationOptions options;
    options.programDir = dir.path();
    options.tileCacheFolder = QDir(dir.path()).filePath(QStringLiteral("cache"));
    options.environment = QProcessEnvironment();
    app::Application core(std::move(options));
    core.start();
    map::Map& map = core.map();
    tracking::TrackingTables& tables = core.tables();
    bench::addWebScene(tables, map, core.clock(), aircraft);

    web::WebView view(core);
    if (!view.start()) {
        state.SkipWithError("the web view did not start");
        return;
    }
    std::vector<std::unique_ptr<Stream>> streams;
    for (int i = 0; i < browsers; ++i) {
        streams.push_back(std::make_unique<Stream>(port));
    }
    // Every stream in place before the first second (a stream counts once its request is in).
    const auto tick = [&view] { QMetaObject::invokeMethod(&view, "tick", Qt::DirectConnection); };
    const auto everyStreamHas = [&streams](std::uint64_t count) {
        for (const auto& s : streams) {
            if (!s->waitFor(count)) {
                return false;
            }
        }
        return true;
    };
    for (int tries = 0; tries < 50; ++tries) {
        tick();
        QThread::msleep(100);
        QCoreApplication::processEvents();
        bool all = true;
        for (const auto& s : streams) {
            all = all && s->messages() >= 1;
        }
        if (all) {
            break;
        }
    }
    if (!everyStreamHas(1)) {
        state.SkipWithError("not every stream got the first message");
        return;
    }
    std::uint64_t expected = 1;
    std::uint64_t bytesBefore = 0;
    for (const auto& s : streams) {
        bytesBefore += s->bytes();
    }
    int second = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++second;
        bench::moveWebScene(tables, map, second);
        state.ResumeTiming();
        tick();
        state.PauseTiming();
        ++expected;
        if (!everyStreamHas(expected)) {
            state.SkipWithError("a stream missed a second");
            break;
        }
        // The encoding thread marks itself done just after the streams were woken.
        QThread::msleep(20);
        state.ResumeTiming();
    }
    std::uint64_t bytes = 0;
    for (const auto& s : streams) {
        bytes += s->bytes();
    }
    const double seconds = static_cast<double>(expected - 1);
    state.counters["browsers"] = browsers;
    state.counters["bytes_per_stream_second"] =
        seconds > 0 ? static_cast<double>(bytes - bytesBefore) / seconds / browsers : 0;
    streams.clear();
}
BENCHMARK(BM_WebSecondOnUiThread)
    ->ArgsProduct({{66, 2000}, {1, 5}})
    ->ArgNames({"aircraft", "browsers"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

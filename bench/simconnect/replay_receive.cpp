// Our side of the decoding comparison with node-simconnect, measured the way node-simconnect
// is: the network client receives a stream the emulator replays as fast as it can
// (skelvane-sim --replay FILE --replay-fast) over a loopback socket, frames, checks and
// dispatches every record and reads a number from each data block; the result is the records
// per CPU-second of this whole process, from the first data record until the stream has been
// quiet for a second.
//   bench_simconnect_replay PORT  ->  {"records": N, "cpuSeconds": S, "recordsPerCpuSecond": R}
#include "skelvane/simconnect/DataDefinition.h"
#include "skelvane/simconnect/NetClient.h"
#include "skelvane/simconnect/SimData.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

using namespace skelvane::simconnect;

namespace {

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Receiver final : ClientListener
{
    explicit Receiver(Client& c)
        : client(c)
    {
        client.setListener(this);
    }

    void messagesPending() override { (void)client.callDispatch(&Receiver::onRecord, this); }
    void connectionLost(const std::string& reason) override
    {
        std::fprintf(stderr, "link lost: %s\n", reason.c_str());
        lost = true;
    }

    static void onRecord(const SIMCONNECT_RECV* pData, DWORD cbData, void* pContext)
    {
        auto* self = static_cast<Receiver*>(pContext);
        if (pData->dwID != SIMCONNECT_RECV_ID_SIMOBJECT_DATA &&
            pData->dwID != SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE) {
            return;
        }
        if (self->records == 0) {
            self->cpuAtStart = processCpuSeconds();
        }
        // Touch the data as a reader would.
        if (const auto block = SIMDATA_STRUCT::fromRecord(pData, cbData)) {
            self->sum += block->planeLatitude();
        }
        ++self->records;
        self->sinceLast.start();
    }

    Client& client;
    std::size_t records = 0;
    double cpuAtStart = 0;
    double sum = 0;
    QElapsedTimer sinceLast;
    bool lost = false;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_simconnect_replay PORT\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString cfg = dir.filePath(QStringLiteral("SimConnect.cfg"));
    QFile file(cfg);
    if (!file.open(QIODevice::WriteOnly)) {
        return 1;
    }
    file.write(QStringLiteral("[SimConnect]\nProtocol=Ipv4\nAddress=127.0.0.1\nPort=%1\n")
                   .arg(QString::fromLocal8Bit(argv[1]))
                   .toUtf8());
    file.close();

    NetClient client(cfg);
    Receiver receiver(client);
    if (!client.open(kClientName).ok()) {
        return 1;
    }
    QTimer idle;
    idle.setInterval(100);
    QObject::connect(&idle, &QTimer::timeout, &app, [&] {
        if (receiver.lost || (receiver.records > 0 && receiver.sinceLast.elapsed() >= 1000)) {
            app.quit();
        }
    });
    idle.start();
    QTimer::singleShot(120000, &app, [&] {
        std::fprintf(stderr, "timed out\n");
        app.exit(1);
    });
    const int code = QCoreApplication::exec();
    if (code != 0 || receiver.records == 0) {
        return 1;
    }
    const double cpu = processCpuSeconds() - receiver.cpuAtStart;
    std::printf("{\"records\": %zu, \"cpuSeconds\": %.6f, \"recordsPerCpuSecond\": %.1f}\n",
                receiver.records, cpu, double(receiver.records) / cpu);
    (void)client.close();
    return 0;
}

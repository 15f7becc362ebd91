#pragma once
// The emulator's server: listens on loopback, speaks the simulator's side of the SimConnect
// protocol to any number of clients, runs the scenario's clock and events, serves data
// requests, flight saves and the custom flight file, and records or replays record streams.
// Lives on the main thread; owns the listening socket, the sessions and the clock.

#include "Recording.h"
#include "World.h"

#include "skelvane/simconnect/ClientPackets.h"

#include "skelvane/core/Result.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace skelvane::sim {

struct SimServerOptions
{
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 0;
    QString flightFolder; // where FlightSave and the custom flight file go; empty: none
    QString recordPath;
    QString replayPath;
    bool replayFast = false; // replay without the recorded pauses
    int tickMs = 1000;       // wall time of one sim second (tests shorten it)
    // Sim frames in a sim second: frame-period requests are served on each.
    int framesPerSecond = 30;
    // Data names refused as a simulator refuses a variable it does not know (case ignored; a
    // name without an index also refuses its indexed forms).
    std::vector<std::string> refusedData;
    // A request by type replaces any earlier request of the same id, periodic ones included,
    // as the simulator is allowed to do.
    bool overwriteRequests = false;
};

class SimServer : public QObject
{
    Q_OBJECT
public:
    SimServer(World world, SimServerOptions options, QObject* parent = nullptr);
    ~SimServer() override;

    core::Result<void> start();
    quint16 port() const;
    // Sends QUIT to every client, flushes and closes them and the recording.
    void shutdown();

    double simTime() const { return m_simTime; }
    int sessionCount() const { return static_cast<int>(m_sessions.size()); }
    QString customFlightPath() const;

    // Frames run since start, paused ones included.
    std::uint64_t frames() const { return m_frames; }

signals:
    void quitRequested(); // the scenario's Quit event has been served

private:
    struct Session;

    // Runs the frames due by the wall clock since start.
    void onClock();
    // One frame: the sim clock (unless paused), each whole second's events and per-second
    // requests, then the frame requests.
    void frame();

    void onNewConnection();
    void onReadyRead(Session* session);
    void onDisconnected(Session* session);
    void handlePacket(Session& session, const std::uint8_t* data, std::size_t size);
    void handleOpen(Session& session, const simconnect::ClientPacket& packet);
    void handleAdd(Session& session, const simconnect::ClientPacket& packet);
    void handleRequest(Session& session, const simconnect::ClientPacket& packet);
    void handleRequestByType(Session& session, const simconnect::ClientPacket& packet);
    void handleSubscribe(Session& session, const simconnect::ClientPacket& packet);
    void handleFlightSave(Session& session, const simconnect::ClientPacket& packet);
    void fireEvent(SimEvent event);
    void sendEvent(const std::string& lowerName, std::uint32_t data);
    void serveRequest(Session& session, std::uint32_t requestId, bool onTick);
    void sendException(Session& session, std::uint32_t exception, std::uint32_t sendId,
                       std::uint32_t index);
    void send(Session& session, const simconnect::Bytes& records);
    void closeSession(Session& session, const char* why);
    // Prints that an opened client is gone (the demo's console shows who is connected).
    void printClosed(const Session& session);
    void startReplay(Session& session);
    void replayNext(Session& session);

    World m_world;
    SimServerOptions m_options;
    QTcpServer* m_server = nullptr;
    QTimer m_clock;
    QElapsedTimer m_clockStarted;
    std::vector<std::unique_ptr<Session>> m_sessions;
    RecordingWriter m_recording;
    std::vector<RecordedEntry> m_replay;
    std::uint32_t m_nextSerial = 1;
    std::size_t m_nextEvent = 0;
    double m_wallTime = 0.0;
    double m_simTime = 0.0;
    std::uint64_t m_frames = 0;
    std::uint64_t m_simFrames = 0;
    bool m_paused = false;
    bool m_frozen = false;
};

} // namespace skelvane::sim

/*
 * Plays the simulator side of SimConnect over TCP for the emulator. It accepts clients, frames and
 * parses their packets, and answers with records computed from a World at the current sim time.
 * Each connection is a Session holding its framer, data definitions, periodic requests and event
 * subscriptions: onReadyRead and handlePacket fill these, and a precise QTimer drives onClock,
 * frame and serveRequest along with the scenario's timed events. Every outgoing byte goes through
 * send, which also copies each record to the recording when one is open. With a replay, opened
 * clients instead receive the recorded records after their own OPEN, and their other requests are
 * dropped. Pause, freeze and sim time are shared by all sessions.
 */
#include "SimServer.h"

#include "FltWriter.h"

#include "skelvane/core/Geo.h"
#include "skelvane/core/Text8.h"
#include "skelvane/simconnect/ClientPackets.h"
#include "skelvane/simconnect/Framer.h"
#include "skelvane/simconnect/RecordCodec.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <map>

namespace skelvane::sim {

using namespace skelvane::simconnect;

namespace {

// The simulator's identity in OPEN records.
constexpr AppVersion kApplicationVersion{11, 0, 282174, 999};
constexpr AppVersion kSimConnectVersion{11, 0, 62651, 3};
constexpr const char* kApplicationName = "KittyHawk";
constexpr int kQuietAfterOpenMs = 250;

// Whether `name`, as a client added it, is one of `refused`: the same name, or its indexed form
// when the refusal names no index.
bool isRefused(const std::vector<std::string>& refused, std::string_view name)
{
    // The comparison is ASCII case-insensitive, and `base` cuts at the first ':'. So a refusal
    // "NAME" matches both "name" and "Name:1", while a refusal "NAME:1" matches only "name:1".
    const std::string full = core::asciiLower(name);
    const std::string base = full.substr(0, full.find(':'));
    for (const std::string& r : refused) {
        const std::string lower = core::asciiLower(r);
        if (lower == full || lower == base) {
            return true;
        }
    }
    return false;
}

// A flight-save name from a client must stay inside the flight folder.
bool isPlainFileName(const std::string& name)
{
    // Rejects empty names, the dot entries, and any '/', '\\' or ':', so the path built from the
    // name cannot point outside the flight folder or at a drive prefix.
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    return name.find_first_of("/\\:") == std::string::npos;
}

} // namespace

struct SimServer::Session
{
    // One periodic or one-shot data request. `periods` counts the ticks it has seen and `sent`
    // counts the records actually sent, which is what `limit` is checked against.
    struct Request
    {
        std::uint32_t defineId = 0, objectId = 0, period = 0, flags = 0, origin = 0, interval = 0,
                      limit = 0;
        std::uint64_t periods = 0, sent = 0;
        // In tagged mode this holds every value encoded untagged and back to back, so each value
        // can be compared at its offset.
        Bytes lastData; // for CHANGED
    };

    QTcpSocket* socket = nullptr;
    // Numbers the connection in console lines and is the connection key in the recording.
    std::uint32_t serial = 0;
    Framer framer{kPacketHeaderSize};
    bool opened = false;
    // Once set, send drops everything and incoming bytes are discarded. The session stays in
    // m_sessions until its socket's disconnected signal removes it.
    bool closing = false;
    std::string clientName; // as the client's Open gave it
    // Zero until a successful Open; sendException falls back to kProtocolKittyHawk while it is
    // zero.
    std::uint32_t protocol = 0;
    // Invalid before Open, so records sent earlier are recorded at 0 ms. Replay timing is measured
    // from this same start.
    QElapsedTimer sinceOpen;
    std::map<std::uint32_t, std::vector<DefinedDatum>> definitions;
    std::map<std::uint32_t, Request> requests;
    std::multimap<std::string, std::uint32_t>
        subscriptions; // lower-case event name -> client event id
    std::size_t replayIndex = 0;
    QTimer replayTimer;
};

SimServer::SimServer(World world, SimServerOptions options, QObject* parent)
    : QObject(parent)
    , m_world(std::move(world))
    , m_options(std::move(options))
{
    // Clamping keeps the divisions in onClock, frame and the interval below from ever dividing by
    // zero.
    m_options.framesPerSecond = std::max(1, m_options.framesPerSecond);
    m_options.tickMs = std::max(1, m_options.tickMs);
    m_clock.setTimerType(Qt::PreciseTimer);
    // tickMs is the wall time of one sim second. For example, 1000 ms at 30 frames per second
    // gives a 33 ms timer; onClock counts frames from elapsed time, so the rounded interval does
    // not drift.
    m_clock.setInterval(std::max(1, m_options.tickMs / m_options.framesPerSecond));
    connect(&m_clock, &QTimer::timeout, this, &SimServer::onClock);
}

SimServer::~SimServer()
{
    // shutdown also runs on Quit. A second call finds no sessions left and an already closed
    // server.
    shutdown();
}

core::Result<void> SimServer::start()
{
    // The replay is read before listening, so a bad replay file fails start() without opening a
    // port. Only the entries chosen by firstConnection are kept.
    if (!m_options.replayPath.isEmpty()) {
        auto entries = readRecording(m_options.replayPath);
        if (!entries) {
            return core::Error{entries.error()};
        }
        m_replay = firstConnection(entries.value());
    }
    if (!m_options.recordPath.isEmpty()) {
        if (auto ok = m_recording.open(m_options.recordPath); !ok) {
            return ok;
        }
    }
    m_server = new QTcpServer(this);
    if (!m_server->listen(m_options.address, m_options.port)) {
        return core::Error{"cannot listen on " + m_options.address.toString().toStdString() + ":" +
                           std::to_string(m_options.port) + ": " +
                           m_server->errorString().toStdString()};
    }
    connect(m_server, &QTcpServer::newConnection, this, &SimServer::onNewConnection);
    // The frame clock starts only once listening has succeeded, and m_clockStarted anchors
    // onClock's frame count.
    m_clockStarted.start();
    m_clock.start();
    return {};
}

quint16 SimServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QString SimServer::customFlightPath() const
{
    if (m_options.flightFolder.isEmpty()) {
        return {};
    }
    return QDir(m_options.flightFolder)
        .filePath(QStringLiteral("MISSIONS/Custom/CustomFlight/CustomFlight.FLT"));
}

void SimServer::shutdown()
{
    m_clock.stop();
    for (auto& session : m_sessions) {
        // QUIT goes out before `closing` is set, because send drops everything once a session is
        // closing.
        if (session->opened && !session->closing) {
            send(*session, encodeQuitRecord(session->protocol));
        }
        session->closing = true;
        session->replayTimer.stop();
        printClosed(*session);
        session->socket->flush();
        // Waits up to a second so the QUIT and any pending records leave before close.
        session->socket->waitForBytesWritten(1000);
        // Cut from this object first, so close() does not trigger onDisconnected for a session
        // that clear() is about to destroy.
        session->socket->disconnect(this);
        session->socket->close();
        session->socket->deleteLater();
    }
    m_sessions.clear();
    m_recording.flush();
    if (m_server) {
        m_server->close();
    }
}

void SimServer::onNewConnection()
{
    // Takes every pending connection in one call, since a single newConnection signal can stand
    // for several.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto session = std::make_unique<Session>();
        session->socket = socket;
        session->serial = m_nextSerial++;
        Session* s = session.get();
        // The lambdas capture the raw Session pointer; the unique_ptr in m_sessions owns it.
        connect(socket, &QTcpSocket::readyRead, this, [this, s] { onReadyRead(s); });
        connect(socket, &QTcpSocket::disconnected, this, [this, s] { onDisconnected(s); });
        connect(&session->replayTimer, &QTimer::timeout, this, [this, s] { replayNext(*s); });
        // replayNext restarts the timer itself with the wait until the next recorded entry.
        session->replayTimer.setSingleShot(true);
        m_sessions.push_back(std::move(session));
    }
}

void SimServer::onDisconnected(Session* session)
{
    // Ends every periodic request of that client with it.
    const auto it = std::find_if(m_sessions.begin(), m_sessions.end(),
                                 [session](const auto& s) { return s.get() == session; });
    // A disconnect for a session that is already gone, for example one cleared by shutdown, does
    // nothing.
    if (it == m_sessions.end()) {
        return;
    }
    printClosed(**it);
    (*it)->socket->deleteLater();
    m_sessions.erase(it);
}

void SimServer::printClosed(const Session& session)
{
    if (!session.opened) {
        return;
    }
    std::printf("client %u closed: %s\n", session.serial, session.clientName.c_str());
    std::fflush(stdout);
}

void SimServer::closeSession(Session& session, const char* why)
{
    // disconnectFromHost lets bytes already written go out before closing, so an exception sent
    // just before still reaches the client. The session is removed later by onDisconnected.
    std::fprintf(stderr, "skelvane-sim: closing client %u: %s\n", session.serial, why);
    session.closing = true;
    session.socket->disconnectFromHost();
}

void SimServer::onReadyRead(Session* session)
{
    if (m_frozen) {
        return; // the bytes stay unread, as with a program that no longer runs
    }
    // Read even while closing, so the bytes are drained and dropped instead of piling up.
    const QByteArray bytes = session->socket->readAll();
    if (session->closing) {
        return;
    }
    session->framer.append(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                           static_cast<std::size_t>(bytes.size()));
    while (!session->closing) {
        const Framer::Packet packet = session->framer.next();
        if (session->framer.failed()) {
            closeSession(*session, session->framer.error().c_str());
            return;
        }
        // A zero-size packet means no complete packet is buffered yet, so the loop waits for the
        // next readyRead.
        if (packet.size == 0) {
            break;
        }
        // Copy out: handling may append to the framer's buffer only through later reads, but
        // keep the bytes stable anyway.
        const Bytes copy(packet.data, packet.data + packet.size);
        handlePacket(*session, copy.data(), copy.size());
    }
}

void SimServer::handlePacket(Session& session, const std::uint8_t* data, std::size_t size)
{
    auto parsed = parseClientPacket(data, size);
    if (!parsed) {
        closeSession(session, parsed.error().c_str());
        return;
    }
    const ClientPacket& packet = parsed.value();
    // Open is handled before the opened check, so it is the only function an unopened client can
    // use; anything else gets UNOPENED.
    if (packet.function == static_cast<std::uint32_t>(Function::Open)) {
        handleOpen(session, packet);
        return;
    }
    if (!session.opened) {
        sendException(session, SIMCONNECT_EXCEPTION_UNOPENED, packet.sendId, 0);
        return;
    }
    // Placed after the opened check, so during a replay an unopened client still gets its UNOPENED
    // exception.
    if (!m_replay.empty() || !m_options.replayPath.isEmpty()) {
        return; // a replay sends what was recorded, whatever the client asks
    }
    switch (static_cast<Function>(packet.function)) {
    case Function::AddToDataDefinition:
        handleAdd(session, packet);
        break;
    case Function::ClearDataDefinition:
        // The payload must be exactly one u32 define id, and clearing an unknown id is silent.
        // Requests using the cleared definition remain, but serveRequest then sends nothing for
        // them.
        if (packet.payloadSize == 4) {
            session.definitions.erase(readU32(packet.payload));
        } else {
            sendException(session, SIMCONNECT_EXCEPTION_SIZE_MISMATCH, packet.sendId, 0);
        }
        break;
    case Function::RequestDataOnSimObject:
        handleRequest(session, packet);
        break;
    case Function::RequestDataOnSimObjectType:
        handleRequestByType(session, packet);
        break;
    case Function::SubscribeToSystemEvent:
        handleSubscribe(session, packet);
        break;
    case Function::UnsubscribeFromSystemEvent:
        if (packet.payloadSize == 4) {
            const std::uint32_t id = readU32(packet.payload);
            // Removes the id under every event name it was subscribed to.
            std::erase_if(session.subscriptions,
                          [id](const auto& entry) { return entry.second == id; });
        } else {
            sendException(session, SIMCONNECT_EXCEPTION_SIZE_MISMATCH, packet.sendId, 0);
        }
        break;
    case Function::FlightSave:
        handleFlightSave(session, packet);
        break;
    default:
        sendException(session, SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, packet.sendId, 0);
        break;
    }
}

void SimServer::handleOpen(Session& session, const ClientPacket& packet)
{
    auto open = parseOpen(packet);
    const auto expected = protocolVersion(packet.protocol);
    // Accepts only an Open whose magic and four version numbers equal those protocolVersion gives
    // for the packet's protocol. An unknown protocol gives no expectation and is refused.
    const bool matches =
        open && expected && std::equal(expected->magic, expected->magic + 4, open.value().magic) &&
        open.value().major == expected->major && open.value().minor == expected->minor &&
        open.value().buildMajor == expected->buildMajor &&
        open.value().buildMinor == expected->buildMinor;
    // A repeated Open on an opened session gets VERSION_MISMATCH but keeps the session; a
    // mismatched first Open also closes the connection. The exception is sent before closeSession,
    // because a closing session sends nothing.
    if (session.opened || !matches) {
        sendException(session, SIMCONNECT_EXCEPTION_VERSION_MISMATCH, packet.sendId, 0);
        if (!session.opened) {
            closeSession(session, "refused an Open of another version");
        }
        return;
    }
    session.opened = true;
    session.clientName = open.value().applicationName;
    // Whoever runs the demo sees who is connected.
    std::printf("client %u opened: %s\n", session.serial, session.clientName.c_str());
    std::fflush(stdout);
    session.protocol = packet.protocol;
    // Started before the OPEN record is sent, so the recording stamps OPEN near 0 ms.
    session.sinceOpen.start();
    send(session, encodeOpenRecord(session.protocol, kApplicationName, kApplicationVersion,
                                   kSimConnectVersion));
    if (!m_replay.empty()) {
        // Only a non-empty replay is started; a replay path whose connection has no entries leaves
        // the client silent.
        startReplay(session);
    }
}

// Exception indexes name the bad parameter: 2 is the datum name, 3 the units, 4 the data type. A
// refused add leaves the definition unchanged, and accepted datums are appended in order, which is
// the order of the values in each record.
void SimServer::handleAdd(Session& session, const ClientPacket& packet)
{
    auto add = parseAddToDataDefinition(packet);
    if (!add) {
        sendException(session, SIMCONNECT_EXCEPTION_SIZE_MISMATCH, packet.sendId, 0);
        return;
    }
    const auto& a = add.value();
    const auto datum = datumByName(a.datumName);
    if (!datum || isRefused(m_options.refusedData, a.datumName)) {
        // Left out of the definition; the parameter at fault is the datum name (index 2).
        sendException(session, SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, packet.sendId, 2);
        return;
    }
    const std::size_t size = dataTypeSize(a.dataType);
    const bool isString =
        a.dataType >= SIMCONNECT_DATATYPE_STRING8 && a.dataType <= SIMCONNECT_DATATYPE_STRING260;
    const bool isNumber =
        a.dataType >= SIMCONNECT_DATATYPE_INT32 && a.dataType <= SIMCONNECT_DATATYPE_FLOAT64;
    // The type must fall in the string or number range, and string types only fit text datums. For
    // example, a FLOAT64 on a text datum is refused with index 4.
    if (size == 0 || (!isString && !isNumber) || isString != datumIsText(*datum)) {
        sendException(session, SIMCONNECT_EXCEPTION_INVALID_DATA_TYPE, packet.sendId, 4);
        return;
    }
    const auto factor = unitFactor(*datum, a.unitsName);
    if (!factor) {
        sendException(session, SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, packet.sendId, 3);
        return;
    }
    session.definitions[a.defineId].push_back({*datum, a.dataType, *factor, a.datumId});
}

void SimServer::handleRequest(Session& session, const ClientPacket& packet)
{
    auto req = parseRequestDataOnSimObject(packet);
    if (!req) {
        sendException(session, SIMCONNECT_EXCEPTION_SIZE_MISMATCH, packet.sendId, 0);
        return;
    }
    const auto& r = req.value();
    // PERIOD_NEVER cancels the request without checking its definition or object, and an unknown
    // request id is ignored.
    if (r.period == SIMCONNECT_PERIOD_NEVER) {
        session.requests.erase(r.requestId);
        return;
    }
    if (!session.definitions.count(r.defineId)) {
        sendException(session, SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, packet.sendId, 2);
        return;
    }
    // Accepted ids are the user constant, World::kUserObjectId, and kFirstAiObjectId up to aiCount
    // ids beyond it. With 3 AI aircraft, kFirstAiObjectId + 2 passes and + 3 is refused. The >=
    // test comes first, so the unsigned subtraction cannot wrap.
    const bool knownObject = r.objectId == SIMCONNECT_OBJECT_ID_USER ||
                             r.objectId == World::kUserObjectId ||
                             (r.objectId >= World::kFirstAiObjectId &&
                              r.objectId - World::kFirstAiObjectId < m_world.aiCount());
    if (!knownObject) {
        sendException(session, SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, packet.sendId, 3);
        return;
    }
    // Only periods up to SECOND are served; anything larger is refused as an enum value (index 4).
    if (r.period > SIMCONNECT_PERIOD_SECOND) {
        sendException(session, SIMCONNECT_EXCEPTION_INVALID_ENUM, packet.sendId, 4);
        return;
    }
    Session::Request request;
    request.defineId = r.defineId;
    request.objectId = r.objectId;
    request.period = r.period;
    request.flags = r.flags;
    request.origin = r.origin;
    request.interval = r.interval;
    request.limit = r.limit;
    // Reusing a request id replaces the earlier request and resets its counters and CHANGED
    // baseline.
    session.requests[r.requestId] = request;
    if (r.period == SIMCONNECT_PERIOD_ONCE) {
        // A ONCE request is answered at once with onTick false, which skips the period count;
        // serveRequest then erases it.
        serveRequest(session, r.requestId, false);
    }
}

void SimServer::serveRequest(Session& session, std::uint32_t requestId, bool onTick)
{
    auto it = session.requests.find(requestId);
    if (it == session.requests.end()) {
        return;
    }
    Session::Request& r = it->second;
    if (onTick) {
        // A period is a sim second or a sim frame, as the request asked.
        const std::uint64_t period = ++r.periods;
        // The first record goes out on period origin + 1, then every interval + 1 periods. With
        // origin 2 and interval 1, periods 3, 5, 7 send and 4, 6 do not.
        if (period <= r.origin || (period - r.origin - 1) % (std::uint64_t(r.interval) + 1) != 0) {
            return;
        }
    }
    const auto def = session.definitions.find(r.defineId);
    if (def == session.definitions.end()) {
        return;
    }
    // Both user ids read the user aircraft and are reported back as World::kUserObjectId.
    const bool isUser =
        r.objectId == SIMCONNECT_OBJECT_ID_USER || r.objectId == World::kUserObjectId;
    const std::size_t ai = isUser ? 0 : r.objectId - World::kFirstAiObjectId;
    const AircraftIdentity& identity =
        isUser ? m_world.scenario().user.identity : m_world.scenario().ai[ai].identity;
    const AircraftState state = isUser ? m_world.userAt(m_simTime) : m_world.aiAt(ai, m_simTime);

    Bytes data;
    std::uint32_t count = static_cast<std::uint32_t>(def->second.size());
    if (r.flags & SIMCONNECT_DATA_REQUEST_FLAG_TAGGED) {
        // Each value after its datum id; with CHANGED, only the values that changed.
        Bytes previous = r.lastData;
        Bytes current;
        count = 0;
        for (const DefinedDatum& d : def->second) {
            Bytes one;
            m_world.appendData(one, {d}, identity, state, isUser, m_simTime);
            current.insert(current.end(), one.begin(), one.end());
            const std::size_t at = current.size() - one.size();
            // Each datum is encoded alone and compared with the same offset of the previous data.
            // When the previous data is shorter, as on the first send, the datum counts as
            // changed.
            const bool changed = previous.size() < current.size() ||
                                 !std::equal(one.begin(), one.end(),
                                             previous.begin() + static_cast<std::ptrdiff_t>(at));
            if (!(r.flags & SIMCONNECT_DATA_REQUEST_FLAG_CHANGED) || changed) {
                ByteWriter(data).putU32(d.datumId);
                data.insert(data.end(), one.begin(), one.end());
                ++count;
            }
        }
        r.lastData = std::move(current);
        // When nothing changed no record goes out and `sent` does not grow, but the new baseline
        // is still stored.
        if (count == 0) {
            return;
        }
    } else {
        m_world.appendData(data, def->second, identity, state, isUser, m_simTime);
        if ((r.flags & SIMCONNECT_DATA_REQUEST_FLAG_CHANGED) && data == r.lastData) {
            return;
        }
        r.lastData = data;
    }
    Bytes record;
    appendSimObjectDataRecord(record, session.protocol, SIMCONNECT_RECV_ID_SIMOBJECT_DATA,
                              requestId, isUser ? World::kUserObjectId : r.objectId, r.defineId,
                              r.flags, 1, 1, count, data.data(), data.size());
    send(session, record);
    ++r.sent;
    // `limit` counts records sent, not periods. For example, a limit of 2 erases the request right
    // after its second record.
    if (r.period == SIMCONNECT_PERIOD_ONCE || (r.limit != 0 && r.sent >= r.limit)) {
        session.requests.erase(requestId);
    }
}

void SimServer::handleRequestByType(Session& session, const ClientPacket& packet)
{
    auto req = parseRequestDataOnSimObjectType(packet);
    if (!req) {
        sendException(session, SIMCONNECT_EXCEPTION_SIZE_MISMATCH, packet.sendId, 0);
        return;
    }
    const auto& r = req.value();
    // With overwriteRequests, a request sent by type removes any periodic request with the same
    // id.
    if (m_options.overwriteRequests) {
        session.requests.erase(r.requestId);
    }
    const auto def = session.definitions.find(r.defineId);
    if (def == session.definitions.end()) {
        sendException(session, SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, packet.sendId, 2);
        return;
    }
    // AIRCRAFT and ALL return the user plus every AI aircraft within the radius of the user's
    // current position; USER returns only the user. Other known types get no answer, and types
    // beyond GROUND get INVALID_ENUM.
    const bool aircraft = r.objectType == SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT ||
                          r.objectType == SIMCONNECT_SIMOBJECT_TYPE_ALL;
    if (!aircraft && r.objectType != SIMCONNECT_SIMOBJECT_TYPE_USER) {
        if (r.objectType > SIMCONNECT_SIMOBJECT_TYPE_GROUND) {
            sendException(session, SIMCONNECT_EXCEPTION_INVALID_ENUM, packet.sendId, 4);
        }
        return; // no helicopters, boats or ground vehicles in a scenario
    }
    const AircraftState user = m_world.userAt(m_simTime);
    struct Found
    {
        std::uint32_t objectId;
        const AircraftIdentity* identity;
        AircraftState state;
        bool isUser;
    };
    std::vector<Found> found;
    found.push_back({World::kUserObjectId, &m_world.scenario().user.identity, user, true});
    if (aircraft) {
        // The radius arrives in metres and distanceKm works in km, so 5000 m is compared as 5 km.
        const double radiusKm = r.radiusMeters / 1000.0;
        for (std::size_t i = 0; i < m_world.aiCount(); ++i) {
            AircraftState s = m_world.aiAt(i, m_simTime);
            if (core::distanceKm(user.lat, user.lon, s.lat, s.lon) <= radiusKm) {
                found.push_back({World::kFirstAiObjectId + static_cast<std::uint32_t>(i),
                                 &m_world.scenario().ai[i].identity, std::move(s), false});
            }
        }
    }
    Bytes records;
    Bytes data;
    const auto outOf = static_cast<std::uint32_t>(found.size());
    // The per-record size is only a reservation estimate; appendSimObjectDataRecord grows the
    // buffer as needed.
    records.reserve(found.size() * (kRecvSimObjectDataHeadSize + 1200));
    for (std::uint32_t i = 0; i < outOf; ++i) {
        data.clear();
        m_world.appendData(data, def->second, *found[i].identity, found[i].state, found[i].isUser,
                           m_simTime);
        // Each record carries its position i + 1 out of outOf, so the client can tell when the set
        // is complete. All records go out in a single send.
        appendSimObjectDataRecord(
            records, session.protocol, SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE, r.requestId,
            found[i].objectId, r.defineId, 0, i + 1, outOf,
            static_cast<std::uint32_t>(def->second.size()), data.data(), data.size());
    }
    send(session, records);
}

void SimServer::handleSubscribe(Session& session, const ClientPacket& packet)
{
    auto sub = parseSubscribeToSystemEvent(packet);
    if (!sub) {
        sendException(session, SIMCONNECT_EXCEPTION_SIZE_MISMATCH, packet.sendId, 0);
        return;
    }
    // emplace into a multimap keeps duplicates, so subscribing the same id to the same name twice
    // sends that event twice.
    session.subscriptions.emplace(core::asciiLower(sub.value().eventName),
                                  sub.value().clientEventId);
}

void SimServer::handleFlightSave(Session& session, const ClientPacket& packet)
{
    auto save = parseFlightSave(packet);
    if (!save) {
        sendException(session, SIMCONNECT_EXCEPTION_SIZE_MISMATCH, packet.sendId, 0);
        return;
    }
    const auto& s = save.value();
    // With no flight folder, or with a name that is not a plain file name, the save is refused
    // with index 1.
    if (m_options.flightFolder.isEmpty() || !isPlainFileName(s.fileName)) {
        sendException(session, SIMCONNECT_EXCEPTION_ERROR, packet.sendId, 1);
        return;
    }
    QString name = QString::fromStdString(s.fileName);
    // Without a dot the name gets ".FLT", so "test" becomes "test.FLT", while "a.b" is kept as it
    // is.
    if (!name.contains(u'.')) {
        name += QStringLiteral(".FLT");
    }
    const QString path = QDir(m_options.flightFolder).filePath(name);
    // Saves the user aircraft's state at the current sim time. Success sends nothing back.
    if (auto ok =
            writeFlt(path, m_world.scenario(), m_world.userAt(m_simTime), s.title, s.description);
        !ok) {
        std::fprintf(stderr, "skelvane-sim: %s\n", ok.error().c_str());
        sendException(session, SIMCONNECT_EXCEPTION_ERROR, packet.sendId, 1);
    }
}

void SimServer::sendException(Session& session, std::uint32_t exception, std::uint32_t sendId,
                              std::uint32_t index)
{
    // Before any Open the session has no protocol, so exceptions are encoded for
    // kProtocolKittyHawk.
    send(session, encodeExceptionRecord(session.protocol ? session.protocol : kProtocolKittyHawk,
                                        exception, sendId, index));
}

void SimServer::send(Session& session, const Bytes& records)
{
    if (session.closing || records.empty()) {
        return;
    }
    session.socket->write(reinterpret_cast<const char*>(records.data()),
                          static_cast<qint64>(records.size()));
    if (m_recording.isOpen()) {
        const auto millis = static_cast<std::uint32_t>(
            session.sinceOpen.isValid() ? session.sinceOpen.elapsed() : 0);
        // The buffer holds records back to back, each starting with its u32 total size. It is
        // split so the recording gets one entry per record, and the loop stops when fewer than 4
        // bytes remain.
        for (std::size_t at = 0; at + 4 <= records.size();) {
            const std::uint32_t size = readU32(records.data() + at);
            m_recording.write(session.serial, millis, records.data() + at, size);
            at += size;
        }
    }
}

void SimServer::onClock()
{
    // Frames are counted from the wall clock rather than from the timer's ticks, so that a
    // late timer makes up the frames it missed and a sim second keeps its frame count.
    const auto due = static_cast<std::uint64_t>(m_clockStarted.elapsed()) *
                     static_cast<std::uint64_t>(m_options.framesPerSecond) /
                     static_cast<std::uint64_t>(m_options.tickMs);
    // The loop also stops when an event froze the server or stopped the clock (Quit) in the middle
    // of catching up.
    while (m_frames < due && !m_frozen && m_clock.isActive()) {
        frame();
    }
}

void SimServer::frame()
{
    const auto fps = static_cast<std::uint64_t>(m_options.framesPerSecond);
    // m_frames counts every frame; m_simFrames counts only unpaused ones and so drives sim time.
    ++m_frames;
    if (!m_paused) {
        ++m_simFrames;
        // Whole seconds and the frames into the next, so that a whole second is exact.
        const std::uint64_t seconds = m_simFrames / fps;
        const std::uint64_t frames = m_simFrames % fps;
        // Built from integer counts so error does not build up. For example, at 30 fps, 95 frames
        // give 3 + 5/30 seconds.
        m_simTime =
            static_cast<double>(seconds) + static_cast<double>(frames) / static_cast<double>(fps);
    }
    // A wall second passes every fps frames, paused or not. Scenario events are timed on this
    // clock, which is why a Resume can still fire while paused.
    const bool second = m_frames % fps == 0;
    if (second) {
        m_wallTime += 1.0;
        const auto& events = m_world.scenario().events;
        while (m_nextEvent < events.size() && events[m_nextEvent].t <= m_wallTime) {
            fireEvent(events[m_nextEvent++].event);
            if (m_frozen || !m_clock.isActive()) {
                return;
            }
        }
    }
    for (auto& session : m_sessions) {
        if (!session->opened || session->closing) {
            continue;
        }
        // Ids are collected first because serveRequest can erase from `requests` while serving.
        std::vector<std::uint32_t> ids;
        for (const auto& [id, request] : session->requests) {
            // While paused no sim second or sim frame passes; frames are still drawn.
            bool due = false;
            switch (request.period) {
            case SIMCONNECT_PERIOD_VISUAL_FRAME:
                due = true;
                break;
            case SIMCONNECT_PERIOD_SIM_FRAME:
                due = !m_paused;
                break;
            case SIMCONNECT_PERIOD_SECOND:
                due = second && !m_paused;
                break;
            // ONCE and NEVER have no case here, so they are never served on a tick.
            default:
                break;
            }
            if (due) {
                ids.push_back(id);
            }
        }
        for (std::uint32_t id : ids) {
            serveRequest(*session, id, true);
        }
    }
    if (second) {
        // The recording is flushed once per wall second rather than on every record.
        m_recording.flush();
    }
}

void SimServer::fireEvent(SimEvent event)
{
    switch (event) {
    case SimEvent::SimStart:
        // Before the start events go out, the custom flight file is written when a flight folder
        // is set; a write failure is only logged.
        if (const QString path = customFlightPath(); !path.isEmpty()) {
            if (auto ok = writeFlt(path, m_world.scenario(), m_world.userAt(m_simTime),
                                   "CustomFlight", m_world.scenario().name);
                !ok) {
                std::fprintf(stderr, "skelvane-sim: %s\n", ok.error().c_str());
            }
        }
        sendEvent("simstart", 0);
        sendEvent("sim", 1);
        break;
    case SimEvent::SimStop:
        sendEvent("simstop", 0);
        sendEvent("sim", 0);
        break;
    case SimEvent::Pause:
        // The pause flag is set before the events go out, so from the next frame no sim time
        // passes.
        m_paused = true;
        sendEvent("paused", 0);
        sendEvent("pause", 1);
        break;
    case SimEvent::Resume:
        m_paused = false;
        sendEvent("unpaused", 0);
        sendEvent("pause", 0);
        break;
    case SimEvent::Quit:
        // shutdown stops the clock, which ends the loops in frame and onClock.
        shutdown();
        emit quitRequested();
        break;
    case SimEvent::Freeze:
        m_frozen = true;
        if (m_server) {
            // The system still completes connections into the backlog; nobody takes them.
            m_server->pauseAccepting();
        }
        for (auto& session : m_sessions) {
            session->replayTimer.stop();
        }
        std::printf("frozen\n");
        std::fflush(stdout);
        break;
    }
}

void SimServer::sendEvent(const std::string& lowerName, std::uint32_t data)
{
    for (auto& session : m_sessions) {
        if (!session->opened) {
            continue;
        }
        // Every client event id subscribed under that name gets its own EVENT record.
        const auto [begin, end] = session->subscriptions.equal_range(lowerName);
        for (auto it = begin; it != end; ++it) {
            send(*session,
                 encodeEventRecord(session->protocol, SIMCONNECT_UNKNOWN_GROUP, it->second, data));
        }
    }
}

void SimServer::startReplay(Session& session)
{
    // Some clients attach their record handlers only once OPEN has been handled: nothing else
    // goes out in the same breath as OPEN.
    session.replayIndex = 0;
    session.replayTimer.start(kQuietAfterOpenMs);
}

void SimServer::replayNext(Session& session)
{
    // Sends every entry that is due, then waits for the next one (fast: sends them all).
    Bytes batch;
    // Recorded times and `now` are both milliseconds since this connection's Open.
    const auto now = session.sinceOpen.elapsed();
    while (session.replayIndex < m_replay.size()) {
        const RecordedEntry& e = m_replay[session.replayIndex];
        if (!m_options.replayFast && e.millis > now) {
            break;
        }
        ++session.replayIndex;
        // Record layout as used here: size at byte 0, protocol at byte 4, record id at byte 8.
        if (readU32(e.record.data() + 8) == SIMCONNECT_RECV_ID_OPEN) {
            continue; // this connection has had its own
        }
        Bytes record = e.record;
        // Each record is restamped with this connection's protocol, which may differ from the
        // recorded one.
        writeU32(record.data() + 4, session.protocol);
        batch.insert(batch.end(), record.begin(), record.end());
    }
    send(session, batch);
    if (session.replayIndex < m_replay.size()) {
        // Waits exactly until the next entry is due. For example, an entry at 1500 ms with now at
        // 1200 ms waits 300 ms. In fast mode every entry has already been sent, so no wait is set.
        session.replayTimer.start(static_cast<int>(m_replay[session.replayIndex].millis - now));
    }
}

} // namespace skelvane::sim

/*
 * Streams per-frame landing samples from SimConnect only around touchdown, switched on and off by
 * a once-a-second height watch. connectionStarted clears the state of the previous link, then
 * declare registers the landing and height-watch definitions and starts the watch. onRecord sends
 * records of the landing request to decodeLandingSample and reads every other data record as a
 * height-watch block, which onHeightWatch uses to start or stop the landing request. refusedBy
 * ties a SimConnect exception to the datum whose registration carried its send id and drops that
 * datum from its layout; connectionEnding stops the stream.
 */
#include "skelvane/app/LandingStream.h"

#include "Logging.h"
#include "skelvane/simconnect/Client.h"

#include <cstring>

namespace skelvane::app {

using namespace simconnect;

namespace {

// The request id is the first DWORD after the SIMCONNECT_RECV header; memcpy reads it without
// assuming alignment, and onRecord checks the size before calling this.
DWORD requestIdOf(const SIMCONNECT_RECV* record)
{
    DWORD id = 0;
    std::memcpy(&id, reinterpret_cast<const unsigned char*>(record) + sizeof(SIMCONNECT_RECV),
                sizeof id);
    return id;
}

template <std::size_t N>
void addAll(Client& client, DWORD defineId, const std::array<DatumSpec, N>& definition,
            std::array<DWORD, N>& sendIds, const std::function<void(const QString&)>& sent)
{
    for (std::size_t i = 0; i < N; ++i) {
        const DatumSpec& datum = definition[i];
        (void)client.addToDataDefinition(defineId, datum.name, datum.units, datum.type, 0.0f,
                                         SIMCONNECT_UNUSED);
        // The call's result is ignored; its send id is kept per datum so a later exception naming
        // that id can be traced to the datum in refusedBy.
        sendIds[i] = client.lastSentPacketId();
        if (sent) {
            sent(QStringLiteral("AddToDataDefinition %1 (definition %2)")
                     .arg(QString::fromLatin1(datum.name))
                     .arg(defineId));
        }
    }
}

template <std::size_t N, typename Layout>
std::optional<QString> dropBySendId(const std::array<DWORD, N>& sendIds,
                                    const std::array<DatumSpec, N>& definition, Layout& layout,
                                    DWORD sendId)
{
    for (std::size_t i = 0; i < N; ++i) {
        // A match the layout declines to drop does not end the search; with no datum dropped,
        // nothing is returned.
        if (sendIds[i] == sendId && layout.drop(i)) {
            return QString::fromLatin1(definition[i].name);
        }
    }
    return std::nullopt;
}

} // namespace

LandingStream::LandingStream(Client& client, QObject* parent)
    : QObject(parent)
    , m_client(client)
{}

void LandingStream::connectionStarted()
{
    m_landingLayout = LandingLayout();
    m_watchLayout = HeightWatchLayout();
    // Zeroed ids cannot match a real exception, since refusedBy ignores send id 0, so ids from an
    // earlier connection are never used.
    m_landingSendIds.fill(0);
    m_watchSendIds.fill(0);
    m_groundSeconds = 0;
    m_slowSeconds = 0;
    m_shortRecordLogged = false;
    setStreaming(false);
}

void LandingStream::declare(const std::function<void(const QString&)>& sent)
{
    addAll(m_client, kLandingDefinitionId, kLandingDefinition, m_landingSendIds, sent);
    addAll(m_client, kHeightWatchDefinitionId, kHeightWatchDefinition, m_watchSendIds, sent);
    (void)m_client.requestDataOnSimObject(kHeightWatchRequestId, kHeightWatchDefinitionId,
                                          SIMCONNECT_OBJECT_ID_USER, SIMCONNECT_PERIOD_SECOND);
    if (sent) {
        sent(QStringLiteral("RequestDataOnSimObject (height watch, each second)"));
    }
}

void LandingStream::connectionEnding()
{
    // The stop is sent only while the link is still open; the counters and the flag are reset
    // either way.
    if (m_streaming && m_client.isOpen()) {
        (void)m_client.requestDataOnSimObject(kLandingRequestId, kLandingDefinitionId,
                                              SIMCONNECT_OBJECT_ID_USER, SIMCONNECT_PERIOD_NEVER);
    }
    m_groundSeconds = 0;
    m_slowSeconds = 0;
    setStreaming(false);
}

std::optional<QString> LandingStream::refusedBy(const SIMCONNECT_RECV_EXCEPTION& exception)
{
    if (exception.dwSendID == 0) {
        return std::nullopt;
    }
    if (auto name = dropBySendId(m_landingSendIds, kLandingDefinition, m_landingLayout,
                                 exception.dwSendID)) {
        return name;
    }
    auto name =
        dropBySendId(m_watchSendIds, kHeightWatchDefinition, m_watchLayout, exception.dwSendID);
    if (name && m_streaming) {
        // Without both data the watch cannot tell when to stop: stop now rather than stream
        // for as long as the link lasts.
        (void)m_client.requestDataOnSimObject(kLandingRequestId, kLandingDefinitionId,
                                              SIMCONNECT_OBJECT_ID_USER, SIMCONNECT_PERIOD_NEVER);
        setStreaming(false);
    }
    return name;
}

void LandingStream::onRecord(const SIMCONNECT_RECV* record, DWORD size)
{
    if (record == nullptr || size < kRecvSimObjectDataHeadSize ||
        record->dwID != SIMCONNECT_RECV_ID_SIMOBJECT_DATA) {
        return;
    }
    // Only the landing request's id is told apart; any other data record is read as a height-watch
    // block.
    if (requestIdOf(record) == kLandingRequestId) {
        if (const std::optional<LandingSample> sample =
                decodeLandingSample(m_landingLayout, record, size)) {
            ++m_samples;
            emit landingSample(*sample);
        } else {
            noteShortRecord(size);
        }
        return;
    }
    const std::optional<HeightWatchBlock> watch = m_watchLayout.read(record, size);
    if (!watch) {
        noteShortRecord(size);
        return;
    }
    if (!m_watchLayout.isComplete()) {
        return; // a datum read as empty would say "low and flying" or "rolling" for ever
    }
    onHeightWatch(watch->simOnGround != 0, watch->planeAltAboveGround, watch->groundVelocity);
}

void LandingStream::onHeightWatch(bool onGround, double heightFt, double groundSpeedKts)
{
    emit heightWatched(onGround, heightFt);
    bool wanted = m_streaming;
    if (!m_streaming) {
        // Streaming starts only in flight below kStartBelowFt; on the ground or higher up it stays
        // off.
        wanted = !onGround && heightFt < kStartBelowFt;
        m_groundSeconds = 0;
        m_slowSeconds = 0;
    } else if (onGround) {
        // Bounces and the roll-out stay in the stream; slowed to a taxi, it ends.
        ++m_groundSeconds;
        // The slow count needs consecutive seconds under kTaxiSpeedKts and goes back to 0 on a
        // faster second, while the ground count keeps growing, so a long fast roll-out still ends
        // after kGroundSecondsToStop seconds.
        m_slowSeconds = groundSpeedKts < kTaxiSpeedKts ? m_slowSeconds + 1 : 0;
        wanted = m_slowSeconds < kSlowSecondsToStop && m_groundSeconds < kGroundSecondsToStop;
    } else {
        m_groundSeconds = 0;
        m_slowSeconds = 0;
        // Lifting off again clears both counts, so a bounce starts the roll-out count afresh; the
        // stream stops only above kStopAboveFt, which lets a go-around end it.
        wanted = heightFt <= kStopAboveFt;
    }
    // A request goes to the simulator only when the wanted state differs, not every second.
    if (wanted == m_streaming) {
        return;
    }
    (void)m_client.requestDataOnSimObject(
        kLandingRequestId, kLandingDefinitionId, SIMCONNECT_OBJECT_ID_USER,
        wanted ? SIMCONNECT_PERIOD_SIM_FRAME : SIMCONNECT_PERIOD_NEVER);
    setStreaming(wanted);
}

void LandingStream::setStreaming(bool streaming)
{
    // The signal fires only on a real change.
    if (m_streaming == streaming) {
        return;
    }
    m_streaming = streaming;
    emit streamingChanged(streaming);
}

void LandingStream::noteShortRecord(DWORD size)
{
    ++m_shortRecords;
    // The warning is logged once per connection, as connectionStarted clears the flag;
    // m_shortRecords still counts every short record.
    if (!m_shortRecordLogged) {
        m_shortRecordLogged = true;
        qCWarning(lcApp) << "landing or height record of" << size
                         << "bytes does not fit its block: ignored (and the like from now on)";
    }
}

} // namespace skelvane::app

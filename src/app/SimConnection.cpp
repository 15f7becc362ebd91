#include "skelvane/app/SimConnection.h"

#include "Logging.h"
#include "skelvane/app/ViewState.h"
#include "skelvane/simconnect/DataDefinition.h"
#include "skelvane/tracking/TrackingTables.h"

namespace skelvane::app {

using namespace simconnect;

SimConnection::SimConnection(Client& client, SimMessages& messages, ViewState& view,
                             const tracking::TrackingTables& tables, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_messages(messages)
    , m_view(view)
    , m_tables(tables)
    , m_notifier(client)
{
    m_timer.setInterval(kTickInterval);
    connect(&m_timer, &QTimer::timeout, this, &SimConnection::tick);
    connect(&m_notifier, &DispatchNotifier::pending, this, &SimConnection::dispatchPending);
    connect(&m_notifier, &DispatchNotifier::lost, this, &SimConnection::onLost);
    connect(&m_messages, &SimMessages::openReceived, this, &SimConnection::onOpenReceived);
}

SimConnection::~SimConnection()
{
    if (m_client.isOpen()) {
        (void)m_client.close();
    }
}

void SimConnection::start(bool libraryUsable)
{
    m_libraryUsable = libraryUsable;
    m_timer.start();
}

void SimConnection::stop()
{
    m_timer.stop();
    m_libraryUsable = false; // closing for good: nothing opens again
    if (m_state != State::Waiting) {
        endConnection(m_state == State::Connected);
    }
}

void SimConnection::tick()
{
    switch (m_state) {
    case State::Waiting:
        if (m_libraryUsable) {
            attemptOpen();
        }
        break;
    case State::Opening:
        if (m_openingSince.hasExpired(m_openAnswerTimeout.count())) {
            qCWarning(lcApp) << "the simulator did not answer the open: trying again";
            endConnection(false);
        }
        break;
    case State::Connected:
        checkLiveness();
        break;
    }
    if (m_state != State::Connected) {
        // While no connection is up, the caption counts the traffic table less one.
        m_view.setMissionCaption(QStringLiteral("Objets : ") +
                                 QString::number(m_tables.TabAI.size() - 1));
    }
}

void SimConnection::attemptOpen()
{
    ++m_attempts;
    if (const core::Result<void> opened = m_client.open(kClientName); !opened) {
        qCDebug(lcApp) << "no simulator:" << QString::fromStdString(opened.error());
        return;
    }
    m_notifier.watch();
    m_messages.connectionStarted();
    m_openingSince.start();
    setState(State::Opening);
    // Sent now, carried once the link is up: the simulator answers them after its open answer.
    for (const DatumSpec& datum : kSimDataDefinition) {
        (void)m_client.addToDataDefinition(kDefinitionId, datum.name, datum.units, datum.type, 0.0f,
                                           SIMCONNECT_UNUSED);
    }
    (void)m_client.requestDataOnSimObject(kRequestId, kDefinitionId, SIMCONNECT_OBJECT_ID_USER,
                                          SIMCONNECT_PERIOD_SECOND);
    for (const SystemEventSpec& event : kSystemEvents) {
        (void)m_client.subscribeToSystemEvent(event.clientEventId, event.name);
    }
}

void SimConnection::onOpenReceived()
{
    if (m_state != State::Opening) {
        return;
    }
    setState(State::Connected);
    m_lastRecord.start();
    m_livenessAsked.invalidate();
    m_view.setStatusPanel(0, QStringLiteral("Connected"));
}

void SimConnection::checkLiveness()
{
    if (m_livenessAsked.isValid()) {
        if (m_livenessAsked.hasExpired(m_livenessAnswerTimeout.count())) {
            onLost(QStringLiteral("le simulateur ne r\u00e9pond plus"));
        }
        return;
    }
    if (m_lastRecord.hasExpired(m_livenessQuiet.count())) {
        // A one-off request on the user object is answered paused or not, flight loaded or
        // not; its answer is ignored by the dispatch handler, its arrival is what counts.
        (void)m_client.requestDataOnSimObject(kLivenessRequestId, kDefinitionId,
                                              SIMCONNECT_OBJECT_ID_USER, SIMCONNECT_PERIOD_ONCE);
        m_livenessAsked.start();
    }
}

void SimConnection::dispatchPending()
{
    if (m_dispatching || m_state == State::Waiting || !m_client.isOpen()) {
        return;
    }
    m_dispatching = true;
    const auto before = m_messages.RxCount();
    const core::Result<void> dispatched =
        m_client.callDispatch(&SimMessages::dispatchCallback, &m_messages);
    m_dispatching = false;
    if (m_messages.RxCount() != before) {
        // Any record at all shows the simulator alive.
        m_lastRecord.start();
        m_livenessAsked.invalidate();
    }
    if (m_state == State::Connected) {
        m_view.setStatusPanel(1, QStringLiteral("Rx ") + QString::number(m_messages.RxCount()));
    }
    if (m_messages.QuitLoop()) {
        endConnection(m_state == State::Connected);
        return;
    }
    if (!dispatched) {
        // The client has already reported the loss (a malformed record); onLost ends it.
        qCDebug(lcApp) << "dispatch:" << QString::fromStdString(dispatched.error());
    }
}

void SimConnection::onLost(const QString& reason)
{
    if (m_state == State::Waiting) {
        return;
    }
    const bool wasConnected = m_state == State::Connected;
    if (wasConnected) {
        qCWarning(lcApp).noquote() << "simulator link lost:" << reason;
        m_view.insertJournalLine(QStringLiteral("Connexion perdue : ") + reason);
    } else {
        qCDebug(lcApp).noquote() << "open attempt failed:" << reason;
    }
    endConnection(wasConnected);
}

void SimConnection::endConnection(bool wasConnected)
{
    (void)m_client.close();
    setState(State::Waiting);
    if (wasConnected) {
        m_view.insertJournalLine(QStringLiteral("Fin de la boucle !"));
        m_view.setStatusPanel(0, QStringLiteral("Not Connected"));
        // The next attempt comes one full second after the end of this connection.
        if (m_timer.isActive()) {
            m_timer.start();
        }
    }
}

void SimConnection::setState(State state)
{
    if (m_state == state) {
        return;
    }
    m_state = state;
    emit stateChanged(state);
}

} // namespace skelvane::app

#include "skelvane/app/SimConnection.h"

#include "Logging.h"
#include "skelvane/app/LinkDiagnostic.h"
#include "skelvane/app/ViewState.h"
#include "skelvane/simconnect/DataDefinition.h"
#include "skelvane/tracking/TrackingTables.h"

#include <algorithm>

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
    // Queued: a local socket can be up before the attempt that opened it has returned.
    connect(&m_notifier, &DispatchNotifier::linkUp, this, &SimConnection::onLinkUp,
            Qt::QueuedConnection);
    connect(&m_messages, &SimMessages::openReceived, this, &SimConnection::onOpenReceived);
    connect(&m_messages.landing(), &LandingStream::landingSample, this,
            &SimConnection::landingSample);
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
        if (m_state == State::Connected) {
            checkUserData();
        }
        if (m_diagnostic) {
            m_diagnostic->trafficCount(int(m_tables.TabAI.size()));
        }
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
    if (m_diagnostic) {
        m_diagnostic->attemptStarted();
    }
    if (const core::Result<void> opened = m_client.open(kClientName); !opened) {
        qCDebug(lcApp) << "no simulator:" << QString::fromStdString(opened.error());
        return;
    }
    if (m_diagnostic) {
        m_diagnostic->setPath(QString::fromStdString(m_client.describe()));
    }
    const auto sent = [this](const QString& what) {
        if (m_diagnostic) {
            m_diagnostic->callSent(m_client.lastSentPacketId(), what);
        }
    };
    sent(QStringLiteral("Open"));
    m_notifier.watch();
    m_messages.connectionStarted();
    m_openingSince.start();
    setState(State::Opening);
    // Sent now, carried once the link is up: the simulator answers them after its open answer.
    // Each addition's send id is kept: an exception naming it says which datum the simulator
    // refused.
    for (std::size_t i = 0; i < kSimDataDefinition.size(); ++i) {
        const DatumSpec& datum = kSimDataDefinition[i];
        (void)m_client.addToDataDefinition(kDefinitionId, datum.name, datum.units, datum.type, 0.0f,
                                           SIMCONNECT_UNUSED);
        m_messages.datumAdded(i, m_client.lastSentPacketId());
        sent(QStringLiteral("AddToDataDefinition ") + QString::fromLatin1(datum.name));
    }
    (void)m_client.requestDataOnSimObject(kUserRequestId, kDefinitionId, SIMCONNECT_OBJECT_ID_USER,
                                          SIMCONNECT_PERIOD_SECOND);
    sent(QStringLiteral("RequestDataOnSimObject (user aircraft, each second)"));
    for (const SystemEventSpec& event : kSystemEvents) {
        (void)m_client.subscribeToSystemEvent(event.clientEventId, event.name);
        sent(QStringLiteral("SubscribeToSystemEvent ") + QString::fromLatin1(event.name));
    }
    // Our own definitions after the program's conversation, which stays as it is.
    m_messages.landing().declare(sent);
}

void SimConnection::onLinkUp()
{
    // Said when the stream is up, before the simulator's open answer and its lines.
    // Queued: the open answer may have been read before this runs (the link is then already
    // Connected); only a link that has gone since is left unsaid.
    const QString label = QString::fromStdString(m_client.pathLabel());
    if (label.isEmpty() || m_state == State::Waiting) {
        return;
    }
    m_view.insertJournalLine(QStringLiteral("Liaison : ") + label);
    if (!m_pathStatusPrefix.isEmpty()) {
        m_view.setStatusPanel(2, m_pathStatusPrefix + QStringLiteral(" - ") + label);
    }
    if (m_diagnostic) {
        m_diagnostic->linkEvent(QStringLiteral("stream up: ") + label);
    }
}

void SimConnection::onOpenReceived()
{
    if (m_state != State::Opening) {
        return;
    }
    setState(State::Connected);
    if (m_diagnostic) {
        m_diagnostic->linkEvent(QStringLiteral("connected"));
    }
    m_lastRecord.start();
    m_livenessAsked.invalidate();
    m_lastUserData.start();
    m_userAsked.start();
    m_userRecordsSeen = m_messages.userRecords();
    m_staleSaid = false;
    m_libraryFailureSaid = false;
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
        askLiveness();
    }
}

void SimConnection::askLiveness()
{
    // A one-off request on the user object is answered paused or not, flight loaded or not;
    // its answer is ignored by the dispatch handler, its arrival is what counts.
    (void)m_client.requestDataOnSimObject(kLivenessRequestId, kDefinitionId,
                                          SIMCONNECT_OBJECT_ID_USER, SIMCONNECT_PERIOD_ONCE);
    m_livenessAsked.start();
}

void SimConnection::checkUserData()
{
    const bool stale =
        !m_messages.simPaused() && m_lastUserData.hasExpired(m_userDataStale.count());
    if (!stale) {
        m_view.setStatusPanel(0, QStringLiteral("Connected"));
        return;
    }
    const qint64 seconds = m_lastUserData.elapsed() / 1000;
    m_view.setStatusPanel(
        0, QStringLiteral("Connected - donn\u00e9es fig\u00e9es depuis %1 s").arg(seconds));
    if (!m_userAsked.hasExpired(m_userDataStale.count())) {
        return;
    }
    // The simulator answers (or the liveness check would end the link) but the user aircraft's
    // records stopped: perhaps it dropped the request. Sending it again with the same id
    // replaces it, whatever became of it.
    (void)m_client.requestDataOnSimObject(kUserRequestId, kDefinitionId, SIMCONNECT_OBJECT_ID_USER,
                                          SIMCONNECT_PERIOD_SECOND);
    m_userAsked.start();
    ++m_figures.userRequestsRenewed;
    if (m_diagnostic) {
        m_diagnostic->callSent(m_client.lastSentPacketId(),
                               QStringLiteral("RequestDataOnSimObject (user aircraft, again)"));
        m_diagnostic->linkEvent(
            QStringLiteral("no user record for %1 s: asked again").arg(seconds));
    }
    if (!m_staleSaid) {
        m_staleSaid = true;
        qCWarning(lcApp) << "no user aircraft data for" << seconds << "s: asked again";
        m_view.insertJournalLine(
            QStringLiteral("Aucune donn\u00e9e de l'avion depuis %1 s : nouvelle demande au "
                           "simulateur")
                .arg(seconds));
    }
}

void SimConnection::dispatchPending()
{
    if (m_dispatching || m_state == State::Waiting || !m_client.isOpen()) {
        return;
    }
    m_dispatching = true;
    const auto before = m_messages.RxCount();
    const core::Result<DispatchReport> dispatched =
        m_client.callDispatch(&SimMessages::dispatchCallback, &m_messages);
    m_dispatching = false;
    if (m_messages.RxCount() != before) {
        // Any record at all shows the simulator alive.
        m_lastRecord.start();
        m_livenessAsked.invalidate();
    }
    if (m_messages.userRecords() != m_userRecordsSeen) {
        m_userRecordsSeen = m_messages.userRecords();
        m_lastUserData.start();
        m_userAsked.start();
        if (m_staleSaid) {
            m_staleSaid = false;
            m_view.insertJournalLine(
                QStringLiteral("Donn\u00e9es de l'avion re\u00e7ues \u00e0 nouveau"));
        }
        if (m_state == State::Connected) {
            m_view.setStatusPanel(0, QStringLiteral("Connected"));
        }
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
        return;
    }
    const DispatchReport& report = dispatched.value();
    ++m_figures.calls;
    m_figures.records += report.records;
    if (m_diagnostic) {
        m_diagnostic->dispatched(report.records, report.more);
    }
    m_figures.maxPerCall = std::max<quint64>(m_figures.maxPerCall, report.records);
    if (report.libraryFailure != 0 && m_state != State::Waiting) {
        // The link may be broken without a quit record: ask at once whether the simulator is
        // still there rather than waiting for the silence to show it.
        if (!m_libraryFailureSaid) {
            m_libraryFailureSaid = true;
            const QString code =
                QStringLiteral("0x%1").arg(quint32(report.libraryFailure), 8, 16, QChar(u'0'));
            qCWarning(lcApp).noquote() << "the simulator library reported" << code;
            if (m_diagnostic) {
                m_diagnostic->linkEvent(QStringLiteral("library failure ") + code);
            }
            m_view.insertJournalLine(
                QStringLiteral("La biblioth\u00e8que SimConnect signale une erreur (%1) : "
                               "v\u00e9rification de la liaison")
                    .arg(code));
        }
        if (m_state == State::Connected && !m_livenessAsked.isValid() && report.records == 0) {
            askLiveness();
        }
    }
    if (report.more) {
        // Records still wait and nothing will signal them again: the next turn of the event
        // loop takes the next batch.
        ++m_figures.callsLeftMore;
        QMetaObject::invokeMethod(this, &SimConnection::dispatchPending, Qt::QueuedConnection);
    }
}

void SimConnection::onLost(const QString& reason)
{
    if (m_state == State::Waiting) {
        return;
    }
    const bool wasConnected = m_state == State::Connected;
    if (m_diagnostic) {
        m_diagnostic->linkEvent((wasConnected ? QStringLiteral("link lost: ")
                                              : QStringLiteral("open attempt failed: ")) +
                                reason);
    }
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
    if (m_diagnostic && wasConnected) {
        m_diagnostic->linkEvent(m_messages.QuitLoop() ? QStringLiteral("ended: the simulator quit")
                                                      : QStringLiteral("ended"));
    }
    m_messages.landing().connectionEnding();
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

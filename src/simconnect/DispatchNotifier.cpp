/*
 * Relays a client's readiness as Qt signals: registered as the client's listener for its own
 * lifetime, it emits pending when messages are reported or, on Windows, when the client's wait
 * handle is signalled, and lost with the reason when the link ends.
 */
#include "skelvane/simconnect/DispatchNotifier.h"

#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#endif

namespace skelvane::simconnect {

DispatchNotifier::DispatchNotifier(Client& client, QObject* parent)
    : QObject(parent)
    , m_client(client)
{
    m_client.setListener(this);
}

DispatchNotifier::~DispatchNotifier()
{
    m_client.setListener(nullptr);
}

void DispatchNotifier::watch()
{
    // Dropping the old watcher first means repeated calls never leave two watchers emitting
    // pending.
    m_eventWatcher.reset();
#ifdef Q_OS_WIN
    if (void* handle = m_client.nativeWaitHandle()) {
        auto watcher = std::make_unique<QWinEventNotifier>(handle);
        connect(watcher.get(), &QWinEventNotifier::activated, this, &DispatchNotifier::pending);
        m_eventWatcher = std::move(watcher);
    }
#endif
}

void DispatchNotifier::messagesPending()
{
    emit pending();
}

void DispatchNotifier::connectionLost(const std::string& reason)
{
    m_eventWatcher.reset();
    emit lost(QString::fromStdString(reason));
}

} // namespace skelvane::simconnect

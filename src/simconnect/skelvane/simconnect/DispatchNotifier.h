#pragma once
// Tells the owner of a Client, through Qt signals, when to call callDispatch and when the link
// is lost, so that records are dispatched as they arrive and nothing polls: the network client
// reports socket readiness itself; for the DLL client the notifier watches the Win32 event the
// library signals. Lives on the client's thread (the UI thread); owns its event watcher.

#include "skelvane/simconnect/Client.h"

#include <QObject>
#include <QString>

#include <memory>

namespace skelvane::simconnect {

class DispatchNotifier final : public QObject, public ClientListener
{
    Q_OBJECT
public:
    explicit DispatchNotifier(Client& client, QObject* parent = nullptr);
    ~DispatchNotifier() override;

    // Call after each successful open: the DLL client makes its event handle on the first one.
    void watch();

    void messagesPending() override;
    void connectionLost(const std::string& reason) override;
    void transportConnected() override { emit linkUp(); }

signals:
    void pending();
    void lost(const QString& reason);
    // The byte stream to the simulator is up; its open answer is still to come.
    void linkUp();

private:
    Client& m_client;
    std::unique_ptr<QObject> m_eventWatcher;
};

} // namespace skelvane::simconnect

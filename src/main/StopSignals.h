#pragma once
// Turns SIGINT and SIGTERM into a normal close of the window, so that the demo's Ctrl-C and a
// service manager's stop run the same closing sequence as the window's close button. The
// signal handler only writes a byte to a pipe; the event loop reads it. UI thread; owns the
// pipe. POSIX only; elsewhere it does nothing.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace skelvane::program {

class StopSignals : public QObject
{
public:
    // `stop` runs on the UI thread at the first of the signals; later ones do nothing more.
    explicit StopSignals(std::function<void()> stop, QObject* parent = nullptr);
    ~StopSignals() override;

private:
    std::function<void()> m_stop;
    QSocketNotifier* m_notifier = nullptr;
    bool m_stopped = false;
};

} // namespace skelvane::program

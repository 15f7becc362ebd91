/*
 * Carries SIGINT and SIGTERM into the Qt event loop through a pipe. The handler writes one byte to
 * the write end; a QSocketNotifier on the read end wakes the UI thread, which drains the pipe and
 * runs the stop callback. The descriptors are file-scope globals shared by the handler and the
 * object. On other systems the object only keeps the callback.
 */
#include "StopSignals.h"

#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace skelvane::program {

#if defined(Q_OS_UNIX)

namespace {

// The write end for the handler; -1 when no handler is installed. One per process, as the
// signal dispositions themselves are.
volatile sig_atomic_t g_stopPipeWrite = -1;

extern "C" void onStopSignal(int)
{
    // The handler calls only write, which POSIX allows inside a handler; on the non-blocking pipe
    // a full buffer makes the write fail instead of block.
    const int fd = g_stopPipeWrite;
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
}

int g_pipe[2] = {-1, -1};

} // namespace

StopSignals::StopSignals(std::function<void()> stop, QObject* parent)
    : QObject(parent)
    , m_stop(std::move(stop))
{
    // When the pipe cannot be made, no handler is installed and m_notifier stays null, which the
    // destructor checks.
    if (::pipe(g_pipe) != 0) {
        return;
    }
    // Non-blocking lets the drain loop end once the pipe is empty; close-on-exec keeps child
    // processes from inheriting the descriptors.
    for (const int fd : g_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    g_stopPipeWrite = g_pipe[1];
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        // All waiting bytes are drained, so several signals in a row lead to one callback, and
        // m_stopped ignores the later ones.
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
        if (!m_stopped) {
            m_stopped = true;
            m_stop();
        }
    });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

StopSignals::~StopSignals()
{
    if (!m_notifier) {
        return;
    }
    // Default handlers come back before the pipe closes, so no handler can write to a closed
    // descriptor.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    g_stopPipeWrite = -1;
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

#else

StopSignals::StopSignals(std::function<void()> stop, QObject* parent)
    : QObject(parent)
    , m_stop(std::move(stop))
{}

StopSignals::~StopSignals() = default;

#endif

} // namespace skelvane::program

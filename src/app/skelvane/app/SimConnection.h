#pragma once
// The simulator connection as a state machine driven by a one-second timer and by records as
// they arrive: Waiting (one open attempt per tick, never two in flight), Opening (the attempt
// has started; the simulator has not answered yet) and Connected (from the simulator's open
// answer until QUIT, a lost link or the window closing). While connected, a silent simulator
// is asked for something it must answer; no answer in time counts as a lost link. Lives on
// the UI thread; owns the timer and the dispatch notifier, uses the client and the dispatch
// handler it is given.

#include "skelvane/app/SimMessages.h"
#include "skelvane/simconnect/Client.h"
#include "skelvane/simconnect/DispatchNotifier.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace skelvane::tracking {
class TrackingTables;
}

namespace skelvane::app {

class LinkDiagnostic;
class ViewState;

class SimConnection : public QObject
{
    Q_OBJECT
public:
    enum class State { Waiting, Opening, Connected };
    Q_ENUM(State)

    static constexpr std::chrono::milliseconds kTickInterval{1000};
    // An attempt whose link is not up this long after it started is given up, so that the
    // next tick can try again.
    static constexpr std::chrono::milliseconds kOpenAnswerTimeout{5000};
    // A connected simulator that has sent nothing this long (paused, in its menus, or gone
    // without closing the socket) is asked for the user aircraft once...
    static constexpr std::chrono::milliseconds kLivenessQuiet{3000};
    // ...and the link is given up when nothing at all has come back this long after asking.
    static constexpr std::chrono::milliseconds kLivenessAnswerTimeout{5000};
    // The user aircraft's record comes every second: when none has come this long while the
    // link answers (and the simulator is not paused), its request is sent again, in case the
    // simulator dropped it.
    static constexpr std::chrono::milliseconds kUserDataStale{5000};

    SimConnection(simconnect::Client& client, SimMessages& messages, ViewState& view,
                  const tracking::TrackingTables& tables, QObject* parent = nullptr);
    ~SimConnection() override;

    // Starts the ticks; the first attempt is one tick away. Without a usable library the ticks
    // only refresh the MISSION caption and no connection is ever attempted.
    void start(bool libraryUsable);
    // Stops the ticks and ends any connection (the window is closing).
    void stop();

    State state() const { return m_state; }
    // The simulator answered and the link is up.
    bool Connected() const { return m_state == State::Connected; }
    // Open attempts made since start-up.
    int attempts() const { return m_attempts; }
    // Runs one tick now (tests drive the machine without waiting for the timer).
    void tick();
    // Stops the timer's own ticks, so that tests whose waits could span one drive the machine
    // by tick() alone.
    void stopAutomaticTicks() { m_timer.stop(); }
    void setOpenAnswerTimeout(std::chrono::milliseconds timeout) { m_openAnswerTimeout = timeout; }
    void setLivenessTimeouts(std::chrono::milliseconds quiet, std::chrono::milliseconds answer)
    {
        m_livenessQuiet = quiet;
        m_livenessAnswerTimeout = answer;
    }
    void setUserDataStale(std::chrono::milliseconds stale) { m_userDataStale = stale; }
    // When set, each link that comes up shows in status panel 2 as this text, " - " and the
    // path taken (the program looks for the simulator along several paths).
    void setPathStatusPrefix(const QString& prefix) { m_pathStatusPrefix = prefix; }
    // Told what the link meets (not owned; null: nothing kept).
    void setDiagnostic(LinkDiagnostic* diagnostic) { m_diagnostic = diagnostic; }

    // What the dispatch calls of this program have met, for the diagnostic.
    struct DispatchFigures
    {
        quint64 calls = 0;               // dispatch calls made
        quint64 records = 0;             // records they handed over
        quint64 maxPerCall = 0;          // the most records one call handed over
        quint64 callsLeftMore = 0;       // calls that stopped at their limit with records waiting
        quint64 userRequestsRenewed = 0; // the user aircraft asked for again
    };
    const DispatchFigures& dispatchFigures() const { return m_figures; }

signals:
    void stateChanged(skelvane::app::SimConnection::State state);
    // One record of the landing block, asked at the simulator's frame rate while the aircraft
    // is low (LandingStream); handed on as it came, on the UI thread.
    void landingSample(const skelvane::simconnect::LandingSample& sample);

private:
    void attemptOpen();
    void onOpenReceived();
    void onLinkUp();
    void dispatchPending();
    void onLost(const QString& reason);
    // Asks a silent simulator for an answer, or gives the link up when it gave none in time.
    void checkLiveness();
    // Asks again for the user aircraft when its records stopped while the link answers, and
    // shows how old the data are.
    void checkUserData();
    void askLiveness();
    // Closes the client and goes back to Waiting; `wasConnected` adds the end-of-loop lines.
    void endConnection(bool wasConnected);
    void setState(State state);

    simconnect::Client& m_client;
    SimMessages& m_messages;
    ViewState& m_view;
    const tracking::TrackingTables& m_tables;
    simconnect::DispatchNotifier m_notifier;
    QTimer m_timer;
    QElapsedTimer m_openingSince;
    QElapsedTimer m_lastRecord;    // since the last record of this connection
    QElapsedTimer m_livenessAsked; // since the unanswered liveness request; invalid: none
    QElapsedTimer m_lastUserData;  // since the last user-aircraft record, or the open answer
    QElapsedTimer m_userAsked;     // since the user aircraft was last asked for
    quint64 m_userRecordsSeen = 0;
    bool m_staleSaid = false;          // this stale spell has been told in the journal list
    bool m_libraryFailureSaid = false; // this connection's library failure has been told
    DispatchFigures m_figures;
    LinkDiagnostic* m_diagnostic = nullptr;
    QString m_pathStatusPrefix;
    State m_state = State::Waiting;
    int m_attempts = 0;
    bool m_libraryUsable = false;
    std::chrono::milliseconds m_openAnswerTimeout = kOpenAnswerTimeout;
    std::chrono::milliseconds m_livenessQuiet = kLivenessQuiet;
    std::chrono::milliseconds m_livenessAnswerTimeout = kLivenessAnswerTimeout;
    std::chrono::milliseconds m_userDataStale = kUserDataStale;
    bool m_dispatching = false;
};

} // namespace skelvane::app

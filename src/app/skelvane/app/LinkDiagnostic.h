#pragma once
// What the simulator link met, kept so that a pilot whose map stays empty can send it: the path
// taken, the simulator's open answer, every exception with the call or datum it names, the
// records received each second by kind and request, the dispatch backlog, the first user
// record's fields as read, the traffic count, and how each link ended. Always on and cheap
// (counters in a bounded history); written to a text file on request. Lives on the UI thread;
// fed by the connection and the dispatch handler.

#include "skelvane/simconnect/Records.h"
#include "skelvane/simconnect/SimData.h"

#include "skelvane/core/Result.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace skelvane::app {

class LinkDiagnostic
{
public:
    // Seconds of per-second figures kept (the oldest go first).
    static constexpr std::size_t kSecondsKept = 900;
    // Exceptions, link events and call descriptions kept.
    static constexpr std::size_t kEventsKept = 200;
    static constexpr std::size_t kCallsKept = 512;
    // The request id column for records that carry none.
    static constexpr std::uint32_t kNoRequest = 0xFFFFFFFFu;

    LinkDiagnostic();

    // --- Fed by the connection ----------------------------------------------------------
    // How the program reaches the simulator (the library and its folder, or the endpoint).
    void setPath(const QString& path);
    void attemptStarted();
    // A call went out with this send id; an exception naming the id is told with `what`.
    void callSent(simconnect::DWORD sendId, const QString& what);
    void dispatched(std::size_t records, bool more);
    void trafficCount(int count);
    void linkEvent(const QString& text);

    // --- Fed by the dispatch handler ----------------------------------------------------
    void recordSeen(simconnect::DWORD kind, std::uint32_t requestId);
    void openSeen(const QString& simulator, const QString& simConnect);
    void exceptionSeen(const simconnect::SIMCONNECT_RECV_EXCEPTION& record, const QString& name);
    // The first user record of each connection, as read.
    void userRecordSeen(const simconnect::SIMDATA_STRUCT& data, bool firstOfConnection);

    // --- Reading ------------------------------------------------------------------------
    int attempts() const { return m_attempts; }
    std::uint64_t recordsOf(simconnect::DWORD kind, std::uint32_t requestId) const;
    QString report(const QString& programVersion) const;
    // Writes the report to diagnostic-<local date and time>.txt in `folder` (made when missing);
    // the file's path, or why it could not be written.
    core::Result<QString> write(const QString& folder, const QString& programVersion) const;

private:
    // Records by (kind, request id): a handful of keys, searched in a row (thousands of
    // records a second go through here).
    using Key = std::pair<simconnect::DWORD, std::uint32_t>;
    using Counts = std::vector<std::pair<Key, std::uint64_t>>;
    static void bump(Counts& counts, Key key);

    struct Second
    {
        qint64 at = 0; // seconds since this diagnostic began
        Counts records;
        std::size_t dispatchCalls = 0;
        std::size_t mostPerCall = 0;
        std::size_t callsLeavingMore = 0;
        int traffic = -1; // -1: not sampled this second
    };
    Second& now();
    void event(const QString& text);

    QDateTime m_started;
    QElapsedTimer m_clock;
    QString m_path;
    int m_attempts = 0;
    QString m_simulator;
    QString m_simConnect;
    std::deque<Second> m_seconds;
    Counts m_totals;
    QHash<simconnect::DWORD, QString> m_calls;
    std::deque<simconnect::DWORD> m_callOrder;
    std::deque<QString> m_events; // exceptions and link events, oldest first
    QStringList m_firstUserRecord;
    std::size_t m_mostPerCall = 0;
    std::uint64_t m_callsLeavingMore = 0;
};

} // namespace skelvane::app

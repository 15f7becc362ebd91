#pragma once
// Where the application's thread leaves each second's state and the server's threads pick it
// up: the latest snapshot with its sequence number and its change message, shared by every
// browser (one message built per second, not one per browser). Thread-safe; owned by the web
// view, outlived by nothing that waits on it.

#include "skelvane/web/LiveState.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace skelvane::web {

class StreamHub
{
public:
    struct State
    {
        std::uint64_t sequence = 0;
        std::shared_ptr<const Snapshot> snapshot;
        std::shared_ptr<const std::string> diff; // from sequence - 1 to sequence
    };

    explicit StreamHub(int maxStreams)
        : m_maxStreams(maxStreams)
    {}

    // The application's thread: a new second.
    void publish(State state);
    // Wakes every waiting stream for good.
    void stop();
    bool stopped() const;

    // Ends every stream in progress (the access key changed); streams that start afterwards go
    // on. A stream notes the generation before it checks its key and ends when it moves on.
    void closeStreams();
    std::uint64_t generation() const;

    // A state newer than `after`, waiting at most `timeout`; nothing on time-out, on stop or
    // when the generation is no longer `generation`.
    std::optional<State> waitNewer(std::uint64_t after, std::chrono::milliseconds timeout,
                                   std::uint64_t generation) const;

    // Streams in progress, bounded: enter() refuses beyond the limit.
    bool enter();
    void leave();
    int streams() const { return m_streams.load(); }

private:
    const int m_maxStreams;
    std::atomic<int> m_streams{0};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    State m_state;
    bool m_stopped = false;
    std::uint64_t m_generation = 0;
};

// The SSE text of one message: "data: <json>\n\n" (the JSON holds no line break).
std::string sseEvent(const std::string& json);

} // namespace skelvane::web

#pragma once
// Deletes journals older than the retention age in the background: a thread of its own wakes
// every period and deletes in small batches, each a short transaction, so that posts wait at
// most for one batch.

#include "JournalStore.h"

#include "skelvane/core/Clock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace skelvane::journald {

class RetentionSweeper
{
public:
    static constexpr int kBatchRows = 500;
    // Players' latest states are read for one minute; a store without a time index drops
    // them after this long (see JournalStore::forgetQuietPlayers).
    static constexpr std::chrono::minutes kPlayerStateKept{10};

    // `postInterval`: the post limit's entries older than this are dropped too.
    RetentionSweeper(JournalStore& store, std::chrono::milliseconds retention,
                     const core::Clock& clock,
                     std::chrono::milliseconds postInterval = std::chrono::milliseconds(1000));
    ~RetentionSweeper(); // stops the thread

    // One sweep now, on the caller's thread: every batch until nothing older is left (journals
    // past the retention age, players' states past kPlayerStateKept where the store asks for
    // it, the post limit's entries past the post interval). Returns the rows deleted, or the
    // store's error (the next sweep tries again).
    core::Result<std::int64_t> sweep();

    // Sweeps at once and then every `period` on a thread of its own, until stop().
    void start(std::chrono::milliseconds period);
    void stop();

private:
    void run(std::chrono::milliseconds period);

    JournalStore& m_store;
    const std::chrono::milliseconds m_retention;
    const std::chrono::milliseconds m_postInterval;
    const core::Clock& m_clock;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace skelvane::journald

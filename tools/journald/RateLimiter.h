#pragma once
// Refuses a client's posts that come sooner than the minimum interval after its previous
// accepted post. Shared by the server's worker threads (one mutex); it forgets quiet clients.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace skelvane::journald {

class RateLimiter
{
public:
    explicit RateLimiter(std::chrono::milliseconds minInterval);

    // True when `client` may post at `nowMs` (and records the post); false for the excess.
    bool admit(const std::string& client, std::int64_t nowMs);
    // The same with another interval than the constructor's (from then on the larger of the
    // two decides when quiet clients are forgotten).
    bool admit(const std::string& client, std::int64_t nowMs, std::int64_t minIntervalMs);

    std::size_t trackedClients() const;

private:
    bool admitLocked(const std::string& client, std::int64_t nowMs, std::int64_t minIntervalMs);
    void forgetQuietClients(std::int64_t nowMs);

    std::int64_t m_minIntervalMs; // the largest interval asked for
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::int64_t> m_lastAccepted;
    std::int64_t m_nextSweepMs = 0;
};

} // namespace skelvane::journald

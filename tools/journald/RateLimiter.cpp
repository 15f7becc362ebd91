#include "RateLimiter.h"

#include <algorithm>

namespace skelvane::journald {

RateLimiter::RateLimiter(std::chrono::milliseconds minInterval)
    : m_minIntervalMs(minInterval.count())
{}

bool RateLimiter::admit(const std::string& client, std::int64_t nowMs)
{
    const std::lock_guard lock(m_mutex);
    return admitLocked(client, nowMs, m_minIntervalMs);
}

bool RateLimiter::admit(const std::string& client, std::int64_t nowMs, std::int64_t minIntervalMs)
{
    const std::lock_guard lock(m_mutex);
    m_minIntervalMs = std::max(m_minIntervalMs, minIntervalMs);
    return admitLocked(client, nowMs, minIntervalMs);
}

bool RateLimiter::admitLocked(const std::string& client, std::int64_t nowMs,
                              std::int64_t minIntervalMs)
{
    forgetQuietClients(nowMs);
    const auto [it, inserted] = m_lastAccepted.try_emplace(client, nowMs);
    if (inserted) {
        return true;
    }
    if (nowMs - it->second < minIntervalMs) {
        return false; // the refused post does not move the window
    }
    it->second = nowMs;
    return true;
}

std::size_t RateLimiter::trackedClients() const
{
    const std::lock_guard lock(m_mutex);
    return m_lastAccepted.size();
}

void RateLimiter::forgetQuietClients(std::int64_t nowMs)
{
    // A client quiet for longer than the interval can post anyway: its entry is dead weight.
    // Sweeping at most once per interval (and at least once a second) keeps the map bounded
    // by the clients of the last few seconds at a small cost per post.
    if (nowMs < m_nextSweepMs) {
        return;
    }
    std::erase_if(m_lastAccepted,
                  [&](const auto& entry) { return nowMs - entry.second >= m_minIntervalMs; });
    m_nextSweepMs = nowMs + std::max<std::int64_t>(m_minIntervalMs, 1000);
}

} // namespace skelvane::journald

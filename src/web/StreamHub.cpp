/*
 * Passes the latest published state from the producer to any number of waiting streams through one
 * mutex and condition variable. publish(), stop() and closeStreams() change shared fields under
 * the lock and then wake every waiter. waitNewer() returns a copy of a newer state, or nothing on
 * timeout, stop or a generation change. enter() and leave() count open streams.
 */
#include "skelvane/web/StreamHub.h"

namespace skelvane::web {

void StreamHub::publish(State state)
{
    {
        const std::lock_guard lock(m_mutex);
        m_state = std::move(state);
    }
    m_changed.notify_all();
}

void StreamHub::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
}

bool StreamHub::stopped() const
{
    const std::lock_guard lock(m_mutex);
    return m_stopped;
}

void StreamHub::closeStreams()
{
    {
        const std::lock_guard lock(m_mutex);
        ++m_generation;
    }
    m_changed.notify_all();
}

std::uint64_t StreamHub::generation() const
{
    const std::lock_guard lock(m_mutex);
    return m_generation;
}

std::optional<StreamHub::State> StreamHub::waitNewer(std::uint64_t after,
                                                     std::chrono::milliseconds timeout,
                                                     std::uint64_t generation) const
{
    std::unique_lock lock(m_mutex);
    // A newer sequence without a snapshot is not enough to wake up.
    const bool ready = m_changed.wait_for(lock, timeout, [&] {
        return m_stopped || m_generation != generation ||
               (m_state.sequence > after && m_state.snapshot);
    });
    if (!ready || m_stopped || m_generation != generation) {
        return std::nullopt;
    }
    return m_state;
}

bool StreamHub::enter()
{
    int now = m_streams.load();
    // A failed exchange reloads now, so concurrent entries never push the count past m_maxStreams.
    while (now < m_maxStreams) {
        if (m_streams.compare_exchange_weak(now, now + 1)) {
            return true;
        }
    }
    return false;
}

void StreamHub::leave()
{
    m_streams.fetch_sub(1);
}

std::string sseEvent(const std::string& json)
{
    std::string event;
    // The 8 covers "data: " and the closing two newlines.
    event.reserve(json.size() + 8);
    event += "data: ";
    event += json;
    event += "\n\n";
    return event;
}

} // namespace skelvane::web

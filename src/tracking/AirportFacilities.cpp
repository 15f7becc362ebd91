/*
 * Keeps a mutex-guarded map from airport key to shared facilities, so any thread can call find and
 * insert.
 */
#include "skelvane/tracking/AirportFacilities.h"

namespace skelvane::tracking {

SharedFacilities FacilitiesCache::find(qint64 airport) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_airports.find(airport);
    return it == m_airports.end() ? nullptr : it->second;
}

void FacilitiesCache::insert(qint64 airport, SharedFacilities facilities)
{
    const std::lock_guard lock(m_mutex);
    // At the cap the whole map is dropped rather than one entry evicted, so it starts again empty.
    if (m_airports.size() >= kMaxAirports) {
        m_airports.clear();
    }
    m_airports[airport] = std::move(facilities);
}

} // namespace skelvane::tracking

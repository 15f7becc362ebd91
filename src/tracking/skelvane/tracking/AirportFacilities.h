#pragma once
// What the airport database tells of an airport beyond its marker: its runways (drawn to scale
// by the map) and its radio frequencies (shown in its details). Read once per airport by the
// nearby search on the thread pool and shared read-only from then on; the cache that keeps them
// across searches may be used from any thread.

#include "skelvane/map/Runways.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace skelvane::tracking {

struct AirportFrequency
{
    QString service; // "atis", "tower", "ground", "clearance", "unicom", "approach", "departure"
    double mhz = 0;

    friend bool operator==(const AirportFrequency&, const AirportFrequency&) = default;
};

struct AirportFacilities
{
    map::SharedRunways runways; // null: none known
    std::vector<AirportFrequency> frequencies;
};
using SharedFacilities = std::shared_ptr<const AirportFacilities>;

// The facilities of the airports already read, by database key: the data does not change
// while the program runs, and a search around an aircraft finds mostly the airports of the
// search before. Bounded: when full it starts over.
class FacilitiesCache
{
public:
    SharedFacilities find(qint64 airport) const;
    void insert(qint64 airport, SharedFacilities facilities);

    static constexpr std::size_t kMaxAirports = 20000;

private:
    mutable std::mutex m_mutex;
    std::unordered_map<qint64, SharedFacilities> m_airports;
};

} // namespace skelvane::tracking

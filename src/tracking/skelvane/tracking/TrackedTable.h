#pragma once
// A growable table of tracking records addressed by a 0-based index, with an index from key to
// slots and an index of refresh times, so that find-or-add finds the first entry of a key and
// the first stale entry without scanning. Records are read directly and written through
// modify(), which keeps both indexes in step with whatever the caller changed. UI thread only.

#include "skelvane/core/Clock.h"
#include "skelvane/tracking/RefreshTimeIndex.h"

#include <QHash>
#include <QString>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <vector>

namespace skelvane::tracking {

// An entry is older than 60 seconds, and may be handed out again, once its age in whole seconds
// (absolute difference in milliseconds, divided by 1000, truncated) is 61 or more.
inline constexpr std::chrono::seconds kReuseAge{61};

// Whole seconds between now and a refresh time: the absolute difference in milliseconds,
// divided by 1000 and truncated.
inline std::int64_t entryAgeSeconds(core::TimePoint refreshed, core::TimePoint now)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - refreshed).count();
    return (ms < 0 ? -ms : ms) / 1000;
}

// Traits says how to read a record: key(r) -> const QString&, time(r) -> core::TimePoint,
// reusable(r) -> bool (false keeps the slot from ever being handed out).
template <typename Record, typename Traits> class TrackedTable
{
public:
    int size() const { return int(m_rows.size()); }
    bool isEmpty() const { return m_rows.empty(); }
    const Record& operator[](int i) const { return m_rows[std::size_t(i)]; }
    const Record& at(int i) const { return m_rows.at(std::size_t(i)); }
    auto begin() const { return m_rows.cbegin(); }
    auto end() const { return m_rows.cend(); }

    // Changes the record at `i` through f(Record&) and brings the indexes up to date.
    template <typename F> void modify(int i, F&& f)
    {
        Record& record = m_rows.at(std::size_t(i));
        f(record);
        sync(i);
    }

    // Appends a record and returns its index.
    int append(Record record)
    {
        const int slot = size();
        m_rows.push_back(std::move(record));
        const Record& r = m_rows.back();
        m_keys.push_back(Traits::key(r));
        // The new slot has the highest index, so the key's slot list stays sorted.
        m_byKey[Traits::key(r)].push_back(slot);
        m_times.append(ticks(Traits::time(r)), !Traits::reusable(r));
        return slot;
    }

    // The first entry, by index, whose key equals `key` exactly; -1 when there is none.
    int indexOf(const QString& key) const
    {
        const auto it = m_byKey.constFind(key);
        return it == m_byKey.cend() ? -1 : it->front();
    }

    // The first reusable entry, by index, that is older than 60 seconds at `now`; -1 when none.
    int firstStale(core::TimePoint now) const
    {
        return m_times.firstOutside(ticks(now - kReuseAge), ticks(now + kReuseAge));
    }

    void clear()
    {
        m_rows.clear();
        m_keys.clear();
        m_byKey.clear();
        m_times.clear();
    }

private:
    static RefreshTimeIndex::Ticks ticks(core::TimePoint t)
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    }

    void sync(int slot)
    {
        const Record& r = m_rows[std::size_t(slot)];
        QString& known = m_keys[std::size_t(slot)];
        if (Traits::key(r) != known) {
            auto old = m_byKey.find(known);
            assert(old != m_byKey.end());
            old->erase(std::find(old->begin(), old->end(), slot));
            if (old->empty()) {
                m_byKey.erase(old);
            }
            auto& keySlots = m_byKey[Traits::key(r)];
            keySlots.insert(std::lower_bound(keySlots.begin(), keySlots.end(), slot), slot);
            known = Traits::key(r);
        }
        m_times.set(slot, ticks(Traits::time(r)), !Traits::reusable(r));
    }

    std::vector<Record> m_rows;
    std::vector<QString> m_keys;              // the key each slot is indexed under
    QHash<QString, std::vector<int>> m_byKey; // key -> its slots, ascending
    RefreshTimeIndex m_times;
};

} // namespace skelvane::tracking

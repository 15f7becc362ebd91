/*
 * Ties the traffic list model and its sorted view to the map and the view options: refresh feeds
 * the model and, while one aircraft is followed, keeps the map centred on it. Following is keyed
 * by table slot together with call sign, and ends when the aircraft is gone, when the map is
 * pressed or when the centre-on-aircraft option is ticked.
 */
#include "skelvane/app/TrafficList.h"

#include "skelvane/app/ViewState.h"
#include "skelvane/map/Map.h"

namespace skelvane::app {

TrafficList::TrafficList(const tracking::TrackingTables& tables, const TrafficFacts& facts,
                         const core::Clock& clock, map::Map& map, ViewState& view, QObject* parent)
    : QObject(parent)
    , m_tables(tables)
    , m_model(tables, facts, clock)
    , m_sorted(m_model)
    , m_map(map)
    , m_view(view)
{
    m_model.setPlayerFacts(&m_playerFacts);
    // Only changes to the options part of the view matter here.
    connect(&m_view, &ViewState::changed, this, [this](ViewState::Part part) {
        if (part == ViewState::Part::Options) {
            optionsChanged();
        }
    });
}

void TrafficList::refresh(std::optional<core::GeoPoint> own)
{
    m_own = own;
    if (!m_shown && !m_followed) {
        // Nothing reads the rows: with 2,000 aircraft the pass is about a millisecond a second.
        m_rowsBehind = true;
        return;
    }
    // When refreshes were skipped, setShown brings the rows up to date once the list is shown
    // again.
    m_model.refresh(own);
    m_rowsBehind = false;
    if (!m_followed) {
        return;
    }
    const int row = m_model.rowOf(*m_followed);
    // The slot may have been handed to another aircraft: that is not the one being followed.
    if (row < 0 || m_model.rowAt(row).callSign != m_followedCallSign) {
        // Copied first, since stopFollowing clears it.
        const QString callSign = m_followedCallSign;
        stopFollowing();
        m_view.insertJournalLine(QStringLiteral("Suivi terminé : %1 ne répond plus").arg(callSign));
        return;
    }
    m_map.setCentre(m_model.rowAt(row).position);
}

void TrafficList::setShown(bool shown)
{
    m_shown = shown;
    if (shown && m_rowsBehind) {
        m_model.refresh(m_own);
        m_rowsBehind = false;
    }
}

bool TrafficList::centreOn(TrackedKey key)
{
    const int row = m_model.rowOf(key);
    if (row < 0) {
        return false;
    }
    m_view.setCenterOnAircraft(false);
    m_map.setCentre(m_model.rowAt(row).position);
    return true;
}

bool TrafficList::follow(TrackedKey key)
{
    if (!centreOn(key)) {
        return false;
    }
    // followingChanged(true) fires only on the step from not following to following; switching to
    // another aircraft emits nothing.
    const bool was = m_followed.has_value();
    m_followed = key;
    // centreOn has just found the row, so rowOf cannot return -1 here.
    m_followedCallSign = m_model.rowAt(m_model.rowOf(key)).callSign;
    if (!was) {
        emit followingChanged(true);
    }
    return true;
}

void TrafficList::stopFollowing()
{
    // A no-op when nothing is followed, so followingChanged(false) fires once per stop.
    if (!m_followed) {
        return;
    }
    m_followed.reset();
    m_followedCallSign.clear();
    emit followingChanged(false);
}

void TrafficList::mapPressed()
{
    stopFollowing();
}

void TrafficList::playersApplied(const journal::PlayersAnswer& answer)
{
    m_playerFacts.record(answer, m_tables);
}

void TrafficList::optionsChanged()
{
    // The map can follow one aircraft at a time: ticking "CENTER MAP" takes it back.
    if (m_view.centerOnAircraft()) {
        stopFollowing();
    }
}

} // namespace skelvane::app

#pragma once
// The traffic list's behaviour without widgets: its model and sorted view, the search text,
// centring the map on a listed aircraft and following one (the map kept centred on it as
// "CENTER MAP" does for the user's own aircraft). Following ends on any press on the map, when
// "CENTER MAP" is ticked, and with a journal line when the aircraft goes silent. UI thread;
// owns the model and its sorted view, writes the map's centre and the view state.

#include "skelvane/app/PlayerFacts.h"
#include "skelvane/app/TrafficListModel.h"

#include <QObject>

#include <optional>

namespace skelvane::map {
class Map;
}

namespace skelvane::app {

class ViewState;

class TrafficList : public QObject
{
    Q_OBJECT
public:
    TrafficList(const tracking::TrackingTables& tables, const TrafficFacts& facts,
                const core::Clock& clock, map::Map& map, ViewState& view,
                QObject* parent = nullptr);

    TrafficListModel& model() { return m_model; }
    // The rows as the list shows them: sorted and filtered.
    TrafficSortFilter& sorted() { return m_sorted; }

    // The once-a-second pass: the rows brought up to date, then the followed aircraft centred
    // or, when it went silent, let go.
    void refresh(std::optional<core::GeoPoint> own);
    // Whether the list is on screen (it is until told otherwise). While it is not, the pass
    // brings the rows up to date only when an aircraft is followed, which reads them; shown
    // again, they are brought up to date at once.
    void setShown(bool shown);

    // Centres the map once on a listed aircraft. "CENTER MAP" is unticked, or the user's next
    // record would take the map straight back. False when the aircraft is not listed.
    bool centreOn(TrackedKey key);
    // Keeps the map centred on a listed aircraft from now on; false when it is not listed.
    bool follow(TrackedKey key);
    void stopFollowing();
    std::optional<TrackedKey> followed() const { return m_followed; }

    // Any mouse press on the map.
    void mapPressed();

    // A players answer just applied to the tables: what it says beyond them.
    void playersApplied(const journal::PlayersAnswer& answer);
    const PlayerFactsStore& playerFacts() const { return m_playerFacts; }

signals:
    void followingChanged(bool following);

private:
    void optionsChanged();

    const tracking::TrackingTables& m_tables;
    bool m_shown = true;
    bool m_rowsBehind = false; // a pass left the rows as they were
    std::optional<core::GeoPoint> m_own;
    PlayerFactsStore m_playerFacts;
    TrafficListModel m_model;
    TrafficSortFilter m_sorted;
    map::Map& m_map;
    ViewState& m_view;
    std::optional<TrackedKey> m_followed;
    QString m_followedCallSign;
};

} // namespace skelvane::app

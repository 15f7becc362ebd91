#pragma once
// The traffic list: one row per aircraft and player heard from in the last 15 seconds, kept in
// step with the tracking tables once a second by row-level inserts, removals and changes (never
// a reset or a layout change), so that a view keeps its selection and scroll position. Rows are
// keyed by table and slot. Also the sorting and search filter over it. UI thread; owns its rows,
// reads the tables and the traffic facts it is given.

#include "skelvane/core/Clock.h"
#include "skelvane/core/Geo.h"
#include "skelvane/core/Handles.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace skelvane::tracking {
class TrackingTables;
}

namespace skelvane::app {

class PlayerFactsStore;
class TrafficFacts;

enum class TrackedKind : std::uint8_t { Traffic, Player };

// A tracked aircraft: its table and its slot there.
struct TrackedKey
{
    TrackedKind kind = TrackedKind::Traffic;
    int slot = -1;
    friend bool operator==(const TrackedKey&, const TrackedKey&) = default;
};

struct TrafficRow
{
    TrackedKey key;
    QString callSign; // ATC id of a traffic aircraft, player id of a player
    QString airlineFlight;
    QString model;
    QString state;
    QString searchText;               // call sign, airline and flight, model; lower case
    std::optional<double> altitudeFt; // none when the record's altitude is not a number
    std::optional<int> groundSpeedKt;
    std::optional<double> distanceNm; // from the user's aircraft, when its position is known
    std::optional<double> bearingDeg; // true bearing from the user's aircraft
    core::GeoPoint position;
    core::MarkerHandle marker;
    // Of the facts the texts were decoded from; none yet for a new row.
    std::uint64_t textRevision = ~std::uint64_t{0};
};

class TrafficListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        CallSign,
        AirlineFlight,
        Model,
        State,
        Altitude,
        GroundSpeed,
        Distance,
        Bearing,
        ColumnCount
    };
    // A row leaves the list when its aircraft has been silent for longer than this, as its
    // marker leaves the map.
    static constexpr std::int64_t kSilentAfterSeconds = 15;

    TrafficListModel(const tracking::TrackingTables& tables, const TrafficFacts& facts,
                     const core::Clock& clock, QObject* parent = nullptr);

    // What the journal server says of the players (airline, model, speed); may stay unset.
    void setPlayerFacts(const PlayerFactsStore* players) { m_players = players; }

    // The once-a-second pass: rows of aircraft heard from are added, rows of silent ones
    // removed, and changed cells announced. `own` is the user's aircraft, for distances.
    void refresh(std::optional<core::GeoPoint> own);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    const TrafficRow& rowAt(int row) const { return m_rows.at(static_cast<std::size_t>(row)); }
    // The row of a tracked aircraft, or -1 when it is not listed.
    int rowOf(TrackedKey key) const;
    // The order of two rows by a column; unknown numbers sort after known ones, ties by call
    // sign then slot, so that equal rows do not swap places from one second to the next.
    bool lessThan(int left, int right, int column) const;
    // Whether a row's call sign, airline and flight or model contains `needle` (lower case).
    bool matches(int row, const QString& needle) const;

    // The text a cell shows (also for tests and the benchmark).
    static QString cellText(const TrafficRow& row, int column);

private:
    bool listed(TrackedKind kind, int slot, core::TimePoint now) const;
    // Brings a row up to date with its entry; returns the first and last changed columns.
    std::pair<int, int> update(TrafficRow& row, const std::optional<core::GeoPoint>& own);
    std::vector<int>& rowsOf(TrackedKind kind);
    const std::vector<int>& rowsOf(TrackedKind kind) const;
    void reindex();

    const tracking::TrackingTables& m_tables;
    const TrafficFacts& m_facts;
    const PlayerFactsStore* m_players = nullptr;
    const core::Clock& m_clock;
    std::vector<TrafficRow> m_rows;
    std::vector<int> m_trafficRows;          // traffic slot -> row, -1
    std::vector<int> m_playerRows;           // player slot -> row, -1
    std::optional<core::GeoPoint> m_lastOwn; // the distances were measured from
};

// Sorting and the search filter over the traffic list, comparing the rows' own values rather
// than display texts. UI thread.
class TrafficSortFilter : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit TrafficSortFilter(TrafficListModel& source, QObject* parent = nullptr);

    // Rows whose call sign, airline and flight or model contain the text, whatever its case;
    // an empty text shows every row.
    void setSearchText(const QString& text);
    const QString& searchText() const { return m_needle; }

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    TrafficListModel& m_source;
    QString m_needle;
};

// The initial true bearing, in degrees [0, 360), from one position to another.
double initialBearingDeg(core::GeoPoint from, core::GeoPoint to);

} // namespace skelvane::app

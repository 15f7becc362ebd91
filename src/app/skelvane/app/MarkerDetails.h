#pragma once
// What the map knows about the marker a user clicked: a traffic aircraft, a player, the user's
// own aircraft or an airport, read from the tracking tables, the traffic facts and the user's
// last record (never from label texts), so it is there whether "DESCRIPTIONS" is ticked or not.
// An airport's name and city come from the airport database, read on the thread pool. UI
// thread; owns the details on show and the lookups in flight.

#include "skelvane/core/Clock.h"
#include "skelvane/core/Handles.h"
#include "skelvane/core/Result.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QThreadPool;

namespace skelvane::map {
class Map;
}
namespace skelvane::simconnect {
struct SIMDATA_STRUCT;
}
namespace skelvane::tracking {
class TrackingTables;
struct AirportFacilities;
} // namespace skelvane::tracking

namespace skelvane::app {

class PlayerFactsStore;
class TrafficFacts;

struct MarkerDetails
{
    enum class Kind { None, Traffic, Player, OwnAircraft, Airport };
    Kind kind = Kind::None;
    core::MarkerHandle marker;
    QString title;
    std::vector<std::pair<QString, QString>> rows; // label, value; in the order shown

    // The value of a row, or an empty text.
    QString value(const QString& label) const;
};

// An airport of the database, as the details show it.
struct AirportRecord
{
    QString name;
    QString city;
    std::int32_t runwayHeading = 0; // of the longest runway; 0 without runway
    double latitude = 0;
    double longitude = 0;
};

// The airports coded `icao` in the database at `path`, on a read-only connection of this
// call's own (any thread). The code reaches SQLite as a bound parameter.
core::Result<std::vector<AirportRecord>> lookUpAirport(const QString& path, const QString& icao);

// A frequency as the details show it: MHz with three decimals ("126.175").
QString frequencyText(double mhz);
// The details' rows of an airport's runways ("Piste": "17L/35R : 2670 m × 45 m (8760 ft ×
// 148 ft), revêtement inconnu, éclairée", one row each) and frequencies (one row per service,
// "ATIS": "126.175 MHz"), appended to `rows`.
void appendFacilities(const tracking::AirportFacilities& facilities,
                      std::vector<std::pair<QString, QString>>& rows);

class MarkerInspector : public QObject
{
    Q_OBJECT
public:
    // The user's last record, or null before the first.
    using OwnData = std::function<const simconnect::SIMDATA_STRUCT*()>;

    // `pool` may be null, or `databasePath` empty: airports then show what the tables know.
    MarkerInspector(const tracking::TrackingTables& tables, const TrafficFacts& facts,
                    const map::Map& map, const core::Clock& clock, OwnData ownData,
                    QThreadPool* pool, QString databasePath, QObject* parent = nullptr);
    ~MarkerInspector() override;

    void setOwnMarker(core::MarkerHandle marker) { m_ownMarker = marker; }
    // What the journal server says of the players; may stay unset.
    void setPlayerFacts(const PlayerFactsStore* players) { m_players = players; }

    // Shows the details of a marker; a marker no table owns closes them.
    void inspect(core::MarkerHandle marker);
    void close();
    // The details on show read again (ages move on, aircraft report): once a second.
    void refresh();
    const MarkerDetails& current() const { return m_current; }
    // What the details of any marker say, without showing them (the web view's taps). An
    // airport's name and city are there only for the airport on show.
    MarkerDetails describe(core::MarkerHandle marker) const;

signals:
    // The details on show changed; kind None: closed.
    void detailsChanged(const skelvane::app::MarkerDetails& details);

private:
    void startAirportLookup(const QString& icao);

    const tracking::TrackingTables& m_tables;
    const TrafficFacts& m_facts;
    const PlayerFactsStore* m_players = nullptr;
    const map::Map& m_map;
    const core::Clock& m_clock;
    OwnData m_ownData;
    QThreadPool* m_pool;
    QString m_databasePath;
    core::MarkerHandle m_ownMarker;
    MarkerDetails m_current;
    // The database's answer for the airport on show, once it came.
    QString m_airportCode;
    std::optional<AirportRecord> m_airport;
    QString m_airportError;
    std::uint64_t m_lookups = 0;
    std::unique_ptr<QObject> m_watchers; // parent of the lookups in flight
};

} // namespace skelvane::app

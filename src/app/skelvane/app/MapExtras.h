#pragma once
// What the map shows beyond the simulator's reports: markers carried on between reports by
// their ground speed and heading, the flown trail of the user's aircraft, and traffic labels
// with their altitude relative to the user's as traffic displays show it. Holds their options
// ("Mouvement fluide" and "Trace du vol", on by default; "Étiquettes TCAS", off by default),
// kept in param.ini under [MAP_DISPLAY]. Fed by the dispatch handler on the UI thread; owns the
// motion records, the trail and the TCAS levels the renderer reads.

#include "skelvane/core/Clock.h"
#include "skelvane/core/Geo.h"
#include "skelvane/core/Handles.h"
#include "skelvane/map/MotionModel.h"
#include "skelvane/map/TcasLabels.h"
#include "skelvane/map/Trail.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <optional>

namespace skelvane::app {

class SettingsWriter;

inline constexpr char kMapDisplaySection[] = "MAP_DISPLAY";
inline constexpr char kSmoothMotionKey[] = "SmoothMotion";
inline constexpr char kTcasLabelsKey[] = "TcasLabels";
inline constexpr char kFlownTrailKey[] = "FlownTrail";
// The entries of the plan picture's context menu that switch the options (UTF-8).
inline constexpr char kMenuSmoothMotion[] = "Mouvement fluide";
inline constexpr char kMenuTcasLabels[] = "\xc3\x89tiquettes TCAS";
inline constexpr char kMenuFlownTrail[] = "Trace du vol";

struct MapDisplayOptions
{
    // Off unless asked for: with it the followed map repaints several times a second, about
    // 2.5 % of a core more with 2,000 aircraft, and a companion beside the simulator stays light.
    bool smoothMotion = false;
    bool tcasLabels = false;
    bool flownTrail = true; // recorded all the same while hidden
    friend bool operator==(const MapDisplayOptions&, const MapDisplayOptions&) = default;
};

// One report of an aircraft, as the extras need it.
struct AircraftReport
{
    core::MarkerHandle marker;
    core::GeoPoint position;
    double altitudeFt = 0;
    double groundSpeedKts = 0;
    double trackDeg = 0; // clockwise from true north
    core::TimePoint at;
};

class MapExtras : public QObject
{
    Q_OBJECT
public:
    // `settingsFile`: param.ini, read here; `writer`: what writes it (null: written at once,
    // for tests).
    MapExtras(QString settingsFile, SettingsWriter* writer, QObject* parent = nullptr);

    // The options as param.ini has them; the defaults for what it lacks.
    static MapDisplayOptions readOptions(const QString& settingsFile);
    const MapDisplayOptions& options() const { return m_options; }
    void setSmoothMotion(bool on);
    void setTcasLabels(bool on);
    void setFlownTrail(bool on);

    const map::MotionModel& motion() const { return m_motion; }
    const map::Trail& trail() const { return m_trail; }
    const map::TcasLabels& tcas() const { return m_tcas; }

    // The user's aircraft reported.
    void userReport(const AircraftReport& report);
    // A traffic aircraft reported; `previous` is its report before this one, when the same
    // aircraft had one (within the last minute, it gives the climb or descent arrow). Returns the
    // label text to show: `description` with the TCAS tag on a line of its own when that option is
    // on and the user's altitude is known.
    QString trafficReport(const AircraftReport& report, std::optional<AircraftReport> previous,
                          const QString& description);
    // A new flight or a new connection: the trail and the records start over.
    void simStarted();
    void connectionStarted();

signals:
    // Something the map draws changed outside the map model: repaint.
    void changed();
    // The options changed (ticks of the menu entries).
    void optionsChanged();
    // The options could not be written.
    void errorReported(const QString& message);

private:
    void startOver();
    void save();

    QString m_settingsFile;
    SettingsWriter* m_writer;
    MapDisplayOptions m_options;
    map::MotionModel m_motion;
    map::Trail m_trail;
    map::TcasLabels m_tcas;
    std::optional<AircraftReport> m_user;
};

} // namespace skelvane::app

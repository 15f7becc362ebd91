/*
 * Turns the simulator's aircraft updates, ground readings and landing-stream samples into samples
 * for a flight tracker, and saves each flight the tracker hands back through a log store. It also
 * drives the log's list, selection, deletion, imports and exports. The store answers
 * asynchronously through the signals wired in the constructor: listings go to the table model, a
 * loaded flight is drawn only if it is still the selected one, and messages go to the journal and
 * the outcome signal. Ground state and the stream's clock offset are shared between the sample
 * paths and reset on connection loss or a newly loaded flight.
 */
#include "skelvane/app/FlightLog.h"

#include "FieldText.h"
#include "Logging.h"
#include "skelvane/app/ViewState.h"
#include "skelvane/logbook/Landing.h"
#include "skelvane/map/Map.h"

#include <QDir>
#include <QTimeZone>

#include <chrono>
#include <cmath>

namespace skelvane::app {

// Copies a simulator landing sample field by field into the logbook's form; G force is the only
// value that can differ from its source.
logbook::LandingSample toLogbookSample(const simconnect::LandingSample& sample)
{
    logbook::LandingSample out;
    out.simTime = sample.simTimeS;
    out.latitude = sample.latitudeDeg;
    out.longitude = sample.longitudeDeg;
    out.onGround = sample.onGround;
    out.heightAboveGroundFt = sample.heightAboveGroundFt;
    out.verticalSpeedFpm = sample.verticalSpeedFpm;
    // A refused G reads as 0; the log takes an unknown G as level flight's.
    out.gForce = sample.has(simconnect::LandingDatum::GForce) ? sample.gForce : 1.0;
    out.groundSpeedKt = sample.groundSpeedKts;
    out.trueHeading = sample.headingTrueDeg;
    out.groundTrack = sample.groundTrackTrueDeg;
    out.indicatedAirspeedKt = sample.indicatedAirspeedKts;
    out.touchdownNormalVelocityFpm = sample.touchdownNormalVelocityFpm;
    return out;
}

namespace {

// A stream whose samples stopped this long ago is over: the next sample starts another.
constexpr double kStreamGapSeconds = 2.0;

} // namespace

FlightLog::FlightLog(ViewState& view, map::Map& map, const core::Clock& clock,
                     const QString& logPath, const QString& airportDatabasePath, QObject* parent)
    : QObject(parent)
    , m_view(view)
    , m_map(map)
    , m_clock(clock)
    , m_store(logPath, airportDatabasePath)
{
    // The timer is single-shot: each landing restarts it, so the banner clears kReportShown after
    // the latest landing.
    m_reportTimer.setSingleShot(true);
    m_reportTimer.setInterval(kReportShown);
    connect(&m_reportTimer, &QTimer::timeout, this, [this] { m_view.setLandingReport(QString()); });

    // Once m_available is cleared, handle stops saving flights and relist stops asking for
    // listings.
    connect(&m_store, &logbook::LogStore::unavailable, this, [this](const QString& message) {
        m_available = false;
        qCWarning(lcApp).noquote() << "flight log:" << message;
        m_view.insertJournalLine(message);
    });
    // interrupted counts flights left open at the previous shutdown that the store closed as
    // interrupted; a count of zero writes nothing.
    connect(&m_store, &logbook::LogStore::opened, this, [this](int interrupted) {
        if (interrupted > 0) {
            m_view.insertJournalLine(QStringLiteral("Carnet de vol : %1 vol(s) en cours à l'arrêt "
                                                    "précédent, clos comme interrompu(s)")
                                         .arg(interrupted));
        }
    });
    // A failure is logged as a warning and also reaches the user through tell, while unavailable
    // goes only to the journal.
    connect(&m_store, &logbook::LogStore::failed, this, [this](const QString& message) {
        qCWarning(lcApp).noquote() << "flight log:" << message;
        tell(message);
    });
    connect(&m_store, &logbook::LogStore::flightsListed, this,
            [this](const std::vector<logbook::FlightSummary>& flights) {
                m_model.setFlights(flights);
            });
    // Every save asks for a fresh list, which relist skips while the log is hidden.
    connect(&m_store, &logbook::LogStore::flightSaved, this, [this] { relist(); });
    connect(&m_store, &logbook::LogStore::flightLoaded, this,
            [this](const logbook::Flight& flight) {
                // An answer for a row left since is dropped.
                if (flight.key == m_selected) {
                    showFlight(flight);
                }
            });
    connect(&m_store, &logbook::LogStore::flightDeleted, this, [this](const QString& key) {
        // Clearing the selection first removes the deleted flight's track and markers from the
        // map.
        if (key == m_selected) {
            selectFlight(QString());
        }
        tell(QStringLiteral("Vol supprim\u00e9 du carnet de vol"));
        relist();
    });
    connect(&m_store, &logbook::LogStore::exported, this, [this](const QString& path) {
        tell(QStringLiteral("Export\u00e9 : %1").arg(QDir::toNativeSeparators(path)));
    });
    connect(&m_store, &logbook::LogStore::csvImported, this, [this](int flights) {
        tell(QStringLiteral("%1 vol(s) import\u00e9(s) dans le carnet de vol").arg(flights));
        relist();
    });
    connect(&m_store, &logbook::LogStore::csvImportRefused, this,
            [this](const QStringList& errors) {
                const QString head =
                    QStringLiteral("Import refus\u00e9, aucun vol import\u00e9 (%1 ligne(s) en "
                                   "erreur)")
                        .arg(errors.size());
                // The outcome signal gets the head plus every error line, but the journal gets
                // only the head, e.g. with 3 bad lines "Import refusé, aucun vol importé (3
                // ligne(s) en erreur)".
                tell(head + u'\n' + errors.join(u'\n'), head);
            });
    connect(&m_store, &logbook::LogStore::landingRecorded, this,
            [this](const QString&, const logbook::Landing& landing) { onLanding(landing); });
}

FlightLog::~FlightLog()
{
    // Removes any shown track and markers from the map along with this object.
    hideFlight();
}

void FlightLog::open()
{
    m_store.open();
}

double FlightLog::simSeconds() const
{
    using namespace std::chrono;
    // Seconds since the injected clock's epoch, as a double; this is the time base of tracker
    // samples, of ground-state freshness and of stream gaps.
    return duration<double>(m_clock.now().time_since_epoch()).count();
}

QDateTime FlightLog::utcNow() const
{
    using namespace std::chrono;
    // The same clock, truncated to whole milliseconds, as a UTC date-time.
    return QDateTime::fromMSecsSinceEpoch(
        duration_cast<milliseconds>(m_clock.now().time_since_epoch()).count(), QTimeZone::utc());
}

void FlightLog::userAircraft(const simconnect::SIMDATA_STRUCT& data, bool paused)
{
    logbook::AircraftInfo aircraft{fieldText(data.TITLE), fieldText(data.ATC_ID),
                                   fieldText(data.ATC_AIRLINE), fieldText(data.ATC_FLIGHT_NUMBER),
                                   fieldText(data.ATC_MODEL)};
    // The tracker is told of the aircraft only when one of the five texts changes, not on every
    // update.
    if (!(aircraft == m_aircraft)) {
        m_aircraft = aircraft;
        m_tracker.setAircraft(m_aircraft);
    }

    logbook::FlightSample s;
    s.simTime = simSeconds();
    s.utc = utcNow();
    s.latitude = data.planeLatitude();
    s.longitude = data.planeLongitude();
    s.altitudeFt = data.indicatedAltitude();
    s.groundSpeedKt = data.groundVelocity();
    s.trueHeading = data.planeHeadingDegreesGyro();
    s.paused = paused;
    // The block has no engine state: a flight ends when parked for a minute.
    s.enginesRunning = true;
    // Ground state from the landing stream is used only while it is at most
    // kGroundStateFreshSeconds old. Past that, on-ground is guessed from ground speed below
    // kGroundSpeedOnGroundKt, and height above ground keeps the sample's default.
    if (m_ground && s.simTime - m_ground->at <= kGroundStateFreshSeconds) {
        s.onGround = m_ground->onGround;
        s.heightAboveGroundFt = m_ground->heightFt;
    } else {
        s.onGround = s.groundSpeedKt < kGroundSpeedOnGroundKt;
    }
    handle(m_tracker.addSample(s));
}

void FlightLog::groundState(bool onGround, double heightAboveGroundFt)
{
    m_ground = GroundState{onGround, heightAboveGroundFt, simSeconds()};
}

void FlightLog::landingSample(const logbook::LandingSample& sample)
{
    const double now = simSeconds();
    // The offset between stream time and this clock is taken at the first sample and again after a
    // gap of more than 2 s. Example: the first sample at stream time 5000.0 with the clock at
    // 1200.0 gives an offset of 3800.0, so a sample at 5000.5 reaches the tracker as 1200.5.
    if (!m_streamOffset || now - m_lastStreamSample > kStreamGapSeconds) {
        m_streamOffset = sample.simTime - now;
    }
    m_lastStreamSample = now;
    logbook::LandingSample s = sample;
    s.simTime = sample.simTime - *m_streamOffset;
    // A stream sample without its own UTC time (0) gets this clock's current UTC.
    if (s.utcMs == 0) {
        s.utcMs = utcNow().toMSecsSinceEpoch();
    }
    // Each stream sample refreshes the ground state that aircraft updates read.
    m_ground = GroundState{s.onGround, s.heightAboveGroundFt, now};
    handle(m_tracker.addLandingSample(s));
}

void FlightLog::connectionLost()
{
    m_tracker.connectionLost();
    // Without these resets, readings and the offset from the lost connection would be applied to
    // the next one; the next stream sample then takes a new offset.
    m_ground.reset();
    m_streamOffset.reset();
}

void FlightLog::flightLoaded()
{
    m_ground.reset();
    m_streamOffset.reset();
    handle(m_tracker.flightLoaded());
}

void FlightLog::handle(const std::vector<logbook::FlightEvent>& events)
{
    for (const logbook::FlightEvent& event : events) {
        // Each event that carries a flight is saved, unless the store has reported itself
        // unavailable.
        if (event.flight && m_available) {
            m_store.saveFlight(*event.flight);
        }
        if (event.kind == logbook::FlightEvent::Kind::Slewed) {
            qCInfo(lcApp) << "flight log: a position jump, no distance added";
        }
    }
}

void FlightLog::onLanding(const logbook::Landing& landing)
{
    // The report goes both to the journal and to the view's banner until the timer clears it.
    const QString report = logbook::landingReport(landing);
    m_view.insertJournalLine(report);
    m_view.setLandingReport(report);
    m_reportTimer.start();
}

void FlightLog::tell(const QString& text, const QString& journalLine)
{
    // A non-empty journalLine replaces the text in the journal only; the outcome signal always
    // gets the full text.
    m_view.insertJournalLine(journalLine.isEmpty() ? text : journalLine);
    emit outcome(text);
}

void FlightLog::relist()
{
    // Listing is asked for only while the log is shown and the store is available, so
    // setShown(true) lets a hidden log catch up.
    if (m_shown && m_available) {
        m_store.listFlights();
    }
}

void FlightLog::setShown(bool shown)
{
    m_shown = shown;
    relist();
}

void FlightLog::selectFlight(const QString& key)
{
    m_selected = key;
    // An empty key clears the map at once. Any other key only asks the store, and the flight is
    // drawn when flightLoaded answers with that same key.
    if (key.isEmpty()) {
        hideFlight();
    } else {
        m_store.loadFlight(key);
    }
}

void FlightLog::deleteFlight(const QString& key)
{
    m_store.deleteFlight(key);
}

void FlightLog::exportCsv(const QString& path)
{
    m_store.exportCsv(path);
}

void FlightLog::exportGpx(const QString& key, const QString& path)
{
    m_store.exportGpx(key, path);
}

void FlightLog::exportKml(const QString& key, const QString& path)
{
    m_store.exportKml(key, path);
}

void FlightLog::importCsv(const QString& path)
{
    m_store.importCsv(path);
}

void FlightLog::showFlight(const logbook::Flight& flight)
{
    // Whatever is drawn is removed first; a flight without track points then draws nothing,
    // markers included.
    hideFlight();
    if (flight.track.empty()) {
        return;
    }
    m_trackLine = m_map.addPolyline();
    m_map.setColor(m_trackLine, QColor(255, 0, 255));
    m_map.setWeight(m_trackLine, 3);
    for (const logbook::TrackPoint& point : flight.track) {
        m_map.addPoint(m_trackLine, {point.latitude, point.longitude});
    }
    const auto mark = [this](double lat, double lon, const QString& text, const QColor& color) {
        const core::MarkerHandle marker = m_map.addMarker(lat, lon);
        m_map.setIcon(marker, 0);
        m_map.setColor(marker, color);
        m_map.setDescription(marker, text);
        return marker;
    };
    // A takeoff marker appears when a takeoff was recorded, or when the flight did not start
    // airborne even without one.
    if (flight.takeoff.isSet() || !flight.startedAirborne) {
        m_takeoffMarker =
            mark(flight.departureLatitude, flight.departureLongitude,
                 QStringLiteral("D\u00e9collage %1").arg(flight.departure), QColor(0, 170, 0));
    }
    // With several landings the last one marks the arrival; otherwise the arrival point is used
    // only when a landing is set and an arrival is known.
    if (!flight.landings.empty()) {
        const logbook::Landing& last = flight.landings.back();
        m_landingMarker =
            mark(last.latitude, last.longitude,
                 QStringLiteral("Atterrissage %1").arg(flight.arrival), QColor(200, 0, 0));
    } else if (flight.landing.isSet() && flight.hasArrival) {
        m_landingMarker =
            mark(flight.arrivalLatitude, flight.arrivalLongitude,
                 QStringLiteral("Atterrissage %1").arg(flight.arrival), QColor(200, 0, 0));
    }
}

void FlightLog::hideFlight()
{
    m_map.remove(m_trackLine);
    m_map.remove(m_takeoffMarker);
    m_map.remove(m_landingMarker);
    // The handles are reset so that the next showFlight and hideFlight start from empty ones.
    m_trackLine = {};
    m_takeoffMarker = {};
    m_landingMarker = {};
}

} // namespace skelvane::app

/*
 * Runs the flight log on a thread of its own. LogStore is the object callers use, and each request
 * it receives is posted as a call to a LogStoreWorker on that thread, which owns the LogDatabase
 * and the airport lookup. Results travel back the same way and are emitted as LogStore's signals
 * on its own thread. open must be requested first: until it succeeds, and after it fails, the
 * worker's other requests return without any answer. Requests run one at a time in the order they
 * were posted.
 */
#include "skelvane/logbook/LogStore.h"

#include "LogStoreWorker.h"
#include "skelvane/logbook/Exports.h"
#include "skelvane/logbook/Logging.h"

#include <QFile>
#include <QSaveFile>

namespace skelvane::logbook {

LogStoreWorker::LogStoreWorker(LogStore* front, const QString& logPath,
                               const QString& airportDatabasePath)
    : m_front(front)
    , m_logPath(logPath)
    , m_airportDatabasePath(airportDatabasePath)
{}

// The answer goes to the front's thread, where the signal is emitted; one still queued when the
// front is gone is dropped with it.
template <typename... Parameters, typename... Args>
void LogStoreWorker::answer(void (LogStore::*signal)(Parameters...), Args&&... args)
{
    // The arguments are decayed and copied into the lambda because the call runs later on another
    // thread; m_front as the context makes it a queued call on that object's thread.
    QMetaObject::invokeMethod(m_front, [front = m_front, signal,
                                        ... values = std::decay_t<Args>(std::forward<Args>(args))] {
        (front->*signal)(values...);
    });
}

template <typename T> bool LogStoreWorker::succeeded(const core::Result<T>& result)
{
    // Every failure is reported through failed with its text, so callers handle only the success
    // branch.
    if (!result) {
        answer(&LogStore::failed, QString::fromStdString(result.error()));
    }
    return result.ok();
}

void LogStoreWorker::open()
{
    // Built here, on the worker's thread, so the Qt SQL connection is created on the thread that
    // uses it.
    m_db = std::make_unique<LogDatabase>();
    m_airports = std::make_unique<AirportLookup>(m_airportDatabasePath);
    auto result = m_db->open(m_logPath);
    if (!result) {
        qCWarning(lcLogbook) << "flight log unavailable:" << result.error().c_str();
        // Dropping the database turns every later request into a silent no-op.
        m_db.reset();
        answer(&LogStore::unavailable, QString::fromStdString(result.error()));
        return;
    }
    answer(&LogStore::opened, result.value());
}

void LogStoreWorker::resolve(Flight& flight)
{
    // m_resolved keeps, for each flight key, what was already looked up, so repeated saves of a
    // flight do not redo the searches or announce a landing twice. operator[] creates an empty
    // entry on first use.
    Resolved& done = m_resolved[flight.key];
    const bool flown = flight.takeoff.isSet() || flight.startedAirborne;
    // The departure is looked up once, and only after the flight has taken off or started
    // airborne; before that it stays empty.
    if (!done.departureKnown && flown) {
        done.departure =
            m_airports->nearestAirport(flight.departureLatitude, flight.departureLongitude)
                .value_or(QString());
        done.departureKnown = true;
    }
    flight.departure = done.departure;
    // The arrival is looked up again on every save that has one.
    if (flight.hasArrival) {
        flight.arrival = m_airports->nearestAirport(flight.arrivalLatitude, flight.arrivalLongitude)
                             .value_or(QString());
    }
    // Landings already resolved are replaced by their cached copies, and each new one is placed on
    // a runway, cached and announced once. A first save with one landing announces landing 0; a
    // later save with two copies landing 0 from the cache and announces only landing 1.
    for (std::size_t i = 0; i < flight.landings.size(); ++i) {
        if (i < done.landings.size()) {
            flight.landings[i] = done.landings[i];
            continue;
        }
        Landing& landing = flight.landings[i];
        placeOnRunway(landing, m_airports->runwayEndsNear(landing.latitude, landing.longitude));
        done.landings.push_back(landing);
        answer(&LogStore::landingRecorded, flight.key, landing);
    }
}

void LogStoreWorker::saveFlight(Flight flight)
{
    if (!m_db) {
        return;
    }
    resolve(flight);
    // The cache entry is dropped once the flight is no longer in progress, after it has served
    // this last save.
    if (flight.status != FlightStatus::InProgress) {
        m_resolved.remove(flight.key);
    }
    if (succeeded(m_db->saveFlight(flight))) {
        answer(&LogStore::flightSaved, flight.key);
    }
}

void LogStoreWorker::listFlights()
{
    if (!m_db) {
        return;
    }
    if (auto r = m_db->listFlights(); succeeded(r)) {
        answer(&LogStore::flightsListed, r.value());
    }
}

void LogStoreWorker::loadFlight(const QString& key)
{
    if (!m_db) {
        return;
    }
    if (auto r = m_db->loadFlight(key); succeeded(r)) {
        answer(&LogStore::flightLoaded, r.value());
    }
}

void LogStoreWorker::deleteFlight(const QString& key)
{
    if (m_db && succeeded(m_db->deleteFlight(key))) {
        answer(&LogStore::flightDeleted, key);
    }
}

void LogStoreWorker::importCsv(const QString& path)
{
    if (!m_db) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        answer(&LogStore::csvImportRefused,
               QStringList{QStringLiteral("Fichier illisible : %1").arg(path)});
        return;
    }
    // Any parse error refuses the whole file, passing every message on, and nothing is imported.
    const CsvImport read = readLogCsv(file.readAll());
    if (!read.errors.isEmpty()) {
        answer(&LogStore::csvImportRefused, read.errors);
        return;
    }
    auto r = m_db->importFlights(read.flights);
    if (!r) {
        answer(&LogStore::csvImportRefused, QStringList{QString::fromStdString(r.error())});
        return;
    }
    answer(&LogStore::csvImported, r.value());
}

void LogStoreWorker::writeFile(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // export leaves any existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        answer(&LogStore::failed, QStringLiteral("Export impossible : %1").arg(path));
        return;
    }
    answer(&LogStore::exported, path);
}

void LogStoreWorker::exportCsv(const QString& path)
{
    if (!m_db) {
        return;
    }
    if (auto r = m_db->listFlights(); succeeded(r)) {
        writeFile(path, logCsv(r.value()));
    }
}

void LogStoreWorker::exportTrack(const QString& key, const QString& path, bool kml)
{
    if (!m_db) {
        return;
    }
    if (auto r = m_db->loadFlight(key); succeeded(r)) {
        writeFile(path, kml ? trackKml(r.value()) : trackGpx(r.value()));
    }
}

LogStore::LogStore(const QString& logPath, const QString& airportDatabasePath, QObject* parent)
    : QObject(parent)
    , m_worker(new LogStoreWorker(this, logPath, airportDatabasePath))
{
    // Registration lets these types travel through queued signal connections to receivers on other
    // threads.
    qRegisterMetaType<Landing>();
    qRegisterMetaType<Flight>();
    qRegisterMetaType<std::vector<FlightSummary>>();
    m_thread.setObjectName(QStringLiteral("logbook"));
    // The worker has no parent, which moveToThread requires; its deletion is tied to the thread
    // finishing.
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

LogStore::~LogStore()
{
    // Stops the worker's event loop and waits, so no worker call is still running once the front
    // is destroyed.
    m_thread.quit();
    m_thread.wait();
}

// Every call runs on the store's thread, its arguments copied into the call.
template <typename Call> void LogStore::post(Call call)
{
    // The worker as context makes this a queued call on the store's thread, run in posting order.
    QMetaObject::invokeMethod(m_worker, [w = m_worker, call = std::move(call)] { call(*w); });
}

void LogStore::open()
{
    post([](LogStoreWorker& w) { w.open(); });
}

void LogStore::saveFlight(const Flight& flight)
{
    // The flight is copied into the lambda, so the caller may change its own copy straight away.
    post([flight](LogStoreWorker& w) { w.saveFlight(flight); });
}

void LogStore::listFlights()
{
    post([](LogStoreWorker& w) { w.listFlights(); });
}

void LogStore::loadFlight(const QString& key)
{
    post([key](LogStoreWorker& w) { w.loadFlight(key); });
}

void LogStore::deleteFlight(const QString& key)
{
    post([key](LogStoreWorker& w) { w.deleteFlight(key); });
}

void LogStore::importCsv(const QString& path)
{
    post([path](LogStoreWorker& w) { w.importCsv(path); });
}

void LogStore::exportCsv(const QString& path)
{
    post([path](LogStoreWorker& w) { w.exportCsv(path); });
}

void LogStore::exportGpx(const QString& key, const QString& path)
{
    post([key, path](LogStoreWorker& w) { w.exportTrack(key, path, false); });
}

void LogStore::exportKml(const QString& key, const QString& path)
{
    post([key, path](LogStoreWorker& w) { w.exportTrack(key, path, true); });
}

} // namespace skelvane::logbook

#include "skelvane/logbook/LogStore.h"

#include "LogStoreWorker.h"
#include "skelvane/logbook/Exports.h"
#include "skelvane/logbook/Logging.h"

#include <QFile>
#include <QSaveFile>

namespace skelvane::logbook {

LogStoreWorker::LogStoreWorker(const QString& logPath, const QString& airportDatabasePath)
    : m_logPath(logPath)
    , m_airportDatabasePath(airportDatabasePath)
{}

void LogStoreWorker::open()
{
    m_db = std::make_unique<LogDatabase>();
    m_airports = std::make_unique<AirportLookup>(m_airportDatabasePath);
    auto result = m_db->open(m_logPath);
    if (!result) {
        qCWarning(lcLogbook) << "flight log unavailable:" << result.error().c_str();
        m_db.reset();
        emit unavailable(QString::fromStdString(result.error()));
        return;
    }
    emit opened(result.value());
}

void LogStoreWorker::resolve(Flight& flight)
{
    Resolved& done = m_resolved[flight.key];
    const bool flown = flight.takeoff.isSet() || flight.startedAirborne;
    if (!done.departureKnown && flown) {
        done.departure =
            m_airports->nearestAirport(flight.departureLatitude, flight.departureLongitude)
                .value_or(QString());
        done.departureKnown = true;
    }
    flight.departure = done.departure;
    if (flight.hasArrival) {
        flight.arrival = m_airports->nearestAirport(flight.arrivalLatitude, flight.arrivalLongitude)
                             .value_or(QString());
    }
    for (std::size_t i = 0; i < flight.landings.size(); ++i) {
        if (i < done.landings.size()) {
            flight.landings[i] = done.landings[i];
            continue;
        }
        Landing& landing = flight.landings[i];
        placeOnRunway(landing, m_airports->runwayEndsNear(landing.latitude, landing.longitude));
        done.landings.push_back(landing);
        emit landingRecorded(flight.key, landing);
    }
}

void LogStoreWorker::saveFlight(Flight flight)
{
    if (!m_db) {
        return;
    }
    resolve(flight);
    if (flight.status != FlightStatus::InProgress) {
        m_resolved.remove(flight.key);
    }
    if (auto r = m_db->saveFlight(flight); !r) {
        emit failed(QString::fromStdString(r.error()));
        return;
    }
    emit flightSaved(flight.key);
}

void LogStoreWorker::listFlights()
{
    if (!m_db) {
        return;
    }
    auto r = m_db->listFlights();
    if (!r) {
        emit failed(QString::fromStdString(r.error()));
        return;
    }
    emit flightsListed(r.value());
}

void LogStoreWorker::loadFlight(const QString& key)
{
    if (!m_db) {
        return;
    }
    auto r = m_db->loadFlight(key);
    if (!r) {
        emit failed(QString::fromStdString(r.error()));
        return;
    }
    emit flightLoaded(r.value());
}

void LogStoreWorker::deleteFlight(const QString& key)
{
    if (!m_db) {
        return;
    }
    if (auto r = m_db->deleteFlight(key); !r) {
        emit failed(QString::fromStdString(r.error()));
        return;
    }
    emit flightDeleted(key);
}

void LogStoreWorker::importCsv(const QString& path)
{
    if (!m_db) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        emit csvImportRefused({QStringLiteral("Fichier illisible : %1").arg(path)});
        return;
    }
    const CsvImport read = readLogCsv(file.readAll());
    if (!read.errors.isEmpty()) {
        emit csvImportRefused(read.errors);
        return;
    }
    auto r = m_db->importFlights(read.flights);
    if (!r) {
        emit csvImportRefused({QString::fromStdString(r.error())});
        return;
    }
    emit csvImported(r.value());
}

bool LogStoreWorker::writeFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        emit failed(QStringLiteral("Export impossible : %1").arg(path));
        return false;
    }
    emit exported(path);
    return true;
}

void LogStoreWorker::exportCsv(const QString& path)
{
    if (!m_db) {
        return;
    }
    auto r = m_db->listFlights();
    if (!r) {
        emit failed(QString::fromStdString(r.error()));
        return;
    }
    writeFile(path, logCsv(r.value()));
}

void LogStoreWorker::exportTrack(const QString& key, const QString& path, bool kml)
{
    if (!m_db) {
        return;
    }
    auto r = m_db->loadFlight(key);
    if (!r) {
        emit failed(QString::fromStdString(r.error()));
        return;
    }
    writeFile(path, kml ? trackKml(r.value()) : trackGpx(r.value()));
}

LogStore::LogStore(const QString& logPath, const QString& airportDatabasePath, QObject* parent)
    : QObject(parent)
    , m_worker(new LogStoreWorker(logPath, airportDatabasePath))
{
    qRegisterMetaType<Landing>();
    qRegisterMetaType<Flight>();
    qRegisterMetaType<std::vector<FlightSummary>>();
    m_thread.setObjectName(QStringLiteral("logbook"));
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &LogStoreWorker::opened, this, &LogStore::opened);
    connect(m_worker, &LogStoreWorker::unavailable, this, &LogStore::unavailable);
    connect(m_worker, &LogStoreWorker::flightSaved, this, &LogStore::flightSaved);
    connect(m_worker, &LogStoreWorker::landingRecorded, this, &LogStore::landingRecorded);
    connect(m_worker, &LogStoreWorker::flightsListed, this, &LogStore::flightsListed);
    connect(m_worker, &LogStoreWorker::flightLoaded, this, &LogStore::flightLoaded);
    connect(m_worker, &LogStoreWorker::flightDeleted, this, &LogStore::flightDeleted);
    connect(m_worker, &LogStoreWorker::csvImported, this, &LogStore::csvImported);
    connect(m_worker, &LogStoreWorker::csvImportRefused, this, &LogStore::csvImportRefused);
    connect(m_worker, &LogStoreWorker::exported, this, &LogStore::exported);
    connect(m_worker, &LogStoreWorker::failed, this, &LogStore::failed);
    m_thread.start();
}

LogStore::~LogStore()
{
    m_thread.quit();
    m_thread.wait();
}

// Every call is queued to the worker's thread with its arguments copied.
void LogStore::open()
{
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->open(); });
}

void LogStore::saveFlight(const Flight& flight)
{
    QMetaObject::invokeMethod(m_worker, [w = m_worker, flight] { w->saveFlight(flight); });
}

void LogStore::listFlights()
{
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->listFlights(); });
}

void LogStore::loadFlight(const QString& key)
{
    QMetaObject::invokeMethod(m_worker, [w = m_worker, key] { w->loadFlight(key); });
}

void LogStore::deleteFlight(const QString& key)
{
    QMetaObject::invokeMethod(m_worker, [w = m_worker, key] { w->deleteFlight(key); });
}

void LogStore::importCsv(const QString& path)
{
    QMetaObject::invokeMethod(m_worker, [w = m_worker, path] { w->importCsv(path); });
}

void LogStore::exportCsv(const QString& path)
{
    QMetaObject::invokeMethod(m_worker, [w = m_worker, path] { w->exportCsv(path); });
}

void LogStore::exportGpx(const QString& key, const QString& path)
{
    QMetaObject::invokeMethod(m_worker,
                              [w = m_worker, key, path] { w->exportTrack(key, path, false); });
}

void LogStore::exportKml(const QString& key, const QString& path)
{
    QMetaObject::invokeMethod(m_worker,
                              [w = m_worker, key, path] { w->exportTrack(key, path, true); });
}

} // namespace skelvane::logbook

#pragma once
// The store's thread side: owns the log's database and the airport look-up, both opened and
// used on the store's thread only. Made on the UI thread, moved to the store's thread, deleted
// there when it finishes.

#include "skelvane/logbook/AirportLookup.h"
#include "skelvane/logbook/Flight.h"
#include "skelvane/logbook/LogDatabase.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <memory>
#include <vector>

namespace skelvane::logbook {

class LogStoreWorker : public QObject
{
    Q_OBJECT
public:
    LogStoreWorker(const QString& logPath, const QString& airportDatabasePath);

    void open();
    void saveFlight(Flight flight);
    void listFlights();
    void loadFlight(const QString& key);
    void deleteFlight(const QString& key);
    void importCsv(const QString& path);
    void exportCsv(const QString& path);
    void exportTrack(const QString& key, const QString& path, bool kml);

signals:
    void opened(int interruptedFlights);
    void unavailable(const QString& message);
    void flightSaved(const QString& key);
    void landingRecorded(const QString& flightKey, const skelvane::logbook::Landing& landing);
    void flightsListed(const std::vector<skelvane::logbook::FlightSummary>& flights);
    void flightLoaded(const skelvane::logbook::Flight& flight);
    void flightDeleted(const QString& key);
    void csvImported(int flights);
    void csvImportRefused(const QStringList& errors);
    void exported(const QString& path);
    void failed(const QString& message);

private:
    // What was worked out once for a flight in progress: its departure airport and its
    // landings placed on their runways.
    struct Resolved
    {
        bool departureKnown = false;
        QString departure;
        std::vector<Landing> landings;
    };
    void resolve(Flight& flight);
    bool writeFile(const QString& path, const QByteArray& bytes);

    QString m_logPath;
    QString m_airportDatabasePath;
    std::unique_ptr<LogDatabase> m_db;
    std::unique_ptr<AirportLookup> m_airports;
    QHash<QString, Resolved> m_resolved;
};

} // namespace skelvane::logbook

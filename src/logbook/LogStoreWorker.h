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

class LogStore;

class LogStoreWorker : public QObject
{
    Q_OBJECT
public:
    // Answers through `front`'s signals, emitted on the front's thread.
    LogStoreWorker(LogStore* front, const QString& logPath, const QString& airportDatabasePath);

    void open();
    void saveFlight(Flight flight);
    void listFlights();
    void loadFlight(const QString& key);
    void deleteFlight(const QString& key);
    void importCsv(const QString& path);
    void exportCsv(const QString& path);
    void exportTrack(const QString& key, const QString& path, bool kml);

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
    void writeFile(const QString& path, const QByteArray& bytes);
    template <typename... Parameters, typename... Args>
    void answer(void (LogStore::*signal)(Parameters...), Args&&... args);
    // Says a failed read or write; true when `result` holds a value.
    template <typename T> bool succeeded(const core::Result<T>& result);

    LogStore* m_front;
    QString m_logPath;
    QString m_airportDatabasePath;
    std::unique_ptr<LogDatabase> m_db;
    std::unique_ptr<AirportLookup> m_airports;
    QHash<QString, Resolved> m_resolved;
};

} // namespace skelvane::logbook

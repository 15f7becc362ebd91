#pragma once
// The flight log as the program uses it: a thread of its own that owns the log's database and a
// read-only connection to the airport database, fed flights by value and answering by signals.
// Before writing a flight it names its airports and puts its new landings on their runways
// (landingRecorded then gives the figures for the report). Made and used on the UI thread, where
// its signals are emitted; stops and joins its thread when destroyed. A log that cannot be opened
// is said once (unavailable) and every later call does nothing.

#include "skelvane/logbook/Flight.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <vector>

namespace skelvane::logbook {

class LogStoreWorker;

class LogStore : public QObject
{
    Q_OBJECT
public:
    LogStore(const QString& logPath, const QString& airportDatabasePath, QObject* parent = nullptr);
    ~LogStore() override;
    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;

    void open();
    void saveFlight(const Flight& flight);
    void listFlights();
    void loadFlight(const QString& key);
    void deleteFlight(const QString& key);
    // Reads a CSV file of flights and adds them all, or none when a row is wrong.
    void importCsv(const QString& path);
    // Writes the whole log as CSV; one flight's track as GPX or KML.
    void exportCsv(const QString& path);
    void exportGpx(const QString& key, const QString& path);
    void exportKml(const QString& key, const QString& path);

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
    // A read or write that did not happen, in French.
    void failed(const QString& message);

private:
    template <typename Call> void post(Call call);

    QThread m_thread;
    LogStoreWorker* m_worker = nullptr;
};

} // namespace skelvane::logbook

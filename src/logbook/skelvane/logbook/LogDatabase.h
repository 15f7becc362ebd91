#pragma once
// The flight log's SQLite file, synchronously: open (checked before anything is written),
// save, list, load, delete, import. Used by the store on its own thread (and by tests and
// benchmarks directly); one connection of its own, used on the thread that opened it.
// A file that cannot be used as the log (not a database, damaged, another program's, read-only,
// locked) is an error and is never written to.

#include "skelvane/core/Result.h"
#include "skelvane/logbook/Flight.h"

#include <QString>

#include <vector>

namespace skelvane::logbook {

class LogDatabase
{
public:
    LogDatabase();
    ~LogDatabase();
    LogDatabase(const LogDatabase&) = delete;
    LogDatabase& operator=(const LogDatabase&) = delete;

    // Opens or creates the log at `path` (its folder made when missing) and closes the flights
    // found in progress as interrupted; returns how many. The error text is in French, for the
    // journal list.
    core::Result<int> open(const QString& path);
    bool isOpen() const { return m_open; }

    // Writes the flight, replacing what the log held under its key (its landings included).
    core::Result<void> saveFlight(const Flight& flight);
    // Every flight, newest first, without tracks.
    core::Result<std::vector<FlightSummary>> listFlights();
    core::Result<Flight> loadFlight(const QString& key);
    core::Result<void> deleteFlight(const QString& key);
    // Adds flights read from a CSV file, all or none (one transaction); returns how many.
    core::Result<int> importFlights(const std::vector<FlightSummary>& flights);

private:
    core::Result<void> check(const QString& path);
    core::Result<void> createSchema();

    QString m_connection;
    bool m_open = false;
};

} // namespace skelvane::logbook

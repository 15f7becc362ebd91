#pragma once
// Fixture databases for tests, built from the SQL files in tests/data/.

#include <QString>

namespace skelvane::testing {

// Runs every statement of an SQL file (statements end with ";" at the end of a line) on a new
// SQLite file at `dbPath`. Returns an empty string on success, else the error.
QString createDatabaseFromSql(const QString& sqlPath, const QString& dbPath);

// Builds the airport fixture (a handful of real airports around Lyon and elsewhere) in the
// program's schema at `dir`/p3d_data.db and returns its path; fails the test run (qFatal) when
// it cannot, since every caller depends on it.
QString buildFixtureAirportDb(const QString& dir);

} // namespace skelvane::testing

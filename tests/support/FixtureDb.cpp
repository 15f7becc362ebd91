/*
 * Builds the SQLite airport database the tests read: an SQL script is replayed into a fresh source
 * file, which airportdb::buildAirportDatabase then turns into p3d_data.db, and any failure ends
 * the test run.
 */
#include "FixtureDb.h"

#include "AirportDbBuilder.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace skelvane::testing {

QString createDatabaseFromSql(const QString& sqlPath, const QString& dbPath)
{
    QFile file(sqlPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("cannot read ") + sqlPath;
    }
    const QString sql = QString::fromUtf8(file.readAll());
    QFile::remove(dbPath);
    // A fresh connection name keeps this connection apart from others in the process until it is
    // removed below.
    const QString name = QUuid::createUuid().toString();
    QString error;
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbPath);
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            db.transaction();
            QString statement;
            // Lines gather into one statement until a line ends with ';', so a statement may span
            // lines; lines starting "--" are dropped.
            for (const QString& line : sql.split(QLatin1Char('\n'))) {
                if (line.startsWith(QLatin1String("--"))) {
                    continue;
                }
                statement += line + QLatin1Char('\n');
                if (line.trimmed().endsWith(QLatin1Char(';'))) {
                    QSqlQuery q(db);
                    if (!q.exec(statement)) {
                        error = q.lastError().text() + QStringLiteral(" in: ") + statement.left(80);
                        break;
                    }
                    statement.clear();
                }
            }
            // After a failed statement the transaction is left uncommitted.
            if (error.isEmpty()) {
                db.commit();
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    // Empty on success, otherwise the error text.
    return error;
}

QString buildFixtureAirportDb(const QString& dir)
{
    const QString source = dir + QStringLiteral("/airports_source.sqlite");
    const QString dest = dir + QStringLiteral("/p3d_data.db");
    const QString error = createDatabaseFromSql(
        QStringLiteral(SKELVANE_TEST_DATA_DIR "/airports_source.sql"), source);
    if (!error.isEmpty()) {
        qFatal("airport fixture: %s", qPrintable(error));
    }
    const auto result = airportdb::buildAirportDatabase(source, dest);
    if (!result) {
        qFatal("airport fixture: %s", result.error().c_str());
    }
    return dest;
}

} // namespace skelvane::testing

#include "AirportDbBuilder.h"

#include "skelvane/core/Truncate.h"
#include "skelvane/tracking/AirportDatabase.h"

#include <QFile>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <span>

namespace skelvane::airportdb {

namespace {

// airport, city and country hold twelve columns between them, in this order, so that
// "SELECT * , (heading sub-select) FROM airport JOIN city JOIN country" puts the heading
// at column index 12.
constexpr const char* kSchema[] = {
    "CREATE TABLE country (id_Country TEXT PRIMARY KEY NOT NULL, Country TEXT NOT NULL)",
    "CREATE TABLE city (id_City INTEGER PRIMARY KEY NOT NULL, City TEXT NOT NULL)",
    "CREATE TABLE airport (id_airport INTEGER PRIMARY KEY NOT NULL, ICAO TEXT NOT NULL,"
    " Name TEXT NOT NULL, latitude REAL NOT NULL, longitude REAL NOT NULL, elevation INTEGER,"
    " id_city INTEGER NOT NULL REFERENCES city(id_City),"
    " id_Country TEXT NOT NULL REFERENCES country(id_Country))",
    "CREATE TABLE runway (id_runway INTEGER PRIMARY KEY NOT NULL,"
    " id_airport INTEGER NOT NULL REFERENCES airport(id_airport), HDG INTEGER NOT NULL,"
    " length INTEGER NOT NULL)",
};

// The nearby lookup is a latitude/longitude box: the R*Tree airport_box answers it touching only
// the airports inside (a plain index on latitude still reads a whole band of the world). The
// route lookup is by code; the heading sub-select wants the longest runway of one airport.
// The R*Trees' statements are the program's own (it adds them to a database that lacks them);
// airport_nearby also keeps what the nearby search returns, so that it reads nothing else.
constexpr const char* kIndexes[] = {
    "CREATE INDEX airport_lat_lon ON airport(latitude, longitude)",
    "CREATE INDEX airport_icao ON airport(ICAO)",
    "CREATE INDEX runway_airport_length ON runway(id_airport, length DESC)",
};

constexpr const char* kAirportSelect =
    "SELECT id, icao, name, latitude, longitude, elevation_ft, country_code, country,"
    " city, state FROM src.airports"
    " WHERE type IN ('large_airport', 'medium_airport', 'small_airport', 'seaplane_base')"
    " AND (status IS NULL OR status <> 'closed') ORDER BY id";

constexpr const char* kRunwaySelect =
    "SELECT r.id, r.airport_id, r.length_ft, e.heading_degT, e.ident"
    " FROM src.runways r JOIN src.airports a ON a.id = r.airport_id"
    " LEFT JOIN src.runway_ends e ON e.runway_id = r.id"
    " WHERE a.type IN ('large_airport', 'medium_airport', 'small_airport', 'seaplane_base')"
    " AND (a.status IS NULL OR a.status <> 'closed') ORDER BY r.id, e.id";

core::Error sqlError(const QString& what, const QSqlError& error)
{
    return core::Error{(what + QStringLiteral(": ") + error.text()).toStdString()};
}

// Owns a named connection and removes it when done, whatever the outcome.
class Connection
{
public:
    explicit Connection(const QString& path)
        : m_name(QStringLiteral("airportdb-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
    }
    ~Connection()
    {
        {
            auto db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

private:
    QString m_name;
};

core::Result<void> exec(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql)) {
        return sqlError(sql.left(60), q.lastError());
    }
    return {};
}

core::Result<BuildStats> fill(QSqlDatabase& db, const QString& sourcePath)
{
    BuildStats stats;
    {
        QSqlQuery attach(db);
        attach.prepare(QStringLiteral("ATTACH DATABASE ? AS src"));
        attach.addBindValue(sourcePath);
        if (!attach.exec()) {
            return sqlError(QStringLiteral("cannot open the source data"), attach.lastError());
        }
    }
    for (const char* sql : kSchema) {
        if (auto r = exec(db, QString::fromLatin1(sql)); !r) {
            return core::Error{r.error()};
        }
    }
    if (!db.transaction()) {
        return sqlError(QStringLiteral("cannot start a transaction"), db.lastError());
    }

    QSqlQuery src(db);
    src.setForwardOnly(true);
    if (!src.exec(QString::fromLatin1(kAirportSelect))) {
        return sqlError(QStringLiteral("the source has no usable airports table"), src.lastError());
    }
    QSqlQuery insAirport(db), insCity(db), insCountry(db), insRunway(db);
    insAirport.prepare(QStringLiteral("INSERT INTO airport VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    insCity.prepare(QStringLiteral("INSERT INTO city VALUES (?, ?)"));
    insCountry.prepare(QStringLiteral("INSERT INTO country VALUES (?, ?)"));
    insRunway.prepare(QStringLiteral("INSERT INTO runway VALUES (?, ?, ?, ?)"));

    QHash<QString, qint64> cityIds;
    QHash<QString, bool> countries;
    while (src.next()) {
        const QString countryCode = src.value(6).toString().trimmed();
        const QString countryName = src.value(7).toString().trimmed();
        QString cityName = src.value(8).toString().trimmed();
        // No airport may be lost to the inner joins: a missing municipality falls back to the
        // country's name (the region is only a code in this data set).
        if (cityName.isEmpty()) {
            cityName = countryName.isEmpty() ? countryCode : countryName;
        }
        const QString countryKey = countryCode.isEmpty() ? QStringLiteral("ZZ") : countryCode;
        if (!countries.contains(countryKey)) {
            countries.insert(countryKey, true);
            insCountry.addBindValue(countryKey);
            insCountry.addBindValue(countryName.isEmpty() ? countryKey : countryName);
            if (!insCountry.exec()) {
                return sqlError(QStringLiteral("insert country"), insCountry.lastError());
            }
        }
        auto cityIt = cityIds.find(cityName);
        if (cityIt == cityIds.end()) {
            cityIt = cityIds.insert(cityName, cityIds.size() + 1);
            insCity.addBindValue(cityIt.value());
            insCity.addBindValue(cityName);
            if (!insCity.exec()) {
                return sqlError(QStringLiteral("insert city"), insCity.lastError());
            }
        }
        for (int column : {0, 1, 2, 3, 4, 5}) {
            insAirport.addBindValue(src.value(column));
        }
        insAirport.addBindValue(cityIt.value());
        insAirport.addBindValue(countryKey);
        if (!insAirport.exec()) {
            return sqlError(QStringLiteral("insert airport"), insAirport.lastError());
        }
        ++stats.airports;
    }
    stats.cities = static_cast<int>(cityIds.size());
    stats.countries = static_cast<int>(countries.size());

    QSqlQuery runways(db);
    runways.setForwardOnly(true);
    if (!runways.exec(QString::fromLatin1(kRunwaySelect))) {
        return sqlError(QStringLiteral("the source has no usable runway tables"),
                        runways.lastError());
    }
    // Rows come one per runway end, ends in id order; the first end whose heading is known
    // gives the runway's heading.
    qint64 currentRunway = -1;
    qint64 currentAirport = 0;
    qint64 currentLength = 0;
    int currentHeading = -1;
    const auto flush = [&]() -> core::Result<void> {
        if (currentRunway < 0) {
            return {};
        }
        if (currentHeading < 0) {
            ++stats.runwaysWithoutHeading;
            return {};
        }
        insRunway.addBindValue(currentRunway);
        insRunway.addBindValue(currentAirport);
        insRunway.addBindValue(currentHeading);
        insRunway.addBindValue(currentLength);
        if (!insRunway.exec()) {
            return sqlError(QStringLiteral("insert runway"), insRunway.lastError());
        }
        ++stats.runways;
        return {};
    };
    while (runways.next()) {
        const qint64 id = runways.value(0).toLongLong();
        if (id != currentRunway) {
            if (auto r = flush(); !r) {
                return core::Error{r.error()};
            }
            currentRunway = id;
            currentAirport = runways.value(1).toLongLong();
            currentLength = runways.value(2).toLongLong();
            currentHeading = -1;
        }
        if (currentHeading < 0) {
            currentHeading = runwayEndHeading(runways.value(3), runways.value(4).toString());
        }
    }
    if (auto r = flush(); !r) {
        return core::Error{r.error()};
    }

    // The covering index after the others: its heading sub-select wants the runway index.
    for (const auto& statements :
         {std::span<const char* const>(tracking::kAirportBoxStatements),
          std::span<const char* const>(kIndexes),
          std::span<const char* const>(tracking::kAirportNearbyStatements)}) {
        for (const char* sql : statements) {
            if (auto r = exec(db, QString::fromLatin1(sql)); !r) {
                return core::Error{r.error()};
            }
        }
    }
    if (!db.commit()) {
        return sqlError(QStringLiteral("cannot commit"), db.lastError());
    }
    if (auto r = exec(db, QStringLiteral("DETACH DATABASE src")); !r) {
        return core::Error{r.error()};
    }
    if (auto r = exec(db, QStringLiteral("ANALYZE")); !r) {
        return core::Error{r.error()};
    }
    return stats;
}

} // namespace

int runwayEndHeading(const QVariant& trueHeading, const QString& designator)
{
    if (!trueHeading.isNull()) {
        bool ok = false;
        const double h = trueHeading.toDouble(&ok);
        if (ok && h > 0.0 && h <= 360.0) {
            return core::truncateToInt(h);
        }
    }
    int digits = 0;
    int number = 0;
    for (const QChar c : designator.trimmed()) {
        if (!c.isDigit() || digits == 2) {
            break;
        }
        number = number * 10 + c.digitValue();
        ++digits;
    }
    if (digits == 0 || number < 1 || number > 36) {
        return -1;
    }
    return number * 10;
}

core::Result<BuildStats> buildAirportDatabase(const QString& sourcePath, const QString& destPath)
{
    if (!QFile::exists(sourcePath)) {
        return core::Error{("source data not found: " + sourcePath).toStdString()};
    }
    const QString tmpPath = destPath + QStringLiteral(".tmp");
    QFile::remove(tmpPath);
    core::Result<BuildStats> result = core::Error{"not built"};
    {
        Connection connection(tmpPath);
        QSqlDatabase db = connection.db();
        if (!db.open()) {
            return sqlError(QStringLiteral("cannot create ") + tmpPath, db.lastError());
        }
        result = fill(db, sourcePath);
        if (!result) {
            db.rollback();
        }
    }
    if (!result) {
        QFile::remove(tmpPath);
        return result;
    }
    QFile::remove(destPath);
    if (!QFile::rename(tmpPath, destPath)) {
        QFile::remove(tmpPath);
        return core::Error{("cannot write " + destPath).toStdString()};
    }
    return result;
}

} // namespace skelvane::airportdb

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

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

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

// The runway ends, one row per end of a runway, for what needs a runway's place and axis (where
// an aircraft touched down, a runway drawn to scale). A table of its own: the four tables above
// keep the form the program has always read. Columns:
//   id_runway_end          the source's id of the end
//   id_runway              the source's id of the runway (equal to runway.id_runway when that
//                          table has the runway; it leaves out runways of unknown heading)
//   id_airport             airport.id_airport
//   designator             as published ("17R", "09", "N"), never empty
//   latitude, longitude    the end of the runway, decimal degrees (WGS 84)
//   heading                true heading along the runway from this end, degrees in (0, 360]:
//                          the published one, else the bearing towards the other end, else the
//                          designator's digits times ten; NULL when none of them tells
//   displaced_threshold_ft how far past the end the landing threshold lies, 0 when none
//   elevation_ft           of the end, NULL when unknown
//   length_ft, width_ft    of the runway (both ends carry the same), 0 when unknown
//   surface                of the runway, in the source's words ("asphalt", "grass",
//                          "unknown")
//   lighted                1 when the runway is lit, else 0
// Ends without a position are left out. Indexed by position (the touchdown's nearest-end search)
// and by airport (the runways of one airport).
constexpr const char* kRunwayEndSchema =
    "CREATE TABLE runway_end (id_runway_end INTEGER PRIMARY KEY NOT NULL,"
    " id_runway INTEGER NOT NULL, id_airport INTEGER NOT NULL REFERENCES airport(id_airport),"
    " designator TEXT NOT NULL, latitude REAL NOT NULL, longitude REAL NOT NULL, heading REAL,"
    " displaced_threshold_ft INTEGER NOT NULL, elevation_ft INTEGER,"
    " length_ft INTEGER NOT NULL, width_ft INTEGER NOT NULL, surface TEXT NOT NULL,"
    " lighted INTEGER NOT NULL)";

constexpr const char* kRunwayEndIndexes[] = {
    "CREATE INDEX runway_end_lat_lon ON runway_end(latitude, longitude)",
    "CREATE INDEX runway_end_airport ON runway_end(id_airport)",
};

// An airport's radio frequencies, one row per (airport, service, frequency): service is the
// source's column name ("atis", "tower", "ground", "clearance", "unicom", "approach",
// "departure"), mhz the frequency in MHz. Only values that read whole as a frequency of the
// aeronautical band are kept (the source also holds channel numbers and typing slips).
constexpr const char* kFrequencySchema[] = {
    "CREATE TABLE frequency (id_airport INTEGER NOT NULL REFERENCES airport(id_airport),"
    " service TEXT NOT NULL, mhz REAL NOT NULL)",
};
constexpr const char* kFrequencyIndex = "CREATE INDEX frequency_airport ON frequency(id_airport)";
constexpr const char* kFrequencyServices[] = {"atis",   "tower",    "ground",   "clearance",
                                              "unicom", "approach", "departure"};
constexpr const char* kFrequencySelect =
    "SELECT f.airport_id, f.atis, f.tower, f.ground, f.clearance, f.unicom, f.approach,"
    " f.departure FROM src.frequencies f JOIN src.airports a ON a.id = f.airport_id"
    " WHERE a.type IN ('large_airport', 'medium_airport', 'small_airport', 'seaplane_base')"
    " AND (a.status IS NULL OR a.status <> 'closed') ORDER BY f.airport_id";

// Rows come grouped by runway so that each end finds the other end of its runway (the axis,
// when the source's heading is missing) without a look-up per row.
constexpr const char* kRunwayEndSelect =
    "SELECT e.id, e.runway_id, r.airport_id, e.ident, e.latitude_deg, e.longitude_deg,"
    " e.heading_degT, e.displaced_threshold_ft, e.elevation_ft, r.length_ft, r.width_ft,"
    " r.surface, r.lighted"
    " FROM src.runway_ends e JOIN src.runways r ON r.id = e.runway_id"
    " JOIN src.airports a ON a.id = r.airport_id"
    " WHERE a.type IN ('large_airport', 'medium_airport', 'small_airport', 'seaplane_base')"
    " AND (a.status IS NULL OR a.status <> 'closed') ORDER BY e.runway_id, e.id";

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

// Initial great-circle bearing from one position to another, degrees in (0, 360].
double bearingDeg(double lat1, double lon1, double lat2, double lon2)
{
    constexpr double kRad = std::numbers::pi / 180.0;
    const double phi1 = lat1 * kRad, phi2 = lat2 * kRad, dLambda = (lon2 - lon1) * kRad;
    const double y = std::sin(dLambda) * std::cos(phi2);
    const double x =
        std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda);
    const double deg = std::fmod(std::atan2(y, x) / kRad + 360.0, 360.0);
    return deg <= 0.0 ? 360.0 : deg;
}

// One source row of kRunwayEndSelect, its position checked.
struct RunwayEndRow
{
    QVariantList values;
    double lat = 0;
    double lon = 0;
    bool placed = false;
};

core::Result<void> insertRunwayEnds(QSqlQuery& ins, const std::vector<RunwayEndRow>& group,
                                    BuildStats& stats)
{
    for (const RunwayEndRow& end : group) {
        const QString designator = end.values[3].toString().trimmed();
        if (!end.placed || designator.isEmpty()) {
            ++stats.runwayEndsWithoutPosition;
            continue;
        }
        // The other end: the first placed one of the same runway at another position.
        const RunwayEndRow* other = nullptr;
        for (const RunwayEndRow& candidate : group) {
            if (&candidate != &end && candidate.placed &&
                (candidate.lat != end.lat || candidate.lon != end.lon)) {
                other = &candidate;
                break;
            }
        }
        QVariant heading{QMetaType(QMetaType::Double)};
        bool ok = false;
        const double published = end.values[6].toDouble(&ok);
        if (ok && published > 0.0 && published <= 360.0) {
            heading = published;
        } else if (other != nullptr) {
            heading = bearingDeg(end.lat, end.lon, other->lat, other->lon);
        } else if (const int fromDesignator = runwayEndHeading(QVariant(), designator);
                   fromDesignator > 0) {
            heading = double(fromDesignator);
        }
        const auto orZero = [&](int column) {
            return end.values[column].isNull() ? QVariant(0) : end.values[column];
        };
        for (int column : {0, 1, 2}) {
            ins.addBindValue(end.values[column]);
        }
        ins.addBindValue(designator);
        ins.addBindValue(end.lat);
        ins.addBindValue(end.lon);
        ins.addBindValue(heading);
        ins.addBindValue(orZero(7));
        ins.addBindValue(end.values[8]);
        ins.addBindValue(orZero(9));
        ins.addBindValue(orZero(10));
        ins.addBindValue(end.values[11].isNull() ? QStringLiteral("unknown")
                                                 : end.values[11].toString());
        ins.addBindValue(end.values[12].toBool() ? 1 : 0);
        if (!ins.exec()) {
            return sqlError(QStringLiteral("insert runway end"), ins.lastError());
        }
        ++stats.runwayEnds;
    }
    return {};
}

core::Result<void> fillRunwayEnds(QSqlDatabase& db, BuildStats& stats)
{
    if (auto r = exec(db, QString::fromLatin1(kRunwayEndSchema)); !r) {
        return r;
    }
    QSqlQuery ends(db);
    ends.setForwardOnly(true);
    if (!ends.exec(QString::fromLatin1(kRunwayEndSelect))) {
        return sqlError(QStringLiteral("the source has no usable runway end table"),
                        ends.lastError());
    }
    QSqlQuery ins(db);
    ins.prepare(
        QStringLiteral("INSERT INTO runway_end VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    std::vector<RunwayEndRow> group;
    qint64 groupRunway = -1;
    while (ends.next()) {
        RunwayEndRow row;
        for (int column = 0; column < 13; ++column) {
            row.values << ends.value(column);
        }
        bool latOk = false, lonOk = false;
        row.lat = row.values[4].toDouble(&latOk);
        row.lon = row.values[5].toDouble(&lonOk);
        row.placed = latOk && lonOk && !(row.lat == 0.0 && row.lon == 0.0) &&
                     std::abs(row.lat) <= 90.0 && std::abs(row.lon) <= 180.0;
        const qint64 runway = row.values[1].toLongLong();
        if (runway != groupRunway) {
            if (auto r = insertRunwayEnds(ins, group, stats); !r) {
                return r;
            }
            group.clear();
            groupRunway = runway;
        }
        group.push_back(std::move(row));
    }
    if (auto r = insertRunwayEnds(ins, group, stats); !r) {
        return r;
    }
    for (const char* sql : kRunwayEndIndexes) {
        if (auto r = exec(db, QString::fromLatin1(sql)); !r) {
            return r;
        }
    }
    return {};
}

core::Result<void> fillFrequencies(QSqlDatabase& db, BuildStats& stats)
{
    for (const char* sql : kFrequencySchema) {
        if (auto r = exec(db, QString::fromLatin1(sql)); !r) {
            return r;
        }
    }
    QSqlQuery src(db);
    src.setForwardOnly(true);
    if (!src.exec(QString::fromLatin1(kFrequencySelect))) {
        return sqlError(QStringLiteral("the source has no usable frequencies table"),
                        src.lastError());
    }
    QSqlQuery ins(db);
    ins.prepare(QStringLiteral("INSERT INTO frequency VALUES (?, ?, ?)"));
    while (src.next()) {
        for (int service = 0; service < 7; ++service) {
            const QVariant value = src.value(service + 1);
            if (value.isNull() || value.toString().trimmed().isEmpty()) {
                continue;
            }
            const std::optional<double> mhz = frequencyMhz(value.toString());
            if (!mhz) {
                ++stats.frequenciesRejected;
                continue;
            }
            ins.addBindValue(src.value(0));
            ins.addBindValue(QString::fromLatin1(kFrequencyServices[service]));
            ins.addBindValue(*mhz);
            if (!ins.exec()) {
                return sqlError(QStringLiteral("insert frequency"), ins.lastError());
            }
            ++stats.frequencies;
        }
    }
    return exec(db, QString::fromLatin1(kFrequencyIndex));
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
    if (auto r = fillRunwayEnds(db, stats); !r) {
        return core::Error{r.error()};
    }
    if (auto r = fillFrequencies(db, stats); !r) {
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

std::optional<double> frequencyMhz(const QString& text)
{
    // Plain decimal digits with at most one point: no sign, exponent or separator.
    const QString t = text.trimmed();
    if (t.isEmpty() || t.count(QLatin1Char('.')) > 1 ||
        std::any_of(t.begin(), t.end(),
                    [](QChar c) { return !c.isDigit() && c != QLatin1Char('.'); })) {
        return std::nullopt;
    }
    bool ok = false;
    const double mhz = t.toDouble(&ok);
    if (!ok || mhz < kAeroBandLowMhz || mhz > kAeroBandHighMhz) {
        return std::nullopt;
    }
    return mhz;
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

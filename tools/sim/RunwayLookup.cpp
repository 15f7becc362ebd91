/*
 * Finds the landing threshold of an airport's runway in an SQLite airport database and turns it
 * into a LandingFlight for a scenario. findRunwayEnd first checks the designator locally, then
 * opens a private read-only connection. It queries either a per-end table or, failing that, a
 * per-runway table whose threshold it computes from the airport's reference point. landingFor
 * chains that lookup with LandingFlight::make and passes either step's error through.
 */
#include "RunwayLookup.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

#include <cctype>

#include <cmath>

namespace skelvane::sim {

namespace {

constexpr double kFeetToMetres = 0.3048;

// The designator's number as a heading (35 -> 350), or nothing for a malformed one.
std::optional<double> designatorHeading(const std::string& designator)
{
    // Takes at most two leading digits and allows only an upper-case L, R or C after them. "35R"
    // gives 350 and "9" gives 90, while "00", "123" and "35r" are rejected.
    std::size_t digits = 0;
    while (digits < designator.size() && digits < 2 &&
           std::isdigit(static_cast<unsigned char>(designator[digits]))) {
        ++digits;
    }
    const std::string rest = designator.substr(digits);
    if (digits == 0 || !(rest.empty() || rest == "L" || rest == "R" || rest == "C")) {
        return std::nullopt;
    }
    const int number = std::stoi(designator.substr(0, digits));
    if (number < 1 || number > 36) {
        return std::nullopt;
    }
    return number * 10.0;
}

double angleBetween(double a, double b)
{
    // Returns the smallest angle between two headings, from 0 to 180: 350 and 10 give 340, which
    // folds to 20.
    const double d = std::fmod(std::abs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

bool hasTable(const QSqlDatabase& db, const QString& table)
{
    return db.tables().contains(table);
}

// A read-only connection of its own, removed when it goes.
class Connection
{
public:
    // A UUID in the name keeps each lookup's connection apart from any other named or default
    // connection, and the destructor removes it again.
    explicit Connection(const QString& path)
        : m_name(QStringLiteral("skelvane-sim-runways-") + QUuid::createUuid().toString())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        m_open = db.open();
        m_error = db.lastError().text();
    }
    ~Connection() { QSqlDatabase::removeDatabase(m_name); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool open() const { return m_open; }
    QString error() const { return m_error; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

private:
    QString m_name;
    bool m_open = false;
    QString m_error;
};

} // namespace

core::Result<FoundRunway> findRunwayEnd(const QString& databasePath, const std::string& icao,
                                        const std::string& designator)
{
    const std::string where = icao + " " + designator;
    const std::optional<double> nominal = designatorHeading(designator);
    if (!nominal) {
        return core::Error{"runway designator \"" + designator + "\" is not a runway number"};
    }
    if (!QFileInfo(databasePath).isFile()) {
        return core::Error{"airport database " + databasePath.toStdString() + " not found"};
    }
    std::optional<FoundRunway> found;
    std::string failure;
    {
        // Declared first in this block so it is destroyed last, after db and the queries, so no
        // handle on the connection is alive when removeDatabase runs. found and failure live
        // outside the block so they outlast it.
        const Connection connection(databasePath);
        if (!connection.open()) {
            return core::Error{"cannot open the airport database " + databasePath.toStdString() +
                               ": " + connection.error().toStdString()};
        }
        const QSqlDatabase db = connection.db();
        // A database with runway_end is queried only there; the runway table is not tried even
        // when no end matches.
        if (hasTable(db, QStringLiteral("runway_end")) && hasTable(db, QStringLiteral("airport"))) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral(
                "SELECT e.latitude, e.longitude, e.heading, e.displaced_threshold_ft,"
                " COALESCE(e.elevation_ft, a.elevation, 0)"
                " FROM runway_end e JOIN airport a ON a.id_airport = e.id_airport"
                " WHERE upper(a.ICAO) = upper(?) AND upper(e.designator) = upper(?)"
                " AND e.heading IS NOT NULL"));
            q.addBindValue(QString::fromStdString(icao));
            q.addBindValue(QString::fromStdString(designator));
            // Only the first matching row is used. Its elevation falls back from the end's to the
            // airport's and then to 0 through the COALESCE.
            if (q.exec() && q.next()) {
                FoundRunway f;
                f.end = {q.value(0).toDouble(), q.value(1).toDouble(), q.value(2).toDouble(),
                         q.value(4).toDouble()};
                const double displacedFt = q.value(3).toDouble();
                // A displaced threshold moves the landing point forward along the end's heading;
                // for example, 1000 ft becomes 304.8 m.
                if (displacedFt > 0) {
                    moveAlongBearing(f.end.lat, f.end.lon, f.end.headingTrue,
                                     displacedFt * kFeetToMetres);
                }
                f.how = "runway end " + where + " of the database";
                found = f;
            } else if (q.lastError().isValid()) {
                failure = q.lastError().text().toStdString();
            }
        } else if (hasTable(db, QStringLiteral("runway")) &&
                   hasTable(db, QStringLiteral("airport"))) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral(
                "SELECT a.latitude, a.longitude, COALESCE(a.elevation, 0), r.HDG, r.length"
                " FROM airport a JOIN runway r ON r.id_airport = a.id_airport"
                " WHERE upper(a.ICAO) = upper(?) ORDER BY r.length DESC"));
            q.addBindValue(QString::fromStdString(icao));
            if (!q.exec()) {
                failure = q.lastError().text().toStdString();
            }
            // Rows come longest first, so the longest runway whose landing direction fits the
            // designator wins, and the L, R or C suffix plays no part here. After a failed exec,
            // next returns false at once.
            while (!found && q.next()) {
                // The row's heading is one end's; landing on the designator's end is either it
                // or its reciprocal, whichever lies nearer the designator's number.
                const double hdg = q.value(3).toDouble();
                const double reciprocal = std::fmod(hdg + 180.0, 360.0);
                const double landing =
                    angleBetween(hdg, *nominal) <= angleBetween(reciprocal, *nominal) ? hdg
                                                                                      : reciprocal;
                // For designator 35 (350) and a row heading of 172, the reciprocal 352 is 2
                // degrees off and is chosen. A row more than 30 degrees off either way is skipped.
                if (angleBetween(landing, *nominal) > 30.0) {
                    continue;
                }
                FoundRunway f;
                f.end = {q.value(0).toDouble(), q.value(1).toDouble(), landing,
                         q.value(2).toDouble()};
                // The airport's reference point is taken as the runway's midpoint, so the
                // threshold lies half the length back along the reciprocal: 10000 ft moves it 1524
                // m.
                moveAlongBearing(f.end.lat, f.end.lon, landing + 180.0,
                                 q.value(4).toDouble() * kFeetToMetres / 2.0);
                f.how = "no runway ends in the database: threshold of " + where +
                        " computed from the airport's reference point, the runway's length and "
                        "heading";
                found = f;
            }
        } else {
            failure = "the file has no runway table";
        }
    }
    if (!found) {
        return core::Error{"runway " + where + " not found in " + databasePath.toStdString() +
                           (failure.empty() ? "" : ": " + failure)};
    }
    return *found;
}

core::Result<std::optional<LandingFlight>> landingFor(const Scenario& scenario,
                                                      const QString& databasePath, std::string* how)
{
    // A scenario without a landing script is not an error; the result holds an empty optional.
    if (!scenario.user.landing) {
        return std::optional<LandingFlight>();
    }
    const LandingScript& script = *scenario.user.landing;
    auto runway = findRunwayEnd(databasePath, script.airport, script.runway);
    if (!runway) {
        return core::Error{runway.error()};
    }
    // how is filled as soon as the runway is found, even if make then rejects the script.
    if (how) {
        *how = runway.value().how;
    }
    auto flight = LandingFlight::make(script, runway.value().end, scenario.user.windDirection,
                                      scenario.user.windSpeedKts);
    if (!flight) {
        return core::Error{flight.error()};
    }
    return std::optional<LandingFlight>(std::move(flight).value());
}

} // namespace skelvane::sim

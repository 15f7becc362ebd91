/*
 * Answers two questions from a read-only airport SQLite database: which airports lie within
 * kNearbyRadiusKm of a position, and which rows pair a departure code with an arrival code. For
 * the nearby search, boxAround turns the circle into latitude bounds and one or two longitude
 * ranges, and the table names found on the first call choose how those bounds are searched: a
 * covering table walked with raw SQLite statements, an R*Tree box table through QtSql, or a plain
 * range over the airport table. Every candidate then passes an exact distance test and is sorted
 * by code and key. When runway or frequency tables exist and the raw handle was obtained, each
 * result's facilities are read in one read transaction and shared through an optional cache.
 * buildAirportBox adds whichever index tables are missing to a database opened for writing.
 */
#include "skelvane/tracking/AirportDatabase.h"

#include "skelvane/core/Geo.h"
#include "skelvane/map/Map.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <span>
#include <utility>

#include <sqlite3.h>

namespace skelvane::tracking {

namespace {

// The R*Tree keeps its bounds as 32-bit floats; a margin far above their rounding keeps an
// airport on the edge of the box inside it. The exact distance test decides afterwards.
constexpr double kBoxMarginDeg = 0.01;

constexpr double degrees(double radians)
{
    return radians * 180.0 / std::numbers::pi;
}
constexpr double radians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

// Longitude in [-180, 180).
double wrapLongitude(double lon)
{
    // Example: 190 gives 190 - 360 * floor(370 / 360) = -170, and 180 gives -180, so both meridian
    // ends map to -180.
    return lon - 360.0 * std::floor((lon + 180.0) / 360.0);
}

// The longest runway's heading; none (NULL) reads as 0.
constexpr char kHeadingOf[] =
    "(SELECT HDG FROM runway WHERE id_airport = %1.id_airport ORDER BY length DESC LIMIT 1)";

// The same four bounds (south, north, west, east) every way: through the covering index alone,
// through the spatial index and the tables, or a range over the airport table's own columns.
// The columns: key, code, name, city, latitude, longitude, heading.
QString nearbySql(bool withBox)
{
    // The heading subquery is given the alias "ap" so that its %1 refers to the outer row. The
    // column order must match the indices read in nearbyAirports (4 and 5 for position, 6 for
    // heading). The inner joins drop any airport without a matching city or country row.
    const QString select = QStringLiteral("SELECT ap.id_airport, ap.ICAO, ap.Name, ci.City, "
                                          "ap.latitude, ap.longitude, ") +
                           QString::fromLatin1(kHeadingOf).arg(QStringLiteral("ap"));
    const QString joins = QStringLiteral(" INNER JOIN city ci ON ci.id_City = ap.id_city"
                                         " INNER JOIN country co ON co.id_Country = ap.id_Country");
    // An overlap test, not containment: a box row comes back when its bounds touch the query
    // bounds at all. Bind order is south, north, west, east.
    if (withBox) {
        return select +
               QStringLiteral(" FROM airport_box b INNER JOIN airport ap ON ap.id_airport = b.id") +
               joins +
               QStringLiteral(" WHERE b.maxLat >= ? AND b.minLat <= ? AND b.maxLon >= ?"
                              " AND b.minLon <= ?");
    }
    return select + QStringLiteral(" FROM airport ap") + joins +
           QStringLiteral(" WHERE ap.latitude >= ? AND ap.latitude <= ? AND ap.longitude >= ?"
                          " AND ap.longitude <= ?");
}

// One latitude band of the covering table; then the same four bounds.
constexpr char kCoveringNearbySql[] =
    "SELECT id, icao, name, city, latitude, longitude, heading"
    " FROM airport_nearby WHERE band = ?1 AND latitude >= ?2 AND latitude <= ?3"
    " AND longitude >= ?4 AND longitude <= ?5";

// The ends of one airport's runways, through the runway_end_airport index. In key order, the
// index's own (an order by runway would sort each airport's rows in a temporary table): the
// rows are grouped by runway as they are read.
constexpr char kRunwayEndsSql[] =
    "SELECT id_runway, designator, latitude, longitude, heading, displaced_threshold_ft,"
    " length_ft, width_ft, surface, lighted FROM runway_end WHERE id_airport = ?1"
    " ORDER BY id_runway_end";
// Frequencies come back in rowid order.
constexpr char kFrequenciesSql[] =
    "SELECT service, mhz FROM frequency WHERE id_airport = ?1 ORDER BY rowid";

// The second airport is joined with no ON clause, so the WHERE clause filters a cross product:
// when several airports share a code, every departure and arrival pair comes back, in key order.
// Columns: 0 to 2 are departure code and position, 3 to 5 arrival code and position, 6 and 7 the
// two headings, 8 and 9 the cities, 10 and 11 the names; route() reads them by these indices.
QString routeSql()
{
    return QStringLiteral("SELECT apt.ICAO, apt.latitude, apt.longitude, ap1.ICAO, ap1.latitude, "
                          "ap1.longitude, ") +
           QString::fromLatin1(kHeadingOf).arg(QStringLiteral("apt")) + QStringLiteral(", ") +
           QString::fromLatin1(kHeadingOf).arg(QStringLiteral("ap1")) +
           QStringLiteral(", cyt.City, cy1.City, apt.Name, ap1.Name"
                          " FROM airport apt"
                          " INNER JOIN city cyt ON cyt.id_City = apt.id_city"
                          " INNER JOIN airport ap1"
                          " INNER JOIN city cy1 ON cy1.id_City = ap1.id_city"
                          " WHERE apt.ICAO = ? AND ap1.ICAO = ?"
                          " ORDER BY apt.id_airport, ap1.id_airport");
}

core::Error sqlError(const QSqlError& error)
{
    return core::Error{error.text().toStdString()};
}

// Reads column `i` as a number; NULL is `fallback` when one is given, and anything else that
// does not convert is an error.
template <typename T>
std::optional<T> numberAt(const QSqlQuery& q, int i, std::optional<T> fallback = std::nullopt)
{
    const QVariant v = q.value(i);
    // With no fallback a NULL also returns nothing, so callers that pass none treat a NULL
    // coordinate as a bad value.
    if (v.isNull()) {
        return fallback;
    }
    bool ok = false;
    T value{};
    if constexpr (std::is_same_v<T, double>) {
        value = v.toDouble(&ok);
    } else {
        value = static_cast<T>(v.toInt(&ok));
    }
    // A text that does not convert, such as "abc", returns nothing, which every caller reports as
    // an error.
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

// Only the first 40 characters of the offending text go into the message.
core::Error notANumber(const QString& text)
{
    return core::Error{"the airport database holds a value that is not a number: " +
                       text.left(40).toStdString()};
}

core::Error badValue(const QSqlQuery& q, int column)
{
    return notANumber(q.value(column).toString());
}

// A text column as UTF-8 from SQLite; NULL is a null string, as QtSql reads it.
QString textAt(sqlite3_stmt* s, int i)
{
    // The text first, then its length (the order SQLite asks for).
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(s, i)) : QString();
}

// The covering walk reads SQLite's values itself, with the same rules as the QtSql ways: NULL
// is `fallback` when one is given, a text that reads whole as a number is that number, and
// anything else is an error.
template <typename T>
std::optional<T> numberAt(sqlite3_stmt* s, int i, std::optional<T> fallback = std::nullopt)
{
    // Chosen by the storage class of this column in the current row, not by its declared type.
    switch (sqlite3_column_type(s, i)) {
    case SQLITE_NULL:
        return fallback;
    case SQLITE_INTEGER:
        return static_cast<T>(sqlite3_column_int64(s, i));
    case SQLITE_FLOAT:
        if constexpr (std::is_same_v<T, double>) {
            return sqlite3_column_double(s, i);
        } else {
            // As QVariant converts a real to an integer: rounded.
            return static_cast<T>(std::llround(sqlite3_column_double(s, i)));
        }
    case SQLITE_TEXT: {
        bool ok = false;
        const QString text = textAt(s, i);
        T value{};
        if constexpr (std::is_same_v<T, double>) {
            value = text.toDouble(&ok);
        } else {
            value = static_cast<T>(text.toInt(&ok));
        }
        return ok ? std::optional<T>(value) : std::nullopt;
    }
    // Any other storage class, such as a blob, converts to nothing and so is an error.
    default:
        return std::nullopt;
    }
}

// The message of the most recent failure on this connection.
core::Error sqliteError(sqlite3* db)
{
    return core::Error{sqlite3_errmsg(db)};
}

// Leaves a statement reset (its read transaction ended) however the walk ends.
class ResetOnExit
{
public:
    explicit ResetOnExit(sqlite3_stmt* s)
        : m_statement(s)
    {}
    // Resetting in the destructor means an early return from inside a step loop still releases the
    // statement's read.
    ~ResetOnExit() { sqlite3_reset(m_statement); }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

private:
    sqlite3_stmt* m_statement;
};

} // namespace

// Example: "Paris" in "Paris" gives "Paris"; "Orly" in "Paris" gives "Orly - Paris".
QString airportLabel(const QString& name, const QString& city)
{
    return name == city ? name : name + QStringLiteral(" - ") + city;
}

// The box spans the circle plus kBoxMarginDeg on each side. Example: an arc of 0.01 radians is
// about 0.573 degrees, so the latitudes run 0.583 degrees either way of lat.
GeoBox boxAround(double lat, double lon, double radiusKm)
{
    const double angle = radiusKm / core::kEarthRadiusKm; // radians of arc
    const double spanDeg = degrees(angle) + kBoxMarginDeg;
    GeoBox box;
    box.south = lat - spanDeg;
    box.north = lat + spanDeg;
    // Longitude span grows as 1 / cos(lat): at latitude 60 the ratio is about sin(0.01) / 0.5 =
    // 0.02, giving asin about 1.146 degrees, twice the span at the equator.
    const double sinRatio = std::sin(angle) / std::cos(radians(lat));
    // The negated test also sends a non-finite ratio down this branch.
    if (box.north >= 90.0 || box.south <= -90.0 || !(sinRatio < 1.0)) {
        // The circle holds a pole: every longitude.
        box.south = std::max(box.south, -90.0);
        box.north = std::min(box.north, 90.0);
        box.longitudes = {{-180.0, 180.0}};
        return box;
    }
    // The widest longitude of a spherical cap, reached at its tangent points.
    const double dLon = degrees(std::asin(sinRatio)) + kBoxMarginDeg;
    // Example of a split: centre 179.5 with dLon 1.0 gives west 178.5 and east 180.5, so the
    // ranges are [178.5, 180] and [-180, -179.5].
    const double centre = wrapLongitude(lon);
    const double west = centre - dLon, east = centre + dLon;
    if (west < -180.0) {
        box.longitudes = {{west + 360.0, 180.0}, {-180.0, east}};
    } else if (east > 180.0) {
        box.longitudes = {{west, 180.0}, {-180.0, east - 360.0}};
    } else {
        box.longitudes = {{west, east}};
    }
    return box;
}

namespace {

// QtSql keys connections by name, so every connection gets a distinct name from a counter that is
// atomic and shared across threads.
QString newConnectionName()
{
    static std::atomic<quint64> counter{0};
    return QStringLiteral("skelvane-airports-%1").arg(counter.fetch_add(1));
}

} // namespace

// The connection lives inside an inner scope so that the QSqlDatabase handle and its query are
// gone before removeDatabase drops the connection.
core::Result<void> buildAirportBox(const QString& path)
{
    const QString name = newConnectionName();
    core::Result<void> result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        // Read-write without create: the database must be there already.
        QUrl uri = QUrl::fromLocalFile(path);
        uri.setQuery(QStringLiteral("mode=rw"));
        db.setDatabaseName(uri.toString(QUrl::FullyEncoded));
        // Without the URI option the "mode=rw" query would not be honoured.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
        // All table creation runs in one transaction, so a failure leaves neither table
        // half-built.
        if (!db.open() || !db.transaction()) {
            result = sqlError(db.lastError());
        } else {
            QSqlQuery q(db);
            std::vector<std::span<const char* const>> missing;
            // Only the name is checked, so any schema object of that name counts as present and
            // its statements are skipped.
            for (const auto& [table, statements] :
                 {std::pair{kAirportBoxTable, std::span<const char* const>(kAirportBoxStatements)},
                  std::pair{kAirportNearbyTable,
                            std::span<const char* const>(kAirportNearbyStatements)}}) {
                if (!q.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = '%1'")
                                .arg(QLatin1String(table)))) {
                    result = sqlError(q.lastError());
                    break;
                }
                if (!q.next()) {
                    missing.push_back(statements);
                }
            }
            // With both tables present there is nothing to build, which is reported as an error;
            // with one present only the other's statements run.
            if (result && missing.empty()) {
                result = core::Error{"the airport indexes are there already"};
            }
            for (const auto& statements : missing) {
                for (const char* statement : statements) {
                    // After the first failure the remaining statements are skipped because result
                    // is tested first.
                    if (result && !q.exec(QString::fromLatin1(statement))) {
                        result = sqlError(q.lastError());
                    }
                }
            }
            // The query is released before commit, so none of its statements is still open when
            // the transaction ends.
            q = QSqlQuery();
            if (result && !db.commit()) {
                result = sqlError(db.lastError());
            }
            // Any failure, including a failed commit, rolls back.
            if (!result) {
                db.rollback();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

// Opening is read-only; a failure is kept in m_openError rather than raised, and each public query
// checks it before doing anything.
AirportDatabase::AirportDatabase(const QString& path)
{
    m_connection = newConnectionName();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!db.open()) {
        m_openError = db.lastError().text();
        // A failure whose text is blank still gets a message naming the path.
        if (m_openError.trimmed().isEmpty()) {
            m_openError = QStringLiteral("cannot open ") + path;
        }
        return;
    }
    // The driver's own SQLite connection, for the covering walk without QtSql's per-value work.
    const QVariant handle = db.driver()->handle();
    // The raw handle is taken only when the driver reports a sqlite3* handle; without it the
    // covering walk and facility reads are not used, since both test m_handle.
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0) {
        m_handle = *static_cast<sqlite3* const*>(handle.constData());
    }
}

// Finalizing a null statement does nothing, so statements never prepared are harmless here. The
// statements belong to the driver's connection and must be finalized before it closes.
AirportDatabase::~AirportDatabase()
{
    // Before the connection closes.
    sqlite3_finalize(m_covering);
    sqlite3_finalize(m_runwayEnds);
    sqlite3_finalize(m_frequencies);
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// The key is kept beside the airport for ordering ties and for facility look-ups and caching.
struct AirportDatabase::Found
{
    qint64 id;
    NearbyAirport airport;
};

core::Result<std::vector<NearbyAirport>> AirportDatabase::nearbyAirports(double lat, double lon)
{
    if (!m_openError.isEmpty()) {
        return core::Error{"airport database: " + m_openError.toStdString()};
    }
    // Only latitude is range-checked; any finite longitude is accepted because boxAround wraps it.
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::abs(lat) > 90.0) {
        return core::Error{"no usable aircraft position"};
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // Table presence is probed once and kept for this object's lifetime; tables added while it is
    // open are not noticed.
    if (!m_index) {
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                       "name IN ('%1', '%2', '%3', '%4')")
                            .arg(QLatin1String(kAirportBoxTable),
                                 QLatin1String(kAirportNearbyTable), QLatin1String(kRunwayEndTable),
                                 QLatin1String(kFrequencyTable)))) {
            return sqlError(probe.lastError());
        }
        // The covering table wins whatever order the rows arrive in, since the box table is chosen
        // only while nothing else has been; without the raw handle the covering table leaves the
        // choice unchanged, so the box table can still be used.
        Index index = Index::None;
        while (probe.next()) {
            const QString table = probe.value(0).toString();
            if (table == QLatin1String(kRunwayEndTable)) {
                m_hasRunways = true;
            } else if (table == QLatin1String(kFrequencyTable)) {
                m_hasFrequencies = true;
            } else if (table == QLatin1String(kAirportNearbyTable)) {
                index = m_handle ? Index::Covering : index;
            } else if (index == Index::None) {
                index = Index::Box;
            }
        }
        m_index = index;
    }
    std::vector<Found> found;
    if (*m_index == Index::Covering) {
        if (auto walked = walkCovering(lat, lon, found); !walked) {
            return core::Error{walked.error()};
        }
    } else {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // With Index::None this is the plain range over the airport table's own columns.
        if (!q.prepare(nearbySql(*m_index == Index::Box))) {
            return sqlError(q.lastError());
        }
        const GeoBox box = boxAround(lat, lon, kNearbyRadiusKm);
        // One execution per longitude range, rebinding the same prepared query.
        for (const auto& range : box.longitudes) {
            q.addBindValue(box.south);
            q.addBindValue(box.north);
            q.addBindValue(range.first);
            q.addBindValue(range.second);
            if (!q.exec()) {
                return sqlError(q.lastError());
            }
            while (q.next()) {
                const auto aLat = numberAt<double>(q, 4);
                const auto aLon = numberAt<double>(q, 5);
                if (!aLat || !aLon) {
                    // Reports the column that failed, latitude first.
                    return badValue(q, aLat ? 5 : 4);
                }
                // The box overshoots the circle; this test decides, and its negated form also
                // skips a NaN distance.
                if (!(core::distanceKm(lat, lon, *aLat, *aLon) < kNearbyRadiusKm)) {
                    continue;
                }
                // A NULL heading reads as 0.
                const auto heading = numberAt<std::int32_t>(q, 6, 0);
                if (!heading) {
                    return badValue(q, 6);
                }
                found.push_back({q.value(0).toLongLong(),
                                 {q.value(1).toString(),
                                  airportLabel(q.value(2).toString(), q.value(3).toString()),
                                  *heading, *aLat, *aLon, nullptr}});
            }
            // A failed step ends next() as if rows had run out, so the error is checked here.
            if (q.lastError().isValid()) {
                return sqlError(q.lastError());
            }
        }
    }
    // The two halves of a box split at the 180th meridian come back separately.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        // The sort also makes the order the same whichever index served the query, since the
        // covering walk returns rows band by band.
        const int c = a.airport.icao.compare(b.airport.icao);
        return c != 0 ? c < 0 : a.id < b.id;
    });
    std::vector<NearbyAirport> out;
    out.reserve(found.size());
    // Facilities are read only through the raw handle and only when at least one of the two tables
    // exists.
    const bool facilities = m_handle && (m_hasRunways || m_hasFrequencies);
    // One read transaction for every look-up: each statement run on its own would take and
    // drop the file's lock and check the file again, which costs far more than the look-up.
    const bool inTransaction =
        facilities && sqlite3_exec(m_handle, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    const auto endTransaction = [&] {
        if (inTransaction) {
            sqlite3_exec(m_handle, "COMMIT", nullptr, nullptr, nullptr);
        }
    };
    for (Found& f : found) {
        if (facilities) {
            // A cache hit shares one facilities object among results.
            SharedFacilities known = m_cache ? m_cache->find(f.id) : nullptr;
            if (!known) {
                auto read = readFacilities(f.id);
                if (!read) {
                    // The transaction is ended before an error return as well as at the normal
                    // end.
                    endTransaction();
                    return core::Error{read.error()};
                }
                known = std::move(read.value());
                if (m_cache) {
                    m_cache->insert(f.id, known);
                }
            }
            f.airport.facilities = std::move(known);
        }
        out.push_back(std::move(f.airport));
    }
    endTransaction();
    return out;
}

namespace {

// One row of kRunwayEndsSql.
struct EndRow
{
    qint64 runway = 0;
    map::RunwayEnd end;
    std::optional<double> heading;
    int lengthFt = 0;
    int widthFt = 0;
    QString surface;
    bool lighted = false;
};

// A runway from the ends of its rows: the two first ends at different places; a runway with one
// end gets the other from its heading and length. None when neither works.
std::optional<map::Runway> runwayFrom(const std::vector<EndRow>& rows)
{
    // Example: rows at A, A, B give ends A and B; a lone end at A with heading 90 and length 10000
    // ft gets its second end 3048 m due east.
    if (rows.empty()) {
        return std::nullopt;
    }
    const EndRow& first = rows.front();
    map::Runway r;
    r.lengthFt = first.lengthFt;
    r.widthFt = first.widthFt;
    r.surface = first.surface;
    r.lighted = first.lighted;
    r.ends[0] = first.end;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // Rows at the same position as the first are passed over as duplicates of that end.
        if (rows[i].end.position != first.end.position) {
            r.ends[1] = rows[i].end;
            return r;
        }
    }
    // A single end needs both a heading and a positive length; otherwise the runway is dropped.
    if (!first.heading || first.lengthFt <= 0) {
        return std::nullopt;
    }
    r.ends[1].position =
        map::destination(first.end.position, *first.heading, first.lengthFt * map::kFeetToMetres);
    return r;
}

} // namespace

core::Result<SharedFacilities> AirportDatabase::readFacilities(qint64 airport)
{
    auto facilities = std::make_shared<AirportFacilities>();
    // Prepared at the first look-up and kept; the airport's key bound.
    const auto bound = [this, airport](sqlite3_stmt*& s, const char* sql) {
        return (s || sqlite3_prepare_v3(m_handle, sql, -1, SQLITE_PREPARE_PERSISTENT, &s,
                                        nullptr) == SQLITE_OK) &&
               sqlite3_bind_int64(s, 1, airport) == SQLITE_OK;
    };
    if (m_hasRunways) {
        if (!bound(m_runwayEnds, kRunwayEndsSql)) {
            return sqliteError(m_handle);
        }
        sqlite3_stmt* const s = m_runwayEnds;
        const ResetOnExit reset(s);
        auto runways = std::make_shared<map::RunwayList>();
        std::vector<std::vector<EndRow>> groups; // by runway, in the order first seen
        int step = SQLITE_ROW;
        // Rows arrive in runway-end key order, so one runway's ends need not be adjacent; they are
        // grouped by a search over the groups.
        while ((step = sqlite3_step(s)) == SQLITE_ROW) {
            const auto lat = numberAt<double>(s, 2);
            const auto lon = numberAt<double>(s, 3);
            // An end that does not read is left out, not the airport's other runways.
            if (!lat || !lon || !map::Map::isValidPosition(*lat, *lon)) {
                continue;
            }
            EndRow row;
            row.runway = sqlite3_column_int64(s, 0);
            row.end.position = {*lat, *lon};
            row.end.designator = textAt(s, 1);
            row.heading = numberAt<double>(s, 4);
            // Negative sizes are clamped to 0, and unreadable or NULL values also read as 0.
            row.end.displacedThresholdFt = std::max(0, numberAt<int>(s, 5, 0).value_or(0));
            row.lengthFt = std::max(0, numberAt<int>(s, 6, 0).value_or(0));
            row.widthFt = std::max(0, numberAt<int>(s, 7, 0).value_or(0));
            row.surface = textAt(s, 8);
            row.lighted = numberAt<int>(s, 9, 0).value_or(0) != 0;
            auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) {
                return g.front().runway == row.runway;
            });
            if (group == groups.end()) {
                groups.emplace_back();
                group = groups.end() - 1;
            }
            group->push_back(std::move(row));
        }
        // Any step result other than a row or done is an error for the whole look-up.
        if (step != SQLITE_DONE) {
            return sqliteError(m_handle);
        }
        for (const std::vector<EndRow>& group : groups) {
            if (auto r = runwayFrom(group)) {
                runways->push_back(std::move(*r));
            }
        }
        // An airport with no usable runway gets no runway list rather than an empty one.
        if (!runways->empty()) {
            facilities->runways = std::move(runways);
        }
    }
    if (m_hasFrequencies) {
        if (!bound(m_frequencies, kFrequenciesSql)) {
            return sqliteError(m_handle);
        }
        sqlite3_stmt* const s = m_frequencies;
        const ResetOnExit reset(s);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(s)) == SQLITE_ROW) {
            // A frequency whose MHz is NULL or does not read is skipped.
            if (const auto mhz = numberAt<double>(s, 1)) {
                facilities->frequencies.push_back({textAt(s, 0), *mhz});
            }
        }
        if (step != SQLITE_DONE) {
            return sqliteError(m_handle);
        }
    }
    return SharedFacilities(std::move(facilities));
}

// Candidates are appended to `found`; on an error, rows already appended stay there but the caller
// discards them.
core::Result<void> AirportDatabase::walkCovering(double lat, double lon, std::vector<Found>& found)
{
    if (!m_covering &&
        sqlite3_prepare_v3(m_handle, kCoveringNearbySql, -1, SQLITE_PREPARE_PERSISTENT, &m_covering,
                           nullptr) != SQLITE_OK) {
        return sqliteError(m_handle);
    }
    sqlite3_stmt* const s = m_covering;
    const ResetOnExit reset(s);
    const GeoBox box = boxAround(lat, lon, kNearbyRadiusKm);
    // band = floor(latitude) + 90: one range walk of the primary key per band and range.
    const int firstBand = static_cast<int>(std::floor(box.south + 90.0));
    const int lastBand = static_cast<int>(std::floor(box.north + 90.0));
    for (const auto& range : box.longitudes) {
        for (int band = firstBand; band <= lastBand; ++band) {
            // The statement must be reset after stepping before it can be rebound and run again.
            sqlite3_reset(s);
            if (sqlite3_bind_int(s, 1, band) != SQLITE_OK ||
                sqlite3_bind_double(s, 2, box.south) != SQLITE_OK ||
                sqlite3_bind_double(s, 3, box.north) != SQLITE_OK ||
                sqlite3_bind_double(s, 4, range.first) != SQLITE_OK ||
                sqlite3_bind_double(s, 5, range.second) != SQLITE_OK) {
                return sqliteError(m_handle);
            }
            int step = SQLITE_ROW;
            while ((step = sqlite3_step(s)) == SQLITE_ROW) {
                const auto aLat = numberAt<double>(s, 4);
                const auto aLon = numberAt<double>(s, 5);
                if (!aLat || !aLon) {
                    // The column is read as text for the message.
                    return notANumber(textAt(s, aLat ? 5 : 4));
                }
                if (!(core::distanceKm(lat, lon, *aLat, *aLon) < kNearbyRadiusKm)) {
                    continue;
                }
                const auto heading = numberAt<std::int32_t>(s, 6, 0);
                if (!heading) {
                    return notANumber(textAt(s, 6));
                }
                found.push_back({sqlite3_column_int64(s, 0),
                                 {textAt(s, 1), airportLabel(textAt(s, 2), textAt(s, 3)), *heading,
                                  *aLat, *aLon, nullptr}});
            }
            if (step != SQLITE_DONE) {
                return sqliteError(m_handle);
            }
        }
    }
    return {};
}

// Unknown codes give an empty list, not an error.
core::Result<std::vector<RouteRow>> AirportDatabase::route(const QString& dep, const QString& arr)
{
    if (!m_openError.isEmpty()) {
        return core::Error{"airport database: " + m_openError.toStdString()};
    }
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!q.prepare(routeSql())) {
        return sqlError(q.lastError());
    }
    q.addBindValue(dep);
    q.addBindValue(arr);
    if (!q.exec()) {
        return sqlError(q.lastError());
    }
    std::vector<RouteRow> rows;
    while (q.next()) {
        RouteRow r;
        // The four coordinates of each row must read as numbers; the first that does not is
        // reported.
        const int doubles[] = {1, 2, 4, 5};
        double* into[] = {&r.depLatitude, &r.depLongitude, &r.arrLatitude, &r.arrLongitude};
        for (int i = 0; i < 4; ++i) {
            const auto v = numberAt<double>(q, doubles[i]);
            if (!v) {
                return badValue(q, doubles[i]);
            }
            *into[i] = *v;
        }
        // NULL headings read as 0; any other unreadable heading is an error, naming the departure
        // column first.
        const auto depHeading = numberAt<std::int32_t>(q, 6, 0);
        const auto arrHeading = numberAt<std::int32_t>(q, 7, 0);
        if (!depHeading || !arrHeading) {
            return badValue(q, depHeading ? 7 : 6);
        }
        r.depIcao = q.value(0).toString();
        r.arrIcao = q.value(3).toString();
        r.depHeading = *depHeading;
        r.arrHeading = *arrHeading;
        r.depCity = q.value(8).toString();
        r.arrCity = q.value(9).toString();
        r.depName = q.value(10).toString();
        r.arrName = q.value(11).toString();
        rows.push_back(std::move(r));
    }
    if (q.lastError().isValid()) {
        return sqlError(q.lastError());
    }
    return rows;
}

} // namespace skelvane::tracking

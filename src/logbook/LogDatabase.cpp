/*
 * Stores flights and their landings in an SQLite file through Qt SQL, each object using its own
 * named connection. open first vets an existing file through check on a separate read-only
 * connection. It then holds the file under an exclusive lock, builds the schema when the stored
 * version differs, and marks flights still in progress as interrupted. Only after all of that
 * succeeds do the reading and writing methods run; each refuses while the log is not open. A
 * flight is one flight row plus landing rows keyed by the flight's key and an index, and the track
 * and each landing's bounces are kept as blobs by the helpers below.
 */
#include "skelvane/logbook/LogDatabase.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace skelvane::logbook {

namespace {

// Marks the file as the log (PRAGMA application_id) so that another program's database is
// never taken for it; user_version is the schema's version.
constexpr int kApplicationId = 0x534b4c47;
constexpr int kSchemaVersion = 1;

// createSchema runs these in order inside one transaction. A landing row is identified by its
// flight's key and its position idx, which lets a save delete and rewrite all of a flight's
// landings.
constexpr const char* kSchema[] = {
    "CREATE TABLE flight (key TEXT PRIMARY KEY NOT NULL, status INTEGER NOT NULL,"
    " title TEXT, atc_id TEXT, airline TEXT, flight_number TEXT, model TEXT,"
    " departure TEXT, arrival TEXT, departure_lat REAL, departure_lon REAL,"
    " arrival_lat REAL, arrival_lon REAL, has_arrival INTEGER,"
    " off_blocks_utc INTEGER, off_blocks_sim REAL, takeoff_utc INTEGER, takeoff_sim REAL,"
    " landing_utc INTEGER, landing_sim REAL, on_blocks_utc INTEGER, on_blocks_sim REAL,"
    " block_s REAL, air_s REAL, distance_km REAL, max_altitude_ft REAL, fuel_used_lb REAL,"
    " slews INTEGER, touchdowns INTEGER, started_airborne INTEGER, track BLOB)",
    "CREATE INDEX flight_off_blocks ON flight(off_blocks_utc)",
    "CREATE TABLE landing (flight_key TEXT NOT NULL, idx INTEGER NOT NULL, sim_time REAL,"
    " utc_ms INTEGER, latitude REAL, longitude REAL, rate_fpm REAL, simulator_rate_fpm REAL,"
    " peak_g REAL, ground_speed_kt REAL, track_deg REAL, crab_deg REAL, airport TEXT,"
    " runway TEXT, distance_past_threshold_m REAL, centre_line_offset_m REAL,"
    " bounce_count INTEGER NOT NULL, bounces BLOB, PRIMARY KEY (flight_key, idx))",
};

// The flight row's columns, in the order saveFlight binds them and readFlight reads them.
constexpr const char* kFlightColumns =
    "key, status, title, atc_id, airline, flight_number, model, departure, arrival,"
    " departure_lat, departure_lon, arrival_lat, arrival_lon, has_arrival, off_blocks_utc,"
    " off_blocks_sim, takeoff_utc, takeoff_sim, landing_utc, landing_sim, on_blocks_utc,"
    " on_blocks_sim, block_s, air_s, distance_km, max_altitude_ft, fuel_used_lb, slews,"
    " touchdowns, started_airborne, track";
// Must equal the number of names in kFlightColumns: it sizes saveFlight's placeholder list, and
// loadFlight reads values 0 to 30 by position.
constexpr int kFlightColumnCount = 31;

// Shared by saveFlight's insert and loadFlight's select; loadFlight reads by position, so both
// stay in step with this order.
constexpr const char* kLandingColumns =
    "flight_key, idx, sim_time, utc_ms, latitude, longitude, rate_fpm, simulator_rate_fpm,"
    " peak_g, ground_speed_kt, track_deg, crab_deg, airport, runway,"
    " distance_past_threshold_m, centre_line_offset_m, bounce_count, bounces";
// Must equal the number of names in kLandingColumns.
constexpr int kLandingColumnCount = 18;

// Puts the caller's context before the driver's message, joined by " : ".
core::Error sqlError(const QString& what, const QSqlError& error)
{
    return core::Error{(what + QStringLiteral(" : ") + error.text()).toStdString()};
}

core::Error error(const QString& text)
{
    return core::Error{text.toStdString()};
}

// Positional markers for a prepared statement: placeholders(3) gives "?,?,?", and 0 gives an empty
// string.
QString placeholders(int count)
{
    QStringList marks;
    for (int i = 0; i < count; ++i) {
        marks << QStringLiteral("?");
    }
    return marks.join(QLatin1Char(','));
}

// An absent value becomes a null of double type, so the column is written as NULL rather than as
// 0.
QVariant optionalValue(const std::optional<double>& v)
{
    return v ? QVariant(*v) : QVariant(QMetaType(QMetaType::Double));
}

// Inverse of optionalValue: a NULL column reads back as no value.
std::optional<double> optionalDouble(const QVariant& v)
{
    return v.isNull() ? std::nullopt : std::optional<double>(v.toDouble());
}

// An unset time is stored as a NULL of 64-bit integer type, and readTime relies on that NULL to
// tell unset times apart.
QVariant utcValue(const FlightTime& t)
{
    return t.isSet() ? QVariant(t.utc.toMSecsSinceEpoch())
                     : QVariant(QMetaType(QMetaType::LongLong));
}

// A time counts as set only when its UTC column is non-null; on a NULL UTC the sim column is
// ignored even if it holds a value.
FlightTime readTime(const QVariant& utc, const QVariant& sim)
{
    if (utc.isNull()) {
        return {};
    }
    return {sim.toDouble(), QDateTime::fromMSecsSinceEpoch(utc.toLongLong(), Qt::UTC)};
}

// A list as a blob: its count, then each item as `write` puts it.
template <typename T, typename Write>
QByteArray encodeList(const std::vector<T>& items, Write write)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The stream version is pinned, and decodeList pins the same one, so a blob written now reads
    // back with the same layout.
    out.setVersion(QDataStream::Qt_6_0);
    // The count comes first as a 32-bit unsigned integer, so decodeList can check and size its
    // vector before reading any item.
    out << quint32(items.size());
    for (const T& item : items) {
        write(out, item);
    }
    return bytes;
}

// The list back from its blob, each item `itemBytes` long; a count beyond what the bytes hold,
// or bytes that end early, are damage: an empty list.
template <typename T, typename Read>
std::vector<T> decodeList(const QByteArray& bytes, int itemBytes, Read read)
{
    std::vector<T> items;
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 count = 0;
    in >> count;
    // Rejects a count that cannot fit before reading anything. With 86 bytes and 41-byte items at
    // most 2 fit, so a stored count of 5 gives an empty list instead of a huge reservation.
    if (count > static_cast<quint32>(bytes.size() / itemBytes)) {
        return items;
    }
    items.reserve(count);
    // Stops as soon as the stream runs short or fails.
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        T item;
        read(in, item);
        items.push_back(item);
    }
    // A list cut short is dropped whole rather than returned half filled. An empty blob also ends
    // here, since reading the count already fails.
    if (in.status() != QDataStream::Ok) {
        items.clear();
    }
    return items;
}

QByteArray encodeTrack(const std::vector<TrackPoint>& track)
{
    return encodeList(track, [](QDataStream& out, const TrackPoint& p) {
        // The field order must match decodeTrack's read order exactly, because the blob carries no
        // field names.
        out << p.simTime << p.utcMs << p.latitude << p.longitude << p.altitudeFt << p.onGround;
    });
}

std::vector<TrackPoint> decodeTrack(const QByteArray& bytes)
{
    // 41 is the byte length of one point as encodeTrack writes it; decodeList uses it only to
    // bound the stored count.
    return decodeList<TrackPoint>(bytes, 41, [](QDataStream& in, TrackPoint& p) {
        in >> p.simTime >> p.utcMs >> p.latitude >> p.longitude >> p.altitudeFt >> p.onGround;
    });
}

QByteArray encodeBounces(const std::vector<Bounce>& bounces)
{
    return encodeList(bounces, [](QDataStream& out, const Bounce& b) {
        // The field order must match decodeBounces exactly.
        out << b.peakHeightFt << b.rateFpm << b.simTime;
    });
}

std::vector<Bounce> decodeBounces(const QByteArray& bytes)
{
    // 24 is the byte length of one bounce as encodeBounces writes it, used to bound the count.
    return decodeList<Bounce>(bytes, 24, [](QDataStream& in, Bounce& b) {
        in >> b.peakHeightFt >> b.rateFpm >> b.simTime;
    });
}

} // namespace

// The UUID makes the connection name unique, so several LogDatabase objects each keep their own
// entry in Qt's process-wide connection registry.
LogDatabase::LogDatabase()
    : m_connection(QStringLiteral("logbook-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{}

LogDatabase::~LogDatabase()
{
    {
        // The handle lives only in this block so that no QSqlDatabase copy remains when
        // removeDatabase runs; the false argument fetches it without opening it.
        auto db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// Looks at an existing file without writing to it: a read-only connection of its own, closed
// before the log is opened for writing.
core::Result<void> LogDatabase::check(const QString& path)
{
    // The folder must be writable too, since SQLite creates its journal and WAL files beside the
    // log.
    const QFileInfo info(path);
    if (!info.isReadable()) {
        return error(QStringLiteral("Carnet de vol illisible : %1").arg(path));
    }
    // The owner's write bit too: a file its user marked read-only stays so, whoever runs us.
    if (!info.isWritable() || !info.permission(QFileDevice::WriteOwner) ||
        !QFileInfo(info.absolutePath()).isWritable()) {
        return error(QStringLiteral("Carnet de vol en lecture seule : %1").arg(path));
    }
    // A zero-length file is accepted as it is: SQLite treats it as a new, empty database, and
    // createSchema builds it later.
    if (info.size() == 0) {
        return {};
    }
    {
        // The first 16 bytes must be SQLite's file header, so a file of another kind is refused
        // before any driver opens it.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) ||
            file.read(16) != QByteArray("SQLite format 3\0", 16)) {
            return error(
                QStringLiteral("Carnet de vol endommagé (pas une base SQLite) : %1").arg(path));
        }
    }
    // A separate connection name, so this read-only look never touches m_connection, which open
    // adds only afterwards.
    const QString name = m_connection + QStringLiteral("-check");
    QString problem;
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // The read-only flag means checking never writes to the file. The 200 ms busy timeout
        // makes a file held by another program fail quickly as locked.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=200"));
        if (!db.open()) {
            problem = QStringLiteral("Carnet de vol illisible : %1 (%2)")
                          .arg(path, db.lastError().text());
        } else {
            QSqlQuery q(db);
            // quick_check answers one row reading "ok" on a sound file. When it cannot run at all,
            // a driver message that mentions a lock is reported as a lock, and any other as
            // unreadable.
            if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next()) {
                const QString why = q.lastError().text();
                problem = why.contains(QStringLiteral("locked"), Qt::CaseInsensitive)
                              ? QStringLiteral("Carnet de vol verrouillé par un autre programme "
                                               ": %1")
                                    .arg(path)
                              : QStringLiteral("Carnet de vol illisible : %1 (%2)").arg(path, why);
            } else if (q.value(0).toString() != QStringLiteral("ok")) {
                problem = QStringLiteral("Carnet de vol endommagé : %1 (%2)")
                              .arg(path, q.value(0).toString());
            } else {
                QSqlQuery id(db);
                id.exec(QStringLiteral("PRAGMA application_id"));
                // A missing row counts as id 0.
                const int appId = id.next() ? id.value(0).toInt() : 0;
                // A file without tables is accepted whatever its id, so an empty SQLite file is
                // adopted and given the schema. A file that has tables must carry kApplicationId.
                const bool empty = db.tables().isEmpty();
                if (!empty && appId != kApplicationId) {
                    problem =
                        QStringLiteral("%1 n'est pas un carnet de vol : il est laissé tel quel")
                            .arg(path);
                } else {
                    QSqlQuery version(db);
                    version.exec(QStringLiteral("PRAGMA user_version"));
                    // Only a version above kSchemaVersion is refused here.
                    if (version.next() && version.value(0).toInt() > kSchemaVersion) {
                        problem = QStringLiteral("Carnet de vol d'une version plus récente du "
                                                 "programme : %1")
                                      .arg(path);
                    }
                }
            }
        }
        // Closed, and the handle goes out of scope at the end of this block, before removeDatabase
        // runs, as in the destructor.
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (!problem.isEmpty()) {
        return error(problem);
    }
    return {};
}

core::Result<void> LogDatabase::createSchema()
{
    auto db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
        return sqlError(QStringLiteral("Carnet de vol illisible"), q.lastError());
    }
    // Reading the version first makes this call cheap on an up-to-date file: it returns before
    // starting any transaction.
    if (q.value(0).toInt() == kSchemaVersion) {
        return {};
    }
    if (!db.transaction()) {
        return sqlError(QStringLiteral("Carnet de vol non modifiable"), db.lastError());
    }
    for (const char* sql : kSchema) {
        if (!q.exec(QString::fromLatin1(sql))) {
            db.rollback();
            return sqlError(QStringLiteral("Carnet de vol non créé"), q.lastError());
        }
    }
    // The id is stamped so that check later recognises the file. user_version is set last, and
    // that value is what lets later opens skip creation.
    q.exec(QStringLiteral("PRAGMA application_id = %1").arg(kApplicationId));
    q.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
    if (!db.commit()) {
        return sqlError(QStringLiteral("Carnet de vol non créé"), db.lastError());
    }
    return {};
}

core::Result<int> LogDatabase::open(const QString& path)
{
    const QFileInfo info(path);
    // The folder is created first, so a log can live in a folder that does not exist yet; mkpath
    // also succeeds when the folder already exists.
    if (!QDir().mkpath(info.absolutePath())) {
        return error(QStringLiteral("Dossier du carnet de vol impossible à créer : %1")
                         .arg(info.absolutePath()));
    }
    // Only an existing file is checked; a new path becomes an empty database when SQLite opens it.
    if (info.exists()) {
        if (auto r = check(path); !r) {
            return core::Error{r.error()};
        }
    }
    // The connection keeps the m_connection name for the object's lifetime, and the other methods
    // fetch it by that name.
    auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=200"));
    if (!db.open()) {
        return sqlError(QStringLiteral("Carnet de vol impossible à ouvrir"), db.lastError());
    }
    QSqlQuery q(db);
    // An exclusive lock held while the program runs: a second copy of it finds the log
    // locked rather than writing over the first's flights.
    q.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE"));
    // If the write lock cannot be taken within the busy timeout, another connection holds the
    // file, so the open stops here and closes its connection.
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        db.close();
        return error(
            QStringLiteral("Carnet de vol verrouillé par un autre programme : %1").arg(path));
    }
    q.exec(QStringLiteral("COMMIT"));
    // The journal mode is switched only once the lock is held; if it cannot be set, the open is
    // abandoned.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode = WAL"))) {
        db.close();
        return sqlError(QStringLiteral("Carnet de vol impossible à ouvrir"), q.lastError());
    }
    // NORMAL syncing is the usual pairing with WAL: fewer disk flushes, and the file stays
    // consistent, though the last commits can be lost on power failure.
    q.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    if (auto r = createSchema(); !r) {
        db.close();
        return core::Error{r.error()};
    }
    // At open no flight of this run can be under way, so every row still InProgress becomes
    // Interrupted. The number of changed rows is what open returns, for example 2 when two rows
    // were still in progress.
    QSqlQuery close(db);
    close.prepare(QStringLiteral("UPDATE flight SET status = ? WHERE status = ?"));
    close.addBindValue(int(FlightStatus::Interrupted));
    close.addBindValue(int(FlightStatus::InProgress));
    if (!close.exec()) {
        db.close();
        return sqlError(QStringLiteral("Carnet de vol non modifiable"), close.lastError());
    }
    // Set only after every step has succeeded; the other methods refuse to run while it is false.
    m_open = true;
    return close.numRowsAffected();
}

core::Result<void> LogDatabase::saveFlight(const Flight& f)
{
    auto db = QSqlDatabase::database(m_connection, false);
    if (!m_open) {
        return error(QStringLiteral("Carnet de vol indisponible"));
    }
    // The flight row, the removal of its old landings and the new landing rows share one
    // transaction, so a failure at any point leaves the previously saved version intact.
    if (!db.transaction()) {
        return sqlError(QStringLiteral("Vol non enregistré"), db.lastError());
    }
    QSqlQuery q(db);
    // INSERT OR REPLACE lets the same flight be saved again and again as it progresses: an
    // existing row with the same key is replaced whole.
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO flight (%1) VALUES (%2)")
                  .arg(QLatin1String(kFlightColumns), placeholders(kFlightColumnCount)));
    // The values follow kFlightColumns one for one. Each time is split into a UTC column, NULL
    // when unset, and a sim column written as it is.
    const QVariantList values{
        f.key,
        int(f.status),
        f.aircraft.title,
        f.aircraft.atcId,
        f.aircraft.airline,
        f.aircraft.flightNumber,
        f.aircraft.model,
        f.departure,
        f.arrival,
        f.departureLatitude,
        f.departureLongitude,
        f.arrivalLatitude,
        f.arrivalLongitude,
        f.hasArrival ? 1 : 0,
        utcValue(f.offBlocks),
        f.offBlocks.simTime,
        utcValue(f.takeoff),
        f.takeoff.simTime,
        utcValue(f.landing),
        f.landing.simTime,
        utcValue(f.onBlocks),
        f.onBlocks.simTime,
        f.blockSeconds,
        f.airSeconds,
        f.distanceKm,
        f.maxAltitudeFt,
        optionalValue(f.fuelUsedLb),
        f.slews,
        f.touchdowns,
        f.startedAirborne ? 1 : 0,
        encodeTrack(f.track),
    };
    for (const QVariant& v : values) {
        q.addBindValue(v);
    }
    QSqlQuery clear(db);
    clear.prepare(QStringLiteral("DELETE FROM landing WHERE flight_key = ?"));
    clear.addBindValue(f.key);
    // When the flight insert fails the delete never runs, so the insert's error is reported;
    // otherwise it is the delete's error.
    if (!q.exec() || !clear.exec()) {
        const QSqlError why = q.lastError().isValid() ? q.lastError() : clear.lastError();
        db.rollback();
        return sqlError(QStringLiteral("Vol non enregistré"), why);
    }
    QSqlQuery ins(db);
    ins.prepare(QStringLiteral("INSERT INTO landing (%1) VALUES (%2)")
                    .arg(QLatin1String(kLandingColumns), placeholders(kLandingColumnCount)));
    // Landings are numbered from 0 in vector order on every save. loadFlight restores that order
    // with ORDER BY idx, and listFlights uses it to pick the last landing.
    for (std::size_t i = 0; i < f.landings.size(); ++i) {
        const Landing& l = f.landings[i];
        // bounce_count repeats the size of the bounces blob so listFlights can show it without
        // decoding the blob.
        const QVariantList row{f.key,
                               qint64(i),
                               l.simTime,
                               l.utcMs,
                               l.latitude,
                               l.longitude,
                               l.rateFpm,
                               optionalValue(l.simulatorRateFpm),
                               l.peakG,
                               l.groundSpeedKt,
                               l.trackDeg,
                               l.crabAngleDeg,
                               l.airportIcao,
                               l.runway,
                               optionalValue(l.distancePastThresholdM),
                               optionalValue(l.centreLineOffsetM),
                               qint64(l.bounces.size()),
                               encodeBounces(l.bounces)};
        for (const QVariant& v : row) {
            ins.addBindValue(v);
        }
        if (!ins.exec()) {
            db.rollback();
            return sqlError(QStringLiteral("Atterrissage non enregistré"), ins.lastError());
        }
    }
    if (!db.commit()) {
        return sqlError(QStringLiteral("Vol non enregistré"), db.lastError());
    }
    return {};
}

core::Result<std::vector<FlightSummary>> LogDatabase::listFlights()
{
    auto db = QSqlDatabase::database(m_connection, false);
    if (!m_open) {
        return error(QStringLiteral("Carnet de vol indisponible"));
    }
    QSqlQuery q(db);
    // Forward-only, because rows are read once in order, so the driver need not keep earlier ones.
    q.setForwardOnly(true);
    // The last landing of each flight gives the list's figures.
    if (!q.exec(QStringLiteral(
            "SELECT f.key, f.status, f.off_blocks_utc, f.departure, f.arrival, f.title,"
            " f.atc_id, f.airline, f.flight_number, f.model, f.block_s, f.air_s,"
            " f.distance_km, l.rate_fpm, l.peak_g, l.bounce_count, l.runway"
            " FROM flight f LEFT JOIN landing l ON l.flight_key = f.key AND l.idx ="
            " (SELECT MAX(idx) FROM landing WHERE flight_key = f.key)"
            " ORDER BY f.off_blocks_utc DESC, f.key"))) {
        return sqlError(QStringLiteral("Carnet de vol illisible"), q.lastError());
    }
    // Newest first by off-blocks time. SQLite sorts NULL lowest, so flights with no off-blocks
    // time come last, and the key breaks ties so the order is stable. A flight without landings
    // still appears, with NULL landing fields.
    std::vector<FlightSummary> flights;
    while (q.next()) {
        FlightSummary s;
        s.key = q.value(0).toString();
        s.status = FlightStatus(q.value(1).toInt());
        // A NULL off-blocks time leaves departureTime at its default.
        if (!q.value(2).isNull()) {
            s.departureTime = QDateTime::fromMSecsSinceEpoch(q.value(2).toLongLong(), Qt::UTC);
        }
        s.departure = q.value(3).toString();
        s.arrival = q.value(4).toString();
        s.aircraft = {q.value(5).toString(), q.value(6).toString(), q.value(7).toString(),
                      q.value(8).toString(), q.value(9).toString()};
        s.blockSeconds = q.value(10).toDouble();
        s.airSeconds = q.value(11).toDouble();
        s.distanceKm = q.value(12).toDouble();
        // The landing figures stay optional because the LEFT JOIN yields NULL for a flight with no
        // landing; bounce_count then reads as 0 and runway as an empty string.
        s.rateFpm = optionalDouble(q.value(13));
        s.peakG = optionalDouble(q.value(14));
        s.bounces = q.value(15).toInt();
        s.runway = q.value(16).toString();
        flights.push_back(std::move(s));
    }
    return flights;
}

core::Result<Flight> LogDatabase::loadFlight(const QString& key)
{
    auto db = QSqlDatabase::database(m_connection, false);
    if (!m_open) {
        return error(QStringLiteral("Carnet de vol indisponible"));
    }
    QSqlQuery q(db);
    q.prepare(
        QStringLiteral("SELECT %1 FROM flight WHERE key = ?").arg(QLatin1String(kFlightColumns)));
    q.addBindValue(key);
    if (!q.exec()) {
        return sqlError(QStringLiteral("Carnet de vol illisible"), q.lastError());
    }
    // An unknown key is an error, not an empty flight.
    if (!q.next()) {
        return error(QStringLiteral("Vol introuvable dans le carnet"));
    }
    Flight f;
    // Indexes follow kFlightColumns: 0 is the key, 2 to 6 the aircraft, 14 to 21 the four times as
    // UTC and sim pairs, and 30 the track blob.
    f.key = q.value(0).toString();
    f.status = FlightStatus(q.value(1).toInt());
    f.aircraft = {q.value(2).toString(), q.value(3).toString(), q.value(4).toString(),
                  q.value(5).toString(), q.value(6).toString()};
    f.departure = q.value(7).toString();
    f.arrival = q.value(8).toString();
    f.departureLatitude = q.value(9).toDouble();
    f.departureLongitude = q.value(10).toDouble();
    f.arrivalLatitude = q.value(11).toDouble();
    f.arrivalLongitude = q.value(12).toDouble();
    f.hasArrival = q.value(13).toBool();
    f.offBlocks = readTime(q.value(14), q.value(15));
    f.takeoff = readTime(q.value(16), q.value(17));
    f.landing = readTime(q.value(18), q.value(19));
    f.onBlocks = readTime(q.value(20), q.value(21));
    f.blockSeconds = q.value(22).toDouble();
    f.airSeconds = q.value(23).toDouble();
    f.distanceKm = q.value(24).toDouble();
    f.maxAltitudeFt = q.value(25).toDouble();
    f.fuelUsedLb = optionalDouble(q.value(26));
    f.slews = q.value(27).toInt();
    f.touchdowns = q.value(28).toInt();
    f.startedAirborne = q.value(29).toBool();
    // A damaged or empty track blob yields an empty track rather than an error.
    f.track = decodeTrack(q.value(30).toByteArray());

    QSqlQuery l(db);
    l.prepare(QStringLiteral("SELECT %1 FROM landing WHERE flight_key = ? ORDER BY idx")
                  .arg(QLatin1String(kLandingColumns)));
    l.addBindValue(key);
    if (!l.exec()) {
        return sqlError(QStringLiteral("Carnet de vol illisible"), l.lastError());
    }
    while (l.next()) {
        // Key, index and bounce_count are not read back: the order comes from ORDER BY idx, and
        // the bounces come from the decoded blob.
        Landing landing;
        landing.simTime = l.value(2).toDouble();
        landing.utcMs = l.value(3).toLongLong();
        landing.latitude = l.value(4).toDouble();
        landing.longitude = l.value(5).toDouble();
        landing.rateFpm = l.value(6).toDouble();
        landing.simulatorRateFpm = optionalDouble(l.value(7));
        landing.peakG = l.value(8).toDouble();
        landing.groundSpeedKt = l.value(9).toDouble();
        landing.trackDeg = l.value(10).toDouble();
        landing.crabAngleDeg = l.value(11).toDouble();
        landing.airportIcao = l.value(12).toString();
        landing.runway = l.value(13).toString();
        landing.distancePastThresholdM = optionalDouble(l.value(14));
        landing.centreLineOffsetM = optionalDouble(l.value(15));
        landing.bounces = decodeBounces(l.value(17).toByteArray());
        f.landings.push_back(std::move(landing));
    }
    return f;
}

core::Result<void> LogDatabase::deleteFlight(const QString& key)
{
    auto db = QSqlDatabase::database(m_connection, false);
    if (!m_open) {
        return error(QStringLiteral("Carnet de vol indisponible"));
    }
    if (!db.transaction()) {
        return sqlError(QStringLiteral("Vol non supprimé"), db.lastError());
    }
    // Landings go first, then the flight, inside one transaction; an unknown key changes no rows
    // and still succeeds.
    for (const char* sql :
         {"DELETE FROM landing WHERE flight_key = ?", "DELETE FROM flight WHERE key = ?"}) {
        QSqlQuery q(db);
        q.prepare(QString::fromLatin1(sql));
        q.addBindValue(key);
        if (!q.exec()) {
            db.rollback();
            return sqlError(QStringLiteral("Vol non supprimé"), q.lastError());
        }
    }
    if (!db.commit()) {
        return sqlError(QStringLiteral("Vol non supprimé"), db.lastError());
    }
    return {};
}

core::Result<int> LogDatabase::importFlights(const std::vector<FlightSummary>& flights)
{
    auto db = QSqlDatabase::database(m_connection, false);
    if (!m_open) {
        return error(QStringLiteral("Carnet de vol indisponible"));
    }
    if (!db.transaction()) {
        return sqlError(QStringLiteral("Import impossible"), db.lastError());
    }
    // Both statements are prepared once and run again for each summary.
    QSqlQuery f(db);
    f.prepare(QStringLiteral(
        "INSERT INTO flight (key, status, airline, flight_number, model, departure, arrival,"
        " off_blocks_utc, block_s, air_s, distance_km) VALUES (?,?,?,?,?,?,?,?,?,?,?)"));
    QSqlQuery l(db);
    l.prepare(QStringLiteral("INSERT INTO landing (flight_key, idx, rate_fpm, peak_g, airport,"
                             " runway, bounce_count) VALUES (?, 0, ?, ?, ?, ?, ?)"));
    for (const FlightSummary& s : flights) {
        // Every imported flight gets a fresh key, so importing the same file twice adds its
        // flights twice rather than replacing them.
        const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Only summary fields are written: the flight is marked Imported and has no times beyond
        // off-blocks, no track and no coordinates.
        const QVariantList row{key,
                               int(FlightStatus::Imported),
                               s.aircraft.airline,
                               s.aircraft.flightNumber,
                               s.aircraft.model,
                               s.departure,
                               s.arrival,
                               s.departureTime.toMSecsSinceEpoch(),
                               s.blockSeconds,
                               s.airSeconds,
                               s.distanceKm};
        for (const QVariant& v : row) {
            f.addBindValue(v);
        }
        bool ok = f.exec();
        // A landing row at index 0 is written only when the summary holds some landing figure; one
        // with no rate, no g, no bounces and no runway gets a flight row alone. The landing's
        // airport is taken from the arrival.
        if (ok && (s.rateFpm || s.peakG || s.bounces > 0 || !s.runway.isEmpty())) {
            l.addBindValue(key);
            l.addBindValue(optionalValue(s.rateFpm));
            l.addBindValue(optionalValue(s.peakG));
            l.addBindValue(s.arrival);
            l.addBindValue(s.runway);
            l.addBindValue(s.bounces);
            ok = l.exec();
        }
        // One failure rolls back the whole import, so it adds either every flight or none.
        if (!ok) {
            const QSqlError why = f.lastError().isValid() ? f.lastError() : l.lastError();
            db.rollback();
            return sqlError(QStringLiteral("Import annulé, rien n'a été ajouté"), why);
        }
    }
    if (!db.commit()) {
        return sqlError(QStringLiteral("Import annulé, rien n'a été ajouté"), db.lastError());
    }
    // The number of summaries given, all of which were inserted once the commit succeeded.
    return static_cast<int>(flights.size());
}

} // namespace skelvane::logbook

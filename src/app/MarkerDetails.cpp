/*
 * Builds the detail text for a clicked map marker. describe() tries, in order, the own aircraft,
 * TabAI, TabPlayers and TabAirports, and returns a kind, a title and label/value rows.
 * MarkerInspector holds the details on show: inspect() sets them, refresh() rebuilds them and
 * emits detailsChanged only on a change, and close() clears them. An airport's name, city and
 * runway heading come from a SQLite query run on a thread pool. That answer is kept only if it
 * matches the latest lookup and code, and describe() then runs again.
 */
#include "skelvane/app/MarkerDetails.h"

#include "FieldText.h"
#include "Logging.h"
#include "skelvane/app/PlayerFacts.h"
#include "skelvane/app/TelemetryTexts.h"
#include "skelvane/app/TrafficFacts.h"
#include "skelvane/core/Geo.h"
#include "skelvane/map/Map.h"
#include "skelvane/simconnect/SimData.h"
#include "skelvane/tracking/TrackingTables.h"

#include <QFutureWatcher>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QStringList>

#include <atomic>
#include <cmath>

namespace skelvane::app {

namespace {

using Kind = MarkerDetails::Kind;

// A non-finite altitude gives an empty value, so the row shows blank. The value is rounded to
// whole feet: 3499.6 gives "3500 ft".
QString feet(double altitude)
{
    if (!std::isfinite(altitude)) {
        return {};
    }
    return QString::number(std::round(altitude), 'f', 0) + QStringLiteral(" ft");
}

QString degrees(double heading)
{
    if (!std::isfinite(heading)) {
        return {};
    }
    // Truncates, then wraps into 0..359 even for negatives, padded to three digits. For example,
    // -10.7 becomes -10, then 350, giving "350°"; 725 becomes 5, giving "005°".
    const int whole =
        static_cast<int>(std::fmod(std::fmod(std::trunc(heading), 360.0) + 360.0, 360.0));
    return QStringLiteral("%1\u00b0").arg(whole, 3, 10, QLatin1Char('0'));
}

QString position(double lat, double lon)
{
    // Latitude then longitude, separated by a space.
    return FormatLatLonDMS(false, lat) + u' ' + FormatLatLonDMS(true, lon);
}

QString joined(const QString& a, const QString& b)
{
    // Trimming keeps one missing half from leaving a stray space; two empty halves give an empty
    // value.
    return (a + u' ' + b).trimmed();
}

// The services in the order the details list them, with their names there.
constexpr std::pair<const char*, const char*> kServices[] = {
    {"atis", "ATIS"},        {"tower", "Tour"},    {"ground", "Sol"},
    {"clearance", "Prévol"}, {"unicom", "Unicom"}, {"approach", "Approche"},
    {"departure", "Départ"},
};

QString surfaceName(const QString& code)
{
    static const std::pair<const char*, const char*> kNames[] = {
        {"asphalt", "asphalte"}, {"concrete", "béton"}, {"metal", "métal"}, {"grass", "herbe"},
        {"gravel", "gravier"},   {"dirt", "terre"},     {"water", "eau"},
    };
    // Codes are matched after trimming and without regard to case. An unmatched code is shown as
    // given; an empty code or "unknown" becomes "revêtement inconnu".
    const QString c = code.trimmed();
    for (const auto& [source, name] : kNames) {
        if (c.compare(QLatin1String(source), Qt::CaseInsensitive) == 0) {
            return QString::fromUtf8(name);
        }
    }
    return c.isEmpty() || c.compare(QLatin1String("unknown"), Qt::CaseInsensitive) == 0
               ? QStringLiteral("revêtement inconnu")
               : c;
}

// "17L/35R : 2670 m × 45 m (8760 ft × 148 ft), béton, éclairée"
QString runwayText(const map::Runway& r)
{
    // Feet are converted with kFeetToMetres and rounded to the nearest metre.
    const auto metres = [](int feet) {
        return QString::number(std::lround(feet * map::kFeetToMetres));
    };
    QStringList parts;
    // Shows both dimensions when both are positive, and the length alone when the width is
    // missing. It shows no size at all when the length is unknown; surface and lighting are always
    // listed.
    if (r.lengthFt > 0 && r.widthFt > 0) {
        parts << QStringLiteral("%1 m × %2 m (%3 ft × %4 ft)")
                     .arg(metres(r.lengthFt), metres(r.widthFt))
                     .arg(r.lengthFt)
                     .arg(r.widthFt);
    } else if (r.lengthFt > 0) {
        parts << QStringLiteral("%1 m (%2 ft)").arg(metres(r.lengthFt)).arg(r.lengthFt);
    }
    parts << surfaceName(r.surface);
    parts << (r.lighted ? QStringLiteral("éclairée") : QStringLiteral("non éclairée"));
    return r.designators() + QStringLiteral(" : ") + parts.join(QStringLiteral(", "));
}

} // namespace

QString frequencyText(double mhz)
{
    // Always three decimals: 118.1 gives "118.100".
    return QString::number(mhz, 'f', 3);
}

void appendFacilities(const tracking::AirportFacilities& facilities,
                      std::vector<std::pair<QString, QString>>& rows)
{
    // Runways are optional; when present, each runway gets its own row in stored order.
    if (facilities.runways) {
        for (const map::Runway& r : *facilities.runways) {
            rows.emplace_back(QStringLiteral("Piste"), runwayText(r));
        }
    }
    // Rows follow the order of kServices, and each service's frequencies are joined into one row.
    // Services with no frequency are skipped, and services absent from kServices are never listed.
    for (const auto& [service, name] : kServices) {
        QStringList values;
        for (const tracking::AirportFrequency& f : facilities.frequencies) {
            if (f.service == QLatin1String(service)) {
                values << frequencyText(f.mhz);
            }
        }
        if (!values.isEmpty()) {
            rows.emplace_back(QString::fromUtf8(name),
                              values.join(QStringLiteral(", ")) + QStringLiteral(" MHz"));
        }
    }
}

// Returns the first row with that label, or an empty string when there is none; an empty value
// looks the same.
QString MarkerDetails::value(const QString& label) const
{
    for (const auto& [name, text] : rows) {
        if (name == label) {
            return text;
        }
    }
    return {};
}

core::Result<std::vector<AirportRecord>> lookUpAirport(const QString& path, const QString& icao)
{
    // The counter is atomic because lookups run on pool threads at once. Each call gets its own
    // connection name, so concurrent lookups never share a QSqlDatabase connection.
    static std::atomic<std::uint64_t> next{0};
    const QString connection = QStringLiteral("skelvane.details.%1").arg(++next);
    core::Result<std::vector<AirportRecord>> result = std::vector<AirportRecord>();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        // The database is opened read only.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            result = core::Error{db.lastError().text().toStdString()};
        } else {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            // The comma operator binds the value and runs exec only if prepare succeeded; any
            // failure becomes the error. The subquery takes the heading of the longest runway, and
            // a null heading reads as 0.
            const bool ok = q.prepare(QStringLiteral(
                                "SELECT ap.Name, ci.City, ap.latitude, ap.longitude,"
                                " (SELECT HDG FROM runway WHERE id_airport = ap.id_airport"
                                "  ORDER BY length DESC LIMIT 1)"
                                " FROM airport ap INNER JOIN city ci ON ci.id_City = ap.id_city"
                                " WHERE ap.ICAO = ?")) &&
                            (q.addBindValue(icao), q.exec());
            if (!ok) {
                result = core::Error{q.lastError().text().toStdString()};
            } else {
                std::vector<AirportRecord> rows;
                // Several rows come back when several airports share the code; none gives an empty
                // vector, not an error.
                while (q.next()) {
                    AirportRecord r;
                    r.name = q.value(0).toString();
                    r.city = q.value(1).toString();
                    r.latitude = q.value(2).toDouble();
                    r.longitude = q.value(3).toDouble();
                    r.runwayHeading = q.value(4).toInt();
                    rows.push_back(std::move(r));
                }
                result = std::move(rows);
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return result;
}

// m_watchers is the parent of every lookup watcher, so destroying it deletes them with their
// connections.
MarkerInspector::MarkerInspector(const tracking::TrackingTables& tables, const TrafficFacts& facts,
                                 const map::Map& map, const core::Clock& clock, OwnData ownData,
                                 QThreadPool* pool, QString databasePath, QObject* parent)
    : QObject(parent)
    , m_tables(tables)
    , m_facts(facts)
    , m_map(map)
    , m_clock(clock)
    , m_ownData(std::move(ownData))
    , m_pool(pool)
    , m_databasePath(std::move(databasePath))
    , m_watchers(std::make_unique<QObject>())
{}

// The lookups in flight go with their watchers; a pool thread still reading finishes on its
// own connection and its answer is dropped.
MarkerInspector::~MarkerInspector() = default;

// Inspecting the same airport again reuses the cached answer instead of querying again.
void MarkerInspector::inspect(core::MarkerHandle marker)
{
    MarkerDetails details = describe(marker);
    // A marker that is neither on the map nor in any table closes the panel.
    if (details.kind == Kind::None) {
        close();
        return;
    }
    // A new airport code drops the old record and error and starts a lookup. describe() then runs
    // again so Name and City show "…" rather than an error from the previous airport.
    if (details.kind == Kind::Airport && details.title != m_airportCode) {
        m_airportCode = details.title;
        m_airport.reset();
        m_airportError.clear();
        startAirportLookup(m_airportCode);
        details = describe(marker);
    }
    m_current = std::move(details);
    emit detailsChanged(m_current);
}

void MarkerInspector::close()
{
    // The airport cache is cleared even when nothing is shown, so the next inspect of any airport
    // queries again.
    m_airportCode.clear();
    m_airport.reset();
    if (m_current.kind == Kind::None) {
        return;
    }
    m_current = MarkerDetails();
    emit detailsChanged(m_current);
}

void MarkerInspector::refresh()
{
    if (m_current.kind == Kind::None) {
        return;
    }
    const core::MarkerHandle marker = m_current.marker;
    MarkerDetails details = describe(marker);
    // A marker handed to another aircraft or airport is not the one the user clicked.
    if (details.kind != m_current.kind ||
        (details.kind == Kind::Airport && details.title != m_airportCode)) {
        close();
        return;
    }
    // Nothing is emitted when the title and rows are unchanged.
    if (details.rows != m_current.rows || details.title != m_current.title) {
        m_current = std::move(details);
        emit detailsChanged(m_current);
    }
}

void MarkerInspector::startAirportLookup(const QString& icao)
{
    // Without a pool or database path no lookup runs, and describe() leaves Name and City empty.
    if (!m_pool || m_databasePath.isEmpty()) {
        return;
    }
    // Each lookup takes a new number, and the handler ignores any answer that is not the newest.
    const std::uint64_t lookup = ++m_lookups;
    using Answer = core::Result<std::vector<AirportRecord>>;
    auto* watcher = new QFutureWatcher<Answer>(m_watchers.get());
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, lookup, icao] {
        watcher->deleteLater();
        if (lookup != m_lookups || icao != m_airportCode) {
            return; // the user clicked something else since
        }
        const Answer answer = watcher->result();
        if (!answer) {
            qCWarning(lcApp).noquote()
                << "airport details of" << icao << ":" << QString::fromStdString(answer.error());
            // The error text takes the place of "…" in the Name and City rows.
            m_airportError = QStringLiteral("base illisible");
        } else if (answer.value().empty()) {
            m_airportError = QStringLiteral("inconnu");
        } else {
            // A code several airports hold: the one under the marker.
            const map::Marker* m = m_map.marker(m_current.marker);
            // With the marker gone, distances are measured from a default GeoPoint.
            const core::GeoPoint at = m ? m->position : core::GeoPoint{};
            // Starts from the first record, so on equal distances the earliest row wins.
            const AirportRecord* best = &answer.value().front();
            double bestKm = core::distanceKm(at.lat, at.lon, best->latitude, best->longitude);
            for (const AirportRecord& r : answer.value()) {
                const double km = core::distanceKm(at.lat, at.lon, r.latitude, r.longitude);
                if (km < bestKm) {
                    best = &r;
                    bestKm = km;
                }
            }
            m_airport = *best;
        }
        // The rows are rebuilt only if an airport is still on show.
        if (m_current.kind == Kind::Airport) {
            m_current = describe(m_current.marker);
            emit detailsChanged(m_current);
        }
    });
    // The path and code are captured by value, so the pool thread never reads this object.
    watcher->setFuture(QtConcurrent::run(
        m_pool, [path = m_databasePath, icao] { return lookUpAirport(path, icao); }));
}

// The first match wins. A marker on the map but in no table comes back as None, with its handle
// set.
MarkerDetails MarkerInspector::describe(core::MarkerHandle marker) const
{
    MarkerDetails d;
    const map::Marker* m = m_map.marker(marker);
    if (!m) {
        return d;
    }
    d.marker = marker;
    const core::TimePoint now = m_clock.now();
    // Every age in one description is measured against the same now.
    const auto age = [now](core::TimePoint t) {
        return QStringLiteral("il y a %1 s").arg(tracking::entryAgeSeconds(t, now));
    };

    if (marker == m_ownMarker) {
        d.kind = Kind::OwnAircraft;
        // m_ownData is an optional callback. Without it, or without data, the title is "Mon avion"
        // and only the marker's position is listed.
        const simconnect::SIMDATA_STRUCT* data = m_ownData ? m_ownData() : nullptr;
        if (!data) {
            d.title = QStringLiteral("Mon avion");
            d.rows = {{QStringLiteral("Position"), position(m->position.lat, m->position.lon)}};
            return d;
        }
        d.title = fieldText(data->TITLE).trimmed();
        d.rows = {
            {QStringLiteral("Indicatif ATC"), fieldText(data->ATC_ID)},
            {QStringLiteral("Compagnie/vol"),
             joined(fieldText(data->ATC_AIRLINE), fieldText(data->ATC_FLIGHT_NUMBER))},
            {QStringLiteral("Modèle"), stripModelText(fieldText(data->ATC_MODEL)).trimmed()},
            {QStringLiteral("Altitude"), feet(data->indicatedAltitude())},
            {QStringLiteral("Vitesse sol"),
             QString::number(data->groundVelocity()) + QStringLiteral(" kt")},
            {QStringLiteral("Cap"), degrees(data->planeHeadingDegreesGyro())},
            {QStringLiteral("Position"), position(data->planeLatitude(), data->planeLongitude())},
        };
        return d;
    }

    // The index matters because facts are looked up by the same index as the TabAI entry.
    for (int i = 0; i < m_tables.TabAI.size(); ++i) {
        const tracking::AI_STRUCT& e = m_tables.TabAI[i];
        if (e.Marker != marker) {
            continue;
        }
        d.kind = Kind::Traffic;
        const AircraftFacts* f = m_facts.at(i);
        const QString title = f ? f->titleText() : QString();
        // When the facts give no title, the ATC id stands in.
        d.title = title.isEmpty() ? e.ATC_ID : title;
        d.rows = {
            {QStringLiteral("Titre"), title},
            {QStringLiteral("Indicatif ATC"), e.ATC_ID},
            {QStringLiteral("Compagnie/vol"),
             f ? joined(f->airlineText(), f->flightText()) : QString()},
            {QStringLiteral("Modèle"), f ? f->modelText() : QString()},
            {QStringLiteral("État"), f ? f->stateText() : QString()},
            {QStringLiteral("Route"), f ? f->routeText() : QString()},
            {QStringLiteral("Altitude"), feet(e.Altitude)},
            {QStringLiteral("Vitesse sol"),
             f ? QString::number(f->groundSpeedKnots) + QStringLiteral(" kt") : QString()},
            {QStringLiteral("Cap"), degrees(e.Heading)},
            {QStringLiteral("ObjectID"), QString::number(e.ObjectID)},
            {QStringLiteral("Dernier rapport"), age(e.DernierTime)},
        };
        return d;
    }

    for (const tracking::AI_STRUCT& e : m_tables.TabPlayers) {
        if (e.Marker != marker) {
            continue;
        }
        d.kind = Kind::Player;
        d.title = e.ATC_ID;
        // Player facts are keyed by the ATC id and are only read when a store is set.
        const PlayerFacts* f = m_players ? m_players->find(e.ATC_ID) : nullptr;
        const QString speed =
            f && f->speedKt ? QString::number(*f->speedKt) + QStringLiteral(" kt") : QString();
        d.rows = {
            {QStringLiteral("Joueur"), e.ATC_ID},
            {QStringLiteral("Indicatif ATC"), f ? f->atcId : QString()},
            {QStringLiteral("Compagnie"), f ? f->airline : QString()},
            {QStringLiteral("Modèle"), f ? f->model : QString()},
            {QStringLiteral("Route"), f ? f->route : QString()},
            {QStringLiteral("Altitude"), feet(e.Altitude)},
            {QStringLiteral("Vitesse sol"), speed},
            {QStringLiteral("Cap"), degrees(e.Heading)},
            {QStringLiteral("Position"), position(e.Latitude, e.Longitude)},
            {QStringLiteral("Dernier rapport"), age(e.DernierTime)},
        };
        return d;
    }

    for (const tracking::AIRPORT_STRUCT& e : m_tables.TabAirports) {
        if (e.Marker != marker) {
            continue;
        }
        d.kind = Kind::Airport;
        d.title = e.ICAO;
        // The cached record is used only when it belongs to this airport's code.
        const bool known = m_airport && e.ICAO == m_airportCode;
        const QString pending = m_airportError.isEmpty() ? QStringLiteral("…") : m_airportError;
        // This mirrors the precondition of startAirportLookup. When no lookup can run, Name and
        // City stay empty instead of waiting on "…".
        const bool lookedUp = m_pool && !m_databasePath.isEmpty();
        d.rows = {
            {QStringLiteral("Code"), e.ICAO},
            {QStringLiteral("Nom"), known ? m_airport->name : (lookedUp ? pending : QString())},
            {QStringLiteral("Ville"), known ? m_airport->city : (lookedUp ? pending : QString())},
            // The marker is turned to the longest runway's heading when it is placed.
            {QStringLiteral("Cap de piste"),
             degrees(known ? double(m_airport->runwayHeading) : double(m->angle))},
            {QStringLiteral("Épinglé"),
             e.Pos == tracking::kPinnedAirport ? QStringLiteral("oui") : QStringLiteral("non")},
        };
        // Frequency and runway rows are appended only when the tables hold facilities for this
        // code.
        if (const tracking::SharedFacilities f = m_tables.airportFacilities.value(e.ICAO)) {
            appendFacilities(*f, d.rows);
        }
        return d;
    }
    return d;
}

} // namespace skelvane::app

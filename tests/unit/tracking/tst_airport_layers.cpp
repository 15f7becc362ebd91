// Nearby airports and route lines on the real airport fixture database: the query on the pool,
// the rows applied on this thread to real tables and a real map model; a later run winning over
// an earlier one that comes back late; a damaged database; route codes with quotes, repeated
// codes, a nearby airport taken over and pinned, and lines replaced rather than left behind.
#include "skelvane/tracking/NearbyAirports.h"
#include "skelvane/tracking/RouteLines.h"

#include "AirportStatements.h"
#include "FixtureDb.h"
#include "ManualClock.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

using namespace skelvane;
using namespace std::chrono_literals;
using tracking::AIRPORT_STRUCT;

namespace {

// Runs statements on a writable connection to the fixture.
QString execAll(const QString& path, const QStringList& statements)
{
    // The connection is used inside an inner scope so every QSqlDatabase and QSqlQuery copy is
    // gone before removeDatabase, which Qt needs for the connection to be removed cleanly.
    const QString name = QStringLiteral("fixture-writer");
    QString error;
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // A failed open keeps its message and the loop still runs, but the error check stops every
        // statement from executing.
        if (!db.open()) {
            error = db.lastError().text();
        }
        for (const QString& sql : statements) {
            QSqlQuery q(db);
            // Only the first failure is kept, with its statement appended; statements after it are
            // skipped, and an empty result means all of them ran.
            if (error.isEmpty() && !q.exec(sql)) {
                error = q.lastError().text() + QStringLiteral(" in ") + sql;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

// The rows of the program's literal route statement, for comparison.
QStringList referenceRoute(const QString& path, const QString& dep, const QString& arr)
{
    const QString name = QStringLiteral("reference");
    QStringList rows;
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        // A failing statement becomes a row holding the error text, so the comparison in the test
        // fails and shows why.
        if (!q.exec(testing::routeStatement(dep, arr))) {
            rows << q.lastError().text();
        }
        while (q.next()) {
            // The layout matches describe() field for field, so a database row and a RouteRow
            // print to the same string when they agree.
            rows << QStringLiteral("%1 %2,%3 -> %4 %5,%6 hdg %7/%8 %9|%10|%11|%12")
                        .arg(q.value(0).toString())
                        .arg(q.value(1).toDouble())
                        .arg(q.value(2).toDouble())
                        .arg(q.value(3).toString())
                        .arg(q.value(4).toDouble())
                        .arg(q.value(5).toDouble())
                        .arg(q.value(6).toInt())
                        .arg(q.value(7).toInt())
                        .arg(q.value(8).toString(), q.value(9).toString(), q.value(10).toString(),
                             q.value(11).toString());
        }
    }
    QSqlDatabase::removeDatabase(name);
    // Both lists are sorted, so the row order of either side does not affect the comparison.
    rows.sort();
    return rows;
}

QStringList describe(const std::vector<tracking::RouteRow>& rows)
{
    QStringList out;
    for (const auto& r : rows) {
        out << QStringLiteral("%1 %2,%3 -> %4 %5,%6 hdg %7/%8 %9|%10|%11|%12")
                   .arg(r.depIcao)
                   .arg(r.depLatitude)
                   .arg(r.depLongitude)
                   .arg(r.arrIcao)
                   .arg(r.arrLatitude)
                   .arg(r.arrLongitude)
                   .arg(r.depHeading)
                   .arg(r.arrHeading)
                   .arg(r.depCity, r.arrCity, r.depName, r.arrName);
    }
    out.sort();
    return out;
}

} // namespace

class TestAirportLayers : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Path of the shared fixture built once in initTestCase; tests that damage a database build
    // their own copy in a fresh temporary directory so the damage does not spoil this one.
    QString m_db;

    // Members are destroyed in reverse order, so the pool, declared last, goes first and its
    // destructor waits for queued and running work before the tables and map go; tables is
    // declared after clock because it is built with the clock.
    struct Fixture
    {
        testing::ManualClock clock;
        map::Map map;
        tracking::TrackingTables tables{clock};
        QThreadPool pool;

        // A negative index means the code is not in the table, which airportMarker turns into
        // nullptr.
        int airport(const char* icao) const { return tables.TabAirports.indexOf(icao); }
        const map::Marker* airportMarker(const char* icao) const
        {
            const int i = airport(icao);
            return i < 0 ? nullptr : map.marker(tables.TabAirports[i].Marker);
        }
    };

    // Results of pool work come back to this thread through its event loop, so the spy is polled
    // while events are processed, for up to 10 seconds.
    static bool waitFor(QSignalSpy& spy, int count = 1)
    {
        return QTest::qWaitFor([&] { return spy.count() >= count; }, 10000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Runs once before every test; the two inserted airports are also added to both spatial
        // tables so the nearby lookup can find them.
        m_db = testing::buildFixtureAirportDb(m_dir.path());
        // A code holding a quote, and a code on two rows (a second LFLY, in Grenoble's city).
        const QString error = execAll(
            m_db, {QStringLiteral("INSERT INTO airport (ICAO, Name, latitude, longitude, "
                                  "elevation, id_city, id_Country) SELECT 'O''K', 'Quote Field', "
                                  "45.0, 5.0, 0, id_city, id_Country FROM airport WHERE ICAO = "
                                  "'LFLL'"),
                   QStringLiteral("INSERT INTO airport (ICAO, Name, latitude, longitude, "
                                  "elevation, id_city, id_Country) SELECT 'LFLY', 'Second Bron', "
                                  "45.2, 5.3, 0, id_city, id_Country FROM airport WHERE ICAO = "
                                  "'LFLS'"),
                   // The R*Trees of the nearby lookup follow the airport table.
                   QStringLiteral("INSERT INTO airport_box SELECT id_airport, latitude, latitude, "
                                  "longitude, longitude FROM airport WHERE Name IN ('Quote "
                                  "Field', 'Second Bron')"),
                   QStringLiteral("INSERT INTO airport_nearby SELECT CAST(ap.latitude + 90 AS "
                                  "INTEGER), ap.longitude, ap.id_airport, ap.latitude, ap.ICAO, "
                                  "ap.Name, ci.City, NULL FROM airport ap JOIN city ci ON "
                                  "ci.id_City = ap.id_city WHERE ap.Name IN ('Quote Field', "
                                  "'Second Bron')")});
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void nearbyRunPlacesAirportsAroundLyon()
    {
        Fixture f;
        tracking::NearbyAirports nearby(f.tables, f.map, &f.pool, m_db);
        QSignalSpy applied(&nearby, &tracking::NearbyAirports::applied);
        nearby.run(45.7260, 5.0901);
        QVERIFY(waitFor(applied));
        // The fixture's airports within 200 km of Lyon (not the Fiji, Australian or US ones),
        // in ICAO order, the seaplane base among them; the two LFLY rows share one entry.
        QStringList codes;
        for (const AIRPORT_STRUCT& e : f.tables.TabAirports) {
            codes << e.ICAO;
            // The manual clock does not move in this test, so each entry's refresh time is exactly
            // now, and Pos 0 marks it as not pinned.
            QCOMPARE(e.DernierTime, f.clock.now());
            QCOMPARE(e.Pos, 0);
        }
        QCOMPARE(codes,
                 QStringList({"FR-0351", "LFHC", "LFHJ", "LFLB", "LFLL", "LFLS", "LFLY", "O'K"}));
        QCOMPARE(f.airportMarker("LFLL")->description,
                 QStringLiteral("LFLL (Lyon Saint-Exupéry Airport - Colombier-Saugnieu, Rhône)"));
        QCOMPARE(f.airportMarker("LFLL")->angle, 175);
        QCOMPARE(f.airportMarker("LFHJ")->angle, 0); // no runway
    }

    void laterRunWinsOverALateEarlierOne()
    {
        Fixture f;
        // Two pool threads let both runs' queries be in flight at once, so the first can still be
        // blocked when the second finishes.
        f.pool.setMaxThreadCount(2);
        QSemaphore releaseFirst;
        const auto row = [](const char* icao, double lat) {
            return tracking::NearbyAirport{
                QString::fromLatin1(icao), QString(), 0, lat, 5.0, nullptr};
        };
        // This constructor takes a query function, called on a pool thread with each run's
        // latitude and longitude.
        tracking::NearbyAirports nearby(
            f.tables, f.map, &f.pool,
            [&](double lat, double) -> core::Result<tracking::NearbyAirports::Found> {
                // The first run, at latitude 1.0, blocks until the semaphore is released, so its
                // result can only arrive after the second run's.
                if (lat == 1.0) {
                    releaseFirst.acquire();
                    return tracking::NearbyAirports::Found{{row("OLD1", 1.0)}};
                }
                return tracking::NearbyAirports::Found{{row("NEW2", 2.0)}};
            });
        QSignalSpy applied(&nearby, &tracking::NearbyAirports::applied);
        nearby.run(1.0, 5.0);
        nearby.run(2.0, 5.0);
        // This applied signal can only come from the second run, since the first is still blocked.
        QVERIFY(waitFor(applied));
        releaseFirst.release();
        f.pool.waitForDone(10000);
        QTest::qWait(50); // let the first run's result reach this thread
        QCoreApplication::processEvents();
        // Still one applied and only NEW2 in the table: the earlier run's late result was dropped
        // rather than applied over the newer one.
        QCOMPARE(applied.count(), 1);
        QCOMPARE(f.tables.TabAirports.size(), 1);
        QCOMPARE(f.tables.TabAirports[0].ICAO, QStringLiteral("NEW2"));
    }

    void damagedDatabaseReportsAndKeepsMarkers_data()
    {
        // Each row lists statements run after a first successful query; the last row damages the
        // covering index itself rather than a base table.
        QTest::addColumn<QStringList>("damage");
        // Without the covering index the search reads the tables themselves.
        QTest::newRow("no city table")
            << QStringList{"DROP TABLE airport_nearby", "DROP TABLE city"};
        QTest::newRow("no runway table")
            << QStringList{"DROP TABLE airport_nearby", "DROP TABLE runway"};
        QTest::newRow("text in a latitude")
            << QStringList{"DROP TABLE airport_nearby",
                           "UPDATE airport SET latitude = 'north' WHERE ICAO = 'LFLY'"};
        QTest::newRow("text in a heading of the covering index")
            << QStringList{"UPDATE airport_nearby SET heading = 'east' WHERE icao = 'LFLY'"};
    }

    void damagedDatabaseReportsAndKeepsMarkers()
    {
        QFETCH(QStringList, damage);
        // A private copy, because these statements would spoil the shared fixture.
        QTemporaryDir dir;
        const QString path = testing::buildFixtureAirportDb(dir.path());
        Fixture f;
        tracking::NearbyAirports nearby(f.tables, f.map, &f.pool, path);
        QSignalSpy applied(&nearby, &tracking::NearbyAirports::applied);
        QSignalSpy failed(&nearby, &tracking::NearbyAirports::failed);
        nearby.run(45.7260, 5.0901);
        QVERIFY(waitFor(applied));
        const int before = f.tables.TabAirports.size();
        // More than three entries from the first run give the failed run something to keep.
        QVERIFY(before > 3);

        const QString error = execAll(path, damage);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        f.clock.advance(16s);
        nearby.run(45.7260, 5.0901);
        QVERIFY(waitFor(failed));
        // The failed signal's first argument carries a non-empty message.
        QVERIFY(!failed.at(0).at(0).toString().isEmpty());
        QCOMPARE(applied.count(), 1);
        // The failure changes nothing: the table keeps its size and every entry's marker is still
        // on the map.
        QCOMPARE(f.tables.TabAirports.size(), before);
        for (const AIRPORT_STRUCT& e : f.tables.TabAirports) {
            QVERIFY(f.map.contains(e.Marker));
        }
    }

    // The program adds the spatial index to a database that lacks it; the file is left as it was
    // when that cannot be done.
    void spatialIndexBuiltIntoTheFile()
    {
        QTemporaryDir dir;
        const QString path = testing::buildFixtureAirportDb(dir.path());
        // Each call opens a new AirportDatabase, so it sees the file as it is at that moment; on
        // failure it returns the error text alone, which then shows in the failed comparison.
        const auto codesAroundLyon = [&path]() -> QStringList {
            tracking::AirportDatabase db(path);
            const auto found = db.nearbyAirports(45.7260, 5.0901);
            QStringList codes;
            if (!found) {
                return {QString::fromStdString(found.error())};
            }
            for (const auto& a : found.value()) {
                codes << a.icao;
            }
            return codes;
        };
        const QStringList before = codesAroundLyon();
        QVERIFY(before.contains(QStringLiteral("LFLL")));
        // Both spatial tables are dropped, so the next lookup has to work without them.
        QVERIFY(execAll(path, {QStringLiteral("DROP TABLE airport_box"),
                               QStringLiteral("DROP TABLE airport_nearby")})
                    .isEmpty());
        QCOMPARE(codesAroundLyon(), before); // the plain range, meanwhile

        const auto built = tracking::buildAirportBox(path);
        QVERIFY2(built, built ? "" : built.error().c_str());
        // execAll reports an error for a missing table, so an empty result shows both tables exist
        // again.
        QVERIFY(execAll(path, {QStringLiteral("SELECT count(*) FROM airport_box"),
                               QStringLiteral("SELECT count(*) FROM airport_nearby")})
                    .isEmpty());
        QCOMPARE(codesAroundLyon(), before);
        // Only the one that is missing is made.
        QVERIFY(execAll(path, {QStringLiteral("DROP TABLE airport_nearby")}).isEmpty());
        QVERIFY(tracking::buildAirportBox(path));
        QCOMPARE(codesAroundLyon(), before);
        // Built already: refused, nothing changed.
        QVERIFY(!tracking::buildAirportBox(path));
        QCOMPARE(codesAroundLyon(), before);

        // No file is made where none was, and a file that is not a database stays as it was.
        const QString nowhere = dir.filePath(QStringLiteral("nowhere.db"));
        // SQLite's default open creates a missing file, so the absence check after the failed
        // build matters.
        QVERIFY(!tracking::buildAirportBox(nowhere));
        QVERIFY(!QFile::exists(nowhere));
        const QString text = dir.filePath(QStringLiteral("text.db"));
        // 4096 bytes of 'x' lack the SQLite header, so the build must fail and leave every byte as
        // written.
        QByteArray content(4096, 'x');
        {
            QFile f(text);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        QVERIFY(!tracking::buildAirportBox(text));
        QFile f(text);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
    }

    void missingDatabaseFileIsAReason()
    {
        Fixture f;
        // The directory in this path does not exist, so no database can be opened or made there.
        tracking::NearbyAirports nearby(f.tables, f.map, &f.pool,
                                        m_dir.filePath(QStringLiteral("nowhere/p3d_data.db")));
        QSignalSpy failed(&nearby, &tracking::NearbyAirports::failed);
        nearby.run(45.7, 5.1);
        QVERIFY(waitFor(failed));
        // The failure adds no airport entry.
        QCOMPARE(f.tables.TabAirports.size(), 0);
    }

    void routeRowsMatchTheLiteralStatement_data()
    {
        QTest::addColumn<QString>("dep");
        QTest::addColumn<QString>("arr");
        // pairs is the number of rows expected: LFLY is on two rows, so one LFLY end gives 2 pairs
        // and both ends give 2 × 2 = 4.
        QTest::addColumn<int>("pairs");
        QTest::newRow("Lyon to Grenoble") << "LFLL"
                                          << "LFLS" << 1;
        QTest::newRow("departure equal to arrival") << "LFLL"
                                                    << "LFLL" << 1;
        QTest::newRow("a code on two rows") << "LFLY"
                                            << "LFLS" << 2;
        QTest::newRow("on two rows both ends") << "LFLY"
                                               << "LFLY" << 4;
        QTest::newRow("a quote in a code") << "O'K"
                                           << "LFLB" << 1;
        QTest::newRow("unknown code") << "ZZZZ"
                                      << "LFLL" << 0;
        QTest::newRow("injection attempt") << "' OR '1'='1"
                                           << "LFLL" << 0;
        // An airport with no city row still gives one pair, as the literal statement does.
        QTest::newRow("airport without city row") << "LFHC"
                                                  << "LFLL" << 1;
    }

    void routeRowsMatchTheLiteralStatement()
    {
        QFETCH(QString, dep);
        QFETCH(QString, arr);
        QFETCH(int, pairs);
        tracking::AirportDatabase db(m_db);
        // route returns a result; on failure its error text is shown by QVERIFY2.
        const auto rows = db.route(dep, arr);
        QVERIFY2(rows, rows ? "" : rows.error().c_str());
        QCOMPARE(int(rows.value().size()), pairs);
        // Beyond the count, every field of every row must match what the literal statement returns
        // for the same codes.
        QCOMPARE(describe(rows.value()), referenceRoute(m_db, dep, arr));
    }

    void ownRouteDrawsAndPins()
    {
        Fixture f;
        tracking::RouteLines routes(f.tables, f.map, &f.pool, m_db);
        QSignalSpy drawn(&routes, &tracking::RouteLines::drawn);
        routes.DrawOwnRouteLine(QStringLiteral("LFLL"), QStringLiteral("LFLS"));
        QVERIFY(waitFor(drawn));
        QVERIFY(f.tables.OwnRouteDrawn);
        const map::Line* line = f.map.line(f.tables.OwnAircraft.Line);
        QVERIFY(line);
        QCOMPARE(line->weight, 3);
        QCOMPARE(line->penStyle, map::PenStyle::Dot);
        QCOMPARE(line->color, QColor(255, 0, 0));
        QVERIFY(line->geodesic);
        // The line starts at the departure, LFLL, at the fixture's coordinates.
        QCOMPARE(line->points.front(), (core::GeoPoint{45.725996, 5.090139}));
        // Exactly the two route ends are entered, and both are pinned.
        QCOMPARE(f.tables.TabAirports.size(), 2);
        for (const AIRPORT_STRUCT& e : f.tables.TabAirports) {
            QCOMPARE(e.Pos, tracking::kPinnedAirport);
        }
        QCOMPARE(f.airportMarker("LFLS")->description,
                 QStringLiteral("LFLS (Grenoble Alpes Isère Airport - Grenoble)"));
    }

    void departureEqualToArrivalPinsOneAirport()
    {
        Fixture f;
        tracking::RouteLines routes(f.tables, f.map, &f.pool, m_db);
        QSignalSpy drawn(&routes, &tracking::RouteLines::drawn);
        routes.DrawOwnRouteLine(QStringLiteral("LFLL"), QStringLiteral("LFLL"));
        QVERIFY(waitFor(drawn));
        // Departure equal to arrival still yields one line, of two equal points, and one pinned
        // entry.
        QCOMPARE(f.map.lineCount(), std::size_t(1));
        const map::Line* line = f.map.line(f.tables.OwnAircraft.Line);
        QCOMPARE(line->points.size(), std::size_t(2));
        QCOMPARE(line->points[0], line->points[1]);
        QCOMPARE(f.tables.TabAirports.size(), 1);
        QCOMPARE(f.tables.TabAirports[0].Pos, tracking::kPinnedAirport);
    }

    void codeOnSeveralRowsDrawsEveryPairAndReplacesThemAll()
    {
        Fixture f;
        tracking::RouteLines routes(f.tables, f.map, &f.pool, m_db);
        QSignalSpy drawn(&routes, &tracking::RouteLines::drawn);
        routes.DrawOwnRouteLine(QStringLiteral("LFLY"), QStringLiteral("LFLS"));
        QVERIFY(waitFor(drawn));
        // The drawn signal's third argument is the number of pairs: two LFLY rows times one LFLS
        // row gives 2.
        QCOMPARE(drawn.at(0).at(2).toInt(), 2);
        QCOMPARE(f.map.lineCount(), std::size_t(2));
        // routeLines holds one handle per drawn pair.
        QCOMPARE(f.tables.OwnAircraft.routeLines.size(), std::size_t(2));
        // One LFLY entry (the code is the key), refreshed by the second pair.
        QCOMPARE(f.tables.TabAirports.size(), 2);

        // The route drawn again elsewhere: both earlier lines go.
        routes.DrawOwnRouteLine(QStringLiteral("LFLB"), QStringLiteral("LFLL"));
        // The spy keeps counting from the first signal, so the second route waits for a count of
        // 2.
        QVERIFY(waitFor(drawn, 2));
        QCOMPARE(f.map.lineCount(), std::size_t(1));
        QCOMPARE(f.map.line(f.tables.OwnAircraft.Line)->points.back(),
                 (core::GeoPoint{45.725996, 5.090139}));
        // An unknown route leaves no line at all.
        routes.DrawOwnRouteLine(QStringLiteral("ZZZZ"), QStringLiteral("LFLL"));
        QVERIFY(waitFor(drawn, 3));
        // The unknown route still emits drawn, removes the old line and leaves Line null.
        QCOMPARE(f.map.lineCount(), std::size_t(0));
        QVERIFY(f.tables.OwnAircraft.Line.isNull());
    }

    void nearbyAirportTakenOverAndPinned()
    {
        Fixture f;
        tracking::NearbyAirports nearby(f.tables, f.map, &f.pool, m_db);
        tracking::RouteLines routes(f.tables, f.map, &f.pool, m_db);
        QSignalSpy applied(&nearby, &tracking::NearbyAirports::applied);
        QSignalSpy drawn(&routes, &tracking::RouteLines::drawn);
        nearby.run(45.7260, 5.0901);
        // The nearby run fills the table first, so the route's airports are already present as
        // unpinned entries.
        QVERIFY(waitFor(applied));
        const int size = f.tables.TabAirports.size();
        const int grenoble = f.airport("LFLS");
        QVERIFY(grenoble >= 0);
        f.map.setVisible(f.tables.TabAirports[grenoble].Marker, false); // "AIRPORT SHOW" off

        // Both route ends, LFLL and LFLS, are among the nearby entries just added.
        routes.DrawOwnRouteLine(QStringLiteral("LFLL"), QStringLiteral("LFLS"));
        QVERIFY(waitFor(drawn));
        QCOMPARE(f.tables.TabAirports.size(), size); // the same entries, now pinned
        QCOMPARE(f.airport("LFLS"), grenoble);
        QCOMPARE(f.tables.TabAirports[grenoble].Pos, tracking::kPinnedAirport);
        QCOMPARE(f.airportMarker("LFLS")->description,
                 QStringLiteral("LFLS (Grenoble Alpes Isère Airport - Grenoble)"));

        // Pinned: neither aged nor handed to another airport.
        f.clock.advance(120s);
        f.tables.AgeAirportMarkers(true, f.map);
        QVERIFY(!f.airportMarker("LFLS")->visible); // keeps the visibility it had
        f.tables.FindOrAddAirport(QStringLiteral("XXXX"), QString(), 0, 1, 1, f.map);
        QCOMPARE(f.tables.TabAirports[grenoble].ICAO, QStringLiteral("LFLS"));
    }

    void playerRouteStylesReplacementAndAgeing()
    {
        Fixture f;
        tracking::RouteLines routes(f.tables, f.map, &f.pool, m_db);
        QSignalSpy drawn(&routes, &tracking::RouteLines::drawn);
        const int anne = f.tables.FindOrAddPlayer(QStringLiteral("anne"), 0, f.map);
        // Setting the refresh time to now makes the later 16-second advance the player's whole
        // silence.
        f.tables.TabPlayers.modify(anne,
                                   [&](tracking::AI_STRUCT& e) { e.DernierTime = f.clock.now(); });
        routes.DrawPlayerRouteLine(anne, QStringLiteral("LFLY"), QStringLiteral("LFLB"));
        QVERIFY(waitFor(drawn));
        const tracking::AI_STRUCT& entry = f.tables.TabPlayers[anne];
        // Trace is set once the player's route has been drawn, and cleared again when ageing hides
        // it.
        QVERIFY(entry.Trace);
        const map::Line* line = f.map.line(entry.Line);
        QVERIFY(line);
        QCOMPARE(line->weight, 2);
        QCOMPARE(line->penStyle, map::PenStyle::DashDot);
        QCOMPARE(line->color, QColor(255, 0, 255));
        QVERIFY(line->visible);
        // One line per pair: two LFLY rows to one LFLB row.
        QCOMPARE(f.map.lineCount(), std::size_t(2)); // LFLY is on two rows

        // Silent for more than 15 seconds: marker and route hidden together.
        f.clock.advance(16s);
        f.tables.AgePlayerMarkers(f.map);
        // Every line in routeLines is checked, not only Line, because both LFLY lines must be
        // hidden.
        for (const core::LineHandle l : f.tables.TabPlayers[anne].routeLines) {
            QVERIFY(!f.map.line(l)->visible);
        }
        QVERIFY(!f.tables.TabPlayers[anne].Trace);

        // Drawn again when the player is back: the hidden lines are replaced, not kept.
        routes.DrawPlayerRouteLine(anne, QStringLiteral("LFLL"), QStringLiteral("LFLS"));
        QVERIFY(waitFor(drawn, 2));
        // The two hidden lines are removed before the single new pair is drawn, leaving one line,
        // visible.
        QCOMPARE(f.map.lineCount(), std::size_t(1));
        QVERIFY(f.map.line(f.tables.TabPlayers[anne].Line)->visible);
    }

    void playerRouteGoesWithItsPlayer()
    {
        // A new flight empties the players: their lines go too, and a player who comes back
        // has one route on the map, not two.
        Fixture f;
        tracking::RouteLines routes(f.tables, f.map, &f.pool, m_db);
        QSignalSpy drawn(&routes, &tracking::RouteLines::drawn);
        int anne = f.tables.FindOrAddPlayer(QStringLiteral("anne"), 0, f.map);
        // ATC_ID is set to the player's name; playerRouteForAHandedOverSlotIsDropped shows that
        // ATC_ID changing before the rows return stops the draw.
        f.tables.TabPlayers.modify(anne, [](tracking::AI_STRUCT& e) { e.ATC_ID = "anne"; });
        routes.DrawPlayerRouteLine(anne, QStringLiteral("LFLL"), QStringLiteral("LFLS"));
        QVERIFY(waitFor(drawn));
        QCOMPARE(f.map.lineCount(), std::size_t(1));

        // Clearing removes the route line as well.
        f.tables.ClearTrackedShapes(f.map);
        QCOMPARE(f.map.lineCount(), std::size_t(0));

        // The index is read again because anne is added anew after the clear.
        anne = f.tables.FindOrAddPlayer(QStringLiteral("anne"), 0, f.map);
        f.tables.TabPlayers.modify(anne, [](tracking::AI_STRUCT& e) { e.ATC_ID = "anne"; });
        routes.DrawPlayerRouteLine(anne, QStringLiteral("LFLL"), QStringLiteral("LFLS"));
        QVERIFY(waitFor(drawn, 2));
        QCOMPARE(f.map.lineCount(), std::size_t(1));
        // The stored Line must be a handle the map still holds, not one left from before the
        // clear.
        QVERIFY(f.map.contains(f.tables.TabPlayers[anne].Line));
    }

    void playerRouteForAHandedOverSlotIsDropped()
    {
        Fixture f;
        QSemaphore release;
        tracking::RouteLines routes(
            f.tables, f.map, &f.pool,
            [&](const QString& dep, const QString& arr) -> tracking::RouteLines::Rows {
                // Blocks on a pool thread until the test releases it, so the slot can change hands
                // before the rows come back.
                release.acquire();
                tracking::AirportDatabase db(m_db);
                return db.route(dep, arr);
            });
        QSignalSpy drawn(&routes, &tracking::RouteLines::drawn);
        const int slot = f.tables.FindOrAddPlayer(QStringLiteral("anne"), 0, f.map);
        routes.DrawPlayerRouteLine(slot, QStringLiteral("LFLL"), QStringLiteral("LFLS"));
        // Before the rows are back, the slot goes to another player.
        f.tables.TabPlayers.modify(slot, [](tracking::AI_STRUCT& e) { e.ATC_ID = "bob"; });
        release.release();
        // After the pool finishes, the short wait and processEvents let the late result reach this
        // thread and be handled.
        f.pool.waitForDone(10000);
        QTest::qWait(50);
        QCoreApplication::processEvents();
        // With the slot now keyed to another player, no drawn signal is emitted, no line is made
        // and Trace stays unset.
        QCOMPARE(drawn.count(), 0);
        QCOMPARE(f.map.lineCount(), std::size_t(0));
        QVERIFY(!f.tables.TabPlayers[slot].Trace);
    }

    void routeQueryFailureIsReported()
    {
        QTemporaryDir dir;
        const QString path = testing::buildFixtureAirportDb(dir.path());
        // Without the city table the route statement fails.
        QVERIFY(execAll(path, {QStringLiteral("DROP TABLE city")}).isEmpty());
        Fixture f;
        tracking::RouteLines routes(f.tables, f.map, &f.pool, path);
        QSignalSpy failed(&routes, &tracking::RouteLines::failed);
        routes.DrawOwnRouteLine(QStringLiteral("LFLL"), QStringLiteral("LFLS"));
        QVERIFY(waitFor(failed));
        // The failed signal's third argument holds the error text, which names the missing table.
        QVERIFY(failed.at(0).at(2).toString().contains(QLatin1String("city")));
        QCOMPARE(f.map.lineCount(), std::size_t(0));
    }
};

QTEST_GUILESS_MAIN(TestAirportLayers)
#include "tst_airport_layers.moc"

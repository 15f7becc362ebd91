// The airport database builder on the real-data fixture: schema, content rules, and the
// program's literal nearby-airports and route statements run against the result.
#include "AirportDbBuilder.h"
#include "AirportStatements.h"
#include "FixtureDb.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace skelvane;
using skelvane::testing::nearbyStatement;
using skelvane::testing::routeStatement;

// All slots read one read-only fixture built once in initTestCase; frequencies and
// failedBuildKeepsTheExistingFile also build databases of their own to see the builder's result
// and errors.
class TestAirportDb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void schemaPutsHeadingAtColumnTwelve();
    void contentRules();
    void nearbyStatementRunsLiterally();
    void boxIndexFindsTheNearbyAirports();
    void routeStatementRunsLiterally();
    void runwayHeading_data();
    void runwayHeading();
    void runwayEnds_data();
    void runwayEnds();
    void frequencyValues_data();
    void frequencyValues();
    void frequencies();
    void failedBuildKeepsTheExistingFile();

private:
    // Holds the fixture file for the whole run and removes it when the test object goes.
    QTemporaryDir m_dir;
    QSqlDatabase m_db;
    QString m_path;
};

void TestAirportDb::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // buildFixtureAirportDb stops the run itself on failure, so m_path is always a built file
    // here.
    m_path = testing::buildFixtureAirportDb(m_dir.path());
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
    m_db.setDatabaseName(m_path);
    // Read-only, so no slot can change what the following slots read.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    QVERIFY(m_db.open());
}

void TestAirportDb::cleanupTestCase()
{
    m_db.close();
    // The handle is dropped before removeDatabase, since Qt warns about removing a connection
    // still in use.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
}

void TestAirportDb::schemaPutsHeadingAtColumnTwelve()
{
    QStringList columns;
    for (const char* table : {"airport", "city", "country"}) {
        const QSqlRecord rec = m_db.record(QString::fromLatin1(table));
        for (int i = 0; i < rec.count(); ++i) {
            columns << rec.fieldName(i);
        }
    }
    // The three tables hold 12 columns together while the nearby statement returns 13, so its
    // column at index 12 lies beyond every table column: the heading the other slots read by
    // position.
    QCOMPARE(columns.size(), 12);
    QSqlQuery q(m_db);
    // (45, 5) lies near Lyon, where the fixture has airports, so at least one row comes back.
    QVERIFY2(q.exec(nearbyStatement(45, 5)), qPrintable(q.lastError().text()));
    QVERIFY(q.next());
    QCOMPARE(q.record().count(), 13);
}

void TestAirportDb::contentRules()
{
    QSqlQuery q(m_db);
    // Collects the first column of each row as text; a statement that fails yields an empty list,
    // so the comparison after it fails.
    const auto codes = [&](const QString& sql) {
        QStringList out;
        q.exec(sql);
        while (q.next()) {
            out << q.value(0).toString();
        }
        return out;
    };
    // Heliports and closed fields are left out; airports and seaplane bases stay.
    QCOMPARE(codes(QStringLiteral("SELECT ICAO FROM airport ORDER BY ICAO")),
             (QStringList{"2F6", "AU-0217", "EGDM", "FR-0351", "KFDR", "LFHC", "LFHJ", "LFLB",
                          "LFLL", "LFLS", "LFLY", "NFFR", "NFNM", "NZSP", "OMDW"}));
    // Every airport survives the inner joins.
    QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM airport ap JOIN city ci ON ci.id_City = "
                                  "ap.id_city JOIN country co ON co.id_Country = ap.id_Country")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 15);
    // A missing municipality falls back to the country name.
    QVERIFY(q.exec(QStringLiteral("SELECT ci.City, ap.elevation, co.Country FROM airport ap JOIN "
                                  "city ci ON ci.id_City = ap.id_city JOIN country co ON "
                                  "co.id_Country = ap.id_Country WHERE ap.ICAO = 'LFHC'")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("France"));
    QCOMPARE(q.value(2).toString(), QStringLiteral("France"));
    // One row per runway, its heading from the first end: LFLL's two runways; NFNM's runway
    // has neither an end nor a designator, so no row; each KFDR runway has a known first end.
    QCOMPARE(codes(QStringLiteral("SELECT HDG || '/' || length FROM runway r JOIN airport a ON "
                                  "a.id_airport = r.id_airport WHERE a.ICAO = 'LFLL' ORDER BY "
                                  "length DESC")),
             (QStringList{"175/13124", "175/8760"}));
    // Read through codes, so the count arrives as the string "0".
    QCOMPARE(codes(QStringLiteral("SELECT COUNT(*) FROM runway r JOIN airport a ON a.id_airport = "
                                  "r.id_airport WHERE a.ICAO = 'NFNM'")),
             (QStringList{"0"}));
    // Four runways, each heading taken from its first end.
    QCOMPARE(codes(QStringLiteral("SELECT HDG FROM runway r JOIN airport a ON a.id_airport = "
                                  "r.id_airport WHERE a.ICAO = 'KFDR' ORDER BY id_runway")),
             (QStringList{"44", "135", "180", "180"}));
}

void TestAirportDb::nearbyStatementRunsLiterally()
{
    QSqlQuery q(m_db);
    QVERIFY2(q.exec(nearbyStatement(45, 5)), qPrintable(q.lastError().text()));
    QStringList rows;
    while (q.next()) {
        // Read by position because the heading is the column beyond the tables' own; a null prints
        // as "-".
        const QVariant heading = q.value(12);
        rows << q.value(QStringLiteral("ICAO")).toString() + QLatin1Char(':') +
                    q.value(QStringLiteral("name")).toString() + QLatin1Char(':') +
                    q.value(QStringLiteral("City")).toString() + QLatin1Char(':') +
                    (heading.isNull() ? QStringLiteral("-") : heading.toString());
    }
    // Ascending ICAO order; name looked up by name reads the airport's, not the country's.
    QCOMPARE(rows,
             (QStringList{
                 QStringLiteral("FR-0351:Rhône-Lavours Ultralight Seaplane Base:Ceyzérieu, Ain:-"),
                 QStringLiteral("LFHC:Aérodrome de Pérouges - Meximieux:France:-"),
                 QStringLiteral("LFHJ:Lyon Corbas Airfield:Corbas:-"),
                 QStringLiteral("LFLB:Chambéry Aix les Bains airport:Chambéry:176"),
                 QStringLiteral("LFLL:Lyon Saint-Exupéry Airport:Colombier-Saugnieu, Rhône:175"),
                 QStringLiteral("LFLS:Grenoble Alpes Isère Airport:Grenoble:90"),
                 QStringLiteral("LFLY:Lyon Bron Airport:Chassieu, Lyon:163"),
             }));
    // A negative truncated position puts two minus signs in a row; the box does not wrap the
    // 180th meridian: from -16, -179 only the airport west of it is found.
    QVERIFY2(q.exec(nearbyStatement(-16, -179)), qPrintable(q.lastError().text()));
    // Collected separately to show that one row at most comes from the far side of the map.
    QStringList south;
    while (q.next()) {
        south << q.value(QStringLiteral("ICAO")).toString();
    }
    QCOMPARE(south, (QStringList{QStringLiteral("NFNM")}));
}

void TestAirportDb::boxIndexFindsTheNearbyAirports()
{
    // The R*Tree gives the same airports as the literal box, without scanning the table.
    QSqlQuery q(m_db);
    // Column 3 of EXPLAIN QUERY PLAN is the plan's detail text; "VIRTUAL TABLE" there means the
    // R*Tree answers, not a table scan.
    QVERIFY(q.exec(QStringLiteral("EXPLAIN QUERY PLAN SELECT id FROM airport_box WHERE minLat > 42 "
                                  "AND maxLat < 48 AND minLon > 2 AND maxLon < 8")));
    QVERIFY(q.next());
    QVERIFY2(q.value(3).toString().contains(QStringLiteral("VIRTUAL TABLE")),
             qPrintable(q.value(3).toString()));
    // The box 42..48 by 2..8 must give the same seven codes as the nearby statement at (45, 5).
    QVERIFY(q.exec(QStringLiteral("SELECT a.ICAO FROM airport_box b JOIN airport a ON a.id_airport "
                                  "= b.id WHERE minLat > 42 AND maxLat < 48 AND minLon > 2 AND "
                                  "maxLon < 8 ORDER BY a.ICAO")));
    QStringList found;
    while (q.next()) {
        found << q.value(0).toString();
    }
    QCOMPARE(found, (QStringList{"FR-0351", "LFHC", "LFHJ", "LFLB", "LFLL", "LFLS", "LFLY"}));
}

void TestAirportDb::routeStatementRunsLiterally()
{
    QSqlQuery q(m_db);
    // One row per pair: columns 0 and 3 hold the two codes, 6 and 7 the headings, 8 and 9 the
    // cities, 11 the destination's name.
    QVERIFY2(q.exec(routeStatement(QStringLiteral("LFLL"), QStringLiteral("LFLB"))),
             qPrintable(q.lastError().text()));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("LFLL"));
    QCOMPARE(q.value(3).toString(), QStringLiteral("LFLB"));
    QCOMPARE(q.value(6).toInt(), 175);
    QCOMPARE(q.value(7).toInt(), 176);
    QCOMPARE(q.value(8).toString(), QStringLiteral("Colombier-Saugnieu, Rhône"));
    QCOMPARE(q.value(9).toString(), QStringLiteral("Chambéry"));
    QCOMPARE(q.value(11).toString(), QStringLiteral("Chambéry Aix les Bains airport"));
    QVERIFY(!q.next());
    // A quote in a code is doubled inside the literal and simply matches nothing.
    QVERIFY2(q.exec(routeStatement(QStringLiteral("LF'LL"), QStringLiteral("LFLB"))),
             qPrintable(q.lastError().text()));
    QVERIFY(!q.next());
    // An airport without a runway reads no heading.
    QVERIFY(q.exec(routeStatement(QStringLiteral("LFHJ"), QStringLiteral("AU-0217"))));
    QVERIFY(q.next());
    QVERIFY(q.value(6).isNull());
    QCOMPARE(q.value(9).toString(), q.value(11).toString()); // name equals city
}

void TestAirportDb::runwayHeading_data()
{
    // A true heading wins and is truncated; 0 counts as no heading, so the designator times ten is
    // used: "09" gives 90, "6" gives 60, "36" gives 360 rather than 0; -1 when no usable number
    // remains, "45" lying above 36.
    QTest::addColumn<QVariant>("trueHeading");
    QTest::addColumn<QString>("designator");
    QTest::addColumn<int>("expected");
    QTest::newRow("true heading truncated") << QVariant(175.9) << "17R" << 175;
    QTest::newRow("stored zero means unknown") << QVariant(0.0) << "09" << 90;
    QTest::newRow("missing heading, designator") << QVariant() << "27L" << 270;
    QTest::newRow("one-digit designator") << QVariant() << "6" << 60;
    QTest::newRow("36 is north") << QVariant() << "36" << 360;
    QTest::newRow("letters only") << QVariant() << "N" << -1;
    QTest::newRow("nothing known") << QVariant() << "" << -1;
    QTest::newRow("designator out of range") << QVariant() << "45" << -1;
}

void TestAirportDb::runwayHeading()
{
    QFETCH(QVariant, trueHeading);
    QFETCH(QString, designator);
    QFETCH(int, expected);
    QCOMPARE(airportdb::runwayEndHeading(trueHeading, designator), expected);
}

// On a few hundred metres, a flat-earth bearing (north, east offsets on the local meridian and
// parallel) is within a hundredth of a degree of the great circle's.
static double flatBearingDeg(double lat1, double lon1, double lat2, double lon2)
{
    // Degrees to radians, pi taken as acos(-1).
    const double rad = std::acos(-1.0) / 180.0;
    const double north = lat2 - lat1;
    // The longitude offset is scaled by the cosine of the mean latitude, so a degree east counts
    // only as wide as it is there.
    const double east = (lon2 - lon1) * std::cos((lat1 + lat2) / 2 * rad);
    double deg = std::atan2(east, north) / rad;
    // Maps (-180, 0] into (180, 360]: a point due north gives atan2(0, north) = 0, turned into
    // 360, the value a runway end pointing north has.
    while (deg <= 0) {
        deg += 360;
    }
    return deg;
}

void TestAirportDb::runwayEnds_data()
{
    QTest::addColumn<QString>("icao");
    QTest::addColumn<QString>("designator");
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<double>("heading");
    QTest::addColumn<int>("displacedFt");
    QTest::addColumn<QString>("runway"); // length/width/surface/lighted
    // As published.
    QTest::newRow("LFLL 17R") << "LFLL"
                              << "17R" << 45.74660110473633 << 5.085939884185791 << 175.0 << 0
                              << "13124/148/unknown/1";
    QTest::newRow("LFLY 16 displaced")
        << "LFLY"
        << "16" << 45.73500061035156 << 4.940929889678955 << 163.0 << 984 << "5971/148/unknown/1";
    // A stored 0 is no heading: the bearing towards the other end (17, due north of it).
    QTest::newRow("KFDR 35 from the other end")
        << "KFDR"
        << "35" << 34.34379959106445 << -98.98930358886719
        << flatBearingDeg(34.34379959106445, -98.98930358886719, 34.360599517822266,
                          -98.98930358886719)
        << 0 << "6099/150/asphalt/0";
    // "S" gives no heading from its designator (the "letters only" row above), so the bearing to
    // the other end is expected.
    QTest::newRow("2F6 S from the other end")
        << "2F6"
        << "S" << 36.35139846801758 << -96.0103988647461
        << flatBearingDeg(36.35139846801758, -96.0103988647461, 36.35850143432617,
                          -96.01029968261719)
        << 0 << "2600/40/grass/0";
    QTest::newRow("2F6 17 single end")
        << "2F6"
        << "17" << 36.359100341796875 << -96.01090240478516 << 180.0 << 0 << "2900/60/asphalt/1";
}

void TestAirportDb::runwayEnds()
{
    QFETCH(QString, icao);
    QFETCH(QString, designator);
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(double, heading);
    QFETCH(int, displacedFt);
    QFETCH(QString, runway);
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral(
        "SELECT e.latitude, e.longitude, e.heading, e.displaced_threshold_ft, e.length_ft || '/' "
        "|| e.width_ft || '/' || e.surface || '/' || e.lighted FROM runway_end e JOIN airport a "
        "ON a.id_airport = e.id_airport WHERE a.ICAO = ? AND e.designator = ?"));
    q.addBindValue(icao);
    q.addBindValue(designator);
    QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
    QVERIFY(q.next());
    // Positions must match the stored values; only the heading has a tolerance.
    QCOMPARE(q.value(0).toDouble(), latitude);
    QCOMPARE(q.value(1).toDouble(), longitude);
    // Within 0.01 degree, the margin the flat-earth bearing keeps on runway lengths.
    QVERIFY2(std::abs(q.value(2).toDouble() - heading) < 0.01,
             qPrintable(QStringLiteral("%1 against %2").arg(q.value(2).toDouble()).arg(heading)));
    QCOMPARE(q.value(3).toInt(), displacedFt);
    QCOMPARE(q.value(4).toString(), runway);
    QVERIFY(!q.next());

    // Every end of the fixture is kept: all have a position.
    QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*), COUNT(DISTINCT id_airport) FROM runway_end")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 25);
    QCOMPARE(q.value(1).toInt(), 8);
}

void TestAirportDb::frequencyValues_data()
{
    QTest::addColumn<QString>("text");
    // 0 stands for a text the parser must refuse, since no accepted value is 0.
    QTest::addColumn<double>("mhz"); // 0: left out
    // The band is 108 to 137 MHz inclusive: 107.9 and 137.01 fall out; only digits with at most
    // one point, spaces around allowed, are read.
    QTest::newRow("ATIS") << "126.175" << 126.175;
    QTest::newRow("spaces around") << " 118.625 " << 118.625;
    QTest::newRow("whole MHz") << "121" << 121.0;
    QTest::newRow("ATIS on a beacon") << "117" << 117.0;
    QTest::newRow("lowest of the band") << "108" << 108.0;
    QTest::newRow("highest of the band") << "137" << 137.0;
    QTest::newRow("below the band (a channel)") << "27.572" << 0.0;
    QTest::newRow("FM broadcast") << "107.9" << 0.0;
    QTest::newRow("above the band") << "137.01" << 0.0;
    QTest::newRow("decimal comma") << "126,175" << 0.0;
    QTest::newRow("two values") << "118.1 121.9" << 0.0;
    QTest::newRow("two points") << "126.1.75" << 0.0;
    QTest::newRow("signed") << "+126.175" << 0.0;
    QTest::newRow("exponent") << "1.26e2" << 0.0;
    QTest::newRow("text") << "UNICOM" << 0.0;
}

void TestAirportDb::frequencyValues()
{
    QFETCH(QString, text);
    QFETCH(double, mhz);
    const std::optional<double> read = airportdb::frequencyMhz(text);
    // On an unexpected value the failure message prints what was read.
    if (mhz == 0.0) {
        QVERIFY2(!read, qPrintable(QString::number(read.value_or(0))));
    } else {
        QVERIFY(read);
        QCOMPARE(*read, mhz);
    }
}

void TestAirportDb::frequencies()
{
    QSqlQuery q(m_db);
    QStringList rows;
    QVERIFY(q.exec(QStringLiteral(
        "SELECT a.ICAO, f.service, f.mhz FROM frequency f JOIN airport a ON a.id_airport = "
        "f.id_airport ORDER BY a.ICAO, f.service")));
    while (q.next()) {
        // Three decimals, so 133.85 prints as "133.850".
        rows << q.value(0).toString() + u' ' + q.value(1).toString() + u' ' +
                    QString::number(q.value(2).toDouble(), 'f', 3);
    }
    // EGDM's "27.572" is left out; every other value of the source is kept, one row each.
    QCOMPARE(rows, (QStringList{"LFLB atis 124.575", "LFLL atis 126.175", "LFLS atis 133.850",
                                "LFLY atis 128.125", "OMDW atis 126.470", "OMDW ground 118.375",
                                "OMDW tower 118.625"}));
    // The search reads them by airport, through an index.
    QVERIFY(q.exec(QStringLiteral(
        "EXPLAIN QUERY PLAN SELECT service, mhz FROM frequency WHERE id_airport = 1")));
    QVERIFY(q.next());
    QVERIFY2(q.value(3).toString().contains(QStringLiteral("frequency_airport")),
             qPrintable(q.value(3).toString()));

    // The builder's counts.
    QTemporaryDir dir;
    // A second build from the same SQL source, because the builder's counters are only visible in
    // its return value, not in the fixture path.
    const QString source = dir.filePath(QStringLiteral("source.sqlite"));
    QCOMPARE(testing::createDatabaseFromSql(
                 QStringLiteral(SKELVANE_TEST_DATA_DIR "/airports_source.sql"), source),
             QString());
    const auto built =
        airportdb::buildAirportDatabase(source, dir.filePath(QStringLiteral("p3d_data.db")));
    QVERIFY2(built, built ? "" : built.error().c_str());
    // 7 kept, matching the rows listed above, and 1 refused: EGDM's "27.572".
    QCOMPARE(built.value().frequencies, 7);
    QCOMPARE(built.value().frequenciesRejected, 1);
}

void TestAirportDb::failedBuildKeepsTheExistingFile()
{
    // A file with known bytes shows whether a failed build leaves it untouched.
    const QString dest = m_dir.filePath(QStringLiteral("kept.db"));
    {
        QFile f(dest);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("previous");
    }
    const QString badSource = m_dir.filePath(QStringLiteral("bad.sqlite"));
    QCOMPARE(testing::createDatabaseFromSql(
                 QStringLiteral(SKELVANE_TEST_DATA_DIR "/airports_source.sql"), badSource),
             QString());
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bad"));
        db.setDatabaseName(badSource);
        QVERIFY(db.open());
        // Dropping runway_ends makes the source incomplete, and the builder's error must then name
        // the runway data.
        QSqlQuery(db).exec(QStringLiteral("DROP TABLE runway_ends"));
        db.close();
    }
    // Removed only after the block ends, once the handle inside it is gone.
    QSqlDatabase::removeDatabase(QStringLiteral("bad"));
    const auto result = airportdb::buildAirportDatabase(badSource, dest);
    QVERIFY(!result);
    QVERIFY2(QString::fromStdString(result.error()).contains(QStringLiteral("runway")),
             result.error().c_str());
    QFile f(dest);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("previous"));
    // No temporary file is left beside the destination either.
    QVERIFY(!QFile::exists(dest + QStringLiteral(".tmp")));

    // A source path that does not exist fails as well.
    const auto missing =
        airportdb::buildAirportDatabase(m_dir.filePath(QStringLiteral("none")), dest);
    QVERIFY(!missing);
}

// QtTest main without a GUI application, since only SQL and files are used.
QTEST_GUILESS_MAIN(TestAirportDb)
#include "tst_airportdb.moc"

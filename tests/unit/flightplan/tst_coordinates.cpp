// Coordinate texts, the two field splitters and the conversion pass of the plan readers.
#include "skelvane/flightplan/Coordinates.h"
#include "skelvane/flightplan/FltReader.h"
#include "skelvane/flightplan/PlnReader.h"

#include <QtTest>

#include <cmath>

using namespace skelvane::flightplan;

class TestCoordinates : public QObject
{
    Q_OBJECT
private slots:
    void degreesMinutes_data();
    void degreesMinutes();
    void worldPosition_data();
    void worldPosition();
    void fltWaypoint_data();
    void fltWaypoint();
    void altitude_data();
    void altitude();
    void conversionPassStopsAtTheFailingRecord();
};

void TestCoordinates::degreesMinutes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("degrees");
    // The hemisphere letter sets the sign: W118° 24.48' is -(118 + 24.48/60) = -118.408, and W0°
    // 0' 36" is -36/3600 = -0.01.
    QTest::newRow("north") << u"N43° 39.92'"_qs << true << 43.0 + 39.92 / 60;
    QTest::newRow("south") << u"S33° 56.77'"_qs << true << -(33.0 + 56.77 / 60);
    QTest::newRow("west") << u"W118° 24.48'"_qs << true << -118.408;
    QTest::newRow("east") << u"E7° 12.90'"_qs << true << 7.215;
    // Seconds after the apostrophe are optional and may lack their closing mark; a blank or a lone
    // mark means none.
    QTest::newRow("seconds with their mark")
        << u"N47° 27' 44.17\""_qs << true << 47.0 + 27.0 / 60 + 44.17 / 3600;
    QTest::newRow("seconds as the splitter leaves them")
        << u"N54° 54' 44.66"_qs << true << 54.0 + 54.0 / 60 + 44.66 / 3600;
    QTest::newRow("seconds of a west longitude") << u"W0° 0' 36\""_qs << true << -0.01;
    QTest::newRow("blank after the minutes is no seconds") << u"N45° 30'   "_qs << true << 45.5;
    QTest::newRow("seconds mark alone is no seconds") << u"N45° 30' \""_qs << true << 45.5;
    QTest::newRow("seconds not a number") << u"N45° 30' 1x\""_qs << false << 0.0;
    // Only upper-case S and W make the value negative.
    QTest::newRow("lower-case letter is positive") << u"e7° 12.90'"_qs << true << 7.215;
    QTest::newRow("lower-case s is positive") << u"s33° 30'"_qs << true << 33.5;
    // The first character is skipped unread: in 43° 39' the '4' is dropped, giving 3 + 39/60 =
    // 3.65. The character after the degree sign is skipped too, so N43°39.92' reads minutes 9.92.
    QTest::newRow("first character always skipped") << u"43° 39'"_qs << true << 3.65;
    QTest::newRow("character after the degree sign skipped")
        << u"N43°39.92'"_qs << true << 43.0 + 9.92 / 60;
    QTest::newRow("blanks around") << u"  W0° 30.00'  "_qs << true << -0.5;
    // The degree sign and the apostrophe are both required, each with a number before it.
    QTest::newRow("no degree sign") << u"N43 39.92'"_qs << false << 0.0;
    QTest::newRow("no apostrophe") << u"N43° 39.92"_qs << false << 0.0;
    QTest::newRow("apostrophe right after the degree sign") << u"N43°' 5"_qs << false << 0.0;
    QTest::newRow("no degrees") << u"N° 39.92'"_qs << false << 0.0;
    QTest::newRow("degrees not a number") << u"Nab° 39.92'"_qs << false << 0.0;
    QTest::newRow("minutes not a number") << u"N43° 3x'"_qs << false << 0.0;
    QTest::newRow("comma is no decimal separator") << u"N43° 39,92'"_qs << false << 0.0;
    QTest::newRow("empty") << QString() << false << 0.0;
    QTest::newRow("blank") << u"   "_qs << false << 0.0;
}

void TestCoordinates::degreesMinutes()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, degrees);
    const auto result = ParseDegreesMinutes(text);
    QCOMPARE(result.ok(), ok);
    if (ok) {
        QVERIFY2(std::abs(result.value() - degrees) < 1e-9,
                 qPrintable(QString::number(result.value(), 'f', 12)));
    } else {
        // A failure must carry a message, not just an empty error.
        QVERIFY(!result.error().empty());
    }
}

void TestCoordinates::worldPosition_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("latitude");
    QTest::addColumn<QString>("longitude");
    QTest::addColumn<QString>("altitude");
    // Splits at the first two commas into latitude, longitude and altitude, trimming each; the
    // seconds mark closing a coordinate is dropped, while the altitude keeps every later comma and
    // quote.
    QTest::newRow("as the simulator writes it")
        << u"N47° 27' 44.17\",E8° 33' 0.32\",+001416.00"_qs << u"N47° 27' 44.17"_qs
        << u"E8° 33' 0.32"_qs << u"+001416.00"_qs;
    QTest::newRow("blanks around the parts")
        << u"  N1° 2' , E3° 4' ,  +5  "_qs << u"N1° 2'"_qs << u"E3° 4'"_qs << u"+5"_qs;
    QTest::newRow("later commas stay in the altitude")
        << u"N1° 2',E3° 4',+5,6,\"7\""_qs << u"N1° 2'"_qs << u"E3° 4'"_qs << u"+5,6,\"7\""_qs;
    // With fewer than two commas the last piece still goes to the altitude: no comma puts the
    // whole text there, and one comma gives latitude and altitude with an empty longitude.
    QTest::newRow("no comma") << u"N1° 2'"_qs << QString() << QString() << u"N1° 2'"_qs;
    QTest::newRow("one comma") << u"N1° 2',E3° 4'"_qs << u"N1° 2'"_qs << QString() << u"E3° 4'"_qs;
    QTest::newRow("empty") << QString() << QString() << QString() << QString();
}

void TestCoordinates::worldPosition()
{
    QFETCH(QString, text);
    FLIGHT_PLAN record;
    SplitWorldPosition(text, record);
    QTEST(record.Latitude, "latitude");
    QTEST(record.Longitude, "longitude");
    QTEST(record.Altitude, "altitude");
    // Only the three position fields are written.
    QVERIFY(record.ICAO.isEmpty() && record.TICAO.isEmpty());
}

void TestCoordinates::fltWaypoint_data()
{
    QTest::addColumn<QString>("text");
    // Fields are taken by index after splitting at commas and trimming: 1 ICAO, 3 WICAO, 4 TICAO,
    // 5 to 7 latitude, longitude and altitude; fields 0 and 2 and everything after 7 are ignored.
    QTest::addColumn<QStringList>("fields"); // ICAO, WICAO, TICAO, Latitude, Longitude, Altitude
    QTest::newRow("with its final comma")
        << u", LFMN, , LFMN, A, N43° 39.92', E7° 12.90', +000013.00,"_qs
        << QStringList{u"LFMN"_qs,        u"LFMN"_qs,       u"A"_qs,
                       u"N43° 39.92'"_qs, u"E7° 12.90'"_qs, u"+000013.00"_qs};
    // A field is only taken when a comma closes it, so without the final comma the altitude stays
    // empty.
    QTest::newRow("without its final comma the altitude is not read")
        << u", LFMN, , LFMN, A, N43° 39.92', E7° 12.90', +000013.00"_qs
        << QStringList{u"LFMN"_qs,        u"LFMN"_qs,       u"A"_qs,
                       u"N43° 39.92'"_qs, u"E7° 12.90'"_qs, QString()};
    QTest::newRow("trailing fields as the simulator writes them")
        << u", LSMD, , LSMD, A, N47° 23.92', E8° 38.89', +001448.50, , , , , , NONE, 0, 0, -1,"
           " 0, 0,"_qs
        << QStringList{u"LSMD"_qs,        u"LSMD"_qs,       u"A"_qs,
                       u"N47° 23.92'"_qs, u"E8° 38.89'"_qs, u"+001448.50"_qs};
    QTest::newRow("fields 1 and 3 are ignored")
        << u"X,ONE,Y,TWO,V,N1° 0',E2° 0',+3,"_qs
        << QStringList{u"ONE"_qs, u"TWO"_qs, u"V"_qs, u"N1° 0'"_qs, u"E2° 0'"_qs, u"+3"_qs};
    QTest::newRow("no comma") << u"LFMN"_qs << QStringList{QString(), QString(), QString(),
                                                           QString(), QString(), QString()};
    // In ,A,,B only A is closed by a comma; B has none after it and is not read into WICAO.
    QTest::newRow("three commas") << u",A,,B"_qs << QStringList{u"A"_qs,   QString(), QString(),
                                                                QString(), QString(), QString()};
}

void TestCoordinates::fltWaypoint()
{
    QFETCH(QString, text);
    QFETCH(QStringList, fields);
    FLIGHT_PLAN record;
    SplitFltWaypoint(text, record);
    const QStringList got{record.ICAO,     record.WICAO,     record.TICAO,
                          record.Latitude, record.Longitude, record.Altitude};
    QCOMPARE(got, fields);
    // This splitter never writes CBD.
    QVERIFY(record.CBD.isEmpty());
}

void TestCoordinates::altitude_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("feet");
    // Blanks and plus signs are removed wherever they are and the result truncates toward zero, so
    // -000012.50 gives -12; units, quotes and empty text fail.
    QTest::newRow("positive") << u"+000013.00"_qs << true << 13;
    QTest::newRow("negative truncates toward zero") << u"-000012.50"_qs << true << -12;
    QTest::newRow("fraction truncates") << u"+001448.99"_qs << true << 1448;
    QTest::newRow("blanks and plus signs anywhere") << u" + 1 416.00 "_qs << true << 1416;
    QTest::newRow("empty") << QString() << false << 0;
    QTest::newRow("unit") << u"1416ft"_qs << false << 0;
    QTest::newRow("quoted") << u"\"+5\""_qs << false << 0;
}

void TestCoordinates::altitude()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    const auto feet = parseAltitudeFeet(text);
    QCOMPARE(feet.ok(), ok);
    if (ok) {
        QTEST(int(feet.value()), "feet");
    }
}

void TestCoordinates::conversionPassStopsAtTheFailingRecord()
{
    const auto waypoint = [](const QString& lat, const QString& lon, const QString& alt) {
        FLIGHT_PLAN record;
        record.ICAO = u"WP"_qs;
        record.Latitude = lat;
        record.Longitude = lon;
        record.Altitude = alt;
        return record;
    };
    // Record 1 has no coordinates and is passed over; record 2 has a latitude but no longitude and
    // fails the pass; record 3 comes after it and must stay unconverted.
    FlightPlanTable table{
        waypoint(u"N45° 30'"_qs, u"W5° 15'"_qs, u"+1000.00"_qs),
        waypoint(QString(), QString(), u"+7"_qs),    // no coordinates: passed over
        waypoint(u"N1° 0'"_qs, QString(), u"+1"_qs), // empty longitude beside a latitude
        waypoint(u"N2° 0'"_qs, u"E2° 0'"_qs, u"+2"_qs),
    };
    // -2 is neither a record index nor the -1 reported on success, so the checks prove the pass
    // wrote it.
    qsizetype failedAt = -2;
    const auto result = convertWaypointTexts(table, &failedAt);
    QVERIFY(!result.ok());
    QCOMPARE(failedAt, 2);
    // The message counts records from 0, the same as failedAt.
    QVERIFY2(QString::fromStdString(result.error()).contains(u"waypoint 2"),
             result.error().c_str());
    QCOMPARE(table[0].Clati, 45.5);
    // W5° 15' gives -(5 + 15/60) = -5.25.
    QCOMPARE(table[0].CLongi, -5.25);
    QCOMPARE(table[0].CAlti, 1000);
    // A passed-over record keeps altitude 0 even though its text is +7.
    QCOMPARE(table[1].CAlti, 0);
    QCOMPARE(table[2].Clati, 0.0); // the failing record is left unconverted
    QCOMPARE(table[3].Clati, 0.0);
    QCOMPARE(table[3].CAlti, 0);

    // With the bad record removed, the former record 3 is now at index 2 and converts: N2° 0' to
    // 2.0 and +2 to 2 feet.
    table.remove(2);
    QVERIFY(convertWaypointTexts(table, &failedAt).ok());
    QCOMPARE(failedAt, -1);
    QCOMPARE(table[2].Clati, 2.0);
    QCOMPARE(table[2].CAlti, 2);
}

QTEST_APPLESS_MAIN(TestCoordinates)
#include "tst_coordinates.moc"

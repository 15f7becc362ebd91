// The .pln and .flt readers on real-shaped files, with their failure rules.
#include "skelvane/flightplan/FltReader.h"
#include "skelvane/flightplan/PlnReader.h"

#include <QtTest>

#include <cmath>

using namespace skelvane::flightplan;

namespace {

// SKELVANE_TEST_DATA_DIR is joined to the subfolder as a string literal at compile time, so the
// build must define it as one.
QString dataFile(const char* name)
{
    return QStringLiteral(SKELVANE_TEST_DATA_DIR "/flightplan/") + QString::fromLatin1(name);
}

// An absolute tolerance of 1e-9 degrees, because values built from seconds divided by 3600 may not
// match exactly after rounding.
bool near(double a, double b)
{
    return std::abs(a - b) < 1e-9;
}

QStringList idents(const FlightPlanTable& table)
{
    QStringList out;
    for (const FLIGHT_PLAN& record : table) {
        out << record.ICAO;
    }
    return out;
}

// Wraps waypoint markup in the root and flight plan elements of a simulator file, so each row
// writes only what differs.
QByteArray plan(const QByteArray& waypoints)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SimBase.Document Type=\"AceXML\" "
           "version=\"1,0\">\n<FlightPlan.FlightPlan>\n<Title>T</Title>\n" +
           waypoints + "\n</FlightPlan.FlightPlan>\n</SimBase.Document>\n";
}

// Builds one waypoint with an id attribute, type User, and a WorldPosition holding latitude,
// longitude and altitude separated by commas.
QByteArray waypoint(const char* id, const char* position)
{
    return QByteArray("<ATCWaypoint id=\"") + id +
           "\"><ATCWaypointType>User</ATCWaypointType><WorldPosition>" + position +
           "</WorldPosition></ATCWaypoint>\n";
}

// kPosA reads as 45.5 N, 5.25 E at 1000 ft, and kPosB as 46 N, 6 E at 2000 ft; the expected
// latitudes below rely on these.
const char* const kPosA = "N45° 30' 0.00\",E5° 15' 0.00\",+001000.00";
const char* const kPosB = "N46° 0' 0.00\",E6° 0' 0.00\",+002000.00";

} // namespace

class TestReaders : public QObject
{
    Q_OBJECT
private slots:
    void plnAsTheSimulatorWritesIt();
    void plnDocumentShapes_data();
    void plnDocumentShapes();
    void plnFailures_data();
    void plnFailures();
    void plnMissingOrHugeFile();
    void plnDoesNotEmptyTheTable();
    void fltRequestedPlan_data();
    void fltRequestedPlan();
    void fltActivePlanWhenNoRequestedOne();
    void fltMissingFileIsEmpty();
    void fltConversionErrorEndsTheRead();
};

void TestReaders::plnAsTheSimulatorWritesIt()
{
    FlightPlanTable table;
    // A full simulator-written plan from the test data folder: all ten waypoints come back in file
    // order.
    QVERIFY(ReadPlnFlightPlan(dataFile("MSFS_EDXW_EDDH.pln"), table).ok());
    QCOMPARE(idents(table), (QStringList{u"EDXW"_qs, u"BOGMU"_qs, u"DH621"_qs, u"A2"_qs, u"A3"_qs,
                                         u"A4"_qs, u"A5"_qs, u"A6"_qs, u"A7"_qs, u"EDDH"_qs}));
    const FLIGHT_PLAN& first = table.front();
    QCOMPARE(first.WICAO, u"EDXW"_qs);
    QCOMPARE(first.TICAO, u"Airport"_qs);
    // The text fields keep the degree, minute and second strings as written, while Clati and
    // CLongi hold decimal degrees, here 54 + 54/60 + 44.66/3600.
    QCOMPARE(first.Latitude, u"N54° 54' 44.66"_qs);
    QCOMPARE(first.Longitude, u"E8° 20' 29.46"_qs);
    QCOMPARE(first.Altitude, u"+000035.25"_qs);
    QVERIFY(near(first.Clati, 54 + 54 / 60.0 + 44.66 / 3600));
    QVERIFY(near(first.CLongi, 8 + 20 / 60.0 + 29.46 / 3600));
    // "+000035.25" becomes the whole number 35 in CAlti.
    QCOMPARE(first.CAlti, 35);
    // The .pln reader leaves CBD empty and Marker null.
    QVERIFY(first.CBD.isEmpty());
    QVERIFY(first.Marker.isNull());

    QCOMPARE(table[3].TICAO, u"User"_qs);
    QCOMPARE(table[3].CAlti, 5000);
    QVERIFY(near(table[8].Clati, 53 + 49 / 60.0 + 5.31 / 3600));
    QVERIFY(near(table[8].CLongi, 10 + 22 / 60.0 + 9.12 / 3600));
    QCOMPARE(table[8].CAlti, 3550);
    QCOMPARE(table.back().CAlti, 50);
}

void TestReaders::plnDocumentShapes_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("idents");
    QTest::addColumn<QList<double>>("latitudes");

    // A waypoint without WorldPosition is kept with zero coordinates rather than skipped or
    // failing the read.
    QTest::newRow("waypoint without WorldPosition stays at 0, 0")
        << plan(waypoint("A", kPosA) +
                "<ATCWaypoint id=\"B\"><ATCWaypointType>User"
                "</ATCWaypointType></ATCWaypoint>" +
                waypoint("C", kPosB))
        << QStringList{u"A"_qs, u"B"_qs, u"C"_qs} << QList<double>{45.5, 0.0, 46.0};
    // Element names match case-sensitively, so the lowercase and uppercase variants are ignored.
    QTest::newRow("names differing in case are not waypoints")
        << plan(waypoint("A", kPosA) + "<atcwaypoint id=\"X\"/><ATCWAYPOINT id=\"Y\"/>")
        << QStringList{u"A"_qs} << QList<double>{45.5};
    QTest::newRow("no waypoints") << plan("<DepartureID>LFLL</DepartureID>") << QStringList{}
                                  << QList<double>{};
    // A waypoint with no id gets a null ident; blanks around the type and around each position
    // part are trimmed, and "N1° 30'" gives 1.5.
    QTest::newRow("waypoint without id, blanks trimmed")
        << plan("<ATCWaypoint><ATCWaypointType>  VOR  </ATCWaypointType><WorldPosition>"
                "  N1° 30' ,  E2° 30' , +10 </WorldPosition></ATCWaypoint>")
        << QStringList{QString()} << QList<double>{1.5};
    // When a value element repeats, only the first one counts: the latitude is 1, not 9.
    QTest::newRow("first value element of each name counts")
        << plan("<ATCWaypoint id=\"A\"><WorldPosition>N1° 0',E1° 0',+1</WorldPosition>"
                "<WorldPosition>N9° 0',E9° 0',+9</WorldPosition></ATCWaypoint>")
        << QStringList{u"A"_qs} << QList<double>{1.0};
    // Entities are decoded, so "&#44;" becomes the comma that splits the position; CDATA content
    // is read as text, and comments and unknown children are skipped.
    QTest::newRow("entities, CDATA and comments outside values")
        << plan("<!-- route --><ATCWaypoint id=\"A&amp;B\"><WorldPosition>N1° 0'&#44;E1° 0',+1"
                "</WorldPosition><ICAO><ICAOIdent>X</ICAOIdent></ICAO></ATCWaypoint>"
                "<ATCWaypoint id=\"C\"><WorldPosition><![CDATA[N2° 0',E2° 0',+2]]>"
                "</WorldPosition></ATCWaypoint>")
        << QStringList{u"A&B"_qs, u"C"_qs} << QList<double>{1.0, 2.0};
    // Only direct children of the flight plan element count, so the waypoint inside Leg is not
    // read.
    QTest::newRow("waypoints nested deeper are not read")
        << plan("<Leg>" + waypoint("DEEP", kPosA) + "</Leg>" + waypoint("A", kPosB))
        << QStringList{u"A"_qs} << QList<double>{46.0};
    // A root other than SimBase.Document yields no waypoints, but no failure either.
    QTest::newRow("another root element reads nothing")
        << QByteArray("<Document><FlightPlan.FlightPlan>") + waypoint("A", kPosA) +
               "</FlightPlan.FlightPlan></Document>"
        << QStringList{} << QList<double>{};
    // A second flight plan element is ignored.
    QTest::newRow("only the first flight plan element")
        << QByteArray("<SimBase.Document><FlightPlan.FlightPlan>") + waypoint("A", kPosA) +
               "</FlightPlan.FlightPlan><FlightPlan.FlightPlan>" + waypoint("B", kPosB) +
               "</FlightPlan.FlightPlan></SimBase.Document>"
        << QStringList{u"A"_qs} << QList<double>{45.5};
}

void TestReaders::plnDocumentShapes()
{
    QFETCH(QByteArray, document);
    QFETCH(QList<double>, latitudes);
    FlightPlanTable table;
    // readPlnFlightPlanData reads from memory, so these rows need no files.
    const auto result = readPlnFlightPlanData(document, table);
    // error() is only read when the result has failed.
    QVERIFY2(result.ok(), result.ok() ? "" : result.error().c_str());
    QTEST(idents(table), "idents");
    for (qsizetype i = 0; i < table.size(); ++i) {
        QCOMPARE(table[i].Clati, latitudes[i]);
        // For every record read from a .pln, WICAO repeats ICAO.
        QCOMPARE(table[i].WICAO, table[i].ICAO);
    }
}

void TestReaders::plnFailures_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("idents"); // what stays in the table
    QTest::addColumn<QList<double>>("latitudes");

    // A well-formedness error found after the waypoints discards all of them: A and B come before
    // the break, yet the table stays empty.
    QTest::newRow("not well-formed: nothing is appended")
        << plan(waypoint("A", kPosA) + waypoint("B", kPosB) + "<Broken>") << QStringList{}
        << QList<double>{};
    QTest::newRow("empty file") << QByteArray() << QStringList{} << QList<double>{};
    // A document type declaration is refused outright, so the entities it declares are never
    // expanded.
    QTest::newRow("document type declaration")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
                      "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">]>"
                      "<SimBase.Document><FlightPlan.FlightPlan><ATCWaypoint id=\"&lol2;\"/>"
                      "</FlightPlan.FlightPlan></SimBase.Document>")
        << QStringList{} << QList<double>{};
    // A value element with a child stops the read there: A stays while B and C are never appended,
    // and A's latitude of 0 shows that conversion had not run yet.
    QTest::newRow("value element with a child: earlier waypoints stay, unconverted")
        << plan(waypoint("A", kPosA) +
                "<ATCWaypoint id=\"B\"><WorldPosition>N1° 0',E1° 0',+1<Alt/></WorldPosition>"
                "</ATCWaypoint>" +
                waypoint("C", kPosB))
        << QStringList{u"A"_qs} << QList<double>{0.0};
    QTest::newRow("type element with a comment")
        << plan(waypoint("A", kPosA) +
                "<ATCWaypoint id=\"B\"><ATCWaypointType>User<!-- x --></ATCWaypointType>"
                "</ATCWaypoint>")
        << QStringList{u"A"_qs} << QList<double>{0.0};
    // B's latitude lacks its degree sign, so conversion stops at B: A is converted, while B and C
    // stay in the table at 0.
    QTest::newRow("coordinate that does not convert: later records keep 0")
        << plan(waypoint("A", kPosA) + waypoint("B", "N46 0',E6° 0',+2") + waypoint("C", kPosB))
        << QStringList{u"A"_qs, u"B"_qs, u"C"_qs} << QList<double>{45.5, 0.0, 0.0};
    // An empty latitude fails conversion at the first waypoint, so both records keep 0.
    QTest::newRow("empty latitude beside a longitude")
        << plan(waypoint("A", ",E6° 0',+2") + waypoint("C", kPosB)) << QStringList{u"A"_qs, u"C"_qs}
        << QList<double>{0.0, 0.0};
    // A flight-level altitude fails B's conversion after A has already been converted.
    QTest::newRow("altitude that is not a number")
        << plan(waypoint("A", kPosA) + waypoint("B", "N46° 0',E6° 0',FL050"))
        << QStringList{u"A"_qs, u"B"_qs} << QList<double>{45.5, 0.0};
}

void TestReaders::plnFailures()
{
    QFETCH(QByteArray, document);
    QFETCH(QList<double>, latitudes);
    FlightPlanTable table;
    const auto result = readPlnFlightPlanData(document, table);
    // Every failure carries a non-empty message.
    QVERIFY(!result.ok());
    QVERIFY(!result.error().empty());
    QTEST(idents(table), "idents");
    for (qsizetype i = 0; i < table.size(); ++i) {
        QCOMPARE(table[i].Clati, latitudes[i]);
    }
}

void TestReaders::plnMissingOrHugeFile()
{
    FlightPlanTable table;
    // A missing file fails with a message naming it, and appends nothing.
    const auto missing = ReadPlnFlightPlan(dataFile("no-such-plan.pln"), table);
    QVERIFY(!missing.ok());
    QVERIFY(QString::fromStdString(missing.error()).contains(u"no-such-plan.pln"));
    QVERIFY(table.isEmpty());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile huge(dir.filePath(u"huge.pln"_qs));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    QVERIFY(huge.write(plan(waypoint("A", kPosA))));
    // A valid plan is written and the file is then grown past kPlnMaxFileSize; the size check
    // refuses it with "larger" in the message and appends nothing.
    QVERIFY(huge.resize(kPlnMaxFileSize + 1));
    huge.close();
    const auto tooLarge = ReadPlnFlightPlan(huge.fileName(), table);
    QVERIFY(!tooLarge.ok());
    QVERIFY(QString::fromStdString(tooLarge.error()).contains(u"larger"));
    QVERIFY(table.isEmpty());

    // A plan without waypoints reads fine and adds nothing.
    QVERIFY(ReadPlnFlightPlan(dataFile("no-waypoints.pln"), table).ok());
    QVERIFY(table.isEmpty());
}

void TestReaders::plnDoesNotEmptyTheTable()
{
    FLIGHT_PLAN earlier;
    earlier.ICAO = u"OLD"_qs;
    FlightPlanTable table{earlier};
    // Reading appends, so the record already in the table stays first.
    QVERIFY(readPlnFlightPlanData(plan(waypoint("A", kPosA)), table).ok());
    QCOMPARE(idents(table), (QStringList{u"OLD"_qs, u"A"_qs}));
}

void TestReaders::fltRequestedPlan_data()
{
    QTest::addColumn<QString>("file");
    // The same plan stored in two encodings must give the same table.
    QTest::newRow("Windows-1252") << dataFile("CustomFlight.FLT");
    QTest::newRow("UTF-16 with its byte-order mark") << dataFile("CustomFlight-utf16.flt");
}

void TestReaders::fltRequestedPlan()
{
    QFETCH(QString, file);
    FlightPlanTable table;
    QVERIFY(ReadFltFlightPlan(file, table).ok());
    // Keys 0 to 4 and 6: the gap ends the list, and the active plan is not read.
    QCOMPARE(idents(table), (QStringList{u"LSGG"_qs, u"PAS"_qs, QString(), QString(), u"LSZH"_qs}));
    QCOMPARE(table[1].WICAO, u"PAS"_qs);
    QCOMPARE(table[1].TICAO, u"V"_qs);
    // Latitude keeps the degrees and decimal minutes as written, while Clati is 46 + 10.06/60.
    QCOMPARE(table[1].Latitude, u"N46° 10.06'"_qs);
    QVERIFY(near(table[1].Clati, 46 + 10.06 / 60));
    QVERIFY(near(table[1].CLongi, 6 + 15.10 / 60));
    QCOMPARE(table[1].CAlti, 11000);
    QCOMPARE(table[2].WICAO, u"TOC"_qs);
    // The fourth record has no ident; its southern and western position gives negative
    // coordinates, and its altitude reads as -12.
    QCOMPARE(table[3].WICAO, QString());
    QVERIFY(near(table[3].Clati, -0.5));
    QVERIFY(near(table[3].CLongi, -0.75));
    QCOMPARE(table[3].CAlti, -12);
    QCOMPARE(table[4].CAlti, 1416);
}

void TestReaders::fltActivePlanWhenNoRequestedOne()
{
    FlightPlanTable table;
    // This file has no requested plan, so its active plan is read instead.
    QVERIFY(ReadFltFlightPlan(dataFile("active-only.flt"), table).ok());
    QCOMPARE(idents(table), (QStringList{u"LFLL"_qs, u"LFLY"_qs}));
    QVERIFY(near(table[1].CLongi, 4 + 56.41 / 60));
}

void TestReaders::fltMissingFileIsEmpty()
{
    FlightPlanTable table;
    // A missing .flt is not an error, unlike a missing .pln: the read succeeds and leaves the
    // table empty.
    QVERIFY(ReadFltFlightPlan(dataFile("no-such-flight.flt"), table).ok());
    QVERIFY(table.isEmpty());
    // A plan file that is no flight file has no plan sections.
    QVERIFY(ReadFltFlightPlan(dataFile("MSFS_EDXW_EDDH.pln"), table).ok());
    QVERIFY(table.isEmpty());
}

void TestReaders::fltConversionErrorEndsTheRead()
{
    FlightPlanTable table;
    // A coordinate that fails to convert ends the read with an error naming both the file and the
    // waypoint NICE1; LFMN, read before it, stays in the table fully converted.
    const auto result = ReadFltFlightPlan(dataFile("bad-coordinate.flt"), table);
    QVERIFY(!result.ok());
    const QString message = QString::fromStdString(result.error());
    QVERIFY2(message.contains(u"bad-coordinate.flt") && message.contains(u"NICE1"),
             qPrintable(message));
    QCOMPARE(idents(table), QStringList{u"LFMN"_qs});
    QVERIFY(near(table[0].Clati, 43.0 + 39.92 / 60));
    QCOMPARE(table[0].CAlti, 13);
}

QTEST_APPLESS_MAIN(TestReaders)
#include "tst_readers.moc"

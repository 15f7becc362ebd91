// The SimBrief plan reader: the hand-written Lyon to Heathrow plan row by row, the shapes a
// navlog takes, the fixes it leaves out and why, and the answers that give no plan.
#include "skelvane/flightplan/OfpReader.h"

#include "SimbriefSamples.h"

#include <QtTest>

using namespace skelvane::flightplan;
using namespace skelvane::testing;

namespace {

// Collects each table record's ICAO in order, so a row can compare the whole route in one
// QCOMPARE.
QStringList idents(const OfpPlan& plan)
{
    QStringList out;
    for (const FLIGHT_PLAN& record : plan.table) {
        out << record.ICAO;
    }
    return out;
}

// Maps each leg to "SID", "STAR" or an empty string, one entry per leg, so rows can write the
// expected marks as a list that lines up with idents().
QStringList marks(const OfpPlan& plan)
{
    QStringList out;
    for (const OfpLeg& leg : plan.legs) {
        out << (leg.procedure == OfpProcedure::Departure ? QStringLiteral("SID")
                : leg.procedure == OfpProcedure::Arrival ? QStringLiteral("STAR")
                                                         : QString());
    }
    return out;
}

// Two en-route fixes that read back with no procedure mark, reused as the body of many navlogs
// below.
const QByteArray kFixA = ofpFix("ALPHA", "46.5", "4.5", "35000");
const QByteArray kFixB = ofpFix("BRAVO", "48.0", "3.0", "35000");

} // namespace

class TestOfpReader : public QObject
{
    Q_OBJECT
private slots:
    void fullPlanAsTheFetcherSendsIt();
    void navlogShapes_data();
    void navlogShapes();
    void fixesLeftOutSayWhy_data();
    void fixesLeftOutSayWhy();
    void answersWithoutAPlan_data();
    void answersWithoutAPlan();
    void optionalFieldsMayBeMissing();
};

void TestOfpReader::fullPlanAsTheFetcherSendsIt()
{
    // The sample plan is compared against simbriefSampleWaypoints(), so the table and the legs
    // must each hold exactly one entry per expected waypoint, in the same order.
    const QByteArray bytes = fileBytes(simbriefSample());
    QVERIFY(!bytes.isEmpty());
    const OfpRead read = readOfp(bytes);
    QVERIFY2(read.ok(), qPrintable(read.message));
    QCOMPARE(read.fetchStatus, QStringLiteral("Success"));
    const OfpPlan& plan = read.plan;
    QVERIFY2(plan.warnings.isEmpty(), qPrintable(plan.warnings.join(u'\n')));
    QVERIFY(!plan.direct);

    const QVector<SampleWaypoint>& expected = simbriefSampleWaypoints();
    QCOMPARE(plan.table.size(), expected.size());
    QCOMPARE(plan.legs.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const SampleWaypoint& want = expected[i];
        const FLIGHT_PLAN& record = plan.table[i];
        const OfpLeg& leg = plan.legs[i];
        // Every failure message names the row index and the ident, so a mismatch deep in the route
        // points straight at its waypoint.
        const QByteArray where = "row " + QByteArray::number(i) + " " + want.ident;
        QVERIFY2(record.ICAO == QLatin1String(want.ident), where.constData());
        // For every row of this plan WICAO must repeat ICAO.
        QVERIFY2(record.WICAO == record.ICAO, where.constData());
        QVERIFY2(record.TICAO == QLatin1String(want.type), where.constData());
        // The coordinates come from decimal text, so they are compared fuzzily rather than
        // exactly.
        QVERIFY2(qFuzzyCompare(record.Clati, want.lat), where.constData());
        QVERIFY2(qFuzzyCompare(record.CLongi, want.lon), where.constData());
        QVERIFY2(record.CAlti == want.altitudeFeet, where.constData());
        QVERIFY2(marks(plan)[i] == QLatin1String(want.mark), where.constData());
        QVERIFY2(leg.airway == QLatin1String(want.airway), where.constData());
        QVERIFY2(leg.stage == QLatin1String(want.stage), where.constData());
    }
    // The texts as the document wrote them, as a .pln's are kept.
    QCOMPARE(plan.table[1].Latitude, QStringLiteral("45.813611"));
    QCOMPARE(plan.table[1].Altitude, QStringLiteral("3900"));

    QCOMPARE(plan.airline, QStringLiteral("AFR"));
    QCOMPARE(plan.flightNumber, QStringLiteral("1234"));
    QCOMPARE(plan.aircraftType, QStringLiteral("A320"));
    QCOMPARE(plan.registration, QStringLiteral("F-HBNA"));
    QCOMPARE(plan.cruiseAltitude, 35000);
    QCOMPARE(plan.generated, QDateTime(QDate(2024, 3, 12), QTime(14, 5), Qt::UTC));
}

void TestOfpReader::navlogShapes_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("idents");
    QTest::addColumn<QStringList>("marks");
    QTest::addColumn<bool>("direct");

    // Four empty marks, for the rows whose four points carry no procedure.
    const QStringList none{{}, {}, {}, {}};
    // With no navlog element at all, or an empty one, the route is just origin to destination and
    // the plan is flagged direct.
    QTest::newRow("no navlog: a direct route")
        << ofpDocument(std::nullopt) << QStringList{"LFLL", "EGLL"} << QStringList{{}, {}} << true;
    QTest::newRow("an empty navlog: a direct route")
        << ofpDocument(QByteArray()) << QStringList{"LFLL", "EGLL"} << QStringList{{}, {}} << true;
    // The origin and destination are added from their own sections even when the navlog leaves
    // them out, so two fixes give four points.
    QTest::newRow("navlog without its airports")
        << ofpDocument(kFixA + kFixB) << QStringList{"LFLL", "ALPHA", "BRAVO", "EGLL"} << none
        << false;
    // When the navlog already starts and ends at the airports, marked "apt", they are not doubled:
    // the same four points come out.
    QTest::newRow("navlog starting and ending at the airports")
        << ofpDocument(ofpFix("LFLL", "45.7", "5.0", "821", "DCT", false, "CLB", "apt") + kFixA +
                       kFixB + ofpFix("EGLL", "51.4", "-0.4", "83", "DCT", false, "DSC", "apt"))
        << QStringList{"LFLL", "ALPHA", "BRAVO", "EGLL"} << none << false;
    // An "apt" fix is dropped only at either end; one in the middle of the route stays as a
    // waypoint.
    QTest::newRow("an airport fix in the middle stays")
        << ofpDocument(kFixA + ofpFix("LFPG", "49.0", "2.5", "35000", "DCT", false, "CRZ", "apt") +
                       kFixB)
        << QStringList{"LFLL", "ALPHA", "LFPG", "BRAVO", "EGLL"} << QStringList{{}, {}, {}, {}, {}}
        << false;
    // The "ltlg" fixes TOC and TOD are dropped wherever they stand, leaving only ALPHA between the
    // airports.
    QTest::newRow("climb and descent points left out")
        << ofpDocument(ofpFix("TOC", "46.0", "5.0", "35000", "DCT", false, "CLB", "ltlg") + kFixA +
                       ofpFix("TOD", "50.0", "2.0", "35000", "DCT", false, "CRZ", "ltlg"))
        << QStringList{"LFLL", "ALPHA", "EGLL"} << QStringList{{}, {}, {}} << false;
    // Unknown elements, children nested inside a fix, and markup inside the weather text or CDATA
    // are all skipped without breaking the read.
    QTest::newRow("unknown elements and nested ones ignored")
        << ofpDocument("<note>x</note><fix><ident>ALPHA</ident><wind><dir>270</dir></wind>"
                       "<pos_lat>46.5</pos_lat><pos_long>4.5</pos_long>"
                       "<altitude_feet>35000</altitude_feet><is_sid_star>0</is_sid_star></fix>",
                       "<weather><orig_metar>LFLL <b>CAVOK</b></orig_metar></weather>"
                       "<text><plan_html><![CDATA[<pre>OFP</pre>]]></plan_html></text>")
        << QStringList{"LFLL", "ALPHA", "EGLL"} << QStringList{{}, {}, {}} << false;
    // A procedure fix flown in climb is marked SID and one in descent STAR; the airports and plain
    // fixes get no mark.
    QTest::newRow("departure, en route, arrival")
        << ofpDocument(ofpFix("DEP1", "46.0", "5.0", "5000", "SIDA1", true, "CLB") + kFixA +
                       ofpFix("ARR1", "51.0", "0.0", "7000", "STRA1", true, "DSC"))
        << QStringList{"LFLL", "DEP1", "ALPHA", "ARR1", "EGLL"}
        << QStringList{{}, "SID", {}, "STAR", {}} << false;
    // With no en-route fix between them, the two procedure fixes are still told apart by their
    // stage, CLB against DSC.
    QTest::newRow("procedures alone told apart by the descent")
        << ofpDocument(ofpFix("DEP1", "46.0", "5.0", "5000", "SIDA1", true, "CLB") +
                       ofpFix("ARR1", "51.0", "0.0", "7000", "STRA1", true, "DSC"))
        << QStringList{"LFLL", "DEP1", "ARR1", "EGLL"} << QStringList{{}, "SID", "STAR", {}}
        << false;
}

void TestOfpReader::navlogShapes()
{
    QFETCH(QByteArray, document);
    QFETCH(QStringList, idents);
    QFETCH(QStringList, marks);
    QFETCH(bool, direct);
    const OfpRead read = readOfp(document);
    QVERIFY2(read.ok(), qPrintable(read.message));
    QCOMPARE(::idents(read.plan), idents);
    QCOMPARE(::marks(read.plan), marks);
    QCOMPARE(read.plan.direct, direct);
    QVERIFY2(read.plan.warnings.isEmpty(), qPrintable(read.plan.warnings.join(u'\n')));
    // The airports keep their own sections' positions and elevations.
    QCOMPARE(read.plan.table.first().Clati, 45.725556);
    QCOMPARE(read.plan.table.first().CAlti, 821);
    QCOMPARE(read.plan.table.last().CLongi, -0.461389);
    QCOMPARE(read.plan.table.last().CAlti, 83);
}

void TestOfpReader::fixesLeftOutSayWhy_data()
{
    QTest::addColumn<QByteArray>("fix");
    QTest::addColumn<QString>("reason");

    // Each row puts one bad fix between ALPHA and BRAVO; the expected text is the reason the
    // reader gives, which ends the warning line.
    QTest::newRow("latitude not a number")
        << ofpFix("CHARL", "4x.5", "4.5", "35000") << QStringLiteral("latitude « 4x.5 » illisible");
    // Only "." separates decimals, so "46,5" is unreadable rather than 46.5.
    QTest::newRow("comma as decimal separator")
        << ofpFix("CHARL", "46,5", "4.5", "35000") << QStringLiteral("latitude « 46,5 » illisible");
    QTest::newRow("no latitude") << ofpFix("CHARL", nullptr, "4.5", "35000")
                                 << QStringLiteral("latitude absente");
    QTest::newRow("no longitude") << ofpFix("CHARL", "46.5", nullptr, "35000")
                                  << QStringLiteral("longitude absente");
    // The range is checked apart from parsing: 184.5 reads as a number but lies beyond 180, so it
    // is reported as out of bounds, not unreadable.
    QTest::newRow("longitude beyond 180") << ofpFix("CHARL", "46.5", "184.5", "35000")
                                          << QStringLiteral("longitude « 184.5 » hors limites");
    // "nan" is reported as unreadable, not out of bounds, so non-finite values fall under the
    // unreadable reason.
    QTest::newRow("latitude not finite")
        << ofpFix("CHARL", "nan", "4.5", "35000") << QStringLiteral("latitude « nan » illisible");
    // A flight level such as FL350 is not converted to feet; the fix is dropped.
    QTest::newRow("altitude as a flight level") << ofpFix("CHARL", "46.5", "4.5", "FL350")
                                                << QStringLiteral("altitude « FL350 » illisible");
    QTest::newRow("altitude beyond any aircraft")
        << ofpFix("CHARL", "46.5", "4.5", "1e12")
        << QStringLiteral("altitude « 1e12 » hors limites");
}

void TestOfpReader::fixesLeftOutSayWhy()
{
    QFETCH(QByteArray, fix);
    QFETCH(QString, reason);
    // The bad fix sits between two good ones, so the test shows that dropping it keeps ALPHA
    // before BRAVO.
    const OfpRead read = readOfp(ofpDocument(kFixA + fix + kFixB));
    QVERIFY2(read.ok(), qPrintable(read.message));
    // The fix goes, its neighbours stay in order.
    QCOMPARE(idents(read.plan), (QStringList{"LFLL", "ALPHA", "BRAVO", "EGLL"}));
    // The dropped fix is removed from the legs and the table alike, so both keep the same length.
    QCOMPARE(read.plan.legs.size(), read.plan.table.size());
    // Exactly one warning is expected: the prefix naming the fix, followed by the row's reason.
    QCOMPARE(read.plan.warnings,
             QStringList{QStringLiteral("Point CHARL laissé de côté : ") + reason});
}

void TestOfpReader::answersWithoutAPlan_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<OfpFailure>("failure");
    QTest::addColumn<QString>("saying");

    // An unknown user ID and an unknown username both map to UnknownPilot; the second row checks
    // only part of the message.
    QTest::newRow("unknown Pilot ID")
        << ofpError("Error: Unknown UserID") << OfpFailure::UnknownPilot
        << QStringLiteral("ne connaît pas ce Pilot ID ou nom d'utilisateur (« Error: Unknown "
                          "UserID »)");
    QTest::newRow("unknown username")
        << ofpError("Error: Unknown Username") << OfpFailure::UnknownPilot
        << QStringLiteral("ne connaît pas");
    QTest::newRow("no plan generated yet")
        << ofpError("Error: User has not generated a flight plan") << OfpFailure::NoPlan
        << QStringLiteral("aucun plan généré sur SimBrief pour ce pilote (« Error: User has not "
                          "generated a flight plan »)");
    // Any other error status is Refused, and the message quotes the status text.
    QTest::newRow("another error status")
        << ofpError("Error: Too many requests") << OfpFailure::Refused
        << QStringLiteral("SimBrief a refusé la demande (« Error: Too many requests »)");
    // A status that is neither an error nor Success is Refused as well, and is quoted in the
    // message.
    QTest::newRow("a status that is no error and no success")
        << ofpError("Pending") << OfpFailure::Refused << QStringLiteral("« Pending »");

    const QByteArray sample = fileBytes(simbriefSample());
    // Half of the real sample stops in mid-document; the reader reports it as cut short rather
    // than as malformed.
    QTest::newRow("document cut short")
        << sample.left(sample.size() / 2) << OfpFailure::NotOfp
        << QStringLiteral("n'est pas un plan SimBrief : document coupé avant sa fin");
    // An HTML page is refused at its document type declaration.
    QTest::newRow("an HTML page") << QByteArray(
                                         "<!DOCTYPE html><html><body>Maintenance</body></html>")
                                  << OfpFailure::NotOfp << QStringLiteral("déclaration de type");
    // Well-formed XML with another root element is refused, and the message names that element.
    QTest::newRow("XML of another kind")
        << QByteArray("<?xml version=\"1.0\"?><SimBase.Document/>") << OfpFailure::NotOfp
        << QStringLiteral("élément racine « SimBase.Document »");
    QTest::newRow("JSON") << QByteArray("{\"fetch\":{\"status\":\"Success\"}}")
                          << OfpFailure::NotOfp << QStringLiteral("XML mal formé");
    QTest::newRow("nothing") << QByteArray() << OfpFailure::NotOfp
                             << QStringLiteral("document vide");
    // Anything after the closing root element, even a second OFP, makes the document malformed.
    QTest::newRow("garbage after the plan")
        << sample + "<OFP/>" << OfpFailure::NotOfp << QStringLiteral("XML mal formé");
    // A document with a destination but no origin section is not an OFP.
    QTest::newRow("no origin")
        << QByteArray("<OFP><fetch><status>Success</status></fetch><destination><pos_lat>1"
                      "</pos_lat><pos_long>2</pos_long></destination></OFP>")
        << OfpFailure::NotOfp << QStringLiteral("pas d'aéroport de départ");
    // An origin with a longitude but no latitude fails the whole read with AirportPosition, and
    // the message names the airport along with the same reason a fix would get.
    QTest::newRow("origin without a position")
        << ofpDocument(kFixA, {}, "<pos_long>5.081111</pos_long>") << OfpFailure::AirportPosition
        << QStringLiteral("l'aéroport de départ LFLL n'a pas de position (latitude absente)");
    QTest::newRow("destination with an unreadable latitude")
        << ofpDocument(kFixA, {}, "<pos_lat>45.7</pos_lat><pos_long>5.0</pos_long>",
                       "<pos_lat>N51 28.6</pos_lat><pos_long>-0.46</pos_long>")
        << OfpFailure::AirportPosition
        << QStringLiteral("l'aéroport d'arrivée EGLL n'a pas de position (latitude « N51 28.6 » "
                          "illisible)");
    // 2001 copies of the same fix, one more than the 2000 points the message names.
    QByteArray fixes;
    for (int i = 0; i < 2001; ++i) {
        fixes += kFixA;
    }
    QTest::newRow("a navlog longer than any route")
        << ofpDocument(fixes) << OfpFailure::NotOfp << QStringLiteral("plus de 2000 points");
    // The padding alone is kOfpMaxBytes bytes, so with the rest of the document the answer is over
    // the bound and fails as TooLarge.
    QTest::newRow("larger than the bound")
        << ofpDocument(kFixA, "<text><plan_html>" + QByteArray(int(kOfpMaxBytes), 'x') +
                                  "</plan_html></text>")
        << OfpFailure::TooLarge << QStringLiteral("plus de 8 Mo");
}

void TestOfpReader::answersWithoutAPlan()
{
    QFETCH(QByteArray, answer);
    QFETCH(OfpFailure, failure);
    QFETCH(QString, saying);
    const OfpRead read = readOfp(answer);
    QCOMPARE(read.failure, failure);
    QVERIFY2(read.message.contains(saying), qPrintable(read.message));
    // Every failure leaves the table empty, so no partial plan comes out of a failed read.
    QVERIFY(read.plan.table.isEmpty());
}

void TestOfpReader::optionalFieldsMayBeMissing()
{
    // A plan kept by hand without its fetch section, general data, aircraft or date, and an
    // origin whose elevation does not read: it loads, the empty fields stay empty.
    QByteArray document = ofpDocument(kFixA, {},
                                      "<pos_lat>45.725556</pos_lat><pos_long>"
                                      "5.081111</pos_long><elevation>high</elevation>");
    // The fetch section is cut out as text, which shows that a missing fetch gives an empty status
    // rather than a failure.
    document.replace("<fetch><userid>123456</userid><status>Success</status></fetch>", "");
    document.replace("<elevation>821</elevation>", "");
    const OfpRead read = readOfp(document);
    QVERIFY2(read.ok(), qPrintable(read.message));
    QVERIFY(read.fetchStatus.isEmpty());
    QVERIFY(read.plan.airline.isEmpty());
    QVERIFY(read.plan.flightNumber.isEmpty());
    QVERIFY(read.plan.aircraftType.isEmpty());
    QCOMPARE(read.plan.cruiseAltitude, 0);
    QVERIFY(!read.plan.generated.isValid());
    // An unreadable origin elevation does not fail the read: it is taken as 0 ft and reported in a
    // single warning.
    QCOMPARE(read.plan.table.first().CAlti, 0);
    QCOMPARE(read.plan.warnings,
             QStringList{QStringLiteral("Aéroport LFLL : altitude « high » illisible, pris à 0 "
                                        "ft")});
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, with no GUI, for the test object.
QTEST_GUILESS_MAIN(TestOfpReader)
#include "tst_ofp_reader.moc"

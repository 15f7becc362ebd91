// The SimBrief settings and what the plan panel says of a SimBrief plan: the [SIMBRIEF] section
// read and written, the pilot's entries checked, the fetcher's address made from them (and
// refused when it is not HTTPS), and the header and row tooltips of a plan.
#include "AppFixture.h"

#include "skelvane/app/SimbriefLoader.h"
#include "skelvane/flightplan/IniFile.h"

#include <QtTest>

using namespace skelvane;
using namespace skelvane::app;

namespace {

// Builds a plan row with only its ident set; every other FLIGHT_PLAN field keeps its default, and
// the header and tooltip checks below read nothing else from the table.
flightplan::FLIGHT_PLAN waypoint(const char* ident)
{
    flightplan::FLIGHT_PLAN w;
    w.ICAO = QString::fromLatin1(ident);
    return w;
}

} // namespace

class TestSimbriefSettings : public QObject
{
    Q_OBJECT
private slots:
    void readFromTheSettingsFile();
    void pilotEntries_data();
    void pilotEntries();
    void fetcherAddress_data();
    void fetcherAddress();
    void identityKeptInTheSettingsFile();
    void headerAndRowTooltips();
};

void TestSimbriefSettings::readFromTheSettingsFile()
{
    // Settings are keyed "SECTION/Key"; a key absent from the hash comes back from value() as an
    // empty QString, so any entry not listed reads as empty.
    const QHash<QString, QString> ini{{QStringLiteral("SIMBRIEF/PilotId"), QStringLiteral(" 42 ")},
                                      {QStringLiteral("SIMBRIEF/CaFile"), QStringLiteral("ca.pem")},
                                      {QStringLiteral("OTHER/Username"), QStringLiteral("no")}};
    // fromIni is handed a reader taking a section and a key; joining them with a slash means
    // OTHER/Username is never found under SIMBRIEF, so the username stays empty.
    const SimbriefSettings s =
        SimbriefSettings::fromIni([&ini](const QString& section, const QString& key) {
            return ini.value(section + u'/' + key);
        });
    // The Pilot ID " 42 " must come back trimmed.
    QCOMPARE(s.pilotId, QStringLiteral("42"));
    QVERIFY(s.username.isEmpty());
    QCOMPARE(s.caFile, QStringLiteral("ca.pem"));
    // No address in the file: SimBrief's own.
    QCOMPARE(s.fetcherUrl, QStringLiteral("https://www.simbrief.com/api/xml.fetcher.php"));
    // A Pilot ID alone is enough for hasIdentity(); a default-built value with neither entry has
    // none.
    QVERIFY(s.hasIdentity());
    QVERIFY(!SimbriefSettings{}.hasIdentity());
}

// Accepted rows come first, then refused ones: nothing entered, a Pilot ID with a letter or
// thirteen digits, and usernames holding a space, '&', '=' or a line break, each of which would
// change the fetcher's query string.
void TestSimbriefSettings::pilotEntries_data()
{
    QTest::addColumn<QString>("pilotId");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("problem"); // a part of it; empty when accepted

    QTest::newRow("a Pilot ID") << "123456"
                                << ""
                                << "";
    QTest::newRow("a username") << ""
                                << "jean.dupont_2-b"
                                << "";
    QTest::newRow("both") << "123456"
                          << "jean"
                          << "";
    QTest::newRow("a username with accents") << ""
                                             << "Hélène"
                                             << "";
    QTest::newRow("neither") << ""
                             << ""
                             << "Indiquez votre Pilot ID";
    QTest::newRow("letters in the Pilot ID") << "12a456"
                                             << ""
                                             << "qu'avec des chiffres";
    // Thirteen digits must be refused with the same message as a letter in the Pilot ID.
    QTest::newRow("a Pilot ID too long") << "1234567890123"
                                         << ""
                                         << "qu'avec des chiffres";
    QTest::newRow("a username with a space") << ""
                                             << "jean dupont"
                                             << "nom d'utilisateur";
    QTest::newRow("a username with a query delimiter") << ""
                                                       << "jean&userid=1"
                                                       << "nom d'utilisateur";
    QTest::newRow("a username with a line break") << ""
                                                  << "jean\nx=1"
                                                  << "nom d'utilisateur";
}

void TestSimbriefSettings::pilotEntries()
{
    QFETCH(QString, pilotId);
    QFETCH(QString, username);
    QFETCH(QString, problem);
    // An empty message means accepted; otherwise only the fragment is looked for, so the rest of
    // the wording can change without failing these rows.
    const QString got = simbriefIdentityProblem(pilotId, username);
    if (problem.isEmpty()) {
        QVERIFY2(got.isEmpty(), qPrintable(got));
    } else {
        QVERIFY2(got.contains(problem), qPrintable(got));
    }
}

void TestSimbriefSettings::fetcherAddress_data()
{
    QTest::addColumn<QString>("fetcher");
    QTest::addColumn<QString>("pilotId");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("address"); // empty: refused

    const QString simbrief = QStringLiteral("https://www.simbrief.com/api/xml.fetcher.php");
    QTest::newRow("by Pilot ID") << simbrief << "123456"
                                 << "" << simbrief + QStringLiteral("?userid=123456");
    QTest::newRow("by username") << simbrief << ""
                                 << "jean.dupont"
                                 << simbrief + QStringLiteral("?username=jean.dupont");
    // With both entries set, the Pilot ID is used and the username is left out of the query.
    QTest::newRow("the Pilot ID first") << simbrief << "123456"
                                        << "jean" << simbrief + QStringLiteral("?userid=123456");
    // The username is percent-encoded from UTF-8, é being C3 A9 and è being C3 A8 in FullyEncoded
    // form.
    QTest::newRow("a username encoded")
        << simbrief << ""
        << "Hélène" << simbrief + QStringLiteral("?username=H%C3%A9l%C3%A8ne");
    QTest::newRow("another HTTPS server")
        << "https://127.0.0.1:8443/fetch"
        << "1"
        << "" << QStringLiteral("https://127.0.0.1:8443/fetch?userid=1");
    // The refused rows cover a plain HTTP scheme, an empty host, a query already present, user
    // info in the address, a bare word and a malformed Pilot ID.
    QTest::newRow("plain HTTP refused") << "http://www.simbrief.com/api/xml.fetcher.php"
                                        << "123456"
                                        << ""
                                        << "";
    QTest::newRow("no host") << "https:///api"
                             << "123456"
                             << ""
                             << "";
    QTest::newRow("a query of its own") << simbrief + QStringLiteral("?userid=1") << "123456"
                                        << ""
                                        << "";
    QTest::newRow("credentials in it") << "https://user:pw@www.simbrief.com/api"
                                       << "123456"
                                       << ""
                                       << "";
    QTest::newRow("not an address") << "simbrief"
                                    << "123456"
                                    << ""
                                    << "";
    // A Pilot ID read from the file has not been through the entry check, so building the address
    // checks it again and must refuse "12 34".
    QTest::newRow("a malformed Pilot ID from the file") << simbrief << "12 34"
                                                        << ""
                                                        << "";
}

void TestSimbriefSettings::fetcherAddress()
{
    QFETCH(QString, fetcher);
    QFETCH(QString, pilotId);
    QFETCH(QString, username);
    QFETCH(QString, address);
    SimbriefSettings s;
    s.fetcherUrl = fetcher;
    s.pilotId = pilotId;
    s.username = username;
    // The Result holds either the address or an error text; for a refused row the test asks only
    // that the text be non-empty.
    const core::Result<QUrl> url = simbriefFetchUrl(s);
    if (address.isEmpty()) {
        QVERIFY(!url.ok());
        QVERIFY(!url.error().empty());
        return;
    }
    // The ternary reads error() only when ok() is false, so a valid Result is never asked for its
    // error.
    QVERIFY2(url.ok(), url.ok() ? "" : url.error().c_str());
    // FullyEncoded keeps the percent escapes, so the comparison matches the rows' expected text
    // exactly.
    QCOMPARE(url.value().toString(QUrl::FullyEncoded), address);
}

void TestSimbriefSettings::identityKeptInTheSettingsFile()
{
    // started() gives a running Application on the fixture's program directory, where param.ini is
    // read and written.
    testing::AppFixture f;
    Application& a = f.started();
    SimbriefLoader& loader = a.simbriefLoader();
    // A fresh start has no identity in its settings, so the loader asks for one.
    QVERIFY(loader.needsIdentity());
    // A refused entry returns its message and leaves the loader still asking.
    QVERIFY(!loader.setIdentity(QStringLiteral("12x"), QString()).isEmpty());
    QVERIFY(loader.needsIdentity());
    // The Pilot ID is stored trimmed, as the comparison below shows.
    QVERIFY(loader.setIdentity(QStringLiteral(" 654321 "), QStringLiteral("jean")).isEmpty());
    QVERIFY(!loader.needsIdentity());
    QCOMPARE(loader.settings().pilotId, QStringLiteral("654321"));
    const QString ini = f.programDir() + QStringLiteral("/param.ini");
    // QTRY_COMPARE polls because the file may be written after setIdentity() returns; a single
    // read could still see the old file.
    QTRY_COMPARE(
        flightplan::ReadIniString(ini, QStringLiteral("SIMBRIEF"), QStringLiteral("PilotId")),
        QStringLiteral("654321"));
    QCOMPARE(flightplan::ReadIniString(ini, QStringLiteral("SIMBRIEF"), QStringLiteral("Username")),
             QStringLiteral("jean"));

    // The next start reads them back.
    f.app.reset();
    // With the old Application destroyed, make() builds a new one that can only know the identity
    // by reading param.ini again.
    f.make();
    QCOMPARE(f.app->simbriefLoader().settings().pilotId, QStringLiteral("654321"));
    QVERIFY(!f.app->simbriefLoader().needsIdentity());
}

void TestSimbriefSettings::headerAndRowTooltips()
{
    flightplan::OfpPlan plan;
    plan.table = {waypoint("LFLL"), waypoint("MOLUS"), waypoint("DJL"), waypoint("TIMBA"),
                  waypoint("EGLL")};
    // Each leg pairs with the table row of the same index; rows 0 and 4 are the airports and carry
    // no leg.
    plan.legs = {{},
                 {QStringLiteral("MOLU5N"), flightplan::OfpProcedure::Departure, u"CLB"_qs},
                 {QStringLiteral("UN869"), flightplan::OfpProcedure::None, u"CRZ"_qs},
                 {QStringLiteral("TIMB2G"), flightplan::OfpProcedure::Arrival, u"DSC"_qs},
                 {}};
    plan.airline = QStringLiteral("AFR");
    plan.flightNumber = QStringLiteral("1234");
    plan.aircraftType = QStringLiteral("A320");
    plan.registration = QStringLiteral("F-HBNA");
    // 9500 ft becomes FL095: 9500 / 100 = 95, padded to three digits.
    plan.cruiseAltitude = 9500;
    // The expected header joins airline and flight number, type and registration, first and last
    // idents, the flight level and the source name with " · ".
    QCOMPARE(simbriefHeader(plan, QStringLiteral("SimBrief")),
             QStringLiteral("AFR1234 · A320 F-HBNA · LFLL → EGLL · FL095 · SimBrief"));
    // A departure procedure is expected to mark its row with an up-right arrow and an arrival with
    // a down-right one; other rows stay blank.
    const ReadPlan read = simbriefReadPlan(plan, QStringLiteral("h"));
    QCOMPARE(read.marks, (QStringList{{}, u"\u2197"_qs, {}, u"\u2198"_qs, {}}));
    QCOMPARE(read.details,
             (QStringList{u"Aéroport de départ"_qs, u"SID MOLU5N · CLB"_qs, u"UN869 · CRZ"_qs,
                          u"STAR TIMB2G · DSC"_qs, u"Aéroport d'arrivée"_qs}));
    // The header given to simbriefReadPlan is kept unchanged.
    QCOMPARE(read.header, QStringLiteral("h"));

    // Without a flight, an aircraft or a cruise altitude, the header keeps what there is; a
    // plan without navlog says it goes direct.
    flightplan::OfpPlan bare;
    // With no airline, aircraft or altitude the header must drop those parts and their separators,
    // not leave empty ones.
    bare.table = {waypoint("LFLL"), waypoint("EGLL")};
    bare.legs = {{}, {}};
    // direct changes only the arrival row's text, as the details comparison below expects.
    bare.direct = true;
    QCOMPARE(simbriefHeader(bare, QStringLiteral("SimBrief")),
             QStringLiteral("LFLL → EGLL · SimBrief"));
    QCOMPARE(simbriefReadPlan(bare, {}).details,
             (QStringList{u"Aéroport de départ"_qs, u"Aéroport d'arrivée, en route directe"_qs}));
}

// The .moc include is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestSimbriefSettings)
#include "tst_simbrief_settings.moc"

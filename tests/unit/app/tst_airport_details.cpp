// An airport's details with its runways and frequencies, as the nearby search reads them from
// the real-data fixture and the details panel and the web view show them.
#include "skelvane/app/MarkerDetails.h"
#include "skelvane/app/TrafficFacts.h"
#include "skelvane/tracking/AirportDatabase.h"
#include "skelvane/tracking/NearbyAirports.h"
#include "skelvane/tracking/TrackingTables.h"

#include "FixtureDb.h"
#include "ManualClock.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace skelvane;

class TestAirportDetails : public QObject
{
    Q_OBJECT
private slots:
    void runwaysAndFrequencies_data()
    {
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lon");
        QTest::addColumn<QString>("icao");
        QTest::addColumn<QStringList>("rows"); // label=value, after the airport's own rows
        // 13124 ft = 4000 m, 8760 ft = 2670 m, 148 ft = 45 m; the source's surface "unknown".
        QTest::newRow("LFLL") << 45.726 << 5.090 << "LFLL"
                              << QStringList{"Piste=17R/35L : 4000 m × 45 m (13124 ft × 148 ft), "
                                             "revêtement inconnu, éclairée",
                                             "Piste=17L/35R : 2670 m × 45 m (8760 ft × 148 ft), "
                                             "revêtement inconnu, éclairée",
                                             "ATIS=126.175 MHz"};
        // 14764 ft = 4500 m, 197 ft = 60 m; three services.
        QTest::newRow("OMDW") << 24.896 << 55.162 << "OMDW"
                              << QStringList{"Piste=12/30 : 4500 m × 60 m (14764 ft × 197 ft), "
                                             "asphalte, éclairée",
                                             "ATIS=126.470 MHz", "Tour=118.625 MHz",
                                             "Sol=118.375 MHz"};
        // Its ATIS of the source is not a frequency: no row; no runway end either.
        QTest::newRow("EGDM") << 51.152 << -1.747 << "EGDM" << QStringList{};
    }

    void runwaysAndFrequencies()
    {
        QFETCH(double, lat);
        QFETCH(double, lon);
        QFETCH(QString, icao);
        QFETCH(QStringList, rows);
        QTemporaryDir dir;
        const QString path = testing::buildFixtureAirportDb(dir.path());
        testing::ManualClock clock;
        map::Map map;
        tracking::TrackingTables tables(clock);
        tracking::AirportDatabase db(path);
        const auto found = db.nearbyAirports(lat, lon);
        QVERIFY2(found, found ? "" : found.error().c_str());
        tracking::NearbyAirports::apply(found.value(), tables, map);
        const int index = tables.TabAirports.indexOf(icao);
        QVERIFY(index >= 0);

        app::TrafficFacts facts;
        app::MarkerInspector inspector(tables, facts, map, clock, {}, nullptr, QString());
        const app::MarkerDetails details = inspector.describe(tables.TabAirports[index].Marker);
        QCOMPARE(details.kind, app::MarkerDetails::Kind::Airport);
        QCOMPARE(details.title, icao);
        QStringList extra;
        bool past = false;
        for (const auto& [label, value] : details.rows) {
            if (past) {
                extra << label + u'=' + value;
            }
            past = past || label == QStringLiteral("Épinglé");
        }
        QCOMPARE(extra, rows);
    }

    void frequencyText()
    {
        QCOMPARE(app::frequencyText(126.175), QStringLiteral("126.175"));
        QCOMPARE(app::frequencyText(118.8), QStringLiteral("118.800"));
        QCOMPARE(app::frequencyText(121.0), QStringLiteral("121.000"));
    }
};

QTEST_MAIN(TestAirportDetails)
#include "tst_airport_details.moc"

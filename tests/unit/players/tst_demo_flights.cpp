// The demo players' flights: where a player is at a moment, that it turns round at the end of
// its leg, that the set is stable for a seed, and that what it reports is what the journal and
// the other users' maps need (an identity, a route between two airports, a plausible state).
#include "DemoFlights.h"

#include "skelvane/core/Geo.h"

#include <QSet>
#include <QtTest>

using namespace skelvane;
using namespace skelvane::players;

namespace {

double legSeconds(const DemoFlight& f)
{
    const double km = core::distanceKm(f.from.lat, f.from.lon, f.to.lat, f.to.lon);
    return km / (f.speedKnots * 1.852 / 3600.0);
}

double headingDifference(double a, double b)
{
    const double d = std::fmod(std::abs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

} // namespace

class TestDemoFlights : public QObject
{
    Q_OBJECT
private slots:
    void stableForASeedAndDistinctPlayers()
    {
        const auto a = demoFlights(20, 7);
        const auto b = demoFlights(20, 7);
        QCOMPARE(a.size(), std::size_t(20));
        QSet<QString> ids, machines;
        for (std::size_t i = 0; i < a.size(); ++i) {
            QCOMPARE(a[i].atcId, b[i].atcId);
            QCOMPARE(a[i].startFraction, b[i].startFraction);
            QVERIFY(QByteArray(a[i].from.icao) != QByteArray(a[i].to.icao));
            ids.insert(a[i].atcId);
            machines.insert(demoMachineName(a[i]));
        }
        QCOMPARE(ids.size(), 20);
        QCOMPARE(machines.size(), 20);
        QVERIFY(demoFlights(20, 8)[0].startFraction != a[0].startFraction);
    }

    void fliesItsLegThenTurnsRound()
    {
        for (const DemoFlight& f : demoFlights(20, 3)) {
            const double total = legSeconds(f);
            const double toEnd = (1.0 - f.startFraction) * total;
            // At time 0: startFraction of the way from `from` to `to`, heading towards `to`.
            const auto start = demoState(f, 0);
            QVERIFY(std::abs(start.planeLatitude -
                             (f.from.lat + (f.to.lat - f.from.lat) * f.startFraction)) < 1e-9);
            QCOMPARE(start.aiTrafficFromAirport, QString::fromLatin1(f.from.icao));
            QCOMPARE(start.aiTrafficToAirport, QString::fromLatin1(f.to.icao));
            // Just before the end of the leg it is near `to`; just after, it flies back.
            const auto arriving = demoState(f, toEnd - 1);
            QVERIFY(core::distanceKm(arriving.planeLatitude, arriving.planeLongitude, f.to.lat,
                                     f.to.lon) < 1.0);
            const auto back = demoState(f, toEnd + 60);
            QCOMPARE(back.aiTrafficFromAirport, QString::fromLatin1(f.to.icao));
            QCOMPARE(back.aiTrafficToAirport, QString::fromLatin1(f.from.icao));
            QVERIFY(headingDifference(back.planeHeadingDegreesGyro, start.planeHeadingDegreesGyro) >
                    150);
            // A whole return trip later it is where it started.
            const auto again = demoState(f, 2 * total);
            QVERIFY(core::distanceKm(again.planeLatitude, again.planeLongitude, start.planeLatitude,
                                     start.planeLongitude) < 0.01);
        }
    }

    void moveAtTheirSpeedAroundLyon()
    {
        for (const DemoFlight& f : demoFlights(20, 12)) {
            const auto now = demoState(f, 100);
            const auto later = demoState(f, 110);
            const double km = core::distanceKm(now.planeLatitude, now.planeLongitude,
                                               later.planeLatitude, later.planeLongitude);
            // Ten seconds of flight (unless the leg's end fell in between).
            if (now.aiTrafficToAirport == later.aiTrafficToAirport) {
                QVERIFY2(std::abs(km - 10 * f.speedKnots * 1.852 / 3600) < 0.05,
                         qPrintable(f.atcId));
            }
            QVERIFY(core::distanceKm(now.planeLatitude, now.planeLongitude, 45.72, 5.08) < 400);
            QCOMPARE(now.groundVelocity, static_cast<int>(f.speedKnots));
            QCOMPARE(now.atcId, f.atcId);
            QVERIFY(now.indicatedAltitude >= 2500);
            QVERIFY(now.planeHeadingDegreesGyro >= 0 && now.planeHeadingDegreesGyro < 360);
        }
    }
};

QTEST_GUILESS_MAIN(TestDemoFlights)
#include "tst_demo_flights.moc"

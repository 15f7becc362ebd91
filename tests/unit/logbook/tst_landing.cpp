// The landing figures from synthetic frame-rate series whose generating parameters are the
// expected answers, and the touchdown's place on a runway of the real-data airport fixture
// against a spherical computation of the test's own.
#include "FixtureDb.h"
#include "skelvane/logbook/AirportLookup.h"
#include "skelvane/logbook/Landing.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <random>

using namespace skelvane::logbook;

namespace {

// What a synthetic approach is made of. Heights in ft, rates in ft/min, times in s.
struct Series
{
    double hz = 30.0;
    double rateFpm = -200.0;   // linear descent to the touchdown
    double flareFtPerS2 = 0.0; // h(t) = rate * t + flare * t^2 before touchdown (t < 0)
    double noiseFt = 0.0;      // uniform +- on the height
    double peakG = 1.3;        // reached 0.3 s after touchdown
    double lateG = 0.0;        // a higher G 2.5 s after touchdown, outside the window (0: none)
    double simulatorFpm = 0.0;
    double heading = 172.0;
    double track = 175.0;
    double groundSpeedKt = 132.0;
    struct BounceShape
    {
        double peakFt;
        double rateFpm; // descent back to the ground, linear
    };
    std::vector<BounceShape> bounces;
};

constexpr double kTouchdownTime = 1000.0;
constexpr double kGroundHeightFt = 4.5; // what the simulator reads on the wheels

std::vector<LandingSample> generate(const Series& s)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-s.noiseFt, s.noiseFt);
    std::vector<LandingSample> out;
    const double step = 1.0 / s.hz;
    const auto sample = [&](double t, double height, bool onGround, double g) {
        LandingSample x;
        x.simTime = t;
        x.utcMs = static_cast<qint64>(t * 1000);
        x.onGround = onGround;
        x.heightAboveGroundFt = height + (s.noiseFt > 0 ? noise(random) : 0.0);
        // The frame's own vertical speed is noise the analysis must not rely on.
        x.verticalSpeedFpm = s.rateFpm + 150.0 * std::sin(t * 40.0);
        x.gForce = g;
        x.groundSpeedKt = s.groundSpeedKt;
        x.trueHeading = s.heading;
        x.groundTrack = s.track;
        x.touchdownNormalVelocityFpm = onGround ? s.simulatorFpm : 0.0;
        out.push_back(x);
    };
    // Five seconds of approach, the last sample just before the touchdown.
    const int approach = static_cast<int>(5 * s.hz);
    for (int i = approach; i >= 1; --i) {
        const double dt = -i * step;
        sample(kTouchdownTime + dt,
               kGroundHeightFt + s.rateFpm / 60.0 * dt + s.flareFtPerS2 * dt * dt, false, 1.0);
    }
    double t = kTouchdownTime;
    const auto roll = [&](double seconds, double gAfter) {
        const double from = t;
        for (; t < from + seconds - 1e-9; t += step) {
            const double since = t - kTouchdownTime;
            double g = 1.0;
            if (std::abs(since - 0.3) < step / 2) {
                g = s.peakG;
            } else if (s.lateG > 0 && std::abs(since - 2.5) < step / 2) {
                g = s.lateG;
            } else if (since < 0.6) {
                g = gAfter;
            }
            sample(t, kGroundHeightFt, true, g);
        }
    };
    roll(0.5, 1.1);
    for (const auto& b : s.bounces) {
        // Up at 4 ft/s to the peak, then down at the bounce's own rate.
        const double up = b.peakFt / 4.0;
        const double down = b.peakFt / (-b.rateFpm / 60.0);
        const double from = t;
        for (; t < from + up + down - 1e-9; t += step) {
            const double since = t - from;
            const double h = since < up ? since * 4.0 : b.peakFt + b.rateFpm / 60.0 * (since - up);
            sample(t, kGroundHeightFt + h, false, 1.0);
        }
        roll(0.5, 1.0);
    }
    roll(4.0, 1.0);
    return out;
}

// The least-squares slope of a quadratic sampled at `times` is its derivative at their mean.
double flareRateFpm(const Series& s, const std::vector<LandingSample>& samples)
{
    double sum = 0;
    int n = 0;
    for (const auto& x : samples) {
        if (!x.onGround && x.simTime >= kTouchdownTime - 1.0 && x.simTime < kTouchdownTime) {
            sum += x.simTime - kTouchdownTime;
            ++n;
        }
    }
    const double meanT = sum / n;
    return (s.rateFpm / 60.0 + 2 * s.flareFtPerS2 * meanT) * 60.0;
}

// Spherical geometry written for the test (not the tangent plane the program uses).
constexpr double kR = 6378137.0;
constexpr double kRad = 3.14159265358979323846 / 180.0;

void destination(double lat, double lon, double bearingDeg, double metres, double& outLat,
                 double& outLon)
{
    const double d = metres / kR, b = bearingDeg * kRad, p1 = lat * kRad, l1 = lon * kRad;
    const double p2 =
        std::asin(std::sin(p1) * std::cos(d) + std::cos(p1) * std::sin(d) * std::cos(b));
    const double l2 = l1 + std::atan2(std::sin(b) * std::sin(d) * std::cos(p1),
                                      std::cos(d) - std::sin(p1) * std::sin(p2));
    outLat = p2 / kRad;
    outLon = l2 / kRad;
}

// Along-track and cross-track distances (m) of a point from the great circle leaving
// (lat, lon) on `bearingDeg`; cross-track positive to the right.
void alongAcross(double lat, double lon, double bearingDeg, double pLat, double pLon, double& along,
                 double& across)
{
    const double p1 = lat * kRad, p2 = pLat * kRad, dl = (pLon - lon) * kRad;
    const double d13 =
        std::acos(std::sin(p1) * std::sin(p2) + std::cos(p1) * std::cos(p2) * std::cos(dl));
    const double b13 =
        std::atan2(std::sin(dl) * std::cos(p2),
                   std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl));
    const double dxt = std::asin(std::sin(d13) * std::sin(b13 - bearingDeg * kRad));
    const double dat = std::acos(std::cos(d13) / std::cos(dxt));
    across = dxt * kR;
    along = (std::cos(b13 - bearingDeg * kRad) < 0 ? -dat : dat) * kR;
}

} // namespace

Q_DECLARE_METATYPE(Series)
Q_DECLARE_METATYPE(Landing)

class TestLanding : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void figures_data();
    void figures();
    void notALanding();
    void runway_data();
    void runway();
    void databaseWithoutRunwayEnds();
    void report_data();
    void report();

private:
    QTemporaryDir m_dir;
    QString m_airports;
};

void TestLanding::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_airports = skelvane::testing::buildFixtureAirportDb(m_dir.path());
}

void TestLanding::figures_data()
{
    QTest::addColumn<Series>("series");
    QTest::addColumn<double>("rateTolerance");
    const auto row = [](const char* name, Series s, double tolerance) {
        QTest::newRow(name) << s << tolerance;
    };
    Series firm;
    firm.rateFpm = -300;
    firm.peakG = 1.45;
    row("firm, exact heights", firm, 0.5);

    Series smooth;
    smooth.rateFpm = -142;
    smooth.noiseFt = 0.1;
    smooth.peakG = 1.21;
    smooth.simulatorFpm = 156; // latched, of another size than ours
    row("smooth, noisy heights", smooth, 10);

    Series sixty = smooth;
    sixty.hz = 60;
    sixty.rateFpm = -95;
    row("sixty frames a second", sixty, 10);

    Series flare;
    flare.rateFpm = -120;
    flare.flareFtPerS2 = 1.5; // sinking faster a second before, rounding out
    flare.noiseFt = 0.1;
    row("flared, fitted over the last second", flare, 10);

    Series late = firm;
    late.rateFpm = -180;
    late.peakG = 1.3;
    late.lateG = 1.9; // 2.5 s after: not this landing's peak
    row("later G outside the window", late, 0.5);

    Series bounce;
    bounce.rateFpm = -420;
    bounce.noiseFt = 0.05;
    bounce.peakG = 1.8;
    bounce.bounces = {{3.0, -150}};
    row("one bounce", bounce, 10);

    Series two = bounce;
    two.bounces = {{4.0, -240}, {1.5, -90}};
    two.heading = 178;
    two.track = 171;
    row("two bounces, crabbed", two, 10);

    Series small = bounce;
    small.bounces = {{0.6, -60}}; // below the bounce height: not counted
    row("hop too small to count", small, 10);
}

void TestLanding::figures()
{
    QFETCH(Series, series);
    QFETCH(double, rateTolerance);
    const auto samples = generate(series);
    const auto landing = analyseLanding(samples);
    QVERIFY(landing.has_value());
    const double expectedRate =
        series.flareFtPerS2 == 0.0 ? series.rateFpm : flareRateFpm(series, samples);
    QVERIFY2(std::abs(landing->rateFpm - expectedRate) <= rateTolerance,
             qPrintable(QStringLiteral("%1 against %2").arg(landing->rateFpm).arg(expectedRate)));
    QCOMPARE(landing->simTime, kTouchdownTime);
    QCOMPARE(landing->simulatorRateFpm.has_value(), series.simulatorFpm != 0.0);
    if (landing->simulatorRateFpm) {
        QCOMPARE(*landing->simulatorRateFpm, -series.simulatorFpm);
    }
    QVERIFY(std::abs(landing->peakG - series.peakG) < 0.05);
    QCOMPARE(landing->groundSpeedKt, series.groundSpeedKt);
    QVERIFY(std::abs(landing->crabAngleDeg - (series.heading - series.track)) < 1e-9);

    std::vector<Series::BounceShape> counted;
    for (const auto& b : series.bounces) {
        if (b.peakFt > kBounceHeightFt) {
            counted.push_back(b);
        }
    }
    QCOMPARE(landing->bounces.size(), counted.size());
    for (std::size_t i = 0; i < counted.size(); ++i) {
        QVERIFY2(std::abs(landing->bounces[i].rateFpm - counted[i].rateFpm) <= rateTolerance,
                 qPrintable(QStringLiteral("bounce %1: %2 against %3")
                                .arg(i)
                                .arg(landing->bounces[i].rateFpm)
                                .arg(counted[i].rateFpm)));
        QVERIFY(std::abs(landing->bounces[i].peakHeightFt - counted[i].peakFt) < 0.3);
    }
}

void TestLanding::notALanding()
{
    Series s;
    auto samples = generate(s);
    // Only the roll-out: never airborne before the ground.
    std::vector<LandingSample> rolling;
    for (const auto& x : samples) {
        if (x.onGround) {
            rolling.push_back(x);
        }
    }
    QVERIFY(!analyseLanding(rolling));
    // One airborne sample in the last second is no slope.
    std::vector<LandingSample> sparse{samples.front(), samples[samples.size() / 2]};
    sparse.front().simTime = kTouchdownTime - 3;
    QVERIFY(!analyseLanding(sparse));
    QVERIFY(!analyseLanding({}));
}

void TestLanding::runway_data()
{
    QTest::addColumn<double>("fromLat");
    QTest::addColumn<double>("fromLon");
    QTest::addColumn<double>("bearing"); // the end's heading, which the touchdown is put along
    QTest::addColumn<double>("alongM");
    QTest::addColumn<double>("rightM");
    QTest::addColumn<double>("track");
    QTest::addColumn<QString>("runway"); // "" when none fits
    QTest::addColumn<double>("displacedM");
    // LFLL 35R and 35L: parallel runways 340 m apart; the nearest centre line wins.
    QTest::newRow("LFLL 35R") << 45.71099853515625 << 5.094779968261719 << 355.0 << 412.0 << 3.0
                              << 356.0 << "LFLL 35R" << 0.0;
    QTest::newRow("LFLL 35L, left of the line") << 45.71070098876953 << 5.0903000831604 << 355.0
                                                << 650.0 << -12.0 << 352.0 << "LFLL 35L" << 0.0;
    // LFLY 16: the threshold is displaced 984 ft past the end.
    QTest::newRow("LFLY 16 displaced") << 45.73500061035156 << 4.940929889678955 << 163.0 << 520.0
                                       << 1.5 << 163.0 << "LFLY 16" << 984 * 0.3048;
    // Short of the end by 100 m still belongs to the runway (negative distance).
    QTest::newRow("LFLS 27 short") << 45.36289978027344 << 5.348840236663818 << 270.0 << -100.0
                                   << 0.0 << 270.0 << "LFLS 27" << 0.0;
    // Rolling across the runway, or far to the side: no runway.
    QTest::newRow("crossing") << 45.71099853515625 << 5.094779968261719 << 355.0 << 400.0 << 0.0
                              << 85.0 << "" << 0.0;
    QTest::newRow("one km aside") << 45.71099853515625 << 5.094779968261719 << 355.0 << 400.0
                                  << 1000.0 << 355.0 << "" << 0.0;
}

void TestLanding::runway()
{
    QFETCH(double, fromLat);
    QFETCH(double, fromLon);
    QFETCH(double, bearing);
    QFETCH(double, alongM);
    QFETCH(double, rightM);
    QFETCH(double, track);
    QFETCH(QString, runway);
    QFETCH(double, displacedM);
    double aLat = 0, aLon = 0, pLat = 0, pLon = 0;
    destination(fromLat, fromLon, bearing, alongM, aLat, aLon);
    destination(aLat, aLon, bearing + 90, rightM, pLat, pLon);

    const AirportLookup lookup(m_airports);
    Landing landing;
    landing.latitude = pLat;
    landing.longitude = pLon;
    landing.trackDeg = track;
    const bool placed = placeOnRunway(landing, lookup.runwayEndsNear(pLat, pLon));
    QCOMPARE(placed, !runway.isEmpty());
    if (!placed) {
        QVERIFY(landing.runway.isEmpty());
        return;
    }
    QCOMPARE(landing.airportIcao + QLatin1Char(' ') + landing.runway, runway);
    double along = 0, across = 0;
    alongAcross(fromLat, fromLon, bearing, pLat, pLon, along, across);
    QVERIFY2(std::abs(*landing.distancePastThresholdM - (along - displacedM)) < 0.5,
             qPrintable(QStringLiteral("%1 against %2")
                            .arg(*landing.distancePastThresholdM)
                            .arg(along - displacedM)));
    QVERIFY2(
        std::abs(*landing.centreLineOffsetM - across) < 0.5,
        qPrintable(QStringLiteral("%1 against %2").arg(*landing.centreLineOffsetM).arg(across)));
    // The spherical figures are the construction's within a metre.
    QVERIFY(std::abs(along - alongM) < 1.0 && std::abs(across - rightM) < 1.0);
}

void TestLanding::databaseWithoutRunwayEnds()
{
    const QString copy = m_dir.filePath(QStringLiteral("no-ends.db"));
    QVERIFY(QFile::copy(m_airports, copy));
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("drop"));
        db.setDatabaseName(copy);
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("DROP TABLE runway_end")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("drop"));
    const AirportLookup lookup(copy);
    QVERIFY(lookup.runwayEndsNear(45.711, 5.0948).empty());
    // The airports still answer: LFLL's reference point is 1.7 km from its 35R end.
    QCOMPARE(lookup.nearestAirport(45.711, 5.0948).value_or(QString()), QStringLiteral("LFLL"));
    QVERIFY(!lookup.nearestAirport(45.5, 5.6).has_value());
    // A missing file answers nothing, without failing.
    const AirportLookup missing(m_dir.filePath(QStringLiteral("none/p3d_data.db")));
    QVERIFY(!missing.nearestAirport(45.711, 5.0948).has_value());
}

void TestLanding::report_data()
{
    QTest::addColumn<Landing>("landing");
    QTest::addColumn<QString>("text");
    Landing l;
    l.airportIcao = QStringLiteral("LFLL");
    l.runway = QStringLiteral("35R");
    l.rateFpm = -142.3;
    l.simulatorRateFpm = -156;
    l.peakG = 1.214;
    l.bounces = {{2.0, -60, 0}};
    l.distancePastThresholdM = 411.6;
    l.centreLineOffsetM = 3.2;
    QTest::newRow("the issue's example")
        << l
        << QStringLiteral("Atterrissage LFLL 35R : -142 ft/min (simulateur -156), 1,21 G, 1 "
                          "rebond, 412 m après le seuil, 3 m à droite de l'axe");
    Landing left = l;
    left.bounces.push_back(left.bounces.front());
    left.distancePastThresholdM = -40;
    left.centreLineOffsetM = -7.6;
    QTest::newRow("short, left, two bounces")
        << left
        << QStringLiteral("Atterrissage LFLL 35R : -142 ft/min (simulateur -156), 1,21 G, 2 "
                          "rebonds, 40 m avant le seuil, 8 m à gauche de l'axe");
    Landing nowhere;
    nowhere.rateFpm = -88;
    nowhere.peakG = 1.1;
    QTest::newRow("no runway, no simulator value")
        << nowhere << QStringLiteral("Atterrissage : -88 ft/min, 1,10 G, 0 rebond");
}

void TestLanding::report()
{
    QFETCH(Landing, landing);
    QFETCH(QString, text);
    QCOMPARE(landingReport(landing), text);
}

QTEST_GUILESS_MAIN(TestLanding)
#include "tst_landing.moc"

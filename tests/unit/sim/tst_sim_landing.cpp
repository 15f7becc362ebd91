// The emulator's landing script, sampled as the client samples it (30 frames a sim second):
// the figures the script promises (sink over the last second, the latched value, the G peak,
// the bounces, the stop, the touchdown point) read back from the samples by independent sums,
// the scripts it refuses, and the runway found in the real airport data.
#include "LandingFlight.h"
#include "RunwayLookup.h"
#include "Scenario.h"

#include "skelvane/core/Geo.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace skelvane;
using namespace skelvane::sim;

namespace {

constexpr double kFrame = 1.0 / 30.0;
const RunwayEnd kRunway{45.7110, 5.0948, 355.0, 821.0};

struct Script
{
    double sinkFpm;
    double peakG;
    double floatS;
    std::vector<double> bounces;
};

// The height lost over the last second before the first contact, per minute, as a least
// squares slope through the frames of that second.
double sinkOverLastSecond(const LandingFlight& f)
{
    const double contact = f.firstContactT();
    double st = 0, sh = 0, stt = 0, sth = 0, n = 0;
    for (double t = contact - 1.0; t < contact; t += kFrame / 4) {
        const double h = f.at(t).heightFt;
        st += t;
        sh += h;
        stt += t * t;
        sth += t * h;
        n += 1;
    }
    return -(n * sth - st * sh) / (n * stt - st * st) * 60.0;
}

} // namespace

Q_DECLARE_METATYPE(Script)

class TestSimLanding : public QObject
{
    Q_OBJECT
private slots:
    void scriptedFigures_data();
    void scriptedFigures();
    void refusedScripts_data();
    void refusedScripts();
    void runwayOfTheAirportData();
};

void TestSimLanding::scriptedFigures_data()
{
    QTest::addColumn<Script>("script");
    QTest::newRow("flare, firm") << Script{240, 1.45, 0, {}};
    QTest::newRow("flare, soft, one bounce") << Script{150, 1.3, 0, {3}};
    QTest::newRow("float, two bounces") << Script{120, 1.2, 3, {5, 2}};
}

void TestSimLanding::scriptedFigures()
{
    QFETCH(Script, script);
    LandingScript s;
    s.airport = "LFLL";
    s.runway = "35R";
    s.sinkRateFpm = script.sinkFpm;
    s.peakG = script.peakG;
    s.floatSeconds = script.floatS;
    s.bounceHeightsFt = script.bounces;
    s.touchdownDistanceM = 450;
    s.centreLineOffsetM = -4;
    const auto made = LandingFlight::make(s, kRunway, 320, 12);
    QVERIFY2(made.ok(), made.ok() ? "" : made.error().c_str());
    const LandingFlight& f = made.value();

    // Frames from the start to past the stop: the height follows the vertical speed
    // (trapezoids), the flag flips once per contact and once per lift-off.
    const double end = f.stopT() + s.enginesOffAfterS + 2.0;
    LandingState previous = f.at(0);
    QCOMPARE(previous.heightFt, s.startHeightFt);
    double integrated = previous.heightFt;
    double worst = 0;
    int contacts = 0;
    double peakG = 0;
    std::vector<double> latched;
    for (double t = kFrame; t < end; t += kFrame) {
        const LandingState now = f.at(t);
        integrated += (now.verticalSpeedFpm + previous.verticalSpeedFpm) / 2.0 / 60.0 * kFrame;
        if (now.onGround) {
            integrated = 0.0; // the wheels hold it there
        }
        worst = std::max(worst, std::abs(integrated - now.heightFt));
        if (now.onGround && !previous.onGround) {
            ++contacts;
            latched.push_back(now.touchdownNormalVelocityFpm);
        }
        if (contacts == 1 && t < f.firstContactT() + 2.0) {
            peakG = std::max(peakG, now.gForce);
        }
        previous = now;
    }
    // Exact but for the frame in which a bounce lifts off (half a frame of its climb).
    QVERIFY2(worst < 0.3, qPrintable(QString::number(worst)));
    QCOMPARE(contacts, int(1 + script.bounces.size()));

    // The sink the script asked for, and the simulator's latched value beside it: softer after
    // a flare, harder after a float (twice the sink less the float's rate).
    QVERIFY(std::abs(sinkOverLastSecond(f) - script.sinkFpm) < 1.0);
    if (script.floatS > 0) {
        QVERIFY(std::abs(-latched[0] - (2 * script.sinkFpm - s.floatSinkFpm)) < 1e-6);
    } else {
        QVERIFY(-latched[0] < script.sinkFpm - 20);
    }
    // A bounce of height h comes down at the speed it left: sqrt(2 x 8 ft/s² x h).
    for (std::size_t i = 0; i < script.bounces.size(); ++i) {
        QVERIFY(std::abs(-latched[i + 1] - 60.0 * std::sqrt(16.0 * script.bounces[i])) < 1e-6);
    }
    QVERIFY(std::abs(peakG - script.peakG) < 0.01);

    // Stopped on the axis, engines cut later; the touchdown point where the script put it.
    QCOMPARE(f.at(f.stopT() + 1).groundSpeedKts, 0.0);
    QVERIFY(f.at(f.stopT() + 1).enginesRunning);
    QVERIFY(!f.at(end).enginesRunning);
    // Along and across the axis by a flat projection around the threshold: 450 m past it,
    // 4 m to the left.
    const LandingState down = f.at(f.firstContactT());
    const double rad = M_PI / 180.0;
    const double north = (down.lat - kRunway.lat) * 111195.0;
    const double east = (down.lon - kRunway.lon) * 111195.0 * std::cos(kRunway.lat * rad);
    const double along = east * std::sin(355.0 * rad) + north * std::cos(355.0 * rad);
    const double right = east * std::sin(85.0 * rad) + north * std::cos(85.0 * rad);
    QVERIFY2(std::abs(along - 450.0) < 1.0, qPrintable(QString::number(along)));
    QVERIFY2(std::abs(right + 4.0) < 0.5, qPrintable(QString::number(right)));
    // Crabbed into the wind from 320 until the nose is down, then along the track.
    QVERIFY(f.at(f.firstContactT() - 0.1).headingTrue < 355.0 - 1.0);
    QCOMPARE(f.at(f.firstContactT() + 1.5).headingTrue, 355.0);
}

void TestSimLanding::refusedScripts_data()
{
    QTest::addColumn<QByteArray>("landing");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no runway") << QByteArray(
                                      R"({"airport": "LFLL", "sinkRateFpm": 100, "peakG": 1.2})")
                               << "airport and a runway";
    QTest::newRow("no sink rate") << QByteArray(
                                         R"({"airport": "LFLL", "runway": "35R", "peakG": 1.2})")
                                  << "sinkRateFpm";
    QTest::newRow("sinking faster than the glide")
        << QByteArray(R"({"airport": "LFLL", "runway": "35R", "sinkRateFpm": 900, "peakG": 1.2})")
        << "below the glide";
    QTest::newRow("a flare too short for it")
        << QByteArray(
               R"({"airport": "LFLL", "runway": "35R", "sinkRateFpm": 100, "peakG": 1.2, "flareHeightFt": 3})")
        << "flare is too short";
    QTest::newRow("a float longer than the flare's height")
        << QByteArray(
               R"({"airport": "LFLL", "runway": "35R", "sinkRateFpm": 100, "peakG": 1.2, "floatSeconds": 40})")
        << "do not fit";
    QTest::newRow("a bounce of nothing")
        << QByteArray(
               R"({"airport": "LFLL", "runway": "35R", "sinkRateFpm": 100, "peakG": 1.2, "bounceHeightsFt": [0]})")
        << "bounce height";
}

void TestSimLanding::refusedScripts()
{
    QFETCH(QByteArray, landing);
    QFETCH(QString, reason);
    const QByteArray json = R"({"user": {"route": [{"ident": "LFLL", "lat": 45.7, "lon": 5.1}],
                                "landing": )" +
                            landing + "}}";
    auto scenario = parseScenario(json);
    QString error;
    if (!scenario) {
        error = QString::fromStdString(scenario.error());
    } else {
        auto flight = LandingFlight::make(*scenario.value().user.landing, kRunway, 0, 0);
        QVERIFY(!flight);
        error = QString::fromStdString(flight.error());
    }
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void TestSimLanding::runwayOfTheAirportData()
{
    // The program's database keeps the runway ends as the published data give them: 35R's
    // threshold is its end's position (the source's own figures for LFLL 35R).
    const QString world = qEnvironmentVariable("SKELVANE_WORLD_DB");
    QVERIFY2(QFile::exists(world), "SKELVANE_WORLD_DB must name the built airport database");
    const auto end = findRunwayEnd(world, "lfll", "35R");
    QVERIFY2(end.ok(), end.ok() ? "" : end.error().c_str());
    QVERIFY(std::abs(end.value().end.lat - 45.7109985) < 1e-6);
    QVERIFY(std::abs(end.value().end.lon - 5.09477996) < 1e-6);
    QCOMPARE(end.value().end.headingTrue, 355.0);
    QCOMPARE(end.value().end.elevationFt, 821.0);
    QVERIFY(!findRunwayEnd(world, "LFLL", "27"));
    QVERIFY(!findRunwayEnd(world, "LFLL", "35X"));
    QVERIFY(!findRunwayEnd(world, "LFLL'; DROP TABLE runway_end; --", "35R"));

    // A database from before the runway ends has a heading and a length per runway: the
    // threshold is half the length back from the airport's reference point, on the landing
    // heading.
    QTemporaryDir dir;
    const QString old = dir.filePath(u"p3d_data.db"_qs);
    QVERIFY(QFile::copy(world, old));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, u"old"_qs);
        db.setDatabaseName(old);
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(u"DROP TABLE runway_end"_qs));
        db.close();
    }
    QSqlDatabase::removeDatabase(u"old"_qs);
    const auto computed = findRunwayEnd(old, "LFLL", "35R");
    QVERIFY2(computed.ok(), computed.ok() ? "" : computed.error().c_str());
    QCOMPARE(computed.value().end.headingTrue, 355.0);
    QVERIFY(QString::fromStdString(computed.value().how).contains(u"reference point"_qs));
    const double fromReferenceM =
        core::distanceKm(45.725996, 5.090139, computed.value().end.lat, computed.value().end.lon) *
        1000.0;
    QVERIFY2(std::abs(fromReferenceM - 13124 * 0.3048 / 2) < 50.0,
             qPrintable(QString::number(fromReferenceM)));
    QVERIFY(computed.value().end.lat < 45.725996); // south of it, landing northwards
    QVERIFY(!findRunwayEnd(QStringLiteral("/nonexistent/p3d_data.db"), "LFLL", "35R"));
}

QTEST_GUILESS_MAIN(TestSimLanding)
#include "tst_sim_landing.moc"

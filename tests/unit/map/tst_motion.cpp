// Dead reckoning between reports, the flown trail's thinning and age limit, and the TCAS tags
// of traffic labels.
#include "skelvane/core/Geo.h"
#include "skelvane/map/Map.h"
#include "skelvane/map/MotionModel.h"
#include "skelvane/map/TcasLabels.h"
#include "skelvane/map/Trail.h"

#include <QtTest>

#include <cmath>
#include <numbers>

using namespace skelvane;
using namespace std::chrono_literals;

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
const core::TimePoint kT0{std::chrono::hours(24 * 365 * 50)};

// Where `metres` along `trackDeg` from `from` lies on the sphere (the reference the flat world
// step of the motion model must agree with over a couple of seconds).
core::GeoPoint destination(core::GeoPoint from, double trackDeg, double metres)
{
    const double d = metres / core::kEarthRadiusM;
    const double phi1 = from.lat * kDeg;
    const double lambda1 = from.lon * kDeg;
    const double theta = trackDeg * kDeg;
    const double phi2 =
        std::asin(std::sin(phi1) * std::cos(d) + std::cos(phi1) * std::sin(d) * std::cos(theta));
    const double lambda2 = lambda1 + std::atan2(std::sin(theta) * std::sin(d) * std::cos(phi1),
                                                std::cos(d) - std::sin(phi1) * std::sin(phi2));
    return {phi2 / kDeg, std::remainder(lambda2 / kDeg, 360.0)};
}

double metresBetween(core::GeoPoint a, core::GeoPoint b)
{
    return core::distanceKm(a.lat, a.lon, b.lat, b.lon) * 1000.0;
}

constexpr double kKnot = 1852.0 / 3600.0;

} // namespace

class TestMotion : public QObject
{
    Q_OBJECT
private slots:
    void deadReckoningBetweenReports_data();
    void deadReckoningBetweenReports();
    void noOvershootAndSnapToEachReport();
    void stoppedOffAndStaleMarkersStayPut();
    void trailThinning_data();
    void trailThinning();
    void trailAgeLimitAndClear();
    void trailBandsAndAntimeridian();
    void tcasTags_data();
    void tcasTags();
    void tcasLevelsFollowHandles();
};

void TestMotion::deadReckoningBetweenReports_data()
{
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    QTest::addColumn<double>("knots");
    QTest::addColumn<double>("track");
    QTest::newRow("airliner eastbound over Lyon") << 45.72 << 5.08 << 450.0 << 90.0;
    QTest::newRow("northbound over the equator") << 0.0 << -30.0 << 250.0 << 0.0;
    QTest::newRow("south-west far north") << 70.5 << 25.0 << 300.0 << 225.0;
    QTest::newRow("across the 180th meridian") << -17.8 << 179.9995 << 480.0 << 80.0;
    QTest::newRow("slow taxi") << 43.44 << 5.22 << 12.0 << 317.0;
}

void TestMotion::deadReckoningBetweenReports()
{
    QFETCH(double, lat);
    QFETCH(double, lon);
    QFETCH(double, knots);
    QFETCH(double, track);
    map::Map model;
    const core::MarkerHandle h = model.addMarker(lat, lon);
    map::MotionModel motion;
    const core::GeoPoint reported{lat, lon};
    motion.report(h, reported, knots, track, kT0);
    QCOMPARE(motion.positionAt(h, reported, kT0), reported);
    for (const auto& [elapsed, name] : {std::pair{250ms, "a quarter"}, std::pair{500ms, "a half"},
                                        std::pair{1000ms, "a whole second"}}) {
        const double seconds = std::chrono::duration<double>(elapsed).count();
        const core::GeoPoint drawn = motion.positionAt(h, reported, kT0 + elapsed);
        const core::GeoPoint expected = destination(reported, track, knots * kKnot * seconds);
        // Within 5 cm of the great-circle point: far below a pixel at any zoom the map has.
        const double error = metresBetween(drawn, expected);
        QVERIFY2(error < 0.05, qPrintable(QStringLiteral("%1: %2 m off").arg(name).arg(error)));
        QVERIFY(motion.drawn(h, reported, kT0 + elapsed).moving);
    }
}

void TestMotion::noOvershootAndSnapToEachReport()
{
    map::Map model;
    const core::MarkerHandle h = model.addMarker(45.0, 5.0);
    map::MotionModel motion;
    const core::GeoPoint first{45.0, 5.0};
    motion.report(h, first, 360.0, 90.0, kT0); // 185.2 m/s
    const double perSecond = 360.0 * kKnot;

    // A late report: carried two seconds of travel at most, then it waits.
    const core::GeoPoint at2 = motion.positionAt(h, first, kT0 + 2s);
    QVERIFY(std::abs(metresBetween(first, at2) - 2 * perSecond) < 0.05);
    QCOMPARE(motion.positionAt(h, first, kT0 + 2500ms), at2);
    QCOMPARE(motion.positionAt(h, first, kT0 + 1h), at2);
    QVERIFY(!motion.drawn(h, first, kT0 + 2s).moving);
    QVERIFY(motion.drawn(h, first, kT0 + 1999ms).moving);

    // The aircraft slowed: its next report lies behind the drawn point, and the marker lands
    // on the report (a jump back), not beyond it.
    const core::GeoPoint second = destination(first, 90.0, 120.0);
    model.setPosition(h, second.lat, second.lon);
    motion.report(h, second, 200.0, 90.0, kT0 + 1s);
    QCOMPARE(motion.positionAt(h, second, kT0 + 1s), second);
    const core::GeoPoint later = motion.positionAt(h, second, kT0 + 1500ms);
    QVERIFY(std::abs(metresBetween(second, later) - 0.5 * 200.0 * kKnot) < 0.05);

    // A clock that steps back leaves the marker on its report.
    QCOMPARE(motion.positionAt(h, second, kT0), second);
}

void TestMotion::stoppedOffAndStaleMarkersStayPut()
{
    map::Map model;
    const core::MarkerHandle parked = model.addMarker(45.0, 5.0);
    const core::MarkerHandle flying = model.addMarker(46.0, 6.0);
    map::MotionModel motion;
    const core::GeoPoint p{45.0, 5.0};
    const core::GeoPoint q{46.0, 6.0};
    motion.report(parked, p, 0.0, 90.0, kT0);
    motion.report(flying, q, 300.0, 10.0, kT0);
    QVERIFY(!motion.drawn(parked, p, kT0 + 500ms).moving);
    QCOMPARE(motion.positionAt(parked, p, kT0 + 500ms), p);

    // Unreadable speed or track: no motion rather than a marker flung anywhere.
    const core::MarkerHandle odd = model.addMarker(44.0, 4.0);
    motion.report(odd, {44.0, 4.0}, std::nan(""), 10.0, kT0);
    QVERIFY(!motion.drawn(odd, {44.0, 4.0}, kT0 + 500ms).moving);
    motion.report(odd, {44.0, 4.0}, 250.0, std::numeric_limits<double>::infinity(), kT0);
    QCOMPARE(motion.positionAt(odd, {44.0, 4.0}, kT0 + 500ms), (core::GeoPoint{44.0, 4.0}));

    // Moved by someone else than a report: drawn where the model has it.
    const core::GeoPoint elsewhere{46.5, 6.5};
    QCOMPARE(motion.positionAt(flying, elsewhere, kT0 + 500ms), elsewhere);
    QVERIFY(!motion.drawn(flying, elsewhere, kT0 + 500ms).moving);

    // A removed marker whose slot was taken again: the new one has no motion.
    model.remove(flying);
    const core::MarkerHandle reused = model.addMarker(46.0, 6.0);
    QCOMPARE(reused.index, flying.index);
    QVERIFY(!motion.drawn(reused, q, kT0 + 500ms).moving);

    // Switched off: every marker at its report, and a report while off is not kept; on again,
    // nothing from before (a record older than the marker's last report would carry it off),
    // and the next report moves it.
    const core::MarkerHandle again = model.addMarker(47.0, 7.0);
    motion.report(again, {47.0, 7.0}, 300.0, 10.0, kT0);
    motion.setEnabled(false);
    QCOMPARE(motion.positionAt(again, {47.0, 7.0}, kT0 + 500ms), (core::GeoPoint{47.0, 7.0}));
    QVERIFY(!motion.drawn(again, {47.0, 7.0}, kT0 + 500ms).moving);
    motion.report(again, {47.1, 7.0}, 300.0, 10.0, kT0 + 1s);
    motion.setEnabled(true);
    QVERIFY(!motion.drawn(again, {47.0, 7.0}, kT0 + 1500ms).moving);
    QVERIFY(!motion.drawn(again, {47.1, 7.0}, kT0 + 1500ms).moving);
    motion.report(again, {47.2, 7.0}, 300.0, 10.0, kT0 + 2s);
    QVERIFY(motion.drawn(again, {47.2, 7.0}, kT0 + 2500ms).moving);
    motion.forget(again);
    QVERIFY(!motion.drawn(again, {47.2, 7.0}, kT0 + 2500ms).moving);
}

void TestMotion::trailThinning_data()
{
    QTest::addColumn<double>("metres");
    QTest::addColumn<double>("fromTrack");
    QTest::addColumn<double>("toTrack");
    QTest::addColumn<bool>("kept");
    QTest::newRow("40 m straight on") << 40.0 << 90.0 << 90.0 << false;
    QTest::newRow("49 m, turned 1.9 degrees") << 49.0 << 90.0 << 91.9 << false;
    QTest::newRow("51 m straight on") << 51.0 << 90.0 << 90.0 << true;
    QTest::newRow("standing, turned 2.5 degrees") << 0.0 << 90.0 << 92.5 << true;
    QTest::newRow("10 m, turned 3 degrees left") << 10.0 << 90.0 << 87.0 << true;
    QTest::newRow("across north, 1.5 degrees") << 10.0 << 359.5 << 1.0 << false;
    QTest::newRow("across north, 3 degrees") << 10.0 << 358.5 << 1.5 << true;
    QTest::newRow("heading unreadable, 30 m") << 30.0 << 90.0 << std::nan("") << false;
}

void TestMotion::trailThinning()
{
    QFETCH(double, metres);
    QFETCH(double, fromTrack);
    QFETCH(double, toTrack);
    QFETCH(bool, kept);
    map::Trail trail;
    const core::GeoPoint start{45.72, 5.08};
    QVERIFY(trail.add(start, 3000, fromTrack, kT0));
    const std::uint64_t revision = trail.revision();
    QCOMPARE(trail.add(destination(start, 90.0, metres), 3000, toTrack, kT0 + 1s), kept);
    QCOMPARE(trail.points().size(), std::size_t(kept ? 2 : 1));
    QCOMPARE(trail.revision() != revision, kept);

    // Small steps add up: measured from the last point kept, not from the last report.
    map::Trail creeping;
    core::GeoPoint at = start;
    int keptCount = 0;
    for (int i = 0; i < 10; ++i) {
        at = destination(at, 0.0, 20.0);
        keptCount += creeping.add(at, 3000, 0.0, kT0 + std::chrono::seconds(i)) ? 1 : 0;
    }
    // 20 m steps: the first report, then one every third step (60 m > 50 m).
    QCOMPARE(keptCount, 4);
}

void TestMotion::trailAgeLimitAndClear()
{
    map::Trail trail;
    core::GeoPoint at{45.0, 5.0};
    // One point a minute for thirteen hours.
    for (int minute = 0; minute <= 13 * 60; ++minute) {
        at = destination(at, 45.0, 500.0);
        QVERIFY(trail.add(at, 8000, 45.0, kT0 + std::chrono::minutes(minute)));
    }
    const auto& points = trail.points();
    QCOMPARE(points.back().at, kT0 + 13h);
    // Aged out a few minutes at a time: never older than twelve hours, never more than the
    // trimming step short of them.
    QVERIFY(points.back().at - points.front().at <= map::Trail::kMaxAge);
    QVERIFY(points.back().at - points.front().at >= map::Trail::kMaxAge - map::Trail::kTrimStep);
    // Ageing out takes points away (the drawn trail starts over), five minutes' worth at a time:
    // from just after a trim, the next five minutes add only and the sixth trims again.
    std::uint64_t epoch = trail.epoch();
    QVERIFY(epoch > 0);
    core::TimePoint now = kT0 + 13h;
    const auto nextMinute = [&] {
        now += 1min;
        at = destination(at, 45.0, 500.0);
        return trail.add(at, 8000, 45.0, now);
    };
    while (trail.epoch() == epoch && now < kT0 + 13h + 10min) {
        QVERIFY(nextMinute());
    }
    QVERIFY2(trail.epoch() > epoch, "no trim within ten minutes of one-a-minute points");
    epoch = trail.epoch();
    QCOMPARE(points.front().at, now - 12h + 5min);
    for (int minute = 1; minute <= 5; ++minute) {
        QVERIFY(nextMinute());
        QCOMPARE(trail.epoch(), epoch);
    }
    QVERIFY(nextMinute());
    QVERIFY(trail.epoch() > epoch);
    trail.clear();
    QVERIFY(trail.points().empty());
    QVERIFY(trail.add(at, 8000, 45.0, kT0 + 14h)); // after a clear the first report is kept
}

void TestMotion::trailBandsAndAntimeridian()
{
    const struct
    {
        double feet;
        QColor colour;
    } bands[] = {{-200, QColor(255, 140, 0)},   {999, QColor(255, 140, 0)},
                 {1000, QColor(255, 230, 0)},   {4999, QColor(255, 230, 0)},
                 {5000, QColor(60, 200, 60)},   {12000, QColor(0, 200, 230)},
                 {20000, QColor(40, 90, 255)},  {29999, QColor(40, 90, 255)},
                 {30000, QColor(150, 80, 255)}, {45000, QColor(150, 80, 255)}};
    for (const auto& b : bands) {
        QCOMPARE(map::Trail::colourFor(b.feet), b.colour);
    }
    // Eastbound across 180: the world x runs on past 1 instead of jumping back to 0.
    map::Trail trail;
    trail.add({-17.0, 179.99}, 35000, 90, kT0);
    trail.add({-17.0, -179.99}, 35000, 90, kT0 + 10s);
    QCOMPARE(trail.points().size(), std::size_t(2));
    QVERIFY(trail.points()[1].world.x() > 1.0);
    QVERIFY(trail.points()[1].world.x() - trail.points()[0].world.x() < 1e-4);
}

void TestMotion::tcasTags_data()
{
    QTest::addColumn<double>("relativeFt");
    QTest::addColumn<double>("fpm"); // NaN: no previous report
    QTest::addColumn<double>("nm");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("level");
    constexpr int other = int(map::TcasLevel::Other);
    constexpr int amber = int(map::TcasLevel::Advisory);
    constexpr int red = int(map::TcasLevel::Resolution);
    const double none = std::nan("");
    QTest::newRow("1,200 ft above, far, climbing")
        << 1200.0 << 900.0 << 20.0 << u"+12↑"_qs << other;
    QTest::newRow("500 ft below, close, level") << -500.0 << 0.0 << 1.5 << u"-05"_qs << red;
    QTest::newRow("co-altitude, 2 NM") << 20.0 << none << 2.0 << u"00"_qs << red;
    QTest::newRow("600 ft above at 2.1 NM") << 600.0 << 100.0 << 2.1 << u"+06"_qs << amber;
    QTest::newRow("650 ft below at 1 NM, descending")
        << -650.0 << -800.0 << 1.0 << u"-07↓"_qs << amber;
    QTest::newRow("1,200 ft below at 6 NM") << -1200.0 << none << 6.0 << u"-12"_qs << amber;
    QTest::newRow("1,250 ft above at 3 NM") << 1250.0 << none << 3.0 << u"+13"_qs << other;
    QTest::newRow("300 ft at 6.2 NM") << 300.0 << none << 6.2 << u"+03"_qs << other;
    QTest::newRow("just 500 ft/min is no arrow") << 3000.0 << 500.0 << 30.0 << u"+30"_qs << other;
    QTest::newRow("501 ft/min down") << 3000.0 << -501.0 << 30.0 << u"+30↓"_qs << other;
    QTest::newRow("far above") << 12400.0 << none << 40.0 << u"+124"_qs << other;
    QTest::newRow("49 ft below rounds to 00") << -49.0 << none << 9.0 << u"00"_qs << other;
    QTest::newRow("51 ft below") << -51.0 << none << 9.0 << u"-01"_qs << other;
}

void TestMotion::tcasTags()
{
    QFETCH(double, relativeFt);
    QFETCH(double, fpm);
    QFETCH(double, nm);
    QFETCH(QString, text);
    QFETCH(int, level);
    const map::TcasTag tag = map::TcasLabels::tag(
        relativeFt, std::isnan(fpm) ? std::nullopt : std::optional<double>(fpm), nm);
    QCOMPARE(tag.text, text);
    QCOMPARE(int(tag.level), level);
}

void TestMotion::tcasLevelsFollowHandles()
{
    map::Map model;
    const core::MarkerHandle a = model.addMarker(45, 5);
    map::TcasLabels tcas;
    tcas.setLevel(a, map::TcasLevel::Resolution);
    QCOMPARE(tcas.level(a), map::TcasLevel::Resolution);
    model.remove(a);
    const core::MarkerHandle b = model.addMarker(45, 5);
    QCOMPARE(b.index, a.index);
    QCOMPARE(tcas.level(b), map::TcasLevel::Other); // not the previous occupant's colour
    QVERIFY(!map::TcasLabels::fillFor(map::TcasLevel::Other).isValid());
    QVERIFY(map::TcasLabels::fillFor(map::TcasLevel::Advisory).isValid());
    tcas.setLevel(b, map::TcasLevel::Advisory);
    tcas.clear();
    QCOMPARE(tcas.level(b), map::TcasLevel::Other);
}

QTEST_GUILESS_MAIN(TestMotion)
#include "tst_motion.moc"

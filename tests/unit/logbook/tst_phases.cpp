// Flight phases from scripted second-by-second samples: where flights start and end, what a
// touch-and-go, a lost link, a slew, a loaded flight and a pause do to them. Expected times and
// distances are the scripts' own figures (seconds and knots), worked out in each row.
#include "skelvane/logbook/FlightTracker.h"

#include <QtTest>

#include <cmath>

using namespace skelvane::logbook;

namespace {

constexpr double kKtToM = 0.514444;
constexpr double kEarthRadiusM = 6378137.0;
constexpr double kRad = 3.14159265358979323846 / 180.0;

struct Step
{
    enum class Action { Fly, LoseLink, LoadFlight };
    Action action = Action::Fly;
    int seconds = 1;
    double groundSpeedKt = 0.0;
    bool onGround = true;
    bool engines = true;
    double altitudeFt = 800.0;
    bool paused = false;
    bool slewing = false;
    double jumpKm = 0.0; // moved north at once, before the step's first sample
};

Step ground(int seconds, double kt, bool engines = true)
{
    return {Step::Action::Fly, seconds, kt, true, engines, 800.0};
}
Step air(int seconds, double kt)
{
    return {Step::Action::Fly, seconds, kt, false, true, 3000.0};
}
Step lostLink(int seconds, double kt, double jumpKm = 0.0)
{
    Step s{Step::Action::LoseLink, seconds, kt, false, true, 3000.0};
    s.jumpKm = jumpKm;
    return s;
}

// The ground and flight of the full flight, before and after its airborne part:
// t 0-9 stopped, 10-69 taxi at 12 kt (the flight starts at t 10), 70-99 takeoff roll.
std::vector<Step> departure()
{
    return {ground(10, 0), ground(60, 12), ground(30, 80)};
}
// 40 s roll-out at 60 kt, 30 s taxi at 10 kt, 5 s stopped, engines off.
std::vector<Step> arrival()
{
    return {ground(40, 60), ground(30, 10), ground(5, 0), ground(1, 0, false)};
}
// The distance of the departure from the flight's start, and of the arrival, in kt x s.
constexpr double kDepartureKtS = 59 * 12 + 30 * 80;
constexpr double kArrivalKtS = 40 * 60 + 30 * 10;

std::vector<Step> join(std::initializer_list<std::vector<Step>> parts)
{
    std::vector<Step> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

struct Run
{
    QStringList kinds; // checkpoints left out
    std::vector<Flight> ended;
    int checkpoints = 0;
};

QString kindName(FlightEvent::Kind k)
{
    switch (k) {
    case FlightEvent::Kind::Started:
        return QStringLiteral("Started");
    case FlightEvent::Kind::TookOff:
        return QStringLiteral("TookOff");
    case FlightEvent::Kind::Landed:
        return QStringLiteral("Landed");
    case FlightEvent::Kind::Slewed:
        return QStringLiteral("Slewed");
    case FlightEvent::Kind::Checkpoint:
        return QStringLiteral("Checkpoint");
    case FlightEvent::Kind::Ended:
        return QStringLiteral("Ended");
    }
    return {};
}

Run fly(const std::vector<Step>& steps)
{
    FlightTracker tracker;
    tracker.setAircraft({QStringLiteral("Test Jet"), QStringLiteral("F-TEST"),
                         QStringLiteral("Skel"), QStringLiteral("42"), QStringLiteral("TJ20")});
    Run run;
    const auto take = [&](const std::vector<FlightEvent>& events) {
        for (const auto& e : events) {
            if (e.kind == FlightEvent::Kind::Checkpoint) {
                ++run.checkpoints;
                if (!e.flight) {
                    run.kinds << QStringLiteral("checkpoint without flight");
                }
                continue;
            }
            run.kinds << kindName(e.kind);
            if (e.kind == FlightEvent::Kind::Ended && e.flight) {
                run.ended.push_back(*e.flight);
            }
        }
    };
    const QDateTime base(QDate(2026, 6, 1), QTime(8, 0), Qt::UTC);
    double t = 0.0;  // simulator time
    double wall = 0; // seconds of the computer's clock
    double lat = 45.0;
    const double fuelStart = 5000.0;
    for (const Step& step : steps) {
        if (step.action == Step::Action::LoadFlight) {
            take(tracker.flightLoaded());
            continue;
        }
        if (step.action == Step::Action::LoseLink) {
            tracker.connectionLost();
            t += step.seconds;
            wall += step.seconds;
            lat += (step.groundSpeedKt * kKtToM * step.seconds + step.jumpKm * 1000.0) /
                   kEarthRadiusM / kRad;
            continue;
        }
        lat += step.jumpKm * 1000.0 / kEarthRadiusM / kRad;
        for (int i = 0; i < step.seconds; ++i) {
            if (!step.paused) {
                lat += step.groundSpeedKt * kKtToM / kEarthRadiusM / kRad;
            }
            FlightSample s;
            s.simTime = t;
            s.utc = base.addMSecs(static_cast<qint64>(wall * 1000));
            s.latitude = lat;
            s.longitude = 5.0;
            s.altitudeFt = step.altitudeFt;
            s.groundSpeedKt = step.groundSpeedKt;
            s.onGround = step.onGround;
            s.enginesRunning = step.engines;
            s.paused = step.paused;
            s.slewing = step.slewing;
            s.fuelLb = fuelStart - t * 0.5;
            take(tracker.addSample(s));
            t += 1;
            wall += 1;
        }
    }
    return run;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Step>)

class TestPhases : public QObject
{
    Q_OBJECT
private slots:
    void phases_data();
    void phases();
    void fullFlightRecord();
    void landingMeasuredFromFrames();
};

void TestPhases::phases_data()
{
    QTest::addColumn<std::vector<Step>>("steps");
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<QString>("statuses"); // of the flights ended, in order
    QTest::addColumn<int>("touchdowns");   // of the first flight ended
    QTest::addColumn<int>("slews");
    QTest::addColumn<double>("blockSeconds");
    QTest::addColumn<double>("airSeconds");
    QTest::addColumn<double>("distanceKtS");

    // Starts at t 10, takes off at 100, touches down at 700, ends at 775 (engines off).
    QTest::newRow("full flight") << join({departure(), {air(600, 150)}, arrival()})
                                 << "Started,TookOff,Ended"
                                 << "Completed" << 1 << 0 << 765.0 << 600.0
                                 << kDepartureKtS + 600 * 150 + kArrivalKtS;

    // Down at 700, 20 s on the runway, airborne again 720-1019, down at 1020, ends at 1095.
    QTest::newRow("touch-and-go") << join({departure(),
                                           {air(600, 150), ground(20, 70), air(300, 120)},
                                           arrival()})
                                  << "Started,TookOff,TookOff,Ended"
                                  << "Completed" << 2 << 0 << 1085.0 << 900.0
                                  << kDepartureKtS + 600 * 150 + 20 * 70 + 300 * 120 + kArrivalKtS;

    // The link lost at t 400 for four minutes; back where the aircraft could be: one flight,
    // the four minutes and their distance included (the simulator flew on).
    QTest::newRow("link back within ten minutes")
        << join({departure(), {air(300, 150), lostLink(240, 150), air(300, 150)}, arrival()})
        << "Started,TookOff,Ended"
        << "Completed" << 1 << 0 << 765.0 + 240 << 600.0 + 240
        << kDepartureKtS + 840 * 150 + kArrivalKtS;

    // Twelve minutes: the first flight is abandoned at its last sample (t 399: 389 s from its
    // start, 299 s from its takeoff), the aircraft seen airborne starts another.
    QTest::newRow("link back after twelve minutes")
        << join({departure(), {air(300, 150), lostLink(720, 150), air(300, 150)}, arrival()})
        << "Started,TookOff,Ended,Started,Ended"
        << "Abandoned,Completed" << 0 << 0 << 389.0 << 299.0 << kDepartureKtS + 300 * 150;

    // Back within four minutes but 80 km farther than it could fly: not the same flight.
    QTest::newRow("link back elsewhere")
        << join({departure(), {air(300, 150), lostLink(240, 150, 80), air(300, 150)}, arrival()})
        << "Started,TookOff,Ended,Started,Ended"
        << "Abandoned,Completed" << 0 << 0 << 389.0 << 299.0 << kDepartureKtS + 300 * 150;

    // A 60 km jump in cruise: noted, and that second adds no distance.
    Step jump = air(300, 150);
    jump.jumpKm = 60;
    QTest::newRow("teleport") << join({departure(), {air(300, 150), jump}, arrival()})
                              << "Started,TookOff,Slewed,Ended"
                              << "Completed" << 1 << 1 << 765.0 << 600.0
                              << kDepartureKtS + 599 * 150 + kArrivalKtS;

    // Slew mode for 20 s at 500 kt: one slew, none of its distance.
    Step slew = air(20, 500);
    slew.slewing = true;
    QTest::newRow("slew mode")
        << join({departure(), {air(290, 150), slew, air(290, 150)}, arrival()})
        << "Started,TookOff,Slewed,Ended"
        << "Completed" << 1 << 1 << 765.0 << 600.0 << kDepartureKtS + 580 * 150 + kArrivalKtS;

    // Another flight loaded in cruise: this one is abandoned, and the new one parked at a gate
    // starts nothing.
    QTest::newRow("flight loaded while flying")
        << join({departure(), {air(300, 150), Step{Step::Action::LoadFlight}, ground(30, 0)}})
        << "Started,TookOff,Ended"
        << "Abandoned" << 0 << 0 << 389.0 << 299.0 << kDepartureKtS + 300 * 150;

    // Two minutes of pause in cruise (the simulator's clock running on): no time, no distance.
    Step pause = air(120, 150);
    pause.paused = true;
    QTest::newRow("pause") << join({departure(), {air(300, 150), pause, air(300, 150)}, arrival()})
                           << "Started,TookOff,Ended"
                           << "Completed" << 1 << 0 << 765.0 << 600.0
                           << kDepartureKtS + 600 * 150 + kArrivalKtS;

    // After landing, stopped with the engines running: ends once a minute has passed (the
    // first stopped sample at 770, its 60th at 829).
    QTest::newRow("parked a minute")
        << join({departure(), {air(600, 150), ground(40, 60), ground(30, 10), ground(120, 0)}})
        << "Started,TookOff,Ended"
        << "Completed" << 1 << 0 << 819.0 << 600.0 << kDepartureKtS + 600 * 150 + kArrivalKtS;

    // A long wait at the holding point before takeoff ends nothing.
    QTest::newRow("waiting before takeoff")
        << join({{ground(10, 0), ground(60, 12), ground(180, 0), ground(30, 80), air(600, 150)},
                 arrival()})
        << "Started,TookOff,Ended"
        << "Completed" << 1 << 0 << 945.0 << 600.0 << kDepartureKtS + 600 * 150 + kArrivalKtS;

    // Taxi, then engines off without flying: no flight to keep.
    QTest::newRow("taxi only") << std::vector<Step>{ground(10, 0), ground(60, 12),
                                                    ground(5, 0, false)}
                               << "Started,Ended"
                               << "" << 0 << 0 << 0.0 << 0.0 << 0.0;

    // Connected in flight: starts at once, with no takeoff; t 0-299 airborne, down at 300.
    QTest::newRow("first seen airborne")
        << join({{air(300, 150)}, arrival()}) << "Started,Ended"
        << "Completed" << 1 << 0 << 375.0 << 300.0 << 299 * 150 + kArrivalKtS;
}

void TestPhases::phases()
{
    QFETCH(std::vector<Step>, steps);
    QFETCH(QString, kinds);
    QFETCH(QString, statuses);
    QFETCH(int, touchdowns);
    QFETCH(int, slews);
    QFETCH(double, blockSeconds);
    QFETCH(double, airSeconds);
    QFETCH(double, distanceKtS);

    const Run run = fly(steps);
    QCOMPARE(run.kinds.join(QLatin1Char(',')), kinds);
    QStringList ended;
    for (const Flight& f : run.ended) {
        const char* names[] = {"InProgress", "Completed", "Abandoned", "Interrupted", "Imported"};
        ended << QString::fromLatin1(names[int(f.status)]);
    }
    QCOMPARE(ended.join(QLatin1Char(',')), statuses);
    if (run.ended.empty()) {
        return;
    }
    const Flight& f = run.ended.front();
    QCOMPARE(f.touchdowns, touchdowns);
    QCOMPARE(f.slews, slews);
    QCOMPARE(f.blockSeconds, blockSeconds);
    QCOMPARE(f.airSeconds, airSeconds);
    const double expectedKm = distanceKtS * kKtToM / 1000.0;
    QVERIFY2(std::abs(f.distanceKm - expectedKm) < 0.01,
             qPrintable(QStringLiteral("%1 km against %2").arg(f.distanceKm).arg(expectedKm)));
}

void TestPhases::fullFlightRecord()
{
    const Run run = fly(join({departure(), {air(600, 150)}, arrival()}));
    QCOMPARE(run.ended.size(), std::size_t(1));
    const Flight& f = run.ended.front();
    QVERIFY(run.checkpoints > 100); // every five seconds once airborne
    QVERIFY(!f.key.isEmpty());
    QCOMPARE(f.aircraft.atcId, QStringLiteral("F-TEST"));
    QCOMPARE(f.offBlocks.simTime, 10.0);
    QCOMPARE(f.takeoff.simTime, 100.0);
    QCOMPARE(f.landing.simTime, 700.0);
    QCOMPARE(f.onBlocks.simTime, 770.0); // where it stopped, not where the engines went off
    QCOMPARE(f.offBlocks.utc.secsTo(f.onBlocks.utc), qint64(760));
    QCOMPARE(f.maxAltitudeFt, 3000.0);
    QCOMPARE(f.fuelUsedLb.value_or(-1), (775 - 10) * 0.5); // from the flight's first sample
    QVERIFY(f.hasArrival);
    // The track: thinned to the turns (none here) but keeping takeoff and touchdown, in order.
    QVERIFY(f.track.size() >= 4 && f.track.size() < 20);
    QCOMPARE(f.track.front().simTime, 10.0);
    QCOMPARE(f.track.back().simTime, 775.0);
    int changes = 0;
    for (std::size_t i = 1; i < f.track.size(); ++i) {
        QVERIFY(f.track[i].simTime > f.track[i - 1].simTime);
        changes += f.track[i].onGround != f.track[i - 1].onGround;
    }
    QCOMPARE(changes, 2);
    // Takeoff position: the last sample on the ground.
    QVERIFY(f.departureLatitude > 45.0 && f.departureLatitude < f.arrivalLatitude);
}

void TestPhases::landingMeasuredFromFrames()
{
    FlightTracker tracker;
    FlightSample s;
    s.simTime = 0;
    s.utc = QDateTime(QDate(2026, 6, 1), QTime(8, 0), Qt::UTC);
    s.onGround = false;
    s.groundSpeedKt = 130;
    s.latitude = 45.72;
    s.longitude = 5.09;
    QCOMPARE(tracker.addSample(s).front().kind, FlightEvent::Kind::Started);
    // 30 frames a second: 3 s of descent at -240 ft/min to a touchdown at t 3, then the roll.
    std::vector<FlightEvent> events;
    for (int i = 0; i <= 8 * 30; ++i) {
        LandingSample x;
        x.simTime = i / 30.0;
        x.onGround = x.simTime >= 3.0 - 1e-9;
        x.heightAboveGroundFt = x.onGround ? 0.0 : (3.0 - x.simTime) * 4.0;
        x.gForce = 1.0;
        x.groundSpeedKt = 130;
        for (auto& e : tracker.addLandingSample(x)) {
            events.push_back(std::move(e));
        }
    }
    // Measured once settled three seconds, once only.
    QCOMPARE(events.size(), std::size_t(1));
    QCOMPARE(events[0].kind, FlightEvent::Kind::Landed);
    QVERIFY(std::abs(events[0].landing->rateFpm - -240.0) < 0.5);
    QCOMPARE(events[0].flight->landings.size(), std::size_t(1));
    QCOMPARE(tracker.current()->landings.size(), std::size_t(1));
}

QTEST_GUILESS_MAIN(TestPhases)
#include "tst_phases.moc"

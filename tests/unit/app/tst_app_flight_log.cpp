// The flight log inside the application core, on a scripted client and the real log store: a
// short flight flown record by record from Lyon to Chambéry lands in log/logbook.db with its
// airports, distance and measured landing, said in the journal list and over the map; another
// flight loaded mid-air ends the one flown; a log that cannot be read is said and left as it was.
#include "AppFixture.h"
#include "SimbriefSamples.h"

#include "skelvane/app/FlightLog.h"
#include "skelvane/logbook/Landing.h"

#include <QSignalSpy>

#include <cmath>

using namespace skelvane;
using namespace skelvane::testing;
using namespace skelvane::simconnect;

namespace {

// The fixture's airports (tests/data/airports_source.sql).
constexpr double kLfllLat = 45.725996, kLfllLon = 5.090139;
constexpr double kLflbLat = 45.6381, kLflbLon = 5.88023;

// Flies the user aircraft in a straight line, a record a second, at the ground speeds given.
class Pilot
{
public:
    explicit Pilot(AppFixture& f)
        : m_f(f)
    {}

    double lat = kLfllLat - 0.004;
    double lon = kLfllLon - 0.004;
    double altitudeFt = 821;

    // One second at `speedKt` towards (toLat, toLon); frame-rate samples in between when
    // `frames` is set (20 of them, the last second's).
    void second(double speedKt, double toLat, double toLon,
                const std::function<void(double t)>& frames = {})
    {
        const double leftKm = haversineKm(lat, lon, toLat, toLon);
        const double stepKm = std::min(leftKm, speedKt * 1.852 / 3600.0);
        if (leftKm > 0) {
            lat += (toLat - lat) * stepKm / leftKm;
            lon += (toLon - lon) * stepKm / leftKm;
        }
        m_f.clock.advance(std::chrono::seconds(1));
        m_simTime += 1.0;
        if (frames) {
            for (int i = 19; i >= 0; --i) {
                frames(m_simTime - i * 0.05);
            }
        }
        SIMDATA_STRUCT d = block(lat, lon);
        d.GROUND_VELOCITY = static_cast<std::int32_t>(speedKt);
        d.INDICATED_ALTITUDE = altitudeFt;
        m_f.sendUser(d);
    }

    // The simulator's own clock, far from ours as the real one is.
    double simTime() const { return m_simTime; }

private:
    AppFixture& m_f;
    double m_simTime = 63'900'000'000.0;
};

std::vector<logbook::FlightSummary> listed(app::FlightLog& log)
{
    QSignalSpy spy(&log.store(), &logbook::LogStore::flightsListed);
    log.store().listFlights();
    if (!spy.wait(5000)) {
        return {};
    }
    return spy.at(0).at(0).value<std::vector<logbook::FlightSummary>>();
}

std::optional<logbook::Flight> loaded(app::FlightLog& log, const QString& key)
{
    QSignalSpy spy(&log.store(), &logbook::LogStore::flightLoaded);
    log.store().loadFlight(key);
    if (!spy.wait(5000)) {
        return std::nullopt;
    }
    return spy.at(0).at(0).value<logbook::Flight>();
}

} // namespace

class TestAppFlightLog : public QObject
{
    Q_OBJECT
private slots:
    void flightFromLyonToChambery();
    void anotherFlightLoadedEndsTheOneFlown();
    void unreadableLogIsSaidAndKept();
};

void TestAppFlightLog::flightFromLyonToChambery()
{
    AppFixture f;
    app::Application& a = f.connected();
    app::FlightLog& log = a.flightLog();
    log.setReportDuration(std::chrono::milliseconds(300));
    QSignalSpy journal(&a.view(), &app::ViewState::journalLineInserted);
    QSignalSpy saved(&log.store(), &logbook::LogStore::flightSaved);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(f.programDir() + u"/log/logbook.db"_qs), 5000);

    Pilot p(f);
    const double startLat = p.lat, startLon = p.lon;
    for (int i = 0; i < 5; ++i) {
        p.second(0, kLflbLat, kLflbLon); // on the stand
    }
    QVERIFY(!log.tracker().current());
    for (int i = 0; i < 20; ++i) {
        p.second(15, kLflbLat, kLflbLon); // taxi
    }
    QVERIFY(log.tracker().current());
    for (int i = 0; i < 5; ++i) {
        p.second(50 + i * 20, kLflbLat, kLflbLon); // the roll, then airborne
    }
    QVERIFY(log.tracker().current()->takeoff.isSet());
    // Cruise until 3 km short of Chambéry.
    p.altitudeFt = 6000;
    while (haversineKm(p.lat, p.lon, kLflbLat, kLflbLon) > 3.0) {
        p.second(250, kLflbLat, kLflbLon);
    }
    // The last seconds of the approach and the touchdown at -300 ft/min, 1.3 G, measured from
    // the frame-rate samples: the height is integrated from the vertical speed.
    constexpr double kRateFpm = -300.0;
    double height = 40.0;
    double touchdownAt = 0.0;
    const auto frames = [&](double t) {
        logbook::LandingSample s;
        s.simTime = t;
        s.latitude = p.lat;
        s.longitude = p.lon;
        s.groundSpeedKt = 130;
        s.trueHeading = 97;
        s.groundTrack = 97;
        s.indicatedAirspeedKt = 130;
        if (height > 0.0) {
            height = std::max(0.0, height + kRateFpm / 60.0 * 0.05);
            s.verticalSpeedFpm = kRateFpm;
            s.gForce = 1.0;
            touchdownAt = t;
        } else {
            s.onGround = true;
            s.gForce = t - touchdownAt < 0.3 ? 1.3 : 1.0;
            s.touchdownNormalVelocityFpm = 280;
        }
        s.heightAboveGroundFt = height;
        log.landingSample(s);
    };
    p.altitudeFt = 800;
    for (int i = 0; i < 14; ++i) {
        p.second(130 - i * 8, kLflbLat, kLflbLon, frames); // flare, touchdown and roll-out
    }
    for (int i = 0; i < 70; ++i) {
        p.second(0, kLflbLat, kLflbLon); // parked
    }
    QVERIFY(!log.tracker().current());

    // The landing's report: in the journal list and over the map, then gone by itself.
    QTRY_VERIFY_WITH_TIMEOUT(!a.view().landingReport().isEmpty(), 5000);
    const QString report = a.view().landingReport();
    QVERIFY2(report.startsWith(u"Atterrissage"_qs), qPrintable(report));
    bool journaled = false;
    for (const QList<QVariant>& line : journal) {
        journaled = journaled || line.at(0).toString() == report;
    }
    QVERIFY(journaled);
    QTRY_VERIFY_WITH_TIMEOUT(a.view().landingReport().isEmpty(), 5000);

    const std::vector<logbook::FlightSummary> flights = listed(log);
    QCOMPARE(flights.size(), std::size_t(1));
    const logbook::FlightSummary& flight = flights.front();
    QCOMPARE(flight.status, logbook::FlightStatus::Completed);
    QCOMPARE(flight.departure, u"LFLL"_qs);
    QCOMPARE(flight.arrival, u"LFLB"_qs);
    QCOMPARE(flight.aircraft.title, u"Airbus A320 Neo"_qs);
    QCOMPARE(flight.aircraft.atcId, u"F-HBNA"_qs);
    QCOMPARE(flight.aircraft.airline, u"Air France"_qs);
    QCOMPARE(flight.aircraft.flightNumber, u"7642"_qs);
    // Flown in a straight line: the summed track is the line from stand to stop, within 1 %.
    const double expectedKm = haversineKm(startLat, startLon, p.lat, p.lon);
    QVERIFY2(
        std::abs(flight.distanceKm - expectedKm) < expectedKm * 0.01,
        qPrintable(QStringLiteral("%1 km, expected %2").arg(flight.distanceKm).arg(expectedKm)));
    QVERIFY(flight.rateFpm);
    QVERIFY2(std::abs(*flight.rateFpm - kRateFpm) <= 10.0,
             qPrintable(QString::number(*flight.rateFpm)));
    QVERIFY(flight.peakG && std::abs(*flight.peakG - 1.3) < 0.05);

    const std::optional<logbook::Flight> full = loaded(log, flight.key);
    QVERIFY(full);
    QCOMPARE(full->landings.size(), std::size_t(1));
    QVERIFY(full->landings.front().simulatorRateFpm);
    QCOMPARE(std::lround(*full->landings.front().simulatorRateFpm), -280L);
    QVERIFY(full->track.size() >= 3);

    // Shown on the map: its track and both ends marked; hidden again.
    log.showFlight(*full);
    const map::Line* line = a.map().line(log.trackLine());
    QVERIFY(line);
    QCOMPARE(line->points.size(), full->track.size());
    QVERIFY(a.map().contains(log.takeoffMarker()));
    QVERIFY(a.map().contains(log.landingMarker()));
    log.hideFlight();
    QVERIFY(!a.map().contains(log.trackLine()));
    QVERIFY(!a.map().contains(log.takeoffMarker()));
}

void TestAppFlightLog::anotherFlightLoadedEndsTheOneFlown()
{
    AppFixture f;
    app::Application& a = f.connected();
    app::FlightLog& log = a.flightLog();
    Pilot p(f);
    p.altitudeFt = 5000;
    for (int i = 0; i < 30; ++i) {
        p.second(200, kLflbLat, kLflbLon); // first seen airborne
    }
    QVERIFY(log.tracker().current());
    QVERIFY(log.tracker().current()->startedAirborne);
    f.event(kEventSimStart);
    QVERIFY(!log.tracker().current());

    const std::vector<logbook::FlightSummary> flights = listed(log);
    QCOMPARE(flights.size(), std::size_t(1));
    QCOMPARE(flights.front().status, logbook::FlightStatus::Abandoned);
}

void TestAppFlightLog::unreadableLogIsSaidAndKept()
{
    AppFixture f;
    QDir(f.programDir()).mkpath(u"log"_qs);
    const QString path = f.programDir() + u"/log/logbook.db"_qs;
    const QByteArray garbage(4096, 'x');
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    app::Application& a = f.make();
    QSignalSpy journal(&a.view(), &app::ViewState::journalLineInserted);
    QVERIFY(a.start());
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(journal.begin(), journal.end(),
                                         [](const QList<QVariant>& line) {
                                             return line.at(0).toString().contains(
                                                 u"Carnet de vol"_qs);
                                         }),
                             5000);

    // The program runs on: a flight flown changes nothing in the file.
    a.connection().tick();
    f.open();
    Pilot p(f);
    p.altitudeFt = 5000;
    for (int i = 0; i < 10; ++i) {
        p.second(200, kLflbLat, kLflbLon);
    }
    QVERIFY(a.flightLog().tracker().current());
    a.flightLog().flightLoaded();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), garbage);
}

QTEST_GUILESS_MAIN(TestAppFlightLog)
#include "tst_app_flight_log.moc"

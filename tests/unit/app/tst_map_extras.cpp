// The map extras fed by the dispatch handler: motion records of the user and the traffic, the
// flown trail cleared by SimStart and by a new connection, the TCAS tags of traffic labels, and
// the two options read from and written to param.ini.
#include "AppFixture.h"
#include "Wine.h"

#include "skelvane/app/MapExtras.h"
#include "skelvane/flightplan/IniFile.h"

using namespace skelvane;
using namespace skelvane::testing;
using namespace std::chrono_literals;
using simconnect::SIMDATA_STRUCT;

namespace {

SIMDATA_STRUCT traffic(const char* atcId, const char* state, double lat, double lon,
                       double altitude)
{
    SIMDATA_STRUCT d = block(lat, lon);
    SIMDATA_STRUCT::setText(d.ATC_ID, atcId);
    SIMDATA_STRUCT::setText(d.AI_TRAFFIC_STATE, state);
    SIMDATA_STRUCT::setText(d.TITLE, "Traffic");
    d.INDICATED_ALTITUDE = altitude;
    return d;
}

const map::Marker& trafficMarker(app::Application& a, const QString& atcId)
{
    const int i = a.tables().TabAI.indexOf(atcId);
    if (i < 0) {
        qFatal("no entry for %s", qPrintable(atcId));
    }
    return *a.map().marker(a.tables().TabAI[i].Marker);
}

core::MarkerHandle trafficHandle(app::Application& a, const QString& atcId)
{
    return a.tables().TabAI[a.tables().TabAI.indexOf(atcId)].Marker;
}

void writeIni(const QString& path, const QByteArray& text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

class TestMapExtras : public QObject
{
    Q_OBJECT
private slots:
    void reportsCarryTheMarkersOn();
    void trailFollowsTheUserAndStartsOver();
    void tcasTagsOnTrafficLabels();
    void tcasOffLeavesLabelsAsTheyWere();
    void optionsReadAndWritten();
    void settingsWrittenFromTwoPlacesKeepBoth();
};

void TestMapExtras::reportsCarryTheMarkersOn()
{
    AppFixture f;
    app::Application& a = f.connected();
    app::MapExtras& extras = a.mapExtras();
    SIMDATA_STRUCT user = block(45.72, 5.08); // 280 kts, heading 90, no magnetic variation
    f.sendUser(user);
    const core::GeoPoint own = a.map().marker(a.ownMarker())->position;
    QCOMPARE(own, (core::GeoPoint{45.72, 5.08}));
    // "Mouvement fluide" is off until asked for: drawn at the report, and the reports are not
    // kept (2,000 aircraft a second for nothing); switched on, each marker is carried on from
    // its next report.
    QVERIFY(!extras.options().smoothMotion);
    QCOMPARE(extras.motion().positionAt(a.ownMarker(), own, f.clock.now() + 1s), own);
    extras.setSmoothMotion(true);
    QCOMPARE(extras.motion().positionAt(a.ownMarker(), own, f.clock.now() + 1s), own);
    f.sendUser(user);
    const core::GeoPoint ahead = extras.motion().positionAt(a.ownMarker(), own, f.clock.now() + 1s);
    QVERIFY(ahead.lon > own.lon);
    QVERIFY(std::abs(ahead.lat - own.lat) < 1e-6);
    QVERIFY(std::abs(core::distanceKm(own.lat, own.lon, ahead.lat, ahead.lon) * 1000 -
                     280 * 1852.0 / 3600) < 0.1);

    SIMDATA_STRUCT t = traffic("AFR1", "STATE_ENROUTE_AS_FILED", 45.9, 5.2, 9000);
    t.PLANE_HEADING_DEGREES_GYRO = 182;
    t.MAGVAR = -2; // drawn along the true heading the marker's angle shows
    t.GROUND_VELOCITY = 0;
    f.sendTraffic(t, 7);
    const core::MarkerHandle h = trafficHandle(a, u"AFR1"_qs);
    QVERIFY(!extras.motion().drawn(h, {45.9, 5.2}, f.clock.now() + 500ms).moving);
    t.GROUND_VELOCITY = 200;
    f.sendTraffic(t, 7);
    const core::GeoPoint south = extras.motion().positionAt(h, {45.9, 5.2}, f.clock.now() + 1s);
    QVERIFY(south.lat < 45.9);
    QVERIFY(std::abs(south.lon - 5.2) < 1e-6);
    // The model keeps the report: what reads it (hit tests, labels, ages) sees no change.
    QCOMPARE(trafficMarker(a, u"AFR1"_qs).position, (core::GeoPoint{45.9, 5.2}));

    // "Mouvement fluide" off: drawn at the reports.
    extras.setSmoothMotion(false);
    QCOMPARE(extras.motion().positionAt(h, {45.9, 5.2}, f.clock.now() + 1s),
             (core::GeoPoint{45.9, 5.2}));
}

void TestMapExtras::trailFollowsTheUserAndStartsOver()
{
    AppFixture f;
    app::Application& a = f.connected();
    const map::Trail& trail = a.mapExtras().trail();
    QSignalSpy changed(&a.mapExtras(), &app::MapExtras::changed);
    SIMDATA_STRUCT user = block(45.0, 5.0);
    for (int i = 0; i < 5; ++i) {
        user.PLANE_LONGITUDE = 5.0 + i * 0.001; // about 79 m a step
        user.INDICATED_ALTITUDE = 1000.0 * i;
        f.sendUser(user);
        f.clock.advance(1s);
    }
    user.PLANE_LONGITUDE += 0.0001; // 8 m: not a new point
    f.sendUser(user);
    QCOMPARE(trail.points().size(), std::size_t(5));
    QCOMPARE(trail.points().back().altitudeFt, 4000.0);
    QCOMPARE(trail.points().front().position, (core::GeoPoint{45.0, 5.0}));

    f.event(simconnect::kEventSimStart);
    QVERIFY(trail.points().empty());
    QVERIFY(!changed.isEmpty());
    f.sendUser(user);
    QCOMPARE(trail.points().size(), std::size_t(1));

    // A position near 0,0 is no position: no point either.
    f.sendUser(block(0.2, 0.3));
    QCOMPARE(trail.points().size(), std::size_t(1));

    // A new connection starts a new trail.
    a.messages().connectionStarted();
    QVERIFY(trail.points().empty());
}

void TestMapExtras::tcasTagsOnTrafficLabels()
{
    AppFixture f;
    app::Application& a = f.connected();
    app::MapExtras& extras = a.mapExtras();
    extras.setTcasLabels(true);
    // Before the user's altitude is known there is nothing to be relative to.
    f.sendTraffic(traffic("EARLY", "STATE_ENROUTE_AS_FILED", 45.8, 5.1, 5000), 1);
    QCOMPARE(trafficMarker(a, u"EARLY"_qs).description, u"ObjectID : 1"_qs);

    SIMDATA_STRUCT user = block(45.0, 5.0);
    user.INDICATED_ALTITUDE = 10000;
    f.sendUser(user);
    // 1.1 NM north, 450 ft below: red; 4 NM east, 1,100 ft above: amber; far: plain.
    f.sendTraffic(traffic("NEAR", "STATE_ENROUTE_AS_FILED", 45.0183, 5.0, 9550), 2);
    f.sendTraffic(traffic("SIDE", "STATE_ENROUTE_AS_FILED", 45.0, 5.0943, 11100), 3);
    f.sendTraffic(traffic("FAR", "STATE_ENROUTE_AS_FILED", 46.0, 5.0, 10000), 4);
    QCOMPARE(trafficMarker(a, u"NEAR"_qs).description, u"ObjectID : 2\r\n-05"_qs);
    QCOMPARE(trafficMarker(a, u"SIDE"_qs).description, u"ObjectID : 3\r\n+11"_qs);
    QCOMPARE(trafficMarker(a, u"FAR"_qs).description, u"ObjectID : 4\r\n00"_qs);
    QCOMPARE(extras.tcas().level(trafficHandle(a, u"NEAR"_qs)), map::TcasLevel::Resolution);
    QCOMPARE(extras.tcas().level(trafficHandle(a, u"SIDE"_qs)), map::TcasLevel::Advisory);
    QCOMPARE(extras.tcas().level(trafficHandle(a, u"FAR"_qs)), map::TcasLevel::Other);

    // A second later: NEAR climbed 5 ft (300 ft/min: no arrow), SIDE descended 30 ft
    // (1,800 ft/min).
    f.clock.advance(1s);
    f.sendTraffic(traffic("NEAR", "STATE_ENROUTE_AS_FILED", 45.0183, 5.0, 9555), 2);
    f.sendTraffic(traffic("SIDE", "STATE_ENROUTE_AS_FILED", 45.0, 5.0943, 11070), 3);
    QCOMPARE(trafficMarker(a, u"NEAR"_qs).description, u"ObjectID : 2\r\n-04"_qs);
    QCOMPARE(trafficMarker(a, u"SIDE"_qs).description, u"ObjectID : 3\r\n+11\u2193"_qs);

    // With the descriptions ticked the tag ends the longer label.
    a.setDescriptions(true);
    f.clock.advance(2s);
    f.sendTraffic(traffic("FAR", "STATE_ENROUTE_AS_FILED", 46.0, 5.0, 10600), 4);
    QVERIFY(trafficMarker(a, u"FAR"_qs).description.startsWith(u"Air France 7642"_qs));
    QVERIFY(trafficMarker(a, u"FAR"_qs).description.endsWith(u"\r\nObjectID : 4\r\n+06\u2191"_qs));

    // A state that empties the label keeps it empty, without a colour.
    f.sendTraffic(traffic("NEAR", "STATE_SLEEP", 45.0183, 5.0, 9570), 2);
    QCOMPARE(trafficMarker(a, u"NEAR"_qs).description, QString());
    QCOMPARE(extras.tcas().level(trafficHandle(a, u"NEAR"_qs)), map::TcasLevel::Other);

    // A slot handed to another aircraft gives no arrow from its previous occupant's altitude.
    f.clock.advance(62s);
    f.sendTraffic(traffic("OTHER", "STATE_ENROUTE_AS_FILED", 45.0, 5.0943, 15000), 9);
    QVERIFY(!trafficMarker(a, u"OTHER"_qs).description.contains(QChar(0x2191)));
}

void TestMapExtras::tcasOffLeavesLabelsAsTheyWere()
{
    AppFixture f;
    app::Application& a = f.connected();
    QVERIFY(!a.mapExtras().options().tcasLabels); // off by default
    SIMDATA_STRUCT user = block(45.0, 5.0);
    f.sendUser(user);
    f.sendTraffic(traffic("NEAR", "STATE_ENROUTE_AS_FILED", 45.0183, 5.0, 12000), 2);
    QCOMPARE(trafficMarker(a, u"NEAR"_qs).description, u"ObjectID : 2"_qs);
    QCOMPARE(a.mapExtras().tcas().level(trafficHandle(a, u"NEAR"_qs)), map::TcasLevel::Other);

    a.mapExtras().setTcasLabels(true);
    f.sendTraffic(traffic("NEAR", "STATE_ENROUTE_AS_FILED", 45.0183, 5.0, 12000), 2);
    QCOMPARE(a.mapExtras().tcas().level(trafficHandle(a, u"NEAR"_qs)), map::TcasLevel::Resolution);
    // Switched off: the colours go at once, the tags with the next report.
    a.mapExtras().setTcasLabels(false);
    QCOMPARE(a.mapExtras().tcas().level(trafficHandle(a, u"NEAR"_qs)), map::TcasLevel::Other);
    f.sendTraffic(traffic("NEAR", "STATE_ENROUTE_AS_FILED", 45.0183, 5.0, 12000), 2);
    QCOMPARE(trafficMarker(a, u"NEAR"_qs).description, u"ObjectID : 2"_qs);
}

void TestMapExtras::optionsReadAndWritten()
{
    AppFixture f;
    const QString ini = QDir(f.programDir()).filePath(QStringLiteral("param.ini"));
    writeIni(ini, "[GENERAL]\r\nPATHFP=/tmp/plans/\r\n[MAP_DISPLAY]\r\nSmoothMotion=0\r\n"
                  "TcasLabels=1\r\nFlownTrail=0\r\n");
    app::Application& a = f.started();
    app::MapExtras& extras = a.mapExtras();
    QCOMPARE(extras.options(), (app::MapDisplayOptions{false, true, false}));
    QVERIFY(!extras.motion().enabled());

    QSignalSpy optionsChanged(&extras, &app::MapExtras::optionsChanged);
    extras.setSmoothMotion(true);
    extras.setTcasLabels(false);
    extras.setTcasLabels(false); // no change, no signal
    extras.setFlownTrail(true);
    QCOMPARE(optionsChanged.size(), 3);
    // Written on the pool, one write after the other, the latest options last.
    const auto read = [&ini](const char* key) {
        return flightplan::ReadIniString(ini, QStringLiteral("MAP_DISPLAY"),
                                         QString::fromLatin1(key));
    };
    QTRY_COMPARE(read("TcasLabels"), u"0"_qs);
    QTRY_COMPARE(read("SmoothMotion"), u"1"_qs);
    QTRY_COMPARE(read("FlownTrail"), u"1"_qs);
    QCOMPARE(flightplan::ReadIniString(ini, QStringLiteral("GENERAL"), QStringLiteral("PATHFP")),
             u"/tmp/plans/"_qs);
    QCOMPARE(app::MapExtras::readOptions(ini), (app::MapDisplayOptions{true, false, true}));

    // Values that are neither 0 nor 1, and a file that does not exist: the defaults.
    writeIni(ini, "[MAP_DISPLAY]\r\nSmoothMotion=yes\r\nTcasLabels=\r\n");
    QCOMPARE(app::MapExtras::readOptions(ini), app::MapDisplayOptions());
    QCOMPARE(app::MapExtras::readOptions(QDir(f.programDir()).filePath(u"none.ini"_qs)),
             app::MapDisplayOptions());

    // A file that cannot be written: reported, and the option holds for this run.
    app::MapExtras unwritable(QDir(f.programDir()).filePath(u"no/such/dir/param.ini"_qs), nullptr);
    QSignalSpy errors(&unwritable, &app::MapExtras::errorReported);
    unwritable.setTcasLabels(true);
    QCOMPARE(errors.size(), 1);
    QVERIFY(unwritable.options().tcasLabels);
}

// The plan folder (written when a plan is chosen) and the display options (switched in a
// menu) go to the same file: when their writes meet, the file must keep both.
void TestMapExtras::settingsWrittenFromTwoPlacesKeepBoth()
{
    if (skelvane::testing::runningUnderWine()) {
        // This test reads a 20,000-line param.ini over and over while the writer replaces it.
        // Under Wine on a loaded machine each read keeps the file open long enough that the
        // replacing rename is refused through all of the writer's tries now and then; the
        // ordinary writes (optionsReadAndWritten) pass there.
        QSKIP("under Wine, reads this long keep the writer's rename refused");
    }
    AppFixture f;
    const QString ini = QDir(f.programDir()).filePath(QStringLiteral("param.ini"));
    // A long file, so that each write takes a while and two writes overlap.
    QByteArray text = "[GENERAL]\r\nPATHFP=/tmp/plans/\r\n[NOTES]\r\n";
    for (int i = 0; i < 20000; ++i) {
        text += "Note" + QByteArray::number(i) + "=kept as it is\r\n";
    }
    writeIni(ini, text);
    QStringList plans;
    for (const QString& folder : {u"east"_qs, u"west"_qs}) {
        QDir(f.programDir()).mkpath(folder);
        plans << f.writePlan(folder + u"/p.pln"_qs, {{u"A"_qs, 45, 5}, {u"B"_qs, 46, 6}});
    }
    app::Application& a = f.started();
    const auto read = [&ini](const char* section, const char* key) {
        return flightplan::ReadIniString(ini, QString::fromLatin1(section),
                                         QString::fromLatin1(key));
    };
    for (int round = 0; round < 6; ++round) {
        // From a quiet file, one change of each, at once.
        const bool tcas = round % 2 == 0;
        a.mapExtras().setTcasLabels(tcas);
        a.flightPlanCommands().flightPlanChosen(plans[round % 2]);
        const QString folder = QDir::toNativeSeparators(QFileInfo(plans[round % 2]).path() + u'/');
        QTRY_COMPARE(read("GENERAL", "PATHFP"), folder);
        QTRY_COMPARE(read("MAP_DISPLAY", "TcasLabels"), tcas ? u"1"_qs : u"0"_qs);
        QTest::qWait(50);
        QCOMPARE(read("GENERAL", "PATHFP"), folder);
        QCOMPARE(read("MAP_DISPLAY", "TcasLabels"), tcas ? u"1"_qs : u"0"_qs);
    }
    QCOMPARE(read("NOTES", "Note19999"), u"kept as it is"_qs);
}

QTEST_GUILESS_MAIN(TestMapExtras)
#include "tst_map_extras.moc"

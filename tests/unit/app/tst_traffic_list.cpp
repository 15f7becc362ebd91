// The traffic list and the marker details of the application core, on a scripted simulator
// client with a settable clock: rows kept in step with the tables by row-level signals, their
// cells, sorting and search, following an aircraft and its ends, and the details of each kind
// of marker (airports from the fixture database, read on the thread pool).
#include "AppFixture.h"

#include "skelvane/app/MarkerDetails.h"
#include "skelvane/app/TrafficFacts.h"
#include "skelvane/app/TrafficList.h"
#include "skelvane/core/Geo.h"

#include <QSignalSpy>

#include <limits>

using namespace skelvane;
using namespace skelvane::testing;
using namespace skelvane::simconnect;
using Column = app::TrafficListModel::Column;
using Kind = app::MarkerDetails::Kind;

namespace {

SIMDATA_STRUCT traffic(const char* atcId, double lat, double lon,
                       const char* state = "STATE_TAKEOFF")
{
    SIMDATA_STRUCT d = block(lat, lon);
    SIMDATA_STRUCT::setText(d.ATC_ID, atcId);
    SIMDATA_STRUCT::setText(d.AI_TRAFFIC_STATE, state);
    SIMDATA_STRUCT::setText(d.TITLE, "Traffic");
    return d;
}

// The user over 45 N 5 E; a user record with another ATC id than the traffic's.
SIMDATA_STRUCT user()
{
    SIMDATA_STRUCT d = block(45.0, 5.0);
    SIMDATA_STRUCT::setText(d.ATC_ID, "F-USER");
    return d;
}

struct Scene
{
    AppFixture f;
    app::Application* a = nullptr;

    // Three aircraft around the user and one player, all dispatched and listed.
    void build()
    {
        a = &f.connected();
        f.sendUser(user());
        SIMDATA_STRUCT north = traffic("AFR12", 46.0, 5.0);
        SIMDATA_STRUCT east = traffic("EZY34", 45.0, 6.0, "STATE_ENROUTE_AS_FILED");
        SIMDATA_STRUCT::setText(east.ATC_AIRLINE, "easyJet");
        SIMDATA_STRUCT::setText(east.ATC_FLIGHT_NUMBER, "4410");
        SIMDATA_STRUCT::setText(east.ATC_MODEL, "TT:ATCCOM.AC_MODEL_A319.0.text");
        SIMDATA_STRUCT::setText(east.AI_TRAFFIC_FROMAIRPORT, "LFLL");
        SIMDATA_STRUCT::setText(east.AI_TRAFFIC_TOAIRPORT, "LFML");
        east.INDICATED_ALTITUDE = 35000;
        east.GROUND_VELOCITY = 450;
        SIMDATA_STRUCT south = traffic("DLH56", 44.5, 5.0, "STATE_TAXI_TO_PARKING");
        SIMDATA_STRUCT::setText(south.ATC_AIRLINE, "Lufthansa");
        south.INDICATED_ALTITUDE = 800;
        south.GROUND_VELOCITY = 12;
        f.sendTraffic(north, 11);
        f.sendTraffic(east, 12);
        f.sendTraffic(south, 13);
        QTRY_VERIFY_WITH_TIMEOUT(a->tables().TabAI.indexOf(u"DLH56"_qs) >= 0, 3000);
        addPlayer(u"pilot-7"_qs, 45.5, 5.5);
        refresh();
    }

    void addPlayer(const QString& id, double lat, double lon)
    {
        tracking::TrackingTables& t = a->tables();
        const int i = t.FindOrAddPlayer(id, 0, a->map());
        t.TabPlayers.modify(i, [&](tracking::AI_STRUCT& e) {
            e.ATC_ID = id;
            e.Latitude = lat;
            e.Longitude = lon;
            e.Altitude = 5500;
            e.Heading = 270;
            e.DernierTime = f.clock.now();
        });
        a->map().setPosition(t.TabPlayers[i].Marker, lat, lon);
    }

    app::TrafficList& list() { return a->trafficList(); }
    app::TrafficListModel& model() { return a->trafficList().model(); }
    void refresh() { list().refresh(core::GeoPoint{45.0, 5.0}); }
    int rowOf(const QString& callSign)
    {
        for (int r = 0; r < model().rowCount(); ++r) {
            if (model().rowAt(r).callSign == callSign) {
                return r;
            }
        }
        return -1;
    }
    QString cell(const QString& callSign, int column)
    {
        const int r = rowOf(callSign);
        return r < 0 ? u"<no row>"_qs : model().data(model().index(r, column)).toString();
    }
    app::TrackedKey key(const QString& callSign) { return model().rowAt(rowOf(callSign)).key; }
    // The call signs in the order the sorted view shows them.
    QStringList shown()
    {
        QStringList out;
        app::TrafficSortFilter& s = list().sorted();
        for (int r = 0; r < s.rowCount(); ++r) {
            out << s.data(s.index(r, Column::CallSign)).toString();
        }
        return out;
    }
    core::MarkerHandle trafficMarker(const QString& atcId)
    {
        return a->tables().TabAI[a->tables().TabAI.indexOf(atcId)].Marker;
    }
};

} // namespace

class TestTrafficList : public QObject
{
    Q_OBJECT
private slots:
    void rowsFromTheAgeingTimer();
    void cells_data();
    void cells();
    void rowLevelChanges();
    void sorting_data();
    void sorting();
    void altitudeThatIsNotANumber();
    void search_data();
    void search();
    void centreOnUnticksCenterMap();
    void followAndItsEnds();
    void followEndsOnSilence();
    void hiddenListCatchesUpWhenShown();
    void reusedSlotIsNotTheFollowedAircraft();
    void trafficDetailsWithoutDescriptions();
    void airportDetailsFromTheDatabase();
    void ownPlayerAndUnknownMarkers();
    void playerFactsFromTheJournalServer();
};

void TestTrafficList::rowsFromTheAgeingTimer()
{
    AppFixture f;
    app::Application& a = f.connected();
    f.sendUser(user());
    f.sendTraffic(traffic("AFR12", 46.0, 5.0), 11);
    // The one-second timer brings the list in step, distances from the user's aircraft.
    QTRY_COMPARE_WITH_TIMEOUT(a.trafficList().model().rowCount(), 1, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(
        a.trafficList().model().data(a.trafficList().model().index(0, Column::Distance)),
        QVariant(u"60.1 NM"_qs), 3000);
    f.clock.advance(std::chrono::seconds(16));
    QTRY_COMPARE_WITH_TIMEOUT(a.trafficList().model().rowCount(), 0, 3000);
}

void TestTrafficList::cells_data()
{
    QTest::addColumn<QString>("callSign");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    // 1 degree of latitude on the distances' sphere is 111.32 km, 60.1 NM.
    QTest::newRow("north: distance") << u"AFR12"_qs << int(Column::Distance) << u"60.1 NM"_qs;
    QTest::newRow("north: bearing") << u"AFR12"_qs << int(Column::Bearing) << u"000°"_qs;
    QTest::newRow("north: airline and flight")
        << u"AFR12"_qs << int(Column::AirlineFlight) << u"Air France 7642"_qs;
    QTest::newRow("north: model without its keys")
        << u"AFR12"_qs << int(Column::Model) << u"A20N"_qs;
    QTest::newRow("north: state") << u"AFR12"_qs << int(Column::State) << u"TAKEOFF"_qs;
    QTest::newRow("north: altitude rounded")
        << u"AFR12"_qs << int(Column::Altitude) << u"12346 ft"_qs;
    QTest::newRow("north: ground speed") << u"AFR12"_qs << int(Column::GroundSpeed) << u"280 kt"_qs;
    // Along the parallel the initial bearing is 89.6 degrees.
    QTest::newRow("east: bearing") << u"EZY34"_qs << int(Column::Bearing) << u"090°"_qs;
    QTest::newRow("east: state words")
        << u"EZY34"_qs << int(Column::State) << u"ENROUTE AS FILED"_qs;
    QTest::newRow("south: bearing") << u"DLH56"_qs << int(Column::Bearing) << u"180°"_qs;
    QTest::newRow("south: airline and the block's flight")
        << u"DLH56"_qs << int(Column::AirlineFlight) << u"Lufthansa 7642"_qs;
    QTest::newRow("south: multi-word state")
        << u"DLH56"_qs << int(Column::State) << u"TAXI TO PARKING"_qs;
    QTest::newRow("player: state") << u"pilot-7"_qs << int(Column::State) << u"Joueur"_qs;
    QTest::newRow("player: no ground speed")
        << u"pilot-7"_qs << int(Column::GroundSpeed) << QString();
    QTest::newRow("player: bearing") << u"pilot-7"_qs << int(Column::Bearing) << u"035°"_qs;
}

void TestTrafficList::cells()
{
    QFETCH(QString, callSign);
    QFETCH(int, column);
    QFETCH(QString, text);
    Scene s;
    s.build();
    QCOMPARE(s.model().rowCount(), 4);
    QCOMPARE(s.cell(callSign, column), text);
}

void TestTrafficList::rowLevelChanges()
{
    // The model alone on its own tables, so that no timer refreshes it between two looks.
    ManualClock clock;
    tracking::TrackingTables tables(clock);
    map::Map map;
    app::TrafficFacts facts;
    app::TrafficListModel m(tables, facts, clock);
    const auto report = [&](const char* id, double lat, double lon, double altitude) {
        const QString atcId = QString::fromLatin1(id);
        const int i = tables.FindOrAddAI(atcId, 0, map);
        tables.TabAI.modify(i, [&](tracking::AI_STRUCT& e) {
            e.ATC_ID = atcId;
            e.Latitude = lat;
            e.Longitude = lon;
            e.Altitude = altitude;
            e.DernierTime = clock.now();
        });
        SIMDATA_STRUCT d = traffic(id, lat, lon);
        d.INDICATED_ALTITUDE = altitude;
        facts.record(i, d);
    };
    const auto rowOf = [&](const QString& callSign) {
        for (int r = 0; r < m.rowCount(); ++r) {
            if (m.rowAt(r).callSign == callSign) {
                return r;
            }
        }
        return -1;
    };
    const core::GeoPoint own{45.0, 5.0};
    report("A1", 45.1, 5.0, 1000);
    report("A2", 45.2, 5.0, 2000);
    report("A3", 45.3, 5.0, 3000);
    report("A4", 45.4, 5.0, 4000);
    m.refresh(own);
    QCOMPARE(m.rowCount(), 4);

    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    QSignalSpy layouts(&m, &QAbstractItemModel::layoutChanged);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);

    // Nothing moved: nothing announced.
    m.refresh(own);
    QCOMPARE(changed.count(), 0);

    // One aircraft climbs: its row alone, the altitude column alone.
    report("A3", 45.3, 5.0, 3500);
    m.refresh(own);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0].at(0).toModelIndex(), m.index(2, Column::Altitude));
    QCOMPARE(changed[0].at(1).toModelIndex(), m.index(2, Column::Altitude));
    QCOMPARE(m.data(m.index(2, Column::Altitude)).toString(), u"3500 ft"_qs);

    // Two neighbours move: one announcement spanning both rows and the columns that moved.
    report("A1", 45.15, 5.0, 1000);
    report("A2", 45.25, 5.0, 2100);
    m.refresh(own);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed[1].at(0).toModelIndex(), m.index(0, Column::Altitude));
    QCOMPARE(changed[1].at(1).toModelIndex(), m.index(1, Column::Distance));

    // The first and the last climb: still one announcement, from the one to the other.
    report("A1", 45.15, 5.0, 1200);
    report("A4", 45.4, 5.0, 4200);
    m.refresh(own);
    QCOMPARE(changed.count(), 3);
    QCOMPARE(changed[2].at(0).toModelIndex(), m.index(0, Column::Altitude));
    QCOMPARE(changed[2].at(1).toModelIndex(), m.index(3, Column::Altitude));

    // Sixteen seconds on, A2 and A4 have spoken again: A1 and A3 go, each by a removal, and
    // the others keep their data and their keys.
    clock.advance(std::chrono::seconds(16));
    report("A2", 45.25, 5.0, 2100);
    report("A4", 45.4, 5.0, 4000);
    const app::TrackedKey a4 = m.rowAt(rowOf(u"A4"_qs)).key;
    m.refresh(own);
    QCOMPARE(m.rowCount(), 2);
    QCOMPARE(removed.count(), 2);
    QCOMPARE(rowOf(u"A1"_qs), -1);
    QCOMPARE(rowOf(u"A3"_qs), -1);
    QCOMPARE(m.rowOf(a4), rowOf(u"A4"_qs));
    QCOMPARE(m.data(m.index(rowOf(u"A2"_qs), Column::Altitude)).toString(), u"2100 ft"_qs);

    // A newcomer (here in a slot a silent aircraft left) is inserted at the end.
    clock.advance(std::chrono::seconds(50));
    report("A2", 45.25, 5.0, 2100);
    report("A4", 45.4, 5.0, 4000);
    report("N5", 45.5, 5.0, 5000);
    m.refresh(own);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(rowOf(u"N5"_qs), m.rowCount() - 1);
    QCOMPARE(m.rowCount(), 3);

    // The tables emptied (a new connection): every row goes.
    tables.ClearTrackedShapes(map);
    m.refresh(own);
    QCOMPARE(m.rowCount(), 0);
    QCOMPARE(resets.count(), 0);
    QCOMPARE(layouts.count(), 0);
}

void TestTrafficList::sorting_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<Qt::SortOrder>("order");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("call sign") << int(Column::CallSign) << Qt::AscendingOrder
                               << QStringList{"AFR12", "DLH56", "EZY34", "pilot-7"};
    QTest::newRow("call sign, descending") << int(Column::CallSign) << Qt::DescendingOrder
                                           << QStringList{"pilot-7", "EZY34", "DLH56", "AFR12"};
    // Player has no airline: an empty text comes first.
    QTest::newRow("airline") << int(Column::AirlineFlight) << Qt::AscendingOrder
                             << QStringList{"pilot-7", "AFR12", "EZY34", "DLH56"};
    QTest::newRow("altitude as a number, not a text")
        << int(Column::Altitude) << Qt::AscendingOrder
        << QStringList{"DLH56", "pilot-7", "AFR12", "EZY34"};
    // The player's speed is unknown: after every known one.
    QTest::newRow("ground speed, unknown last")
        << int(Column::GroundSpeed) << Qt::AscendingOrder
        << QStringList{"DLH56", "AFR12", "EZY34", "pilot-7"};
    // 30.1, 36.8, 42.5 and 60.1 NM.
    QTest::newRow("distance") << int(Column::Distance) << Qt::AscendingOrder
                              << QStringList{"DLH56", "pilot-7", "EZY34", "AFR12"};
    QTest::newRow("bearing") << int(Column::Bearing) << Qt::AscendingOrder
                             << QStringList{"AFR12", "pilot-7", "EZY34", "DLH56"};
}

void TestTrafficList::sorting()
{
    QFETCH(int, column);
    QFETCH(Qt::SortOrder, order);
    QFETCH(QStringList, expected);
    Scene s;
    s.build();
    s.list().sorted().sort(column, order);
    QCOMPARE(s.shown(), expected);
}

void TestTrafficList::altitudeThatIsNotANumber()
{
    // A record's altitude may be NaN: blank, sorted after every number, never compared as NaN.
    Scene s;
    s.build();
    SIMDATA_STRUCT broken = traffic("NAN01", 45.3, 5.3);
    broken.INDICATED_ALTITUDE = std::numeric_limits<double>::quiet_NaN();
    s.f.sendTraffic(broken, 21);
    QTRY_VERIFY_WITH_TIMEOUT(s.a->tables().TabAI.indexOf(u"NAN01"_qs) >= 0, 3000);
    s.refresh();
    QCOMPARE(s.cell(u"NAN01"_qs, Column::Altitude), QString());
    s.list().sorted().sort(Column::Altitude, Qt::AscendingOrder);
    QCOMPARE(s.shown(), (QStringList{"DLH56", "pilot-7", "AFR12", "EZY34", "NAN01"}));
    s.a->markerInspector().inspect(s.trafficMarker(u"NAN01"_qs));
    QCOMPARE(s.a->markerInspector().current().value(u"Altitude"_qs), QString());
}

void TestTrafficList::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty: everything")
        << QString() << QStringList{"AFR12", "DLH56", "EZY34", "pilot-7"};
    QTest::newRow("call sign, any case") << u"ezy"_qs << QStringList{"EZY34"};
    QTest::newRow("airline") << u"LUFTHANSA"_qs << QStringList{"DLH56"};
    QTest::newRow("airline and flight") << u"air france 7642"_qs << QStringList{"AFR12"};
    QTest::newRow("model") << u"a319"_qs << QStringList{"EZY34"};
    QTest::newRow("spaces around") << u"  pilot "_qs << QStringList{"pilot-7"};
    QTest::newRow("no match") << u"zzz"_qs << QStringList{};
}

void TestTrafficList::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    Scene s;
    s.build();
    s.list().sorted().sort(Column::CallSign, Qt::AscendingOrder);
    s.list().sorted().setSearchText(text);
    QCOMPARE(s.shown(), expected);
    // The filter holds across updates.
    s.refresh();
    QCOMPARE(s.shown(), expected);
}

void TestTrafficList::centreOnUnticksCenterMap()
{
    Scene s;
    s.build();
    QVERIFY(s.a->view().centerOnAircraft());
    QVERIFY(s.list().centreOn(s.key(u"EZY34"_qs)));
    QCOMPARE(s.a->map().view().centre, (core::GeoPoint{45.0, 6.0}));
    QVERIFY(!s.a->view().centerOnAircraft());
    // Centring once is not following: the map stays when the aircraft moves.
    s.f.sendTraffic(traffic("EZY34", 45.1, 6.1), 12);
    QTRY_COMPARE_WITH_TIMEOUT(
        s.a->tables().TabAI[s.a->tables().TabAI.indexOf(u"EZY34"_qs)].Latitude, 45.1, 3000);
    s.refresh();
    QCOMPARE(s.a->map().view().centre, (core::GeoPoint{45.0, 6.0}));
    QVERIFY(!s.list().centreOn({app::TrackedKind::Traffic, 99}));
}

void TestTrafficList::followAndItsEnds()
{
    Scene s;
    s.build();
    QSignalSpy following(&s.list(), &app::TrafficList::followingChanged);
    QVERIFY(s.list().follow(s.key(u"AFR12"_qs)));
    QCOMPARE(following.count(), 1);
    QCOMPARE(s.a->map().view().centre, (core::GeoPoint{46.0, 5.0}));

    // The aircraft moves, and a user record comes in: the map goes with the aircraft.
    s.f.sendTraffic(traffic("AFR12", 46.2, 5.3), 11);
    s.f.sendUser(user());
    QTRY_COMPARE_WITH_TIMEOUT(
        s.a->tables().TabAI[s.a->tables().TabAI.indexOf(u"AFR12"_qs)].Latitude, 46.2, 3000);
    s.refresh();
    QCOMPARE(s.a->map().view().centre, (core::GeoPoint{46.2, 5.3}));

    // A press on the map ends it, as it ends "CENTER MAP".
    s.a->mapPressed();
    QVERIFY(!s.list().followed());
    QCOMPARE(following.count(), 2);
    QCOMPARE(following.last().at(0).toBool(), false);
    s.f.sendTraffic(traffic("AFR12", 46.4, 5.3), 11);
    QTRY_COMPARE_WITH_TIMEOUT(
        s.a->tables().TabAI[s.a->tables().TabAI.indexOf(u"AFR12"_qs)].Latitude, 46.4, 3000);
    s.refresh();
    QCOMPARE(s.a->map().view().centre, (core::GeoPoint{46.2, 5.3}));

    // Ticking "CENTER MAP" takes the map back to the user's aircraft and ends it too.
    QVERIFY(s.list().follow(s.key(u"AFR12"_qs)));
    s.a->setCenterOnAircraft(true);
    QVERIFY(!s.list().followed());
    QCOMPARE(following.count(), 4);
}

void TestTrafficList::followEndsOnSilence()
{
    Scene s;
    s.build();
    QVERIFY(s.list().follow(s.key(u"DLH56"_qs)));
    QSignalSpy following(&s.list(), &app::TrafficList::followingChanged);
    s.f.clock.advance(std::chrono::seconds(10));
    s.refresh();
    QVERIFY(s.list().followed()); // 10 s is not silent yet
    s.f.clock.advance(std::chrono::seconds(6));
    s.refresh();
    QVERIFY(!s.list().followed());
    QCOMPARE(following.count(), 1);
    QCOMPARE(s.a->view().journalLines().front(), u"Suivi terminé : DLH56 ne répond plus"_qs);
}

void TestTrafficList::hiddenListCatchesUpWhenShown()
{
    Scene s;
    s.build();
    const auto latitudeOf = [&s](const QString& atcId) {
        return s.a->tables().TabAI[s.a->tables().TabAI.indexOf(atcId)].Latitude;
    };
    s.list().setShown(false);
    s.f.sendTraffic(traffic("AFR12", 47.0, 5.0), 11);
    QTRY_COMPARE_WITH_TIMEOUT(latitudeOf(u"AFR12"_qs), 47.0, 3000);
    s.refresh();
    // Nobody sees the rows: the pass leaves them; shown, they are in step at once.
    QCOMPARE(s.cell(u"AFR12"_qs, Column::Distance), u"60.1 NM"_qs);
    s.list().setShown(true);
    // 2 degrees of latitude: 222.64 km, 120.2 NM.
    QCOMPARE(s.cell(u"AFR12"_qs, Column::Distance), u"120.2 NM"_qs);

    // A followed aircraft is followed on with the list hidden.
    QVERIFY(s.list().follow(s.key(u"EZY34"_qs)));
    s.list().setShown(false);
    s.f.sendTraffic(traffic("EZY34", 45.2, 6.2), 12);
    QTRY_COMPARE_WITH_TIMEOUT(latitudeOf(u"EZY34"_qs), 45.2, 3000);
    s.refresh();
    QCOMPARE(s.a->map().view().centre, (core::GeoPoint{45.2, 6.2}));
}

void TestTrafficList::reusedSlotIsNotTheFollowedAircraft()
{
    Scene s;
    s.build();
    const app::TrackedKey afr = s.key(u"AFR12"_qs);
    QVERIFY(s.list().follow(afr));
    // The slot goes to another aircraft between two passes (as after a long gap): the
    // following ends rather than jumping to the newcomer.
    s.a->tables().TabAI.modify(afr.slot, [](tracking::AI_STRUCT& e) { e.ATC_ID = u"NEW99"_qs; });
    s.refresh();
    QVERIFY(!s.list().followed());
    QCOMPARE(s.a->view().journalLines().front(), u"Suivi terminé : AFR12 ne répond plus"_qs);
}

void TestTrafficList::trafficDetailsWithoutDescriptions()
{
    Scene s;
    s.build();
    QVERIFY(!s.a->view().descriptions());
    app::MarkerInspector& inspector = s.a->markerInspector();
    QSignalSpy shown(&inspector, &app::MarkerInspector::detailsChanged);
    inspector.inspect(s.trafficMarker(u"EZY34"_qs));
    QCOMPARE(shown.count(), 1);
    const app::MarkerDetails& d = inspector.current();
    QCOMPARE(d.kind, Kind::Traffic);
    QCOMPARE(d.title, u"Traffic"_qs);
    QCOMPARE(d.value(u"Indicatif ATC"_qs), u"EZY34"_qs);
    QCOMPARE(d.value(u"Compagnie/vol"_qs), u"easyJet 4410"_qs);
    QCOMPARE(d.value(u"Modèle"_qs), u"A319"_qs);
    QCOMPARE(d.value(u"État"_qs), u"STATE_ENROUTE_AS_FILED"_qs);
    QCOMPARE(d.value(u"Route"_qs), u"LFLL - LFML"_qs);
    QCOMPARE(d.value(u"Altitude"_qs), u"35000 ft"_qs);
    QCOMPARE(d.value(u"Vitesse sol"_qs), u"450 kt"_qs);
    QCOMPARE(d.value(u"Cap"_qs), u"090°"_qs);
    QCOMPARE(d.value(u"ObjectID"_qs), u"12"_qs);
    QCOMPARE(d.value(u"Dernier rapport"_qs), u"il y a 0 s"_qs);
    // The label says none of this with the box unticked.
    QCOMPARE(s.a->map().marker(s.trafficMarker(u"EZY34"_qs))->description, u"ObjectID : 12"_qs);

    // A second later the age moves on.
    s.f.clock.advance(std::chrono::seconds(3));
    inspector.refresh();
    QCOMPARE(shown.count(), 2);
    QCOMPARE(inspector.current().value(u"Dernier rapport"_qs), u"il y a 3 s"_qs);
    inspector.close();
    QCOMPARE(inspector.current().kind, Kind::None);
    QCOMPARE(shown.count(), 3);
}

void TestTrafficList::airportDetailsFromTheDatabase()
{
    Scene s;
    s.build();
    tracking::TrackingTables& t = s.a->tables();
    const int lfll = t.FindOrAddAirport(u"LFLL"_qs, u"whatever the label says"_qs, 175, 45.726,
                                        5.090, s.a->map());
    const int unknown = t.FindOrAddAirport(u"ZZZZ"_qs, QString(), 40, 45.3, 5.3, s.a->map());
    app::MarkerInspector& inspector = s.a->markerInspector();
    inspector.inspect(t.TabAirports[lfll].Marker);
    QCOMPARE(inspector.current().kind, Kind::Airport);
    QCOMPARE(inspector.current().title, u"LFLL"_qs);
    QCOMPARE(inspector.current().value(u"Épinglé"_qs), u"non"_qs);
    QTRY_COMPARE_WITH_TIMEOUT(inspector.current().value(u"Nom"_qs),
                              u"Lyon Saint-Exupéry Airport"_qs, 5000);
    QCOMPARE(inspector.current().value(u"Ville"_qs), u"Colombier-Saugnieu, Rhône"_qs);
    QCOMPARE(inspector.current().value(u"Cap de piste"_qs), u"175°"_qs);

    // A code the database does not hold says so; the heading is the marker's.
    inspector.inspect(t.TabAirports[unknown].Marker);
    QTRY_COMPARE_WITH_TIMEOUT(inspector.current().value(u"Nom"_qs), u"inconnu"_qs, 5000);
    QCOMPARE(inspector.current().value(u"Cap de piste"_qs), u"040°"_qs);

    // A route endpoint is pinned.
    t.TabAirports.modify(lfll,
                         [](tracking::AIRPORT_STRUCT& e) { e.Pos = tracking::kPinnedAirport; });
    inspector.inspect(t.TabAirports[lfll].Marker);
    QCOMPARE(inspector.current().value(u"Épinglé"_qs), u"oui"_qs);
    QTRY_COMPARE_WITH_TIMEOUT(inspector.current().value(u"Nom"_qs),
                              u"Lyon Saint-Exupéry Airport"_qs, 5000);
}

void TestTrafficList::ownPlayerAndUnknownMarkers()
{
    Scene s;
    s.build();
    app::MarkerInspector& inspector = s.a->markerInspector();
    inspector.inspect(s.a->ownMarker());
    QCOMPARE(inspector.current().kind, Kind::OwnAircraft);
    QCOMPARE(inspector.current().value(u"Indicatif ATC"_qs), u"F-USER"_qs);
    QCOMPARE(inspector.current().value(u"Vitesse sol"_qs), u"280 kt"_qs);

    const tracking::AI_STRUCT& player = s.a->tables().TabPlayers[0];
    inspector.inspect(player.Marker);
    QCOMPARE(inspector.current().kind, Kind::Player);
    QCOMPARE(inspector.current().value(u"Joueur"_qs), u"pilot-7"_qs);
    QCOMPARE(inspector.current().value(u"Altitude"_qs), u"5500 ft"_qs);
    QCOMPARE(inspector.current().value(u"Cap"_qs), u"270°"_qs);

    // A marker no table owns (a removed one) closes the details.
    const core::MarkerHandle stray = s.a->map().addMarker(45, 5);
    inspector.inspect(stray);
    QCOMPARE(inspector.current().kind, Kind::None);
    s.a->map().remove(stray);
    inspector.inspect(stray);
    QCOMPARE(inspector.current().kind, Kind::None);
}

void TestTrafficList::playerFactsFromTheJournalServer()
{
    Scene s;
    s.build();
    journal::PlayersAnswer answer;
    journal::PlayerReport p;
    p.id = u"pilot-7"_qs;
    p.airline = u" Air Test "_qs;
    p.model = u"A320"_qs;
    p.atcId = u"F-HAAA"_qs;
    p.dep = u"LFLY"_qs;
    p.arr = u"LFLS"_qs;
    p.speed = u"250"_qs;
    answer.players.push_back(p);
    s.list().playersApplied(answer);
    s.refresh();
    QCOMPARE(s.cell(u"pilot-7"_qs, Column::AirlineFlight), u"Air Test"_qs);
    QCOMPARE(s.cell(u"pilot-7"_qs, Column::Model), u"A320"_qs);
    QCOMPARE(s.cell(u"pilot-7"_qs, Column::GroundSpeed), u"250 kt"_qs);
    s.list().sorted().setSearchText(u"air test"_qs);
    QCOMPARE(s.shown(), QStringList{u"pilot-7"_qs});

    app::MarkerInspector& inspector = s.a->markerInspector();
    inspector.inspect(s.a->tables().TabPlayers[0].Marker);
    QCOMPARE(inspector.current().value(u"Indicatif ATC"_qs), u"F-HAAA"_qs);
    QCOMPARE(inspector.current().value(u"Route"_qs), u"LFLY - LFLS"_qs);
    QCOMPARE(inspector.current().value(u"Vitesse sol"_qs), u"250 kt"_qs);

    // A later answer without the player keeps its facts while the table holds it.
    s.list().playersApplied(journal::PlayersAnswer());
    s.refresh();
    QCOMPARE(s.cell(u"pilot-7"_qs, Column::AirlineFlight), u"Air Test"_qs);
    QCOMPARE(s.cell(u"pilot-7"_qs, Column::Model), u"A320"_qs);
    QCOMPARE(s.cell(u"pilot-7"_qs, Column::GroundSpeed), u"250 kt"_qs);
    inspector.inspect(s.a->tables().TabPlayers[0].Marker);
    QCOMPARE(inspector.current().value(u"Indicatif ATC"_qs), u"F-HAAA"_qs);
    QCOMPARE(inspector.current().value(u"Route"_qs), u"LFLY - LFLS"_qs);

    // A speed that is not a number shows none.
    p.speed = u"vite"_qs;
    journal::PlayersAnswer again;
    again.players.push_back(p);
    s.list().playersApplied(again);
    s.refresh();
    QCOMPARE(s.cell(u"pilot-7"_qs, Column::AirlineFlight), u"Air Test"_qs);
    QCOMPARE(s.cell(u"pilot-7"_qs, Column::GroundSpeed), QString());
}

QTEST_MAIN(TestTrafficList)
#include "tst_traffic_list.moc"

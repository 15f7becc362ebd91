// Find-or-add on the three tracked tables: lookup by key before reuse, the 60-second reuse,
// pinned airports, what a reused slot keeps, the markers of new entries, and the indexes checked
// against a plain scan under random traffic; ClearTrackedShapes.
#include "TableFixture.h"

#include <QtTest>

#include <random>

using namespace skelvane;
using namespace skelvane::tracking;
using skelvane::testing::Kind;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Registering Kind lets it serve as a QTest column type and be read back with QFETCH.
Q_DECLARE_METATYPE(skelvane::testing::Kind)

class TestTrackingTables : public QObject
{
    Q_OBJECT
private slots:
    void findOrAdd_data();
    void findOrAdd();
    void newEntriesGetTheirMarkers();
    void reusedTrafficSlotKeepsEverything();
    void reusedPlayerSlotKeepsLineAndTrace();
    void reusedAirportSlotMovesAndRelabels();
    void knownAirport_data();
    void knownAirport();
    void indexesAgreeWithAScan_data();
    void indexesAgreeWithAScan();
    void clearTrackedShapes();
};

void TestTrackingTables::findOrAdd_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QList<int>>("agesMs");
    QTest::addColumn<QList<int>>("pinned");
    QTest::addColumn<QString>("lookup");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("sizeAfter");

    // A null QString, used to check that empty keys are matched like any other key.
    const QString empty;
    const QList<std::pair<Kind, const char*>> kinds{
        {Kind::Traffic, "traffic"}, {Kind::Player, "player"}, {Kind::Airport, "airport"}};
    // Every general row is repeated for each of the three tables, so all three follow one rule: an
    // exact key match first, then the first unpinned slot whose age in whole seconds is over 60,
    // counting a clock set back the same as one moved forward, and otherwise a new slot at the
    // end.
    for (const auto& [kind, name] : kinds) {
        // newRow returns a reference, and taking its address lets the lambda return it so each row
        // can be streamed into through *row; the prefix keeps row names unique across kinds.
        const auto row = [&](const char* what) {
            return &QTest::newRow(
                qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(name), QLatin1String(what))));
        };
        // No pinned entries; in the general rows, 60999 ms is 60 whole seconds and so still not
        // stale, and the 70 s slot at index 1 is reused before the 900 s one at index 2.
        const QList<int> none;
        *row("empty table appends at 0")
            << kind << QStringList{} << QList<int>{} << none << "A" << 0 << 1;
        *row("known key") << kind << QStringList{"A", "B"} << QList<int>{0, 0} << none << "B" << 1
                          << 2;
        *row("known key wins over an earlier stale slot")
            << kind << QStringList{"C", "A"} << QList<int>{90000, 500000} << none << "A" << 1 << 2;
        *row("first of two entries with the same key")
            << kind << QStringList{"X", "A", "A"} << QList<int>{0, 0, 0} << none << "A" << 1 << 3;
        *row("60 seconds is not stale")
            << kind << QStringList{"A"} << QList<int>{60000} << none << "B" << 1 << 2;
        *row("60.999 seconds is not stale")
            << kind << QStringList{"A"} << QList<int>{60999} << none << "B" << 1 << 2;
        *row("61 seconds is stale")
            << kind << QStringList{"A"} << QList<int>{61000} << none << "B" << 0 << 1;
        *row("first stale slot by index, not the oldest")
            << kind << QStringList{"A", "B", "C"} << QList<int>{0, 70000, 900000} << none << "D"
            << 1 << 3;
        *row("clock set back 61 seconds: stale")
            << kind << QStringList{"A"} << QList<int>{-61000} << none << "B" << 0 << 1;
        *row("clock set back 60.999 seconds: not stale")
            << kind << QStringList{"A"} << QList<int>{-60999} << none << "B" << 1 << 2;
        *row("empty key matches the first empty key")
            << kind << QStringList{"A", empty, empty} << QList<int>{0, 0, 0} << none << empty << 1
            << 3;
        *row("empty key appends when no key is empty")
            << kind << QStringList{"A"} << QList<int>{0} << none << empty << 1 << 2;
        *row("keys are case-sensitive")
            << kind << QStringList{"afr123"} << QList<int>{0} << none << "AFR123" << 1 << 2;
        *row("keys are whole texts")
            << kind << QStringList{"AFR1234"} << QList<int>{0} << none << "AFR123" << 1 << 2;
    }
    // LFLL is 900 s old but pinned, so LFLY is added at 1 instead of taking its slot.
    QTest::newRow("airport: pinned airport is never handed out")
        << Kind::Airport << QStringList{"LFLL"} << QList<int>{900000} << QList<int>{0} << "LFLY"
        << 1 << 2;
    // Index 0 is pinned and index 1 is fresh, so the 61 s LFHJ at index 2 is reused and the size
    // stays 3.
    QTest::newRow("airport: pinned skipped, next stale one reused")
        << Kind::Airport << QStringList{"LFLL", "LFLY", "LFHJ"} << QList<int>{900000, 0, 61000}
        << QList<int>{0} << "LFLB" << 2 << 3;
    // Pinning only keeps a slot from being reused; lookup by key still finds it.
    QTest::newRow("airport: pinned airport found by its code")
        << Kind::Airport << QStringList{"LFLL"} << QList<int>{900000} << QList<int>{0} << "LFLL"
        << 0 << 1;
}

void TestTrackingTables::findOrAdd()
{
    QFETCH(Kind, kind);
    QFETCH(QStringList, keys);
    QFETCH(QList<int>, agesMs);
    QFETCH(QList<int>, pinned);
    QFETCH(QString, lookup);
    QFETCH(int, expected);
    QFETCH(int, sizeAfter);

    testing::ManualClock clock;
    map::Map map;
    TrackingTables tables(clock);
    // Builds the table straight from the row, one entry per key with the matching age, before the
    // single call under test.
    testing::fill(tables, kind, map, clock, keys, agesMs, pinned);
    QCOMPARE(tableSize(tables, kind), keys.size());

    // testing::findOrAdd calls the FindOrAdd method for the row's kind.
    QCOMPARE(testing::findOrAdd(tables, kind, lookup, map), expected);
    QCOMPARE(tableSize(tables, kind), sizeAfter);
    // One marker per entry: a new marker only when the table grew.
    QCOMPARE(int(map.markerCount()), sizeAfter);
}

void TestTrackingTables::newEntriesGetTheirMarkers()
{
    testing::ManualClock clock;
    map::Map map;
    TrackingTables tables(clock);

    // A new traffic slot gets a marker at once, though its fields stay blank until the caller
    // writes them.
    const int ai = tables.FindOrAddAI(QStringLiteral("AFR123"), 42, map);
    const AI_STRUCT& traffic = tables.TabAI[ai];
    // The entry is blank (the caller fills it) and at once older than any threshold.
    QVERIFY(traffic.ATC_ID.isEmpty());
    QCOMPARE(traffic.ObjectID, 0u);
    QCOMPARE(traffic.POS, kPosSleeping);
    QVERIFY(!traffic.Trace);
    // A blank time this old makes an unwritten slot stale as soon as it exists.
    QVERIFY(entryAgeSeconds(traffic.DernierTime, clock.now()) > 61);
    const map::Marker* m = map.marker(traffic.Marker);
    QVERIFY(m != nullptr);
    QCOMPARE(m->position, (core::GeoPoint{0, 0}));
    QCOMPARE(m->iconStyle, map::IconStyle::Flat);
    QCOMPARE(m->color, QColor(128, 0, 0));
    QCOMPARE(m->hoverColor, QColor(128, 128, 0));
    QCOMPARE(m->borderColor, QColor(0, 0, 0));
    // Traffic markers use icon 3, players icon 1 and airports icon 0, all flat with the same hover
    // and border colours.
    QCOMPARE(m->icon, 3);

    const int player = tables.FindOrAddPlayer(QStringLiteral("pilot-7"), 0, map);
    const map::Marker* p = map.marker(tables.TabPlayers[player].Marker);
    QCOMPARE(p->icon, 1);
    QCOMPARE(p->iconStyle, map::IconStyle::Flat);
    QCOMPARE(p->color, QColor(128, 0, 0));
    QCOMPARE(p->hoverColor, QColor(128, 128, 0));
    QCOMPARE(p->borderColor, QColor(0, 0, 0));

    // Unlike traffic and players, an airport is filled in at once: code, Pos 0, the current time,
    // and the marker's place, angle and label.
    const int airport =
        tables.FindOrAddAirport(QStringLiteral("LFLL"), QString(), -45, 45.725556, 5.081111, map);
    const AIRPORT_STRUCT& apt = tables.TabAirports[airport];
    QCOMPARE(apt.ICAO, QStringLiteral("LFLL"));
    QCOMPARE(apt.Pos, 0);
    QCOMPARE(apt.DernierTime, clock.now());
    const map::Marker* a = map.marker(apt.Marker);
    QCOMPARE(a->position, (core::GeoPoint{45.725556, 5.081111}));
    QCOMPARE(a->iconStyle, map::IconStyle::Flat);
    QCOMPARE(a->color, QColor(0, 0, 170));
    QCOMPARE(a->hoverColor, QColor(128, 128, 0));
    QCOMPARE(a->borderColor, QColor(0, 0, 0));
    QCOMPARE(a->icon, 0);
    QCOMPARE(a->scale, 0.5);
    QCOMPARE(int(a->angle), -45);
    QCOMPARE(a->description, QStringLiteral("LFLL")); // an empty label: the code alone

    // A non-empty label is put in brackets after the code.
    const int labelled = tables.FindOrAddAirport(QStringLiteral("LFLY"), QStringLiteral("Bron"),
                                                 160, 45.73, 4.94, map);
    QCOMPARE(map.marker(tables.TabAirports[labelled].Marker)->description,
             QStringLiteral("LFLY (Bron)"));
}

void TestTrackingTables::reusedTrafficSlotKeepsEverything()
{
    testing::ManualClock clock;
    map::Map map;
    TrackingTables tables(clock);
    const int first = tables.FindOrAddAI(QStringLiteral("AFR123"), 1, map);
    tables.TabAI.modify(first, [&](AI_STRUCT& e) {
        e.ATC_ID = QStringLiteral("AFR123");
        e.DernierTime = clock.now();
        e.ObjectID = 11;
        e.Latitude = 45.5;
        e.Longitude = 5.5;
        e.Altitude = 3500;
        e.Heading = 270;
        e.POS = kPosFlying;
        e.MObjectID = 11;
    });
    // The marker changes below check that reuse leaves every marker property alone.
    const core::MarkerHandle marker = tables.TabAI[first].Marker;
    map.setPosition(marker, 45.5, 5.5);
    map.setIcon(marker, 9);
    map.setColor(marker, QColor(0, 0, 255));
    map.setVisible(marker, false);
    map.setDescription(marker, QStringLiteral("ObjectID : 11"));

    // After 61 s the entry is 61 whole seconds old and so stale.
    clock.advance(seconds(61));
    // DLH456 matches no key, so the stale slot 0 is handed out with no new marker.
    const int reused = tables.FindOrAddAI(QStringLiteral("DLH456"), 2, map);
    QCOMPARE(reused, first);
    const AI_STRUCT& e = tables.TabAI[reused];
    // Nothing changes until the caller overwrites it: not even the key or the time.
    QCOMPARE(e.ATC_ID, QStringLiteral("AFR123"));
    QCOMPARE(e.ObjectID, 11u);
    QCOMPARE(e.Latitude, 45.5);
    QCOMPARE(e.Altitude, 3500.0);
    QCOMPARE(e.POS, kPosFlying);
    QCOMPARE(e.Marker, marker);
    const map::Marker* m = map.marker(marker);
    QCOMPARE(m->position, (core::GeoPoint{45.5, 5.5}));
    QCOMPARE(m->icon, 9);
    QCOMPARE(m->color, QColor(0, 0, 255));
    QVERIFY(!m->visible);
    QCOMPARE(m->description, QStringLiteral("ObjectID : 11"));
    // Reuse created no marker.
    QCOMPARE(int(map.markerCount()), 1);

    // Once the caller has written the new key, the old one no longer finds the slot.
    tables.TabAI.modify(reused, [&](AI_STRUCT& x) {
        x.ATC_ID = QStringLiteral("DLH456");
        x.DernierTime = clock.now();
    });
    // The new key and a fresh time now point at the reused slot.
    QCOMPARE(tables.FindOrAddAI(QStringLiteral("DLH456"), 2, map), reused);
    // AFR123 is gone and slot 0 was just refreshed, so this lookup appends at 1.
    QCOMPARE(tables.FindOrAddAI(QStringLiteral("AFR123"), 1, map), 1);
}

void TestTrackingTables::reusedPlayerSlotKeepsLineAndTrace()
{
    testing::ManualClock clock;
    map::Map map;
    TrackingTables tables(clock);
    const int first = tables.FindOrAddPlayer(QStringLiteral("alice"), 0, map);
    // The route line is owned by the entry, and reuse must not remove it from the map.
    const core::LineHandle route = map.addGeodesicLine({45.7, 5.1}, {48.7, 2.4}, 5000);
    tables.TabPlayers.modify(first, [&](AI_STRUCT& e) {
        e.ATC_ID = QStringLiteral("alice");
        e.DernierTime = clock.now();
        e.Line = route;
        e.Trace = true;
    });
    // 70 s makes alice's slot stale, so bob is given it.
    clock.advance(seconds(70));
    const int reused = tables.FindOrAddPlayer(QStringLiteral("bob"), 0, map);
    QCOMPARE(reused, first);
    QCOMPARE(tables.TabPlayers[reused].Line, route);
    QVERIFY(tables.TabPlayers[reused].Trace);
    // The line handle kept in the slot still refers to a live line.
    QVERIFY(map.contains(route));
}

void TestTrackingTables::reusedAirportSlotMovesAndRelabels()
{
    testing::ManualClock clock;
    map::Map map;
    TrackingTables tables(clock);
    const int first = tables.FindOrAddAirport(
        QStringLiteral("LFLL"), QStringLiteral("Saint Exupery"), 10, 45.72, 5.08, map);
    const core::MarkerHandle marker = tables.TabAirports[first].Marker;
    // What the ageing pass or a previous occupant may have done to the marker.
    map.setVisible(marker, false);
    map.setColor(marker, QColor(10, 20, 30));
    map.setScale(marker, 0.75);
    map.setIcon(marker, 4);

    clock.advance(seconds(61));
    // Reuse rewrites the key, Pos, time, position, angle and label, but leaves visibility, colour,
    // scale and icon as they were.
    const int reused =
        tables.FindOrAddAirport(QStringLiteral("LFLY"), QString(), 160, 45.73, 4.94, map);
    QCOMPARE(reused, first);
    const AIRPORT_STRUCT& e = tables.TabAirports[reused];
    QCOMPARE(e.ICAO, QStringLiteral("LFLY"));
    QCOMPARE(e.Pos, 0);
    QCOMPARE(e.DernierTime, clock.now());
    QCOMPARE(e.Marker, marker);
    const map::Marker* m = map.marker(marker);
    QCOMPARE(m->position, (core::GeoPoint{45.73, 4.94}));
    QCOMPARE(int(m->angle), 160);
    QCOMPARE(m->description, QStringLiteral("LFLY"));
    QVERIFY(!m->visible);
    QCOMPARE(m->color, QColor(10, 20, 30));
    QCOMPARE(m->scale, 0.75);
    QCOMPARE(m->icon, 4);
    // LFLL no longer matches, and slot 0 is fresh, so a new slot is added at 1.
    QCOMPARE(tables.FindOrAddAirport(QStringLiteral("LFLL"), QString(), 10, 45.72, 5.08, map), 1);
}

void TestTrackingTables::knownAirport_data()
{
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("description");
    // A lookup by a known code relabels the marker as "code (label)", brackets included even for
    // an empty label; a pinned airport keeps the label it was created with.
    QTest::newRow("ordinary, labelled") << false << "Bron"
                                        << "LFLY (Bron)";
    QTest::newRow("ordinary, empty label keeps the brackets") << false << ""
                                                              << "LFLY ()";
    QTest::newRow("pinned keeps its route label") << true << "Bron"
                                                  << "LFLY (Lyon Bron - Lyon)";
    QTest::newRow("pinned, empty label") << true << ""
                                         << "LFLY (Lyon Bron - Lyon)";
}

void TestTrackingTables::knownAirport()
{
    QFETCH(bool, pinned);
    QFETCH(QString, label);
    QFETCH(QString, description);
    testing::ManualClock clock;
    map::Map map;
    TrackingTables tables(clock);
    const int i = tables.FindOrAddAirport(
        QStringLiteral("LFLY"), QStringLiteral("Lyon Bron - Lyon"), 160, 45.73, 4.94, map);
    if (pinned) {
        // kPinnedAirport in Pos is what marks an airport as pinned here.
        tables.TabAirports.modify(i, [](AIRPORT_STRUCT& e) { e.Pos = kPinnedAirport; });
    }
    // After 500 s the slot is stale, but the key match comes first, so it is still found.
    clock.advance(seconds(500));
    // The angle and coordinates passed here are ignored on the known-code path.
    QCOMPARE(tables.FindOrAddAirport(QStringLiteral("LFLY"), label, 999, 1.0, 2.0, map), i);
    const AIRPORT_STRUCT& e = tables.TabAirports[i];
    // The lookup refreshes the time even for a pinned airport, and leaves Pos alone.
    QCOMPARE(e.DernierTime, clock.now());
    QCOMPARE(e.Pos, pinned ? kPinnedAirport : 0);
    const map::Marker* m = map.marker(e.Marker);
    QCOMPARE(m->description, description);
    // The known-code path never moves or turns the marker.
    QCOMPARE(m->position, (core::GeoPoint{45.73, 4.94}));
    QCOMPARE(int(m->angle), 160);
}

namespace {

// The rules written as the plain scans they describe, over a mirror of the keys and times.
struct Mirror
{
    // Keys in slot order, matching the table's indexes.
    QStringList keys;
    // Last-written times, checked with the same whole-second age as the tables.
    std::vector<core::TimePoint> times;
    // Pinned flags; only airports ever set them.
    std::vector<bool> pinned;

    // Returns the first exact key match, else the first unpinned slot older than 60 whole seconds,
    // else the current size, meaning append.
    int find(const QString& key, core::TimePoint now) const
    {
        for (int i = 0; i < keys.size(); ++i) {
            if (keys[i] == key) {
                return i;
            }
        }
        for (int i = 0; i < keys.size(); ++i) {
            // Pinned slots are skipped only when choosing a slot to reuse, never when matching
            // keys.
            if (!pinned[std::size_t(i)] && entryAgeSeconds(times[std::size_t(i)], now) > 60) {
                return i;
            }
        }
        return int(keys.size());
    }
};

} // namespace

void TestTrackingTables::indexesAgreeWithAScan_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("traffic") << Kind::Traffic;
    QTest::newRow("players") << Kind::Player;
    QTest::newRow("airports") << Kind::Airport;
}

void TestTrackingTables::indexesAgreeWithAScan()
{
    QFETCH(Kind, kind);
    testing::ManualClock clock;
    map::Map map;
    TrackingTables tables(clock);
    Mirror mirror;
    // A fixed seed makes each run replay the same sequence of 4000 steps.
    std::mt19937 rng(7);
    // About 151 distinct keys keep both key matches and stale reuse frequent.
    std::uniform_int_distribution<int> keyPick(0, 150), percent(0, 99), stepMs(0, 800);

    for (int step = 0; step < 4000; ++step) {
        // Mostly forward by up to 0.8 s, sometimes a jump, now and then the clock set back.
        const int p = percent(rng);
        // 3% of steps move the clock back 20 s, 5% jump 61 s so that every entry goes stale, and
        // the rest move forward 0 to 800 ms.
        clock.advance(milliseconds(p < 3 ? -20000 : (p < 8 ? 61000 : stepMs(rng))));
        // One draw in 151 gives the empty key; the others draw a second number for the key.
        const QString key = keyPick(rng) == 0 ? QString() : QStringLiteral("K%1").arg(keyPick(rng));
        // The expected index is taken from the mirror before the call changes the table.
        const int expected = mirror.find(key, clock.now());
        const int got = testing::findOrAdd(tables, kind, key, map);
        QCOMPARE(got, expected);
        // An appended traffic or player slot is blank, so the mirror records an empty key that
        // later empty-key lookups will match; an airport slot is written at once.
        if (got == mirror.keys.size()) {
            mirror.keys.append(kind == Kind::Airport ? key : QString());
            mirror.times.push_back(kind == Kind::Airport ? clock.now() : core::TimePoint{});
            mirror.pinned.push_back(false);
        } else if (kind == Kind::Airport) {
            mirror.keys[got] = key;
            mirror.times[std::size_t(got)] = clock.now();
            // A pinned airport found by its key skips the caller's write, so it stays pinned.
            if (mirror.pinned[std::size_t(got)]) {
                continue;
            }
        }
        // What a caller does next: usually writes the key and the time, sometimes only one of
        // them, sometimes a key that another slot holds too; airports get pinned or unpinned.
        const int what = percent(rng);
        // In 5% of steps another random key is written, which can leave two slots with the same
        // key.
        const QString written = what < 5 ? QStringLiteral("K%1").arg(keyPick(rng)) : key;
        // In 10% of steps the time is left as it was, so the slot's age keeps growing.
        const bool writeTime = what < 90;
        // Airports are pinned in 5% of steps; every other write clears the pin.
        const bool pin = kind == Kind::Airport && what >= 95;
        const core::TimePoint time = writeTime ? clock.now() : mirror.times[std::size_t(got)];
        // The table and the mirror receive identical writes so they stay in step.
        testing::setEntry(tables, kind, got, written, time, pin);
        mirror.keys[got] = written;
        mirror.times[std::size_t(got)] = time;
        mirror.pinned[std::size_t(got)] = pin;
    }
    // Enough entries to have outgrown the first capacity of the time index.
    QVERIFY2(tableSize(tables, kind) > 64, qPrintable(QString::number(tableSize(tables, kind))));
}

void TestTrackingTables::clearTrackedShapes()
{
    testing::ManualClock clock;
    map::Map map;
    TrackingTables tables(clock);
    // The own aircraft's marker and line and the flight plan are outside the three tables and must
    // survive the clear.
    tables.OwnAircraft.Marker = map.addMarker(45, 5);
    tables.OwnAircraft.Line = map.addGeodesicLine({45, 5}, {48, 2}, 5000);
    tables.TabFlightPlan.append(FLIGHT_PLAN{});
    testing::fill(tables, Kind::Traffic, map, clock, {"A", "B", "C"}, {0, 0, 0});
    testing::fill(tables, Kind::Player, map, clock, {"p1", "p2"}, {0, 0});
    // LFLY is pinned, which does not spare it from the clear.
    testing::fill(tables, Kind::Airport, map, clock, {"LFLL", "LFLY"}, {0, 0}, {1});
    const core::LineHandle playerLine = map.addGeodesicLine({1, 1}, {2, 2}, 5000);
    const core::LineHandle otherPlayerLine = map.addGeodesicLine({1, 1}, {3, 3}, 5000);
    // Player 0's Line also appears in its routeLines, so one handle is listed twice.
    tables.TabPlayers.modify(0, [&](AI_STRUCT& e) {
        e.Line = otherPlayerLine;
        e.routeLines = {playerLine, otherPlayerLine};
    });
    std::vector<core::MarkerHandle> tracked;
    // The handles are collected first, because the clear empties the tables that hold them.
    for (const auto& e : tables.TabAI) {
        tracked.push_back(e.Marker);
    }
    for (const auto& e : tables.TabPlayers) {
        tracked.push_back(e.Marker);
    }
    for (const auto& e : tables.TabAirports) {
        tracked.push_back(e.Marker);
    }
    // One own marker plus 3 traffic, 2 player and 2 airport markers make 8.
    QCOMPARE(map.markerCount(), std::size_t(8));

    tables.ClearTrackedShapes(map);
    QVERIFY(tables.TabAI.isEmpty());
    QVERIFY(tables.TabPlayers.isEmpty());
    QVERIFY(tables.TabAirports.isEmpty());
    for (const auto& h : tracked) {
        QVERIFY(!map.contains(h));
    }
    // The players' route lines go with them; the own aircraft, its line and the plan stay.
    QVERIFY(!map.contains(playerLine));
    QVERIFY(!map.contains(otherPlayerLine));
    // Only the own aircraft's line is left.
    QCOMPARE(map.lineCount(), std::size_t(1));
    QCOMPARE(map.markerCount(), std::size_t(1));
    QVERIFY(map.contains(tables.OwnAircraft.Marker));
    QVERIFY(map.contains(tables.OwnAircraft.Line));
    QCOMPARE(tables.TabFlightPlan.size(), 1);

    // The next find-or-add of any table appends at 0, even for a key seen before.
    QCOMPARE(tables.FindOrAddAI(QStringLiteral("B"), 0, map), 0);
    QCOMPARE(tables.FindOrAddPlayer(QStringLiteral("p2"), 0, map), 0);
    QCOMPARE(tables.FindOrAddAirport(QStringLiteral("LFLY"), QString(), 0, 45, 5, map), 0);
    QCOMPARE(tables.TabAI.size(), 1);
    // The own marker plus one new marker for each table make 4.
    QCOMPARE(map.markerCount(), std::size_t(4));
}

QTEST_GUILESS_MAIN(TestTrackingTables)
#include "tst_tracking_tables.moc"

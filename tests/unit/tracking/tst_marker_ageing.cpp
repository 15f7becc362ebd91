// The one-second pass: traffic, player and airport markers shown or hidden by age and by the
// show boxes, the blue of silent traffic, the Trace flag of silent players, and the counters
// text, each as a table of ages around its thresholds.
#include "TableFixture.h"

#include <QtTest>

using namespace skelvane;
using namespace skelvane::tracking;
using skelvane::testing::Kind;
using std::chrono::milliseconds;

// Each slot with a _data partner runs once per row of its table, and QFETCH reads that row's
// columns by name and type.
class TestMarkerAgeing : public QObject
{
    Q_OBJECT
private slots:
    void trafficMarkers_data();
    void trafficMarkers();
    void playerMarkers_data();
    void playerMarkers();
    void airportMarkers_data();
    void airportMarkers();
    void counters_data();
    void counters();
    void wholePassRunsEveryStep();
};

void TestMarkerAgeing::trafficMarkers_data()
{
    // How long before the clock's now the entry was last refreshed; the rows keep the special
    // value -1 for "never written".
    QTest::addColumn<int>("ageMs");
    // The state of the traffic show box passed to AgeAIMarkers; visible and blue are the expected
    // results.
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("blue");
    QTest::newRow("just reported, box checked") << 0 << true << true << false;
    QTest::newRow("just reported, box unchecked") << 0 << false << false << false;
    // Five seconds already drops an entry from the counters, as the counters rows show, yet its
    // marker is still drawn.
    QTest::newRow("5 s: drawn though no longer counted") << 5000 << true << true << false;
    // Ages are taken in whole seconds, so 15999 ms counts as 15 and stays drawn; only 16000 ms
    // crosses the limit.
    QTest::newRow("15.999 s is 15: still drawn") << 15999 << true << true << false;
    QTest::newRow("15 s, box unchecked") << 15000 << false << false << false;
    // Past 15 s the marker is hidden whatever the box says, and it is turned blue.
    QTest::newRow("16 s: hidden and blue") << 16000 << true << false << true;
    QTest::newRow("16 s, box unchecked: blue too") << 16000 << false << false << true;
    // With -1 the test skips setEntry, so the entry keeps the blank time FindOrAddAI gave it,
    // which is far older than any threshold.
    QTest::newRow("new entry never refreshed") << -1 << true << false << true;
    // The entry's time lies 16 s after now, and it is treated exactly like an entry 16 s old.
    QTest::newRow("clock set back 16 s") << -16000 << true << false << true;
}

void TestMarkerAgeing::trafficMarkers()
{
    QFETCH(int, ageMs);
    QFETCH(bool, shown);
    QFETCH(bool, visible);
    QFETCH(bool, blue);
    testing::ManualClock clock;
    map::Map map;
    TrackingTables tables(clock);
    const int i = tables.FindOrAddAI(QStringLiteral("AFR123"), 1, map);
    // Only a real age is written; the -1 row leaves the slot as it was created.
    if (ageMs != -1) {
        testing::setEntry(tables, Kind::Traffic, i, QStringLiteral("AFR123"),
                          clock.now() - milliseconds(ageMs));
    }
    const core::MarkerHandle marker = tables.TabAI[i].Marker;
    // Starting from green lets the colour check tell "turned blue" apart from "left alone".
    map.setColor(marker, QColor(0, 255, 0));
    map.setVisible(marker, !visible); // the pass must set it, not leave it

    tables.AgeAIMarkers(shown, map);
    QCOMPARE(map.marker(marker)->visible, visible);
    QCOMPARE(map.marker(marker)->color, blue ? QColor(0, 0, 255) : QColor(0, 255, 0));
}

void TestMarkerAgeing::playerMarkers_data()
{
    QTest::addColumn<int>("ageMs");
    QTest::addColumn<bool>("visibleBefore");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("trace");
    // Every row starts with Trace set, so the trace column shows whether the pass cleared it.
    QTest::newRow("just reported: left as it is") << 0 << true << true << true;
    // The player pass only hides markers and never shows them, so a young hidden marker stays
    // hidden.
    QTest::newRow("young and hidden: left hidden") << 3000 << false << false << true;
    QTest::newRow("15 s: not yet hidden") << 15999 << true << true << true;
    // At 16 whole seconds the marker is hidden and Trace is cleared.
    QTest::newRow("16 s: hidden, route asked for anew") << 16000 << true << false << false;
    // A time 16 s in the future is handled like one 16 s old.
    QTest::newRow("clock set back 16 s") << -16000 << true << false << false;
}

void TestMarkerAgeing::playerMarkers()
{
    QFETCH(int, ageMs);
    QFETCH(bool, visibleBefore);
    QFETCH(bool, visible);
    QFETCH(bool, trace);
    testing::ManualClock clock;
    map::Map map;
    TrackingTables tables(clock);
    const int i = tables.FindOrAddPlayer(QStringLiteral("alice"), 0, map);
    tables.TabPlayers.modify(i, [&](AI_STRUCT& e) {
        e.ATC_ID = QStringLiteral("alice");
        e.DernierTime = clock.now() - milliseconds(ageMs);
        e.Trace = true;
    });
    const core::MarkerHandle marker = tables.TabPlayers[i].Marker;
    map.setVisible(marker, visibleBefore);

    tables.AgePlayerMarkers(map);
    QCOMPARE(map.marker(marker)->visible, visible);
    QCOMPARE(tables.TabPlayers[i].Trace, trace);
}

void TestMarkerAgeing::airportMarkers_data()
{
    QTest::addColumn<int>("ageMs");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("visibleBefore");
    QTest::addColumn<bool>("visible");
    // Airports use a 30 s limit in whole seconds; a pinned airport keeps whatever visibility it
    // had, neither shown by the box nor hidden by age.
    QTest::newRow("fresh, box checked") << 0 << false << true << false << true;
    QTest::newRow("fresh, box unchecked") << 0 << false << false << true << false;
    QTest::newRow("30.999 s is 30: shown") << 30999 << false << true << false << true;
    QTest::newRow("31 s: hidden") << 31000 << false << true << true << false;
    QTest::newRow("pinned and old: keeps shown") << 900000 << true << true << true << true;
    QTest::newRow("pinned, box unchecked: keeps shown") << 0 << true << false << true << true;
    QTest::newRow("pinned hidden: stays hidden") << 0 << true << true << false << false;
}

void TestMarkerAgeing::airportMarkers()
{
    QFETCH(int, ageMs);
    QFETCH(bool, pinned);
    QFETCH(bool, shown);
    QFETCH(bool, visibleBefore);
    QFETCH(bool, visible);
    testing::ManualClock clock;
    map::Map map;
    TrackingTables tables(clock);
    // One airport, LFLL, with the row's age; the last list gives the indexes to pin, here index 0
    // or none.
    testing::fill(tables, Kind::Airport, map, clock, {QStringLiteral("LFLL")}, {ageMs},
                  pinned ? QList<int>{0} : QList<int>{});
    const core::MarkerHandle marker = tables.TabAirports[0].Marker;
    map.setVisible(marker, visibleBefore);

    tables.AgeAirportMarkers(shown, map);
    QCOMPARE(map.marker(marker)->visible, visible);
}

void TestMarkerAgeing::counters_data()
{
    // Traffic entries as (age in ms, POS) pairs; players as ages.
    QTest::addColumn<QList<int>>("trafficAges");
    QTest::addColumn<QList<int>>("trafficPos");
    QTest::addColumn<QList<int>>("playerAges");
    QTest::addColumn<QString>("text");
    // The Players figure counts the user too, so empty tables still read 1.
    QTest::newRow("empty tables") << QList<int>{} << QList<int>{} << QList<int>{}
                                  << "      Slp: 0 Gr: 0 Fly: 0 All AI: 0 Players: 1   ";
    // POS 0, 1 and 2 fall under Slp, Gr and Fly, and all three ages are under 5 s.
    QTest::newRow("one of each phase")
        << QList<int>{0, 1000, 4999} << QList<int>{0, 1, 2} << QList<int>{}
        << "      Slp: 1 Gr: 1 Fly: 1 All AI: 3 Players: 1   ";
    // Only the 4999 ms entry counts; the 5000 and 15000 ms entries are left out of every field,
    // All AI included.
    QTest::newRow("5 s is no longer counted")
        << QList<int>{4999, 5000, 15000} << QList<int>{2, 2, 1} << QList<int>{}
        << "      Slp: 0 Gr: 0 Fly: 1 All AI: 1 Players: 1   ";
    // POS 7 fits none of the three phases, yet it is still counted in All AI.
    QTest::newRow("an unknown phase counts in All AI only")
        << QList<int>{0, 0} << QList<int>{7, 2} << QList<int>{}
        << "      Slp: 0 Gr: 0 Fly: 1 All AI: 2 Players: 1   ";
    // Ages 0 and 14999 count and 15000 and 60000 do not, so 2 players plus the user make 3.
    QTest::newRow("players seen in the last 15 s, plus the user")
        << QList<int>{} << QList<int>{} << QList<int>{0, 14999, 15000, 60000}
        << "      Slp: 0 Gr: 0 Fly: 0 All AI: 0 Players: 3   ";
    // Twelve fresh entries on the ground check that two-digit counts leave the surrounding spacing
    // as it is.
    QList<int> many(12, 0), manyPos(12, 1);
    QTest::newRow("two-digit counts")
        << many << manyPos << QList<int>{} << "      Slp: 0 Gr: 12 Fly: 0 All AI: 12 Players: 1   ";
}

void TestMarkerAgeing::counters()
{
    QFETCH(QList<int>, trafficAges);
    QFETCH(QList<int>, trafficPos);
    QFETCH(QList<int>, playerAges);
    QFETCH(QString, text);
    testing::ManualClock clock;
    map::Map map;
    TrackingTables tables(clock);
    QStringList trafficKeys, playerKeys;
    for (int i = 0; i < trafficAges.size(); ++i) {
        trafficKeys << QStringLiteral("AI%1").arg(i);
    }
    for (int i = 0; i < playerAges.size(); ++i) {
        playerKeys << QStringLiteral("P%1").arg(i);
    }
    testing::fill(tables, Kind::Traffic, map, clock, trafficKeys, trafficAges);
    testing::fill(tables, Kind::Player, map, clock, playerKeys, playerAges);
    // POS is written after fill by index, so trafficPos[i] belongs to the entry with age
    // trafficAges[i].
    for (int i = 0; i < trafficPos.size(); ++i) {
        tables.TabAI.modify(i, [&](AI_STRUCT& e) { e.POS = std::uint8_t(trafficPos[i]); });
    }
    QCOMPARE(tables.ShowTrafficCounters(), text);
    // CountActivePlayers leaves out the user, so it should be one less than the Players figure in
    // the text.
    QCOMPARE(tables.CountActivePlayers() + 1,
             text.section(QStringLiteral("Players: "), 1).trimmed().toInt());
}

void TestMarkerAgeing::wholePassRunsEveryStep()
{
    testing::ManualClock clock;
    map::Map map;
    TrackingTables tables(clock);
    // A is 1 s old and counts as sleeping, the phase of a new entry; B is 20 s old, so it is not
    // counted and turns blue.
    testing::fill(tables, Kind::Traffic, map, clock, {QStringLiteral("A"), QStringLiteral("B")},
                  {1000, 20000});
    // At 20 s the player is past 15 s, so only the user is counted and Trace is cleared.
    testing::fill(tables, Kind::Player, map, clock, {QStringLiteral("p")}, {20000});
    // At 40 s the airport is past its 30 s limit, so it is hidden even though the true flag is
    // passed.
    testing::fill(tables, Kind::Airport, map, clock, {QStringLiteral("LFLL")}, {40000});
    tables.TabPlayers.modify(0, [](AI_STRUCT& e) { e.Trace = true; });

    // The traffic box is off, so A is hidden even though it is young; the one call has to run all
    // three passes and build the text.
    const QString text = tables.AgeAndCount(false, true, map);
    QCOMPARE(text, QStringLiteral("      Slp: 1 Gr: 0 Fly: 0 All AI: 1 Players: 1   "));
    QVERIFY(!map.marker(tables.TabAI[0].Marker)->visible); // box unchecked
    QCOMPARE(map.marker(tables.TabAI[1].Marker)->color, QColor(0, 0, 255));
    QVERIFY(!tables.TabPlayers[0].Trace);
    QVERIFY(!map.marker(tables.TabAirports[0].Marker)->visible);
}

QTEST_GUILESS_MAIN(TestMarkerAgeing)
#include "tst_marker_ageing.moc"

// The live state the browsers share: the change message between two snapshots (new, changed,
// gone and unchanged entities), the whole first message, the JSON texts read back by Qt's own
// parser, and the snapshot made from a real map model, tracking tables, view state and plan:
// hidden markers left out, the plan's next and previous waypoints, and one moved aircraft
// making a one-entity change.

#include "skelvane/web/LiveState.h"
#include "skelvane/web/StateCollector.h"

#include "ManualClock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cmath>

using namespace skelvane;
using namespace skelvane::web;

namespace {

// parse gives an empty object, and logs the text, when the text is not JSON or not an object. A
// test then fails on missing values instead of reading a null document.
QJsonObject parse(const std::string& text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qWarning() << "not a JSON object:" << error.errorString() << text.c_str();
        return {};
    }
    return doc.object();
}

// finish is called as the collector's snapshots need it, so the inputs to diffMessage are sorted
// by id with duplicates removed, as finishSortsAndKeepsTheLastOfAnId shows.
Snapshot snapshotOf(std::initializer_list<std::pair<std::string, std::string>> entities)
{
    Snapshot s;
    s.entities.assign(entities.begin(), entities.end());
    s.finish();
    return s;
}

// Keys and array strings are sorted, so the checks do not depend on the order in which a message
// writes them.
QStringList keysOf(const QJsonObject& o)
{
    QStringList keys = o.keys();
    keys.sort();
    return keys;
}

QStringList stringsOf(const QJsonArray& a)
{
    QStringList out;
    for (const QJsonValue& v : a) {
        out << v.toString();
    }
    out.sort();
    return out;
}

} // namespace

class TestWebState : public QObject
{
    Q_OBJECT
private slots:
    // Four entities before and after: A and own are unchanged, B moves, D is new and C is gone.
    void diffHoldsOnlyWhatChanged()
    {
        const Snapshot before = snapshotOf({{"t:A", R"({"lat":1})"},
                                            {"t:B", R"({"lat":2})"},
                                            {"t:C", R"({"lat":3})"},
                                            {"own", R"({"lat":4})"}});
        const Snapshot after = snapshotOf({{"t:A", R"({"lat":1})"},   // unchanged
                                           {"t:B", R"({"lat":2.5})"}, // moved
                                           {"t:D", R"({"lat":5})"},   // new
                                           {"own", R"({"lat":4})"}}); // unchanged; C gone
        // The sequence number given to diffMessage comes back as "seq". A change message has no
        // "full" flag.
        const QJsonObject diff = parse(diffMessage(before, after, 7));
        QCOMPARE(diff.value("seq").toInt(), 7);
        QVERIFY(!diff.contains("full"));
        const QJsonObject set = diff.value("set").toObject();
        // B appears whole in "set", not as a move, because lat was its only field and a change of
        // every field sends the whole entity. A and own do not appear at all.
        QCOMPARE(keysOf(set), QStringList({"t:B", "t:D"}));
        QCOMPARE(set.value("t:B").toObject().value("lat").toDouble(), 2.5);
        QCOMPARE(stringsOf(diff.value("del").toArray()), QStringList({"t:C"}));
    }

    // Each row gives one entity before and after, and the one form the change must take: the whole
    // entity, a patch of fields, a move in steps, or a patch plus a move.
    void changedFieldsOnly_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("whole"); // "set" holds the entity whole
        QTest::addColumn<QString>("patch"); // or "upd" holds these fields (empty: no "upd")
        QTest::addColumn<QString>("move");  // and "mv" this id and steps (empty: no "mv")
        // Written with ' for a double quote; a backslash before one escapes it inside a text.
        const auto q = [](const char* text) {
            // q turns each ' into a double quote, so the JSON texts can be written without
            // escaping.
            return QString::fromLatin1(text).replace(u'\'', u'"');
        };
        const QString base = q("{'k':'t','lat':45.1,'lon':5.2,'label':'AFR1, \\'x\\' {y}',"
                               "'pts':[[1,2],[3,4]]}");
        // Only lat and lon change, each by 0.1 degree. In steps of 1e-5 that is 10000, so "mv"
        // holds the id and the two steps and there is no "upd".
        QTest::newRow("position only: a move")
            << base
            << q("{'k':'t','lat':45.2,'lon':5.3,'label':'AFR1, \\'x\\' {y}','pts':[[1,2],[3,4]]}")
            << QString() << QString() << q("['t:A',10000,10000]");
        // lat goes from 45.1 to 45.09999, one step down, and lon does not change, giving 0. The
        // label changes too, so a move and a patch come in the same message.
        QTest::newRow("a move and a text")
            << base << q("{'k':'t','lat':45.09999,'lon':5.2,'label':'AFR1','pts':[[1,2],[3,4]]}")
            << QString() << q("{'label':'AFR1'}") << q("['t:A',-1,0]");
        // lat -0.00001 to 0.00002 is 3 steps. lon 179.99999 (17999999 steps) to -179.99998
        // (-17999998 steps) is -35999997: a plain difference that does not wrap at the meridian.
        QTest::newRow("across the equator and the 180th meridian")
            << q("{'k':'t','lat':-0.00001,'lon':179.99999,'hdg':90}")
            << q("{'k':'t','lat':0.00002,'lon':-179.99998,'hdg':90}") << QString() << QString()
            << q("['t:A',3,-35999997]");
        // 45.123456 is not a whole number of 1e-5 steps, so a move could not restore it. It goes
        // into "upd" as a field, and no "mv" is sent.
        QTest::newRow("more decimals than a position has: the fields")
            << q("{'k':'t','lat':45.1,'lon':5.2,'hdg':90,'label':'AFR1 FL350'}")
            << q("{'k':'t','lat':45.123456,'lon':5.2,'hdg':90,'label':'AFR1 FL350'}") << QString()
            << q("{'lat':45.123456}") << QString();
        // The commas, quotes and braces inside the label must not confuse the split into fields,
        // so the label comes back whole in "upd".
        QTest::newRow("a text with commas, quotes and braces")
            << base
            << q("{'k':'t','lat':45.1,'lon':5.2,'label':'AFR1, {z}, \\'w\\'','pts':[[1,2],[3,4]]}")
            << QString() << q("{'label':'AFR1, {z}, \\'w\\''}") << QString();
        // A changed array is sent whole as one field, not element by element.
        QTest::newRow("an array")
            << base
            << q("{'k':'t','lat':45.1,'lon':5.2,'label':'AFR1, \\'x\\' {y}','pts':[[1,2],[3,5]]}")
            << QString() << q("{'pts':[[1,2],[3,5]]}") << QString();
        const QString more = q("{'k':'t','lat':45.1,'lon':5.2,'label':'AFR1, \\'x\\' {y}',"
                               "'pts':[[1,2],[3,4]],'alt':1}");
        // An added field makes the whole entity go into "set", as does a change of every field in
        // the next row.
        QTest::newRow("a field more: whole") << base << more << more << QString() << QString();
        QTest::newRow("every field changed: whole") << q("{'a':1,'b':2}") << q("{'a':3,'b':4}")
                                                    << q("{'a':3,'b':4}") << QString() << QString();
    }
    void changedFieldsOnly()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, whole);
        QFETCH(QString, patch);
        QFETCH(QString, move);
        const Snapshot b = snapshotOf({{"t:A", before.toStdString()}});
        const Snapshot a = snapshotOf({{"t:A", after.toStdString()}});
        // The diff must parse; an empty object here means diffMessage wrote invalid JSON.
        const QJsonObject diff = parse(diffMessage(b, a, 2));
        QVERIFY(!diff.isEmpty());
        const auto json = [](const QString& text) {
            return QJsonDocument::fromJson(text.toUtf8());
        };
        // A whole-entity row ends here, since "set" excludes "upd" and "mv" for the same entity.
        if (!whole.isEmpty()) {
            QCOMPARE(diff.value("set").toObject().value("t:A").toObject(), json(whole).object());
            QVERIFY(!diff.contains("upd"));
            QVERIFY(!diff.contains("mv"));
            return;
        }
        QVERIFY(!diff.contains("set"));
        QCOMPARE(diff.contains("upd"), !patch.isEmpty());
        QCOMPARE(diff.contains("mv"), !move.isEmpty());
        if (!patch.isEmpty()) {
            QCOMPARE(diff.value("upd").toObject().value("t:A").toObject(), json(patch).object());
        }
        if (!move.isEmpty()) {
            QCOMPARE(diff.value("mv").toArray(), json(move).array());
        }
        // Applied as a browser does to the entity as it was, the change gives the entity as it
        // is, to the last bit of each coordinate.
        QJsonObject merged = json(before).object();
        // Fields in "upd" overwrite those of the earlier entity, as a browser applies them.
        const QJsonObject changes = diff.value("upd").toObject().value("t:A").toObject();
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            merged.insert(it.key(), it.value());
        }
        const QJsonArray steps = diff.value("mv").toArray();
        if (!steps.isEmpty()) {
            // stepped rounds the old coordinate to whole 1e-5 steps and then adds the step. For
            // example, 45.1 gives 4510000, plus 10000 gives 4520000, which is 45.2 after dividing
            // by 1e5.
            const auto stepped = [&merged](const char* field, double step) {
                const double units = std::round(merged.value(field).toDouble() * 1e5);
                merged.insert(field, (units + step) / 1e5);
            };
            stepped("lat", steps[1].toDouble());
            stepped("lon", steps[2].toDouble());
        }
        // Patch and steps applied together must give exactly the after entity, with no drift in a
        // coordinate.
        QCOMPARE(merged, json(after).object());
    }

    void unchangedSecondIsJustItsNumber()
    {
        const Snapshot s = snapshotOf({{"own", R"({"lat":4})"}, {"view", R"({"src":"osm"})"}});
        // A change between equal snapshots is only the sequence number, compared as exact text.
        QCOMPARE(diffMessage(s, s, 3), std::string(R"({"seq":3})"));
    }

    void fullMessageHoldsEverything()
    {
        const Snapshot s = snapshotOf({{"t:A", R"({"lat":1})"}, {"own", R"({"lat":4})"}});
        // A full message marks itself with "full": true, holds every entity under "set", and has
        // no "del".
        const QJsonObject full = parse(fullMessage(s, 12));
        QCOMPARE(full.value("seq").toInt(), 12);
        QCOMPARE(full.value("full").toBool(), true);
        QCOMPARE(keysOf(full.value("set").toObject()), QStringList({"own", "t:A"}));
        QVERIFY(!full.contains("del"));
    }

    // The differ numbers its steps from 1. The first step compares against nothing, so every
    // entity is new and goes into "set".
    void differNumbersItsSteps()
    {
        StateDiffer differ;
        const StateDiffer::Step first = differ.advance(snapshotOf({{"own", R"({"lat":1})"}}));
        QCOMPARE(first.sequence, 1u);
        QCOMPARE(keysOf(parse(*first.diff).value("set").toObject()), QStringList({"own"}));
        const StateDiffer::Step second = differ.advance(snapshotOf({{"own", R"({"lat":1})"}}));
        QCOMPARE(second.sequence, 2u);
        // The same content again gives only the bare sequence number.
        QCOMPARE(*second.diff, std::string(R"({"seq":2})"));
        const StateDiffer::Step third = differ.advance(Snapshot{});
        // An empty snapshot removes every entity that was there before.
        QCOMPARE(stringsOf(parse(*third.diff).value("del").toArray()), QStringList({"own"}));
        // The step's snapshot is what a new browser gets whole.
        QCOMPARE(first.snapshot->entities.size(), 1u);
        QVERIFY(third.snapshot->entities.empty());
    }

    void finishSortsAndKeepsTheLastOfAnId()
    {
        Snapshot s;
        // Id b appears twice. After finish the entities are sorted by id and b keeps its later
        // value, 3.
        s.entities = {{"b", "1"}, {"a", "2"}, {"b", "3"}, {"c", "4"}};
        s.finish();
        QCOMPARE(s.entities.size(), 3u);
        QCOMPARE(s.entities[0], std::make_pair(std::string("a"), std::string("2")));
        QCOMPARE(s.entities[1], std::make_pair(std::string("b"), std::string("3")));
        QCOMPARE(s.entities[2], std::make_pair(std::string("c"), std::string("4")));
    }

    // Each text is written as a JSON string and read back by Qt's parser unchanged.
    void stringsSurviveAJsonParser_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "AFR1234";
        QTest::newRow("quotes and backslash") << R"(a "b" \c\)";
        // The newline, tab and \x01 must be escaped, or the parser rejects the text.
        QTest::newRow("control characters") << QString("line\nnext\ttab\x01");
        QTest::newRow("accents and degree") << QString::fromUtf8("Aéroport Saint-Exupéry 045°");
        QTest::newRow("markup") << "</script><!--";
        QTest::newRow("empty") << "";
    }
    void stringsSurviveAJsonParser()
    {
        QFETCH(QString, text);
        std::string out;
        JsonOut(out).raw("{").key("v").string(QStringView(text)).raw("}");
        QCOMPARE(parse(out).value("v").toString(), text);
        // No raw '<' may appear in the output, so text like </script> or <!-- cannot end up
        // literally in the JSON.
        QVERIFY(out.find('<') == std::string::npos);
    }

    // number(value, decimals) rounds to the given decimals and then drops trailing zeros, and the
    // decimal point too when nothing is left after it.
    void numbersAreShortAndExact_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::newRow("latitude") << 45.725561234 << 5 << "45.72556";
        QTest::newRow("trailing zeros dropped") << 5.08 << 5 << "5.08";
        QTest::newRow("whole") << 3500.0 << 5 << "3500";
        QTest::newRow("negative") << -0.5 << 1 << "-0.5";
        // -0.000001 at 3 decimals rounds to zero and is written as "0", not "-0".
        QTest::newRow("negative zero") << -0.000001 << 3 << "0";
        QTest::newRow("integer") << 359.0 << 0 << "359";
        // NaN is written as 0, since JSON has no NaN.
        QTest::newRow("not a number") << std::nan("") << 2 << "0";
    }
    void numbersAreShortAndExact()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        std::string out;
        JsonOut(out).number(value, decimals);
        QCOMPARE(QString::fromStdString(out), text);
    }

    // Builds a snapshot from a real map, tracking tables, view state and plan view, then checks
    // each entity's fields and the changes after single edits.
    void snapshotOfTheCore()
    {
        // The manual clock keeps time fixed, so the tracking tables' timestamps stay fixed too.
        testing::ManualClock clock;
        tracking::TrackingTables tables(clock);
        map::Map map;
        app::ViewState view;
        app::FlightPlanView planView;

        // This marker is passed to the collector as own, so it shows up as the "own" entity.
        const core::MarkerHandle own = map.addMarker(45.5, 5.25);
        map.setAngle(own, 170);
        map.setDescription(own, QStringLiteral("F-HBNA"));
        map.setIcon(own, 2);
        map.setColor(own, QColor(255, 255, 0));
        map.setIconStyle(own, map::IconStyle::Flat);

        // FindOrAddAI gives a row index into TabAI. The row's Marker is the map marker that sets
        // position, heading, icon, colour and label.
        const int a = tables.FindOrAddAI(QStringLiteral("AFR123"), 7, map);
        map.setPosition(tables.TabAI[a].Marker, 45.61, 4.9);
        map.setAngle(tables.TabAI[a].Marker, 90);
        map.setIcon(tables.TabAI[a].Marker, 9);
        map.setColor(tables.TabAI[a].Marker, QColor(0, 128, 0));
        map.setDescription(tables.TabAI[a].Marker, QStringLiteral("AFR123 FL120"));
        // The traffic handler names a new entry itself.
        tables.TabAI.modify(a, [&clock](tracking::AI_STRUCT& r) {
            r.ATC_ID = QStringLiteral("AFR123");
            r.DernierTime = clock.now();
            r.Altitude = 12000;
        });
        // A second aircraft whose marker is hidden: its entity must be left out of the snapshot.
        const int hidden = tables.FindOrAddAI(QStringLiteral("EZY42"), 8, map);
        QVERIFY(hidden != a);
        tables.TabAI.modify(hidden, [&clock](tracking::AI_STRUCT& r) {
            r.ATC_ID = QStringLiteral("EZY42");
            r.DernierTime = clock.now();
        });
        map.setVisible(tables.TabAI[hidden].Marker, false);

        tables.FindOrAddAirport(QStringLiteral("LFLL"), QStringLiteral("Lyon"), 170, 45.7256,
                                5.0811, map);

        // Three plan waypoints. The plan view's row images mark LFLL as the previous waypoint and
        // MTL as the next one, and the plan entity's prev and next follow those marks.
        for (const char* id : {"LFLL", "MTL", "LFML"}) {
            flightplan::FLIGHT_PLAN w;
            w.ICAO = QString::fromLatin1(id);
            w.Clati = 45.0;
            w.CLongi = 5.0;
            w.CAlti = 3000;
            tables.TabFlightPlan.append(w);
            planView.rows.append({w.ICAO, QStringLiteral("3000ft"), app::kRowImageWaypoint});
        }
        planView.rows[0].imageIndex = app::kRowImagePrevious;
        planView.rows[1].imageIndex = app::kRowImageNext;
        view.setRemainingLabel(QStringLiteral("Rest : 0123 NM"));

        // collect takes a new snapshot on each call, so edits between calls show up in the next
        // one.
        const StateCollector collector(StateSources{tables, map, view, planView, own, {}});
        const Snapshot first = collector.collect();
        const QJsonObject whole = parse(fullMessage(first, 1)).value("set").toObject();
        // The hidden EZY42 is missing. Entity ids have the prefixes t: for traffic and a: for
        // airports, and the keys come out sorted.
        QCOMPARE(keysOf(whole).join(u' '), QStringLiteral("a:LFLL own plan t:AFR123 view"));

        const QJsonObject ownJson = whole.value("own").toObject();
        QCOMPARE(ownJson.value("lat").toDouble(), 45.5);
        QCOMPARE(ownJson.value("lon").toDouble(), 5.25);
        QCOMPARE(ownJson.value("hdg").toInt(), 170);
        QCOMPARE(ownJson.value("label").toString(), QStringLiteral("F-HBNA"));
        QCOMPARE(ownJson.value("icon").toInt(), 2);
        // The colour is written as lowercase #rrggbb.
        QCOMPARE(ownJson.value("color").toString(), QStringLiteral("#ffff00"));
        // "flat" comes from IconStyle::Flat.
        QCOMPARE(ownJson.value("flat").toBool(), true);

        const QJsonObject traffic = whole.value("t:AFR123").toObject();
        QCOMPARE(traffic.value("k").toString(), QStringLiteral("t"));
        QCOMPARE(traffic.value("lat").toDouble(), 45.61);
        QCOMPARE(traffic.value("lon").toDouble(), 4.9);
        QCOMPARE(traffic.value("hdg").toInt(), 90);
        QCOMPARE(traffic.value("icon").toInt(), 9);
        QCOMPARE(traffic.value("color").toString(), QStringLiteral("#008000"));
        // alt comes from the row's Altitude, not from the marker.
        QCOMPARE(traffic.value("alt").toInt(), 12000);
        QCOMPARE(traffic.value("label").toString(), QStringLiteral("AFR123 FL120"));

        const QJsonObject airport = whole.value("a:LFLL").toObject();
        QCOMPARE(airport.value("code").toString(), QStringLiteral("LFLL"));
        QCOMPARE(airport.value("lat").toDouble(), 45.7256);

        const QJsonObject plan = whole.value("plan").toObject();
        QCOMPARE(plan.value("next").toString(), QStringLiteral("MTL"));
        QCOMPARE(plan.value("prev").toString(), QStringLiteral("LFLL"));
        QCOMPARE(plan.value("rest").toString(), QStringLiteral("Rest : 0123 NM"));
        const QJsonArray waypoints = plan.value("wpts").toArray();
        QCOMPARE(waypoints.size(), 3);
        // The next row's mark is "next", and a plain waypoint's mark is empty.
        QCOMPARE(waypoints[1].toObject().value("mark").toString(), QStringLiteral("next"));
        QCOMPARE(waypoints[2].toObject().value("mark").toString(), QString());

        // The map's tile source, the default one here.
        const QJsonObject viewJson = whole.value("view").toObject();
        QCOMPARE(viewJson.value("src").toString(), QStringLiteral("arcgis-world-imagery"));
        QCOMPARE(viewJson.value("attr").toString(), QStringLiteral("Tiles © Esri"));

        // One aircraft moves, the rest stays: the change names that aircraft alone.
        map.setPosition(tables.TabAI[a].Marker, 45.62, 4.91);
        const QJsonObject diff = parse(diffMessage(first, collector.collect(), 2));
        QCOMPARE(diff.value("mv").toArray(), QJsonArray({"t:AFR123", 1000, 1000}));
        QVERIFY(!diff.contains("upd"));
        QVERIFY(!diff.contains("set"));
        QVERIFY(!diff.contains("del"));

        // It goes silent (hidden by the ageing): the change removes it.
        const Snapshot moved = collector.collect();
        map.setVisible(tables.TabAI[a].Marker, false);
        const QJsonObject gone = parse(diffMessage(moved, collector.collect(), 3));
        // A hidden marker counts as a gone entity and goes into "del".
        QCOMPARE(stringsOf(gone.value("del").toArray()), QStringList({"t:AFR123"}));
        QVERIFY(!gone.contains("set"));

        // Another tile source chosen in the window: the view follows it.
        map.setBuiltInTileSource(QStringLiteral("osm"));
        const QJsonObject osm = parse(fullMessage(collector.collect(), 4))
                                    .value("set")
                                    .toObject()
                                    .value("view")
                                    .toObject();
        QCOMPARE(osm.value("src").toString(), QStringLiteral("osm"));
        QCOMPARE(osm.value("maxz").toInt(), 19);
        QCOMPARE(osm.value("attr").toString(), QStringLiteral("© OpenStreetMap contributors"));
        // With no landing report, "land" is an empty string.
        QCOMPARE(osm.value("land").toString(), QString());

        // A landing report over the window's map goes to the browsers while it shows there, as
        // a change of the view alone.
        const Snapshot before = collector.collect();
        const QString report = QStringLiteral(
            "Atterrissage LFLL 35R : -142 ft/min (simulateur -156), 1,21 G, 1 rebond");
        view.setLandingReport(report);
        const Snapshot landed = collector.collect();
        const QJsonObject landedView =
            parse(diffMessage(before, landed, 5)).value("upd").toObject().value("view").toObject();
        QCOMPARE(landedView.value("land").toString(), report);
        // Clearing the report sends "land" as an empty string in "upd". The view entity stays.
        view.setLandingReport(QString());
        const QJsonObject cleared = parse(diffMessage(landed, collector.collect(), 6))
                                        .value("upd")
                                        .toObject()
                                        .value("view")
                                        .toObject();
        QCOMPARE(cleared.value("land").toString(), QString());
    }
};

QTEST_GUILESS_MAIN(TestWebState)
#include "tst_web_state.moc"

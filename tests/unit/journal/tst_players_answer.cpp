// The players answer: a table of small answers, each read into real tracking tables and a real
// map model, with a fake route-line call that records what it was asked.

#include "skelvane/journal/PlayersAnswerReader.h"
#include "skelvane/journal/PlayersFeed.h"

#include "ManualClock.h"

#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

using namespace skelvane;
using namespace std::chrono_literals;

namespace {

// Builds one player element by splicing the raw bytes of id, latitude and longitude into the
// attributes without escaping. This lets rows feed malformed numbers or entity references.
// Altitude 3500.9, heading 359.9, airline, model, registration and speed are fixed, and extra
// supplies DEP and ARR unless a row overrides them.
QByteArray player(const QByteArray& id, const QByteArray& lat, const QByteArray& lon,
                  const QByteArray& extra = "DEP=\"LFLY\" ARR=\"LFLS\"")
{
    return "<player id_ident=\"" + id + "\" latitude=\"" + lat + "\" longitude=\"" + lon +
           "\" altitude=\"3500.9\" heading=\"359.9\" id_atc_airline=\"Air Test\" "
           "ATC_MODEL=\"A320\" atc_id=\"F-HAAA\" vitesse=\"250\" " +
           extra + "/>";
}

QByteArray answer(const QByteArray& players)
{
    // Wraps the players in an XML declaration and the velmarin.gc2017 top element that the reader
    // expects.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<velmarin.gc2017>" + players +
           "</velmarin.gc2017>\n";
}

// The marker description expected for a sample player with id A and route LFLY to LFLS, with its
// CRLF shown as "|". It reads: airline, two spaces, id, the bracketed route, then model,
// registration, altitude truncated to 3500ft and speed in Kts, with a trailing space.
const QString kFull = QStringLiteral("Air Test  A [ LFLY - LFLS ]|A320 F-HAAA 3500ft 250Kts ");

} // namespace

class TestPlayersAnswer : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        // Members initialise in declaration order, so the clock must stay above tables, which is
        // built from it and takes its time stamps from it.
        testing::ManualClock clock;
        map::Map map;
        tracking::TrackingTables tables{clock};
        QStringList routes;
        // Stands in for drawing: it records "index:dep-arr" for each route line asked for and
        // never touches the map.
        journal::DrawPlayerRouteLineFn draw = [this](int index, const QString& dep,
                                                     const QString& arr, map::Map&) {
            routes << QStringLiteral("%1:%2-%3").arg(index).arg(dep, arr);
        };

        core::Result<void> read(const QByteArray& text)
        {
            // Runs the combined parse-and-apply entry point against this fixture's map and tables.
            return journal::ReadPlayersAnswer(text, map, tables, draw);
        }

        // One line per entry: id, position, altitude, heading, flags, and the marker's state.
        QStringList entries() const
        {
            QStringList out;
            // Entries are listed in table order, so the slot index is part of what is compared.
            for (const auto& e : tables.TabPlayers) {
                const map::Marker* m = map.marker(e.Marker);
                QString line = QStringLiteral("%1 @%2,%3 alt %4 hdg %5")
                                   .arg(e.ATC_ID)
                                   .arg(e.Latitude)
                                   .arg(e.Longitude)
                                   .arg(e.Altitude)
                                   .arg(e.Heading);
                if (e.Trace) {
                    line += QStringLiteral(" trace");
                }
                // "old" marks an entry whose last-seen time is not the clock's current time, which
                // means the latest read did not refresh it.
                if (e.DernierTime != clock.now()) {
                    line += QStringLiteral(" old");
                }
                if (m) {
                    line += QStringLiteral(" marker @%1,%2 %3%4 ")
                                .arg(m->position.lat)
                                .arg(m->position.lon)
                                .arg(m->angle)
                                .arg(m->color == QColor(136, 102, 153) ? QStringLiteral(" mauve")
                                                                       : QString());
                    line +=
                        QString(m->description).replace(QLatin1String("\r\n"), QLatin1String("|"));
                }
                out << line;
            }
            return out;
        }
    };

private slots:
    void answers_data()
    {
        QTest::addColumn<QByteArray>("before"); // an earlier answer, read first
        QTest::addColumn<int>("advance");       // seconds between the two answers
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("routes"); // route lines asked for by `text`

        // Heading 359.9 and altitude 3500.9 from player() are expected as 359 and 3500, so both
        // are truncated toward zero.
        const QString a =
            QStringLiteral("A @45.5,5.25 alt 3500 hdg 359 trace marker @45.5,5.25 359 mauve ");
        QTest::newRow("one player") << QByteArray() << 0 << answer(player("A", "45.5", "5.25"))
                                    << true << QStringList{a + kFull} << QStringList{"0:LFLY-LFLS"};
        // A self-closed top element is still a valid answer. It succeeds, adds nothing and asks
        // for no route.
        QTest::newRow("empty top element changes nothing")
            << QByteArray() << 0 << QByteArray("<velmarin.gc2017/>") << true << QStringList{}
            << QStringList{};
        // Only one entry remains, at the second element's position, and the route is asked for
        // once.
        QTest::newRow("same id twice: the later element wins")
            << QByteArray() << 0 << answer(player("A", "1", "2") + player("A", "45.5", "5.25"))
            << true << QStringList{a + kFull} << QStringList{"0:LFLY-LFLS"};
        // A DEP made of a space and a tab counts as blank. The result has no trace flag, no route
        // request and no bracket in the description.
        QTest::newRow("blank DEP: no route, no bracket")
            << QByteArray() << 0 << answer(player("A", "45.5", "5.25", "DEP=\" \t\" ARR=\"LFLS\""))
            << true
            << QStringList{"A @45.5,5.25 alt 3500 hdg 359 marker @45.5,5.25 359 mauve Air Test  "
                           "A|A320 F-HAAA 3500ft 250Kts "}
            << QStringList{};
        // Surrounding spaces are kept. The bracket becomes "[  LFLY - LFLS  ]" and the route
        // request gets " LFLY" and "LFLS ".
        QTest::newRow("route codes passed as sent")
            << QByteArray() << 0
            << answer(player("A", "45.5", "5.25", "DEP=\" LFLY\" ARR=\"LFLS \"")) << true
            << QStringList{a + "Air Test  A [  LFLY - LFLS  ]|A320 F-HAAA 3500ft 250Kts "}
            << QStringList{"0: LFLY-LFLS "};
        // -12.7 gives -12, not -13, in both the entry and the description, so this is truncation
        // and not floor.
        QTest::newRow("negative altitude truncates toward zero")
            << QByteArray() << 0
            << answer(QByteArray(player("A", "45.5", "5.25")).replace("3500.9", "-12.7")) << true
            << QStringList{"A @45.5,5.25 alt -12 hdg 359 trace marker @45.5,5.25 359 mauve Air "
                           "Test  A [ LFLY - LFLS ]|A320 F-HAAA -12ft 250Kts "}
            << QStringList{"0:LFLY-LFLS"};
        // +4.55e1 is 45.5 and 525E-2 is 5.25, so the expected lines match those of a plain "45.5",
        // "5.25" player.
        QTest::newRow("sign and exponent are numbers")
            << QByteArray() << 0 << answer(player("A", "+4.55e1", "525E-2")) << true
            << QStringList{a + kFull} << QStringList{"0:LFLY-LFLS"};
        // A is applied normally. B is still entered in slot 1 with zeroed numbers, a trace flag,
        // an uncoloured marker with an empty description, and a route request. The read then
        // stops: C is never reached and the result is a failure.
        QTest::newRow("decimal comma stops at that player")
            << QByteArray() << 0
            << answer(player("A", "45.5", "5.25") + player("B", "48,85", "2.35") +
                      player("C", "1", "1"))
            << false << QStringList{a + kFull, "B @0,0 alt 0 hdg 0 trace marker @0,0 0 "}
            << QStringList{"0:LFLY-LFLS", "1:LFLY-LFLS"};
        // A latitude of 1.8e91 parses but lies off the globe. That player is skipped without
        // failing, and A after it is still applied.
        QTest::newRow("a latitude off the globe is left out, the next player read")
            << QByteArray() << 0 << answer(player("X", "1.8e91", "5") + player("A", "45.5", "5.25"))
            << true << QStringList{a + kFull} << QStringList{"0:LFLY-LFLS"};
        // A longitude of 180.5 is skipped the same way, so the result succeeds with no entries.
        QTest::newRow("a longitude past 180 is left out")
            << QByteArray() << 0 << answer(player("X", "45", "180.5")) << true << QStringList{}
            << QStringList{};
        // The child here is named p rather than player and has no position attributes. It is still
        // entered, with zeros and without a trace because it has no DEP. The reading then stops
        // before C.
        QTest::newRow("absent position stops at that player")
            << QByteArray() << 0 << answer("<p id_ident=\"B\"/>" + player("C", "1", "1")) << false
            << QStringList{"B @0,0 alt 0 hdg 0 marker @0,0 0 "} << QStringList{};
        // A comment node among the players stops the reading after A and fails the result, so B is
        // not entered.
        QTest::newRow("a comment ends the reading")
            << QByteArray() << 0
            << answer(player("A", "45.5", "5.25") + "<!-- x -->" + player("B", "1", "1")) << false
            << QStringList{a + kFull} << QStringList{"0:LFLY-LFLS"};
        // Whitespace text between elements is not treated as a player and does not stop the
        // reading.
        QTest::newRow("whitespace between players is no child")
            << QByteArray() << 0 << answer("\n  " + player("A", "45.5", "5.25") + "\n  ") << true
            << QStringList{a + kFull} << QStringList{"0:LFLY-LFLS"};
        // A missing end tag fails the whole answer before any entry is made, so parsing completes
        // before anything is applied.
        QTest::newRow("not well-formed: nothing changes")
            << QByteArray() << 0 << QByteArray("<velmarin.gc2017>" + player("A", "45.5", "5.25"))
            << false << QStringList{} << QStringList{};
        // A top element with any other name is refused as a whole.
        QTest::newRow("another top element: nothing changes")
            << QByteArray() << 0
            << QByteArray("<players>" + player("A", "45.5", "5.25") + "</players>") << false
            << QStringList{} << QStringList{};
        // A DOCTYPE is refused outright, so the entity reference in the id is never expanded.
        QTest::newRow("a DTD is refused: nothing changes")
            << QByteArray() << 0
            << QByteArray("<!DOCTYPE velmarin.gc2017 [<!ENTITY n \"A\">]><velmarin.gc2017>" +
                          player("&n;", "45.5", "5.25") + "</velmarin.gc2017>")
            << false << QStringList{} << QStringList{};
        // Padding the body past kMaxPlayersAnswerBytes makes the reader refuse it entirely, even
        // though the XML itself is valid.
        QTest::newRow("too large: nothing changes")
            << QByteArray() << 0
            << answer(player("A", "45.5", "5.25") +
                      QByteArray(journal::kMaxPlayersAnswerBytes, ' '))
            << false << QStringList{} << QStringList{};

        const QByteArray first = answer(player("A", "45.5", "5.25"));
        // The entry from the earlier answer already carries a trace. The new airports update the
        // description but ask for no second route line.
        QTest::newRow("route asked for once, even when it changes")
            << first << 5 << answer(player("A", "45.5", "5.25", "DEP=\"LFPG\" ARR=\"EGLL\""))
            << true << QStringList{a + "Air Test  A [ LFPG - EGLL ]|A320 F-HAAA 3500ft 250Kts "}
            << QStringList{};
        // After 10 s, a new id B is appended as slot 1 with its own route request. A stays in slot
        // 0 and is marked old, since this read did not refresh it.
        QTest::newRow("a new id after 10 s appends")
            << first << 10 << answer(player("B", "45.5", "5.25")) << true
            << QStringList{a.left(a.indexOf(QLatin1String(" trace"))) + " trace old" +
                               a.mid(a.indexOf(QLatin1String(" marker"))) + kFull,
                           "B" + a.mid(1) +
                               "Air Test  B [ LFLY - LFLS ]|A320 F-HAAA 3500ft 250Kts "}
            << QStringList{"1:LFLY-LFLS"};
        QTest::newRow("an entry silent 61 s is handed to a new id")
            << first << 61 << answer(player("B", "46", "6")) << true
            << QStringList{"B @46,6 alt 3500 hdg 359 trace marker @46,6 359 mauve Air Test  B [ "
                           "LFLY - LFLS ]|A320 F-HAAA 3500ft 250Kts "}
            << QStringList{}; // the slot keeps its Trace until the ageing pass clears it
    }

    void answers()
    {
        QFETCH(QByteArray, before);
        QFETCH(int, advance);
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, routes);

        Fixture f;
        // The earlier answer must succeed. Its route requests are cleared so that the routes
        // column holds only what the second answer asked for.
        if (!before.isEmpty()) {
            QVERIFY(f.read(before).ok());
            f.routes.clear();
            f.clock.advance(std::chrono::seconds(advance));
        }
        const auto result = f.read(text);
        QCOMPARE(result.ok(), ok);
        QCOMPARE(f.entries(), entries);
        QCOMPARE(f.routes, routes);
        // Every case, failures included, must leave exactly one marker per table entry.
        QCOMPARE(f.map.markerCount(), std::size_t(f.tables.TabPlayers.size()));
    }

    void handedOverSlotLosesThePreviousRoute()
    {
        Fixture f;
        QVERIFY(f.read(answer(player("A", "45.5", "5.25"))).ok());
        // A real geodesic line is added and attached to slot 0, so its removal can be observed
        // later.
        const core::LineHandle route = f.map.addGeodesicLine({45.7, 5.1}, {45.4, 5.3}, 5000);
        f.tables.TabPlayers.modify(0, [&](tracking::AI_STRUCT& e) {
            e.Line = route;
            e.routeLines = {route};
        });
        // Seen again: the line stays.
        QVERIFY(f.read(answer(player("A", "45.6", "5.25"))).ok());
        QVERIFY(f.map.contains(route));
        // Silent 61 s, and the slot goes to another player: A's line goes with it.
        f.clock.advance(61s);
        // Ageing runs after 61 s of silence, so player B arriving next can take over A's slot.
        f.tables.AgePlayerMarkers(f.map);
        QVERIFY(f.read(answer(player("B", "46", "6"))).ok());
        QCOMPARE(f.tables.TabPlayers.size(), 1);
        // Reusing the slot deletes the previous player's route line from the map, so no line
        // remains at all.
        QVERIFY(!f.map.contains(route));
        QCOMPARE(f.map.lineCount(), std::size_t(0));
    }

    void parseAloneTouchesNothing()
    {
        const auto parsed = journal::parsePlayersAnswer(
            answer(player("A", "45.5", "5.25") + player("X", "-91", "0") + player("B", "x", "1")));
        QVERIFY(parsed.ok());
        const journal::PlayersAnswer& p = parsed.value();
        QCOMPARE(p.players.size(), std::size_t(2));
        // X is counted as skipped rather than kept. B is kept with hasNumbers false and sets the
        // stop reason.
        QCOMPARE(p.skipped, 1);
        QVERIFY(p.players[0].hasNumbers);
        QCOMPARE(p.players[0].heading, 359);
        QCOMPARE(p.players[0].altitude, 3500LL);
        QVERIFY(!p.players[1].hasNumbers);
        QVERIFY(!p.stop.empty());
        Fixture f;
        // Parsing alone changed nothing. Applying the parsed answer then enters A and B and asks
        // for both routes before failing on B's missing numbers.
        QVERIFY(!journal::applyPlayersAnswer(p, f.map, f.tables, f.draw).ok());
        QCOMPARE(f.tables.TabPlayers.size(), 2);
        QCOMPARE(f.routes, (QStringList{"0:LFLY-LFLS", "1:LFLY-LFLS"}));
    }

    void declaredCharset_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("id"); // empty: the answer is refused
        const QByteArray cp1252 =
            "<velmarin.gc2017>" + player("Caf\xE9 \x80", "1", "2") + "</velmarin.gc2017>";
        const QByteArray utf8 = answer(player("Caf\xC3\xA9", "1", "2"));
        const QString cafeEuro = u"Caf\u00e9 \u20ac"_qs;
        QTest::newRow("Windows-1252")
            << QByteArray("text/xml; charset=windows-1252") << cp1252 << cafeEuro;
        QTest::newRow("ISO-8859-1, quoted, any case")
            << QByteArray("text/xml;Charset=\"ISO-8859-1\"") << cp1252 << u"Caf\u00e9 \u0080"_qs;
        // The declaration says UTF-8; the header is what the server sent.
        QTest::newRow("header over the declaration")
            << QByteArray("text/xml; charset=cp1252")
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + cp1252 << cafeEuro;
        QTest::newRow("UTF-8") << QByteArray("application/xml; charset=UTF-8") << utf8
                               << u"Caf\u00e9"_qs;
        // Without a charset parameter, the document's own declaration decides the encoding.
        QTest::newRow("no charset: the XML rules")
            << QByteArray("text/xml") << utf8 << u"Caf\u00e9"_qs;
        // An unknown charset refuses the answer instead of guessing, and the error has to name
        // that charset.
        QTest::newRow("unknown charset")
            << QByteArray("text/xml; charset=x-no-such") << utf8 << QString();
    }

    void declaredCharset()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, id);
        const auto parsed = journal::parsePlayersAnswer(body, contentType);
        // An empty expected id marks the rows where the answer must be refused.
        if (id.isEmpty()) {
            QVERIFY(!parsed.ok());
            QVERIFY2(QString::fromStdString(parsed.error()).contains(u"x-no-such"_qs),
                     parsed.error().c_str());
            return;
        }
        QVERIFY2(parsed.ok(), parsed.ok() ? "" : parsed.error().c_str());
        QCOMPARE(parsed.value().players.size(), std::size_t(1));
        QCOMPARE(parsed.value().players[0].id, id);
    }

    void feedDropsAnAnswerOlderThanTheOneApplied()
    {
        Fixture f;
        QThreadPool pool;
        pool.setMaxThreadCount(1); // parses end in the order they were taken
        journal::PlayersFeed feed(f.tables, f.map, &pool, f.draw);
        QSignalSpy applied(&feed, &journal::PlayersFeed::applied);
        QStringList reported; // "id airline model speed" of each player handed on
        connect(&feed, &journal::PlayersFeed::playersApplied, this,
                [&reported](const journal::PlayersAnswer& a) {
                    for (const journal::PlayerReport& p : a.players) {
                        reported << p.id + u' ' + p.airline + u' ' + p.model + u' ' + p.speed;
                    }
                });
        // Builds an outcome with the given sequence. Success sets both flags and status 200, while
        // failure clears them and uses 500.
        const auto outcome = [](std::uint64_t sequence, const QByteArray& body, bool ok = true) {
            return journal::UploadOutcome{sequence, ok, ok, ok ? 200 : 500, body, {}};
        };
        // Only a posted journal's 2xx answer is taken.
        QVERIFY(!feed.accept(outcome(1, answer(player("X", "1", "1")), false)));
        // An answer is taken only when the upload succeeded and returned a non-empty body.
        QVERIFY(!feed.accept(outcome(1, QByteArray())));
        QVERIFY(feed.accept(outcome(3, answer(player("NEW", "45.5", "5.25")))));
        // Sequence 2 is still taken for parsing. Because sequence 3 was parsed and applied first
        // on the single thread, it must be dropped when its turn to apply comes.
        QVERIFY(feed.accept(outcome(2, answer(player("OLD", "46", "6")))));
        pool.waitForDone(10000);
        QTRY_COMPARE(applied.count(), 1);
        // Waiting a little longer shows that the older answer never produces a second applied
        // signal.
        QTest::qWait(20);
        QCOMPARE(applied.count(), 1);
        QCOMPARE(f.tables.TabPlayers.size(), 1);
        QCOMPARE(f.tables.TabPlayers[0].ATC_ID, QStringLiteral("NEW"));
        // The applied answer alone is handed on, with what the tables do not keep.
        QCOMPARE(reported, QStringList{u"NEW Air Test A320 250"_qs});
    }

    void feedHonoursTheAnswersCharset()
    {
        Fixture f;
        QThreadPool pool;
        journal::PlayersFeed feed(f.tables, f.map, &pool, f.draw);
        QStringList ids;
        connect(&feed, &journal::PlayersFeed::playersApplied, this,
                [&ids](const journal::PlayersAnswer& a) {
                    for (const journal::PlayerReport& p : a.players) {
                        ids << p.id;
                    }
                });
        journal::UploadOutcome outcome{1, true, true, 200, {}, {}};
        // The raw byte 0xE9 is legal only under the declared ISO-8859-1. It must arrive as é both
        // in the signal and in the table.
        outcome.answer = "<velmarin.gc2017>" + player("Caf\xE9", "45", "5") + "</velmarin.gc2017>";
        outcome.contentType = "text/xml; charset=ISO-8859-1";
        QVERIFY(feed.accept(outcome));
        // Applying happens asynchronously through the pool, so the check retries until the signal
        // has arrived.
        QTRY_COMPARE(ids, QStringList{u"Caf\u00e9"_qs});
        QCOMPARE(f.tables.TabPlayers[0].ATC_ID, u"Caf\u00e9"_qs);
    }

    void ageingClearsTraceSoAReusedSlotGetsItsRoute()
    {
        Fixture f;
        QVERIFY(f.read(answer(player("A", "45.5", "5.25"))).ok());
        f.clock.advance(61s);
        // Ageing after 61 s clears the slot's trace, unlike the case where the slot was taken over
        // without ageing.
        f.tables.AgePlayerMarkers(f.map);
        QVERIFY(f.read(answer(player("B", "46", "6", "DEP=\"LFPG\" ARR=\"EGLL\""))).ok());
        QCOMPARE(f.tables.TabPlayers.size(), 1);
        // Slot 0 asks for a route twice: once for A's first sighting and again for B's new
        // airports.
        QCOMPARE(f.routes, (QStringList{"0:LFLY-LFLS", "0:LFPG-EGLL"}));
        // Reusing the slot shows the marker again.
        QVERIFY(f.map.marker(f.tables.TabPlayers[0].Marker)->visible);
    }
};

QTEST_GUILESS_MAIN(TestPlayersAnswer)
#include "tst_players_answer.moc"

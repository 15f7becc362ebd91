// The journal server's core without HTTP: the request path, the journal checks, pseudonyms,
// the rate limit, the per-address buckets, the nearby-players lookup on a real SQLite file,
// and the whole upload.

#include "AddressAdmission.h"
#include "JournalDocument.h"
#include "JournalService.h"
#include "PlayerPseudonym.h"
#include "PlayersAnswer.h"
#include "RateLimiter.h"
#include "ServerConfig.h"
#include "SqliteJournalStore.h"
#include "UploadRequest.h"

#include "skelvane/journal/PlayersAnswerReader.h"
#include "skelvane/journalformat/Base64.h"

#include "ManualClock.h"
#include "UploadFixture.h"

#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>

using namespace skelvane;
using namespace skelvane::journald;
using namespace std::chrono_literals;

namespace {

// The pseudonym secret every service in these tests is built with; the uploads test recomputes an
// expected pseudonym from it to compare with what the answer shows.
const QByteArray kSecret("unit-test-secret-0123456789");

// Builds a request target the way the client sends it: a slash, then the whole query text
// Base64-encoded, so that no '=' or '&' of the query appears in the path as plain text.
QByteArray target(const char* text)
{
    return '/' + journalformat::EncodeBase64(QByteArray(text)).toLatin1();
}

// Returns an empty array when the reference journal cannot be opened, which journalChecks_data
// catches with its QVERIFY before any row is added.
QByteArray expectedJournal()
{
    QFile f(QStringLiteral(SKELVANE_TEST_DATA_DIR "/journal/journal_expected.xml"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One player element of a server answer, cut down to the attributes the upload tests read.
struct AnswerPlayer
{
    QString ident, atcId;
    double latitude = 0;
};

// Walks the answer and collects every player start element, at any depth; an attribute that is
// absent reads as an empty string, or as 0 for the latitude.
std::vector<AnswerPlayer> readAnswer(const QByteArray& xml)
{
    std::vector<AnswerPlayer> out;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() == QLatin1String("player")) {
            const auto a = r.attributes();
            out.push_back({a.value(QLatin1String("id_ident")).toString(),
                           a.value(QLatin1String("atc_id")).toString(),
                           a.value(QLatin1String("latitude")).toDouble()});
        }
    }
    return out;
}

// Builds a stored player state with only ident, position and last-seen time set; tests that need
// other fields set them on the result.
PlayerState player(const char* ident, double lat, double lon, std::int64_t seenMs)
{
    PlayerState p;
    p.ident = QString::fromLatin1(ident);
    p.latitude = lat;
    p.longitude = lon;
    p.lastSeenMs = seenMs;
    return p;
}

} // namespace

class TestJournaldCore : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a request target with a text the parse error must contain; an empty fault
    // means the target must parse.
    void requestPath_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("fault"); // empty: accepted
        const char* good = "upLogFile=20240131_142507_123_MYPC.xml&name=KNsMOuK2MJXS5MzhRybyaA==&"
                           "System=WINDOWS&Version=1.0";
        QTest::newRow("as the client sends it") << target(good) << "";
        // The file name "A&B.xml" holds an '&' and this row still expects success, so the parser
        // does not simply cut the decoded text at every '&'.
        QTest::newRow("file name holding an ampersand")
            << target("upLogFile=20240131_142507_123_A&B.xml&name=QUJD&System=LINUX&Version=1.0")
            << "";
        QTest::newRow("no upload text") << QByteArray("/") << "no upload text";
        QTest::newRow("not Base64") << QByteArray("/upLogFile=x") << "not Base64";
        // Percent-encoding the '=' padding is refused as not Base64 rather than decoded first.
        QTest::newRow("percent-encoded Base64")
            << QByteArray(target(good)).replace('=', "%3D") << "not Base64";
        // This row and the next share one error text, so a wrong key order and a missing key are
        // refused by the same check on the key sequence upLogFile, name, System, Version.
        QTest::newRow("keys out of order")
            << target("name=QUJD&upLogFile=20240131_142507_123_X.xml&System=WINDOWS&Version=1.0")
            << "is not upLogFile";
        QTest::newRow("missing system")
            << target("upLogFile=20240131_142507_123_X.xml&name=QUJD&Version=1.0")
            << "is not upLogFile";
        // A path in the upLogFile value passes the key check and is stopped by the file name
        // check.
        QTest::newRow("not a journal file name")
            << target("upLogFile=../../etc/passwd&name=QUJD&System=WINDOWS&Version=1.0")
            << "not a journal file name";
        // An empty name value gets its own error rather than counting as a missing key.
        QTest::newRow("empty name")
            << target("upLogFile=20240131_142507_123_X.xml&name=&System=WINDOWS&Version=1.0")
            << "not an encrypted computer name";
        QTest::newRow("unknown version")
            << target("upLogFile=20240131_142507_123_X.xml&name=QUJD&System=WINDOWS&Version=2.0")
            << "unsupported upload version";
        // A slash and 4096 letters, 4097 bytes in all, is refused as too long even though 4096 'A'
        // characters would be well-formed Base64.
        QTest::newRow("too long") << QByteArray("/") + QByteArray(4096, 'A') << "too long";
    }

    // Both good rows use file names with the 20240131_142507_123_ prefix and Version=1.0, so these
    // two checks hold for each accepted row.
    void requestPath()
    {
        QFETCH(QByteArray, target);
        QFETCH(QString, fault);
        const auto r = UploadRequest::parse(target.toStdString());
        if (fault.isEmpty()) {
            // r.error() is read only when r failed; the ternary keeps it from being called on a
            // success.
            QVERIFY2(r.ok(), r.ok() ? "" : r.error().c_str());
            QVERIFY(r.value().fileName.startsWith(QLatin1String("20240131_142507_123_")));
            QCOMPARE(r.value().version, QStringLiteral("1.0"));
        } else {
            QVERIFY(!r.ok());
            QVERIFY2(QString::fromStdString(r.error()).contains(fault), r.error().c_str());
        }
    }

    void journalChecks_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("fault");
        const QByteArray good = expectedJournal();
        QVERIFY(!good.isEmpty());
        QTest::newRow("the program's own journal") << good << "";
        // Both entity rows expect an error naming the DTD: a document type declaration is refused
        // whether its entities expand in place or point to a file.
        QTest::newRow("entity expansion")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaa\"><!ENTITY b "
                          "\"&a;&a;&a;&a;\">]><velmarin.gc2017>&b;</velmarin.gc2017>")
            << "DTD";
        QTest::newRow("external entity")
            << QByteArray("<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>")
            << "DTD";
        // Half of the reference journal stops inside the document, so it must be reported as
        // malformed rather than accepted as a prefix.
        QTest::newRow("malformed") << good.left(good.size() / 2) << "malformed";
        QTest::newRow("another root")
            << QByteArray(good).replace("velmarin.gc2017", "journal") << "root element";
        // Removing DEP together with its leading space leaves well-formed XML, so only the
        // attribute check can catch it.
        QTest::newRow("missing attribute")
            << QByteArray(good).replace(" DEP=\"LFLL\"", "") << "DEP is missing";
        // A decimal comma and a latitude of 95 both give "LATITUDE is not a number": a value
        // outside the latitude range is refused with the same message as text that does not parse.
        QTest::newRow("decimal comma")
            << QByteArray(good).replace("45.72556000", "45,72556000") << "LATITUDE is not a number";
        QTest::newRow("latitude out of range")
            << QByteArray(good).replace("45.72556000", "95.0") << "LATITUDE is not a number";
        QTest::newRow("not a whole number")
            << QByteArray(good).replace("FUEL_POURCENT=\"37\"", "FUEL_POURCENT=\"3.7\"")
            << "FUEL_POURCENT is not a whole number";
        QTest::newRow("extra element")
            << QByteArray(good).replace("</velmarin.gc2017>", "<x/></velmarin.gc2017>")
            << "unexpected element";
        // Cutting before the informations element and closing the root keeps the XML well formed
        // while dropping a required element.
        QTest::newRow("no informations")
            << QByteArray(good).left(good.indexOf("  <informations")) + "</velmarin.gc2017>\n"
            << "missing";
        // 70000 extra letters take the body past 64 KiB, 65536 bytes, whatever the size of the
        // rest of the file.
        QTest::newRow("over 64 KiB")
            << QByteArray(good).replace("Air France\"", QByteArray(70000, 'x') + '"')
            << "too large";
    }

    // For the good journal, heading 361.5 comes back as written, so parsing does not fold headings
    // into 0 to 360, and FUEL_POURCENT 37 is read as an integer.
    void journalChecks()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, fault);
        const auto j = JournalDocument::parse(body);
        if (fault.isEmpty()) {
            QVERIFY2(j.ok(), j.ok() ? "" : j.error().c_str());
            QCOMPARE(j.value().latitude, 45.72556);
            QCOMPARE(j.value().heading, 361.5);
            QCOMPARE(j.value().fuelPercent, 37);
            QCOMPARE(j.value().dep, QStringLiteral("LFLL"));
        } else {
            QVERIFY(!j.ok());
            QVERIFY2(QString::fromStdString(j.error()).contains(fault), j.error().c_str());
        }
    }

    void pseudonyms()
    {
        const QString a = playerPseudonym(kSecret, QStringLiteral("PC1"), QStringLiteral("anne"));
        // Twelve characters from the RFC 4648 Base32 alphabet, A to Z and 2 to 7.
        QCOMPARE(a.size(), 12);
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Z2-7]{12}$")).match(a).hasMatch());
        // The same inputs give the same pseudonym, while changing the user, the machine or the
        // secret each changes it.
        QCOMPARE(playerPseudonym(kSecret, QStringLiteral("PC1"), QStringLiteral("anne")), a);
        QVERIFY(playerPseudonym(kSecret, QStringLiteral("PC1"), QStringLiteral("bob")) != a);
        QVERIFY(playerPseudonym(kSecret, QStringLiteral("PC2"), QStringLiteral("anne")) != a);
        QVERIFY(playerPseudonym("another-secret-0123456", QStringLiteral("PC1"),
                                QStringLiteral("anne")) != a);
        // Joining "AB" with "C" and "A" with "BC" without a boundary would give "ABC" both times,
        // so unequal results show the machine and user names are kept apart in what the pseudonym
        // is derived from.
        QVERIFY(playerPseudonym(kSecret, QStringLiteral("AB"), QStringLiteral("C")) !=
                playerPseudonym(kSecret, QStringLiteral("A"), QStringLiteral("BC")));
    }

    // With a 1000 ms window per client key, a post is admitted only when at least 1000 ms have
    // passed since that key's last admitted post: 11000 - 10000 = 1000 admits, 11001 - 11000 = 1
    // refuses.
    void rateLimit()
    {
        RateLimiter limiter(1000ms);
        QVERIFY(limiter.admit("a", 10'000));
        QVERIFY(limiter.admit("b", 10'100)); // another client is not held back
        // 10999 is 999 ms after the admitted post at 10000, one short of the window.
        QVERIFY(!limiter.admit("a", 10'999));
        QVERIFY(!limiter.admit("a", 10'500)); // a refused post does not move the window
        // Exactly 1000 ms after 10000, so the refused tries at 10999 and 10500 did not push the
        // window start later.
        QVERIFY(limiter.admit("a", 11'000));
        QVERIFY(!limiter.admit("a", 11'001));
        // Quiet clients are forgotten.
        QVERIFY(limiter.admit("c", 20'000));
        // At 20000 both "a", last admitted at 11000, and "b", at 10100, are more than a window
        // old, so only "c" is still tracked.
        QCOMPARE(limiter.trackedClients(), std::size_t(1));
    }

    void nearbyRules_data()
    {
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lon");
        QTest::addColumn<QStringList>("expected"); // nearest first

        // Stored: see nearbyRules(). The asker is "ME".
        QTest::newRow("Lyon: near first, self, stale and far left out")
            << 45.7 << 5.0 << QStringList{"NEAR", "PARIS", "EDGE"};
        // From longitude 179.9, FIJI-WEST at 179.8 is 0.1 degree away and FIJI-EAST at -179.5 is
        // 0.6 degree away through the 180th meridian, so FIJI-EAST is found and ranked second only
        // if distances wrap around.
        QTest::newRow("across the 180th meridian")
            << -16.8 << 179.9 << QStringList{"FIJI-WEST", "FIJI-EAST"};
        // From 89 N 0 E, POLAR at 88 N 179 E lies across the pole, about 2 degrees of arc away,
        // although its longitude differs by 179 degrees.
        QTest::newRow("near the pole, every longitude") << 89.0 << 0.0 << QStringList{"POLAR"};
        QTest::newRow("nobody around") << -45.0 << -120.0 << QStringList{};
    }

    void nearbyRules()
    {
        QFETCH(double, lat);
        QFETCH(double, lon);
        QFETCH(QStringList, expected);

        // Each row gets a fresh database file, so no row sees players stored by another.
        QTemporaryDir dir;
        auto store = SqliteJournalStore::open(dir.filePath(QStringLiteral("j.db")));
        QVERIFY(store.ok());
        const std::int64_t now = 1'750'000'000'000;
        // PARIS at now - 59999 is inside seenSinceMs = now - 60000 and STALE at now - 60001 is
        // outside though nearest of all; EDGE and TOO-FAR sit 999 and 1001 km north on a 6378.137
        // km sphere, so the rows set a 1000 km reach.
        const std::vector<PlayerState> players{
            player("ME", 45.7, 5.0, now),
            player("NEAR", 45.8, 5.1, now - 1'000),
            player("PARIS", 49.0, 2.5, now - 59'999),
            // 999 km due north of Lyon: inside by a hair.
            player("EDGE", 45.7 + 999.0 / 6378.137 * 180.0 / M_PI, 5.0, now),
            player("TOO-FAR", 45.7 + 1001.0 / 6378.137 * 180.0 / M_PI, 5.0, now),
            player("STALE", 45.71, 5.01, now - 60'001),
            player("FIJI-WEST", -16.8, 179.8, now),
            player("FIJI-EAST", -16.8, -179.5, now),
            player("POLAR", 88.0, 179.0, now),
        };
        // Each player goes in as one journal record carrying only its state.
        for (const auto& p : players) {
            JournalRecord r;
            r.player = p;
            QVERIFY(store.value()->record(r).ok());
        }
        NearbyQuery q;
        // The asker's own ident is excluded, so "ME", at the query point itself, never appears.
        q.exclude = QStringLiteral("ME");
        q.latitude = lat;
        q.longitude = lon;
        q.seenSinceMs = now - 60'000;
        const auto found = store.value()->nearbyPlayers(q);
        QVERIFY(found.ok());
        QStringList idents;
        for (const auto& n : found.value()) {
            idents << n.player.ident;
        }
        // Comparing lists also checks the order, nearest first.
        QCOMPARE(idents, expected);
    }

    void nearbyKeepsTheNearest300AndUsesTheIndex()
    {
        QTemporaryDir dir;
        auto store = SqliteJournalStore::open(dir.filePath(QStringLiteral("j.db")));
        QVERIFY(store.ok());
        // As 37 and 400 share no factor, k = (i * 37) % 400 takes each value 0 to 399 once, so
        // P000 to P399 are each stored once but out of distance order; i = 1 stores P037.
        for (int i = 0; i < 400; ++i) {
            JournalRecord r;
            // Spread north of the asker, 1 km apart, stored in a shuffled order.
            const int k = (i * 37) % 400;
            // (k + 1) / 111 degrees puts P000 about 1 km north of the asker and P399 about 400 km
            // north, a degree of latitude being about 111 km; all are within reach and all seen at
            // 1000000, after seenSinceMs 990000.
            r.player = player(qPrintable(QStringLiteral("P%1").arg(k, 3, 10, QLatin1Char('0'))),
                              45.0 + (k + 1) / 111.0, 5.0, 1'000'000);
            QVERIFY(store.value()->record(r).ok());
        }
        NearbyQuery q;
        q.latitude = 45.0;
        q.longitude = 5.0;
        q.seenSinceMs = 990'000;
        const auto found = store.value()->nearbyPlayers(q);
        QVERIFY(found.ok());
        // Every player qualifies, so only the cap of 300 drops P300 to P399, and it keeps the
        // nearest.
        QCOMPARE(found.value().size(), std::size_t(300));
        QCOMPARE(found.value().front().player.ident, QStringLiteral("P000"));
        QCOMPARE(found.value().back().player.ident, QStringLiteral("P299"));
        // All 400 records stay stored; the cap applies only to the answer.
        QCOMPARE(store.value()->journalCount().value(), 400);

        // The plan text is SQLite's query plan for the nearby query, which must show both a
        // virtual table index and an integer primary key lookup.
        const auto plan = store.value()->nearbyPlan();
        QVERIFY(plan.ok());
        QVERIFY2(plan.value().contains(QLatin1String("VIRTUAL TABLE INDEX")),
                 qPrintable(plan.value()));
        QVERIFY2(plan.value().contains(QLatin1String("USING INTEGER PRIMARY KEY")),
                 qPrintable(plan.value()));
    }

    void storedJournalsSurviveAPowerCut()
    {
        // WAL with synchronous=FULL: a commit (and so a 200) comes after the WAL is synced.
        QTemporaryDir dir;
        auto store = SqliteJournalStore::open(dir.filePath(QStringLiteral("j.db")));
        QVERIFY(store.ok());
        QCOMPARE(store.value()->pragma("journal_mode").value(), QStringLiteral("wal"));
        // SQLite reports synchronous as a number, and 2 is its value for FULL.
        QCOMPARE(store.value()->pragma("synchronous").value(), QStringLiteral("2"));
    }

    void uploadsMeetAndStayPrivate()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("j.db"));
        // With a ManualClock, every post-limit and freshness decision below depends only on the
        // advance calls.
        testing::ManualClock clock;
        const auto anne = testing::makeUpload(QStringLiteral("ANNE-PC"), QStringLiteral("anne"),
                                              45.72, 5.08, QStringLiteral("F-HAAA"));
        const auto bob = testing::makeUpload(QStringLiteral("BOB-PC"), QStringLiteral("bob"), 45.73,
                                             5.09, QStringLiteral("F-HBBB"));
        QVERIFY(!anne.body.isEmpty() && !bob.body.isEmpty());
        {
            auto store = SqliteJournalStore::open(db);
            QVERIFY(store.ok());
            // Empty braces give the default field passwords; 1000ms is the per-client post window.
            JournalService service(*store.value(), {}, kSecret, 1000ms, clock);

            const Reply first = service.upload(anne.target.toStdString(), "text/xml", anne.body);
            QCOMPARE(first.status, 200);
            // Anne is the only stored player and the asker is left out, so her answer lists
            // nobody.
            QVERIFY(readAnswer(first.body).empty());

            // Bob posts 2 s after Anne, whose stored state is still fresh enough to be returned.
            clock.advance(2s);
            const Reply second = service.upload(bob.target.toStdString(), "text/xml", bob.body);
            QCOMPARE(second.status, 200);
            const auto seen = readAnswer(second.body);
            QCOMPARE(seen.size(), std::size_t(1));
            QCOMPARE(seen[0].atcId, QStringLiteral("F-HAAA"));
            // The ident is the pseudonym of Anne's machine and user names under kSecret, not
            // either name.
            QCOMPARE(seen[0].ident,
                     playerPseudonym(kSecret, QStringLiteral("ANNE-PC"), QStringLiteral("anne")));
            // No name, encrypted or not, reaches the other player.
            for (const char* secret : {"ANNE", "anne", "Console", "Windows_NT"}) {
                QVERIFY2(!second.body.contains(secret), secret);
            }
            // The 24 characters after MACHINE=" are Anne's encrypted machine name: "ANNE-PC" is 7
            // characters, 14 UTF-16 bytes, one AES block, 24 Base64 characters, as the cipher
            // tests show.
            const QByteArray anneMachine = anne.body.mid(anne.body.indexOf("MACHINE=\"") + 9, 24);
            QVERIFY(!second.body.contains(anneMachine));

            // Too soon after its previous post: refused, nothing stored.
            const Reply again = service.upload(bob.target.toStdString(), "text/xml", bob.body);
            // Same clock reading as Bob's accepted post, so the 1000 ms window refuses it before
            // anything is stored.
            QCOMPARE(again.status, 429);
            QCOMPARE(store.value()->journalCount().value(), 2);

            // A journal whose MACHINE is not the name in the path.
            clock.advance(2s);
            // The clock moved 2 s since the last accepted post, so this 400 is not the post limit.
            const Reply mixed = service.upload(anne.target.toStdString(), "text/xml", bob.body);
            QCOMPARE(mixed.status, 400);
            // A valid journal still gets 415 when sent as text/plain.
            const Reply plain = service.upload(bob.target.toStdString(), "text/plain", bob.body);
            QCOMPARE(plain.status, 415);
            // Neither refusal stored a journal.
            QCOMPARE(store.value()->journalCount().value(), 2);
        }
        // Reopened, the store keeps both journals and the players' latest states.
        auto reopened = SqliteJournalStore::open(db);
        QVERIFY(reopened.ok());
        QCOMPARE(reopened.value()->journalCount().value(), 2);
        // A new service on the reopened file; Anne's post comes at 14 s on the clock, 12 s after
        // Bob's stored state.
        JournalService service(*reopened.value(), {}, kSecret, 1000ms, clock);
        clock.advance(10s);
        const Reply later = service.upload(anne.target.toStdString(), "text/xml", anne.body);
        QCOMPARE(later.status, 200);
        const auto seen = readAnswer(later.body);
        QCOMPARE(seen.size(), std::size_t(1));
        QCOMPARE(seen[0].atcId, QStringLiteral("F-HBBB"));
        // A minute of silence and Bob is gone.
        clock.advance(61s);
        // At 75 s, Bob's state from 2 s is 73 s old and no longer returned, while Anne is far past
        // her own post window.
        QVERIFY(readAnswer(service.upload(anne.target.toStdString(), "text/xml", anne.body).body)
                    .empty());
    }

    void refusedPostsTakeNoPlaceInThePostLimit()
    {
        QTemporaryDir dir;
        auto store = SqliteJournalStore::open(dir.filePath(QStringLiteral("j.db")));
        QVERIFY(store.ok());
        testing::ManualClock clock;
        JournalService service(*store.value(), {}, kSecret, 1000ms, clock);
        const auto up = testing::makeUpload(QStringLiteral("CHEAP-PC"), QStringLiteral("c"), 45, 5);
        const std::string path = up.target.toStdString();
        // The cheap checks come before the post limit: these refusals neither take nor move
        // the client's window...
        QCOMPARE(service.upload(path, "application/json", up.body).status, 415);
        // An empty body and the first 200 bytes of a journal both fail with 400.
        QCOMPARE(service.upload(path, "text/xml", {}).status, 400);
        QCOMPARE(service.upload(path, "text/xml", up.body.left(200)).status, 400);
        // ...so the client's first valid journal, at once, is taken; the next is too soon.
        QCOMPARE(service.upload(path, "text/xml", up.body).status, 200);
        // Same clock reading as the 200 just before, so the window refuses it.
        QCOMPARE(service.upload(path, "text/xml", up.body).status, 429);
        // Only the one accepted journal is stored.
        QCOMPARE(store.value()->journalCount().value(), 1);
    }

    void addressKeys()
    {
        // inet_pton writes the address into the zeroed storage, then ss_family is set so
        // addressKey reads it as that family; text that parses as neither family leaves ss_family
        // zero.
        const auto key = [](const char* text) {
            sockaddr_storage a{};
            if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr) == 1) {
                a.ss_family = AF_INET;
            } else if (inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr) ==
                       1) {
                a.ss_family = AF_INET6;
            }
            return QString::fromStdString(addressKey(reinterpret_cast<const sockaddr*>(&a)));
        };
        QCOMPARE(key("192.0.2.7"), QStringLiteral("192.0.2.7"));
        QCOMPARE(key("::ffff:192.0.2.7"), QStringLiteral("192.0.2.7")); // on a dual-stack socket
        // One /64 is one key, whatever the interface part; the next /64 is another.
        QCOMPARE(key("2001:db8:1:2::1"), QStringLiteral("2001:db8:1:2::/64"));
        // Two addresses differing only in their last 64 bits give the same key.
        QCOMPARE(key("2001:db8:1:2:aaaa:bbbb:cccc:dddd"), QStringLiteral("2001:db8:1:2::/64"));
        QCOMPARE(key("2001:db8:1:3::1"), QStringLiteral("2001:db8:1:3::/64"));
        // Loopback ::1 lies in the all-zero /64, so its key is "::/64".
        QCOMPARE(key("::1"), QStringLiteral("::/64"));
    }

    void addressBuckets()
    {
        using Clock = AddressBuckets::Clock;
        // 30 a minute gives 60 / 30 = 2 s per token, with a burst of 3.
        AddressBuckets buckets(30, 3); // one post every 2 s, three at once
        const Clock::time_point t0{};
        for (int i = 0; i < 3; ++i) {
            QVERIFY(buckets.take("a", t0));
        }
        // The three takes at t0 emptied "a".
        QVERIFY(!buckets.take("a", t0));
        QVERIFY(buckets.take("b", t0)); // a key of its own
        // 1900 ms refills 0.95 of a token at 2 s per token, not enough.
        QVERIFY(!buckets.take("a", t0 + 1900ms));
        QVERIFY(buckets.take("a", t0 + 2000ms));
        // 100 ms after the token refilled at 2000 ms was spent.
        QVERIFY(!buckets.take("a", t0 + 2100ms));
        // A refused take does not delay the next token.
        QVERIFY(buckets.take("a", t0 + 4000ms));
        // Quiet keys whose bucket has filled again are forgotten: "b" by now, "a" later.
        QCOMPARE(buckets.tracked(), std::size_t(1));
        // At 60 s, "a" has refilled its 3 tokens, which took 6 s from its last take at 4 s, so it
        // is forgotten and "c" is the only key left.
        QVERIFY(buckets.take("c", t0 + 60s));
        QCOMPARE(buckets.tracked(), std::size_t(1));
        // A full bucket never holds more than its burst.
        for (int i = 0; i < 3; ++i) {
            // "d", first seen at 3600 s, starts with exactly 3 tokens however late it appears.
            QVERIFY(buckets.take("d", t0 + 3600s));
        }
        QVERIFY(!buckets.take("d", t0 + 3600s));
    }

    void theProgramReadsTheAnswer()
    {
        // The server's answer, read by the program's own players reader.
        NearbyPlayer n;
        n.player = player("K4PZ2QW7MBTA", 45.72, 5.08, 0);
        n.player.altitude = 4500.75;
        n.player.heading = 361.5;
        n.player.groundVelocity = 110;
        n.player.atcAirline = QStringLiteral("Test Air");
        n.player.atcModel = QStringLiteral("C172");
        n.player.atcId = QStringLiteral("F-HAAA");
        n.player.dep = QStringLiteral("LFLY");
        n.player.arr = QStringLiteral("LFLS");
        testing::ManualClock clock;
        map::Map map;
        tracking::TrackingTables tables(clock);
        QStringList routes;
        // The route callback is called for each route the reader adds; here it records departure
        // and arrival joined, so one player gives one route.
        const auto read = journal::ReadPlayersAnswer(
            writePlayersAnswer({n}), map, tables,
            [&](int, const QString& dep, const QString& arr, map::Map&) { routes << dep + arr; });
        QVERIFY2(read.ok(), read.ok() ? "" : read.error().c_str());
        QCOMPARE(tables.TabPlayers.size(), 1);
        const auto& e = tables.TabPlayers[0];
        // The pseudonym ident lands in ATC_ID, while the aircraft's own atcId appears in the
        // marker text.
        QCOMPARE(e.ATC_ID, QStringLiteral("K4PZ2QW7MBTA"));
        // 4500.75 arrives as 4500.0 and 361.5 as 1.0, so values reach the table without their
        // fraction and headings past 360 come back folded.
        QCOMPARE(e.Altitude, 4500.0);
        QCOMPARE(e.Heading, 1.0);
        QCOMPARE(routes, QStringList{QStringLiteral("LFLYLFLS")});
        // The marker text holds airline, ident, route, then after CR LF model, registration,
        // altitude in feet and speed in knots.
        QCOMPARE(
            map.marker(e.Marker)->description,
            QStringLiteral("Test Air  K4PZ2QW7MBTA [ LFLY - LFLS ]\r\nC172 F-HAAA 4500ft 110Kts "));
    }

    void wrongPasswordsAreRefused()
    {
        QTemporaryDir dir;
        auto store = SqliteJournalStore::open(dir.filePath(QStringLiteral("j.db")));
        QVERIFY(store.ok());
        testing::ManualClock clock;
        journalformat::FieldPasswords other;
        other.user = QStringLiteral("ANOTHER_USER_PASSWORD_1");
        // Only the user field password differs from the defaults the other tests use.
        JournalService service(*store.value(), other, kSecret, 1000ms, clock);
        const auto up = testing::makeUpload(QStringLiteral("PC"), QStringLiteral("u"), 1, 1);
        // The upload is refused with 400 and no journal is stored.
        QCOMPARE(service.upload(up.target.toStdString(), "text/xml", up.body).status, 400);
        QCOMPARE(store.value()->journalCount().value(), 0);
    }

    void answerFormat()
    {
        NearbyPlayer n;
        n.player = player("ABCDEFGHJKLM", -33.9461, 151.1772, 0);
        n.player.altitude = -12.7;
        n.player.heading = -90.5;
        n.player.groundVelocity = 245;
        // '&', quotes, '<', a non-ASCII letter and a tab must all come back unchanged through
        // attribute escaping.
        n.player.atcAirline = QStringLiteral("Qantas & \"Co\" <\u00e9>\tx");
        n.player.dep = QStringLiteral("YSSY");
        const QByteArray xml = writePlayersAnswer({n});
        QXmlStreamReader r(xml);
        QVERIFY(r.readNextStartElement());
        QCOMPARE(r.name().toString(), QStringLiteral("velmarin.gc2017"));
        QVERIFY(r.readNextStartElement());
        const auto a = r.attributes();
        // Latitude with six decimals, altitude with two, heading -90.5 + 360 = 269.50, and speed
        // as a whole number.
        QCOMPARE(a.value(QLatin1String("latitude")).toString(), QStringLiteral("-33.946100"));
        QCOMPARE(a.value(QLatin1String("altitude")).toString(), QStringLiteral("-12.70"));
        QCOMPARE(a.value(QLatin1String("heading")).toString(), QStringLiteral("269.50"));
        QCOMPARE(a.value(QLatin1String("vitesse")).toString(), QStringLiteral("245"));
        QCOMPARE(a.value(QLatin1String("id_atc_airline")).toString(), n.player.atcAirline);
        // arr was never set, yet the ARR attribute is still written.
        QVERIFY(a.hasAttribute(QLatin1String("ARR")));
        r.skipCurrentElement();
        // After skipping the one player, no further start element follows.
        QVERIFY(!r.readNextStartElement()); // one player, then the end
        QVERIFY(!r.hasError());
        QVERIFY(!QXmlStreamReader(writePlayersAnswer({})).hasError());
    }

    void configuration()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("server.ini"));
        // Truncate makes each write replace the whole previous file.
        const auto write = [&](const QByteArray& text) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                   f.write(text) == text.size();
        };
        QVERIFY(
            write("[server]\naddress=127.0.0.1\nport=0\ncertificate=certs/s.pem\nkey=/k/s.key\n"
                  "[storage]\ndatabase=data/j.db\n[privacy]\npseudonym_secret=0123456789abcdef\n"
                  "[passwords]\nUserFieldPassword=OTHER_PW\n"));
        const auto c = ServerConfig::load(path);
        QVERIFY2(c.ok(), c.ok() ? "" : c.error().c_str());
        QCOMPARE(c.value().port, 0);
        // The relative certificate path is resolved against the directory of the ini file, while
        // the absolute key path is kept as written.
        QCOMPARE(c.value().certificateFile, dir.filePath(QStringLiteral("certs/s.pem")));
        QCOMPARE(c.value().keyFile, QStringLiteral("/k/s.key"));
        QCOMPARE(c.value().passwords.user, QStringLiteral("OTHER_PW"));
        // A password absent from [passwords] keeps its built-in default.
        QCOMPARE(c.value().passwords.machine, journalformat::FieldPasswords{}.machine);

        // A 5-character secret is refused with an error naming pseudonym_secret, while the first
        // file's 16-character secret was accepted.
        QVERIFY(write("[server]\ncertificate=a\nkey=b\n[storage]\ndatabase=c\n[privacy]\n"
                      "pseudonym_secret=short\n"));
        QVERIFY(
            QString::fromStdString(ServerConfig::load(path).error()).contains("pseudonym_secret"));
        // 99999 is above 65535, and the error must name server/port.
        QVERIFY(write("[server]\nport=99999\ncertificate=a\nkey=b\n[storage]\ndatabase=c\n"));
        QVERIFY(QString::fromStdString(ServerConfig::load(path).error()).contains("server/port"));
        // A missing file is an error, not a load of defaults.
        QVERIFY(!ServerConfig::load(dir.filePath(QStringLiteral("absent.ini"))).ok());
    }
};

QTEST_GUILESS_MAIN(TestJournaldCore)
#include "tst_journald_core.moc"

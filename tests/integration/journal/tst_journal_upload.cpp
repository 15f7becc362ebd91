// The journal upload over real HTTPS on loopback. Against a small server of the test, the HEAD
// cases one by one: in every case the file is gone afterwards and only a 2xx answer to the
// post changes players. Against the real journal server started by the test: two clients post,
// their journals are stored, and each one's answer brings the other onto its map.
#include "JournaldCertificates.h"
#include "SqliteJournalStore.h"

#include "skelvane/journal/JournalUploader.h"
#include "skelvane/journal/JournalWriter.h"
#include "skelvane/journal/PlayersFeed.h"
#include "skelvane/journalformat/IdentityCipher.h"

#include "LoopbackHttpsServer.h"
#include "ManualClock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

using namespace skelvane;
using journal::JournalUploader;
using journal::UploadOutcome;
using testing::LoopbackHttpsServer;

namespace {

// The uploader sends this value as the machine name, and it must come back unchanged in the name=
// field of the decoded POST target that headCases checks.
constexpr char kMachine[] = "TUFDSElORQ=="; // stands for the encrypted computer name

// Every stubbed POST answer carries this document. headCases expects its one player to show up
// with ATC_ID "P1", which is the id_ident value, not the atc_id attribute.
const QByteArray kPlayers = "<?xml version=\"1.0\"?><velmarin.gc2017><player id_ident=\"P1\" "
                            "latitude=\"45.5\" longitude=\"5.2\" altitude=\"3000\" heading=\"90\" "
                            "atc_id=\"F-HPPP\" vitesse=\"120\"/></velmarin.gc2017>";

// The tables, map and players feed of one client.
struct Client
{
    // The tracking tables read this clock. In realJournalServerExchangesPlayers the JournalWriter
    // reads it too, so both see the same manual time.
    testing::ManualClock clock;
    map::Map map;
    // Members are built in declaration order, so clock has to be declared before tables, which is
    // initialised from it.
    tracking::TrackingTables tables{clock};
    // This is the feed's pool. headCases waits for it to drain before asserting that no player
    // arrived.
    QThreadPool pool;
    QNetworkAccessManager network;
    // The constructor builds this from &network, which is declared earlier, so network already
    // exists when the uploader receives it.
    JournalUploader uploader;
    // The feed is built last, from the tables, the map and the pool above. It is what turns an
    // upload outcome into entries in TabPlayers.
    journal::PlayersFeed feed{tables, map, &pool, nullptr};

    Client(const journal::JournalSettings& settings, const QString& machine)
        : uploader(&network, settings, machine)
    {
        // Each finished outcome goes to the feed's accept. This is the only path shown by which a
        // POST answer can change tables.TabPlayers.
        QObject::connect(&uploader, &JournalUploader::finished, &feed,
                         &journal::PlayersFeed::accept);
    }

    // Uploads a file and waits for the end of its exchange.
    UploadOutcome upload(const QString& path)
    {
        // The spy is created before upload() is called, so a finished signal emitted during that
        // call is still recorded.
        QSignalSpy done(&uploader, &JournalUploader::finished);
        uploader.upload(path);
        // After 15 s without a signal, this returns an outcome whose error text is "no outcome",
        // so the caller's checks fail instead of hanging.
        if (!done.wait(15000)) {
            return {0, false, false, -1, {}, QStringLiteral("no outcome")};
        }
        // This is the first argument of the first finished emission, converted back to an
        // UploadOutcome.
        return done.at(0).at(0).value<UploadOutcome>();
    }
};

} // namespace

// Drives JournalUploader against two servers. One is a scripted loopback HTTPS stub that answers
// HEAD and POST as each test asks. The other is the real skelvane-journald process.
class TestJournalUpload : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The server certificate and EC key are loaded once in initTestCase and handed to every
    // LoopbackHttpsServer.
    QSslCertificate m_certificate;
    QSslKey m_key;

    // makeJournaldCertificates writes this file in initTestCase. settingsFor puts it in the
    // settings only when trusted is true.
    QString caFile() const { return m_dir.filePath(QStringLiteral("certs/ca.pem")); }

    // Writes a well-formed journal of exactly size bytes into log/ and returns its path. If the
    // file cannot be opened, it returns an empty string.
    QString journalFile(int size, const QString& name = "20240131_142507_123_TEST.xml") const
    {
        // mkpath succeeds whether or not log/ already exists, so every call can make it.
        QDir(m_dir.path()).mkpath(QStringLiteral("log"));
        const QString path = m_dir.filePath(QStringLiteral("log/") + name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) {
            return {};
        }
        // The opening tag is 31 bytes and the closing tag 18. For size 900 this gives 900 - 31 -
        // 18 = 851 filler bytes, 900 in all. size must cover the 49 bytes of the two tags.
        QByteArray body = "<velmarin.gc2017 version=\"1.0\">";
        body += QByteArray(size - body.size() - 18, 'x');
        body += "</velmarin.gc2017>";
        f.write(body);
        return path;
    }

    // trusted false leaves caFile empty. The uploader then has only the system's CAs, which do not
    // include the test CA.
    journal::JournalSettings settingsFor(quint16 port, bool trusted = true) const
    {
        journal::JournalSettings s;
        // The test certificate is checked against this host name, and the name matches it.
        s.serverHost = QStringLiteral("localhost");
        s.serverPort = port;
        s.caFile = trusted ? caFile() : QString();
        return s;
    }

private slots:
    // Makes the CA, server certificate and key once for the whole test case, in m_dir/certs.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString certsError =
            testing::makeJournaldCertificates(m_dir.filePath(QStringLiteral("certs")));
        QVERIFY2(certsError.isEmpty(), qPrintable(certsError));
        const auto chain =
            QSslCertificate::fromPath(m_dir.filePath(QStringLiteral("certs/server.pem")));
        // server.pem must hold exactly the server's own certificate, with no chain after it.
        QCOMPARE(chain.size(), 1);
        m_certificate = chain.front();
        QFile key(m_dir.filePath(QStringLiteral("certs/server.key")));
        QVERIFY(key.open(QIODevice::ReadOnly));
        // The key is parsed as an elliptic-curve key. A null key means the file did not hold one
        // in that form.
        m_key = QSslKey(key.readAll(), QSsl::Ec);
        QVERIFY(!m_key.isNull());
    }

    // Each row sets how the stub answers the HEAD and the POST, and whether the CA is trusted. It
    // also sets the expected POST count, the expected ok flag and a fragment of the expected error
    // text.
    void headCases_data()
    {
        QTest::addColumn<int>("headStatus");
        QTest::addColumn<qint64>("headLength"); // -1 none, -2 the file's size
        QTest::addColumn<bool>("headSilent");
        QTest::addColumn<int>("postStatus");
        QTest::addColumn<bool>("postSilent");
        QTest::addColumn<bool>("trusted");
        // This is the number of POST requests the stub must have received, 0 or 1.
        QTest::addColumn<int>("posts");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("reason"); // part of the failure text

        // With no length in the HEAD answer, the whole 900-byte file is posted.
        QTest::newRow("no Content-Length: the whole file posted")
            << 200 << qint64(-1) << false << 200 << false << true << 1 << true << QString();
        // HEAD reports 100 bytes, yet the POST body is compared with all 900 bytes, not the 800
        // after them.
        QTest::newRow("Content-Length 100, file of 900: all 900 posted")
            << 200 << qint64(100) << false << 200 << false << true << 1 << true << QString();
        // headCases swaps -2 for the file's 900 bytes. A server already holding that much gets no
        // POST, and the upload still counts as ok.
        QTest::newRow("Content-Length equal to the size: no post")
            << 200 << qint64(-2) << false << 200 << false << true << 0 << true << QString();
        QTest::newRow("Content-Length above the size: no post")
            << 200 << qint64(5000) << false << 200 << false << true << 0 << true << QString();
        // HEAD length 0 leads to a POST. The 500 answer makes the outcome fail with "HTTP 500" in
        // its text, and the players stay untouched.
        QTest::newRow("post answered 500: no player changes")
            << 200 << qint64(0) << false << 500 << false << true << 1 << false
            << QStringLiteral("HTTP 500");
        // A non-2xx HEAD answer stops the exchange before any POST, and the status appears in the
        // error text.
        QTest::newRow("HEAD answered 503: nothing posted")
            << 503 << qint64(0) << false << 200 << false << true << 0 << false
            << QStringLiteral("HTTP 503");
        // The HEAD gets no answer, and the 400 ms HEAD timeout set in headCases ends the exchange.
        // "à temps" is part of the uploader's time-out message.
        QTest::newRow("HEAD never answered: time-out")
            << 200 << qint64(0) << true << 200 << false << true << 0 << false
            << QStringLiteral("à temps");
        // The POST gets no answer. This row passes only if kPostTimeoutMs ends the exchange within
        // the 15 s that Client::upload waits.
        QTest::newRow("post never answered: time-out")
            << 200 << qint64(0) << false << 200 << true << true << 1 << false
            << QStringLiteral("à temps");
        // The handshake fails against the untrusted CA, so the stub counts no HEAD and no POST.
        QTest::newRow("untrusted certificate: no request reaches the server")
            << 200 << qint64(0) << false << 200 << false << false << 0 << false
            << QStringLiteral("certificat");
    }

    void headCases()
    {
        QFETCH(int, headStatus);
        QFETCH(qint64, headLength);
        QFETCH(bool, headSilent);
        QFETCH(int, postStatus);
        QFETCH(bool, postSilent);
        QFETCH(bool, trusted);
        QFETCH(int, posts);
        QFETCH(bool, ok);
        QFETCH(QString, reason);

        // A 900-byte file is made and read back, so the posted body can be compared byte for byte
        // after the upload has deleted the file.
        const QString path = journalFile(900);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        file.close();
        QCOMPARE(content.size(), 900);

        LoopbackHttpsServer server(m_certificate, m_key);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        // headLength -2 becomes the file's own size, 900, before it reaches the stub.
        server.head = {headStatus, headLength == -2 ? content.size() : headLength, {}, headSilent};
        // The POST answer's body is kPlayers.
        server.post = {postStatus, -1, kPlayers, postSilent};

        Client client(settingsFor(server.serverPort(), trusted), QString::fromLatin1(kMachine));
        // Only the HEAD timeout is shortened, to 400 ms, which keeps the HEAD-silent row fast. The
        // POST keeps the uploader's default.
        client.uploader.setTimeouts(400, JournalUploader::kPostTimeoutMs);
        const UploadOutcome outcome = client.upload(path);

        // Deletion is checked before anything else, because the file must go whatever the outcome.
        QVERIFY2(!QFile::exists(path), "the journal file must be gone in every case");
        // Once finished has been emitted, no upload may still be counted as pending.
        QCOMPARE(client.uploader.inFlight(), 0);
        QCOMPARE(outcome.ok, ok);
        QVERIFY2(outcome.error.contains(reason), qPrintable(outcome.error));
        QCOMPARE(server.count("POST"), posts);
        // The HEAD reaches the stub only when the TLS handshake succeeds, that is, only for
        // trusted rows.
        QCOMPARE(server.count("HEAD"), trusted ? 1 : 0);
        if (posts > 0) {
            // The HEAD always comes first, so in a posting row the last recorded request is the
            // POST.
            const auto& post = server.requests.last();
            QCOMPARE(post.body, content);
            // "/" and the query in Base64.
            QVERIFY(post.target.startsWith('/'));
            // The target is "/" followed by Base64 of the whole query. AbortOnBase64DecodingErrors
            // makes any character outside Base64 fail the comparison. name= carries kMachine
            // exactly as it was passed.
            QCOMPARE(
                QByteArray::fromBase64(post.target.mid(1), QByteArray::AbortOnBase64DecodingErrors),
                QByteArray("upLogFile=20240131_142507_123_TEST.xml&name=TUFDSElORQ==&System="
                           "WINDOWS&Version=1.0"));
            QCOMPARE(post.headers.value("content-type"), QByteArray("text/xml"));
            QCOMPARE(post.headers.value("accept"), QByteArray("*/*"));
            QCOMPARE(post.headers.value("connection"), QByteArray("Keep-Alive"));
            QCOMPARE(post.headers.value("user-agent"), QByteArray("Agent-Lurvo2020-[Tamsk]"));
            // 900 is the whole file, even in the row where the HEAD reported 100.
            QCOMPARE(post.headers.value("content-length"), QByteArray("900"));
        }
        // Players change only with a 2xx answer to a post.
        const bool players = ok && posts > 0;
        if (players) {
            // The answer's header goes with it: its charset decides how the players are read.
            QCOMPARE(outcome.contentType, QByteArray("text/xml"));
            // The feed fills TabPlayers after the signal, not during it, so this polls for up to 5
            // s.
            QTRY_COMPARE_WITH_TIMEOUT(client.tables.TabPlayers.size(), 1, 5000);
            QCOMPARE(client.tables.TabPlayers[0].ATC_ID, QStringLiteral("P1"));
        } else {
            // In the negative case, waiting for the feed's pool and spinning events for 20 ms lets
            // a late update show before zero players is asserted.
            client.pool.waitForDone(5000);
            QTest::qWait(20);
            QCOMPARE(client.tables.TabPlayers.size(), 0);
        }
    }

    // After an upload with the CA succeeds, settings without the CA must make the next upload fail
    // on the certificate, even though a connection to the same server may still be open. Restoring
    // the CA must make uploads work again.
    void changedCaDropsKeptConnections()
    {
        LoopbackHttpsServer server(m_certificate, m_key);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        server.post.body = kPlayers;
        Client client(settingsFor(server.serverPort()), QString::fromLatin1(kMachine));
        QVERIFY(client.upload(journalFile(300)).ok);
        // Without the CA, a connection kept alive from before must not carry the next upload.
        client.uploader.setSettings(settingsFor(server.serverPort(), false));
        // Each upload deletes its file, so every call writes a new one.
        const UploadOutcome refused = client.upload(journalFile(300));
        QVERIFY(!refused.ok);
        QVERIFY2(refused.error.contains(QLatin1String("certificat")), qPrintable(refused.error));
        client.uploader.setSettings(settingsFor(server.serverPort(), true));
        QVERIFY(client.upload(journalFile(300)).ok);
    }

    // Given a pool, the journal is read and deleted there, never on the caller's thread: with
    // the pool's one thread held, the HEAD's answer waits and no POST goes.
    void fileWorkOnThePool()
    {
        // The stub answers every HEAD and POST with its defaults, apart from the players body.
        LoopbackHttpsServer server(m_certificate, m_key);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        server.post.body = kPlayers;
        Client client(settingsFor(server.serverPort()), QString::fromLatin1(kMachine));
        // This pool has one thread. The task started next blocks it on the semaphore until
        // held.release().
        QThreadPool files;
        files.setMaxThreadCount(1);
        QSemaphore held;
        files.start([&held] { held.acquire(); });
        // From here on, the uploader does its file reading and deleting on this pool.
        client.uploader.setFilePool(&files);

        const QString path = journalFile(300);
        QSignalSpy done(&client.uploader, &JournalUploader::finished);
        client.uploader.upload(path);
        // The HEAD still goes out, because the network exchange does not wait for the pool.
        QTRY_COMPARE(server.count("HEAD"), 1);
        // A 300 ms grace period shows that no POST and no finished signal appear while the pool's
        // only thread is held.
        QTest::qWait(300);
        QCOMPARE(server.count("POST"), 0);
        QCOMPARE(done.count(), 0);

        // Releasing the thread lets the queued file work run. The read leads to the POST and then
        // the outcome.
        held.release();
        QVERIFY(done.wait(15000));
        QVERIFY(done.at(0).at(0).value<UploadOutcome>().ok);
        QCOMPARE(server.count("POST"), 1);
        // The deletion runs on the pool and may land after finished, so this polls instead of
        // checking once.
        QTRY_VERIFY(!QFile::exists(path));
        // All pool work must be done before files goes out of scope.
        files.waitForDone();
    }

    // A default JournalSettings names no server. The outcome is a failure, and the file is still
    // removed.
    void noServerConfiguredStillDeletesTheFile()
    {
        journal::JournalSettings none;
        Client client(none, QString::fromLatin1(kMachine));
        const QString path = journalFile(200);
        const UploadOutcome outcome = client.upload(path);
        QVERIFY(!outcome.ok);
        QVERIFY(!QFile::exists(path));
    }

    // The HEAD is never answered, so the upload is still in flight when the Client, and its
    // uploader, is destroyed. The file must be gone afterwards all the same.
    void destroyedUploaderDeletesFilesInFlight()
    {
        LoopbackHttpsServer server(m_certificate, m_key);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        server.head.silent = true;
        const QString path = journalFile(200);
        {
            Client client(settingsFor(server.serverPort()), QString::fromLatin1(kMachine));
            client.uploader.upload(path);
            // This confirms the exchange has really started before the Client leaves scope.
            QTRY_COMPARE(server.count("HEAD"), 1);
        }
        QVERIFY(!QFile::exists(path));
    }

    // removeStaleJournals returns how many files it removed. In this test it keeps files newer
    // than the cut-off and files whose names do not look like journal names.
    void staleJournalsOfAnEarlierRun()
    {
        QTemporaryDir dir;
        const QString old = dir.filePath(QStringLiteral("20240131_142507_123_PC.xml"));
        const QString mine = dir.filePath(QStringLiteral("notes.xml"));
        for (const QString& p : {old, mine}) {
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("<x/>");
        }
        // The name's date is long before this cut-off, yet nothing is removed. The cut-off is
        // therefore compared with the file's time on disk, not with the date in its name.
        QCOMPARE(JournalUploader::removeStaleJournals(dir.path(),
                                                      QDateTime::currentDateTime().addSecs(-60)),
                 0); // written just now: could be this run's
        // With the cut-off a minute ahead, the journal-named file is old enough and is removed.
        // notes.xml stays because of its name.
        QCOMPARE(JournalUploader::removeStaleJournals(dir.path(),
                                                      QDateTime::currentDateTime().addSecs(60)),
                 1);
        QVERIFY(!QFile::exists(old));
        QVERIFY(QFile::exists(mine));
    }

    void realJournalServerExchangesPlayers()
    {
        QFile ini(m_dir.filePath(QStringLiteral("server.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // port=0 lets the server pick a free port, which it then prints. The paths in the file are
        // relative to m_dir.
        ini.write("[server]\naddress=127.0.0.1\nport=0\ncertificate=certs/server.pem\n"
                  "key=certs/server.key\nthreads=4\n[storage]\ndatabase=journal.db\n"
                  "[privacy]\npseudonym_secret=upload-test-secret-42\n");
        ini.close();
        QProcess server;
        server.setProgram(QStringLiteral(SKELVANE_BIN_DIR "/skelvane-journald"));
        server.setArguments({QStringLiteral("--config"), ini.fileName()});
        server.start();
        QVERIFY(server.waitForStarted(5000));
        QDeadlineTimer deadline(15000);
        QByteArray out;
        // Reads standard output until the first full line or 15 s. The listening line carries the
        // port.
        while (!deadline.hasExpired() && !out.contains('\n')) {
            // qMax keeps the wait at least 1 ms, so an expired deadline never becomes a 0 or
            // negative timeout.
            server.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            out += server.readAllStandardOutput();
        }
        const auto m = QRegularExpression(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"))
                           .match(QString::fromLatin1(out));
        QVERIFY2(m.hasMatch(), out.constData());
        const auto port = quint16(m.captured(1).toUInt());

        // Each client writes its journal with the program's writer and posts it.
        const auto post = [&](Client& client, const char* machine, const char* atcId, double lat) {
            QTemporaryDir home;
            const journal::JournalEnvironment env{
                QString::fromLatin1(machine), QStringLiteral("pilot"), QStringLiteral("Console"),
                QStringLiteral("4"), QStringLiteral("Windows_NT")};
            const journal::JournalWriter writer(home.path(), env, {}, client.clock,
                                                QTimeZone::utc());
            journal::JournalFields d;
            d.title = QStringLiteral("Test aircraft");
            d.atcId = QString::fromLatin1(atcId);
            d.atcType = QStringLiteral("Cessna");
            d.planeLatitude = lat;
            d.planeLongitude = 5.1;
            d.numberOfEngines = 1;
            const auto path = writer.WriteJournalFile(d, {});
            if (!path) {
                return UploadOutcome{};
            }
            const UploadOutcome outcome = client.upload(path.value());
            return QFile::exists(path.value()) ? UploadOutcome{} : outcome;
        };
        // Encrypts the computer name with the machine field password. .value() assumes the
        // encryption succeeds.
        const auto machine = [](const char* name) {
            return journalformat::EncryptString(QString::fromLatin1(name),
                                                journal::FieldPasswords{}.machine)
                .value();
        };
        Client anne(settingsFor(port), machine("ANNE-PC"));
        Client bob(settingsFor(port), machine("BOB-PC"));
        // Anne posts first, while no other journal is stored, so only Bob's answer is checked for
        // the other player.
        const UploadOutcome a = post(anne, "ANNE-PC", "F-HAAA", 45.7);
        QVERIFY2(a.ok && a.posted, qPrintable(a.error));
        const UploadOutcome b = post(bob, "BOB-PC", "F-HBBB", 45.8);
        QVERIFY2(b.ok && b.posted, qPrintable(b.error));
        // 200 is the status of Bob's own POST, not of the HEAD before it.
        QCOMPARE(b.httpStatus, 200);

        // Bob's answer brings Anne onto Bob's map.
        QTRY_COMPARE_WITH_TIMEOUT(bob.tables.TabPlayers.size(), 1, 5000);
        // The TabPlayers entry stores a marker id. The map resolves it to the marker whose text
        // and position come from Anne's journal.
        const map::Marker* marker = bob.map.marker(bob.tables.TabPlayers[0].Marker);
        QVERIFY(marker && marker->description.contains(QLatin1String("F-HAAA")));
        QCOMPARE(marker->position.lat, 45.7);

        // The server is stopped before its SQLite file is opened, so it is no longer using it. The
        // file must then hold both journals.
        server.terminate();
        QVERIFY(server.waitForFinished(10000));
        auto store =
            journald::SqliteJournalStore::open(m_dir.filePath(QStringLiteral("journal.db")));
        QVERIFY(store.ok());
        QCOMPARE(store.value()->journalCount().value(), std::int64_t(2));
    }
};

// The test needs no GUI. This runs the slots in declaration order under a QCoreApplication.
QTEST_GUILESS_MAIN(TestJournalUpload)
#include "tst_journal_upload.moc"

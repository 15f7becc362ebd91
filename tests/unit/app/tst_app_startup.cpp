// Start-up and shutdown of the application core: the caption, the first texts, the map's
// settings and the own marker, the database checks, the library check, closing, and the
// window's options (centring, tile sources).
#include "AppFixture.h"

#include "skelvane/app/TelemetryTexts.h"
#include "skelvane/map/TileLayer.h"

#include <QSqlDatabase>
#include <QSqlQuery>

using namespace skelvane;
using namespace skelvane::testing;
using Label = app::ViewState::TopLabel;

// Qt Test runs each private slot as one test through QTEST_MAIN. A slot with a _data twin runs
// once for each row that the twin adds, and it reads that row with QFETCH.
class TestAppStartup : public QObject
{
    Q_OBJECT
private slots:
    void firstTextsAndMap();
    void databaseFailures_data();
    void databaseFailures();
    void airportsWithoutTheSpatialIndex();
    void missingLibraryMakesNoAttempt();
    void unreadableSimConnectCfg();
    void closingWhileConnected();
    void mapPressEndsFollowing();
    void tileSources_data();
    void tileSources();
    void googleSwitchKeepsTheDescription();
    void formatLatLonDms_data();
    void formatLatLonDms();
};

void TestAppStartup::firstTextsAndMap()
{
    // f.started() returns an application whose start has already run. This test reads every text
    // and map setting before any tick or data block arrives.
    AppFixture f;
    app::Application& a = f.started();
    QCOMPARE(a.view().caption(), u"Skelvane v1.0.9.7 [KVR]"_qs);
    // GetVersionText is static, so it is checked on its own. The caption adds the program name
    // before the version and a bracketed id after it.
    QCOMPARE(app::Application::GetVersionText(), u"v1.0.9.7"_qs);
    QCOMPARE(a.view().journalLines(), QStringList{u"Attente du simulateur de vol ..."_qs});
    QCOMPARE(a.view().statusPanel(0), u"Not Connected"_qs);
    QCOMPARE(a.view().statusPanel(1), u"Rx:      0"_qs);
    QCOMPARE(a.view().statusPanel(2), u"SimConnect.dll Loaded"_qs);
    // Centring on the aircraft is on from the start, and a start that succeeds leaves the startup
    // message empty.
    QVERIFY(a.view().centerOnAircraft());
    QVERIFY(a.view().startupMessage().isEmpty());
    QVERIFY(a.tileLayer() != nullptr);
    QVERIFY(QSqlDatabase::contains(a.databaseConnectionName()));
    // No block has arrived yet, so hasUserAircraftData is false and the stored block reads
    // latitude 0.
    QVERIFY(!a.hasUserAircraftData());
    QCOMPARE(a.UserAircraftData().planeLatitude(), 0.0);

    const map::Map& m = a.map();
    // ownMarker gives a handle, and Map::marker turns it into a pointer. QVERIFY(own) must pass
    // before the fields are read through it.
    const map::Marker* own = m.marker(a.ownMarker());
    QVERIFY(own);
    QCOMPARE(own->icon, 2);
    QCOMPARE(own->iconStyle, map::IconStyle::Flat);
    QCOMPARE(own->color, QColor(255, 255, 0));
    QCOMPARE(own->hoverColor, QColor(0, 128, 0));
    QCOMPARE(own->position, (core::GeoPoint{0, 0}));
    QCOMPARE(m.icons().size(), 13);
    QVERIFY(m.graticule().visible);
    QCOMPARE(m.graticule().lineColorValue, 0x44555555u);
    QVERIFY(m.scaleBar().visible);
    QVERIFY(!m.scaleBar().shadow);
    QCOMPARE(m.labelStyle().frame, map::LabelFrame::RoundedRectangle);
    QVERIFY(!m.view().interaction.hints);
    // The plan line exists, hidden, and nothing else is drawn yet.
    QCOMPARE(m.markerCount(), std::size_t(1));
    QCOMPARE(m.lineCount(), std::size_t(1));

    // Nothing is attempted before the first tick; the first tick makes one attempt.
    QCOMPARE(f.callsOf("open"), 0);
    // A manual tick stands in for the connection's timer. The first tick makes the single open
    // call, and the test takes the first recorded call's first argument to be the same KVR001 id
    // that the caption shows in brackets.
    a.connection().tick();
    QCOMPARE(f.callsOf("open"), 1);
    QCOMPARE(f.client.calls().front().args.front(), std::string("KVR001"));
}

void TestAppStartup::databaseFailures_data()
{
    // A row's content decides what sits at data/p3d_data.db. Empty writes no file. The marker
    // "empty" builds a real SQLite file holding only an unrelated table. Any other bytes, such as
    // 4096 'x' characters, are written raw as a file that is not a database.
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("message");    // a text the message must hold
    QTest::newRow("missing") << QByteArray() << u"La Database n'existe pas!"_qs;
    QTest::newRow("not a database") << QByteArray(4096, 'x') << u"p3d_data.db"_qs;
    QTest::newRow("no tables") << QByteArray("empty") << u"airport"_qs;
}

void TestAppStartup::databaseFailures()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    // make() only builds the application, so the test can call start() itself and see it return
    // false.
    AppFixture f(false);
    if (!content.isEmpty()) {
        QDir(f.programDir()).mkpath(u"data"_qs);
        const QString path = f.programDir() + u"/data/p3d_data.db"_qs;
        if (content == "empty") {
            const QString name = u"make-empty"_qs;
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, name);
                db.setDatabaseName(path);
                QVERIFY(db.open());
                // The file opens as a database but has no airport table, so the message must name
                // "airport".
                QSqlQuery(db).exec(u"CREATE TABLE other (x)"_qs);
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
    }
    app::Application& a = f.make();
    QVERIFY(!a.start());
    QVERIFY2(a.view().startupMessage().contains(message), qPrintable(a.view().startupMessage()));
    if (!content.isEmpty()) {
        // When a file does exist, the message must differ from the one for a missing database.
        QVERIFY(!a.view().startupMessage().contains(u"n'existe pas"_qs));
    }
    // None of the later steps: no caption, no texts, no own marker, no attempt.
    QVERIFY(a.view().caption().isEmpty());
    QVERIFY(a.view().journalLines().isEmpty());
    QVERIFY(a.view().statusPanel(0).isEmpty());
    QVERIFY(a.ownMarker().isNull());
    QVERIFY(a.tileLayer() == nullptr);
    // After a failed start, no Qt SQL connection remains under the name the application would use.
    QVERIFY(!QSqlDatabase::contains(a.databaseConnectionName()));
    // The connection's timer never runs: the loop turns past its interval and the caption
    // it would write stays.
    QTest::qWait(int(app::SimConnection::kTickInterval.count()) * 3 / 2);
    QCOMPARE(a.view().missionCaption(), u"ALARMES"_qs);
    QCOMPARE(f.callsOf("open"), 0);
    // Even a manual tick makes no open call, because start() failed before the connection was set
    // up.
    a.connection().tick();
    QCOMPARE(f.callsOf("open"), 0);
}

// A database with the four tables only: the program adds the spatial index to the file, and
// airports are drawn whether or not the index is there yet.
void TestAppStartup::airportsWithoutTheSpatialIndex()
{
    AppFixture f;
    const QString path = f.programDir() + u"/data/p3d_data.db"_qs;
    // hasBox opens its own named connection to the same file and counts the rows of airport_box. A
    // failed open, or a query that fails because the table is gone, gives false.
    const auto hasBox = [&path] {
        const QString name = u"look-at-the-box"_qs;
        bool found = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, name);
            db.setDatabaseName(path);
            if (db.open()) {
                QSqlQuery q(db);
                found = q.exec(u"SELECT count(*) FROM airport_box"_qs) && q.next() &&
                        q.value(0).toInt() > 0;
            }
        }
        QSqlDatabase::removeDatabase(name);
        return found;
    };
    {
        // Before the application starts, a separate connection drops the index table. Only the
        // four tables are left.
        const QString name = u"drop-the-box"_qs;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, name);
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(u"DROP TABLE airport_box"_qs));
        }
        QSqlDatabase::removeDatabase(name);
    }
    QVERIFY(!hasBox());

    // The index is built after connecting. The journal is polled for up to 5000 ms while events
    // run, and only then is the file checked again.
    app::Application& a = f.connected();
    QTRY_VERIFY_WITH_TIMEOUT(a.view().journalLines().contains(u"Index des aéroports construit"_qs),
                             5000);
    QVERIFY(hasBox());

    simconnect::SIMDATA_STRUCT user = block(45.7260, 5.0901);
    simconnect::SIMDATA_STRUCT::setText(user.ATC_TYPE, "Airbus");
    user.NUMBER_OF_ENGINES = 2;
    f.sendUser(user);
    // The fixture's clock is moved on 16 seconds. TabAirports is then polled until the LFLL ident
    // appears.
    f.clock.advance(std::chrono::seconds(16));
    QTRY_VERIFY_WITH_TIMEOUT(a.tables().TabAirports.indexOf(u"LFLL"_qs) >= 0, 5000);
}

void TestAppStartup::missingLibraryMakesNoAttempt()
{
    AppFixture f;
    // The scripted client is made unloadable before start, so the library panel reads NOT FOUND.
    // start() itself still succeeds.
    f.client.setLoadable(false);
    app::Application& a = f.started();
    QCOMPARE(a.view().statusPanel(2), u"SimConnect.dll NOT FOUND"_qs);
    QCOMPARE(a.view().statusPanel(0), u"Not Connected"_qs);
    // The ticks run (the MISSION caption shows the table less one) but attempt nothing.
    QTRY_COMPARE_WITH_TIMEOUT(a.view().missionCaption(), u"Objets : -1"_qs, 3000);
    // A manual tick makes no open call either.
    a.connection().tick();
    QCOMPARE(f.callsOf("open"), 0);
}

void TestAppStartup::unreadableSimConnectCfg()
{
    // The network client: a SimConnect.cfg that names no usable endpoint counts as no library.
    AppFixture f;
    QFile cfg(f.programDir() + u"/SimConnect.cfg"_qs);
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    cfg.write("[SimConnect]\nProtocol=Ipv4\nAddress=127.0.0.1\nPort=notaport\n");
    cfg.close();
    app::ApplicationOptions o = f.options();
    // With a null client the application uses its network client, which reads the SimConnect.cfg
    // written above. Its port is not a number.
    o.client = nullptr;
    app::Application a(o);
    QVERIFY(a.start());
    QCOMPARE(a.view().statusPanel(2), u"SimConnect.dll NOT FOUND"_qs);
    // The journal's front is its newest line: new lines are inserted at the top. Here that line
    // names the cfg file.
    QVERIFY2(a.view().journalLines().front().startsWith(u"SimConnect.cfg"_qs),
             qPrintable(a.view().journalLines().front()));
}

void TestAppStartup::closingWhileConnected()
{
    AppFixture f;
    app::Application& a = f.connected();
    QVERIFY(a.Connected());
    const QString connection = a.databaseConnectionName();
    // closing() closes the client once, clears Connected, writes its line to the journal, resets
    // panel 0 and drops the database connection.
    a.closing();
    QVERIFY(!f.client.isOpen());
    QCOMPARE(f.callsOf("close"), 1);
    QVERIFY(!a.Connected());
    QCOMPARE(a.view().journalLines().front(), u"Fin de la boucle !"_qs);
    QCOMPARE(a.view().statusPanel(0), u"Not Connected"_qs);
    QVERIFY(!QSqlDatabase::contains(connection));
    // A second closing makes no second close call. A tick after closing no longer opens the
    // client.
    a.closing(); // twice is harmless
    QCOMPARE(f.callsOf("close"), 1);
    a.connection().tick();
    QCOMPARE(f.callsOf("open"), 1); // closed for good
    // The application is destroyed while the fixture that owns its client is still alive.
    f.app.reset();
}

void TestAppStartup::mapPressEndsFollowing()
{
    AppFixture f;
    app::Application& a = f.connected();
    f.sendUser(block(45.0, 5.0));
    QCOMPARE(a.map().view().centre, (core::GeoPoint{45.0, 5.0}));
    // A press on the map turns centring off. The own marker still follows each block, but the
    // view's centre stays where it was.
    a.mapPressed();
    QVERIFY(!a.view().centerOnAircraft());
    f.sendUser(block(46.0, 6.0));
    QCOMPARE(a.map().view().centre, (core::GeoPoint{45.0, 5.0}));
    QCOMPARE(a.map().marker(a.ownMarker())->position, (core::GeoPoint{46.0, 6.0}));
    // Ticking the box again follows from the next update on, not at once.
    a.setCenterOnAircraft(true);
    QCOMPARE(a.map().view().centre, (core::GeoPoint{45.0, 5.0}));
    f.sendUser(block(47.0, 7.0));
    QCOMPARE(a.map().view().centre, (core::GeoPoint{47.0, 7.0}));
}

void TestAppStartup::tileSources_data()
{
    // entry is the index in the tile-source list. Entries 0 to 5 name built-in sources and entries
    // 6 to 9 name custom ones, as the rows show.
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("builtIn"); // empty: a custom source
    QTest::addColumn<QString>("custom");
    QTest::addColumn<QString>("tail"); // of the address of tile x 3, y 5, z 4
    QTest::newRow("OSM") << 0 << u"osm"_qs << QString() << QString();
    QTest::newRow("Here Night") << 2 << u"here-reduced-night"_qs << QString() << QString();
    QTest::newRow("ArcGis World Imagery")
        << 5 << u"arcgis-world-imagery"_qs << QString() << QString();
    QTest::newRow("GoogleMap Road") << 6 << QString() << u"GGL-ROAD"_qs << u"/vt?x=3&y=5&z=4"_qs;
    QTest::newRow("GoogleMap Satellitte")
        << 7 << QString() << u"GGL-SAT"_qs << u"/vt/lyrs=s&hl=fr&x=3&y=5&z=4&m=Aztwid"_qs;
    QTest::newRow("GoogleMap Hybrid")
        << 8 << QString() << u"GGL-HYB"_qs << u"/vt/lyrs=y&hl=fr&x=3&y=5&z=4&m=Aztwid"_qs;
    QTest::newRow("GoogleMap Relief")
        << 9 << QString() << u"GGL-REL"_qs << u"/vt/lyrs=p&hl=fr&x=3&y=5&z=4&m=Aztwid"_qs;
}

void TestAppStartup::tileSources()
{
    QFETCH(int, entry);
    QFETCH(QString, builtIn);
    QFETCH(QString, custom);
    QFETCH(QString, tail);
    AppFixture f;
    app::Application& a = f.started();
    // Start from the other kind, so that the selection must switch.
    a.selectTileSource(builtIn.isEmpty() ? 0 : 6);
    a.selectTileSource(entry);
    QCOMPARE(a.view().tileSourceIndex(), entry);
    QCOMPARE(a.map().builtInTileSource(), builtIn);
    const map::CustomTileSource* source = a.map().customTileSource();
    // A custom source is set exactly when the row names one. For built-in rows the test ends here.
    QCOMPARE(source != nullptr, !custom.isEmpty());
    if (!source) {
        return;
    }
    QCOMPARE(source->name, custom);
    QCOMPARE(source->maxZoom, 21);
    QSet<QString> servers;
    // The server part of the address changes from call to call. With 200 calls, each of the four
    // servers is expected to show at least once.
    for (int i = 0; i < 200; ++i) {
        const QString address = source->address(3, 5, 4);
        QVERIFY2(address.endsWith(tail), qPrintable(address));
        const QUrl url(address);
        // Only entry 6 is served over http. Entries 7 to 9 use https.
        QCOMPARE(url.scheme(), entry == 6 ? u"http"_qs : u"https"_qs);
        servers.insert(url.host());
    }
    // Four servers, numbered 0 to 3 in the host name.
    QCOMPARE(servers.size(), 4);
    for (const QString& host : servers) {
        QVERIFY2(QRegularExpression(u"^mt[0-3]\\."_qs).match(host).hasMatch(), qPrintable(host));
    }
}

void TestAppStartup::googleSwitchKeepsTheDescription()
{
    AppFixture f;
    app::Application& a = f.started();
    // The revision counter is read first, to show that the switches below advance it.
    const std::uint64_t before = a.map().tileSourceRevision();
    // Moving from one custom source to another replaces the description. Its name becomes GGL-HYB,
    // and maxZoom stays 21.
    a.selectTileSource(6);
    a.selectTileSource(8);
    QCOMPARE(a.map().customTileSource()->name, u"GGL-HYB"_qs);
    QCOMPARE(a.map().customTileSource()->maxZoom, 21);
    a.selectTileSource(-1); // no selection: nothing happens
    // 10 lies past the last entry, 9, so like -1 it changes neither the source nor the selected
    // index.
    a.selectTileSource(10);
    QCOMPARE(a.map().customTileSource()->name, u"GGL-HYB"_qs);
    QCOMPARE(a.view().tileSourceIndex(), 8);
    a.selectTileSource(0);
    QVERIFY(a.map().customTileSource() == nullptr);
    QCOMPARE(a.map().builtInTileSource(), u"osm"_qs);
    // The switch back to OSM clears the custom source and leaves the revision above its starting
    // value.
    QVERIFY(a.map().tileSourceRevision() > before);
}

void TestAppStartup::formatLatLonDms_data()
{
    // A value splits into degrees, minutes and seconds, each truncated. For example, 5.0811 has
    // 0.0811 × 3600 = 291.96 s, which gives 04' and 51''. For -33.9999, 59.64'' truncates to 59
    // and does not round up to a whole degree. Latitude degrees have two digits, longitude degrees
    // have three, and zero counts as N or E.
    QTest::addColumn<bool>("longitude");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("latitude 45.5") << false << 45.5 << u"N45°30'00''"_qs;
    QTest::newRow("longitude -5.25") << true << -5.25 << u"W005°15'00''"_qs;
    QTest::newRow("south, seconds truncated") << false << -33.9999 << u"S33°59'59''"_qs;
    QTest::newRow("east of Lyon") << true << 5.0811 << u"E005°04'51''"_qs;
    QTest::newRow("zero is north and east") << false << 0.0 << u"N00°00'00''"_qs;
    QTest::newRow("three-digit longitude") << true << 179.5 << u"E179°30'00''"_qs;
}

void TestAppStartup::formatLatLonDms()
{
    QFETCH(bool, longitude);
    QFETCH(double, value);
    // QTEST compares the formatted text with the row's "text" column.
    QTEST(app::FormatLatLonDMS(longitude, value), "text");
}

QTEST_MAIN(TestAppStartup)
#include "tst_app_startup.moc"

// The log's file and the store's thread: flights written and read back, flights left in
// progress closed as interrupted at the next open, files that cannot be the log refused and
// left byte for byte as they were; the exports read back by readers of the test's own and
// QXmlStreamReader, and the CSV import refused by line.
#include "FixtureDb.h"
#include "skelvane/logbook/Exports.h"
#include "skelvane/logbook/LogDatabase.h"
#include "skelvane/logbook/LogStore.h"

#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

using namespace skelvane::logbook;

namespace {

// Every flight in these tests falls on one fixed day, so the hour and minute given here decide
// their order; listNewestFirst depends on it.
QDateTime utc(int hour, int minute = 0)
{
    return QDateTime(QDate(2026, 6, 1), QTime(hour, minute), Qt::UTC);
}

// A flight from LFLL's 35R end, its track a few points, with one measured landing.
Flight sampleFlight(const QString& key, const QDateTime& offBlocks,
                    FlightStatus status = FlightStatus::Completed)
{
    // Each field gets a distinct, fixed figure so that a round trip through the log or an export
    // can be checked value by value against it.
    Flight f;
    f.key = key;
    f.status = status;
    // The quote in the title, the comma in the airline and the leading '=' in the flight number
    // are read back in writeAndReadBack, which compares the whole aircraft.
    f.aircraft = {QStringLiteral("Test Jet \"Skel\""), QStringLiteral("F-TEST"),
                  QStringLiteral("Skel, Air"), QStringLiteral("=42"), QStringLiteral("TJ20")};
    f.departureLatitude = 45.711;
    f.departureLongitude = 5.0948;
    f.arrivalLatitude = 45.65;
    f.arrivalLongitude = 5.88;
    f.hasArrival = true;
    // Simulator times run 100 s ahead of the UTC offsets from off-blocks: takeoff at sim 400 is
    // off-blocks plus 300 s, on-blocks at sim 3700 is plus 3600 s.
    f.offBlocks = {100.0, offBlocks};
    f.takeoff = {400.0, offBlocks.addSecs(300)};
    f.landing = {3400.0, offBlocks.addSecs(3300)};
    f.onBlocks = {3700.0, offBlocks.addSecs(3600)};
    f.blockSeconds = 3900; // 1:05
    f.airSeconds = 3000;
    f.distanceKm = 185.2;
    f.maxAltitudeFt = 24000;
    f.fuelUsedLb = 2100.5;
    f.touchdowns = 1;
    for (int i = 0; i < 5; ++i) {
        // Five points one minute apart; only the first is on the ground. The last is at sim 340,
        // latitude 45.751, longitude 5.6948, 20800 ft, which gpxAndKml checks in metres (20800 ×
        // 0.3048 = 6339.84).
        f.track.push_back({100.0 + i * 60, offBlocks.toMSecsSinceEpoch() + i * 60000,
                           45.711 + i * 0.01, 5.0948 + i * 0.15, 800.0 + i * 5000, i == 0});
    }
    Landing l;
    l.simTime = 3400;
    l.utcMs = f.landing.utc.toMSecsSinceEpoch();
    l.latitude = 45.64;
    l.longitude = 5.88;
    // The measured and the simulator's rate differ (-142 against -156), so the read-back shows
    // which field each value landed in.
    l.rateFpm = -142;
    l.simulatorRateFpm = -156;
    l.peakG = 1.21;
    // One bounce: writeAndReadBack reads its -80 ft/min back, and listNewestFirst expects a bounce
    // count of 1 for a flight with only this landing.
    l.bounces = {{2.5, -80.0, 3401.5}};
    l.groundSpeedKt = 128;
    l.trackDeg = 176;
    l.crabAngleDeg = -2.5;
    // Airport and runway are set here; listNewestFirst expects "18" in the summary of a flight
    // whose last landing is this one.
    l.airportIcao = QStringLiteral("LFLB");
    l.runway = QStringLiteral("18");
    l.distancePastThresholdM = 412;
    l.centreLineOffsetM = 3;
    f.landings.push_back(l);
    return f;
}

// An unreadable file gives a fixed marker instead of an empty array, so a file that cannot be
// opened is never mistaken for an empty one.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// RFC 4180 rows, written for the test: quoted cells with doubled quotes, CRLF ends.
QList<QStringList> parseCsv(const QString& text)
{
    // A small state machine over the whole text: inQuotes says whether commas and line ends are
    // data, cell and row collect until a separator closes them.
    QList<QStringList> rows;
    QStringList row;
    QString cell;
    bool inQuotes = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inQuotes) {
            // Inside quotes, a doubled quote becomes one literal quote and both characters are
            // used up: "Skel, ""Air""" gives Skel, "Air".
            if (c == u'"' && text.mid(i + 1, 1) == QStringLiteral("\"")) {
                cell += u'"';
                ++i;
            } else if (c == u'"') {
                // A closing quote only leaves quoted mode; characters after it still go into the
                // same cell.
                inQuotes = false;
            } else {
                cell += c;
            }
        } else if (c == u'"') {
            // An opening quote anywhere in a cell switches to quoted mode, keeping what the cell
            // already held.
            inQuotes = true;
        } else if (c == u',') {
            row << cell;
            cell.clear();
        } else if (c == u'\r' && text.mid(i + 1, 1) == QStringLiteral("\n")) {
            row << cell;
            rows << row;
            row.clear();
            cell.clear();
            ++i;
        } else {
            cell += c;
        }
    }
    // A last row without a closing CRLF is dropped, so csvExport's count of three rows holds only
    // if every row, the last included, ends with CRLF.
    return rows;
}

} // namespace

// Each test opens a log at its own path from freshPath, so no test sees another's file; the
// fixture airport database is built once for all of them.
class TestStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void writeAndReadBack();
    void listNewestFirst();
    void reopenClosesInterruptedFlights();
    void unusableFileLeftAsItWas_data();
    void unusableFileLeftAsItWas();
    void lockedByAnotherCopy();
    void storeThread();
    void storeOnUnusableFile();
    void csvExport();
    void gpxAndKml();
    void csvImport();
    void csvImportRefusedByLine_data();
    void csvImportRefusedByLine();

private:
    QTemporaryDir m_dir;
    QString m_airports;
    // Bumped by every freshPath call, giving each call a new folder.
    int m_serial = 0;
    QString freshPath()
    {
        // Gives run1/log/logbook.db, then run2/log/logbook.db, and so on; the folders are not
        // created here, so tests that write the file themselves call mkpath first.
        return m_dir.filePath(QStringLiteral("run%1/log/logbook.db").arg(++m_serial));
    }
};

void TestStore::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The path returned is passed to each LogStore as its second argument; storeThread relies on
    // it to name LFLL and runway 35R from a touchdown position.
    m_airports = skelvane::testing::buildFixtureAirportDb(m_dir.path());
}

void TestStore::writeAndReadBack()
{
    LogDatabase db;
    const auto opened = db.open(freshPath()); // the folder is made
    // The error text is read only when open failed; on success the message is empty.
    QVERIFY2(opened, opened ? "" : opened.error().c_str());
    // On a new file the value is 0; reopenClosesInterruptedFlights gets 1 for the one flight left
    // in progress.
    QCOMPARE(opened.value(), 0);
    const Flight f = sampleFlight(QStringLiteral("a"), utc(8));
    QVERIFY(db.saveFlight(f));
    // Saved again with more: replaces, never duplicates.
    Flight more = f;
    // The second landing is a copy with its optional figures and runway cleared, so the read-back
    // shows that empty optionals come back empty rather than as zero.
    more.landings.push_back(f.landings.front());
    more.landings.back().simulatorRateFpm.reset();
    more.landings.back().runway.clear();
    more.landings.back().distancePastThresholdM.reset();
    QVERIFY(db.saveFlight(more));
    const auto back = db.loadFlight(QStringLiteral("a"));
    QVERIFY2(back, back ? "" : back.error().c_str());
    const Flight& g = back.value();
    QCOMPARE(g.aircraft, f.aircraft);
    QCOMPARE(g.status, FlightStatus::Completed);
    QCOMPARE(g.offBlocks.utc, f.offBlocks.utc);
    QCOMPARE(g.onBlocks.simTime, f.onBlocks.simTime);
    QCOMPARE(g.fuelUsedLb, f.fuelUsedLb);
    // The whole track is compared point by point, so order, times, positions and the on-ground
    // flag must all survive storage.
    QCOMPARE(g.track, f.track);
    QCOMPARE(g.landings.size(), std::size_t(2));
    QCOMPARE(g.landings[0].rateFpm, -142.0);
    QCOMPARE(g.landings[0].simulatorRateFpm, std::optional<double>(-156.0));
    QCOMPARE(g.landings[0].bounces.size(), std::size_t(1));
    QCOMPARE(g.landings[0].bounces[0].rateFpm, -80.0);
    QCOMPARE(g.landings[0].centreLineOffsetM, std::optional<double>(3.0));
    QVERIFY(!g.landings[1].simulatorRateFpm && !g.landings[1].distancePastThresholdM);
    // An unknown key gives a failed result, not an empty flight.
    QVERIFY(!db.loadFlight(QStringLiteral("none")));
    QVERIFY(db.deleteFlight(QStringLiteral("a")));
    QVERIFY(!db.loadFlight(QStringLiteral("a")));
    // After the only flight is deleted the list is empty, so no orphan summary remains.
    QCOMPARE(db.listFlights().value().size(), std::size_t(0));
}

void TestStore::listNewestFirst()
{
    LogDatabase db;
    QVERIFY(db.open(freshPath()));
    Flight two = sampleFlight(QStringLiteral("two"), utc(10));
    two.landings.push_back(two.landings.front());
    two.landings.back().rateFpm = -333; // the last landing is the list's
    // Without bounces, the list's bounce count for "two" is 0 while the other flights show 1,
    // which tells the last landing from the first.
    two.landings.back().bounces.clear();
    for (const Flight& f : {sampleFlight(QStringLiteral("one"), utc(8)), two,
                            sampleFlight(QStringLiteral("three"), utc(9))}) {
        QVERIFY(db.saveFlight(f));
    }
    const auto list = db.listFlights();
    QVERIFY(list);
    QStringList keys;
    for (const auto& s : list.value()) {
        keys << s.key;
    }
    // Saved in the order one, two, three but listed by off-blocks time, latest first: 10:00, 9:00,
    // 8:00.
    QCOMPARE(keys, (QStringList{"two", "three", "one"}));
    QCOMPARE(list.value()[0].rateFpm, std::optional<double>(-333.0));
    QCOMPARE(list.value()[0].bounces, 0);
    QCOMPARE(list.value()[1].bounces, 1);
    QCOMPARE(list.value()[1].runway, QStringLiteral("18"));
}

void TestStore::reopenClosesInterruptedFlights()
{
    const QString path = freshPath();
    {
        LogDatabase db;
        QVERIFY(db.open(path));
        QVERIFY(db.saveFlight(sampleFlight(QStringLiteral("done"), utc(8))));
        QVERIFY(db.saveFlight(
            sampleFlight(QStringLiteral("flying"), utc(9), FlightStatus::InProgress)));
        // Gone without ending the flight, as a crash or a kill leaves it.
    }
    LogDatabase again;
    const auto opened = again.open(path);
    QVERIFY2(opened, opened ? "" : opened.error().c_str());
    // Only "flying" is changed: the completed flight keeps its status.
    QCOMPARE(opened.value(), 1);
    QCOMPARE(again.loadFlight(QStringLiteral("flying")).value().status, FlightStatus::Interrupted);
    QCOMPARE(again.loadFlight(QStringLiteral("done")).value().status, FlightStatus::Completed);
    // What it held is all there: track and landing.
    QCOMPARE(again.loadFlight(QStringLiteral("flying")).value().track.size(), std::size_t(5));
}

void TestStore::unusableFileLeftAsItWas_data()
{
    // Each row names how the file is made unusable and a fragment the French error message must
    // contain.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    QTest::newRow("text file") << "text"
                               << "pas une base SQLite";
    QTest::newRow("damaged log") << "damaged"
                                 << "endommagé";
    QTest::newRow("another program's database") << "foreign"
                                                << "n'est pas un carnet de vol";
    QTest::newRow("read-only") << "readonly"
                               << "lecture seule";
}

void TestStore::unusableFileLeftAsItWas()
{
    QFETCH(QString, kind);
    QFETCH(QString, said);
    const QString path = freshPath();
    if (kind == QStringLiteral("text")) {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Fifty copies of a two-line CSV text: a file large enough and plainly not a database.
        f.write(QByteArray("Date,From,To\n2026-06-01,LFLL,LFLB\n").repeated(50));
    } else if (kind == QStringLiteral("damaged") || kind == QStringLiteral("readonly")) {
        {
            LogDatabase db;
            QVERIFY(db.open(path));
            // Forty flights grow the file past 8192 bytes, which the check below needs before
            // overwriting everything after the first 4096 bytes.
            for (int i = 0; i < 40; ++i) {
                QVERIFY(db.saveFlight(sampleFlight(QString::number(i), utc(8, i))));
            }
        }
        if (kind == QStringLiteral("damaged")) {
            // Pages past the first overwritten: the header still says SQLite.
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.size() > 8192);
            f.seek(4096);
            f.write(QByteArray(f.size() - 4096, '\xA5'));
        } else {
            // Read permission stays, so readAll can still compare the bytes before and after.
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
        }
    } else {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        // A named connection keeps this handle apart from any other connection the process holds.
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE notes (text TEXT)")));
        db.close();
        // The handle is reset before removeDatabase, since Qt warns if a connection is removed
        // while a QSqlDatabase still refers to it.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
    }
    // Bytes taken before the failed open, to prove the open and the refused save changed nothing.
    const QByteArray before = readAll(path);
    {
        LogDatabase db;
        const auto opened = db.open(path);
        QVERIFY(!opened);
        QVERIFY2(QString::fromStdString(opened.error()).contains(said), opened.error().c_str());
        // The message also names the file, so the user can tell which log was refused.
        QVERIFY(QString::fromStdString(opened.error()).contains(path));
        // After a failed open, saving is refused too rather than creating or touching anything.
        QVERIFY(!db.saveFlight(sampleFlight(QStringLiteral("x"), utc(12))));
    }
    QCOMPARE(readAll(path), before);
    // Nothing waits beside it to be written into it either.
    QCOMPARE(QFileInfo(path + QStringLiteral("-wal")).size(), qint64(0));
    // Write permission is given back after the read-only row so that removing the temporary folder
    // is not blocked by a read-only file.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

void TestStore::lockedByAnotherCopy()
{
    const QString path = freshPath();
    LogDatabase first;
    QVERIFY(first.open(path));
    // The first copy keeps its connection open for the whole test, so the second open meets it.
    QVERIFY(first.saveFlight(sampleFlight(QStringLiteral("a"), utc(8))));
    LogDatabase second;
    const auto opened = second.open(path);
    QVERIFY(!opened);
    QVERIFY2(QString::fromStdString(opened.error()).contains(QStringLiteral("verrouillé")),
             opened.error().c_str());
    // The first copy carries on.
    QVERIFY(first.saveFlight(sampleFlight(QStringLiteral("b"), utc(9))));
    // Both flights are there: the refused second open left the first copy's log intact.
    QCOMPARE(first.listFlights().value().size(), std::size_t(2));
}

void TestStore::storeThread()
{
    const QString path = freshPath();
    Flight flying = sampleFlight(QStringLiteral("live"), utc(8), FlightStatus::InProgress);
    // Departure from LFLL's 35R end; a touchdown 412 m past LFLL 35R's threshold, 3 m right,
    // rolling along 355: the store names the airport and the runway.
    flying.landings.front() = Landing{};
    flying.landings.front().latitude = 45.714690;
    flying.landings.front().longitude = 5.094471;
    flying.landings.front().trackDeg = 355;
    flying.landings.front().rateFpm = -142;
    flying.hasArrival = false;
    {
        LogStore store(path, m_airports);
        // The spies are set up before open, so a signal emitted early on the store's thread is not
        // missed.
        QSignalSpy opened(&store, &LogStore::opened);
        QSignalSpy landing(&store, &LogStore::landingRecorded);
        QSignalSpy saved(&store, &LogStore::flightSaved);
        QSignalSpy listed(&store, &LogStore::flightsListed);
        store.open();
        QVERIFY(opened.wait(5000));
        QCOMPARE(opened.takeFirst().at(0).toInt(), 0);
        store.saveFlight(flying);
        QVERIFY(saved.wait(5000));
        // landingRecorded has already been emitted by the time flightSaved arrives.
        QCOMPARE(landing.size(), 1);
        // The Landing is the signal's second argument; its airport, runway and distance past the
        // threshold were filled in by the store.
        const auto recorded = landing.takeFirst().at(1).value<Landing>();
        QCOMPARE(recorded.airportIcao + QLatin1Char(' ') + recorded.runway,
                 QStringLiteral("LFLL 35R"));
        // The store's figure must fall within 5 m of the 412 m the position was chosen for.
        QVERIFY(std::abs(*recorded.distancePastThresholdM - 412) < 5);
        // Saved again (a checkpoint): the landing is not announced twice.
        store.saveFlight(flying);
        QVERIFY(saved.wait(5000));
        // The earlier takeFirst emptied the spy, so 0 means no new emission for the same landing.
        QCOMPARE(landing.size(), 0);
        store.listFlights();
        QVERIFY(listed.wait(5000));
        const auto flights = listed.takeFirst().at(0).value<std::vector<FlightSummary>>();
        QCOMPARE(flights.size(), std::size_t(1));
        QCOMPARE(flights[0].departure, QStringLiteral("LFLL"));
        QCOMPARE(flights[0].runway, QStringLiteral("35R"));
    } // the store goes with the flight still in progress
    LogStore again(path, m_airports);
    QSignalSpy opened(&again, &LogStore::opened);
    QSignalSpy loaded(&again, &LogStore::flightLoaded);
    again.open();
    QVERIFY(opened.wait(5000));
    // 1: the "live" flight left in progress when the first store was destroyed has been closed.
    QCOMPARE(opened.takeFirst().at(0).toInt(), 1);
    again.loadFlight(QStringLiteral("live"));
    QVERIFY(loaded.wait(5000));
    // The loaded flight carries the status written at reopen, not the InProgress it was saved
    // with.
    QCOMPARE(loaded.takeFirst().at(0).value<Flight>().status, FlightStatus::Interrupted);
}

void TestStore::storeOnUnusableFile()
{
    const QString path = freshPath();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a log at all");
    }
    LogStore store(path, m_airports);
    QSignalSpy unavailable(&store, &LogStore::unavailable);
    QSignalSpy saved(&store, &LogStore::flightSaved);
    QSignalSpy failed(&store, &LogStore::failed);
    store.open();
    QVERIFY(unavailable.wait(5000));
    // The message handed out starts with the log's name, "Carnet de vol".
    QVERIFY(unavailable.takeFirst().at(0).toString().startsWith(QStringLiteral("Carnet de vol")));
    // After unavailable, requests are dropped silently: no save, no failure and no listing follow.
    store.saveFlight(sampleFlight(QStringLiteral("x"), utc(8)));
    store.listFlights();
    QSignalSpy listed(&store, &LogStore::flightsListed);
    // Waits 300 ms for a listing that must not come.
    QVERIFY(!listed.wait(300));
    QCOMPARE(saved.size(), 0);
    QCOMPARE(failed.size(), 0);
    // The text file is untouched byte for byte.
    QCOMPARE(readAll(path), QByteArray("not a log at all"));
}

void TestStore::csvExport()
{
    FlightSummary s;
    s.departure = QStringLiteral("LFLL");
    s.arrival = QStringLiteral("LFLB");
    s.departureTime = utc(8, 5);
    s.blockSeconds = 3900;
    // The registration is left empty; the airline carries a comma and quotes to exercise quoting.
    s.aircraft = {QStringLiteral("Test Jet"),
                  {},
                  QStringLiteral("Skel, \"Air\""),
                  QStringLiteral("=42"),
                  QStringLiteral("TJ20")};
    s.distanceKm = 185.2; // 100.0 nm
    // Written rounded: -142.4 becomes "-142" and the 1.214 g peak becomes "1.21".
    s.rateFpm = -142.4;
    s.peakG = 1.214;
    s.bounces = 1;
    s.runway = QStringLiteral("18");
    // A default summary: no landing figures and no block time.
    FlightSummary bare; // no landing, no time
    const QByteArray csv = logCsv({s, bare});
    const auto rows = parseCsv(QString::fromUtf8(csv));
    // A header row plus one row per summary.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].join(QLatin1Char(',')),
             QStringLiteral("Origin,Destination,DepartureTime,Duration,Airline,FlightNumber,"
                            "AircraftType,Distance,LandingRate,LandingG,Bounces,Runway"));
    // Duration 3900 s reads "1:05"; the flight number's leading '=' gets an apostrophe in front,
    // and the airline comes back whole through its quotes.
    QCOMPARE(rows[1], (QStringList{"LFLL", "LFLB", "2026-06-01T08:05:00Z", "1:05", "Skel, \"Air\"",
                                   "'=42", "TJ20", "100.0", "-142", "1.21", "1", "18"}));
    // The bare row still has all twelve cells: zero time shows as 0:00, and the rate and bounce
    // count are left empty.
    QCOMPARE(rows[2].size(), 12);
    QCOMPARE(rows[2][3], QStringLiteral("0:00"));
    QVERIFY(rows[2][8].isEmpty() && rows[2][10].isEmpty());

    // Read back by the import: the same flight, to the minute and the tenth of a mile.
    const CsvImport back = readLogCsv(logCsv({s}));
    QVERIFY2(back.errors.isEmpty(), qPrintable(back.errors.join(QLatin1Char('\n'))));
    QCOMPARE(back.flights.size(), std::size_t(1));
    const FlightSummary& r = back.flights[0];
    QCOMPARE(r.departure + r.arrival, QStringLiteral("LFLLLFLB"));
    QCOMPARE(r.departureTime, s.departureTime);
    QCOMPARE(r.blockSeconds, 3900.0);
    QCOMPARE(r.aircraft.airline, s.aircraft.airline);
    QCOMPARE(r.aircraft.flightNumber, QStringLiteral("=42"));
    QCOMPARE(r.aircraft.model, QStringLiteral("TJ20"));
    QVERIFY(std::abs(r.distanceKm - 185.2) < 0.1);
    QCOMPARE(r.rateFpm, std::optional<double>(-142));
    QCOMPARE(r.peakG, std::optional<double>(1.21));
    QCOMPARE(r.bounces, 1);
    QCOMPARE(r.runway, QStringLiteral("18"));
}

void TestStore::gpxAndKml()
{
    const Flight f = sampleFlight(QStringLiteral("g"), utc(8));
    QXmlStreamReader gpx(trackGpx(f));
    int points = 0;
    bool rooted = false;
    while (!gpx.atEnd()) {
        if (gpx.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        if (gpx.name() == QStringLiteral("gpx")) {
            // The root counts only with the GPX 1.1 namespace and version attribute.
            rooted = gpx.namespaceUri() == QStringLiteral("http://www.topografix.com/GPX/1/1") &&
                     gpx.attributes().value(QStringLiteral("version")) == QStringLiteral("1.1");
        } else if (gpx.name() == QStringLiteral("trkpt")) {
            // trkpt elements are matched to the track by position, so they must come out in track
            // order.
            const TrackPoint& p = f.track[std::size_t(points)];
            QVERIFY(std::abs(gpx.attributes().value(QStringLiteral("lat")).toDouble() -
                             p.latitude) < 1e-6);
            QVERIFY(std::abs(gpx.attributes().value(QStringLiteral("lon")).toDouble() -
                             p.longitude) < 1e-6);
            QString ele, time;
            // Reads the children of this trkpt until its end tag, keeping ele and time and
            // skipping any others.
            while (gpx.readNextStartElement()) {
                if (gpx.name() == QStringLiteral("ele")) {
                    ele = gpx.readElementText();
                } else if (gpx.name() == QStringLiteral("time")) {
                    time = gpx.readElementText();
                } else {
                    gpx.skipCurrentElement();
                }
            }
            // Elevation is in metres: feet × 0.3048, to within 0.1 m.
            QVERIFY(std::abs(ele.toDouble() - p.altitudeFt * 0.3048) < 0.1);
            // The time must match the point's UTC to the millisecond.
            QCOMPARE(QDateTime::fromString(time, Qt::ISODate).toMSecsSinceEpoch(), p.utcMs);
            ++points;
        }
    }
    QVERIFY2(!gpx.hasError(), qPrintable(gpx.errorString()));
    QVERIFY(rooted);
    QCOMPARE(points, int(f.track.size()));

    QXmlStreamReader kml(trackKml(f));
    QStringList coordinates;
    while (!kml.atEnd()) {
        if (kml.readNext() == QXmlStreamReader::StartElement &&
            kml.name() == QStringLiteral("coordinates")) {
            coordinates << kml.readElementText();
        }
    }
    QVERIFY2(!kml.hasError(), qPrintable(kml.errorString()));
    QCOMPARE(coordinates.size(), 3); // departure, arrival, the line
    // The line's coordinates are space-separated triples, longitude first, then latitude and
    // altitude in metres.
    const QStringList line = coordinates.last().split(QLatin1Char(' '));
    QCOMPARE(line.size(), int(f.track.size()));
    const QStringList last = line.last().split(QLatin1Char(','));
    QVERIFY(std::abs(last[0].toDouble() - f.track.back().longitude) < 1e-6);
    QVERIFY(std::abs(last[1].toDouble() - f.track.back().latitude) < 1e-6);
    QVERIFY(std::abs(last[2].toDouble() - f.track.back().altitudeFt * 0.3048) < 0.1);
}

void TestStore::csvImport()
{
    // Another tracker's file: its eight columns only, in another order, a BOM, LF line ends.
    const QByteArray csv = "\xEF\xBB\xBF"
                           "DepartureTime,Origin,Destination,Duration,Airline,FlightNumber,"
                           "AircraftType,Distance\n"
                           "2026-05-01T10:00:00Z,EGLL,LFPG,1:10,\"Air, Test\",AT12,A320,188.5\n"
                           "2026-05-02T10:00:00Z,LFPG,EGLL,0:59,Air Test,AT13,A320,188.5\n";
    // Parsed in memory first: the column order differs from this program's export, and the BOM and
    // LF line ends are accepted.
    const CsvImport read = readLogCsv(csv);
    QVERIFY2(read.errors.isEmpty(), qPrintable(read.errors.join(QLatin1Char('\n'))));
    QCOMPARE(read.flights.size(), std::size_t(2));
    QCOMPARE(read.flights[0].aircraft.airline, QStringLiteral("Air, Test"));
    // "1:10" is read as hours and minutes: 70 minutes, 4200 s.
    QCOMPARE(read.flights[0].blockSeconds, 70 * 60.0);
    // Distance is read in nautical miles: 188.5 × 1.852 ≈ 349.1 km.
    QVERIFY(std::abs(read.flights[0].distanceKm - 188.5 * 1.852) < 0.01);

    const QString path = freshPath();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    // The import file sits outside the run folder, beside the log rather than inside it.
    const QString file = m_dir.filePath(QStringLiteral("import.csv"));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(csv);
    }
    LogStore store(path, m_airports);
    QSignalSpy imported(&store, &LogStore::csvImported);
    QSignalSpy listed(&store, &LogStore::flightsListed);
    store.open();
    store.importCsv(file);
    QVERIFY(imported.wait(5000));
    // The signal carries the number of flights added: both rows.
    QCOMPARE(imported.takeFirst().at(0).toInt(), 2);
    store.listFlights();
    QVERIFY(listed.wait(5000));
    const auto flights = listed.takeFirst().at(0).value<std::vector<FlightSummary>>();
    QCOMPARE(flights.size(), std::size_t(2));
    // LFPG's row departs a day after EGLL's, so it lists first, marked Imported.
    QCOMPARE(flights[0].departure, QStringLiteral("LFPG")); // newest first
    QCOMPARE(flights[0].status, FlightStatus::Imported);

    // A file with one bad row adds nothing.
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Append));
        f.write("2026-05-03T10:00:00Z,EGLL,LFPG,later,Air Test,AT14,A320,188.5\n");
    }
    QSignalSpy refused(&store, &LogStore::csvImportRefused);
    store.importCsv(file);
    QVERIFY(refused.wait(5000));
    QCOMPARE(refused.takeFirst().at(0).toStringList(),
             (QStringList{"Ligne 4 : durée illisible (later), H:MM attendu"}));
    store.listFlights();
    QVERIFY(listed.wait(5000));
    // Still two flights: the file with a bad row added nothing, not even its good rows again.
    QCOMPARE(listed.takeFirst().at(0).value<std::vector<FlightSummary>>().size(), std::size_t(2));
}

void TestStore::csvImportRefusedByLine_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("errors");
    const QByteArray header =
        "Origin,Destination,DepartureTime,Duration,Airline,FlightNumber,AircraftType,Distance\r\n";
    const QByteArray good = "LFLL,LFLB,2026-06-01T08:00:00Z,1:00,A,1,B,50\r\n";
    QTest::newRow("empty file") << QByteArray()
                                << QStringList{"Ligne 1 : fichier vide, en-tête attendu"};
    QTest::newRow("missing columns")
        << QByteArray("Origin,Destination,DepartureTime,Duration\r\n")
        << QStringList{"Ligne 1 : colonnes manquantes : Airline, FlightNumber, AircraftType, "
                       "Distance"};
    // Lines: header 1, good 2, bad time 3, good 4, short row 5; each bad line gets its own message
    // and the good rows are not kept.
    QTest::newRow("bad time and count")
        << header + good + "LFLL,LFLB,yesterday,1:00,A,1,B,50\r\n" + good + "LFLL,LFLB\r\n"
        << QStringList{"Ligne 3 : heure de départ illisible (yesterday)",
                       "Ligne 5 : 2 colonnes au lieu de 8"};
    // A quoted cell over two lines: the next row's number counts both.
    QTest::newRow("line numbers past a two-line cell")
        << header + "LFLL,LFLB,2026-06-01T08:00:00Z,1:00,\"Two\r\nlines\",1,B,50\r\n" +
               "LFLL,LFLB,2026-06-01T08:00:00Z,1:00,A,1,B,-3\r\n"
        << QStringList{"Ligne 4 : distance illisible (-3)"};
    QTest::newRow("unterminated quote") << header + good + "LFLL,\"LFLB,2026\r\n"
                                        << QStringList{"Ligne 3 : guillemet non refermé"};
    // With the four landing columns present, a word for the rate and a negative bounce count are
    // each refused on their own line.
    QTest::newRow("bad landing figures")
        << QByteArray("Origin,Destination,DepartureTime,Duration,Airline,FlightNumber,"
                      "AircraftType,Distance,LandingRate,LandingG,Bounces,Runway\r\n"
                      "LFLL,LFLB,2026-06-01T08:00:00Z,1:00,A,1,B,50,soft,1.2,0,18\r\n"
                      "LFLL,LFLB,2026-06-01T08:00:00Z,1:00,A,1,B,50,-120,1.2,-1,18\r\n")
        << QStringList{"Ligne 2 : LandingRate illisible (soft)",
                       "Ligne 3 : Bounces illisible (-1)"};
}

void TestStore::csvImportRefusedByLine()
{
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, errors);
    const CsvImport read = readLogCsv(csv);
    // The errors are compared as a whole list, in line order.
    QCOMPARE(read.errors, errors);
    // Any error keeps every row out, including those that parsed.
    QVERIFY(read.flights.empty()); // nothing half-imported
}

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"

// The "Carnet de vol" dock in the real window over the real application core and its real log
// store: hidden at start, its key and its button beside the traffic one; a CSV imported through
// the file dialog, listed newest first with its totals and searched; a bad file refused with its
// lines said and nothing imported; a flown flight's track drawn on the map when selected, its
// GPX and the log's CSV exported and read back; delete after a confirmation; the landing report
// over the map.
#include "AppFixture.h"

#include "skelvane/app/FlightLog.h"
#include "skelvane/ui/LogbookDock.h"
#include "skelvane/ui/MainWindow.h"
#include "skelvane/ui/TrafficDock.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QToolButton>
#include <QXmlStreamReader>

using namespace skelvane;
using namespace skelvane::testing;
using Column = app::FlightLogModel::Column;

namespace {

const QByteArray kHeader =
    "Origin,Destination,DepartureTime,Duration,Airline,FlightNumber,AircraftType,Distance\r\n";

// A flight as the tracker would have closed it, from Lyon to Chambéry.
logbook::Flight flownFlight()
{
    // A closed flight from Lyon to Chambéry built by hand: the test expects the table to show it
    // as LFLL to LFLB, although no airport code is set on it.
    logbook::Flight f;
    f.key = QStringLiteral("flown-1");
    f.status = logbook::FlightStatus::Completed;
    f.aircraft.title = QStringLiteral("Airbus A320 Neo");
    f.offBlocks = {100.0, QDateTime(QDate(2026, 6, 2), QTime(9, 0), QTimeZone::utc())};
    f.takeoff = {400.0, QDateTime(QDate(2026, 6, 2), QTime(9, 5), QTimeZone::utc())};
    f.landing = {1900.0, QDateTime(QDate(2026, 6, 2), QTime(9, 30), QTimeZone::utc())};
    f.onBlocks = {2100.0, QDateTime(QDate(2026, 6, 2), QTime(9, 33), QTimeZone::utc())};
    f.departureLatitude = 45.7260;
    f.departureLongitude = 5.0800;
    f.arrivalLatitude = 45.6381;
    f.arrivalLongitude = 5.8802;
    f.hasArrival = true;
    // 2000 s is 33 min 20 s of block time, which the exported CSV later gives as 0:33; the
    // timestamps above span 9:00 to 9:33.
    f.blockSeconds = 2000;
    f.distanceKm = 65;
    // Eleven points, i = 0 to 10, 200 s apart in both sim time (100 to 2100) and UTC, running
    // straight from the departure to the arrival coordinates; the GPX check expects exactly this
    // many trkpt elements.
    for (int i = 0; i <= 10; ++i) {
        const double t = i / 10.0;
        f.track.push_back({100.0 + i * 200, f.offBlocks.utc.toMSecsSinceEpoch() + i * 200'000,
                           45.7260 - 0.0879 * t, 5.0800 + 0.8002 * t,
                           i == 0 || i == 10 ? 800.0 : 6000.0, i == 0 || i == 10});
    }
    // Its position, not the arrival's, is what the landing marker must show later.
    logbook::Landing l;
    l.simTime = 1900.0;
    l.latitude = 45.6390;
    l.longitude = 5.8700;
    l.rateFpm = -142;
    l.peakG = 1.21;
    f.landings.push_back(l);
    f.touchdowns = 1;
    return f;
}

} // namespace

class TestLogbookDock : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void hiddenAtStartWithItsKeyAndButton();
    void importListsSearchesAndTotals();
    void badImportIsRefusedByLine();
    void selectedFlightOnTheMapExportedAndDeleted();
    void landingReportOverTheMap();

private:
    app::FlightLog& log() { return m_app->flightLog(); }
    // Accepts the dock's file dialog with this file.
    void answerFileDialog(const QString& path);
    // Writes `csv` to one fixed file in the temporary directory, truncating any earlier import,
    // then drives the dock's import button and its dialog.
    void import(const QByteArray& csv);
    // Searches the table as shown, after sorting and filtering; -1 when no row has both codes, so
    // a QCOMPARE against a row number fails plainly.
    int rowOf(const QString& from, const QString& to) const;

    std::unique_ptr<AppFixture> m_fixture;
    app::Application* m_app = nullptr;
    std::unique_ptr<ui::MainWindow> m_window;
    ui::TrafficFeatures* m_traffic = nullptr;
    ui::LogbookFeatures* m_features = nullptr;
    QTemporaryDir m_files;
};

void TestLogbookDock::init()
{
    m_fixture = std::make_unique<AppFixture>();
    // The application core comes from the fixture's connected state; the window, the traffic
    // features and the logbook features are all built over it.
    m_app = &m_fixture->connected();
    m_window = std::make_unique<ui::MainWindow>(m_app->view(), *m_app, m_app->map(), nullptr,
                                                map::TileEndpoints{}, m_app->ownMarker());
    m_traffic = new ui::TrafficFeatures(*m_window, m_app->trafficList(), m_app->markerInspector(),
                                        m_app->map());
    // The logbook features get the traffic dock's button so that their own button can be placed
    // beside it, as the first test checks.
    m_features = new ui::LogbookFeatures(*m_window, *m_window->mapArea(), m_app->view(),
                                         m_app->flightLog(), m_traffic->dockButton());
    m_window->show();
    // Waiting for exposure makes the widget geometry and visibility checks in the tests
    // meaningful.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestLogbookDock::cleanup()
{
    // The window goes first because it was built over the fixture's application core.
    m_window.reset();
    m_fixture.reset();
    m_app = nullptr;
}

void TestLogbookDock::answerFileDialog(const QString& path)
{
    QFileDialog* dialog = nullptr;
    // The dialog opens asynchronously after the click and is found by its object name, so the
    // lookup is retried until it exists.
    QTRY_VERIFY((dialog = m_window->findChild<QFileDialog*>(u"LogbookFileDialog"_qs)));
    QTRY_VERIFY(dialog->isVisible());
    dialog->selectFile(path);
    // QFileDialog's accept() is protected; called through QDialog it is still dispatched virtually
    // to the file dialog's own accept().
    static_cast<QDialog*>(dialog)->accept();
}

void TestLogbookDock::import(const QByteArray& csv)
{
    const QString path = m_files.filePath(u"import.csv"_qs);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(csv);
    file.close();
    QTest::mouseClick(m_features->dock()->importCsvButton(), Qt::LeftButton);
    answerFileDialog(path);
}

int TestLogbookDock::rowOf(const QString& from, const QString& to) const
{
    const QAbstractItemModel* shown = m_features->dock()->table()->model();
    for (int r = 0; r < shown->rowCount(); ++r) {
        if (shown->index(r, Column::From).data().toString() == from &&
            shown->index(r, Column::To).data().toString() == to) {
            return r;
        }
    }
    return -1;
}

void TestLogbookDock::hiddenAtStartWithItsKeyAndButton()
{
    ui::LogbookDock* dock = m_features->dock();
    QVERIFY(dock->isHidden());
    // Ctrl+L opens the dock; the totals line below uses the singular "vol" for zero flights.
    QTest::keyClick(m_window.get(), Qt::Key_L, Qt::ControlModifier);
    QTRY_VERIFY(dock->isVisible());
    QCOMPARE(dock->windowTitle(), u"Carnet de vol"_qs);
    const QAbstractItemModel* shown = dock->table()->model();
    const QStringList expected{"Date (UTC)", "De",       "À",           "Avion",
                               "Temps bloc", "Distance", "Atterrissage"};
    QCOMPARE(shown->columnCount(), int(expected.size()));
    for (int c = 0; c < shown->columnCount(); ++c) {
        QCOMPARE(shown->headerData(c, Qt::Horizontal).toString(), expected[c]);
    }
    QCOMPARE(dock->totalsLabel()->text(), u"0 vol, 0 h 00, 0 NM"_qs);

    // The button left of the traffic one, on the same line, does the same; it stays there when
    // the window grows.
    QToolButton* button = m_features->dockButton();
    QToolButton* traffic = m_traffic->dockButton();
    QVERIFY(button->isVisible());
    // Strictly left of the traffic button, with both bottoms level.
    QVERIFY(button->geometry().right() < traffic->geometry().left());
    QCOMPARE(button->geometry().bottom(), traffic->geometry().bottom());
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(dock->isHidden());
    // Resizing relayouts asynchronously, hence the retried checks below.
    m_window->resize(1500, 900);
    QTRY_VERIFY(button->geometry().right() < traffic->geometry().left());
    QTRY_COMPARE(button->geometry().bottom(), traffic->geometry().bottom());
}

void TestLogbookDock::importListsSearchesAndTotals()
{
    ui::LogbookDock* dock = m_features->dock();
    dock->show();
    import(kHeader + "EGLL,LFPG,2026-05-01T10:00:00Z,1:10,Air Test,AT12,A320,188.5\r\n"
                     "LFLL,LFLB,2026-05-03T07:30:00Z,0:25,Air Test,AT14,TBM9,35\r\n"
                     "LFPG,EGLL,2026-05-02T10:00:00Z,0:59,Air Test,AT13,A320,188.5\r\n");
    QTRY_COMPARE(dock->table()->model()->rowCount(), 3);
    QVERIFY(dock->outcomeLabel()->text().startsWith(u"3 vol(s) import"_qs));
    // Newest first, whatever the file's order.
    QCOMPARE(rowOf(u"LFLL"_qs, u"LFLB"_qs), 0);
    QCOMPARE(rowOf(u"LFPG"_qs, u"EGLL"_qs), 1);
    QCOMPARE(rowOf(u"EGLL"_qs, u"LFPG"_qs), 2);
    const QAbstractItemModel* shown = dock->table()->model();
    QCOMPARE(shown->index(0, Column::Date).data().toString(), u"03/05/2026 07:30"_qs);
    QCOMPARE(shown->index(0, Column::Aircraft).data().toString(), u"TBM9"_qs);
    QCOMPARE(shown->index(0, Column::BlockTime).data().toString(), u"0 h 25"_qs);
    QCOMPARE(shown->index(0, Column::Distance).data().toString(), u"35 NM"_qs);
    // 1:10 + 0:25 + 0:59, and 188.5 + 35 + 188.5 NM.
    QCOMPARE(dock->totalsLabel()->text(), u"3 vols, 2 h 34, 412 NM"_qs);

    // The lowercase search matches LFLB, so the filter ignores case; it applies at once, without
    // retries.
    QTest::keyClicks(dock->searchField(), u"lflb"_qs);
    QCOMPARE(shown->rowCount(), 1);
    QCOMPARE(shown->index(0, Column::To).data().toString(), u"LFLB"_qs);
    dock->searchField()->clear();
    // "A320" matches the two Air Test A320 rows, whatever column the match is in.
    QTest::keyClicks(dock->searchField(), u"A320"_qs);
    QCOMPARE(shown->rowCount(), 2);
    dock->searchField()->clear();
    QCOMPARE(shown->rowCount(), 3);
}

void TestLogbookDock::badImportIsRefusedByLine()
{
    ui::LogbookDock* dock = m_features->dock();
    dock->show();
    import(kHeader + "EGLL,LFPG,2026-05-01T10:00:00Z,1:10,Air Test,AT12,A320,188.5\r\n"
                     "LFPG,EGLL,hier,0:59,Air Test,AT13,A320,188.5\r\n");
    QTRY_VERIFY(dock->outcomeLabel()->text().startsWith(u"Import refus"_qs));
    const QString said = dock->outcomeLabel()->text();
    QVERIFY2(said.contains(u"Ligne 3"_qs), qPrintable(said));
    QVERIFY2(!said.contains(u"Ligne 2"_qs), qPrintable(said));
    // Nothing half-imported: the good row is not in the log either.
    log().setShown(true);
    QTest::qWait(200);
    QCOMPARE(dock->table()->model()->rowCount(), 0);
}

void TestLogbookDock::selectedFlightOnTheMapExportedAndDeleted()
{
    ui::LogbookDock* dock = m_features->dock();
    const logbook::Flight flight = flownFlight();
    // The spy is set up before the save so that the flightSaved signal cannot be missed.
    QSignalSpy saved(&log().store(), &logbook::LogStore::flightSaved);
    log().store().saveFlight(flight);
    QVERIFY(saved.wait(5000));
    dock->show();
    QTRY_COMPARE(dock->table()->model()->rowCount(), 1);
    const QAbstractItemModel* shown = dock->table()->model();
    QCOMPARE(shown->index(0, Column::From).data().toString(), u"LFLL"_qs);
    QCOMPARE(shown->index(0, Column::To).data().toString(), u"LFLB"_qs);
    QCOMPARE(shown->index(0, Column::LandingRate).data().toString(), u"-142 ft/min"_qs);
    // Without a selection there is nothing to delete.
    QVERIFY(!dock->deleteButton()->isEnabled());

    dock->table()->selectRow(0);
    QVERIFY(dock->deleteButton()->isEnabled());
    QTRY_VERIFY(m_app->map().contains(log().trackLine()));
    // The track line on the map keeps every one of the flight's eleven points.
    QCOMPARE(m_app->map().line(log().trackLine())->points.size(), flight.track.size());
    const map::Marker* takeoff = m_app->map().marker(log().takeoffMarker());
    const map::Marker* landing = m_app->map().marker(log().landingMarker());
    QVERIFY(takeoff && landing);
    QCOMPARE(landing->position, (core::GeoPoint{45.6390, 5.8700}));

    // Another flight saved (as the one under way is every few seconds) keeps the selection
    // and the track on the map.
    logbook::Flight later = flownFlight();
    later.key = u"flown-2"_qs;
    // One day later, so newest first puts it at row 0 and pushes the selected flight down to row
    // 1.
    later.offBlocks.utc = later.offBlocks.utc.addDays(1);
    log().store().saveFlight(later);
    QTRY_COMPARE(dock->table()->model()->rowCount(), 2);
    // The selection follows the flight by its key, not by its row.
    QCOMPARE(dock->selectedKey(), flight.key);
    QVERIFY(m_app->map().contains(log().trackLine()));
    dock->table()->selectRow(0);
    QTRY_COMPARE(log().selectedFlight(), later.key);
    // Deleting the selected flight clears the selection and takes its track off the map.
    log().store().deleteFlight(later.key);
    QTRY_COMPARE(dock->table()->model()->rowCount(), 1);
    QVERIFY(dock->selectedKey().isEmpty());
    QVERIFY(!m_app->map().contains(log().trackLine()));
    // Row 0 is now the first flight again.
    dock->table()->selectRow(0);
    QTRY_VERIFY(m_app->map().contains(log().trackLine()));

    // The GPX of the selected flight, read back by an XML reader: every point with its time.
    const QString gpx = m_files.filePath(u"vol.gpx"_qs);
    QTest::mouseClick(dock->exportGpxButton(), Qt::LeftButton);
    answerFileDialog(gpx);
    QTRY_VERIFY(dock->outcomeLabel()->text().startsWith(u"Export"_qs));
    QFile gpxFile(gpx);
    QVERIFY(gpxFile.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&gpxFile);
    int points = 0;
    int times = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            points += xml.name() == u"trkpt";
            times += xml.name() == u"time";
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(points, int(flight.track.size()));
    // At least as many time elements as points, since other elements may carry a time too.
    QVERIFY(times >= points);

    // The log's CSV: the header the issue names, then the flight.
    const QString csv = m_files.filePath(u"carnet.csv"_qs);
    QTest::mouseClick(dock->exportCsvButton(), Qt::LeftButton);
    answerFileDialog(csv);
    // The file is written after the dialog closes, so its size is polled until it is non-zero.
    QTRY_VERIFY(QFileInfo(csv).size() > 0);
    QFile csvFile(csv);
    QVERIFY(csvFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csvFile.readAll().split('\n');
    QVERIFY(lines.size() >= 2);
    // chopped(2) drops the header's "\r\n", so the check holds whichever line ending the export
    // uses.
    QVERIFY(lines[0].startsWith(kHeader.chopped(2)));
    // The departure is the flight's off-blocks time in UTC, and 0:33 is its 2000 s of block time.
    QVERIFY(lines[1].startsWith("LFLL,LFLB,2026-06-02T09:00:00Z,0:33,"));

    // Delete: cancelled, nothing happens; confirmed, the row and its track go.
    QTest::mouseClick(dock->deleteButton(), Qt::LeftButton);
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = m_window->findChild<QMessageBox*>(u"LogbookDeleteConfirm"_qs)));
    // The confirmation names the flight by its off-blocks date and time.
    QVERIFY(box->text().contains(u"02/06/2026 09:00"_qs));
    QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
    // A pause gives a wrongful deletion time to show before the row count is checked.
    QTest::qWait(200);
    QCOMPARE(dock->table()->model()->rowCount(), 1);
    QTest::mouseClick(dock->deleteButton(), Qt::LeftButton);
    QTRY_VERIFY((box = m_window->findChild<QMessageBox*>(u"LogbookDeleteConfirm"_qs)));
    QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    QTRY_COMPARE(dock->table()->model()->rowCount(), 0);
    QVERIFY(!m_app->map().contains(log().trackLine()));
    QVERIFY(!dock->deleteButton()->isEnabled());
}

void TestLogbookDock::landingReportOverTheMap()
{
    QLabel* report = m_features->landingReport();
    QVERIFY(report->isHidden());
    const QString text = u"Atterrissage LFLL 35R : -142 ft/min (simulateur -156), 1,21 G"_qs;
    // Setting the text on the view shows the report at once, without waiting for an event.
    m_app->view().setLandingReport(text);
    QVERIFY(report->isVisible());
    QCOMPARE(report->text(), text);
    // The report must lie wholly inside the map area.
    QVERIFY(m_window->mapArea()->rect().contains(report->geometry()));
    // An empty text hides the report again.
    m_app->view().setLandingReport(QString());
    QVERIFY(report->isHidden());
}

QTEST_MAIN(TestLogbookDock)
#include "tst_logbook_dock.moc"

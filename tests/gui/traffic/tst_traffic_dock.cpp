// The traffic list dock and the marker details panel in the real window over the real
// application core (scripted simulator client, settable clock, fixture airport database):
// hidden at start, its key and button; sorting and searching from the widgets; selection and
// scroll position kept across the once-a-second updates; selecting, following and its ends;
// a click on each kind of marker, overlapping ones among them; a crowded list and its details
// as pictures, copied to SKELVANE_SCREENSHOT_DIR when it is set.
#include "AppFixture.h"

#include "skelvane/app/MarkerDetails.h"
#include "skelvane/app/TrafficList.h"
#include "skelvane/ui/JournalPanel.h"
#include "skelvane/ui/MainWindow.h"
#include "skelvane/ui/MapWidget.h"
#include "skelvane/ui/MarkerDetailsPanel.h"
#include "skelvane/ui/OptionsPanel.h"
#include "skelvane/ui/TrafficDock.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>

using namespace skelvane;
using namespace skelvane::testing;
using namespace skelvane::simconnect;
using Column = app::TrafficListModel::Column;

namespace {

// Builds one AI aircraft record on top of block(lat, lon). It adds a call sign, an en-route state,
// a title and an indicated altitude, which defaults to 10000 ft. The title is the same text that
// clickOnAMarker expects as the details panel heading for traffic.
SIMDATA_STRUCT traffic(const QString& atcId, double lat, double lon, double altitude = 10000)
{
    SIMDATA_STRUCT d = block(lat, lon);
    SIMDATA_STRUCT::setText(d.ATC_ID, atcId.toStdString());
    SIMDATA_STRUCT::setText(d.AI_TRAFFIC_STATE, "STATE_ENROUTE_AS_FILED");
    SIMDATA_STRUCT::setText(d.TITLE, "Airbus A320 Neo Air France");
    d.INDICATED_ALTITUDE = altitude;
    return d;
}

// The user's own record, at 45.72, 5.08 with call sign F-USER. The "own aircraft" case of
// clickOnAMarker centres the map on this same point and expects F-USER in the panel.
SIMDATA_STRUCT user()
{
    SIMDATA_STRUCT d = block(45.72, 5.08);
    SIMDATA_STRUCT::setText(d.ATC_ID, "F-USER");
    return d;
}

} // namespace

// Qt Test runs init before each private slot and cleanup after it, so every test starts with a new
// fixture, application core, window and traffic features. None of that state is shared between
// test functions.
class TestTrafficDock : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void hiddenAtStartWithItsKeyAndButton();
    void headerSortsAndFieldSearches();
    void selectionAndScrollKeptAcrossUpdates();
    void selectingCentresAndFollowing();
    void followEndsOnSilenceWithAJournalLine();
    void clickOnAMarker_data();
    void clickOnAMarker();
    void screenshots();

private:
    // Sends the aircraft and waits until the list shows `rows` rows.
    void sendAndList(const std::vector<SIMDATA_STRUCT>& aircraft, int rows);
    // Searches the model the table shows, which reflects the dock's current sort and search. It
    // returns that visible row, or -1 when the call sign is not shown.
    int tableRowOf(const QString& callSign) const;
    // Converts a map marker's geographic position into map widget pixels through the widget's
    // current viewport. The result is only valid until the map centre or zoom changes again.
    QPointF screenPoint(core::MarkerHandle marker) const;
    // The list model behind the dock. Its rowCount is what sendAndList waits on, whatever the
    // table is currently sorting or filtering.
    app::TrafficListModel& model() const { return m_app->trafficList().model(); }

    std::unique_ptr<AppFixture> m_fixture;
    // Points into the object returned by m_fixture->connected(), so it is usable only while
    // m_fixture exists.
    app::Application* m_app = nullptr;
    std::unique_ptr<ui::MainWindow> m_window;
    // Gives access to the dock, its toggle button and the marker details panel that were built
    // onto m_window in init.
    ui::TrafficFeatures* m_features = nullptr;
};

void TestTrafficDock::init()
{
    // The order matters. The connected application must exist before the window, because the
    // window is built over its view, map and own marker.
    m_fixture = std::make_unique<AppFixture>();
    m_app = &m_fixture->connected();
    m_window = std::make_unique<ui::MainWindow>(m_app->view(), *m_app, m_app->map(), nullptr,
                                                map::TileEndpoints{}, m_app->ownMarker());
    m_features = new ui::TrafficFeatures(*m_window, m_app->trafficList(), m_app->markerInspector(),
                                         m_app->map());
    // Waiting for the window to be exposed gives widgets real geometry, so the clicks and layout
    // checks below land on what is drawn.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Sent last, once the window is up, so the user's own aircraft has a position before any test
    // sends traffic.
    m_fixture->sendUser(user());
}

void TestTrafficDock::cleanup()
{
    // The window is built over parts of the application that the fixture holds. It is released
    // first, and m_app is nulled only after the fixture is gone.
    m_window.reset();
    m_fixture.reset();
    m_app = nullptr;
}

void TestTrafficDock::sendAndList(const std::vector<SIMDATA_STRUCT>& aircraft, int rows)
{
    // Pre-incremented, so the first aircraft gets id 101 and the second 102. Resending a list in
    // the same order therefore updates the same simulator objects instead of adding new ones.
    std::uint32_t objectId = 100;
    for (const SIMDATA_STRUCT& d : aircraft) {
        m_fixture->sendTraffic(d, ++objectId);
    }
    // The list model is only fed while the dock is visible, so the waiting condition depends on
    // whether the dock is shown.
    if (m_features->dock()->isVisible()) {
        // The ageing timer brings the list in step once a second.
        QTRY_COMPARE_WITH_TIMEOUT(model().rowCount(), rows, 4000);
        return;
    }
    // A hidden list leaves its rows: the aircraft are awaited in the tables.
    for (const SIMDATA_STRUCT& d : aircraft) {
        // ATC_ID is a fixed-size char array. qstrnlen stops at its size even when the text fills
        // the whole array without a terminator.
        const QString atcId = QString::fromLatin1(d.ATC_ID, qstrnlen(d.ATC_ID, sizeof d.ATC_ID));
        // Each aircraft gets up to 4 s to reach the tracking tables. This is the same bound the
        // visible case uses for the whole list.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->tables().TabAI.indexOf(atcId) >= 0, 4000);
    }
}

int TestTrafficDock::tableRowOf(const QString& callSign) const
{
    const QAbstractItemModel* shown = m_features->dock()->table()->model();
    for (int r = 0; r < shown->rowCount(); ++r) {
        if (shown->index(r, Column::CallSign).data().toString() == callSign) {
            return r;
        }
    }
    return -1;
}

QPointF TestTrafficDock::screenPoint(core::MarkerHandle marker) const
{
    // Assumes the handle names a marker that still exists in the map.
    return m_window->mapWidget()->viewport().toScreen(m_app->map().marker(marker)->position);
}

void TestTrafficDock::hiddenAtStartWithItsKeyAndButton()
{
    ui::TrafficDock* dock = m_features->dock();
    // Neither the dock nor the details panel is shown until asked for.
    QVERIFY(dock->isHidden());
    QVERIFY(m_features->detailsPanel()->isHidden());
    // Hidden, it takes no room from the map.
    QCOMPARE(m_window->mapArea()->width(), ui::MainWindow::kClientSize.width());

    // Ctrl+T toggles the dock. The next step waits with QTRY because the dock may appear only
    // after the event has been processed.
    QTest::keyClick(m_window.get(), Qt::Key_T, Qt::ControlModifier);
    QTRY_VERIFY(dock->isVisible());
    QCOMPARE(dock->windowTitle(), u"Trafic"_qs);
    const QAbstractItemModel* shown = dock->table()->model();
    // The header texts must match the Column enum order one for one, since the loop compares
    // section c with expected[c].
    const QStringList expected{"Indicatif", "Compagnie/vol", "Modèle",   "État",
                               "Altitude",  "Vitesse sol",   "Distance", "Relèvement"};
    QCOMPARE(shown->columnCount(), int(expected.size()));
    for (int c = 0; c < shown->columnCount(); ++c) {
        QCOMPARE(shown->headerData(c, Qt::Horizontal).toString(), expected[c]);
    }
    QCOMPARE(dock->followButton()->text(), u"Suivre"_qs);

    // The small button beside the options panel does the same.
    QToolButton* button = m_features->dockButton();
    QVERIFY(button->isVisible());
    // The button must sit wholly to the left of the options panel.
    QVERIFY(button->geometry().right() < m_window->optionsPanel()->geometry().left());
    // geometry().bottom() is the last pixel row, so adding 1 gives the exclusive bottom edge and 4
    // more is the margin. For example, with a map area 700 pixels high the button's last row is
    // 695.
    QCOMPARE(button->geometry().bottom() + 1 + 4, m_window->mapArea()->height());
    // The same button toggles the dock back off.
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(dock->isHidden());
    // And it stays beside the panel when the window grows.
    m_window->resize(1500, 900);
    QTRY_VERIFY(button->geometry().right() < m_window->optionsPanel()->geometry().left());
    QTRY_COMPARE(button->geometry().bottom() + 1 + 4, m_window->mapArea()->height());
}

void TestTrafficDock::headerSortsAndFieldSearches()
{
    // Shown first, so sendAndList waits for rows in the list model rather than in the tables.
    m_features->dock()->show();
    // The altitudes are 30000, 1000 and 20000, so ascending altitude order is AFR2, DLH3, BAW1.
    sendAndList({traffic(u"BAW1"_qs, 45.8, 5.1, 30000), traffic(u"AFR2"_qs, 45.9, 5.2, 1000),
                 traffic(u"DLH3"_qs, 45.6, 5.0, 20000)},
                3);
    QTableView* table = m_features->dock()->table();
    QHeaderView* header = table->horizontalHeader();
    const auto order = [&] {
        QStringList out;
        for (int r = 0; r < table->model()->rowCount(); ++r) {
            out << table->model()->index(r, Column::CallSign).data().toString();
        }
        return out;
    };
    // Five pixels into the Altitude section at y 5 falls inside that header section, wherever the
    // columns have been laid out.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(Column::Altitude) + 5, 5));
    // The direction of the first click is read back rather than assumed. The test only requires
    // that the result matches the indicator and that a second click reverses it.
    const Qt::SortOrder first = header->sortIndicatorOrder();
    QCOMPARE(header->sortIndicatorSection(), int(Column::Altitude));
    const QStringList ascending{"AFR2", "DLH3", "BAW1"};
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());
    QCOMPARE(order(), first == Qt::AscendingOrder ? ascending : descending);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(Column::Altitude) + 5, 5));
    QCOMPARE(order(), first == Qt::AscendingOrder ? descending : ascending);

    // Typing lower-case "dlh" still leaves DLH3, so the search does not depend on letter case.
    QTest::keyClicks(m_features->dock()->searchField(), u"dlh"_qs);
    QCOMPARE(order(), QStringList{"DLH3"});
    m_features->dock()->searchField()->clear();
    QCOMPARE(order().size(), 3);
}

void TestTrafficDock::selectionAndScrollKeptAcrossUpdates()
{
    ui::TrafficDock* dock = m_features->dock();
    dock->show();
    std::vector<SIMDATA_STRUCT> many;
    // Eighty aircraft, T000 to T079: arg(i, 3, 10, '0') pads to three digits, so i = 7 gives T007.
    // Latitudes run from 45.00 to 45.79, and altitudes rise with i from 1000 to 8900 ft.
    for (int i = 0; i < 80; ++i) {
        many.push_back(traffic(QStringLiteral("T%1").arg(i, 3, 10, QLatin1Char('0')),
                               45.0 + i * 0.01, 5.0, 1000 + 100 * i));
    }
    sendAndList(many, 80);
    QTableView* table = dock->table();
    // Sorted by ascending altitude, the rows follow i, so T070 starts at row 70.
    table->sortByColumn(Column::Altitude, Qt::AscendingOrder);
    const int selected = tableRowOf(u"T070"_qs);
    table->selectRow(selected);
    // Centring row 70 must scroll the view. The captured scroll value is what the later updates
    // have to preserve.
    table->scrollTo(table->model()->index(selected, 0), QAbstractItemView::PositionAtCenter);
    const int scroll = table->verticalScrollBar()->value();
    QVERIFY(scroll > 0);

    // Returns the call sign when exactly one row is selected, and otherwise a count, so a failing
    // comparison shows how many rows ended up selected.
    const auto selectedCallSign = [table] {
        const QModelIndexList rows = table->selectionModel()->selectedRows();
        return rows.size() == 1
                   ? rows.front().sibling(rows.front().row(), Column::CallSign).data().toString()
                   : QStringLiteral("%1 rows selected").arg(rows.size());
    };

    // Every aircraft climbs and the order turns upside down: the same aircraft stays
    // selected, and the list stays where it was scrolled to.
    QSignalSpy resets(&model(), &QAbstractItemModel::modelReset);
    const auto fly = [](int i, double altitude) {
        return traffic(QStringLiteral("T%1").arg(i, 3, 10, QLatin1Char('0')), 45.0 + i * 0.01, 5.0,
                       altitude);
    };
    std::vector<SIMDATA_STRUCT> climbed;
    for (int i = 0; i < 80; ++i) {
        // New altitudes are 20000 - 100 * i, so T079 (12100 ft) becomes lowest and moves to row 0,
        // while T070 (13000 ft) moves to row 9.
        climbed.push_back(fly(i, 20000 - 100 * i));
    }
    sendAndList(climbed, 80);
    // The re-sort appears only after the next ageing tick, hence the retry.
    QTRY_COMPARE_WITH_TIMEOUT(tableRowOf(u"T079"_qs), 0, 4000);
    QCOMPARE(selectedCallSign(), u"T070"_qs);
    QCOMPARE(table->verticalScrollBar()->value(), scroll);

    // Twenty seconds on, one aircraft has gone silent: its row goes, the selection stays.
    m_fixture->clock.advance(std::chrono::seconds(20));
    climbed.erase(climbed.begin() + 40);
    sendAndList(climbed, 79);
    QCOMPARE(selectedCallSign(), u"T070"_qs);
    // One row fewer above the view: it keeps showing the same rows.
    QCOMPARE(table->verticalScrollBar()->value(), scroll - 1);
    QCOMPARE(resets.count(), 0);
}

void TestTrafficDock::selectingCentresAndFollowing()
{
    ui::TrafficDock* dock = m_features->dock();
    dock->show();
    // Two aircraft at distinct positions, so a change of map centre shows which one is selected.
    sendAndList({traffic(u"BAW1"_qs, 45.8, 5.1), traffic(u"AFR2"_qs, 45.9, 5.3)}, 2);
    // Centring on the user's aircraft starts on, and following is unavailable until a row is
    // selected.
    QVERIFY(m_window->optionsPanel()->centerMap()->isChecked());
    QVERIFY(!dock->followButton()->isEnabled());

    // Selecting a row centres the map on that aircraft and unticks the user-centring option, so
    // the two do not compete for the map centre.
    dock->table()->selectRow(tableRowOf(u"AFR2"_qs));
    QCOMPARE(m_app->map().view().centre, (core::GeoPoint{45.9, 5.3}));
    QVERIFY(!m_window->optionsPanel()->centerMap()->isChecked());
    QVERIFY(dock->followButton()->isEnabled());

    QTest::mouseClick(dock->followButton(), Qt::LeftButton);
    QVERIFY(dock->followButton()->isChecked());
    QVERIFY(m_app->trafficList().followed().has_value());
    // Id 102 is the one sendAndList gave AFR2, the second aircraft sent, so this moves the
    // followed aircraft rather than adding another.
    m_fixture->sendTraffic(traffic(u"AFR2"_qs, 46.0, 5.4), 102);
    // The map catches up on the next update, so the new centre is awaited rather than checked at
    // once.
    QTRY_COMPARE_WITH_TIMEOUT(m_app->map().view().centre, (core::GeoPoint{46.0, 5.4}), 4000);

    // Choosing another row while following follows that one.
    dock->table()->selectRow(tableRowOf(u"BAW1"_qs));
    QCOMPARE(m_app->map().view().centre, (core::GeoPoint{45.8, 5.1}));
    QVERIFY(dock->followButton()->isChecked());

    // Any press on the map ends it, and the button says so.
    QTest::mousePress(m_window->mapWidget(), Qt::RightButton, {}, QPoint(20, 20));
    QVERIFY(!m_app->trafficList().followed().has_value());
    QVERIFY(!dock->followButton()->isChecked());

    // Ticking "CENTER MAP" ends it too.
    QTest::mouseClick(dock->followButton(), Qt::LeftButton);
    QVERIFY(m_app->trafficList().followed().has_value());
    QTest::mouseClick(m_window->optionsPanel()->centerMap(), Qt::LeftButton);
    QVERIFY(m_window->optionsPanel()->centerMap()->isChecked());
    QVERIFY(!dock->followButton()->isChecked());
}

void TestTrafficDock::followEndsOnSilenceWithAJournalLine()
{
    ui::TrafficDock* dock = m_features->dock();
    dock->show();
    // A single aircraft always lands in row 0.
    sendAndList({traffic(u"EZY9"_qs, 45.8, 5.1)}, 1);
    dock->table()->selectRow(0);
    QTest::mouseClick(dock->followButton(), Qt::LeftButton);
    QVERIFY(dock->followButton()->isChecked());
    // Sixteen seconds pass with no new record from EZY9. On the next ageing tick its row goes and
    // following stops.
    m_fixture->clock.advance(std::chrono::seconds(16));
    QTRY_VERIFY_WITH_TIMEOUT(!dock->followButton()->isChecked(), 4000);
    QCOMPARE(model().rowCount(), 0);
    // The journal panel's first QListWidget is taken as its message list, and item 0 is expected
    // to hold the follow-ended line.
    auto* journal = m_window->journalPanel()->findChild<QListWidget*>();
    QVERIFY(journal);
    QCOMPARE(journal->item(0)->text(), u"Suivi terminé : EZY9 ne répond plus"_qs);
}

void TestTrafficDock::clickOnAMarker_data()
{
    // kind selects the setup branch in clickOnAMarker. title is the panel heading, and label and
    // value name one field the panel must show.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("value");
    QTest::newRow("traffic") << u"traffic"_qs << u"Airbus A320 Neo Air France"_qs
                             << u"Indicatif ATC"_qs << u"BAW1"_qs;
    QTest::newRow("traffic under another one: the one on top")
        << u"overlap"_qs << u"Airbus A320 Neo Air France"_qs << u"Indicatif ATC"_qs << u"AFR2"_qs;
    QTest::newRow("airport") << u"airport"_qs << u"LFLY"_qs << u"Nom"_qs << u"Lyon Bron Airport"_qs;
    QTest::newRow("player") << u"player"_qs << u"pilot-3"_qs << u"Altitude"_qs << u"7000 ft"_qs;
    QTest::newRow("own aircraft") << u"own"_qs << u"Airbus A320 Neo"_qs << u"Indicatif ATC"_qs
                                  << u"F-USER"_qs;
}

void TestTrafficDock::clickOnAMarker()
{
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QString, label);
    QFETCH(QString, value);
    // The test relies on the view starting with descriptions turned off.
    QVERIFY(!m_app->view().descriptions());
    // Away from the user's own marker, which is drawn on top of everything.
    sendAndList({traffic(u"BAW1"_qs, 45.9, 5.3)}, 1);
    tracking::TrackingTables& t = m_app->tables();
    map::Map& map = m_app->map();
    // Turning off centring on the user's aircraft keeps the map centre where it is set next. From
    // 45.8, 5.2, BAW1 at 45.9, 5.3 lies on screen away from the user's marker.
    m_app->setCenterOnAircraft(false);
    map.setCentre({45.8, 5.2});
    core::MarkerHandle target;
    if (kind == u"traffic") {
        target = t.TabAI[t.TabAI.indexOf(u"BAW1"_qs)].Marker;
    } else if (kind == u"overlap") {
        // A second aircraft 10 pixels east of the first: drawn later, so on top.
        const double px = 360.0 / m_window->mapWidget()->viewport().worldSize();
        // The dock is hidden in this test, so sendAndList waits for AFR2 in the tracking tables.
        sendAndList({traffic(u"AFR2"_qs, 45.9, 5.3 + 10 * px)}, 2);
        target = t.TabAI[t.TabAI.indexOf(u"AFR2"_qs)].Marker;
        // Five pixels east of BAW1 is halfway to AFR2. The click must pick AFR2, which was drawn
        // later.
        const QPointF between =
            screenPoint(t.TabAI[t.TabAI.indexOf(u"BAW1"_qs)].Marker) + QPointF(5, 0);
        QTest::mouseClick(m_window->mapWidget(), Qt::LeftButton, {}, between.toPoint());
        QCOMPARE(m_app->markerInspector().current().marker, target);
    } else if (kind == u"airport") {
        // Clear of the user's marker (the nearby airports may have placed it already).
        target = t.TabAirports[t.FindOrAddAirport(u"LFLY"_qs, u"label"_qs, 160, 45.728, 4.944, map)]
                     .Marker;
    } else if (kind == u"player") {
        // The returned index is the player's slot in TabPlayers. It is then used both to edit the
        // entry and to reach its marker.
        const int i = t.FindOrAddPlayer(u"pilot-3"_qs, 0, map);
        t.TabPlayers.modify(i, [&](tracking::AI_STRUCT& e) {
            // The call sign, 7000 ft altitude and current time are filled in so the panel has a
            // title and an "Altitude" value to show, and the entry counts as freshly heard.
            e.ATC_ID = u"pilot-3"_qs;
            e.Altitude = 7000;
            e.DernierTime = m_fixture->clock.now();
        });
        target = t.TabPlayers[i].Marker;
        // Moves the player's marker onto a clear spot of the map before it is clicked.
        map.setPosition(target, 45.75, 5.35);
    } else {
        target = m_app->ownMarker();
        map.setCentre({45.72, 5.08});
        // Each user record brings the user's marker above the airports placed since.
        const auto received = m_app->messages().RxCount();
        m_fixture->sendUser(user());
        QTRY_VERIFY_WITH_TIMEOUT(m_app->messages().RxCount() > received, 4000);
    }
    ui::MarkerDetailsPanel* panel = m_features->detailsPanel();
    // The click is aimed at the marker's current screen point, computed after all the map moves
    // above.
    QTest::mouseClick(m_window->mapWidget(), Qt::LeftButton, {}, screenPoint(target).toPoint());
    QVERIFY(panel->isVisible());
    QCOMPARE(m_app->markerInspector().current().marker, target);
    QCOMPARE(panel->titleLabel()->text(), title);
    // The panel's fields may be filled after it opens, so the value is awaited rather than checked
    // at once.
    QTRY_COMPARE_WITH_TIMEOUT(panel->valueOf(label), value, 4000);

    // A click where no marker is closes it; so does its close button.
    QTest::mouseClick(m_window->mapWidget(), Qt::LeftButton, {}, QPoint(3, 3));
    QVERIFY(panel->isHidden());
    QTest::mouseClick(m_window->mapWidget(), Qt::LeftButton, {}, screenPoint(target).toPoint());
    QVERIFY(panel->isVisible());
    QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
    QVERIFY(panel->isHidden());
    // A drag that ends on a marker is not a click.
    QTest::mousePress(m_window->mapWidget(), Qt::LeftButton, {}, QPoint(200, 200));
    QTest::mouseRelease(m_window->mapWidget(), Qt::LeftButton, {}, QPoint(260, 240));
    QVERIFY(panel->isHidden());
}

void TestTrafficDock::screenshots()
{
    // Every run makes the pictures and checks what they show; they are kept only when asked.
    const QTemporaryDir work;
    // Without a valid temporary directory no picture could be saved, so the test stops here.
    QVERIFY(work.isValid());
    std::vector<SIMDATA_STRUCT> aircraft;
    // These lists are cycled by i % 6 and i % 4, so the 24 aircraft mix every airline, model text
    // and state.
    const char* airlines[] = {"Air France", "easyJet", "Lufthansa", "Volotea", "KLM", "Iberia"};
    const char* models[] = {"TT:ATCCOM.AC_MODEL_A20N.0.text", "TT:ATCCOM.AC_MODEL_A319.0.text",
                            "TT:ATCCOM.AC_MODEL_B738.0.text", "TT:ATCCOM.AC_MODEL_E190.0.text"};
    const char* states[] = {"STATE_ENROUTE_AS_FILED", "STATE_TAKEOFF", "STATE_TAXI_TO_PARKING",
                            "STATE_LANDING"};
    for (int i = 0; i < 24; ++i) {
        // Call signs run from F-GAKL to F-GXKL, since 'A' + 23 is 'X'. Positions circle the user's
        // point at a radius that grows with 1 + i % 5, and altitudes cycle from 800 to 12800 ft in
        // steps of 1500.
        SIMDATA_STRUCT d =
            traffic(QStringLiteral("F-G%1").arg(QChar(u'A' + i)) + u"KL"_qs,
                    45.72 + 0.05 * std::sin(i * 0.9) * (1 + i % 5),
                    5.08 + 0.08 * std::cos(i * 0.9) * (1 + i % 5), 800 + 1500 * (i % 9));
        SIMDATA_STRUCT::setText(d.ATC_AIRLINE, airlines[i % 6]);
        SIMDATA_STRUCT::setText(d.ATC_FLIGHT_NUMBER, std::to_string(1200 + 37 * i));
        SIMDATA_STRUCT::setText(d.ATC_MODEL, models[i % 4]);
        SIMDATA_STRUCT::setText(d.AI_TRAFFIC_STATE, states[i % 4]);
        // Ground speeds run from 20 to 457 and headings from 0 to 345 degrees, so the speed column
        // varies and markers point in different directions.
        d.GROUND_VELOCITY = 20 + 19 * i;
        d.PLANE_HEADING_DEGREES_GYRO = 15.0 * i;
        aircraft.push_back(d);
    }
    // Shows the dock before sending, so sendAndList waits for all 24 rows in the list model.
    QTest::keyClick(m_window.get(), Qt::Key_T, Qt::ControlModifier);
    sendAndList(aircraft, 24);
    // Waits until the first row has a distance, so the picture shows the distance column filled
    // rather than empty.
    QTRY_VERIFY_WITH_TIMEOUT(model().rowAt(0).distanceNm.has_value(), 4000);
    m_features->dock()->table()->selectRow(3);
    const std::optional<app::TrackedKey> selected = m_features->dock()->selectedKey();
    QVERIFY(selected.has_value());
    // A copy: the once-a-second update may rebuild the rows while the details are awaited.
    const app::TrafficRow row = model().rowAt(model().rowOf(*selected));
    // key.slot is the aircraft's index in TabAI, which leads from the selected row to its map
    // marker.
    const core::MarkerHandle marker = m_app->tables().TabAI[row.key.slot].Marker;
    QTest::mouseClick(m_window->mapWidget(), Qt::LeftButton, {}, screenPoint(marker).toPoint());
    ui::MarkerDetailsPanel* panel = m_features->detailsPanel();
    QVERIFY(panel->isVisible());
    QCOMPARE(m_app->markerInspector().current().marker, marker);
    QTRY_COMPARE_WITH_TIMEOUT(panel->valueOf(u"Indicatif ATC"_qs), row.callSign, 4000);

    // The whole window, with the dock open, and the details panel alone are each saved as one PNG.
    const struct
    {
        QString name;
        QWidget* widget;
    } pictures[] = {{u"window-traffic-list.png"_qs, m_window.get()},
                    {u"marker-details.png"_qs, panel}};
    const QString keep = qEnvironmentVariable("SKELVANE_SCREENSHOT_DIR");
    for (const auto& [name, widget] : pictures) {
        const QString made = work.filePath(name);
        const QPixmap grabbed = widget->grab();
        QVERIFY(grabbed.save(made, "PNG"));
        // Reading the file back checks that what was written decodes to the same size as what was
        // grabbed.
        const QImage read(made);
        QCOMPARE(read.size(), grabbed.size());
        // A grab is sized in device pixels: for example, an 800 by 600 widget at a pixel ratio of
        // 2 gives 1600 by 1200.
        QVERIFY2(read.size() == widget->size() * widget->devicePixelRatioF(), qPrintable(name));
        if (!keep.isEmpty()) {
            const QString kept = QDir(keep).filePath(name);
            // QFile::copy does not overwrite an existing file, so any picture kept from an earlier
            // run is removed first.
            QFile::remove(kept);
            QVERIFY2(QFile::copy(made, kept), qPrintable(kept));
        }
    }
}

// QTEST_MAIN creates the Qt application and runs every private slot, each wrapped by init and
// cleanup.
QTEST_MAIN(TestTrafficDock)
#include "tst_traffic_dock.moc"

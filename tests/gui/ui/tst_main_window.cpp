// The main window: its layout, what it shows of the view state, and what it forwards to the
// application core (check boxes, the tile list, presses on the map, the plan menu, closing).
// The core is a recording stand-in; the flight plan commands are the real ones on real files.
#include "skelvane/app/FlightPlanCommands.h"
#include "skelvane/app/MapExtras.h"
#include "skelvane/app/SettingsWriter.h"
#include "skelvane/app/SimbriefLoader.h"
#include "skelvane/app/ViewState.h"
#include "skelvane/app/WebAccess.h"
#include "skelvane/flightplan/IniFile.h"
#include "skelvane/map/Map.h"
#include "skelvane/map/MarkerSprites.h"
#include "skelvane/ui/FlightPlanPanel.h"
#include "skelvane/ui/JournalPanel.h"
#include "skelvane/ui/MainWindow.h"
#include "skelvane/ui/MapWidget.h"
#include "skelvane/ui/OptionsPanel.h"
#include "skelvane/ui/SimbriefIdentityDialog.h"
#include "skelvane/ui/TopBar.h"
#include "skelvane/ui/WebAddressDialog.h"
#include "skelvane/ui/WindowFont.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTcpServer>
#include <QThreadPool>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace skelvane;
using Part = app::ViewState::Part;
using TopLabel = app::ViewState::TopLabel;

namespace {

// Builds the path of a test data file from the compile-time SKELVANE_TEST_DATA_DIR and the
// flightplan subfolder, reading the name as Latin-1; fixture("CustomFlight.FLT") gives "<data
// dir>/flightplan/CustomFlight.FLT".
QString fixture(const char* name)
{
    return QStringLiteral(SKELVANE_TEST_DATA_DIR "/flightplan/") + QString::fromLatin1(name);
}

// Stands in for the application core: records every forwarded action, and answers a press on
// the map and a tick as the core does, through the view state.
class RecordingCommands : public app::WindowCommands
{
public:
    // Holds references only, so the view and the plan commands must outlive this object; cleanup
    // resets m_commands before m_planCommands and m_view for that reason.
    RecordingCommands(app::ViewState& view, app::FlightPlanCommands& plans)
        : m_view(view)
        , m_plans(plans)
    {}

    // One entry per forwarded action, in order. Tests compare the whole list, so any extra
    // forward, such as an echo of a change the core made to the view, makes them fail. A bool
    // argument is formatted as 0 or 1, which is what the data rows expect.
    QStringList calls;

    // Records the request and also writes it back into the view, so the box ends up showing the
    // core's answer; pressOnTheMapUnticksCenterMap depends on this to see the box ticked again
    // after a click.
    void setCenterOnAircraft(bool on) override
    {
        calls << QStringLiteral("CENTER MAP %1").arg(on);
        m_view.setCenterOnAircraft(on);
    }
    void setAirportShow(bool on) override { calls << QStringLiteral("AIRPORT SHOW %1").arg(on); }
    void setTrafficShow(bool on) override { calls << QStringLiteral("TRAFFIC SHOW %1").arg(on); }
    void setDescriptions(bool on) override { calls << QStringLiteral("DESCRIPTIONS %1").arg(on); }
    void setSelectIndex(int index) override { calls << QStringLiteral("select %1").arg(index); }
    void selectTileSource(int entryIndex) override
    {
        calls << QStringLiteral("tile source %1").arg(entryIndex);
    }
    // Records the press and unticks centring in the view, so the test can check that the box
    // follows the view and not the click itself.
    void mapPressed() override
    {
        calls << QStringLiteral("map pressed");
        m_view.setCenterOnAircraft(false);
    }
    // Hands out the real plan commands, so the plan menu entries act on the files that init copies
    // into the temporary folder.
    app::FlightPlanCommands& flightPlanCommands() override { return m_plans; }
    void saveDiagnostic() override { calls << QStringLiteral("save diagnostic"); }
    void closing() override { calls << QStringLiteral("closing"); }

private:
    app::ViewState& m_view;
    app::FlightPlanCommands& m_plans;
};

// Stands in for the web view: records what the window asks, switches on unless told the port
// is taken, and changes as the real one does when asked from elsewhere.
class FakeWebAccess : public app::WebAccess
{
public:
    // Holds one entry per setRunning or renewKey call; force records nothing, so tests can tell a
    // change the window asked for from one made elsewhere.
    QStringList calls;
    // While true, the next setRunning(true) leaves the view off, as when the port cannot be bound.
    bool portTaken = false;
    QString key = QStringLiteral("0123456789abcdef0123456789abcdef");

    bool isRunning() const override { return m_running; }
    // The request is recorded whatever its outcome, but the view runs only if asked on and the
    // port is free: with portTaken set, setRunning(true) leaves m_running false. changed is
    // emitted even after a failure, so the window's tick falls back to the real state.
    void setRunning(bool on) override
    {
        calls << QStringLiteral("running %1").arg(on);
        m_running = on && !portTaken;
        emit changed();
    }
    // Empty while not running; the address dialog then shows neither text nor code. While running,
    // the current key is appended, so renewKey changes the address.
    QString addressToOpen() const override
    {
        return m_running ? QStringLiteral("http://192.168.1.20:35580/?key=") + key : QString();
    }
    // Records the request, swaps the key and emits changed, so an open address dialog can refresh
    // its text and its code without being asked again.
    void renewKey() override
    {
        calls << QStringLiteral("new key");
        key = QStringLiteral("fedcba9876543210fedcba9876543210");
        emit changed();
    }
    // Switched from elsewhere (param.ini at start, or a failure).
    void force(bool on)
    {
        m_running = on;
        emit changed();
    }

private:
    bool m_running = false;
};

// Reads the palette's Window role, so layout tests compare the colour set on the widget rather
// than rendered pixels.
QColor background(const QWidget* widget)
{
    return widget->palette().color(QPalette::Window);
}

// Reads the palette's WindowText role, the colour the labels draw their text in.
QColor foreground(const QWidget* widget)
{
    return widget->palette().color(QPalette::WindowText);
}

} // namespace

// QtTest runs init before and cleanup after each private slot, so each test gets a new temporary
// folder, map, view, commands and window.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void clientAreaAndRegions();
    void topBarLabels_data();
    void topBarLabels();
    void flightPlanPanelLayout();
    void optionsPanelLayout();
    void optionsPanelStaysInTheCornerOnResize();
    void statusBarPanels();
    void newCounterTextRepaintsOnlyItsPanel();
    void mapAroundTheOptionsPanelAsTheRendererDrawsIt();
    void checkBoxesReachTheCore_data();
    void checkBoxesReachTheCore();
    void viewStateTicksWithoutEcho();
    void tileSourcePickReachesTheCore();
    void pressOnTheMapUnticksCenterMap_data();
    void pressOnTheMapUnticksCenterMap();
    void viewStateChangesAreShown();
    void journalLinesNewestFirst();
    void journalPanelToggle();
    void planMenuHasTheCommands();
    void mapDisplayEntries();
    void webViewEntriesWithoutAWebView();
    void webViewEntries();
    void simbriefEntryAsksWhoThePilotIsFirst();
    void planReadElsewhereShowsItsTooltips();
    void defaultPlanCommandShowsThePanel();
    void chooseCommandOpensTheDialogInTheRememberedFolder();
    void cancelledDialogLoadsNothing();
    void rowsDrawnByTheirProgressImage();
    void startupMessageInAModalBox();
    void closingReachesTheCoreOnce();

private:
    // Finds a descendant of the window by object name and type. Q_ASSERT_X stops only in builds
    // with assertions on; otherwise a missing name yields null.
    template <typename T> T* child(const char* name) const
    {
        auto* found = m_window->findChild<T*>(QString::fromLatin1(name));
        Q_ASSERT_X(found, "child", name);
        return found;
    }
    QAction* planAction(const char* caption) const;

    // init builds these in dependency order and cleanup destroys them window first. m_table is a
    // plain member that lives across all tests, which is why init clears it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_plans;
    app::FlightPlanPaths m_paths;
    flightplan::FlightPlanTable m_table;
    std::unique_ptr<map::Map> m_map;
    std::unique_ptr<app::ViewState> m_view;
    std::unique_ptr<app::FlightPlanCommands> m_planCommands;
    std::unique_ptr<RecordingCommands> m_commands;
    std::unique_ptr<ui::MainWindow> m_window;
};

// Lays out a temporary tree with program, plans and LocalState/MISSIONS/Custom/CustomFlight
// folders, then builds the map, the view, the real plan commands and the window on top of it.
void TestMainWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    const QDir root(m_dir->path());
    QVERIFY(root.mkpath(QStringLiteral("program")));
    QVERIFY(root.mkpath(QStringLiteral("plans")));
    QVERIFY(root.mkpath(QStringLiteral("LocalState/MISSIONS/Custom/CustomFlight")));
    m_plans = root.filePath(QStringLiteral("plans"));
    // param.ini sits in the program folder given to flightPlanPaths and names the temporary
    // LocalState folder, and it is written before the paths are derived from that folder.
    const QString settings = root.filePath(QStringLiteral("program/param.ini"));
    QVERIFY(flightplan::WriteIniString(settings, QStringLiteral("SIMULATOR"),
                                       QStringLiteral("LocalState"),
                                       root.filePath(QStringLiteral("LocalState")))
                .ok());
    m_paths = app::flightPlanPaths(root.filePath(QStringLiteral("program")), {});
    // QFile::copy fails if the target folder is missing or the file already exists, so this
    // depends on the folders made above and on a new temporary folder for each test.
    QVERIFY(QFile::copy(fixture("CustomFlight.FLT"), m_paths.customFlightFile));
    // route.pln is the file the dialog and flightPlanChosen tests load from the plans folder.
    QVERIFY(QFile::copy(fixture("MSFS_EDXW_EDDH.pln"), m_plans + QStringLiteral("/route.pln")));

    // Some tests load a plan into the table; clearing it here stops cancelledDialogLoadsNothing
    // from seeing rows left over from an earlier test.
    m_table.clear();
    m_map = std::make_unique<map::Map>();
    // The pictures are set before any marker is added;
    // mapAroundTheOptionsPanelAsTheRendererDrawsIt uses icon indices 3 to 6.
    m_map->setIcons(map::mesIcones());
    m_view = std::make_unique<app::ViewState>();
    m_view->setCenterOnAircraft(true); // as the core's start-up does
    // Plans are read at once on this thread, so a command's result is shown when it returns.
    m_planCommands = std::make_unique<app::FlightPlanCommands>(
        m_table, *m_map, m_paths,
        [](std::function<app::PlanReadOutcome()> work,
           std::function<void(app::PlanReadOutcome)> done) { done(work()); },
        [](std::chrono::milliseconds, std::function<void()> task) { task(); });
    m_commands = std::make_unique<RecordingCommands>(*m_view, *m_planCommands);
    // The own marker is passed to the window; clientAreaAndRegions expects the map viewport to be
    // centred on its latitude of 45.72.
    const core::MarkerHandle own = m_map->addMarker(45.72, 5.08);
    // Empty tile endpoints mean there is no HERE key, which optionsPanelLayout relies on to find a
    // tooltip on the HERE entries.
    m_window = std::make_unique<ui::MainWindow>(*m_view, *m_commands, *m_map, nullptr,
                                                map::TileEndpoints{}, own);
    // Waiting for exposure gives the window its real size before the first geometry or visibility
    // check.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// The window goes first because it holds references to the view, the commands and the map; the
// temporary folder goes last and takes its files with it.
void TestMainWindow::cleanup()
{
    m_window.reset();
    m_commands.reset();
    m_planCommands.reset();
    m_view.reset();
    m_map.reset();
    m_dir.reset();
}

// Searches the plan menu for an exact caption, accents included, decoded from UTF-8; returns null
// when nothing matches, and callers dereference the result directly.
QAction* TestMainWindow::planAction(const char* caption) const
{
    for (QAction* action : m_window->optionsPanel()->planMenu()->actions()) {
        if (action->text() == QString::fromUtf8(caption)) {
            return action;
        }
    }
    return nullptr;
}

// With both side panels hidden, the map area spans from the 21 pixel top bar to the 19 pixel
// status bar: with a height of 824 the status bar starts at 805 and the map area is 784 tall.
void TestMainWindow::clientAreaAndRegions()
{
    QCOMPARE(m_window->size(), QSize(1354, 824));
    QCOMPARE(m_window->pos(), QPoint(0, 0));
    QCOMPARE(m_window->topBar()->geometry(), QRect(0, 0, 1354, 21));
    QCOMPARE(background(m_window->topBar()), QColor(Qt::black));
    // The side panels are hidden at start, so the map takes everything between the bars.
    QVERIFY(!m_window->journalPanel()->isVisible());
    QVERIFY(!m_window->flightPlanPanel()->isVisible());
    const int statusTop = m_window->statusBar()->geometry().top();
    QCOMPARE(m_window->statusBar()->height(), 19);
    QCOMPARE(statusTop, 824 - 19);
    QCOMPARE(m_window->mapArea()->geometry(), QRect(0, 21, 1354, statusTop - 21));
    QCOMPARE(m_window->mapWidget()->geometry(), m_window->mapArea()->rect());
    QCOMPARE(m_window->mapWidget()->viewport().centre.lat, 45.72);
    // Tahoma, or Wine's metric-compatible Tahoma where Debian's fonts-wine is installed, in
    // pixel sizes.
    QCOMPARE(m_window->font().family(), ui::windowFontFamily());
    if (QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"))) {
        QCOMPARE(m_window->font().family(), QStringLiteral("Tahoma"));
    }
    QCOMPARE(m_window->font().pixelSize(), 11);

    // Panels keep their widths when shown, and the map gives way.
    m_window->journalToggle()->trigger();
    m_planCommands->loadDefaultFlightPlan();
    QTRY_VERIFY(m_window->flightPlanPanel()->isVisible());
    QTRY_COMPARE(m_window->mapArea()->x(), 313 + 175);
    QCOMPARE(m_window->journalPanel()->width(), 313);
    QCOMPARE(m_window->flightPlanPanel()->geometry(), QRect(313, 21, 175, statusTop - 21));
    QCOMPARE(
        m_window->journalPanel()->findChild<QListWidget*>(QStringLiteral("ListBox2"))->height(),
        121);
}

// Each row gives the label number, its x and its text colour. The labels are 272 wide and laid out
// at 0, 272, 544 and 816; Label4 is aligned right, at 1354 - 272 = 1082.
void TestMainWindow::topBarLabels_data()
{
    QTest::addColumn<int>("label");
    QTest::addColumn<int>("x");
    QTest::addColumn<QColor>("color");
    QTest::newRow("Label5 title") << 5 << 0 << QColor(255, 0, 0);
    QTest::newRow("Label1 ATC") << 1 << 272 << QColor(255, 255, 0);
    QTest::newRow("Label3 altitude") << 3 << 544 << QColor(255, 0, 0);
    QTest::newRow("Label2 ETA") << 2 << 816 << QColor(0, 255, 255);
    QTest::newRow("Label4 counters, right") << 4 << 1354 - 272 << QColor(255, 255, 255);
}

// The 34 asterisks are the text each label starts with before the view sets one; the tooltip
// always repeats the text.
void TestMainWindow::topBarLabels()
{
    QFETCH(int, label);
    QFETCH(int, x);
    QFETCH(QColor, color);
    const QLabel* shown = m_window->topBar()->label(static_cast<TopLabel>(label));
    QCOMPARE(shown->objectName(), QStringLiteral("Label%1").arg(label));
    QCOMPARE(shown->geometry(), QRect(x, 0, 272, 21));
    QCOMPARE(foreground(shown), color);
    QCOMPARE(background(shown), QColor(Qt::black));
    QVERIFY(shown->autoFillBackground());
    QCOMPARE(shown->font().pixelSize(), 13);
    QVERIFY(shown->font().bold());
    QCOMPARE(shown->text(), QString(34, u'*'));
    QCOMPARE(shown->toolTip(), shown->text());
    // The counters are drawn over the fourth label where the two overlap.
    if (label == 4) {
        // x = 1084 falls inside both Label2 (816 to 1087) and Label4 (1082 to 1353); childAt
        // returns the topmost widget, which must be the counters.
        const QWidget* top = m_window->topBar()->childAt(1082 + 2, 10);
        QCOMPARE(top, shown);
    }
}

// Checks the fixed layout before any plan is loaded: the wind box, the caption, the two-column
// waypoint list and the distance box with their colours and placeholder texts.
void TestMainWindow::flightPlanPanelLayout()
{
    ui::FlightPlanPanel* panel = m_window->flightPlanPanel();
    QCOMPARE(panel->width(), 175);
    const auto* wind = panel->findChild<QWidget*>(QStringLiteral("Panel9"));
    QCOMPARE(wind->height(), 32);
    QCOMPARE(background(wind), QColor(64, 0, 128));
    const auto* windText = panel->findChild<QLabel*>(QStringLiteral("LabWin"));
    QCOMPARE(windText->text(), QStringLiteral("HDG : 000\u00b0 SPD : 000Kts"));
    QCOMPARE(foreground(windText), QColor(Qt::white));
    QVERIFY(windText->font().bold());
    QCOMPARE(windText->alignment(), Qt::AlignCenter);
    QCOMPARE(panel->findChild<QLabel*>(QStringLiteral("WindCaption"))->text(),
             QStringLiteral("WIND INFOS"));
    const auto* planCaption = panel->findChild<QLabel*>(QStringLiteral("PlanCaption"));
    QCOMPARE(planCaption->text(), QStringLiteral("FLIGHT PLAN"));
    QCOMPARE(foreground(planCaption), QColor(255, 255, 0));
    QCOMPARE(background(planCaption), QColor(Qt::black));
    QVERIFY(planCaption->font().bold());

    const QTableWidget* list = panel->waypointList();
    QCOMPARE(list->objectName(), QStringLiteral("ListView1"));
    QCOMPARE(list->columnCount(), 2);
    QCOMPARE(list->horizontalHeaderItem(0)->text(), QStringLiteral("ICAO"));
    QCOMPARE(list->horizontalHeaderItem(1)->text(), QStringLiteral("ALTITUDE"));
    QCOMPARE(list->columnWidth(0), 90);
    QCOMPARE(list->columnWidth(1), 65);
    QVERIFY(list->showGrid());
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(list->iconSize(), QSize(16, 16));
    QCOMPARE(list->palette().color(QPalette::Base), QColor(210, 210, 255));
    // isHidden checks the list's own flag: isVisible would be false in any case, because the whole
    // panel is hidden at start.
    QVERIFY(list->isHidden());

    const auto* distances = panel->findChild<QWidget*>(QStringLiteral("Panel8"));
    QCOMPARE(distances->height(), 55);
    QCOMPARE(background(distances), QColor(64, 0, 128));
    // Expected name, text and colour of each distance label; QVERIFY2 names the label that cannot
    // be found.
    const struct
    {
        const char* name;
        QString text;
        QColor color;
    } labels[] = {{"LabDir", QStringLiteral("Dist direct : 00000 NM"), QColor(255, 165, 0)},
                  {"LabTot", QStringLiteral("Flight Plan  : 0000 NM"), QColor(Qt::white)},
                  {"LabRest", QStringLiteral("Rest : 0000 NM"), QColor(Qt::white)}};
    for (const auto& expected : labels) {
        const auto* shown = panel->findChild<QLabel*>(QString::fromLatin1(expected.name));
        QVERIFY2(shown, expected.name);
        QCOMPARE(shown->text(), expected.text);
        QCOMPARE(foreground(shown), expected.color);
        QVERIFY(shown->font().bold());
    }
}

// The options panel is 182 by 144 and starts with no tile source picked (index -1) until the view
// sets one.
void TestMainWindow::optionsPanelLayout()
{
    ui::OptionsPanel* options = m_window->optionsPanel();
    QCOMPARE(options->size(), QSize(182, 144));
    QCOMPARE(background(options), QColor(Qt::black));
    QVERIFY(options->autoFillBackground());
    const auto* caption = options->findChild<QLabel*>(QStringLiteral("MapStyleCaption"));
    QCOMPARE(caption->text(), QStringLiteral("MAP STYLE"));
    QCOMPARE(foreground(caption), QColor(255, 255, 0));
    QVERIFY(caption->font().bold());

    const QComboBox* tiles = options->tileSources();
    QVERIFY(!tiles->isEditable());
    QCOMPARE(tiles->currentIndex(), -1);
    const QStringList expected{
        QStringLiteral("OSM"),
        QStringLiteral("Here Satellite"),
        QStringLiteral("Here Night"),
        QStringLiteral("ArcGis World Topo Map"),
        QStringLiteral("ArcGis World Street Map"),
        QStringLiteral("ArcGis World Imagery"),
        QStringLiteral("GoogleMap Road"),
        QStringLiteral("GoogleMap Satellitte"),
        QStringLiteral("GoogleMap Hybrid"),
        QStringLiteral("GoogleMap Relief"),
    };
    QStringList entries;
    for (int i = 0; i < tiles->count(); ++i) {
        entries << tiles->itemText(i);
    }
    QCOMPARE(entries, expected);
    // Without a HERE key (none in the test's endpoints) the HERE entries say why they show
    // nothing; the others carry no such note.
    for (int i = 0; i < tiles->count(); ++i) {
        const bool here = entries[i].startsWith(QStringLiteral("Here"));
        QCOMPARE(tiles->itemData(i, Qt::ToolTipRole).toString().isEmpty(), !here);
    }

    // CENTER MAP starts ticked because init sets centring in the view before the window is built;
    // AIRPORT SHOW and TRAFFIC SHOW start ticked and DESCRIPTIONS unticked. Each box must lie
    // wholly inside the panel, so none is clipped.
    const struct
    {
        QCheckBox* box;
        const char* caption;
        bool ticked;
    } boxes[] = {{options->centerMap(), "CENTER MAP", true},
                 {options->airportShow(), "AIRPORT SHOW", true},
                 {options->trafficShow(), "TRAFFIC SHOW", true},
                 {options->descriptions(), "DESCRIPTIONS", false}};
    for (const auto& box : boxes) {
        QCOMPARE(box.box->text(), QString::fromLatin1(box.caption));
        QCOMPARE(box.box->isChecked(), box.ticked);
        QVERIFY(box.box->isVisible());
        QVERIFY(options->rect().contains(box.box->geometry()));
    }

    const QLabel* icon = options->planIcon();
    QCOMPARE(icon->objectName(), QStringLiteral("Image1"));
    QCOMPARE(icon->size(), QSize(16, 19));
    QCOMPARE(icon->toolTip(), QStringLiteral("Click left button"));
    QVERIFY(!icon->pixmap().isNull());
    // Comparing the device-independent size with the label size shows the picture is drawn at 16
    // by 19 and not scaled, even on a high-density screen.
    QCOMPARE(icon->pixmap().deviceIndependentSize().toSize(), QSize(16, 19)); // drawn at its size
    QVERIFY(options->rect().contains(icon->geometry()));
    // With a custom context menu policy the panel opens planMenu itself on a right click;
    // planMenuHasTheCommands sends that event.
    QCOMPARE(icon->contextMenuPolicy(), Qt::CustomContextMenu);
}

void TestMainWindow::optionsPanelStaysInTheCornerOnResize()
{
    // The first size is the default one and the others shrink and enlarge the window. QTRY waits
    // because the window system applies a resize later.
    for (const QSize size : {QSize(1354, 824), QSize(900, 600), QSize(1600, 1000)}) {
        m_window->resize(size);
        QTRY_COMPARE(m_window->size(), size);
        const QWidget* area = m_window->mapArea();
        QTRY_COMPARE(m_window->optionsPanel()->geometry().bottomRight(),
                     area->rect().bottomRight());
        QCOMPARE(m_window->mapWidget()->size(), area->size());
        // QRect::right is x + width - 1, so at a width of 900 the right-aligned Label4 spans 628
        // to 899.
        QCOMPARE(m_window->topBar()->label(TopLabel::Label4)->geometry().right(), size.width() - 1);
    }
}

void TestMainWindow::statusBarPanels()
{
    // The first three panels have fixed widths of 80, 80 and 50; the fourth panel, for the journal
    // exchange, takes what is left, over 300 pixels at the default width.
    const int widths[] = {80, 80, 50};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(m_window->statusPanel(i)->width(), widths[i]);
    }
    // The panels in their order from the left, the journal exchange after them.
    for (int i = 0; i < app::ViewState::kStatusPanels - 1; ++i) {
        QVERIFY(m_window->statusPanel(i)->x() < m_window->statusPanel(i + 1)->x());
    }
    QVERIFY(m_window->statusPanel(3)->width() > 300);
}

// A new text in a status panel asks the status bar for no new layout: the status bar answers
// one by repainting itself whole, which the message counter would ask for at every new count.
void TestMainWindow::newCounterTextRepaintsOnlyItsPanel()
{
    // Counts the LayoutRequest events that reach the status bar and returns false, so the bar
    // still gets and handles each of them.
    struct Counter : QObject
    {
        int layoutRequests = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            layoutRequests += event->type() == QEvent::LayoutRequest;
            return false;
        }
    } counter;
    QStatusBar* bar = m_window->statusBar();
    // Fills every panel first and waits for the counter panel, which is updated on a timer: panel
    // 1 reads "Rx 1017", from 1 * 1000 + 17. processEvents then flushes the layout requests from
    // this first round before counting starts.
    for (int i = 0; i < app::ViewState::kStatusPanels; ++i) {
        m_view->setStatusPanel(i, QStringLiteral("Rx %1").arg(i * 1000 + 17));
    }
    QTRY_COMPARE(m_window->statusPanel(1)->text(), QStringLiteral("Rx 1017"));
    QCoreApplication::processEvents();
    bar->installEventFilter(&counter);
    // The three panels of fixed width; the journal exchange's panel, which takes the rest of
    // the bar, changes once in a cycle of several seconds.
    for (const int i : {0, 1, 2}) {
        m_view->setStatusPanel(i, QStringLiteral("Rx %1").arg(i * 1000 + 1234567));
    }
    QTRY_COMPARE(m_window->statusPanel(1)->text(), QStringLiteral("Rx 1235567"));
    QCoreApplication::processEvents();
    QCOMPARE(counter.layoutRequests, 0);
    bar->removeEventFilter(&counter);
}

// The map is drawn into a frame of its own and copied to the window around the options panel
// that covers its corner: every pixel of the map outside the panel is the renderer's.
void TestMainWindow::mapAroundTheOptionsPanelAsTheRendererDrawsIt()
{
    // Places 40 markers in eight columns and five rows around the own marker. Marker 9 gets
    // latitude 45.72 + 0.02 * (1 - 4) = 45.66 and longitude 5.08 + 0.03 * (1 - 2) + 0.09 = 5.14.
    // Icons cycle from 3 to 6, angles step by 37 degrees, hues by 9, and each label has two lines.
    for (int i = 0; i < 40; ++i) {
        const core::MarkerHandle m =
            m_map->addMarker(45.72 + 0.02 * (i % 8 - 4), 5.08 + 0.03 * (i / 8 - 2) + 0.01 * i);
        m_map->setIcon(m, 3 + i % 4);
        m_map->setAngle(m, i * 37);
        m_map->setColor(m, QColor::fromHsv(i * 9, 200, 230));
        m_map->setDescription(m, QStringLiteral("AFR%1\r\nALT %2ft").arg(i).arg(i * 500));
    }
    ui::MapWidget* widget = m_window->mapWidget();
    // grab draws the whole window as it shows on screen. The expected picture is painted by the
    // widget's own renderer, with the same map and viewport, onto a black background.
    const QImage window = m_window->grab().toImage();
    QImage expected(widget->size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::black);
    {
        QPainter painter(&expected);
        widget->renderer().paint(painter, *m_map, widget->viewport());
    }
    // The grabbed image is in window coordinates, so each map pixel (x, y) is read at origin + (x,
    // y).
    const QPoint origin = widget->mapTo(m_window.get(), QPoint(0, 0));
    // The panel and the map share their parent.
    QCOMPARE(m_window->optionsPanel()->parentWidget(), widget->parentWidget());
    // The panel's geometry is in the parent the two share; moving it by the map widget's position
    // puts it in map coordinates, so the loop can skip the pixels it covers.
    const QRect panel = m_window->optionsPanel()->geometry().translated(-widget->pos());
    QVERIFY(QRect(QPoint(0, 0), widget->size()).contains(panel));
    int compared = 0, differing = 0;
    for (int y = 0; y < widget->height(); ++y) {
        for (int x = 0; x < widget->width(); ++x) {
            if (panel.contains(x, y)) {
                continue;
            }
            ++compared;
            // The 0xFFFFFF mask drops alpha, since the grab and the painted image need not carry
            // the same alpha for the same colour.
            differing += (window.pixel(origin + QPoint(x, y)) & 0xFFFFFF) !=
                         (expected.pixel(x, y) & 0xFFFFFF);
        }
    }
    // At least half of the map must be compared, so skipping the panel cannot leave the check
    // nearly empty; every compared pixel must match.
    QVERIFY(compared > widget->width() * widget->height() / 2);
    QCOMPARE(differing, 0);
}

// Each row gives a box's object name and the one call a click on it must send. The first three
// boxes start ticked, so a click sends 0; DESCRIPTIONS starts unticked and sends 1.
void TestMainWindow::checkBoxesReachTheCore_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("call");
    QTest::newRow("CENTER MAP") << "CheckBox1"
                                << "CENTER MAP 0";
    QTest::newRow("AIRPORT SHOW") << "ChkAirport"
                                  << "AIRPORT SHOW 0";
    QTest::newRow("TRAFFIC SHOW") << "ChkTraffic"
                                  << "TRAFFIC SHOW 0";
    QTest::newRow("DESCRIPTIONS") << "ChkLabel"
                                  << "DESCRIPTIONS 1";
}

// Exactly one entry is expected. For CENTER MAP the recorder also writes the new state into the
// view, and the window's update of the box must not send a second call.
void TestMainWindow::checkBoxesReachTheCore()
{
    QFETCH(QString, box);
    QFETCH(QString, call);
    auto* check = m_window->findChild<QCheckBox*>(box);
    QVERIFY(check);
    QTest::mouseClick(check, Qt::LeftButton, {}, check->rect().center());
    QCOMPARE(m_commands->calls, QStringList{call});
}

// View setters update the widgets at once, hence QCOMPARE rather than QTRY, and the empty call
// list shows that none of these updates was forwarded to the core.
void TestMainWindow::viewStateTicksWithoutEcho()
{
    m_view->setAirportShow(false);
    m_view->setTrafficShow(false);
    m_view->setDescriptions(true);
    m_view->setCenterOnAircraft(false);
    ui::OptionsPanel* options = m_window->optionsPanel();
    QVERIFY(!options->airportShow()->isChecked());
    QVERIFY(!options->trafficShow()->isChecked());
    QVERIFY(options->descriptions()->isChecked());
    QVERIFY(!options->centerMap()->isChecked());
    m_view->setTileSourceIndex(7);
    QCOMPARE(options->tileSources()->currentIndex(), 7);
    m_view->setSelectIndex(2);
    QCOMPARE(child<QComboBox>("cbSelect")->currentIndex(), 2);
    QVERIFY(!child<QWidget>("Panel5")->isVisible());
    // What the core shows is not sent back to it as the user's action.
    QCOMPARE(m_commands->calls, QStringList{});
}

// From index -1, Down picks entry 0 and End picks the last entry, 9; each pick is forwarded once
// with its entry index.
void TestMainWindow::tileSourcePickReachesTheCore()
{
    QComboBox* tiles = m_window->optionsPanel()->tileSources();
    tiles->setFocus();
    QTest::keyClick(tiles, Qt::Key_Down);
    QTest::keyClick(tiles, Qt::Key_End);
    QCOMPARE(m_commands->calls,
             (QStringList{QStringLiteral("tile source 0"), QStringLiteral("tile source 9")}));
}

// One row per mouse button, since any press on the map must end centring on the aircraft.
void TestMainWindow::pressOnTheMapUnticksCenterMap_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("left") << Qt::LeftButton;
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}

void TestMainWindow::pressOnTheMapUnticksCenterMap()
{
    QFETCH(Qt::MouseButton, button);
    QVERIFY(m_window->optionsPanel()->centerMap()->isChecked());
    ui::MapWidget* map = m_window->mapWidget();
    // A press and a release give a single "map pressed", so the release forwards nothing. The
    // recorder then unticks centring in the view, and the box follows.
    QTest::mousePress(map, button, {}, QPoint(300, 300));
    QTest::mouseRelease(map, button, {}, QPoint(300, 300));
    QCOMPARE(m_commands->calls, QStringList{QStringLiteral("map pressed")});
    QVERIFY(!m_window->optionsPanel()->centerMap()->isChecked());
    // Ticking the box again reaches the core, which ticks it in the view.
    QCheckBox* box = m_window->optionsPanel()->centerMap();
    // The click sends "CENTER MAP 1"; the recorder writes it into the view, so the box stays
    // ticked.
    QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
    QCOMPARE(m_commands->calls.last(), QStringLiteral("CENTER MAP 1"));
    QVERIFY(box->isChecked());
}

// Title, top labels, status panels, distance labels and the mission caption all follow their
// setters in the view.
void TestMainWindow::viewStateChangesAreShown()
{
    m_view->setCaption(QStringLiteral("Skelvane v0.1.0.0 [demo]"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Skelvane v0.1.0.0 [demo]"));

    const QString texts[] = {
        QStringLiteral("   ATC: Air France \"1234\"   ID: F-GKXA"),
        QStringLiteral("   ETA 14:05   N45\u00b043'12'' E005\u00b004'48''"),
        QStringLiteral("   ALT 4500ft   GS 180Kts"),
        QStringLiteral("TRAFFIC: 12 HEAVY"),
        QStringLiteral("  Airbus A320 Neo Air France"),
    };
    // TopLabel values 1 to 5 index texts[n - 1]; the tooltips repeat each text, as in
    // topBarLabels.
    for (int n = 1; n <= 5; ++n) {
        m_view->setLabel(static_cast<TopLabel>(n), texts[n - 1]);
    }
    for (int n = 1; n <= 5; ++n) {
        const QLabel* shown = m_window->topBar()->label(static_cast<TopLabel>(n));
        QCOMPARE(shown->text(), texts[n - 1]);
        QCOMPARE(shown->toolTip(), texts[n - 1]);
    }

    const QString status[] = {QStringLiteral("Connected"), QStringLiteral("Rx:     42"),
                              QStringLiteral("SimConnect.dll Loaded"),
                              QStringLiteral("Journal : envoy\u00e9")};
    for (int i = 0; i < 4; ++i) {
        m_view->setStatusPanel(i, status[i]);
    }
    // Panel 1 is left out here: the counter is shown on a timer, so it is checked with QTRY below.
    for (const int i : {0, 2, 3}) {
        QCOMPARE(m_window->statusPanel(i)->text(), status[i]);
    }
    // The message counter is shown at a steady pace: after a burst, its last value.
    QTRY_COMPARE(m_window->statusPanel(1)->text(), status[1]);
    // A burst of 38 counts, from 43 to 80, must end with the last value shown, "Rx 80", with no
    // need to show each value in between.
    for (int count = 43; count <= 80; ++count) {
        m_view->setStatusPanel(1, QStringLiteral("Rx ") + QString::number(count));
    }
    QTRY_COMPARE(m_window->statusPanel(1)->text(), QStringLiteral("Rx 80"));

    m_view->setWindLabel(QStringLiteral("HDG : 270\u00b0 SPD : 12Kts"));
    m_view->setDirectLabel(QStringLiteral("Dist direct : 187 NM"));
    m_view->setTotalLabel(QStringLiteral("Flight Plan : 201 NM"));
    m_view->setRemainingLabel(QStringLiteral("Rest : 150 NM"));
    QCOMPARE(child<QLabel>("LabWin")->text(), m_view->windLabel());
    QCOMPARE(child<QLabel>("LabDir")->text(), m_view->directLabel());
    QCOMPARE(child<QLabel>("LabTot")->text(), m_view->totalLabel());
    QCOMPARE(child<QLabel>("LabRest")->text(), m_view->remainingLabel());

    // The caption reads "ALARMES" until the view sets one; Panel2 keeps "MISSION" after the
    // change.
    QCOMPARE(child<QLabel>("MISSION")->text(), QStringLiteral("ALARMES"));
    m_view->setMissionCaption(QStringLiteral("Objets : 17"));
    QCOMPARE(child<QLabel>("MISSION")->text(), QStringLiteral("Objets : 17"));
    QCOMPARE(child<QLabel>("Panel2")->text(), QStringLiteral("MISSION"));
}

void TestMainWindow::journalLinesNewestFirst()
{
    // Lines written before the window existed are shown too.
    m_window.reset();
    m_view->insertJournalLine(QStringLiteral("Attente du simulateur de vol ..."));
    m_window = std::make_unique<ui::MainWindow>(*m_view, *m_commands, *m_map, nullptr,
                                                map::TileEndpoints{}, core::MarkerHandle{});
    QListWidget* list = m_window->journalPanel()->journalList();
    QCOMPARE(list->count(), 1);
    // The newest line is inserted at index 0, so the older one moves down to index 1.
    m_view->insertJournalLine(QStringLiteral("Connexion au simulateur"));
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(0)->text(), QStringLiteral("Connexion au simulateur"));
    QCOMPARE(list->item(1)->text(), QStringLiteral("Attente du simulateur de vol ..."));
    m_view->clearJournal();
    QCOMPARE(list->count(), 0);
}

void TestMainWindow::journalPanelToggle()
{
    ui::JournalPanel* panel = m_window->journalPanel();
    QVERIFY(!panel->isVisible());
    // The Ctrl+J shortcut reaches the window only while it is active, so the test waits for
    // activation before sending the key.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTest::keyClick(m_window.get(), Qt::Key_J, Qt::ControlModifier);
    QTRY_VERIFY(panel->isVisible());
    // The journal opens on the left, under the 21 pixel top bar, 313 wide and as tall as the map
    // area.
    QCOMPARE(panel->geometry(), QRect(0, 21, 313, m_window->mapArea()->height()));
    // The small button beside the status panels does the same, and shows the state.
    auto* button = m_window->statusBar()->findChild<QToolButton*>(QStringLiteral("JournalButton"));
    QVERIFY(button);
    QVERIFY(button->isChecked());
    // The button unchecks and hides the panel; the toggle stays inside the window and forwards
    // nothing to the core.
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(!panel->isVisible());
    QCOMPARE(m_commands->calls, QStringList{});

    // The journal list's context menu writes the link's diagnostic.
    const QList<QAction*> menu = panel->journalList()->actions();
    // With ActionsContextMenu the list's actions form its context menu, so the single entry can be
    // triggered directly.
    QCOMPARE(panel->journalList()->contextMenuPolicy(), Qt::ActionsContextMenu);
    QCOMPARE(menu.size(), 1);
    QCOMPARE(menu[0]->text(), QStringLiteral("Enregistrer un diagnostic"));
    menu[0]->trigger();
    QCOMPARE(m_commands->calls, QStringList{QStringLiteral("save diagnostic")});
}

void TestMainWindow::planMenuHasTheCommands()
{
    const QList<QAction*> actions = m_window->optionsPanel()->planMenu()->actions();
    // Thirteen entries: four plan commands, three display options and three web view entries,
    // divided by three separators.
    QCOMPARE(actions.size(), 13);
    QCOMPARE(actions[0]->text(), QStringLiteral("Charger un plan de vol ..."));
    QVERIFY(actions[1]->isSeparator());
    QCOMPARE(actions[2]->text(), QStringLiteral("Plan de vol par d\u00e9faut"));
    QCOMPARE(actions[3]->text(), QStringLiteral("Charger le plan de vol GPS"));
    // The latest SimBrief plan (see simbriefEntryAsksWhoThePilotIsFirst).
    QCOMPARE(actions[4]->text(), QStringLiteral("Charger mon dernier plan SimBrief"));
    // Below the plan commands, the map display options (see mapDisplayEntries).
    QVERIFY(actions[5]->isSeparator());
    QCOMPARE(actions[6]->text(), QStringLiteral("Mouvement fluide"));
    QCOMPARE(actions[7]->text(), QStringLiteral("\u00c9tiquettes TCAS"));
    QCOMPARE(actions[8]->text(), QStringLiteral("Trace du vol"));
    // Last, the web view (see webViewEntries).
    QVERIFY(actions[9]->isSeparator());
    QCOMPARE(actions[10]->text(), QStringLiteral("Vue web (tablette)"));
    QCOMPARE(actions[11]->text(), QStringLiteral("Adresse et QR code de la vue web…"));
    QCOMPARE(actions[12]->text(), QStringLiteral("Nouvelle clé de la vue web"));

    // A right click on the picture pops the menu up (a left click does nothing).
    QLabel* icon = m_window->optionsPanel()->planIcon();
    QMenu* menu = m_window->optionsPanel()->planMenu();
    QTest::mouseClick(icon, Qt::LeftButton);
    QVERIFY(!menu->isVisible());
    // The event is sent at (8, 9), inside the 16 by 19 picture. The menu is closed afterwards so
    // it does not stay open through the steps that follow.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(8, 9),
                            icon->mapToGlobal(QPoint(8, 9)));
    QApplication::sendEvent(icon, &event);
    QTRY_VERIFY(menu->isVisible());
    menu->close();

    // "Charger le plan de vol GPS" asks the simulator for a flight save.
    QVERIFY(!m_planCommands->flags().FlightSaveRequested);
    // The GPS entry must emit flightSaveRequested exactly once; the flag's state afterwards is not
    // checked here.
    QSignalSpy saveAsked(m_planCommands.get(), &app::FlightPlanCommands::flightSaveRequested);
    planAction("Charger le plan de vol GPS")->trigger();
    QCOMPARE(saveAsked.count(), 1);
}

void TestMainWindow::mapDisplayEntries()
{
    const QSize panelSize = m_window->optionsPanel()->size();
    const QStringList callsBefore = m_commands->calls;
    const QString settings = QDir(m_dir->path()).filePath(QStringLiteral("program/param.ini"));
    // SmoothMotion is set to 1 in the same param.ini before MapExtras reads it, so the tick starts
    // from the file and not from its default.
    QVERIFY(flightplan::WriteIniString(settings, QStringLiteral("MAP_DISPLAY"),
                                       QStringLiteral("SmoothMotion"), QStringLiteral("1"))
                .ok());
    app::MapExtras extras(settings, nullptr);
    const core::SystemClock clock;
    m_window->attachMapExtras(extras, clock);
    QAction* smooth = m_window->optionsPanel()->smoothMotionAction();
    QAction* tcas = m_window->optionsPanel()->tcasLabelsAction();
    QAction* trail = m_window->optionsPanel()->flownTrailAction();
    QVERIFY(smooth->isCheckable() && tcas->isCheckable() && trail->isCheckable());
    // The ticks show the options param.ini holds (smooth motion is off unless the file says so).
    QVERIFY(smooth->isChecked());
    QVERIFY(!tcas->isChecked());
    QVERIFY(trail->isChecked());

    // Each trigger toggles one option, which is stored under MAP_DISPLAY: TcasLabels becomes 1,
    // and FlownTrail later becomes 0.
    tcas->trigger();
    QVERIFY(extras.options().tcasLabels);
    QCOMPARE(flightplan::ReadIniString(settings, QStringLiteral("MAP_DISPLAY"),
                                       QStringLiteral("TcasLabels")),
             QStringLiteral("1"));
    // Turning smooth motion off must also disable the motion itself, not only clear the option.
    smooth->trigger();
    QVERIFY(!extras.options().smoothMotion);
    QVERIFY(!extras.motion().enabled());
    // Changed elsewhere: the ticks follow without echoing back.
    extras.setTcasLabels(false);
    QVERIFY(!tcas->isChecked());
    trail->trigger();
    QVERIFY(!extras.options().flownTrail);
    QCOMPARE(flightplan::ReadIniString(settings, QStringLiteral("MAP_DISPLAY"),
                                       QStringLiteral("FlownTrail")),
             QStringLiteral("0"));
    // The other settings stay, and the panel keeps its size and boxes.
    QCOMPARE(flightplan::ReadIniString(settings, QStringLiteral("SIMULATOR"),
                                       QStringLiteral("LocalState")),
             QDir(m_dir->path()).filePath(QStringLiteral("LocalState")));
    QCOMPARE(m_window->optionsPanel()->size(), panelSize);
    // Writing the options keeps the SIMULATOR key from init, and none of the display options
    // reaches the core.
    QCOMPARE(m_commands->calls, callsBefore);
}

void TestMainWindow::webViewEntriesWithoutAWebView()
{
    // A build without a web view: the entries are there, disabled, saying why in French.
    m_window->attachWebAccess(nullptr);
    const ui::OptionsPanel* panel = m_window->optionsPanel();
    // The menu shows its tooltips, so the reason appears when the pointer rests on a disabled
    // entry.
    QVERIFY(panel->planMenu()->toolTipsVisible());
    for (QAction* action :
         {panel->webViewAction(), panel->webAddressAction(), panel->webNewKeyAction()}) {
        QVERIFY(!action->isEnabled());
        QCOMPARE(action->toolTip(),
                 QStringLiteral("La vue web n'existe pas encore dans cette version du programme."));
    }
    QVERIFY(panel->webViewAction()->isCheckable());
    QVERIFY(!panel->webViewAction()->isChecked());
}

void TestMainWindow::webViewEntries()
{
    const QSize panelSize = m_window->optionsPanel()->size();
    FakeWebAccess web;
    // Running before attachment: the tick must show it at once without any call to setRunning.
    web.force(true); // serving from the start, as param.ini asked
    m_window->attachWebAccess(&web);
    const ui::OptionsPanel* panel = m_window->optionsPanel();
    QAction* running = panel->webViewAction();
    QAction* address = panel->webAddressAction();
    QAction* newKey = panel->webNewKeyAction();
    QVERIFY(running->isEnabled() && address->isEnabled() && newKey->isEnabled());
    QVERIFY(running->isChecked());
    QCOMPARE(web.calls, QStringList{});

    // The tick switches it, and follows what the web view reports.
    running->trigger();
    QCOMPARE(web.calls, QStringList{QStringLiteral("running 0")});
    QVERIFY(!running->isChecked());
    // With the port taken the start fails; the fake still emits changed, and the tick falls back
    // to off.
    web.portTaken = true;
    running->trigger();
    QCOMPARE(web.calls.last(), QStringLiteral("running 1"));
    QVERIFY(!running->isChecked()); // it could not start
    web.portTaken = false;
    // A start from elsewhere ticks the entry while the call list stays at its two entries.
    web.force(true); // switched on elsewhere: shown, not echoed back
    QVERIFY(running->isChecked());
    QCOMPARE(web.calls.size(), 2);

    // The address window: the address as text and its code; a new key shows at once.
    QVERIFY(!m_window->webAddressDialog());
    address->trigger();
    ui::WebAddressDialog* dialog = m_window->webAddressDialog();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QVERIFY(dialog->addressField()->isReadOnly());
    QCOMPARE(dialog->addressField()->text(), web.addressToOpen());
    const QImage firstCode = dialog->qrImage();
    QVERIFY(!firstCode.isNull());
    // The code image is between 200 pixels and kQrPixels wide.
    QVERIFY(firstCode.width() >= 200 && firstCode.width() <= ui::WebAddressDialog::kQrPixels);
    // The new key shows at once, both in the text and in a different code, with no need to reopen
    // the dialog.
    newKey->trigger();
    QCOMPARE(web.calls.last(), QStringLiteral("new key"));
    QVERIFY(dialog->addressField()->text().endsWith(
        QStringLiteral("fedcba9876543210fedcba9876543210")));
    QVERIFY(dialog->qrImage() != firstCode);
    // Switched off: no address, no code; the same window again, not a second one.
    running->trigger();
    QVERIFY(dialog->addressField()->text().isEmpty());
    QVERIFY(dialog->qrImage().isNull());
    dialog->close();
    // Reopening shows the same dialog object, and the window holds exactly one such child.
    address->trigger();
    QCOMPARE(m_window->webAddressDialog(), dialog);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(m_window->findChildren<ui::WebAddressDialog*>().size(), 1);
    QCOMPARE(m_window->optionsPanel()->size(), panelSize);
    QCOMPARE(m_commands->calls, QStringList{});
}

void TestMainWindow::simbriefEntryAsksWhoThePilotIsFirst()
{
    QAction* entry = m_window->optionsPanel()->simbriefPlanAction();
    // The entry stays disabled until attachSimbrief gives the window a loader.
    QVERIFY(!entry->isEnabled()); // until the window has a loader

    const QDir root(m_dir->path());
    const QString settings = root.filePath(QStringLiteral("program/param.ini"));
    // A loopback port nobody listens on: SimBrief out of reach, and nothing kept.
    quint16 port = 0;
    {
        // Listening on port 0 lets the system pick a free port; the server closes at the end of
        // the block, so a fetch to that port on the loopback address finds no listener and fails.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    QNetworkAccessManager network;
    QThreadPool pool;
    app::SettingsWriter writer(settings);
    app::SimbriefSettings simbrief;
    simbrief.fetcherUrl = QStringLiteral("https://127.0.0.1:%1/api/xml.fetcher.php").arg(port);
    // The loader writes through the same param.ini as the rest of the test, and keeps the latest
    // answer under program/log.
    app::SimbriefLoader loader({*m_planCommands, *m_view, network, pool, writer,
                                root.filePath(QStringLiteral("program/log/simbrief-latest.xml")),
                                QStringLiteral("Skelvane/test")},
                               simbrief);
    m_window->attachSimbrief(loader);
    QVERIFY(entry->isEnabled());

    // First use: the identity window, which lets only usable entries through.
    entry->trigger();
    ui::SimbriefIdentityDialog* dialog = m_window->simbriefIdentityDialog();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QVERIFY(!loader.isBusy());
    const auto* help = dialog->findChildren<QLabel*>().value(0);
    QVERIFY(help && help->text().contains(QStringLiteral("Account Settings")));
    QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    QVERIFY(!ok->isEnabled());
    // "12a" leaves OK disabled and fills the problem label; "123456" enables it.
    dialog->pilotIdField()->setText(QStringLiteral("12a"));
    QVERIFY(!ok->isEnabled());
    QVERIFY(
        !dialog->findChild<QLabel*>(QStringLiteral("SimbriefIdentityProblem"))->text().isEmpty());
    dialog->pilotIdField()->setText(QStringLiteral("123456"));
    QVERIFY(ok->isEnabled());
    QSignalSpy finished(&loader, &app::SimbriefLoader::finished);
    // OK starts the fetch at once, so the loader is busy, and the identity dialog is gone (its
    // accessor returns null). The fetch is given up to 20 seconds to finish.
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(loader.isBusy());
    QTRY_VERIFY(!m_window->simbriefIdentityDialog());
    QVERIFY(finished.wait(20000));

    // The failure in a box that does not hold the window, and in the journal list.
    QMessageBox* box = m_window->simbriefMessage();
    QVERIFY(box);
    QTRY_VERIFY(box->isVisible());
    QCOMPARE(box->icon(), QMessageBox::Warning);
    // The text must name the failure and say the plan on show stays as it was; the same text
    // becomes the newest journal line.
    QVERIFY2(box->text().contains(QStringLiteral("SimBrief injoignable")), qPrintable(box->text()));
    QVERIFY(box->text().contains(QStringLiteral("le plan affich\u00e9 ne change pas")));
    QCOMPARE(m_view->journalLines().first(), box->text());
    // The pilot id is stored under SIMBRIEF/PilotId even though the fetch failed; QTRY allows for
    // a write that lands later.
    QTRY_COMPARE(
        flightplan::ReadIniString(settings, QStringLiteral("SIMBRIEF"), QStringLiteral("PilotId")),
        QStringLiteral("123456"));

    // Known now: the next press fetches at once.
    box->close();
    // With an id stored, the entry fetches at once, with no dialog, and the fetch again fails on
    // the closed port.
    entry->trigger();
    QVERIFY(!m_window->simbriefIdentityDialog());
    QVERIFY(loader.isBusy());
    QVERIFY(finished.wait(20000));
    QCOMPARE(m_commands->calls, QStringList{});
}

void TestMainWindow::planReadElsewhereShowsItsTooltips()
{
    // Row 0 has no marker and row 1 has ↘; each row has its own tooltip, and the whole plan has
    // one of its own.
    flightplan::FlightPlanTable table(2);
    table[0].ICAO = QStringLiteral("LFLL");
    table[1].ICAO = QStringLiteral("TIMBA");
    table[1].CAlti = 14000;
    m_planCommands->showReadPlan(
        {table,
         {QString(), QStringLiteral("\u2198")},
         {QStringLiteral("A\u00e9roport de d\u00e9part"), QStringLiteral("STAR TIMB2G \u00b7 DSC")},
         QStringLiteral("AFR1234 \u00b7 A320")});
    ui::FlightPlanPanel* panel = m_window->flightPlanPanel();
    QTRY_VERIFY(panel->isVisible());
    const QTableWidget* list = panel->waypointList();
    QCOMPARE(list->rowCount(), 2);
    // The caption is a space, the identifier, a space and the marker; the altitude gets an "ft"
    // suffix, so 14000 gives "14000ft".
    QCOMPARE(list->item(1, 0)->text(), QStringLiteral(" TIMBA \u2198"));
    QCOMPARE(list->item(1, 1)->text(), QStringLiteral("14000ft"));
    QCOMPARE(list->item(1, 0)->toolTip(), QStringLiteral("STAR TIMB2G \u00b7 DSC"));
    QCOMPARE(list->item(1, 1)->toolTip(), QStringLiteral("STAR TIMB2G \u00b7 DSC"));
    QCOMPARE(panel->planCaption()->text(), QStringLiteral("FLIGHT PLAN"));
    QCOMPARE(panel->planCaption()->toolTip(), QStringLiteral("AFR1234 \u00b7 A320"));

    // A file's plan afterwards says nothing more than its rows.
    m_planCommands->flightPlanChosen(m_plans + QStringLiteral("/route.pln"));
    QVERIFY(list->rowCount() > 2);
    QVERIFY(panel->planCaption()->toolTip().isEmpty());
    QVERIFY(list->item(1, 0)->toolTip().isEmpty());
}

void TestMainWindow::defaultPlanCommandShowsThePanel()
{
    QVERIFY(!m_window->flightPlanPanel()->isVisible());
    planAction("Plan de vol par d\u00e9faut")->trigger();
    QTRY_VERIFY(m_window->flightPlanPanel()->isVisible());
    const QTableWidget* list = m_window->flightPlanPanel()->waypointList();
    QVERIFY(list->isVisible());
    // The list must match the plan commands' view row for row: caption, altitude text, and an icon
    // on each row.
    const app::FlightPlanView& plan = m_planCommands->view();
    QVERIFY(plan.rows.size() > 1);
    QCOMPARE(list->rowCount(), plan.rows.size());
    for (int row = 0; row < list->rowCount(); ++row) {
        QCOMPARE(list->item(row, 0)->text(), plan.rows[row].caption);
        QCOMPARE(list->item(row, 1)->text(), plan.rows[row].altitudeText);
        QVERIFY(!list->item(row, 0)->icon().isNull());
    }
    // A stop of the simulator drops the plan and hides the panel again.
    m_planCommands->simStopped();
    QTRY_VERIFY(!m_window->flightPlanPanel()->isVisible());
    QCOMPARE(list->rowCount(), 0);
}

void TestMainWindow::chooseCommandOpensTheDialogInTheRememberedFolder()
{
    // PATHFP is written with native separators and a trailing slash, as a remembered folder would
    // be; the check below compares canonical paths, so separators and links do not matter.
    QVERIFY(flightplan::WriteIniString(m_paths.settingsFile, QStringLiteral("GENERAL"),
                                       QStringLiteral("PATHFP"),
                                       QDir::toNativeSeparators(m_plans + u'/'))
                .ok());
    planAction("Charger un plan de vol ...")->trigger();
    // Choosing the load entry asks for a flight save before the dialog is shown.
    QVERIFY(m_planCommands->flags().FlightSaveRequested);
    auto* dialog = m_window->findChild<QFileDialog*>(QStringLiteral("OpenDialog1"));
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Select MSFS2020 Flight Plan"));
    QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(m_plans).canonicalPath());
    // Three filters, with the combined one (*.pln and *.flt) picked; the second filter covers .flt
    // and the third covers .pln.
    QCOMPARE(dialog->nameFilters().size(), 3);
    QCOMPARE(dialog->selectedNameFilter(),
             QStringLiteral("Plans de vol compatibles MSFS2020 (*.pln *.flt)"));
    QVERIFY(dialog->nameFilters().at(1).contains(QStringLiteral("*.flt")));
    QVERIFY(dialog->nameFilters().at(2).contains(QStringLiteral("*.pln")));
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);

    dialog->selectFile(m_plans + QStringLiteral("/route.pln"));
    static_cast<QDialog*>(dialog)->accept(); // as the dialog's Open button does
    QTRY_VERIFY(m_window->flightPlanPanel()->isVisible());
    const QTableWidget* list = m_window->flightPlanPanel()->waypointList();
    QCOMPARE(list->rowCount(), m_table.size());
    // Each row caption starts with a space, so row 0 shows " " followed by the table's first
    // identifier.
    QCOMPARE(list->item(0, 0)->text(), QStringLiteral(" ") + m_table.first().ICAO);
}

void TestMainWindow::cancelledDialogLoadsNothing()
{
    planAction("Charger un plan de vol ...")->trigger();
    auto* dialog = m_window->findChild<QFileDialog*>(QStringLiteral("OpenDialog1"));
    QVERIFY(dialog);
    QPointer<QFileDialog> alive(dialog);
    // Rejecting deletes the dialog, which the QPointer shows by turning null. The flight save was
    // already asked for by the entry, yet the table stays empty and the panel hidden.
    dialog->reject();
    QTRY_VERIFY(alive.isNull()); // gone with its answer
    QVERIFY(m_planCommands->flags().FlightSaveRequested);
    QVERIFY(m_table.isEmpty());
    QVERIFY(!m_window->flightPlanPanel()->isVisible());
}

void TestMainWindow::rowsDrawnByTheirProgressImage()
{
    m_planCommands->loadDefaultFlightPlan();
    QTRY_VERIFY(m_window->flightPlanPanel()->isVisible());
    const QTableWidget* list = m_window->flightPlanPanel()->waypointList();
    QVERIFY(list->rowCount() >= 3);
    // Row 0 is marked as previous, row 1 as next and row 2 as after previous.
    m_planCommands->setRowImage(0, app::kRowImagePrevious);
    m_planCommands->setRowImage(1, app::kRowImageNext);
    m_planCommands->setRowImage(2, app::kRowImageAfterPrevious);
    const struct
    {
        int row;
        QColor text;
        bool bold;
        QColor background;
    } expected[] = {{0, QColor(255, 0, 0), true, QColor(69, 69, 69)},
                    {1, QColor(255, 255, 0), true, QColor(69, 69, 69)},
                    {2, QColor(0, 0, 0), false, QColor(210, 210, 255)}};
    for (const auto& e : expected) {
        for (int column = 0; column < 2; ++column) {
            const QTableWidgetItem* item = list->item(e.row, column);
            QCOMPARE(item->foreground().color(), e.text);
            QCOMPARE(item->background().color(), e.background);
            QCOMPARE(item->font().bold(), e.bold);
        }
    }
    // Each row shows its own picture.
    const QImage previous = list->item(0, 0)->icon().pixmap(16, 16).toImage();
    const QImage next = list->item(1, 0)->icon().pixmap(16, 16).toImage();
    QVERIFY(!previous.isNull() && !next.isNull());
    QVERIFY(previous != next);
}

void TestMainWindow::startupMessageInAModalBox()
{
    // With no message in the view, showStartupMessage makes no box.
    m_window->showStartupMessage();
    QVERIFY(!m_window->findChild<QMessageBox*>()); // none without a message
    // Setting the message alone brings up a named box that is window-modal and parented to the
    // window.
    m_view->setStartupMessage(QStringLiteral("La Database n'existe pas!"));
    auto* box = m_window->findChild<QMessageBox*>(QStringLiteral("StartupMessage"));
    QVERIFY(box);
    QTRY_VERIFY(box->isVisible());
    QCOMPARE(box->text(), QStringLiteral("La Database n'existe pas!"));
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(box->parentWidget(), m_window.get());
    // A second call while the box is open must not make another one.
    m_window->showStartupMessage(); // one box at a time
    QCOMPARE(m_window->findChildren<QMessageBox*>().size(), 1);
    QPointer<QMessageBox> alive(box);
    // Accepting deletes the box, as the QPointer shows when it turns null.
    box->accept();
    QTRY_VERIFY(alive.isNull());
}

void TestMainWindow::closingReachesTheCoreOnce()
{
    // The first close forwards "closing"; after the window is shown and closed again, the list
    // must still hold that single entry.
    QVERIFY(m_window->close());
    QCOMPARE(m_commands->calls, QStringList{QStringLiteral("closing")});
    m_window->show();
    QVERIFY(m_window->close());
    QCOMPARE(m_commands->calls, QStringList{QStringLiteral("closing")});
}

// QTEST_MAIN creates the application object and runs every private slot; the moc include is needed
// because the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"

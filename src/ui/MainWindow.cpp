/*
 * Assembles the main window: a top bar over a row of the journal panel and the flight-plan panel,
 * both hidden at first, and a stretching map area holding the map and the options panel. Below
 * them sits a status bar of labels with a journal toggle. ViewState::changed drives showPart,
 * which redraws one part at a time, while options and menu picks go to WindowCommands and
 * FlightPlanCommands. The attach methods wire optional services after construction, and dialogs
 * open without blocking and answer through signals, so the map keeps updating. The message
 * counter's panel is redrawn at a fixed pace instead of on every change.
 */
#include "skelvane/ui/MainWindow.h"

#include "PanelStyle.h"
#include "skelvane/app/FlightPlanCommands.h"
#include "skelvane/app/MapExtras.h"
#include "skelvane/app/SimbriefLoader.h"
#include "skelvane/app/WebAccess.h"
#include "skelvane/ui/FlightPlanPanel.h"
#include "skelvane/ui/JournalPanel.h"
#include "skelvane/ui/MapWidget.h"
#include "skelvane/ui/OptionsPanel.h"
#include "skelvane/ui/SimbriefIdentityDialog.h"
#include "skelvane/ui/TopBar.h"
#include "skelvane/ui/WebAddressDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace skelvane::ui {

namespace {

constexpr int kDefaultFontPixels = 11;
// The status panel of the message counter, and how often at most it is redrawn.
constexpr std::size_t kCounterPanel = 1;
constexpr int kCounterPaceMs = 1000;

// The map's panel: the map fills it and the options panel stays at its lower right corner
// whatever the window's size.
class MapArea : public QWidget
{
public:
    explicit MapArea(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("Panel3"));
    }

    // Positions the parts at once, so they are right even before the first resize event.
    void setParts(QWidget* map, QWidget* corner)
    {
        m_map = map;
        m_corner = corner;
        placeParts();
    }

protected:
    void resizeEvent(QResizeEvent*) override { placeParts(); }

private:
    // The map covers the whole area. The corner widget is pinned bottom right, for example at
    // (800, 550) for a 200 by 150 panel in a 1000 by 700 area, and raise keeps it above the map.
    void placeParts()
    {
        if (m_map) {
            m_map->setGeometry(rect());
        }
        if (m_corner) {
            m_corner->move(width() - m_corner->width(), height() - m_corner->height());
            m_corner->raise();
        }
    }

    QWidget* m_map = nullptr;
    QWidget* m_corner = nullptr;
};

// Keeps catalogue order, so combo index i stands for catalogue[i]; the tooltips and
// selectTileSource rely on this.
QStringList tileEntries(const QList<map::TileSource>& catalogue)
{
    QStringList entries;
    for (const map::TileSource& source : catalogue) {
        entries << source.entry;
    }
    return entries;
}

} // namespace

MainWindow::MainWindow(app::ViewState& view, app::WindowCommands& commands, map::Map& map,
                       map::TileLayer* tiles, map::TileEndpoints endpoints,
                       core::MarkerHandle ownMarker, QWidget* parent)
    : QMainWindow(parent)
    , m_view(view)
    , m_commands(commands)
{
    setObjectName(QStringLiteral("F_MainWindows"));
    setFont(windowFont(kDefaultFontPixels));
    // The catalogue must be read before the endpoints are moved into the MapWidget below.
    const QList<map::TileSource> catalogue = map::tileSourceCatalogue(endpoints);

    auto* client = new QWidget(this);
    auto* column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_topBar = new TopBar(client);
    column->addWidget(m_topBar);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    column->addLayout(row, 1);

    m_journalPanel = new JournalPanel(client);
    // The journal panel appears only through the journal toggle; the plan panel appears through
    // showFlightPlan, from panelVisible.
    m_journalPanel->hide();
    row->addWidget(m_journalPanel);
    m_planPanel = new FlightPlanPanel(client);
    m_planPanel->hide();
    row->addWidget(m_planPanel);

    auto* area = new MapArea(client);
    m_mapArea = area;
    // Stretch 1 gives the map area all width left over by the side panels.
    row->addWidget(area, 1);
    m_mapWidget = new MapWidget(map, tiles, std::move(endpoints), area);
    m_mapWidget->renderer().setOwnMarker(ownMarker);
    // The hidden panel inside the map with its list of four entries.
    auto* hiddenPanel = new QWidget(area);
    hiddenPanel->setObjectName(QStringLiteral("Panel5"));
    m_select = new QComboBox(hiddenPanel);
    m_select->setObjectName(QStringLiteral("cbSelect"));
    m_select->addItems({QStringLiteral("none"), QStringLiteral("Alpha"), QStringLiteral("Beta"),
                        QStringLiteral("Gamma")});
    hiddenPanel->hide();
    m_options = new OptionsPanel(tileEntries(catalogue), area);
    // An entry that cannot serve (HERE without its key) stays in the list and says why.
    for (int i = 0; i < catalogue.size(); ++i) {
        m_options->tileSources()->setItemData(i, catalogue[i].unavailableReason, Qt::ToolTipRole);
    }
    // Called after both children exist, so the first placement uses their real sizes.
    area->setParts(m_mapWidget, m_options);
    setCentralWidget(client);

    // The status labels and the journal toggle must exist before the showPart(Status) call below
    // fills them; the toggle also needs the journal panel created above.
    buildStatusBar();
    connectOptions();
    connectPlanMenu();

    connect(&m_view, &app::ViewState::changed, this, &MainWindow::showPart);
    connect(&m_view, &app::ViewState::journalLineInserted, m_journalPanel,
            &JournalPanel::insertLine);
    connect(&m_view, &app::ViewState::journalCleared, m_journalPanel, &JournalPanel::clearLines);
    connect(m_journalPanel, &JournalPanel::saveDiagnosticRequested, this,
            [this] { m_commands.saveDiagnostic(); });
    connect(&m_commands.flightPlanCommands(), &app::FlightPlanCommands::viewChanged, this,
            &MainWindow::showFlightPlan);
    connect(m_mapWidget, &MapWidget::mapMousePressed, this,
            [this](Qt::MouseButton, double, double) { m_commands.mapPressed(); });

    // Initial fill of every part that has state at start. Startup waits until the window is
    // visible, Landing belongs to LogbookFeatures, and the journal is filled by showJournal just
    // after.
    for (const auto part : {app::ViewState::Part::Caption, app::ViewState::Part::TopBar,
                            app::ViewState::Part::Status, app::ViewState::Part::Mission,
                            app::ViewState::Part::Distances, app::ViewState::Part::Options}) {
        showPart(part);
    }
    m_journalPanel->showJournal(m_view);
    showFlightPlan();

    resize(kClientSize);
    move(0, 0);
}

MainWindow::~MainWindow() = default;

// showOptions copies the extras' options onto the three actions, with their signals blocked, so
// reflecting a state does not send it back through the toggled connections. It gives the renderer
// the trail only while flownTrail is on. It runs once now and again on each optionsChanged, and
// each changed repaints the map.
void MainWindow::attachMapExtras(app::MapExtras& extras, const core::Clock& clock)
{
    map::Renderer& renderer = m_mapWidget->renderer();
    renderer.setMotion(&extras.motion(), &clock);
    renderer.setTcasLabels(&extras.tcas());
    QAction* smooth = m_options->smoothMotionAction();
    QAction* tcas = m_options->tcasLabelsAction();
    QAction* trail = m_options->flownTrailAction();
    const auto showOptions = [&extras, &renderer, smooth, tcas, trail] {
        const QSignalBlocker quietSmooth(smooth);
        const QSignalBlocker quietTcas(tcas);
        const QSignalBlocker quietTrail(trail);
        smooth->setChecked(extras.options().smoothMotion);
        tcas->setChecked(extras.options().tcasLabels);
        trail->setChecked(extras.options().flownTrail);
        renderer.setTrail(extras.options().flownTrail ? &extras.trail() : nullptr);
    };
    showOptions();
    connect(smooth, &QAction::toggled, &extras, &app::MapExtras::setSmoothMotion);
    connect(tcas, &QAction::toggled, &extras, &app::MapExtras::setTcasLabels);
    connect(trail, &QAction::toggled, &extras, &app::MapExtras::setFlownTrail);
    connect(&extras, &app::MapExtras::optionsChanged, this, showOptions);
    connect(&extras, &app::MapExtras::changed, m_mapWidget, qOverload<>(&QWidget::update));
    m_mapWidget->update();
}

void MainWindow::attachWebAccess(app::WebAccess* access)
{
    // A null access leaves the web actions as the options panel made them.
    if (!access) {
        return;
    }
    QAction* running = m_options->webViewAction();
    QAction* address = m_options->webAddressAction();
    QAction* newKey = m_options->webNewKeyAction();
    // All three are enabled and their tooltips cleared; then only the address and new-key actions
    // get new ones.
    for (QAction* action : {running, address, newKey}) {
        action->setEnabled(true);
        action->setToolTip(QString());
    }
    address->setToolTip(QStringLiteral("L'adresse à ouvrir dans un navigateur, et son QR code"));
    newKey->setToolTip(QStringLiteral(
        "Une nouvelle clé d'accès : tous les appareils qui avaient l'ancienne sont refusés"));
    // The blocker keeps a running state shown from the service from calling setRunning back on it.
    const auto showState = [access, running] {
        const QSignalBlocker quiet(running);
        running->setChecked(access->isRunning());
    };
    showState();
    connect(running, &QAction::toggled, access, &app::WebAccess::setRunning);
    connect(access, &app::WebAccess::changed, this, showState);
    connect(newKey, &QAction::triggered, access, &app::WebAccess::renewKey);
    connect(address, &QAction::triggered, this, [this, access] {
        // One dialog is created on first use and then shown again on each later trigger.
        if (!m_webAddressDialog) {
            m_webAddressDialog = new WebAddressDialog(*access, this);
        }
        // Modeless: the map goes on behind it.
        m_webAddressDialog->show();
        m_webAddressDialog->raise();
        m_webAddressDialog->activateWindow();
    });
}

SimbriefIdentityDialog* MainWindow::simbriefIdentityDialog() const
{
    return m_simbriefIdentity;
}

QMessageBox* MainWindow::simbriefMessage() const
{
    return m_simbriefMessage;
}

void MainWindow::attachSimbrief(app::SimbriefLoader& loader)
{
    QAction* action = m_options->simbriefPlanAction();
    action->setEnabled(true);
    connect(action, &QAction::triggered, this, [this, &loader] {
        // The trigger is ignored while a load runs or the identity dialog is already open, so a
        // double click starts one request.
        if (loader.isBusy() || m_simbriefIdentity) {
            return;
        }
        if (!loader.needsIdentity()) {
            loader.loadLatest();
            return;
        }
        // Window-modal and answered by a signal: the map goes on while the pilot types.
        m_simbriefIdentity =
            new SimbriefIdentityDialog(loader.settings().pilotId, loader.settings().username, this);
        m_simbriefIdentity->setAttribute(Qt::WA_DeleteOnClose);
        SimbriefIdentityDialog* dialog = m_simbriefIdentity;
        connect(dialog, &QDialog::accepted, &loader, [dialog, &loader] {
            // The dialog lets only usable entries through.
            if (loader.setIdentity(dialog->pilotId(), dialog->username()).isEmpty()) {
                loader.loadLatest();
            }
        });
        dialog->open();
    });
    // An outcome with no message shows nothing. While a message box is open it is reused: only its
    // icon and text change, with the warning icon when nothing was loaded.
    connect(&loader, &app::SimbriefLoader::finished, this,
            [this](const app::SimbriefOutcome& outcome) {
                if (outcome.message.isEmpty()) {
                    return;
                }
                if (!m_simbriefMessage) {
                    m_simbriefMessage = new QMessageBox(this);
                    m_simbriefMessage->setObjectName(QStringLiteral("SimbriefMessage"));
                    m_simbriefMessage->setWindowTitle(QStringLiteral("Plan SimBrief"));
                    m_simbriefMessage->setAttribute(Qt::WA_DeleteOnClose);
                    m_simbriefMessage->setTextFormat(Qt::PlainText);
                }
                m_simbriefMessage->setIcon(outcome.loaded ? QMessageBox::Information
                                                          : QMessageBox::Warning);
                m_simbriefMessage->setText(outcome.message);
                m_simbriefMessage->open();
            });
}

// Makes one label per m_status slot. Labels that have a width in kStatusPanelWidths keep it; any
// label past the end of that list stretches. For example, with three widths and four slots, panel
// 3 takes the rest of the bar.
void MainWindow::buildStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(false);
    bar->setFixedHeight(kStatusBarHeight);
    for (std::size_t i = 0; i < m_status.size(); ++i) {
        auto* panel = new QLabel(bar);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setTextFormat(Qt::PlainText);
        if (i < kStatusPanelWidths.size()) {
            panel->setFixedWidth(kStatusPanelWidths[i]);
            bar->addWidget(panel);
        } else {
            bar->addWidget(panel, 1); // the journal exchange: the rest of the bar
        }
        m_status[i] = panel;
    }
    // Single shot and started only when idle, so the counter panel changes at most once per
    // second. It reads the text at timeout, so it shows the latest value and not the one that
    // started the timer.
    m_counterTimer.setSingleShot(true);
    m_counterTimer.setInterval(kCounterPaceMs);
    connect(&m_counterTimer, &QTimer::timeout, this,
            [this] { m_status[kCounterPanel]->setText(m_view.statusPanel(kCounterPanel)); });

    // Beyond the layout: the journal panel holds the connection messages, which are what a
    // user needs when something does not work, so a key and a small button show it.
    m_journalToggle = new QAction(tr("Journal"), this);
    m_journalToggle->setObjectName(QStringLiteral("JournalToggle"));
    m_journalToggle->setCheckable(true);
    m_journalToggle->setShortcut(kJournalShortcut);
    m_journalToggle->setShortcutContext(Qt::WindowShortcut);
    m_journalToggle->setToolTip(QStringLiteral("Afficher ou masquer le journal (%1)")
                                    .arg(kJournalShortcut.toString(QKeySequence::NativeText)));
    addAction(m_journalToggle);
    // Checking the action shows the panel and unchecking hides it; the shortcut and the status-bar
    // button share this one action.
    connect(m_journalToggle, &QAction::toggled, m_journalPanel, &QWidget::setVisible);
    m_journalButton = new QToolButton(bar);
    m_journalButton->setObjectName(QStringLiteral("JournalButton"));
    m_journalButton->setDefaultAction(m_journalToggle);
    m_journalButton->setAutoRaise(true);
    m_journalButton->setFixedHeight(kStatusBarHeight - 2);
    // A permanent widget sits at the right end of the bar, after the panels.
    bar->addPermanentWidget(m_journalButton);
}

void MainWindow::connectOptions()
{
    app::WindowCommands& commands = m_commands;
    // clicked fires only for user clicks, not for setChecked, so showOptions filling the boxes
    // from the view state sends nothing back.
    connect(m_options->centerMap(), &QCheckBox::clicked, this,
            [&commands](bool on) { commands.setCenterOnAircraft(on); });
    connect(m_options->airportShow(), &QCheckBox::clicked, this,
            [&commands](bool on) { commands.setAirportShow(on); });
    connect(m_options->trafficShow(), &QCheckBox::clicked, this,
            [&commands](bool on) { commands.setTrafficShow(on); });
    connect(m_options->descriptions(), &QCheckBox::clicked, this,
            [&commands](bool on) { commands.setDescriptions(on); });
    // Only the user's picks: a selection the view state makes is not sent back.
    connect(m_options->tileSources(), &QComboBox::activated, this,
            [&commands](int index) { commands.selectTileSource(index); });
    connect(m_select, &QComboBox::activated, this,
            [&commands](int index) { commands.setSelectIndex(index); });
}

void MainWindow::connectPlanMenu()
{
    app::FlightPlanCommands& plans = m_commands.flightPlanCommands();
    connect(m_options->chooseFlightPlanAction(), &QAction::triggered, this,
            &MainWindow::chooseFlightPlan);
    connect(m_options->defaultFlightPlanAction(), &QAction::triggered, &plans,
            &app::FlightPlanCommands::loadDefaultFlightPlan);
    connect(m_options->gpsFlightPlanAction(), &QAction::triggered, &plans,
            &app::FlightPlanCommands::loadGpsFlightPlan);
}

// Builds the file dialog from the request the plan commands return, with the first filter
// preselected when there is one. The finished handler always calls flightPlanChosen, passing an
// empty path on cancel or no file, so the plan commands hear back every time.
void MainWindow::chooseFlightPlan()
{
    app::FlightPlanCommands& plans = m_commands.flightPlanCommands();
    const app::PlanDialogRequest request = plans.chooseFlightPlan();
    // Window-modal and answered by a signal: the map and the simulator link keep running while
    // the user picks a file.
    auto* dialog = new QFileDialog(this, request.title, request.initialFolder);
    dialog->setObjectName(QStringLiteral("OpenDialog1"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(request.filters);
    if (!request.filters.isEmpty()) {
        dialog->selectNameFilter(request.filters.first());
    }
    // The plans object is the receiver, so the answer is dropped if it is destroyed first.
    connect(dialog, &QFileDialog::finished, &plans, [dialog, &plans](int result) {
        const QStringList files = dialog->selectedFiles();
        plans.flightPlanChosen(result == QDialog::Accepted && !files.isEmpty() ? files.first()
                                                                               : QString());
    });
    dialog->open();
}

void MainWindow::showStartupMessage()
{
    const QString& message = m_view.startupMessage();
    // Nothing is shown when there is no message or a box is already open.
    if (message.isEmpty() || m_startupBox) {
        return;
    }
    m_startupBox =
        new QMessageBox(QMessageBox::Warning, windowTitle(), message, QMessageBox::Ok, this);
    m_startupBox->setObjectName(QStringLiteral("StartupMessage"));
    m_startupBox->setAttribute(Qt::WA_DeleteOnClose);
    m_startupBox->open();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The status panels keep the height the status bar gave them. A label whose size may
    // change asks its parent for a new layout at every new text, and the status bar answers
    // that by repainting itself whole: the message counter did it five times a second.
    for (QLabel* panel : m_status) {
        if (panel->minimumHeight() != panel->maximumHeight()) {
            panel->setFixedHeight(panel->height());
        }
    }
}

// m_closed makes closing() run once even if the window gets several close events; every close is
// accepted.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!m_closed) {
        m_closed = true;
        m_commands.closing();
    }
    event->accept();
}

void MainWindow::showPart(app::ViewState::Part part)
{
    using Part = app::ViewState::Part;
    switch (part) {
    case Part::Caption:
        setWindowTitle(m_view.caption());
        break;
    case Part::TopBar:
        m_topBar->showTexts(m_view);
        break;
    case Part::Status:
        showStatus();
        break;
    case Part::Journal:
        break; // line by line, through journalLineInserted and journalCleared
    case Part::Mission:
        m_journalPanel->showMission(m_view);
        break;
    case Part::Distances:
        m_planPanel->showDistances(m_view);
        break;
    case Part::Options:
        m_options->showOptions(m_view);
        m_select->setCurrentIndex(m_view.selectIndex());
        break;
    case Part::Startup:
        // A startup message that arrives before the window is visible is not shown from here.
        if (isVisible()) {
            showStartupMessage();
        }
        break;
    case Part::Landing:
        break; // drawn over the map by the flight log's features (LogbookFeatures)
    }
}

// The other panels are set at once. The counter waits for the timer. For example, thirty changes
// in one second start the timer once, and the panel shows the value from the end of that second.
void MainWindow::showStatus()
{
    // The message counter changes with every read of the simulator's socket, tens of times a
    // second, and each new text lays out and repaints the whole status bar: it is shown at a
    // steady pace instead, the other panels at once.
    for (std::size_t i = 0; i < m_status.size(); ++i) {
        if (i != kCounterPanel) {
            m_status[i]->setText(m_view.statusPanel(static_cast<int>(i)));
        }
    }
    if (!m_counterTimer.isActive()) {
        m_counterTimer.start();
    }
}

void MainWindow::showFlightPlan()
{
    const app::FlightPlanView& plan = m_commands.flightPlanCommands().view();
    m_planPanel->showPlan(plan);
    // Visibility comes from the plan view, so the panel appears and hides as the plan commands
    // decide.
    m_planPanel->setVisible(plan.panelVisible);
}

} // namespace skelvane::ui

#pragma once
// The program's one window: the top bar, the hidden journal panel, the flight plan panel, the
// map with the options panel over its lower right corner, and the status bar. It shows the
// application core's view state and forwards the user's actions to the core; it decides
// nothing itself. UI thread; owns its widgets, not the core, the map model or the tiles.

#include "skelvane/app/ViewState.h"
#include "skelvane/core/Handles.h"
#include "skelvane/map/TileSources.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <array>

class QAction;
class QComboBox;
class QLabel;
class QMessageBox;
class QToolButton;

namespace skelvane::app {
class MapExtras;
class SimbriefLoader;
class WebAccess;
} // namespace skelvane::app
namespace skelvane::core {
class Clock;
}
namespace skelvane::map {
class Map;
class TileLayer;
} // namespace skelvane::map

namespace skelvane::ui {

class FlightPlanPanel;
class JournalPanel;
class MapWidget;
class OptionsPanel;
class SimbriefIdentityDialog;
class TopBar;
class WebAddressDialog;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr QSize kClientSize{1354, 824};
    static constexpr int kStatusBarHeight = 19;
    static constexpr std::array<int, 3> kStatusPanelWidths{80, 80, 50};
    // Shows or hides the journal panel.
    static inline const QKeySequence kJournalShortcut{Qt::CTRL | Qt::Key_J};

    // Everything given outlives the window. `tiles` may be null (no background but the offline
    // one the renderer draws).
    MainWindow(app::ViewState& view, app::WindowCommands& commands, map::Map& map,
               map::TileLayer* tiles, map::TileEndpoints endpoints, core::MarkerHandle ownMarker,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    TopBar* topBar() const { return m_topBar; }
    JournalPanel* journalPanel() const { return m_journalPanel; }
    FlightPlanPanel* flightPlanPanel() const { return m_planPanel; }
    MapWidget* mapWidget() const { return m_mapWidget; }
    QWidget* mapArea() const { return m_mapArea; }
    OptionsPanel* optionsPanel() const { return m_options; }
    QLabel* statusPanel(int panel) const { return m_status.at(static_cast<std::size_t>(panel)); }
    QAction* journalToggle() const { return m_journalToggle; }

    // Shows the core's start-up message, if it has one, in a box modal to the window (which
    // gets no input until the box is closed), without running an event loop of its own.
    void showStartupMessage();

    // Smooth motion, the flown trail and the TCAS labels on the map, their options in the plan
    // picture's menu. Both outlive the window.
    void attachMapExtras(app::MapExtras& extras, const core::Clock& clock);

    // The web view's entries of the same menu: its tick follows `access`, the address entry
    // opens the address window. Null (a build without a web view): they stay disabled.
    // `access` outlives the window.
    void attachWebAccess(app::WebAccess* access);
    // The address window, once the address entry has opened it (null before).
    WebAddressDialog* webAddressDialog() const { return m_webAddressDialog; }

    // "Charger mon dernier plan SimBrief" in the plan menu: asks for the pilot's identity when
    // the loader needs it, then fetches; a failure or a warning is shown in a box that does not
    // hold the window. `loader` outlives the window.
    void attachSimbrief(app::SimbriefLoader& loader);
    // The identity window while it is open, and the box of the last outcome (null otherwise).
    SimbriefIdentityDialog* simbriefIdentityDialog() const;
    QMessageBox* simbriefMessage() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildStatusBar();
    void connectOptions();
    void connectPlanMenu();
    void chooseFlightPlan();
    void showPart(app::ViewState::Part part);
    void showStatus();
    void showFlightPlan();

    app::ViewState& m_view;
    app::WindowCommands& m_commands;
    TopBar* m_topBar;
    JournalPanel* m_journalPanel;
    FlightPlanPanel* m_planPanel;
    QWidget* m_mapArea;
    MapWidget* m_mapWidget;
    OptionsPanel* m_options;
    QComboBox* m_select; // the hidden list inside the map
    std::array<QLabel*, app::ViewState::kStatusPanels> m_status{};
    QTimer m_counterTimer; // paces the message counter's panel
    QAction* m_journalToggle;
    QToolButton* m_journalButton = nullptr;
    QPointer<QMessageBox> m_startupBox; // while open
    WebAddressDialog* m_webAddressDialog = nullptr;
    // Cleared by QPointer when the box closes (they delete themselves on close); a
    // destroyed() handler would run while this window is already half torn down.
    QPointer<SimbriefIdentityDialog> m_simbriefIdentity; // while open
    QPointer<QMessageBox> m_simbriefMessage;             // while open
    bool m_closed = false;
};

} // namespace skelvane::ui

#pragma once
// The black options panel over the map's lower right corner: the "MAP STYLE" list, the four
// check boxes and the small picture whose context menu holds the flight plan commands. Shows
// the view state's options; the window connects the controls to the application core.
// UI thread; owns its widgets and the menu.

#include "skelvane/app/ViewState.h"

#include <QFrame>
#include <QStringList>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;

namespace skelvane::ui {

class OptionsPanel : public QFrame
{
    Q_OBJECT
public:
    static constexpr QSize kSize{182, 144};
    static constexpr QSize kPlanIconSize{16, 19};

    // `tileEntries`: the texts of the "MAP STYLE" entries, in list order.
    explicit OptionsPanel(const QStringList& tileEntries, QWidget* parent = nullptr);

    QComboBox* tileSources() const { return m_tileSources; }
    QCheckBox* centerMap() const { return m_centerMap; }
    QCheckBox* airportShow() const { return m_airportShow; }
    QCheckBox* trafficShow() const { return m_trafficShow; }
    QCheckBox* descriptions() const { return m_descriptions; }
    QLabel* planIcon() const { return m_planIcon; }
    QMenu* planMenu() const { return m_planMenu; }
    QAction* chooseFlightPlanAction() const { return m_choose; }
    QAction* defaultFlightPlanAction() const { return m_default; }
    QAction* gpsFlightPlanAction() const { return m_gps; }
    // "Charger mon dernier plan SimBrief", enabled once the window has the loader.
    QAction* simbriefPlanAction() const { return m_simbrief; }
    // Checkable entries of the same menu, below the plan commands: the map display options.
    QAction* smoothMotionAction() const { return m_smoothMotion; }
    QAction* tcasLabelsAction() const { return m_tcasLabels; }
    QAction* flownTrailAction() const { return m_flownTrail; }
    // Last, the web view: "Vue web (tablette)" (checkable), its address and QR code, a new key.
    // Disabled, with a tooltip saying why, until the window attaches a web view.
    QAction* webViewAction() const { return m_webView; }
    QAction* webAddressAction() const { return m_webAddress; }
    QAction* webNewKeyAction() const { return m_webNewKey; }

    // Ticks and selections as the view state has them, without reporting them back as clicks.
    void showOptions(const app::ViewState& view);

private:
    QCheckBox* addCheckBox(const QString& objectName, const QString& caption, int y);

    QComboBox* m_tileSources;
    QCheckBox* m_centerMap;
    QCheckBox* m_airportShow;
    QCheckBox* m_trafficShow;
    QCheckBox* m_descriptions;
    QLabel* m_planIcon;
    QMenu* m_planMenu;
    QAction* m_choose;
    QAction* m_default;
    QAction* m_gps;
    QAction* m_simbrief;
    QAction* m_smoothMotion;
    QAction* m_tcasLabels;
    QAction* m_flownTrail;
    QAction* m_webView;
    QAction* m_webAddress;
    QAction* m_webNewKey;
};

} // namespace skelvane::ui

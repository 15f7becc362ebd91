/*
 * Builds a fixed-size black panel of map options with absolute geometry. It holds a map style
 * caption with a tile source combo box, four check boxes, and a small picture whose context menu
 * gathers the flight plan entries, display toggles and web view entries. The constructor builds
 * everything: the combo starts with nothing chosen, three boxes ticked, and the loader and web
 * entries disabled. showOptions copies a ViewState into the boxes and the combo with their signals
 * blocked, so showing a state is not emitted back as a user change. No menu action is connected to
 * a slot in this file.
 */
#include "skelvane/ui/OptionsPanel.h"

#include "PanelStyle.h"
#include "skelvane/app/FlightPlanCommands.h"
#include "skelvane/app/MapExtras.h"
#include "skelvane/app/SimbriefLoader.h"
#include "skelvane/app/WebAccess.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QSignalBlocker>

// Q_INIT_RESOURCE has to be called outside any namespace, hence this file-level helper; it
// registers the resources named window, which hold the plan menu picture loaded below.
static void initWindowResource()
{
    Q_INIT_RESOURCE(window);
}

namespace skelvane::ui {

namespace {

// Gap between the panel's left and right edges and its full-width children.
constexpr int kMargin = 6;
constexpr int kTextPixels = 11;
// Check box rows are placed 19 pixels apart from y 45 (45, 64, 83, 102), so they touch without
// overlapping.
constexpr int kRowHeight = 19;

} // namespace

OptionsPanel::OptionsPanel(const QStringList& tileEntries, QWidget* parent)
    : QFrame(parent)
{
    // Must run before the picture is loaded from the :/skelvane/window/ resource path.
    initWindowResource();
    setObjectName(QStringLiteral("Panel6"));
    setFixedSize(kSize);
    detail::paintBackground(this, Qt::black);
    // Width left for full-width children once a margin is taken off each side.
    const int inner = kSize.width() - 2 * kMargin;

    QLabel* caption =
        detail::makeLabel(QStringLiteral("MapStyleCaption"), QStringLiteral("MAP STYLE"),
                          QColor(255, 255, 0), Qt::black, kTextPixels, true, this);
    caption->setGeometry(kMargin, 4, inner, 14);

    m_tileSources = new QComboBox(this);
    m_tileSources->setObjectName(QStringLiteral("tileserver"));
    m_tileSources->setEditable(false);
    m_tileSources->addItems(tileEntries);
    // No source is shown as chosen until showOptions sets the view's index.
    m_tileSources->setCurrentIndex(-1);
    m_tileSources->setFont(windowFont(kTextPixels));
    m_tileSources->setGeometry(kMargin, 20, inner, 21);

    // The first row starts at y 45, just below the combo box, which spans y 20 to 41.
    m_centerMap = addCheckBox(QStringLiteral("CheckBox1"), QStringLiteral("CENTER MAP"), 45);
    m_airportShow = addCheckBox(QStringLiteral("ChkAirport"), QStringLiteral("AIRPORT SHOW"), 64);
    m_trafficShow = addCheckBox(QStringLiteral("ChkTraffic"), QStringLiteral("TRAFFIC SHOW"), 83);
    m_descriptions = addCheckBox(QStringLiteral("ChkLabel"), QStringLiteral("DESCRIPTIONS"), 102);
    // Centre map, airports and traffic start ticked and descriptions unticked, until showOptions
    // overwrites them.
    m_centerMap->setChecked(true);
    m_airportShow->setChecked(true);
    m_trafficShow->setChecked(true);

    m_planIcon = new QLabel(this);
    m_planIcon->setObjectName(QStringLiteral("Image1"));
    m_planIcon->setFixedSize(kPlanIconSize);
    m_planIcon->setPixmap(
        QIcon(QStringLiteral(":/skelvane/window/plan-menu.png")).pixmap(kPlanIconSize));
    m_planIcon->setToolTip(QString::fromLatin1(app::kPlanMenuIconHint));
    // Bottom-right corner: kMargin from the right edge and 4 pixels from the bottom.
    m_planIcon->move(kSize.width() - kMargin - kPlanIconSize.width(),
                     kSize.height() - 4 - kPlanIconSize.height());

    // The picture has no click of its own: its context menu is the plan menu. The menu pops up
    // rather than running its own event loop.
    m_planMenu = new QMenu(this);
    m_planMenu->setObjectName(QStringLiteral("PopupMenu1"));
    m_choose = m_planMenu->addAction(QString::fromUtf8(app::kMenuChooseFlightPlan));
    m_planMenu->addSeparator();
    m_default = m_planMenu->addAction(QString::fromUtf8(app::kMenuDefaultFlightPlan));
    m_gps = m_planMenu->addAction(QString::fromUtf8(app::kMenuGpsFlightPlan));
    // Disabled, as the web view's entries are, until the window is given the loader.
    m_simbrief = m_planMenu->addAction(QString::fromUtf8(app::kMenuSimbriefPlan));
    m_simbrief->setObjectName(QStringLiteral("SimbriefPlan"));
    m_simbrief->setEnabled(false);
    // The panel's size and boxes are fixed; the display options live in this menu instead.
    m_planMenu->addSeparator();
    m_smoothMotion = m_planMenu->addAction(QString::fromUtf8(app::kMenuSmoothMotion));
    m_smoothMotion->setObjectName(QStringLiteral("SmoothMotion"));
    m_smoothMotion->setCheckable(true);
    // Each toggle starts from a default-constructed MapDisplayOptions, so the menu matches those
    // defaults until it is changed.
    m_smoothMotion->setChecked(app::MapDisplayOptions().smoothMotion);
    m_tcasLabels = m_planMenu->addAction(QString::fromUtf8(app::kMenuTcasLabels));
    m_tcasLabels->setObjectName(QStringLiteral("TcasLabels"));
    m_tcasLabels->setCheckable(true);
    m_tcasLabels->setChecked(app::MapDisplayOptions().tcasLabels);
    m_flownTrail = m_planMenu->addAction(QString::fromUtf8(app::kMenuFlownTrail));
    m_flownTrail->setObjectName(QStringLiteral("FlownTrail"));
    m_flownTrail->setCheckable(true);
    m_flownTrail->setChecked(app::MapDisplayOptions().flownTrail);
    // The web view: off, and the three entries disabled, until the window is given one.
    m_planMenu->addSeparator();
    // QMenu hides action tooltips unless told otherwise; this lets the disabled web entries
    // explain why they are disabled.
    m_planMenu->setToolTipsVisible(true);
    m_webView = m_planMenu->addAction(QString::fromUtf8(app::kMenuWebView));
    m_webView->setObjectName(QStringLiteral("WebView"));
    m_webView->setCheckable(true);
    m_webAddress = m_planMenu->addAction(QString::fromUtf8(app::kMenuWebAddress));
    m_webAddress->setObjectName(QStringLiteral("WebAddress"));
    m_webNewKey = m_planMenu->addAction(QString::fromUtf8(app::kMenuWebNewKey));
    m_webNewKey->setObjectName(QStringLiteral("WebNewKey"));
    for (QAction* action : {m_webView, m_webAddress, m_webNewKey}) {
        action->setEnabled(false);
        action->setToolTip(QString::fromUtf8(app::kWebViewMissingHint));
    }
    // With CustomContextMenu, a context request emits customContextMenuRequested with a point in
    // the picture's own coordinates, hence the mapToGlobal before popup.
    m_planIcon->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_planIcon, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { m_planMenu->popup(m_planIcon->mapToGlobal(at)); });
}

// Places a box 140 pixels wide and kRowHeight high at the left margin; the caller chooses y, so
// rows must be spaced by hand.
QCheckBox* OptionsPanel::addCheckBox(const QString& objectName, const QString& caption, int y)
{
    auto* box = new QCheckBox(caption, this);
    box->setObjectName(objectName);
    box->setFont(windowFont(kTextPixels));
    detail::setTextColor(box, Qt::white);
    box->setGeometry(kMargin, y, 140, kRowHeight);
    return box;
}

void OptionsPanel::showOptions(const app::ViewState& view)
{
    const struct
    {
        QCheckBox* box;
        bool ticked;
    } boxes[] = {{m_centerMap, view.centerOnAircraft()},
                 {m_airportShow, view.airportShow()},
                 {m_trafficShow, view.trafficShow()},
                 {m_descriptions, view.descriptions()}};
    for (const auto& entry : boxes) {
        // The blocker lasts one loop turn, so only the box being set is silenced at a time.
        const QSignalBlocker quiet(entry.box);
        entry.box->setChecked(entry.ticked);
    }
    const QSignalBlocker quiet(m_tileSources);
    // Blocked too, so that a programmatic index change does not emit currentIndexChanged; an index
    // of -1 shows no source chosen.
    m_tileSources->setCurrentIndex(view.tileSourceIndex());
}

} // namespace skelvane::ui

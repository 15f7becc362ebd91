/*
 * Two objects work together here. TrafficDock is a dock with a searchable, sortable table of
 * traffic and a Follow button: selecting a row centres the map on that aircraft once, or follows
 * it when Follow is checked, and the list's following changes are mirrored back into the button
 * with its signals blocked. TrafficFeatures installs the dock in the main window and places its
 * toggle button to the left of the options panel, moving it again when the map area is resized. It
 * also watches presses and releases on the map widget, so that a short left click inspects the
 * topmost marker under it or closes the inspector.
 */
#include "skelvane/ui/TrafficDock.h"

#include "skelvane/app/MarkerDetails.h"
#include "skelvane/app/TrafficList.h"
#include "skelvane/map/Map.h"
#include "skelvane/ui/DockToggle.h"
#include "skelvane/ui/MainWindow.h"
#include "skelvane/ui/MapWidget.h"
#include "skelvane/ui/MarkerDetailsPanel.h"
#include "skelvane/ui/OptionsPanel.h"

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace skelvane::ui {

namespace {

// Width given to installDock for the dock.
constexpr int kDockWidth = 640;
constexpr int kColumnWidth = 70;
// Wider column for the airline and flight text.
constexpr int kWideColumnWidth = 110;
constexpr int kDetailsMargin = 8;
// A press and release further apart than this are a drag of the map, not a click.
constexpr int kClickSlop = 4;

} // namespace

TrafficDock::TrafficDock(app::TrafficList& list, QWidget* parent)
    : QDockWidget(QStringLiteral("Trafic"), parent)
    , m_list(list)
{
    // The shared builder returns the dock's body, column layout, search field and table; the table
    // shows the list's sort and filter proxy.
    const DockList parts = makeDockList(*this, QStringLiteral("Traffic"),
                                        QStringLiteral("Rechercher : indicatif, compagnie, modèle"),
                                        &m_list.sorted(), kColumnWidth);
    QWidget* body = parts.body;
    QVBoxLayout* column = parts.column;
    m_search = parts.search;
    m_table = parts.table;
    m_table->setSortingEnabled(true);
    // Nearest aircraft first by default.
    m_table->sortByColumn(app::TrafficListModel::Distance, Qt::AscendingOrder);
    m_table->setColumnWidth(app::TrafficListModel::AirlineFlight, kWideColumnWidth);

    m_follow = new QPushButton(QStringLiteral("Suivre"), body);
    m_follow->setObjectName(QStringLiteral("TrafficFollow"));
    m_follow->setCheckable(true);
    // Enabled only while a row is selected or the list is following an aircraft.
    m_follow->setEnabled(false);
    m_follow->setToolTip(QStringLiteral(
        "Garder la carte centrée sur l'avion choisi (un clic sur la carte l'arrête)"));
    column->addWidget(m_follow);

    // Search text goes straight to the proxy's filter.
    connect(m_search, &QLineEdit::textChanged, &m_list.sorted(),
            &app::TrafficSortFilter::setSearchText);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TrafficDock::selectionMoved);
    connect(m_follow, &QPushButton::toggled, this, &TrafficDock::followToggled);
    connect(&m_list, &app::TrafficList::followingChanged, this, [this](bool following) {
        // Blocking stops toggled from reaching followToggled, so a change reported by the list
        // does not feed back into the list.
        const QSignalBlocker blocker(m_follow);
        m_follow->setChecked(following);
        m_follow->setEnabled(following || selectedKey().has_value());
    });
}

// Selection is on proxy rows: the first selected row is mapped to a model row and its key is read.
// Any further selected rows are ignored.
std::optional<app::TrackedKey> TrafficDock::selectedKey() const
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return std::nullopt;
    }
    const QModelIndex source = m_list.sorted().mapToSource(rows.front());
    if (!source.isValid()) {
        return std::nullopt;
    }
    return m_list.model().rowAt(source.row()).key;
}

void TrafficDock::selectionMoved()
{
    const std::optional<app::TrackedKey> key = selectedKey();
    m_follow->setEnabled(key.has_value() || m_list.followed().has_value());
    // Rows re-sorted or removed move the selection without the user choosing anything.
    if (key == m_centred) {
        return;
    }
    m_centred = key;
    // Clearing the selection neither stops following nor moves the map.
    if (!key) {
        return;
    }
    if (m_follow->isChecked()) {
        m_list.follow(*key); // the map now follows the newly chosen aircraft
    } else {
        // Without Follow, a choice centres the map only once.
        m_list.centreOn(*key);
    }
}

// Turning Follow on needs a selected row that the list agrees to follow; otherwise the button is
// unchecked again with signals blocked, so this slot does not run a second time.
void TrafficDock::followToggled(bool on)
{
    if (!on) {
        m_list.stopFollowing();
        return;
    }
    const std::optional<app::TrackedKey> key = selectedKey();
    if (!key || !m_list.follow(*key)) {
        const QSignalBlocker blocker(m_follow);
        m_follow->setChecked(false);
    }
}

// Parented to the window, which owns and destroys it.
TrafficFeatures::TrafficFeatures(MainWindow& window, app::TrafficList& list,
                                 app::MarkerInspector& inspector, map::Map& map)
    : QObject(&window)
    , m_inspector(inspector)
    , m_map(map)
    , m_mapArea(window.mapArea())
    , m_mapWidget(window.mapWidget())
    , m_options(window.optionsPanel())
{
    m_dock = new TrafficDock(list, &window);
    QWidget* area = window.mapArea();
    // The rows are kept up to date only while someone can see them.
    m_button = installDock(window, *m_dock,
                           {QStringLiteral("TrafficToggle"), QStringLiteral("Trafic"),
                            TrafficDock::kShortcut,
                            QStringLiteral("Afficher ou masquer la liste du trafic (%1)"),
                            kDockWidth, [&list](bool visible) { list.setShown(visible); }},
                           *area);
    // A child of the map area, drawn over the map kDetailsMargin in from its top-left corner.
    m_details = new MarkerDetailsPanel(area);
    m_details->move(kDetailsMargin, kDetailsMargin);
    placeButton();
    // Both filters only observe events; see eventFilter.
    area->installEventFilter(this);
    window.mapWidget()->installEventFilter(this);

    // Inspector details drive the panel, and its close button asks the inspector to close.
    connect(&m_inspector, &app::MarkerInspector::detailsChanged, m_details,
            &MarkerDetailsPanel::showDetails);
    connect(m_details, &MarkerDetailsPanel::closeRequested, &m_inspector,
            &app::MarkerInspector::close);
}

void TrafficFeatures::placeButton()
{
    // Either pointer reads as null once its widget is destroyed, which can happen during window
    // teardown.
    if (!m_mapArea || !m_options) {
        return;
    }
    // For example, an area of 1000 by 600, options 200 wide and a button of 80 by 24 put the
    // button at x 716, y 572.
    m_button->move(m_mapArea->width() - m_options->width() - m_button->width() - 4,
                   m_mapArea->height() - m_button->height() - 4);
    m_button->raise();
}

bool TrafficFeatures::eventFilter(QObject* watched, QEvent* event)
{
    // The window's parts are compared as kept from the start: the filter also sees the events
    // of its children while the window itself is being destroyed.
    if (watched == m_mapArea && event->type() == QEvent::Resize) {
        placeButton();
    } else if (watched == m_mapWidget) {
        // Watched, never taken: the map widget still pans and reports the press.
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Only a left press arms a click; any other press disarms it.
            m_pressed = mouse->button() == Qt::LeftButton;
            m_pressAt = mouse->position();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Slop is a Manhattan length: a move of 3 right and 1 down (4) is still a click, while
            // 3 and 2 (5) is a drag.
            if (m_pressed && mouse->button() == Qt::LeftButton &&
                (mouse->position() - m_pressAt).manhattanLength() <= kClickSlop) {
                mapClicked(mouse->position());
            }
            // Any release disarms, so a later release without a press is never taken for a click.
            m_pressed = false;
        }
    }
    // The base filter returns false, so every event still reaches the watched widget.
    return QObject::eventFilter(watched, event);
}

void TrafficFeatures::mapClicked(QPointF at)
{
    if (!m_mapWidget) {
        return;
    }
    const auto* mapWidget = static_cast<const MapWidget*>(m_mapWidget.data());
    // The hit test uses the map widget's current centre, zoom and size, so it matches what is
    // drawn.
    const map::MarkerHandle hit = m_map.topmostMarkerAt(mapWidget->viewport(), at);
    // A click on empty map closes any open details.
    if (hit.isNull()) {
        m_inspector.close();
    } else {
        m_inspector.inspect(hit);
    }
}

} // namespace skelvane::ui

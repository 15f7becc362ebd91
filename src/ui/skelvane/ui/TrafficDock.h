#pragma once
// The traffic list in a dock on the window's right, hidden at start: a search field, the
// sortable table of every aircraft and player heard from, and "Suivre", which keeps the map
// centred on the selected aircraft. Selecting a row centres the map on it. UI thread; owns its
// widgets, shows the application core's traffic list.

#include "skelvane/app/TrafficListModel.h"

#include <QDockWidget>
#include <QPointer>

#include <optional>

class QLineEdit;
class QPushButton;
class QTableView;
class QToolButton;

namespace skelvane::app {
class MarkerInspector;
class TrafficList;
} // namespace skelvane::app
namespace skelvane::map {
class Map;
}

namespace skelvane::ui {

class MainWindow;
class MarkerDetailsPanel;

class TrafficDock : public QDockWidget
{
    Q_OBJECT
public:
    // Shows or hides the dock.
    static inline const QKeySequence kShortcut{Qt::CTRL | Qt::Key_T};

    explicit TrafficDock(app::TrafficList& list, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return m_search; }
    QTableView* table() const { return m_table; }
    QPushButton* followButton() const { return m_follow; }
    // The aircraft of the selected row, if a row is selected.
    std::optional<app::TrackedKey> selectedKey() const;

private:
    void selectionMoved();
    void followToggled(bool on);

    app::TrafficList& m_list;
    QLineEdit* m_search;
    QTableView* m_table;
    QPushButton* m_follow;
    std::optional<app::TrackedKey> m_centred; // the row the map was last centred on
};

// Adds the traffic list and the marker details to a main window: the dock, its key and a small
// button beside the options panel, and the details panel that a click on a marker opens. UI
// thread; its widgets belong to the window.
class TrafficFeatures : public QObject
{
    Q_OBJECT
public:
    TrafficFeatures(MainWindow& window, app::TrafficList& list, app::MarkerInspector& inspector,
                    map::Map& map);

    TrafficDock* dock() const { return m_dock; }
    QToolButton* dockButton() const { return m_button; }
    MarkerDetailsPanel* detailsPanel() const { return m_details; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeButton();
    void mapClicked(QPointF at);

    app::MarkerInspector& m_inspector;
    map::Map& m_map;
    QPointer<QWidget> m_mapArea;
    QPointer<QWidget> m_mapWidget; // the MapWidget; as a QWidget while the window goes
    QPointer<QWidget> m_options;
    TrafficDock* m_dock;
    QToolButton* m_button;
    MarkerDetailsPanel* m_details;
    QPointF m_pressAt;
    bool m_pressed = false;
};

} // namespace skelvane::ui

#pragma once
// How the window's side panels are set up alike: docked on the right and hidden at start,
// told when they show, sized for their columns the first time they open (the user's width
// after that), shown and hidden by an action with a key and a small button on the map.

#include <QKeySequence>
#include <QString>

#include <functional>

class QAbstractItemModel;
class QAction;
class QDockWidget;
class QLineEdit;
class QMainWindow;
class QTableView;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace skelvane::ui {

struct DockToggle
{
    QString name; // the action's object name; the button's is the same with "Button" for "Toggle"
    QString text;
    QKeySequence shortcut;
    QString toolTip; // "%1" stands for the key
    int firstWidth = 0;
    std::function<void(bool visible)> shown;
};

// What a side panel's list starts with: a column of widgets in the dock, a search field and a
// table of whole rows, one selected at a time, read only, with narrow rows (the column's
// stretch goes to the table).
struct DockList
{
    QWidget* body = nullptr;
    QVBoxLayout* column = nullptr;
    QLineEdit* search = nullptr;
    QTableView* table = nullptr;
};
// `prefix` names the parts: prefix + "Search", prefix + "Table".
DockList makeDockList(QDockWidget& dock, const QString& prefix, const QString& searchHint,
                      QAbstractItemModel* model, int columnWidth);

// Docks `dock` into `window` as above and returns the small button (a child of `buttonParent`)
// that carries the action.
QToolButton* installDock(QMainWindow& window, QDockWidget& dock, const DockToggle& toggle,
                         QWidget& buttonParent);

} // namespace skelvane::ui

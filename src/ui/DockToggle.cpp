/*
 * Builds the side docks of the main window. makeDockList fills a dock with a search field above a
 * read-only table of the given model, with whole rows and one row selectable. installDock puts the
 * dock on the right, hidden, and wires its toggle action, shortcut and tool button. After that,
 * every change in the dock's visibility goes to the toggle's callback. The dock is widened to its
 * first width only the first time it is shown.
 */
#include "skelvane/ui/DockToggle.h"

#include <QAction>
#include <QDockWidget>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace skelvane::ui {

namespace {

constexpr int kRowHeight = 18;
constexpr int kMargin = 4;

} // namespace

// Every widget is parented under the dock's body, and setWidget hands that body to the dock, so
// the returned parts only point into the dock. Object names are the prefix plus Dock, Search or
// Table: prefix "Traffic" gives "TrafficSearch".
DockList makeDockList(QDockWidget& dock, const QString& prefix, const QString& searchHint,
                      QAbstractItemModel* model, int columnWidth)
{
    dock.setObjectName(prefix + QStringLiteral("Dock"));
    dock.setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    DockList parts;
    parts.body = new QWidget(&dock);
    parts.column = new QVBoxLayout(parts.body);
    parts.column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    parts.column->setSpacing(kMargin);

    parts.search = new QLineEdit(parts.body);
    parts.search->setObjectName(prefix + QStringLiteral("Search"));
    parts.search->setPlaceholderText(searchHint);
    parts.search->setClearButtonEnabled(true);
    parts.column->addWidget(parts.search);

    QTableView* table = new QTableView(parts.body);
    parts.table = table;
    table->setObjectName(prefix + QStringLiteral("Table"));
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setDefaultSectionSize(columnWidth);
    // Stretch factor 1 gives the table all the height left below the search field.
    parts.column->addWidget(table, 1);
    dock.setWidget(parts.body);
    return parts;
}

QToolButton* installDock(QMainWindow& window, QDockWidget& dock, const DockToggle& toggle,
                         QWidget& buttonParent)
{
    window.addDockWidget(Qt::RightDockWidgetArea, &dock);
    // The dock starts hidden, and the callback is told so at once rather than waiting on a signal.
    dock.hide();
    if (toggle.shown) {
        toggle.shown(false);
    }
    // The lambda's copies share this flag, so the resize to firstWidth happens on the first show
    // only; later shows keep whatever width the dock had.
    auto sized = std::make_shared<bool>(false);
    QObject::connect(
        &dock, &QDockWidget::visibilityChanged, &dock,
        [&window, &dock, sized, shown = toggle.shown, width = toggle.firstWidth](bool visible) {
            if (shown) {
                shown(visible);
            }
            if (visible && !*sized) {
                *sized = true;
                window.resizeDocks({&dock}, {width}, Qt::Horizontal);
            }
        });
    QAction* action = dock.toggleViewAction();
    action->setObjectName(toggle.name);
    action->setText(toggle.text);
    action->setShortcut(toggle.shortcut);
    action->setShortcutContext(Qt::WindowShortcut);
    // arg fills the tooltip's lowest placeholder with the shortcut written in the platform's own
    // notation.
    action->setToolTip(toggle.toolTip.arg(toggle.shortcut.toString(QKeySequence::NativeText)));
    // With a window shortcut context, adding the action to the window lets its shortcut toggle the
    // dock from anywhere in the window, hidden dock included.
    window.addAction(action);

    auto* button = new QToolButton(&buttonParent);
    QString buttonName = toggle.name;
    // "Toggle" in the action's name becomes "Button": an action named trafficToggle gives a button
    // named trafficButton. A name without "Toggle" is used as it is.
    buttonName.replace(QStringLiteral("Toggle"), QStringLiteral("Button"));
    button->setObjectName(buttonName);
    button->setDefaultAction(action);
    button->adjustSize();
    return button;
}

} // namespace skelvane::ui

/*
 * Shows the flight log in a dock: a table over the log's filter model, its totals, per-flight
 * buttons (delete, GPX and KML export) and whole-log CSV export and import. Search text goes to
 * the filter, and selection changes go to the log through selectFlight. Around every model reset,
 * the selected flight's key is saved and then looked up again. Confirm and file dialogs open
 * without blocking and answer through their finished signal, carrying the key taken when they
 * opened. LogbookFeatures installs the dock with a toggle button on the map area and shows the
 * landing report over the map, placing both again when the map area resizes or the neighbour
 * widget moves.
 */
#include "skelvane/ui/LogbookDock.h"

#include "skelvane/app/FlightLog.h"
#include "skelvane/app/ViewState.h"
#include "skelvane/ui/DockToggle.h"

#include <QAction>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace skelvane::ui {

namespace {

// Dock width handed to installDock with the toggle's settings.
constexpr int kDockWidth = 620;
constexpr int kColumnWidth = 70;
constexpr int kDateColumnWidth = 110;
constexpr int kAircraftColumnWidth = 150;
constexpr int kReportMargin = 12;

QPushButton* button(const QString& text, const QString& name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

} // namespace

LogbookDock::LogbookDock(app::FlightLog& log, QWidget* parent)
    : QDockWidget(QStringLiteral("Carnet de vol"), parent)
    , m_log(log)
{
    // The table shows m_log.filter(), not the raw model, so its rows follow the search text and
    // row numbers are rows of the filtered list.
    const DockList parts = makeDockList(*this, QStringLiteral("Logbook"),
                                        QStringLiteral("Rechercher : a\u00e9roport, avion, date"),
                                        &m_log.filter(), kColumnWidth);
    QWidget* body = parts.body;
    QVBoxLayout* column = parts.column;
    m_search = parts.search;
    m_table = parts.table;
    m_table->setColumnWidth(app::FlightLogModel::Date, kDateColumnWidth);
    m_table->setColumnWidth(app::FlightLogModel::Aircraft, kAircraftColumnWidth);
    // The totals above the search field.
    m_totals = new QLabel(m_log.model().totals(), body);
    m_totals->setObjectName(QStringLiteral("LogbookTotals"));
    column->insertWidget(0, m_totals);

    auto* flightRow = new QHBoxLayout;
    m_delete = button(QStringLiteral("Supprimer"), QStringLiteral("LogbookDelete"), body);
    m_exportGpx = button(QStringLiteral("Exporter GPX"), QStringLiteral("LogbookExportGpx"), body);
    m_exportKml = button(QStringLiteral("Exporter KML"), QStringLiteral("LogbookExportKml"), body);
    // These start disabled because no row is selected yet; selectionMoved enables them once one
    // is.
    for (QPushButton* b : {m_delete, m_exportGpx, m_exportKml}) {
        b->setEnabled(false);
        flightRow->addWidget(b);
    }
    column->addLayout(flightRow);
    auto* logRow = new QHBoxLayout;
    m_exportCsv = button(QStringLiteral("Exporter CSV"), QStringLiteral("LogbookExportCsv"), body);
    m_importCsv = button(QStringLiteral("Importer CSV"), QStringLiteral("LogbookImportCsv"), body);
    logRow->addWidget(m_exportCsv);
    logRow->addWidget(m_importCsv);
    column->addLayout(logRow);

    m_outcome = new QLabel(body);
    m_outcome->setObjectName(QStringLiteral("LogbookOutcome"));
    m_outcome->setWordWrap(true);
    m_outcome->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_outcome);

    // Each keystroke goes straight to the filter, which narrows the table at once.
    connect(m_search, &QLineEdit::textChanged, &m_log.filter(),
            &app::FlightLogFilter::setSearchText);
    connect(&m_log.model(), &app::FlightLogModel::totalsChanged, m_totals, &QLabel::setText);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &LogbookDock::selectionMoved);
    // A new list comes with every save of the flight under way: the selected flight stays
    // selected while it is in the list.
    connect(&m_log.model(), &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { m_keptKey = selectedKey(); });
    connect(&m_log.model(), &QAbstractItemModel::modelReset, this, &LogbookDock::reselect);
    connect(&m_log, &app::FlightLog::outcome, m_outcome, &QLabel::setText);
    connect(m_delete, &QPushButton::clicked, this, &LogbookDock::confirmDelete);
    connect(m_exportCsv, &QPushButton::clicked, this,
            [this] { chooseFile(FileAction::ExportCsv); });
    connect(m_exportGpx, &QPushButton::clicked, this,
            [this] { chooseFile(FileAction::ExportGpx); });
    connect(m_exportKml, &QPushButton::clicked, this,
            [this] { chooseFile(FileAction::ExportKml); });
    connect(m_importCsv, &QPushButton::clicked, this,
            [this] { chooseFile(FileAction::ImportCsv); });
}

// Takes the first selected row's KeyRole value through the table's own model, so it works on
// filtered rows; returns an empty string when nothing is selected, which every caller treats as
// "no flight".
QString LogbookDock::selectedKey() const
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    return rows.isEmpty() ? QString() : rows.front().data(app::FlightLogModel::KeyRole).toString();
}

// Looks through the rows now shown for the key saved before the reset. On a match, selectRow
// changes the selection, and selectionChanged calls selectionMoved. With no saved key, or with the
// flight gone or filtered out, it calls selectionMoved itself, so the buttons turn off and the log
// learns that no flight is selected.
void LogbookDock::reselect()
{
    const QAbstractItemModel* shown = m_table->model();
    for (int r = 0; !m_keptKey.isEmpty() && r < shown->rowCount(); ++r) {
        if (shown->index(r, 0).data(app::FlightLogModel::KeyRole).toString() == m_keptKey) {
            m_table->selectRow(r);
            return;
        }
    }
    selectionMoved();
}

// Enables the per-flight buttons exactly when a key is selected, and tells the log only when the
// key differs from its current one, so reselecting the same flight after a reset does not send
// selectFlight again.
void LogbookDock::selectionMoved()
{
    const QString key = selectedKey();
    for (QPushButton* b : {m_delete, m_exportGpx, m_exportKml}) {
        b->setEnabled(!key.isEmpty());
    }
    if (key != m_log.selectedFlight()) {
        m_log.selectFlight(key);
    }
}

// The key and the date, from and to cells are read when the box opens, so the deletion hits the
// flight named in the question even if the selection moves while the box is up.
void LogbookDock::confirmDelete()
{
    const QString key = selectedKey();
    if (key.isEmpty()) {
        return;
    }
    const QModelIndex row = m_table->selectionModel()->selectedRows().front();
    const auto cell = [&row](int column) { return row.siblingAtColumn(column).data().toString(); };
    auto* box = new QMessageBox(
        QMessageBox::Question, QStringLiteral("Carnet de vol"),
        QStringLiteral("Supprimer le vol du %1 (%2 \u2192 %3) du carnet de vol ? Il ne pourra pas "
                       "\u00eatre r\u00e9cup\u00e9r\u00e9.")
            .arg(cell(app::FlightLogModel::Date), cell(app::FlightLogModel::From),
                 cell(app::FlightLogModel::To)),
        QMessageBox::Yes | QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("LogbookDeleteConfirm"));
    // Cancel as default means pressing Enter does not delete.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // finished fires for every way of closing, including Escape and the title bar; only a click on
    // Yes deletes.
    connect(box, &QMessageBox::finished, this, [this, box, key](int) {
        if (box->clickedButton() == box->button(QMessageBox::Yes)) {
            m_log.deleteFlight(key);
        }
    });
    box->open();
}

// GPX and KML exports need a selected flight and return silently without one; the CSV actions work
// on the whole log and need none. The key is captured now and travels with the dialog.
void LogbookDock::chooseFile(FileAction action)
{
    const QString key = selectedKey();
    if (key.isEmpty() && (action == FileAction::ExportGpx || action == FileAction::ExportKml)) {
        return;
    }
    QString title;
    QString filter;
    QString suffix;
    switch (action) {
    case FileAction::ExportCsv:
        title = QStringLiteral("Exporter le carnet de vol");
        filter = QStringLiteral("CSV (*.csv)");
        suffix = QStringLiteral("csv");
        break;
    case FileAction::ExportGpx:
        title = QStringLiteral("Exporter la trace du vol");
        filter = QStringLiteral("GPX (*.gpx)");
        suffix = QStringLiteral("gpx");
        break;
    case FileAction::ExportKml:
        title = QStringLiteral("Exporter la trace du vol");
        filter = QStringLiteral("KML (*.kml)");
        suffix = QStringLiteral("kml");
        break;
    case FileAction::ImportCsv:
        title = QStringLiteral("Importer un carnet de vol");
        filter = QStringLiteral("CSV (*.csv)");
        // Import has no suffix: it opens an existing file instead of naming a new one.
        break;
    }
    auto* dialog = new QFileDialog(this, title);
    dialog->setObjectName(QStringLiteral("LogbookFileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setNameFilter(filter);
    if (action == FileAction::ImportCsv) {
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
    } else {
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        // The default suffix adds the extension when the typed name has none, for example "trip"
        // saved as trip.gpx.
        dialog->setDefaultSuffix(suffix);
    }
    // A cancelled dialog, or one with no file, does nothing; otherwise the first selected path is
    // passed on.
    connect(dialog, &QFileDialog::finished, this, [this, dialog, action, key](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty()) {
            fileChosen(action, key, files.first());
        }
    });
    dialog->open();
}

// The key matters only for the GPX and KML exports. Whatever the log emits as its outcome shows in
// m_outcome through the connection made in the constructor.
void LogbookDock::fileChosen(FileAction action, const QString& key, const QString& path)
{
    switch (action) {
    case FileAction::ExportCsv:
        m_log.exportCsv(path);
        break;
    case FileAction::ExportGpx:
        m_log.exportGpx(key, path);
        break;
    case FileAction::ExportKml:
        m_log.exportKml(key, path);
        break;
    case FileAction::ImportCsv:
        m_log.importCsv(path);
        break;
    }
}

// Parented to the window, so it lives as long as the window. The dock's visibility callback turns
// log.setShown on and off.
LogbookFeatures::LogbookFeatures(QMainWindow& window, QWidget& mapArea, app::ViewState& view,
                                 app::FlightLog& log, QWidget* besides)
    : QObject(&window)
    , m_mapArea(mapArea)
    , m_besides(besides)
    , m_view(view)
{
    m_dock = new LogbookDock(log, &window);
    // The list is read from the log only while someone can see it.
    m_button = installDock(window, *m_dock,
                           {QStringLiteral("LogbookToggle"), QStringLiteral("Carnet de vol"),
                            LogbookDock::kShortcut,
                            QStringLiteral("Afficher ou masquer le carnet de vol (%1)"), kDockWidth,
                            [&log](bool visible) { log.setShown(visible); }},
                           m_mapArea);
    // Placed once now; after this, the event filter keeps it in place.
    placeButton();

    m_report = new QLabel(&m_mapArea);
    m_report->setObjectName(QStringLiteral("LandingReport"));
    m_report->setStyleSheet(QStringLiteral(
        "QLabel { background: rgba(20, 20, 20, 210); color: white; border-radius: 6px; "
        "padding: 6px 10px; font-weight: bold; }"));
    m_report->hide();
    // Only the Landing part changes the report; every other part is ignored here.
    connect(&m_view, &app::ViewState::changed, this, [this](app::ViewState::Part part) {
        if (part == app::ViewState::Part::Landing) {
            showReport();
        }
    });
    // Shows a report that already exists when the window is built.
    showReport();
    // Watches the map area for resizes and the neighbour widget for moves; eventFilter acts on
    // these.
    m_mapArea.installEventFilter(this);
    if (m_besides) {
        m_besides->installEventFilter(this);
    }
}

// With the neighbour at x = 500 and a button 80 pixels wide, the button goes to x = 416, leaving a
// 4 pixel gap. Without a neighbour it goes to x = 4. In both cases it sits 4 pixels above the
// bottom of the map area, and raise keeps it over the map.
void LogbookFeatures::placeButton()
{
    // Left of the traffic button, which moves with the map area; else the bottom left.
    const int x = m_besides ? m_besides->x() - m_button->width() - 4 : 4;
    m_button->move(x, m_mapArea.height() - m_button->height() - 4);
    m_button->raise();
}

// An empty report hides the label. Otherwise the label is resized to its text and centred
// horizontally, for example a 300 pixel label over an 800 pixel map at x = 250, y = 12.
void LogbookFeatures::showReport()
{
    const QString& text = m_view.landingReport();
    m_report->setText(text);
    m_report->setVisible(!text.isEmpty());
    if (!text.isEmpty()) {
        m_report->adjustSize();
        m_report->move((m_mapArea.width() - m_report->width()) / 2, kReportMargin);
        m_report->raise();
    }
}

// The report is moved again only while it is visible, since a hidden one has no place to keep. The
// base call lets every event, including these, go on as usual.
bool LogbookFeatures::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == &m_mapArea && event->type() == QEvent::Resize) ||
        (watched == m_besides.data() && event->type() == QEvent::Move)) {
        placeButton();
        if (m_report->isVisible()) {
            showReport();
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace skelvane::ui

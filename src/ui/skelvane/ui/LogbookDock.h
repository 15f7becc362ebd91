#pragma once
// The flight log in a dock on the window's right, hidden at start ("Carnet de vol", Ctrl+L and
// a button beside "Trafic"): the totals, a search field, the flights newest first; the selected
// flight's track drawn on the map; delete (after a confirmation), CSV export and import, GPX and
// KML of the selected flight. File choices and the confirmation are window-modal dialogs
// answered by signals. UI thread; owns its widgets, shows the application core's flight log.

#include <QDockWidget>
#include <QKeySequence>
#include <QPointer>

class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QTableView;
class QToolButton;

namespace skelvane::app {
class FlightLog;
class ViewState;
} // namespace skelvane::app

namespace skelvane::ui {

class LogbookDock : public QDockWidget
{
    Q_OBJECT
public:
    static inline const QKeySequence kShortcut{Qt::CTRL | Qt::Key_L};

    explicit LogbookDock(app::FlightLog& log, QWidget* parent = nullptr);

    QLabel* totalsLabel() const { return m_totals; }
    QLineEdit* searchField() const { return m_search; }
    QTableView* table() const { return m_table; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* exportCsvButton() const { return m_exportCsv; }
    QPushButton* exportGpxButton() const { return m_exportGpx; }
    QPushButton* exportKmlButton() const { return m_exportKml; }
    QPushButton* importCsvButton() const { return m_importCsv; }
    // What became of the last export, import or delete.
    QLabel* outcomeLabel() const { return m_outcome; }
    // The key of the selected row, or an empty text.
    QString selectedKey() const;

private:
    enum class FileAction { ExportCsv, ExportGpx, ExportKml, ImportCsv };
    void selectionMoved();
    void reselect();
    void confirmDelete();
    void chooseFile(FileAction action);
    void fileChosen(FileAction action, const QString& key, const QString& path);

    app::FlightLog& m_log;
    QLabel* m_totals;
    QLineEdit* m_search;
    QTableView* m_table;
    QPushButton* m_delete;
    QPushButton* m_exportCsv;
    QPushButton* m_exportGpx;
    QPushButton* m_exportKml;
    QPushButton* m_importCsv;
    QLabel* m_outcome;
    QString m_keptKey; // selected when the list was last replaced
};

// Adds the flight log's dock to a main window with its key and a small button beside the
// traffic one (`besides`, when given), and the landing report over the map for as long as the
// view state holds one. UI thread; its widgets belong to the window.
class LogbookFeatures : public QObject
{
    Q_OBJECT
public:
    LogbookFeatures(QMainWindow& window, QWidget& mapArea, app::ViewState& view,
                    app::FlightLog& log, QWidget* besides = nullptr);

    LogbookDock* dock() const { return m_dock; }
    QToolButton* dockButton() const { return m_button; }
    QLabel* landingReport() const { return m_report; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeButton();
    void showReport();

    QWidget& m_mapArea;
    QPointer<QWidget> m_besides;
    LogbookDock* m_dock;
    QToolButton* m_button;
    app::ViewState& m_view;
    QLabel* m_report;
};

} // namespace skelvane::ui

#pragma once
// The left panel: the "MISSION" bar, the bar whose caption the core sets ("ALARMES", then the
// object count), the journal list (newest line on top) and the small list below it. Hidden at
// start; the window's journal toggle shows it. UI thread; owns its widgets.

#include "skelvane/app/ViewState.h"

#include <QFrame>

class QLabel;
class QListWidget;

namespace skelvane::ui {

class JournalPanel : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kWidth = 313;
    static constexpr int kLowerListHeight = 121;

    explicit JournalPanel(QWidget* parent = nullptr);

    QListWidget* journalList() const { return m_journal; }
    QLabel* missionBar() const { return m_mission; }

    void showMission(const app::ViewState& view);
    // The whole list, as the view state has it.
    void showJournal(const app::ViewState& view);
    void insertLine(const QString& line);
    void clearLines();

    // The journal list's context menu entry.
    static QString saveDiagnosticText() { return QStringLiteral("Enregistrer un diagnostic"); }

signals:
    // "Enregistrer un diagnostic" was chosen in the journal list's context menu.
    void saveDiagnosticRequested();

private:
    QLabel* m_mission;
    QListWidget* m_journal;
};

} // namespace skelvane::ui

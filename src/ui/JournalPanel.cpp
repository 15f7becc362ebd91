/*
 * Builds the left side panel as a bordered fixed-width column: a heading bar, the mission bar, the
 * journal list, which takes the spare height, and a lower list of fixed height. The journal list
 * is filled whole from a ViewState by showJournal, or one line at a time by insertLine and
 * clearLines. Its context menu holds one action, which re-emits saveDiagnosticRequested for the
 * window to handle.
 */
#include "skelvane/ui/JournalPanel.h"

#include "PanelStyle.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace skelvane::ui {

namespace {

constexpr int kBarHeight = 17;
constexpr int kTextPixels = 11;

// Shared look for both bars: white plain text on black, centred, one fixed height, so a caption
// holding markup is still shown as typed.
QLabel* makeBar(const QString& objectName, const QString& caption, QWidget* parent)
{
    QLabel* bar =
        detail::makeLabel(objectName, caption, Qt::white, Qt::black, kTextPixels, true, parent);
    bar->setFixedHeight(kBarHeight);
    bar->setAlignment(Qt::AlignCenter);
    bar->setTextFormat(Qt::PlainText);
    return bar;
}

} // namespace

JournalPanel::JournalPanel(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("Panel1"));
    setFixedWidth(kWidth);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(makeBar(QStringLiteral("Panel2"), QStringLiteral("MISSION"), this));
    m_mission = makeBar(QStringLiteral("MISSION"), QStringLiteral("ALARMES"), this);
    layout->addWidget(m_mission);
    m_journal = new QListWidget(this);
    m_journal->setObjectName(QStringLiteral("ListBox1"));
    m_journal->setFont(windowFont(kTextPixels));
    m_journal->setUniformItemSizes(true); // the list can grow long between two clears
    // Where to look when the map stays empty, and where to get the file to send about it.
    m_journal->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* save = new QAction(saveDiagnosticText(), m_journal);
    save->setObjectName(QStringLiteral("SaveDiagnostic"));
    connect(save, &QAction::triggered, this, &JournalPanel::saveDiagnosticRequested);
    m_journal->addAction(save);
    layout->addWidget(m_journal, 1);
    auto* lower = new QListWidget(this);
    lower->setObjectName(QStringLiteral("ListBox2"));
    lower->setFixedHeight(kLowerListHeight);
    layout->addWidget(lower);
}

void JournalPanel::showMission(const app::ViewState& view)
{
    m_mission->setText(view.missionCaption());
}

void JournalPanel::showJournal(const app::ViewState& view)
{
    // Clearing first means a repeated call replaces the list instead of appending a second copy of
    // the lines.
    m_journal->clear();
    m_journal->addItems(view.journalLines());
}

void JournalPanel::insertLine(const QString& line)
{
    // Row 0 puts the newest line at the top, so the list reads from latest to oldest until the
    // next clear.
    m_journal->insertItem(0, line);
}

void JournalPanel::clearLines()
{
    m_journal->clear();
}

} // namespace skelvane::ui

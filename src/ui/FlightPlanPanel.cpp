/*
 * Draws the flight plan panel as a fixed-width column of four parts: a wind bar, a caption bar, a
 * two-column waypoint list and a distances bar. The constructor builds these widgets once and
 * keeps pointers to the labels that change and to the list. After that, showDistances and showPlan
 * only copy texts and styles from the app's view objects into them. showPlan rewrites the list's
 * items in place and changes the row count only when it differs, and the view decides whether the
 * list is shown.
 */
#include "skelvane/ui/FlightPlanPanel.h"

#include "PanelStyle.h"
#include "skelvane/ui/ImageList1.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace skelvane::ui {

namespace {

constexpr int kTextPixels = 11;
constexpr int kBarHeight = 17;

// Makes a bar of fixed height with a painted background and a vertical layout with no margins or
// spacing, so the labels that addCentred adds stack top to bottom and fill it.
QWidget* makeBar(const QString& objectName, const QColor& background, int height, QWidget* parent)
{
    auto* bar = new QWidget(parent);
    bar->setObjectName(objectName);
    bar->setFixedHeight(height);
    detail::paintBackground(bar, background);
    auto* layout = new QVBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return bar;
}

// The label is given the bar's window colour from its palette, and plain text format keeps any
// text from the view from being read as markup.
QLabel* addCentred(QWidget* bar, const QString& name, const QString& text, const QColor& color)
{
    QLabel* label = detail::makeLabel(name, text, color, bar->palette().color(QPalette::Window),
                                      kTextPixels, true, bar);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    bar->layout()->addWidget(label);
    return label;
}

} // namespace

FlightPlanPanel::FlightPlanPanel(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("Panel7"));
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QWidget* windBar = makeBar(QStringLiteral("Panel9"), kDarkPurple, kWindHeight, this);
    addCentred(windBar, QStringLiteral("WindCaption"), QStringLiteral("WIND INFOS"), Qt::white);
    // The wind bar holds a fixed caption and an empty label that showDistances fills.
    m_wind = addCentred(windBar, QStringLiteral("LabWin"), {}, Qt::white);
    layout->addWidget(windBar);

    QWidget* planBar = makeBar(QStringLiteral("Panel10"), Qt::black, kBarHeight, this);
    m_planCaption = addCentred(planBar, QStringLiteral("PlanCaption"),
                               QStringLiteral("FLIGHT PLAN"), QColor(255, 255, 0));
    layout->addWidget(planBar);

    // The list starts with zero rows, and showPlan sets the count to the plan's.
    m_list = new QTableWidget(0, 2, this);
    m_list->setObjectName(QStringLiteral("ListView1"));
    m_list->setHorizontalHeaderLabels({QStringLiteral("ICAO"), QStringLiteral("ALTITUDE")});
    m_list->setColumnWidth(0, kIcaoColumnWidth);
    m_list->setColumnWidth(1, kAltitudeColumnWidth);
    m_list->horizontalHeader()->setStretchLastSection(false);
    // The two columns are fixed at their set widths and the last one does not stretch, so the list
    // fits the panel's fixed width.
    m_list->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setDefaultSectionSize(18);
    m_list->setShowGrid(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setIconSize(QSize(16, 16));
    m_list->setWordWrap(false);
    m_list->setFont(windowFont(kTextPixels));
    QPalette listPalette = m_list->palette();
    listPalette.setColor(QPalette::Base, app::kFlightPlanListBackground);
    m_list->setPalette(listPalette);
    // The list stays hidden until a plan view sets listVisible.
    m_list->hide();
    layout->addWidget(m_list, 1);

    // The distances bar holds three empty labels stacked in order (direct in orange, then total
    // and remaining in white), all filled by showDistances.
    QWidget* distances = makeBar(QStringLiteral("Panel8"), kDarkPurple, kDistancesHeight, this);
    m_direct = addCentred(distances, QStringLiteral("LabDir"), {}, QColor(255, 165, 0));
    m_total = addCentred(distances, QStringLiteral("LabTot"), {}, Qt::white);
    m_remaining = addCentred(distances, QStringLiteral("LabRest"), {}, Qt::white);
    layout->addWidget(distances);
}

void FlightPlanPanel::showDistances(const app::ViewState& view)
{
    m_wind->setText(view.windLabel());
    m_direct->setText(view.directLabel());
    m_total->setText(view.totalLabel());
    m_remaining->setText(view.remainingLabel());
}

// setRowCount runs only when the count changes, so rows that already exist keep their items and
// are rewritten below instead of being recreated. Shrinking drops the rows past the new count, and
// an empty plan leaves zero rows.
void FlightPlanPanel::showPlan(const app::FlightPlanView& plan)
{
    const auto rows = static_cast<int>(plan.rows.size());
    if (m_list->rowCount() != rows) {
        m_list->setRowCount(rows);
    }
    for (int row = 0; row < rows; ++row) {
        showRow(row, plan.rows[row]);
    }
    m_list->setVisible(plan.listVisible);
    // The caption is the layout's; what the plan says about its flight goes in its tooltip.
    m_planCaption->setToolTip(plan.header);
}

// Both cells of a row get the same style, bold or not, the same tooltip and the image index under
// Qt::UserRole. Only the ICAO cell gets the icon.
void FlightPlanPanel::showRow(int row, const app::FlightPlanRow& values)
{
    const app::FlightPlanRowStyle style = app::flightPlanRowStyle(values.imageIndex);
    QFont font = m_list->font();
    font.setBold(style.bold);
    const QString texts[] = {values.caption, values.altitudeText};
    for (int column = 0; column < 2; ++column) {
        QTableWidgetItem* item = m_list->item(row, column);
        if (!item) {
            // A cell that has no item yet, such as one in a row just added by setRowCount, gets a
            // new one here, and setItem gives the table ownership of it.
            item = new QTableWidgetItem;
            m_list->setItem(row, column, item);
        }
        item->setText(texts[column]);
        item->setForeground(style.text);
        item->setBackground(style.background);
        item->setFont(font);
        item->setData(Qt::UserRole, values.imageIndex);
        item->setToolTip(values.detail);
    }
    // The item exists at this point, because the loop above created it if it was missing.
    m_list->item(row, 0)->setIcon(imageList1Icon(values.imageIndex));
}

} // namespace skelvane::ui

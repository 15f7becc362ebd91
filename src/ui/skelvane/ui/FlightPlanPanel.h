#pragma once
// The side panel of the loaded flight plan: the wind on dark purple, the "FLIGHT PLAN" bar, the
// waypoint list (rows drawn by their progress image) and the three distances. Shows the plan's
// view state and the distance texts; no behaviour of its own. UI thread; owns its widgets.

#include "skelvane/app/FlightPlanView.h"
#include "skelvane/app/ViewState.h"

#include <QFrame>

class QLabel;
class QTableWidget;

namespace skelvane::ui {

class FlightPlanPanel : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kWidth = 175;
    static constexpr int kWindHeight = 32;
    static constexpr int kDistancesHeight = 55;
    static constexpr int kIcaoColumnWidth = 90;
    static constexpr int kAltitudeColumnWidth = 65;
    static inline const QColor kDarkPurple{64, 0, 128};

    explicit FlightPlanPanel(QWidget* parent = nullptr);

    QTableWidget* waypointList() const { return m_list; }
    // "FLIGHT PLAN"; its tooltip says what the plan tells of its flight (a SimBrief plan's).
    QLabel* planCaption() const { return m_planCaption; }

    void showDistances(const app::ViewState& view);
    // The rows and whether the list is shown; the panel's own visibility is the window's.
    void showPlan(const app::FlightPlanView& plan);

private:
    void showRow(int row, const app::FlightPlanRow& values);

    QLabel* m_wind;
    QLabel* m_planCaption;
    QLabel* m_direct;
    QLabel* m_total;
    QLabel* m_remaining;
    QTableWidget* m_list;
};

} // namespace skelvane::ui

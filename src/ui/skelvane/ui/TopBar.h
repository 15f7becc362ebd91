#pragma once
// The black bar above the map with the five labels of the user aircraft's state: title, ATC
// data, altitude and speed, ETA and position on the left, the traffic counters on the right.
// UI thread; owns its labels.

#include "skelvane/app/ViewState.h"

#include <QWidget>

#include <array>

class QLabel;

namespace skelvane::ui {

class TopBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 21;
    static constexpr int kLabelWidth = 272;
    static constexpr int kFontPixels = 13;

    explicit TopBar(QWidget* parent = nullptr);

    QLabel* label(app::ViewState::TopLabel which) const;
    void showTexts(const app::ViewState& view);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeLabels();

    std::array<QLabel*, 5> m_labels{}; // by number: Label1 .. Label5
};

} // namespace skelvane::ui

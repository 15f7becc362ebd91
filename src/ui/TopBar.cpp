#include "skelvane/ui/TopBar.h"

#include "PanelStyle.h"

#include <QLabel>

namespace skelvane::ui {

using TopLabel = app::ViewState::TopLabel;

namespace {

std::size_t slot(TopLabel which)
{
    return static_cast<std::size_t>(which) - 1;
}

struct LabelLook
{
    TopLabel which;
    QColor color;
};

// From the left: the title, the ATC data, altitude and speed, ETA and position; the counters on
// the right.
constexpr TopLabel kLeftOrder[] = {TopLabel::Label5, TopLabel::Label1, TopLabel::Label3,
                                   TopLabel::Label2};

} // namespace

TopBar::TopBar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Panel4"));
    setFixedHeight(kHeight);
    detail::paintBackground(this, Qt::black);
    const LabelLook looks[] = {
        {TopLabel::Label1, QColor(255, 255, 0)}, {TopLabel::Label2, QColor(0, 255, 255)},
        {TopLabel::Label3, QColor(255, 0, 0)},   {TopLabel::Label4, QColor(255, 255, 255)},
        {TopLabel::Label5, QColor(255, 0, 0)},
    };
    for (const LabelLook& look : looks) {
        const QString name = QStringLiteral("Label%1").arg(static_cast<int>(look.which));
        QLabel* label = detail::makeLabel(name, QString::fromLatin1(app::kTopBarInitialCaption),
                                          look.color, Qt::black, kFontPixels, true, this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setTextFormat(Qt::PlainText);
        label->setToolTip(label->text());
        m_labels[slot(look.which)] = label;
    }
    // Four labels on the left and one on the right need more than the window's width: the right
    // one is drawn over the fourth.
    m_labels[slot(TopLabel::Label4)]->raise();
    placeLabels();
}

QLabel* TopBar::label(TopLabel which) const
{
    return m_labels[slot(which)];
}

void TopBar::showTexts(const app::ViewState& view)
{
    for (int n = 1; n <= 5; ++n) {
        const auto which = static_cast<TopLabel>(n);
        QLabel* shown = label(which);
        const QString& text = view.label(which);
        if (shown->text() != text) {
            shown->setText(text);
            shown->setToolTip(text); // the whole text when the label cuts it
        }
    }
}

void TopBar::resizeEvent(QResizeEvent*)
{
    placeLabels();
}

void TopBar::placeLabels()
{
    int x = 0;
    for (const TopLabel which : kLeftOrder) {
        label(which)->setGeometry(x, 0, kLabelWidth, kHeight);
        x += kLabelWidth;
    }
    label(TopLabel::Label4)->setGeometry(width() - kLabelWidth, 0, kLabelWidth, kHeight);
}

} // namespace skelvane::ui

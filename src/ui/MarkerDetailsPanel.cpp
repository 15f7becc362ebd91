/*
 * Shows the details of one marker in a black panel that starts hidden: a plain-text title and a
 * close button above a form of label and value rows. showDetails hides the panel when the details
 * are of kind None. Otherwise it sets the title, then either rewrites only the values (when the
 * row labels match those shown) or rebuilds every row, and finally resizes, shows and raises the
 * panel. valueOf reads a shown value back by its label. The close button only emits closeRequested
 * and does not hide the panel itself.
 */
#include "skelvane/ui/MarkerDetailsPanel.h"

#include "PanelStyle.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QToolButton>
#include <QVBoxLayout>

namespace skelvane::ui {

namespace {

// Pixel size of the panel's font and of the title's bold caption; the row labels inherit the
// panel's font.
constexpr int kTextPixels = 11;
const QColor kCaptionColour(255, 255, 0);

} // namespace

MarkerDetailsPanel::MarkerDetailsPanel(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("MarkerDetails"));
    detail::paintBackground(this, Qt::black);
    detail::setTextColor(this, Qt::white);
    setFont(windowFont(kTextPixels));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 4, 6, 6);
    column->setSpacing(3);
    auto* head = new QHBoxLayout;
    m_title = detail::makeLabel(QStringLiteral("MarkerDetailsTitle"), QString(), kCaptionColour,
                                Qt::black, kTextPixels, true, this);
    m_title->setTextFormat(Qt::PlainText);
    head->addWidget(m_title, 1);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("MarkerDetailsClose"));
    m_close->setText(QStringLiteral("\u00d7"));
    m_close->setToolTip(QStringLiteral("Fermer"));
    m_close->setAutoRaise(true);
    QPalette closePalette = m_close->palette();
    closePalette.setColor(QPalette::ButtonText, Qt::white); // on the panel's black
    m_close->setPalette(closePalette);
    head->addWidget(m_close);
    column->addLayout(head);
    m_form = new QFormLayout;
    m_form->setHorizontalSpacing(8);
    m_form->setVerticalSpacing(1);
    column->addLayout(m_form);
    connect(m_close, &QToolButton::clicked, this, &MarkerDetailsPanel::closeRequested);
    // Stays hidden until a showDetails call whose kind is not None.
    hide();
}

void MarkerDetailsPanel::showDetails(const app::MarkerDetails& details)
{
    if (details.kind == app::MarkerDetails::Kind::None) {
        hide();
        return;
    }
    m_title->setText(details.title);
    // Same labels as on show (the same marker, a second later): only the values change.
    bool sameRows = m_form->rowCount() == static_cast<int>(details.rows.size());
    // Reuse needs equal counts and, in order, each shown label equal to the incoming row's label;
    // a label item that is not a QLabel also forces a rebuild.
    for (int i = 0; sameRows && i < m_form->rowCount(); ++i) {
        auto* label = qobject_cast<QLabel*>(m_form->itemAt(i, QFormLayout::LabelRole)->widget());
        sameRows = label && label->text() == details.rows[static_cast<std::size_t>(i)].first;
    }
    if (!sameRows) {
        // removeRow deletes the row's widgets as well as its layout items, so the old labels do
        // not pile up under the panel.
        while (m_form->rowCount() > 0) {
            m_form->removeRow(0);
        }
        for (const auto& [label, value] : details.rows) {
            auto* name = new QLabel(label, this);
            name->setTextFormat(Qt::PlainText);
            detail::setTextColor(name, QColor(200, 200, 200));
            auto* text = new QLabel(value, this);
            text->setTextFormat(Qt::PlainText);
            // Values can be selected with the mouse for copying; the names beside them cannot.
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            m_form->addRow(name, text);
        }
    } else {
        for (int i = 0; i < m_form->rowCount(); ++i) {
            auto* text = qobject_cast<QLabel*>(m_form->itemAt(i, QFormLayout::FieldRole)->widget());
            // Reached only when every label matched, so each field holds a QLabel made by the
            // rebuild branch.
            text->setText(details.rows[static_cast<std::size_t>(i)].second);
        }
    }
    // Fits the frame to the rows now shown, which may be more or fewer than before.
    adjustSize();
    show();
    raise();
}

// Returns the value of the first row whose label equals the given text exactly, or an empty string
// when no row matches or nothing was ever shown.
QString MarkerDetailsPanel::valueOf(const QString& label) const
{
    for (int i = 0; i < m_form->rowCount(); ++i) {
        auto* name = qobject_cast<QLabel*>(m_form->itemAt(i, QFormLayout::LabelRole)->widget());
        if (name && name->text() == label) {
            auto* text = qobject_cast<QLabel*>(m_form->itemAt(i, QFormLayout::FieldRole)->widget());
            return text ? text->text() : QString();
        }
    }
    return {};
}

} // namespace skelvane::ui

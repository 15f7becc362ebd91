#pragma once
// Small helpers shared by the window's panels: flat coloured bars and captions, as the window's
// layout gives them (colours, bold, pixel sizes). UI thread.

#include "skelvane/ui/WindowFont.h"

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace skelvane::ui::detail {

inline void paintBackground(QWidget* widget, const QColor& background)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

inline void setTextColor(QWidget* widget, const QColor& text)
{
    QPalette palette = widget->palette();
    // Captions only: a check box's tick keeps the style's colours.
    palette.setColor(QPalette::WindowText, text);
    widget->setPalette(palette);
}

// A label with its own background, text colour and font.
inline QLabel* makeLabel(const QString& objectName, const QString& text, const QColor& color,
                         const QColor& background, int pixelSize, bool bold, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    paintBackground(label, background);
    setTextColor(label, color);
    label->setFont(windowFont(pixelSize, bold));
    return label;
}

} // namespace skelvane::ui::detail

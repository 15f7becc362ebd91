#pragma once
// The window's typeface: Tahoma where the system has it, else Wine's metric-compatible Tahoma
// (Debian's fonts-wine) registered for this process, else DejaVu Sans. Sizes are in pixels so
// that the layout holds at any DPI scale. UI thread.

#include <QFont>
#include <QString>

namespace skelvane::ui {

// The family the window uses, registering Wine's Tahoma files when the system lacks Tahoma.
QString windowFontFamily();

// A font of the window's family at a pixel size.
QFont windowFont(int pixelSize, bool bold = false);

} // namespace skelvane::ui

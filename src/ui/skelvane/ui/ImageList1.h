#pragma once
// The 16 x 16 row pictures of the flight plan list, by index: 0 a light bulb, 9 an arrow
// pointing right, 10 a pair of facing arcs, 11 an arrow pointing up. Other indexes give null
// icons.

#include <QIcon>
#include <QStringList>

namespace skelvane::ui {

// Resource names by index (twelve entries; the unused ones are empty).
QStringList imageList1();
QIcon imageList1Icon(int index);

} // namespace skelvane::ui

#pragma once
// The tiles' logging category, "skelvane.tiles": warnings (a host given up on, a breaker opening
// and closing, a disk-cache write that failed) are on by default, debug lines off. Addresses
// are never logged whole: a key may travel in them.

#include <QLoggingCategory>

namespace skelvane::map {
Q_DECLARE_LOGGING_CATEGORY(lcTiles)
}

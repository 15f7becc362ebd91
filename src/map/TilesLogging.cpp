/*
 * Defines lcTiles; messages below warning level are off unless enabled.
 */
#include "TilesLogging.h"

namespace skelvane::map {
Q_LOGGING_CATEGORY(lcTiles, "skelvane.tiles", QtWarningMsg)
}

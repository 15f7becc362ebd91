// core reaching up into the map: against the arrows.
#include "skelvane/map/Map.h"

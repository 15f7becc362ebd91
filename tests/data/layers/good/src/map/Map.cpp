#include "skelvane/core/Geo.h"
#include "skelvane/map/Map.h"

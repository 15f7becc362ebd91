#include "skelvane/map/Map.h"
#include "skelvane/core/Geo.h"

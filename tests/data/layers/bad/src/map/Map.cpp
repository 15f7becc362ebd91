#include "skelvane/core/Geo.h"

// The window may reach below the application, down to core.
#include "skelvane/app/Application.h"
#include "skelvane/core/Geo.h"

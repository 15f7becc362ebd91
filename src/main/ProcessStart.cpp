#include "ProcessStart.h"

#include <malloc.h>

namespace skelvane::program {

void prepareProcess()
{
    // Decoded tiles (256 KiB each) are made on the pool's threads and freed on the UI thread
    // when the tile memory cache lets them go. With an arena per thread, each pool thread's
    // arena kept the pages of the tiles it had decoded resident long after they were freed
    // (about 80 MB of arenas for 50 MB of tiles). One arena for the whole process lets the
    // next tile reuse a freed one's memory, whichever thread decodes it.
    mallopt(M_ARENA_MAX, 1);
}

} // namespace skelvane::program

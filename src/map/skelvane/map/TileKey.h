#pragma once
// One tile of a Web Mercator pyramid: zoom level z, column x (west to east), row y (north to
// south). A plain value, hashable, used as the key of every tile cache and queue.

#include <QHashFunctions>
#include <QtGlobal>

namespace skelvane::map {

struct TileKey
{
    int z = 0;
    int x = 0;
    int y = 0;

    friend bool operator==(const TileKey&, const TileKey&) = default;

    // The tile `levels` zoom levels up that covers this one (levels >= 0, z - levels >= 0).
    TileKey ancestor(int levels) const { return {z - levels, x >> levels, y >> levels}; }
    // Whether x and y lie inside the pyramid at this zoom.
    bool isValid() const
    {
        return z >= 0 && z <= 30 && x >= 0 && y >= 0 && x < (1 << z) && y < (1 << z);
    }
};

inline size_t qHash(const TileKey& key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.z, key.x, key.y);
}

} // namespace skelvane::map

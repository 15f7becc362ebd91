#pragma once
// The tile sources the "MAP STYLE" list offers: six built-in ones and four custom Google
// sources whose addresses we build ourselves. Plain values, usable from any thread.

#include "skelvane/map/Map.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace skelvane::map {

// Where each family of tile servers lives. The defaults are the real servers; tests point
// them at a loopback server. "{s}" in a Google host is replaced by the server number 0-3.
struct TileEndpoints
{
    QString osm = QStringLiteral("https://tile.openstreetmap.org");
    QString arcgis = QStringLiteral("https://server.arcgisonline.com/ArcGIS/rest/services");
    QString here = QStringLiteral("https://maps.hereapi.com");
    QString hereApiKey; // from param.ini; HERE serves nothing without one
    QString googleRoadHost = QStringLiteral("http://mt{s}.google.com");
    QString googleLayerHost = QStringLiteral("https://mt{s}.googleapis.com");
};

// Ids of the built-in sources (as the map model names them) and names of the custom ones.
namespace tile_source_id {
inline const QString osm = QString::fromLatin1(tilesource::kOsm);
inline const QString hereSatellite = QString::fromLatin1(tilesource::kHereSatellite);
inline const QString hereReducedNight = QString::fromLatin1(tilesource::kHereReducedNight);
inline const QString arcGisWorldTopoMap = QString::fromLatin1(tilesource::kArcGisWorldTopoMap);
inline const QString arcGisWorldStreetMap = QString::fromLatin1(tilesource::kArcGisWorldStreetMap);
inline const QString arcGisWorldImagery = QString::fromLatin1(tilesource::kArcGisWorldImagery);
inline const QString googleRoad = QStringLiteral("GGL-ROAD");
inline const QString googleSatellite = QStringLiteral("GGL-SAT");
inline const QString googleHybrid = QStringLiteral("GGL-HYB");
inline const QString googleRelief = QStringLiteral("GGL-REL");
} // namespace tile_source_id

// Produces a tile's address from its column x, row y and zoom z.
using TileAddress = std::function<QString(int x, int y, int z)>;

struct TileSource
{
    QString id;    // built-in id or custom source name; also the disk cache folder
    QString entry; // the text of the "MAP STYLE" entry
    int minZoom = 0;
    int maxZoom = 19;    // deepest level the server serves; deeper views scale this level up
    QString attribution; // drawn in the map's lower right corner
    TileAddress address; // empty when the source cannot serve (see unavailableReason)
    QString unavailableReason;

    bool isAvailable() const { return static_cast<bool>(address); }
};

// The ten entries of the "MAP STYLE" list, in list order.
QList<TileSource> tileSourceCatalogue(const TileEndpoints& endpoints);
// The catalogue entry with this id, if any.
std::optional<TileSource> findTileSource(const TileEndpoints& endpoints, const QString& id);

// The source a map model's selection stands for: a built-in source of the catalogue, or the
// model's custom source (with the catalogue's attribution when it knows the name).
TileSource tileSourceFor(const Map& map, const TileEndpoints& endpoints);
// One of the four Google entries as a custom source to register in a map model.
std::optional<CustomTileSource> customGoogleSource(const TileEndpoints& endpoints,
                                                   const QString& name);

// The custom Google addresses. The server number is drawn anew for every call from a
// thread-safe random source, so the tiles of one view spread over four servers.
QString googleRoadTileUrl(const QString& host, int x, int y, int z);
QString googleSatelliteTileUrl(const QString& host, int x, int y, int z);
QString googleHybridTileUrl(const QString& host, int x, int y, int z);
QString googleReliefTileUrl(const QString& host, int x, int y, int z);

} // namespace skelvane::map

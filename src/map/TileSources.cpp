/*
 * Builds the catalogue of tile sources the map can draw from, each with an id, a display entry, a
 * zoom range, an attribution, an address function that turns x, y and z into a URL, and a reason
 * for being unavailable. Hosts and the key come from TileEndpoints, and the whole catalogue is
 * built again on each lookup. tileSourceFor resolves a map's choice: a custom source keeps its own
 * address and maxZoom and borrows the entry and attribution of a catalogue source with the same
 * name, a built-in id is looked up, and any other id yields a source that carries only a reason.
 */
#include "skelvane/map/TileSources.h"

#include <QRandomGenerator>
#include <QUrl>

namespace skelvane::map {

namespace {

// Each "{s}" becomes the same random digit from 0 to 3, drawn once per call, so successive URLs
// spread over numbered hosts. A host without "{s}" is returned unchanged.
QString withServer(const QString& host)
{
    QString h = host;
    // QRandomGenerator::global() is safe to call from any thread.
    return h.replace(QLatin1String("{s}"), QString::number(QRandomGenerator::global()->bounded(4)));
}

QString googleLayer(const QString& host, char layer, int x, int y, int z)
{
    // The first arg fills %1 and %2 with the host and the layer letter; the next three fill x, y
    // and z in that order.
    return QStringLiteral("%1/vt/lyrs=%2&hl=fr&x=%3&y=%4&z=%5&m=Aztwid")
        .arg(withServer(host), QChar::fromLatin1(layer))
        .arg(x)
        .arg(y)
        .arg(z);
}

// The legacy ArcGIS services number tiles z/y/x. blankTile=false turns "no imagery here" into
// a 404 instead of a grey placeholder, so the map scales up the parent tile instead.
TileAddress arcGis(const QString& base, const QString& service)
{
    // Captured by value, so the address outlives the endpoints it was built from. x comes last in
    // the path.
    return [base, service](int x, int y, int z) {
        return QStringLiteral("%1/%2/MapServer/tile/%3/%4/%5?blankTile=false")
            .arg(base, service)
            .arg(z)
            .arg(y)
            .arg(x);
    };
}

TileAddress here(const TileEndpoints& e, const QString& format, const QString& style)
{
    // A blank key gives an empty TileAddress, which tests false; the catalogue uses that to attach
    // the missing-key reason.
    if (e.hereApiKey.trimmed().isEmpty()) {
        return {};
    }
    // The trimmed key is percent-encoded so that reserved characters in it cannot break the query
    // string.
    const QString key = QString::fromLatin1(QUrl::toPercentEncoding(e.hereApiKey.trimmed()));
    return [base = e.here, format, style, key](int x, int y, int z) {
        // The args fill base, z, x and y, then format, style and key, so the path reads
        // z/x/y/format.
        return QStringLiteral("%1/v3/base/mc/%2/%3/%4/%5?style=%6&size=256&apiKey=%7")
            .arg(base)
            .arg(z)
            .arg(x)
            .arg(y)
            .arg(format, style, key);
    };
}

const QString kEsri = QStringLiteral("Tiles © Esri");
const QString kHere = QStringLiteral("Map Tiles © HERE");
const QString kGoogle = QStringLiteral("Map data © Google");
const QString kHereKeyMissing =
    QStringLiteral("HERE : aucune clé d'API (param.ini, section [TILES], clé HERE_API_KEY)");

} // namespace

QString googleRoadTileUrl(const QString& host, int x, int y, int z)
{
    // The road layer's URL names no layer, unlike the ones built by googleLayer.
    return QStringLiteral("%1/vt?x=%2&y=%3&z=%4").arg(withServer(host)).arg(x).arg(y).arg(z);
}

QString googleSatelliteTileUrl(const QString& host, int x, int y, int z)
{
    return googleLayer(host, 's', x, y, z);
}

QString googleHybridTileUrl(const QString& host, int x, int y, int z)
{
    return googleLayer(host, 'y', x, y, z);
}

QString googleReliefTileUrl(const QString& host, int x, int y, int z)
{
    return googleLayer(host, 'p', x, y, z);
}

QList<TileSource> tileSourceCatalogue(const TileEndpoints& e)
{
    namespace id = tile_source_id;
    // Binds one of the free URL functions to its host, so each entry's address needs only x, y and
    // z.
    auto bind = [](QString (*producer)(const QString&, int, int, int), QString host) {
        return TileAddress(
            [producer, host](int x, int y, int z) { return producer(host, x, y, z); });
    };
    QList<TileSource> list;
    list.append({id::osm,
                 QStringLiteral("OSM"),
                 0,
                 19,
                 QStringLiteral("© OpenStreetMap contributors"),
                 [base = e.osm](int x, int y, int z) {
                     // The path is z/x/y.png, the opposite order from the arcGis addresses.
                     return QStringLiteral("%1/%2/%3/%4.png").arg(base).arg(z).arg(x).arg(y);
                 },
                 {}});
    // The sources that need the key stay in the list without one: the address is empty and the
    // reason says which key is missing.
    const TileAddress hereSat = here(e, QStringLiteral("jpeg"), QStringLiteral("satellite.day"));
    list.append({id::hereSatellite, QStringLiteral("Here Satellite"), 0, 20, kHere, hereSat,
                 hereSat ? QString() : kHereKeyMissing});
    // The v2 "reduced night" scheme is gone; "lite.night" is its v3 successor.
    const TileAddress hereNight = here(e, QStringLiteral("png8"), QStringLiteral("lite.night"));
    list.append({id::hereReducedNight, QStringLiteral("Here Night"), 0, 20, kHere, hereNight,
                 hereNight ? QString() : kHereKeyMissing});
    list.append({id::arcGisWorldTopoMap,
                 QStringLiteral("ArcGis World Topo Map"),
                 0,
                 19,
                 kEsri,
                 arcGis(e.arcgis, QStringLiteral("World_Topo_Map")),
                 {}});
    list.append({id::arcGisWorldStreetMap,
                 QStringLiteral("ArcGis World Street Map"),
                 0,
                 19,
                 kEsri,
                 arcGis(e.arcgis, QStringLiteral("World_Street_Map")),
                 {}});
    list.append({id::arcGisWorldImagery,
                 QStringLiteral("ArcGis World Imagery"),
                 0,
                 19,
                 kEsri,
                 arcGis(e.arcgis, QStringLiteral("World_Imagery")),
                 {}});
    list.append({id::googleRoad,
                 QStringLiteral("GoogleMap Road"),
                 0,
                 21,
                 kGoogle,
                 bind(&googleRoadTileUrl, e.googleRoadHost),
                 {}});
    list.append({id::googleSatellite,
                 QStringLiteral("GoogleMap Satellitte"),
                 0,
                 21,
                 kGoogle,
                 bind(&googleSatelliteTileUrl, e.googleLayerHost),
                 {}});
    list.append({id::googleHybrid,
                 QStringLiteral("GoogleMap Hybrid"),
                 0,
                 21,
                 kGoogle,
                 bind(&googleHybridTileUrl, e.googleLayerHost),
                 {}});
    list.append({id::googleRelief,
                 QStringLiteral("GoogleMap Relief"),
                 0,
                 21,
                 kGoogle,
                 bind(&googleReliefTileUrl, e.googleLayerHost),
                 {}});
    return list;
}

std::optional<TileSource> findTileSource(const TileEndpoints& endpoints, const QString& id)
{
    // A linear search over a freshly built catalogue; the first source whose id matches is
    // returned.
    for (TileSource& s : tileSourceCatalogue(endpoints)) {
        if (s.id == id) {
            // s belongs to the temporary list, so its members can be moved out.
            return std::move(s);
        }
    }
    return std::nullopt;
}

TileSource tileSourceFor(const Map& map, const TileEndpoints& endpoints)
{
    if (const CustomTileSource* custom = map.customTileSource()) {
        TileSource source;
        source.id = custom->name;
        source.entry = custom->name;
        source.maxZoom = custom->maxZoom;
        source.address = custom->address;
        // Only the entry and the attribution are borrowed; the address and maxZoom stay the custom
        // source's own.
        if (const std::optional<TileSource> known = findTileSource(endpoints, custom->name)) {
            source.entry = known->entry;
            source.attribution = known->attribution;
        }
        return source;
    }
    if (std::optional<TileSource> builtIn = findTileSource(endpoints, map.builtInTileSource())) {
        return std::move(*builtIn);
    }
    // No address and no zoom range are set here: the reason shown names the unknown id.
    TileSource unknown;
    unknown.id = map.builtInTileSource();
    unknown.unavailableReason = QStringLiteral("Source de tuiles inconnue : %1").arg(unknown.id);
    return unknown;
}

std::optional<CustomTileSource> customGoogleSource(const TileEndpoints& endpoints,
                                                   const QString& name)
{
    // The name must both carry the "GGL-" prefix and be a catalogue id; anything else gives
    // nullopt.
    if (!name.startsWith(QLatin1String("GGL-"))) {
        return std::nullopt;
    }
    std::optional<TileSource> source = findTileSource(endpoints, name);
    if (!source) {
        return std::nullopt;
    }
    // The address is moved out of the local copy, which is discarded afterwards.
    return CustomTileSource{source->id, source->maxZoom, std::move(source->address)};
}

} // namespace skelvane::map

/*
 * Loads land outlines from a TopoJSON topology and draws them into raster map tiles. fromTopoJson
 * parses the document and decodes the shared arc list, applying the quantisation transform when
 * one is present. It then builds every ring of the Polygon and MultiPolygon geometries from arc
 * references and converts each ring to world coordinates with a bounding box. builtIn reads the
 * topology from a Qt resource compiled into this library. renderTile projects each ring whose
 * bounds meet the tile, also shifted one world west and east, clips it to just outside the tile,
 * and fills all rings as one odd-even path stroked with the coast colour.
 */
#include "skelvane/map/LandPolygons.h"

#include "skelvane/map/WebMercator.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <limits>

// The resource lives in this static library: nothing else references its object file, so it
// is pulled in (and registered) by name.
static void initBasemapResource()
{
    // Called from a global function because Q_INIT_RESOURCE cannot be used inside a namespace.
    Q_INIT_RESOURCE(basemap);
}

namespace skelvane::map {

namespace {

using core::Error;

// The TopoJSON quantisation: a position is the running sum of deltas times scale plus translate.
// The defaults leave quantized false, so arcs are then read as absolute lon/lat.
struct Transform
{
    double sx = 1, sy = 1, tx = 0, ty = 0;
    bool quantized = false;
};

// Arcs as lon/lat points. Quantized arcs hold a first absolute position then deltas; the
// running sum restarts at each arc.
core::Result<std::vector<std::vector<QPointF>>> decodeArcs(const QJsonArray& arcs, Transform t)
{
    std::vector<std::vector<QPointF>> out;
    out.reserve(static_cast<std::size_t>(arcs.size()));
    for (const QJsonValue& arcValue : arcs) {
        if (!arcValue.isArray()) {
            return Error{"an arc is not an array of positions"};
        }
        const QJsonArray arc = arcValue.toArray();
        std::vector<QPointF> points;
        points.reserve(static_cast<std::size_t>(arc.size()));
        // The running sum starts again at zero for every arc.
        double x = 0, y = 0;
        for (const QJsonValue& position : arc) {
            // A position that is not an array becomes an empty array and is rejected just below.
            const QJsonArray p = position.toArray();
            if (p.size() < 2 || !p[0].isDouble() || !p[1].isDouble()) {
                return Error{"an arc position is not a pair of numbers"};
            }
            if (t.quantized) {
                x += p[0].toDouble();
                y += p[1].toDouble();
                // Example: with scale 0.01 and translate -180, -90, the deltas [18000, 9000] then
                // [5, -3] give lon/lat (0, 0) then (0.05, -0.03).
                points.emplace_back(x * t.sx + t.tx, y * t.sy + t.ty);
            } else {
                points.emplace_back(p[0].toDouble(), p[1].toDouble());
            }
        }
        out.push_back(std::move(points));
    }
    return out;
}

// A ring's lon/lat points into world coordinates. Rings are stitched across the antimeridian:
// longitudes are unwrapped so that no edge jumps by 360 degrees, and a ring that goes once
// around the world (Antarctica) is closed through the pole instead of across the map.
LandPolygons::Ring toWorldRing(const std::vector<QPointF>& lonLat)
{
    LandPolygons::Ring ring;
    QPolygonF& points = ring.points;
    points.reserve(static_cast<qsizetype>(lonLat.size()) + 2);
    double offset = 0;
    // Requires a non-empty input; addRing only calls this with three points or more.
    double previous = lonLat.front().x();
    double latSum = 0;
    for (const QPointF& p : lonLat) {
        // Example: going from 179 to -179 is a step of -358, so 360 is added and -179 continues as
        // 181, an edge of 2 degrees.
        const double step = p.x() + offset - previous;
        if (step > 180) {
            offset -= 360;
        } else if (step < -180) {
            offset += 360;
        }
        previous = p.x() + offset;
        latSum += p.y();
        points.append({lonToWorldX(previous), latToWorldY(p.y())});
    }
    // A ring that closes on itself ends where it started (span 0); a ring that circles the world
    // ends about 360 degrees away.
    const double span = previous - lonLat.front().x();
    if (std::abs(span) > 180) {
        // The sign of the summed latitudes picks the pole the ring surrounds.
        const double pole = latSum < 0 ? -90.0 : 90.0;
        points.append({lonToWorldX(previous), latToWorldY(pole)});
        points.append({lonToWorldX(lonLat.front().x()), latToWorldY(pole)});
    }
    // renderTile tests these bounds against tile rectangles of side 1 / 2^z and against copies
    // shifted by one world width.
    ring.bounds = points.boundingRect();
    return ring;
}

// Sutherland-Hodgman against one edge of an axis-aligned rectangle.
template <typename Inside, typename Cross>
QPolygonF clipEdge(const QPolygonF& in, Inside inside, Cross cross)
{
    QPolygonF out;
    if (in.isEmpty()) {
        return out;
    }
    out.reserve(in.size() + 4);
    // Starting from the last point makes the closing edge, from the last point to the first, the
    // first edge tested.
    QPointF s = in.last();
    for (const QPointF& e : in) {
        // Entering the inside adds the crossing point and then the vertex. Leaving adds only the
        // crossing point. Edges that stay outside add nothing.
        if (inside(e)) {
            if (!inside(s)) {
                out.append(cross(s, e));
            }
            out.append(e);
        } else if (inside(s)) {
            out.append(cross(s, e));
        }
        s = e;
    }
    return out;
}

QPolygonF clipToRect(const QPolygonF& polygon, const QRectF& r)
{
    // The crossing functions are only called for edges with one end on each side, so the divisor
    // is never zero there.
    auto atX = [](double x) {
        return [x](QPointF a, QPointF b) {
            return QPointF(x, a.y() + (b.y() - a.y()) * (x - a.x()) / (b.x() - a.x()));
        };
    };
    auto atY = [](double y) {
        return [y](QPointF a, QPointF b) {
            return QPointF(a.x() + (b.x() - a.x()) * (y - a.y()) / (b.y() - a.y()), y);
        };
    };
    // The passes run left, right, top, bottom, each clipping the previous pass's output.
    QPolygonF p = clipEdge(
        polygon, [&](QPointF q) { return q.x() >= r.left(); }, atX(r.left()));
    p = clipEdge(
        p, [&](QPointF q) { return q.x() <= r.right(); }, atX(r.right()));
    p = clipEdge(
        p, [&](QPointF q) { return q.y() >= r.top(); }, atY(r.top()));
    return clipEdge(
        p, [&](QPointF q) { return q.y() <= r.bottom(); }, atY(r.bottom()));
}

} // namespace

core::Result<LandPolygons> LandPolygons::fromTopoJson(const QByteArray& json)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    // An invalid document makes doc null, and the parser's message is passed on.
    if (doc.isNull()) {
        return Error{"the land polygons are not JSON: " + parseError.errorString().toStdString()};
    }
    const QJsonObject topology = doc.object();
    // doc.object() is empty for a JSON array, so such a document fails this check.
    if (topology.value(QLatin1String("type")).toString() != QLatin1String("Topology")) {
        return Error{"the land polygons are not a TopoJSON topology"};
    }
    Transform transform;
    // The transform is optional; without one, arcs hold absolute coordinates.
    if (const QJsonObject t = topology.value(QLatin1String("transform")).toObject(); !t.isEmpty()) {
        const QJsonArray scale = t.value(QLatin1String("scale")).toArray();
        const QJsonArray translate = t.value(QLatin1String("translate")).toArray();
        if (scale.size() != 2 || translate.size() != 2) {
            return Error{"the topology's transform needs a scale and a translation"};
        }
        transform = {scale[0].toDouble(), scale[1].toDouble(), translate[0].toDouble(),
                     translate[1].toDouble(), true};
    }
    auto arcs = decodeArcs(topology.value(QLatin1String("arcs")).toArray(), transform);
    if (!arcs) {
        return Error{arcs.error()};
    }
    const QJsonObject objects = topology.value(QLatin1String("objects")).toObject();
    QJsonObject land = objects.value(QLatin1String("land")).toObject();
    // Without a "land" object, the first object in the topology's key order is used.
    if (land.isEmpty() && !objects.isEmpty()) {
        land = objects.begin()->toObject();
    }
    QJsonArray geometries = land.value(QLatin1String("geometries")).toArray();
    // A single geometry is wrapped so that it is walked like a one-member collection.
    if (land.value(QLatin1String("type")).toString() != QLatin1String("GeometryCollection")) {
        geometries = QJsonArray{land};
    }

    LandPolygons result;
    const auto& arcList = arcs.value();
    const auto arcCount = static_cast<qint64>(arcList.size());
    auto addRing = [&](const QJsonArray& indexes) -> core::Result<void> {
        std::vector<QPointF> points;
        for (const QJsonValue& v : indexes) {
            // Non-integer values become the minimum qint64; ~min is the maximum qint64, which
            // fails the range check below.
            const qint64 i = v.toInteger(std::numeric_limits<qint64>::min());
            // Example: -1 refers to arc 0 reversed and -3 to arc 2 reversed.
            const qint64 arc = i >= 0 ? i : ~i; // a negative index is arc ~i, reversed
            if (arc < 0 || arc >= arcCount) {
                return Error{"a ring refers to arc " + std::to_string(i) + ", which is missing"};
            }
            const std::vector<QPointF>& a = arcList[static_cast<std::size_t>(arc)];
            // Consecutive arcs share their joining point: keep it once.
            const std::size_t skip = points.empty() ? 0 : 1;
            if (i >= 0) {
                points.insert(points.end(),
                              a.begin() + static_cast<std::ptrdiff_t>(std::min(skip, a.size())),
                              a.end());
            } else {
                points.insert(points.end(),
                              a.rbegin() + static_cast<std::ptrdiff_t>(std::min(skip, a.size())),
                              a.rend());
            }
        }
        // Rings of fewer than three points are dropped without an error.
        if (points.size() >= 3) {
            result.m_rings.push_back(toWorldRing(points));
        }
        return {};
    };
    for (const QJsonValue& g : geometries) {
        const QJsonObject geometry = g.toObject();
        const QString type = geometry.value(QLatin1String("type")).toString();
        // A Polygon's arcs are a list of rings, so it is wrapped as a single polygon; a
        // MultiPolygon's arcs are a list of polygons; any other type adds nothing.
        const QJsonArray polygons = type == QLatin1String("Polygon")
                                        ? QJsonArray{geometry.value(QLatin1String("arcs"))}
                                    : type == QLatin1String("MultiPolygon")
                                        ? geometry.value(QLatin1String("arcs")).toArray()
                                        : QJsonArray{};
        for (const QJsonValue& polygon : polygons) {
            for (const QJsonValue& ring : polygon.toArray()) {
                if (auto added = addRing(ring.toArray()); !added) {
                    return Error{added.error()};
                }
            }
        }
    }
    // A topology in which every ring was dropped or skipped is an error, not an empty result.
    if (result.m_rings.empty()) {
        return Error{"the topology holds no land polygon"};
    }
    return result;
}

core::Result<LandPolygons> LandPolygons::builtIn()
{
    initBasemapResource();
    QFile file(QStringLiteral(":/skelvane/basemap/land-50m.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return Error{"the built-in land polygons are missing"};
    }
    return fromTopoJson(file.readAll());
}

qsizetype LandPolygons::pointCount() const
{
    qsizetype n = 0;
    for (const Ring& r : m_rings) {
        n += r.points.size();
    }
    return n;
}

QImage LandPolygons::renderTile(TileKey key, int sizePx, const BasemapStyle& style) const
{
    QImage image(sizePx, sizePx, QImage::Format_RGB32);
    image.fill(style.sea);
    // The world is 2^z tiles on each side. Example: z 2, x 1, y 3 covers the world rectangle
    // (0.25, 0.75) with side 0.25, and scale is 4 * sizePx.
    const double tiles = std::exp2(key.z);
    const QRectF tileWorld(key.x / tiles, key.y / tiles, 1 / tiles, 1 / tiles);
    const double scale = tiles * sizePx;
    // Clip a little outside the tile so that the cut edges are never stroked inside it.
    const QRectF clipRect(-4, -4, sizePx + 8, sizePx + 8);
    QPainterPath path;
    // With odd-even filling, inner rings (lakes) are cut out of the outer rings that contain them.
    path.setFillRule(Qt::OddEvenFill);
    for (const Ring& ring : m_rings) {
        // Rings are also drawn one world width to the west and east, so a tile next to the
        // antimeridian shows land from the neighbouring copy and unwrapped rings past the edge.
        for (const double shift : {-1.0, 0.0, 1.0}) {
            if (!ring.bounds.translated(shift, 0).intersects(tileWorld)) {
                continue;
            }
            QPolygonF pixels(ring.points.size());
            for (qsizetype i = 0; i < ring.points.size(); ++i) {
                const QPointF& w = ring.points[i];
                pixels[i] = {(w.x() + shift - tileWorld.left()) * scale,
                             (w.y() - tileWorld.top()) * scale};
            }
            const QPolygonF clipped = clipToRect(pixels, clipRect);
            if (clipped.size() >= 3) {
                path.addPolygon(clipped);
                path.closeSubpath();
            }
        }
    }
    if (!path.isEmpty()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The coast line is 0.8 px at kTileSize and grows in proportion to larger tiles.
        painter.setPen(QPen(style.coast, 0.8 * sizePx / kTileSize));
        painter.setBrush(style.land);
        painter.drawPath(path);
    }
    return image;
}

} // namespace skelvane::map

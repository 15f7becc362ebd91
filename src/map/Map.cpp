/*
 * Holds the map model (markers, lines, overlay settings, view and tile source) and records what
 * changed, so a view can tell whether its part needs redrawing. Markers live in a slot store and
 * are also indexed by a sparse grid of quarter-degree cells, keyed row * kCellCols + col.
 * markersIn searches that grid, splitting rectangles that cross the 180th meridian. Every mutation
 * ends in changed, changedAt or lineChanged. These raise revisions, keep either a bounded list of
 * changed places or an everywhere flag, and call the change callback at most once until
 * acknowledgeChanges clears it. changesReach tests a rectangle against the recorded places.
 */
#include "skelvane/map/Map.h"

#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <optional>

namespace skelvane::map {

namespace {

// The grid cells are a quarter of a degree: a view at the usual zoom covers a few dozen of them,
// and the traffic of a 200 km circle spreads over a few hundred.
constexpr double kCellDeg = 0.25;
constexpr std::int64_t kCellRows = 720;  // 180 / kCellDeg
constexpr std::int64_t kCellCols = 1440; // 360 / kCellDeg

// Longitude in [-180, 180).
double wrapLongitude(double lon)
{
    // Example: 180 becomes -180, and -190 becomes 170.
    return lon - 360.0 * std::floor((lon + 180.0) / 360.0);
}

// How far east a query rectangle reaches from its west edge, in degrees (360 or more: every
// longitude); std::nullopt for a rectangle that is not one (inverted latitudes, NaN edges).
std::optional<double> lonWidth(const GeoRect& rect)
{
    if (!(rect.south <= rect.north) || !std::isfinite(rect.west) || !std::isfinite(rect.east)) {
        return std::nullopt;
    }
    // Example: west 170 and east -170 give -340, which becomes a width of 20; a width of 360 or
    // more is kept as it is and means every longitude.
    double width = rect.east - rect.west;
    if (width < 0) {
        width += 360.0 * std::ceil(-width / 360.0);
    }
    return width;
}

// Clamped before the conversion: a double beyond the integer's range (a latitude of 1e91 in a
// query rectangle) must not reach the cast, where it would be undefined behaviour.
std::int64_t cellIndex(double offsetDeg, std::int64_t cells)
{
    // Example: latitude 0.1 is offset 90.1, which is cell 360.
    const double cell = std::floor(offsetDeg / kCellDeg);
    if (!(cell > 0)) { // also NaN
        return 0;
    }
    // Latitude 90 (offset 180) would be cell 720 and is clamped to the last row, 719.
    return cell >= double(cells - 1) ? cells - 1 : static_cast<std::int64_t>(cell);
}

std::int64_t rowOf(double lat)
{
    return cellIndex(lat + 90.0, kCellRows);
}

std::int64_t colOf(double wrappedLon)
{
    return cellIndex(wrappedLon + 180.0, kCellCols);
}

// Returns whether the field changed, so setters notify only on a real change.
template <typename T> bool assign(T& field, const T& value)
{
    if (field == value) {
        return false;
    }
    field = value;
    return true;
}

} // namespace

QString Marker::property(const QString& name) const
{
    // The first property with the name wins; a missing name gives an empty string.
    for (const auto& [key, value] : properties) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

Map::Map() = default;

void Map::setChangeCallback(std::function<void()> callback)
{
    m_changeCallback = std::move(callback);
    // Clearing the pending flag lets the new callback be called on the next change.
    m_notifyPending = false;
}

// The consumer calls this after handling a notification; until then notifyChange keeps counting
// revisions but does not call the callback again.
void Map::acknowledgeChanges()
{
    m_notifyPending = false;
    m_changedEverywhere = false;
    m_changedPlaces.clear();
}

bool Map::changesReach(const GeoRect& rect) const
{
    if (m_changedEverywhere) {
        return true;
    }
    const std::optional<double> width = lonWidth(rect);
    if (!width) {
        // For a malformed rectangle, any recorded change is taken to reach it.
        return !m_changedPlaces.empty();
    }
    return std::any_of(m_changedPlaces.begin(), m_changedPlaces.end(), [&](const GeoPoint& p) {
        // East of the rect's west edge by at most its width, across the 180th meridian too.
        double east = std::fmod(p.lon - rect.west, 360.0);
        if (east < 0) {
            east += 360.0;
        }
        return p.lat >= rect.south && p.lat <= rect.north && (*width >= 360.0 || east <= *width);
    });
}

template <typename T>
void Map::setMarkerField(MarkerHandle handle, T Marker::*field, const T& value)
{
    // Only the marker's own position is recorded, so this is used for fields whose drawing stays
    // at the marker.
    Marker* m = liveMarker(handle);
    if (m && assign(m->*field, value)) {
        changedAt(m->position);
    }
}

template <typename T> void Map::setLineField(LineHandle handle, T Line::*field, const T& value)
{
    Line* l = liveLine(handle);
    if (l && assign(l->*field, value)) {
        lineChanged();
    }
}

template <typename T> void Map::setSetting(T& setting, const T& value)
{
    if (assign(setting, value)) {
        changed();
    }
}

void Map::changed()
{
    m_changedEverywhere = true;
    notifyChange();
}

void Map::lineChanged()
{
    // A separate count lets a consumer tell line changes apart from other changes.
    ++m_linesRevision;
    changed();
}

void Map::changedAt(GeoPoint where)
{
    if (!m_changedEverywhere) {
        // Past kChangedPlacesKept places, tracking stops and the whole map counts as changed.
        if (m_changedPlaces.size() < kChangedPlacesKept) {
            m_changedPlaces.push_back(where);
        } else {
            m_changedEverywhere = true;
        }
    }
    notifyChange();
}

void Map::notifyChange()
{
    // The revision rises on every change, even when the callback is not called.
    ++m_revision;
    if (!m_notifyPending && m_changeCallback) {
        m_notifyPending = true;
        m_changeCallback();
    }
}

// --- Markers -------------------------------------------------------------------------------

std::uint64_t Map::cellOf(double lat, double lon)
{
    if (!std::isfinite(lat) || !std::isfinite(lon)) {
        // Never inside a query rectangle; kept in the cell of 0,0 so that it can be moved out.
        lat = 0;
        lon = 0;
    }
    // Example: lat 0.1, lon 0.1 give row 360 and column 720, so the key is 360 * 1440 + 720 =
    // 518,400 + 720 = 519,120.
    return static_cast<std::uint64_t>(rowOf(lat) * kCellCols + colOf(wrapLongitude(lon)));
}

void Map::insertInCell(std::uint32_t slot)
{
    PlacedMarker& p = m_markers.atLive(slot);
    p.cell = cellOf(p.marker.position.lat, p.marker.position.lon);
    auto& list = m_grid[p.cell];
    // cellPos is the slot's index in its cell list, which eraseFromCell uses to remove it without
    // a search.
    p.cellPos = static_cast<std::uint32_t>(list.size());
    list.push_back(slot);
}

void Map::eraseFromCell(std::uint32_t slot)
{
    PlacedMarker& p = m_markers.atLive(slot);
    auto it = m_grid.find(p.cell);
    if (it == m_grid.end()) {
        return;
    }
    auto& list = it->second;
    // Swap-and-pop: the last slot moves into the erased place and its cellPos is updated. Erasing
    // the last slot just writes it onto itself.
    const std::uint32_t last = list.back();
    list[p.cellPos] = last;
    m_markers.atLive(last).cellPos = p.cellPos;
    list.pop_back();
    // Empty lists are erased, so m_grid.size() counts occupied cells, which collectLonRange relies
    // on.
    if (list.empty()) {
        m_grid.erase(it);
    }
}

bool Map::isValidPosition(double lat, double lon)
{
    return std::isfinite(lat) && std::isfinite(lon) && std::abs(lat) <= 90.0 &&
           std::abs(lon) <= 180.0;
}

MarkerHandle Map::addMarker(double lat, double lon)
{
    const MarkerHandle handle = m_markers.add();
    Marker& m = m_markers.get(handle)->marker;
    // An invalid position keeps the default position and hides the marker.
    if (isValidPosition(lat, lon)) {
        m.position = {lat, lon};
    } else {
        m.visible = false; // parked at 0,0 until a real position arrives
    }
    // Each added marker gets the next z, so later markers are in front; bringToFront uses the same
    // counter.
    m.z = m_nextZ++;
    insertInCell(handle.index);
    changed();
    return handle;
}

Marker* Map::liveMarker(MarkerHandle handle)
{
    PlacedMarker* p = m_markers.get(handle);
    return p ? &p->marker : nullptr;
}

const Marker* Map::marker(MarkerHandle handle) const
{
    const PlacedMarker* p = m_markers.get(handle);
    return p ? &p->marker : nullptr;
}

bool Map::contains(MarkerHandle handle) const
{
    return marker(handle) != nullptr;
}

void Map::remove(MarkerHandle handle)
{
    if (!m_markers.get(handle)) {
        return;
    }
    // The grid entry goes first, since eraseFromCell reads the slot that remove releases.
    eraseFromCell(handle.index);
    m_markers.remove(handle);
    changed();
}

std::vector<MarkerHandle> Map::markers() const
{
    return m_markers.handles();
}

void Map::collectLonRange(double south, double north, double west, double east,
                          std::vector<MarkerHandle>& out) const
{
    // Expects west <= east within [-180, 180]; markersIn splits rectangles to keep that.
    const std::int64_t row0 = rowOf(south), row1 = rowOf(north);
    const std::int64_t col0 = colOf(west), col1 = colOf(east);
    const auto take = [&](const std::vector<std::uint32_t>& list) {
        for (std::uint32_t slot : list) {
            MarkerHandle handle;
            const GeoPoint& position = m_markers.at(slot, &handle)->marker.position;
            // Wrapping matches colOf, so a marker at 180 is found as -180. The cells only narrow
            // the search, and this test is exact.
            const double lon = wrapLongitude(position.lon);
            if (position.lat >= south && position.lat <= north && lon >= west && lon <= east) {
                out.push_back(handle);
            }
        }
    };
    // Compares the number of covered cells with the number of occupied ones and walks whichever is
    // smaller.
    const auto cells = static_cast<std::size_t>((row1 - row0 + 1) * (col1 - col0 + 1));
    if (cells <= m_grid.size()) {
        for (std::int64_t row = row0; row <= row1; ++row) {
            for (std::int64_t col = col0; col <= col1; ++col) {
                auto it = m_grid.find(static_cast<std::uint64_t>(row * kCellCols + col));
                if (it != m_grid.end()) {
                    take(it->second);
                }
            }
        }
        return;
    }
    // A wide rectangle: walking the occupied cells is cheaper than walking the covered ones.
    for (const auto& [cell, list] : m_grid) {
        // Decodes the key row * kCellCols + col.
        const auto row = static_cast<std::int64_t>(cell) / kCellCols;
        const auto col = static_cast<std::int64_t>(cell) % kCellCols;
        if (row >= row0 && row <= row1 && col >= col0 && col <= col1) {
            take(list);
        }
    }
}

void Map::markersIn(const GeoRect& rect, std::vector<MarkerHandle>& out) const
{
    const std::optional<double> span = lonWidth(rect);
    if (!span) {
        return;
    }
    const double width = *span;
    // A full-width rectangle is searched once, so no marker is reported twice.
    if (width >= 360.0) {
        collectLonRange(rect.south, rect.north, -180.0, 180.0, out);
        return;
    }
    const double west = wrapLongitude(rect.west);
    // Example: west 170, width 20 gives east 190; the first query covers 170 to 180, and the
    // second below covers -180 to -170.
    const double east = west + width;
    collectLonRange(rect.south, rect.north, west, std::min(east, 180.0), out);
    if (east >= 180.0) {
        // The part beyond the 180th meridian (which wraps to -180).
        collectLonRange(rect.south, rect.north, -180.0, east - 360.0, out);
    }
}

void Map::setPosition(MarkerHandle handle, double lat, double lon)
{
    Marker* m = liveMarker(handle);
    // Invalid positions are ignored here, whereas addMarker hides the marker instead.
    if (!m || !isValidPosition(lat, lon)) {
        return;
    }
    const GeoPoint was = m->position;
    if (!assign(m->position, GeoPoint{lat, lon})) {
        return;
    }
    // The grid is only touched when the marker moves to another cell.
    if (cellOf(lat, lon) != m_markers.get(handle)->cell) {
        eraseFromCell(handle.index);
        insertInCell(handle.index);
    }
    // Both the old and the new place are recorded, so views showing either one redraw.
    changedAt(was);
    changedAt(m->position);
}

void Map::setAngle(MarkerHandle handle, int degrees)
{
    setMarkerField(handle, &Marker::angle, static_cast<std::int16_t>(degrees));
}

void Map::setRunways(MarkerHandle handle, SharedRunways runways)
{
    Marker* m = liveMarker(handle);
    if (!m) {
        return;
    }
    // An empty runway set counts as none, so switching between the two is no change.
    if (runways && runways->empty()) {
        runways.reset();
    }
    // Same pointer or equal contents both count as unchanged.
    const bool same = m->runways == runways || (m->runways && runways && *m->runways == *runways);
    if (same) {
        return;
    }
    m->runways = std::move(runways);
    // A diagram reaches kilometres from its marker: further than the places of changes tell.
    changed();
}

void Map::setVisible(MarkerHandle handle, bool visible)
{
    setMarkerField(handle, &Marker::visible, visible);
}

void Map::setColor(MarkerHandle handle, const QColor& color)
{
    setMarkerField(handle, &Marker::color, color);
}

void Map::setHoverColor(MarkerHandle handle, const QColor& color)
{
    setMarkerField(handle, &Marker::hoverColor, color);
}

void Map::setBorderColor(MarkerHandle handle, const QColor& color)
{
    setMarkerField(handle, &Marker::borderColor, color);
}

void Map::setIconStyle(MarkerHandle handle, IconStyle style)
{
    setMarkerField(handle, &Marker::iconStyle, style);
}

void Map::setIcon(MarkerHandle handle, int iconIndex)
{
    Marker* m = liveMarker(handle);
    if (!m) {
        return;
    }
    // Setting a real icon also clears the picture file; assign is evaluated before `any` so the
    // clearing is never skipped, and one notification covers both changes.
    bool any = assign(m->icon, iconIndex);
    if (iconIndex != kNoIcon) {
        any = assign(m->pictureFile, QString()) || any;
    }
    if (any) {
        changed();
    }
}

void Map::setPictureFile(MarkerHandle handle, const QString& path)
{
    Marker* m = liveMarker(handle);
    if (!m) {
        return;
    }
    // Notifies even when the path is the same.
    m->pictureFile = path;
    m->icon = kNoIcon;
    // When the image's size cannot be read, the marker keeps its previous size.
    const QSize size = QImageReader(path).size();
    if (size.isValid() && !size.isEmpty()) {
        m->size = size;
    }
    changed();
}

void Map::setScale(MarkerHandle handle, double scale)
{
    Marker* m = liveMarker(handle);
    // Negative, NaN or infinite scales are ignored.
    if (m && std::isfinite(scale) && scale >= 0 && assign(m->scale, scale)) {
        changed();
    }
}

void Map::setDescription(MarkerHandle handle, const QString& text)
{
    setMarkerField(handle, &Marker::description, text);
}

void Map::setSelected(MarkerHandle handle, bool selected)
{
    setMarkerField(handle, &Marker::selected, selected);
}

void Map::setProperty(MarkerHandle handle, const QString& name, const QString& value)
{
    Marker* m = liveMarker(handle);
    if (!m) {
        return;
    }
    // An existing property is updated in place; a new name is appended.
    for (auto& [key, current] : m->properties) {
        if (key == name) {
            if (assign(current, value)) {
                changed();
            }
            return;
        }
    }
    m->properties.emplace_back(name, value);
    changed();
}

QString Map::property(MarkerHandle handle, const QString& name) const
{
    const Marker* m = marker(handle);
    return m ? m->property(name) : QString();
}

void Map::bringToFront(MarkerHandle handle)
{
    Marker* m = liveMarker(handle);
    // A marker whose z is the last one handed out is already in front and is left as it is.
    if (m && m->z + 1 != m_nextZ) {
        m->z = m_nextZ++;
        changed();
    }
}

void Map::redraw(MarkerHandle handle)
{
    // Forces a redraw of a live marker without changing any field.
    if (liveMarker(handle)) {
        changed();
    }
}

// --- Lines ---------------------------------------------------------------------------------

LineHandle Map::addGeodesicLine(GeoPoint from, GeoPoint to, double maxSegmentM)
{
    const LineHandle handle = addPolyline();
    Line* l = liveLine(handle);
    l->geodesic = true;
    l->points = core::greatCirclePoints(from, to, maxSegmentM);
    // addPolyline already reported the empty line; this reports its points.
    lineChanged();
    return handle;
}

LineHandle Map::addPolyline()
{
    const LineHandle handle = m_lines.add();
    lineChanged();
    return handle;
}

Line* Map::liveLine(LineHandle handle)
{
    return m_lines.get(handle);
}

const Line* Map::line(LineHandle handle) const
{
    return m_lines.get(handle);
}

bool Map::contains(LineHandle handle) const
{
    return line(handle) != nullptr;
}

void Map::remove(LineHandle handle)
{
    if (m_lines.remove(handle)) {
        lineChanged();
    }
}

std::vector<LineHandle> Map::lines() const
{
    return m_lines.handles();
}

void Map::addPoint(LineHandle handle, GeoPoint point)
{
    if (Line* l = liveLine(handle)) {
        l->points.push_back(point);
        lineChanged();
    }
}

void Map::clearPoints(LineHandle handle)
{
    Line* l = liveLine(handle);
    if (l && !l->points.empty()) {
        l->points.clear();
        lineChanged();
    }
}

void Map::setWeight(LineHandle handle, int weight)
{
    Line* l = liveLine(handle);
    // Negative weights are ignored.
    if (l && weight >= 0 && assign(l->weight, weight)) {
        lineChanged();
    }
}

void Map::setPenStyle(LineHandle handle, PenStyle style)
{
    setLineField(handle, &Line::penStyle, style);
}

void Map::setColor(LineHandle handle, const QColor& color)
{
    setLineField(handle, &Line::color, color);
}

void Map::setVisible(LineHandle handle, bool visible)
{
    setLineField(handle, &Line::visible, visible);
}

// --- Overlays, view, tile source -----------------------------------------------------------

void Map::setLabelStyle(const MarkerLabelStyle& style)
{
    setSetting(m_labelStyle, style);
}

void Map::setGraticule(const GraticuleSettings& settings)
{
    setSetting(m_graticule, settings);
}

void Map::setScaleBar(const ScaleBarSettings& settings)
{
    setSetting(m_scaleBar, settings);
}

void Map::setIcons(const QStringList& pictureNames)
{
    setSetting(m_icons, pictureNames);
}

void Map::setCentre(GeoPoint centre)
{
    // Non-finite centres are ignored; latitude and longitude are not clamped.
    if (std::isfinite(centre.lat) && std::isfinite(centre.lon) && assign(m_view.centre, centre)) {
        changed();
    }
}

void Map::setCentreLatitude(double lat)
{
    setCentre({lat, m_view.centre.lon});
}

void Map::setCentreLongitude(double lon)
{
    setCentre({m_view.centre.lat, lon});
}

void Map::setZoom(double zoom)
{
    // NaN is rejected, since clamping it would keep NaN; infinities clamp to the zoom limits.
    if (!std::isnan(zoom) && assign(m_view.zoom, std::clamp(zoom, kMinZoom, kMaxZoom))) {
        changed();
    }
}

void Map::setReticle(bool shown)
{
    setSetting(m_view.reticle, shown);
}

void Map::setReticleColor(const QColor& color)
{
    setSetting(m_view.reticleColor, color);
}

void Map::setInteraction(const InteractionOptions& options)
{
    setSetting(m_view.interaction, options);
}

const CustomTileSource* Map::customTileSource() const
{
    return m_customTileSource ? &*m_customTileSource : nullptr;
}

void Map::setBuiltInTileSource(const QString& id)
{
    // Choosing the same built-in id while a custom source is active still switches back to it.
    if (!m_customTileSource && m_builtInTileSource == id) {
        return;
    }
    m_customTileSource.reset();
    m_builtInTileSource = id;
    // A separate tile-source revision lets a consumer tell a source change apart from other
    // changes.
    ++m_tileSourceRevision;
    changed();
}

void Map::setCustomTileSource(CustomTileSource source)
{
    // A custom source always counts as a change, even when it is equal to the current one.
    m_builtInTileSource.clear();
    m_customTileSource = std::move(source);
    ++m_tileSourceRevision;
    changed();
}

double Map::distanceFrom(double startLat, double startLon, double endLat, double endLon)
{
    return core::distanceKm(startLat, startLon, endLat, endLon);
}

} // namespace skelvane::map

#pragma once
// The map model: markers, lines, the shared marker label style, graticule, scale bar, icon list,
// view and tile source. It lives on the UI thread; the tracking tables, the flight plan and the
// application write to it through stable handles, and the renderer reads it.

#include "skelvane/core/Geo.h"
#include "skelvane/core/Handles.h"
#include "skelvane/map/Runways.h"
#include "skelvane/map/SlotStore.h"

#include <QColor>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace skelvane::map {

using core::GeoPoint;
using core::LineHandle;
using core::MarkerHandle;

// How a marker's icon is drawn: as the picture itself, or flat (tinted with the marker colour).
enum class IconStyle { Default, Flat };

// Pen of lines and of the graticule.
enum class PenStyle { Solid, Dash, Dot, DashDot };

// Where a marker's label sits relative to the marker, and the frame drawn around it.
enum class LabelPlacement { Right, Left, Top, Bottom, Centre };
enum class LabelFrame { None, Rectangle, RoundedRectangle };

// Size of a marker that has no picture of its own (the icons of the icon list are 32 x 32).
inline constexpr QSize kDefaultMarkerSize{32, 32};
inline constexpr int kNoIcon = -1;

struct Marker
{
    GeoPoint position;
    std::int16_t angle = 0; // whole degrees, clockwise from north
    bool visible = true;
    QColor color{0, 0, 255};
    QColor hoverColor{255, 255, 0};
    QColor borderColor{0, 0, 0};
    IconStyle iconStyle = IconStyle::Default;
    int icon = kNoIcon;  // index into the icon list, or kNoIcon
    QString pictureFile; // picture drawn when no icon is set
    QSize size = kDefaultMarkerSize;
    double scale = 1.0;
    QString description; // the label text
    bool selected = false;
    std::vector<std::pair<QString, QString>> properties; // custom string properties
    std::uint64_t z = 0;                                 // stacking order: higher is drawn on top
    // An airport's runways, drawn to scale in place of the icon when zoomed in; null for none.
    SharedRunways runways;

    // The value of a custom property, or an empty text.
    QString property(const QString& name) const;
};

struct Line
{
    std::vector<GeoPoint> points; // drawn with straight segments between consecutive points
    bool geodesic = false;        // made by addGeodesicLine (its points follow a great circle)
    int weight = 2;               // pen width in pixels
    PenStyle penStyle = PenStyle::Solid;
    QColor color{0, 0, 255};
    bool visible = true;
};

// The shared style of every marker's label (the label text is the marker's description).
struct MarkerLabelStyle
{
    LabelPlacement placement = LabelPlacement::Right;
    LabelFrame frame = LabelFrame::RoundedRectangle;
    bool visible = true;

    friend bool operator==(const MarkerLabelStyle&, const MarkerLabelStyle&) = default;
};

enum class GraticuleUnit { DecimalDegrees, DegreesMinutesSeconds };

struct GraticuleSettings
{
    bool visible = false;
    PenStyle penStyle = PenStyle::Dash;
    int lineWidth = 1;
    // The 32-bit colour value as given; the grey is in its low three bytes and the renderer
    // draws the lines at its own default opacity.
    std::uint32_t lineColorValue = 0x44555555;
    GraticuleUnit labelUnit = GraticuleUnit::DecimalDegrees;
    QColor labelColor{255, 255, 0};
    bool labelBold = true;
    bool labelsTop = true;
    bool labelsRight = true;
    bool labelsBottom = true;
    bool labelsLeft = true;

    QColor lineColor() const { return QColor::fromRgb(lineColorValue & 0xFFFFFFu); }

    friend bool operator==(const GraticuleSettings&, const GraticuleSettings&) = default;
};

enum class MeasurementSystem { Metric, Imperial, Nautical };

struct ScaleBarSettings
{
    bool visible = false;
    QColor color{255, 255, 255};
    bool shadow = true;
    MeasurementSystem units = MeasurementSystem::Metric;

    friend bool operator==(const ScaleBarSettings&, const ScaleBarSettings&) = default;
};

// Mouse behaviour and drawing settings of the map control.
struct InteractionOptions
{
    bool mouseWheelZoom = true;
    bool doubleClickZoom = false;
    bool zoomAnimation = false;
    bool draggable = true;
    bool dragRectangle = false;
    bool hideShapesWhenZooming = false;
    bool hideShapesWhileTilesLoad = false;
    bool focusShapeOnClick = false;
    bool focusShapeOnHover = false;
    bool onlyOneOpenInfoWindow = false;
    bool hints = false;
    int tileThreads = 4;

    friend bool operator==(const InteractionOptions&, const InteractionOptions&) = default;
};

struct ViewSettings
{
    GeoPoint centre{45.72, 5.08};
    double zoom = 10.0;
    bool reticle = true;
    QColor reticleColor{255, 0, 0};
    InteractionOptions interaction;

    friend bool operator==(const ViewSettings&, const ViewSettings&) = default;
};

// Ids of the built-in tile sources; the map widget turns them into real source descriptions.
namespace tilesource {
inline constexpr char kOsm[] = "osm";
inline constexpr char kHereSatellite[] = "here-satellite";
inline constexpr char kHereReducedNight[] = "here-reduced-night";
inline constexpr char kArcGisWorldTopoMap[] = "arcgis-world-topo-map";
inline constexpr char kArcGisWorldStreetMap[] = "arcgis-world-street-map";
inline constexpr char kArcGisWorldImagery[] = "arcgis-world-imagery";
} // namespace tilesource

// A tile source whose addresses the program builds itself.
struct CustomTileSource
{
    QString name; // identifies the source (and its tile cache)
    int maxZoom = 21;
    std::function<QString(int x, int y, int zoom)> address;
};

// A rectangle of latitudes and longitudes. When west is greater than east the rectangle crosses
// the 180th meridian; longitudes outside [-180, 180] are wrapped, and a width of 360 degrees or
// more covers every longitude.
struct GeoRect
{
    double south = 0;
    double west = 0;
    double north = 0;
    double east = 0;
};

struct Viewport;

class Map
{
public:
    static constexpr double kMinZoom = 0.0;
    static constexpr double kMaxZoom = 22.0;

    Map();
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;

    // --- Change tracking -----------------------------------------------------------------
    // Moves on every change that alters what is drawn; setting a value to what it already
    // is changes nothing.
    std::uint64_t revision() const { return m_revision; }
    // Moves on every change to a line or to the set of lines (a part of revision()).
    std::uint64_t linesRevision() const { return m_linesRevision; }
    // Called on the first change after the last acknowledgeChanges(), so that a widget asks
    // for one repaint however many changes a second of traffic makes.
    void setChangeCallback(std::function<void()> callback);
    void acknowledgeChanges();
    // Whether a change since the last acknowledgeChanges() may show within `rect`. Changes to
    // markers are known by where the markers are (and were, when they moved), up to a few
    // dozen of them; any other change, or more markers, reaches everywhere. A widget can then
    // leave out the repaint for changes far off its view (a label reaches a few hundred pixels
    // from its marker: give the rect a margin for it).
    bool changesReach(const GeoRect& rect) const;
    static constexpr std::size_t kChangedPlacesKept = 64;

    // --- Markers -------------------------------------------------------------------------
    // Whether a position can be drawn: finite, latitude within +-90, longitude within +-180.
    static bool isValidPosition(double lat, double lon);

    // A new marker in the default group, on top of the others. A position that is not valid
    // is refused: the marker is made hidden at 0,0.
    MarkerHandle addMarker(double lat, double lon);
    void remove(MarkerHandle handle);
    bool contains(MarkerHandle handle) const;
    // The marker, or null for a removed or null handle. Valid until the next change.
    const Marker* marker(MarkerHandle handle) const;
    std::size_t markerCount() const { return m_markers.size(); }
    // Every live marker, in no particular order.
    std::vector<MarkerHandle> markers() const;
    // Appends to `out` the markers whose position lies in `rect` (edges included), in no
    // particular order. Touches only the grid cells the rectangle covers.
    void markersIn(const GeoRect& rect, std::vector<MarkerHandle>& out) const;

    // The visible marker drawn on top at a screen point of `view`, within its drawn size (its
    // size times its scale, centred on its position), or a null handle. Looks only at the grid
    // cells within kHitSearchRadiusPx of the point. Defined in HitTest.cpp.
    static constexpr double kHitSearchRadiusPx = 64;
    // An airport drawn as its runways (RunwayDiagram.h) is picked on its runways rather than
    // on its icon, beneath every icon drawn at the point.
    MarkerHandle topmostMarkerAt(const Viewport& view, QPointF point) const;

    // A position that is not valid is refused: the marker stays where it was.
    void setPosition(MarkerHandle handle, double lat, double lon);
    // The angle is a 16-bit signed number of whole degrees; larger values wrap as they would
    // in such a field.
    void setAngle(MarkerHandle handle, int degrees);
    void setVisible(MarkerHandle handle, bool visible);
    void setColor(MarkerHandle handle, const QColor& color);
    void setHoverColor(MarkerHandle handle, const QColor& color);
    void setBorderColor(MarkerHandle handle, const QColor& color);
    void setIconStyle(MarkerHandle handle, IconStyle style);
    // Draws the icon of that index of the icon list; it replaces a picture and keeps the
    // marker's size.
    void setIcon(MarkerHandle handle, int iconIndex);
    // Draws a picture file; the marker takes the picture's size when the file can be read and
    // keeps its size otherwise.
    void setPictureFile(MarkerHandle handle, const QString& path);
    void setScale(MarkerHandle handle, double scale);
    void setDescription(MarkerHandle handle, const QString& text);
    void setSelected(MarkerHandle handle, bool selected);
    void setProperty(MarkerHandle handle, const QString& name, const QString& value);
    // The runways drawn for the marker (null or empty: none). Runways equal to the ones it has
    // change nothing.
    void setRunways(MarkerHandle handle, SharedRunways runways);
    // The value of a custom property, or an empty text.
    QString property(MarkerHandle handle, const QString& name) const;
    void bringToFront(MarkerHandle handle);
    // Asks for the marker to be drawn again.
    void redraw(MarkerHandle handle);

    // --- Lines ---------------------------------------------------------------------------
    // A line in the default group whose points follow the great circle from `from` to `to`,
    // no segment longer than maxSegmentM metres, both ends included.
    LineHandle addGeodesicLine(GeoPoint from, GeoPoint to, double maxSegmentM);
    // An empty line whose points are added one by one.
    LineHandle addPolyline();
    void remove(LineHandle handle);
    bool contains(LineHandle handle) const;
    const Line* line(LineHandle handle) const;
    std::size_t lineCount() const { return m_lines.size(); }
    std::vector<LineHandle> lines() const;

    void addPoint(LineHandle handle, GeoPoint point);
    void clearPoints(LineHandle handle);
    void setWeight(LineHandle handle, int weight);
    void setPenStyle(LineHandle handle, PenStyle style);
    void setColor(LineHandle handle, const QColor& color);
    void setVisible(LineHandle handle, bool visible);

    // --- Overlays and settings -----------------------------------------------------------
    const MarkerLabelStyle& labelStyle() const { return m_labelStyle; }
    void setLabelStyle(const MarkerLabelStyle& style);
    const GraticuleSettings& graticule() const { return m_graticule; }
    void setGraticule(const GraticuleSettings& settings);
    const ScaleBarSettings& scaleBar() const { return m_scaleBar; }
    void setScaleBar(const ScaleBarSettings& settings);
    // Picture names of the icon list, by index.
    const QStringList& icons() const { return m_icons; }
    void setIcons(const QStringList& pictureNames);

    // --- View ----------------------------------------------------------------------------
    const ViewSettings& view() const { return m_view; }
    void setCentre(GeoPoint centre);
    void setCentreLatitude(double lat);
    void setCentreLongitude(double lon);
    // Clamped to [kMinZoom, kMaxZoom]; a value that is not a number is ignored.
    void setZoom(double zoom);
    void setReticle(bool shown);
    void setReticleColor(const QColor& color);
    void setInteraction(const InteractionOptions& options);

    // --- Tile source ---------------------------------------------------------------------
    // The built-in source in use, or an empty text while a custom source is in use.
    const QString& builtInTileSource() const { return m_builtInTileSource; }
    // The custom source in use, or null while a built-in source is in use.
    const CustomTileSource* customTileSource() const;
    void setBuiltInTileSource(const QString& id);
    void setCustomTileSource(CustomTileSource source);
    // Moves whenever the tile source changes, so that the fetcher can start over.
    std::uint64_t tileSourceRevision() const { return m_tileSourceRevision; }

    // --- Measures ------------------------------------------------------------------------
    // Great-circle distance in km between two positions in decimal degrees.
    static double distanceFrom(double startLat, double startLon, double endLat, double endLon);

private:
    // A marker and where the grid keeps it.
    struct PlacedMarker
    {
        Marker marker;
        std::uint64_t cell = 0;    // grid cell holding this marker
        std::uint32_t cellPos = 0; // its position in that cell's list
    };

    // The topmost airport whose runways are drawn under the point. In HitTest.cpp.
    MarkerHandle diagramAt(const Viewport& view, QPointF point) const;
    Marker* liveMarker(MarkerHandle handle);
    Line* liveLine(LineHandle handle);
    void changed();                 // a change that may show anywhere
    void lineChanged();             // a change to a line or to the set of lines
    void changedAt(GeoPoint where); // a change to a marker at `where`
    void notifyChange();
    template <typename T>
    void setMarkerField(MarkerHandle handle, T Marker::*field, const T& value);
    template <typename T> void setLineField(LineHandle handle, T Line::*field, const T& value);
    template <typename T> void setSetting(T& setting, const T& value);
    static std::uint64_t cellOf(double lat, double lon);
    void insertInCell(std::uint32_t slot);
    void eraseFromCell(std::uint32_t slot);
    void collectLonRange(double south, double north, double west, double east,
                         std::vector<MarkerHandle>& out) const;

    SlotStore<PlacedMarker, MarkerHandle> m_markers;
    SlotStore<Line, LineHandle> m_lines;
    // Spatial grid: cell key -> slots of the markers whose position lies in the cell.
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> m_grid;
    std::uint64_t m_nextZ = 1;

    MarkerLabelStyle m_labelStyle;
    GraticuleSettings m_graticule;
    ScaleBarSettings m_scaleBar;
    QStringList m_icons;
    ViewSettings m_view;
    QString m_builtInTileSource = QString::fromLatin1(tilesource::kArcGisWorldImagery);
    std::optional<CustomTileSource> m_customTileSource;
    std::uint64_t m_tileSourceRevision = 0;

    std::uint64_t m_revision = 0;
    std::uint64_t m_linesRevision = 0;
    std::function<void()> m_changeCallback;
    bool m_notifyPending = false;
    // Where the changes since the last acknowledgement were; see changesReach().
    bool m_changedEverywhere = false;
    std::vector<GeoPoint> m_changedPlaces;
};

} // namespace skelvane::map

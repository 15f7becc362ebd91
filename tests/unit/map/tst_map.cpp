// The map model: handles that outlive their shapes, the change counter, the rectangle query
// against a brute-force scan, geodesic and point-by-point lines, marker pictures and settings.
#include "skelvane/map/Map.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

using namespace skelvane;
using namespace skelvane::map;

namespace {

// Gathers the slot index of each handle into a set, so markersIn results can be compared with
// expected markers regardless of order. The generation is left out. The set hides duplicates,
// which is why callers also compare sizes.
std::set<std::uint32_t> slotsOf(const std::vector<MarkerHandle>& handles)
{
    std::set<std::uint32_t> result;
    for (const auto& h : handles) {
        result.insert(h.index);
    }
    return result;
}

// Brings a longitude into [-180, 180). For 190: 190 - 360 * floor(370 / 360) = -170. 180 itself
// gives -180, so both sides of the seam meet.
double wrap(double lon)
{
    return lon - 360.0 * std::floor((lon + 180.0) / 360.0);
}

// The rectangle rule written the slow way: longitudes are compared on the circle.
bool insideSlow(GeoPoint p, const GeoRect& r)
{
    // Latitude is a plain range check with the edges included, so a rectangle with south above
    // north holds nothing.
    if (p.lat < r.south || p.lat > r.north) {
        return false;
    }
    // The width is taken eastwards from west to east and made non-negative by adding turns. West
    // 179 and east -179 give -358, then 2.
    double width = r.east - r.west;
    while (width < 0) {
        width += 360;
    }
    // A rectangle a full turn wide or more, such as west -180 and east 190 (width 370), holds
    // every longitude.
    if (width >= 360) {
        return true;
    }
    // This is the point's eastward distance from the west edge, with both wrapped first. West 179
    // and a point at -179.88 give -358.88, plus 360 is 1.12, which is inside a width of 2.
    double offset = wrap(p.lon) - wrap(r.west);
    if (offset < 0) {
        offset += 360;
    }
    return offset <= width;
}

} // namespace

// Lets GeoRect be a column type in the data tables below.
Q_DECLARE_METATYPE(skelvane::map::GeoRect)

class TestMap : public QObject
{
    Q_OBJECT
private slots:
    void removedHandlesDoNothing();
    void reusedSlotsDoNotAnswerOldHandles();
    void revisionMovesOnlyOnChange();
    void changeCallbackOncePerAcknowledge();
    void changesReach_data();
    void changesReach();
    void rectangle_data();
    void rectangle();
    void rectangleMatchesBruteForceWhileMarkersMove();
    void positionsOutsideTheGlobeAreRefused_data();
    void positionsOutsideTheGlobeAreRefused();
    void markerSettersStoreTheirValues();
    void angleIsSixteenBitSigned();
    void bringToFrontRaisesAboveEveryOther();
    void pictureFileSizesTheMarker();
    void geodesicLineFollowsTheGreatCircle();
    void polylinePointsAddedAndCleared();
    void lineStyles();
    void viewAndOverlays();
    void tileSourceSelection();
    void distanceFromIsTheHaversine();
};

// Handles to removed shapes, and default-constructed ones, are ignored by every setter tried here.
// The revision stays, the kept marker keeps its place and the removed one has no property.
void TestMap::removedHandlesDoNothing()
{
    Map map;
    const MarkerHandle kept = map.addMarker(1, 2);
    const MarkerHandle gone = map.addMarker(3, 4);
    const LineHandle line = map.addPolyline();
    map.remove(gone);
    map.remove(line);
    QCOMPARE(map.markerCount(), std::size_t(1));
    QCOMPARE(map.lineCount(), std::size_t(0));
    QVERIFY(!map.contains(gone));
    QVERIFY(map.marker(gone) == nullptr);

    // The revision is read before the calls on dead handles, so any change they made would show as
    // a different number.
    const auto revision = map.revision();
    map.setPosition(gone, 10, 10);
    map.setVisible(gone, false);
    map.setColor(gone, Qt::red);
    map.setDescription(gone, QStringLiteral("x"));
    map.setProperty(gone, QStringLiteral("alphabetagamma"), QStringLiteral("alpha"));
    map.setIcon(gone, 3);
    map.bringToFront(gone);
    // Removing twice, and removing a null handle, are expected to do nothing as well.
    map.remove(gone);
    map.setPosition(MarkerHandle{}, 1, 1);
    map.remove(MarkerHandle{});
    map.addPoint(line, {1, 1});
    map.setWeight(line, 5);
    map.remove(line);
    map.setVisible(LineHandle{}, false);
    QCOMPARE(map.revision(), revision);
    QCOMPARE(map.markerCount(), std::size_t(1));
    QCOMPARE(map.marker(kept)->position, (GeoPoint{1, 2}));
    QVERIFY(map.property(gone, QStringLiteral("alphabetagamma")).isEmpty());

    // A removed marker no longer shows up in a query.
    std::vector<MarkerHandle> found;
    // A query over the whole globe returns only the live marker.
    map.markersIn({-90, -180, 90, 180}, found);
    QCOMPARE(found.size(), std::size_t(1));
    QCOMPARE(found.front(), kept);
}

void TestMap::reusedSlotsDoNotAnswerOldHandles()
{
    Map map;
    // Removing frees the slot and the next marker takes it with a new generation, so a handle only
    // answers when both index and generation match.
    const MarkerHandle first = map.addMarker(0, 0);
    map.remove(first);
    const MarkerHandle second = map.addMarker(5, 5);
    QCOMPARE(second.index, first.index); // the slot is reused...
    QVERIFY(second.generation != first.generation);
    map.setDescription(first, QStringLiteral("stale")); // ...but the old handle is dead
    QVERIFY(map.marker(second)->description.isEmpty());
    QCOMPARE(map.marker(second)->position, (GeoPoint{5, 5}));
    // A reused slot starts from the defaults, not from its previous occupant.
    QCOMPARE(map.marker(second)->icon, kNoIcon);

    // Lines follow the same rule: the weight set through the removed l1 does not reach l2, which
    // keeps a default Line's weight.
    const LineHandle l1 = map.addPolyline();
    map.remove(l1);
    const LineHandle l2 = map.addPolyline();
    map.setWeight(l1, 9);
    QCOMPARE(map.line(l2)->weight, Line{}.weight);
}

void TestMap::revisionMovesOnlyOnChange()
{
    Map map;
    const MarkerHandle m = map.addMarker(45, 5);
    const LineHandle l = map.addPolyline();
    // Each setter below passes the value already held, so none of them is expected to move the
    // revision.
    auto r = map.revision();
    map.setVisible(m, true); // already visible
    map.setPosition(m, 45, 5);
    map.setDescription(m, QString());
    map.setVisible(l, true);
    map.setZoom(map.view().zoom);
    map.setBuiltInTileSource(map.builtInTileSource());
    map.setLabelStyle(map.labelStyle());
    QCOMPARE(map.revision(), r);

    // Each real change moves the revision forward, and redraw moves it even though no value
    // changes.
    map.setVisible(m, false);
    QVERIFY(map.revision() > r);
    r = map.revision();
    map.setPosition(m, 45.0001, 5);
    QVERIFY(map.revision() > r);
    r = map.revision();
    map.redraw(m);
    QVERIFY(map.revision() > r);
    r = map.revision();
    map.setColor(l, Qt::magenta);
    QVERIFY(map.revision() > r);
}

// The callback fires on the first change after an acknowledgement and not again until the next
// acknowledgement, so 100 adds give one call.
void TestMap::changeCallbackOncePerAcknowledge()
{
    Map map;
    int calls = 0;
    map.setChangeCallback([&] { ++calls; });
    for (int i = 0; i < 100; ++i) {
        map.addMarker(i, i);
    }
    QCOMPARE(calls, 1);
    map.acknowledgeChanges();
    // Two zoom changes after acknowledging give one more call, 2 in total.
    map.setZoom(3);
    map.setZoom(4);
    QCOMPARE(calls, 2);
    map.acknowledgeChanges();
    // Setting the zoom the map already has is no change, so no call follows even though changes
    // were acknowledged.
    map.setZoom(4); // no change, no call
    QCOMPARE(calls, 2);
}

// Each row gives a rectangle, which change changesReach makes, and whether changesReach is
// expected to report that change for the rectangle.
void TestMap::changesReach_data()
{
    QTest::addColumn<GeoRect>("rect");
    QTest::addColumn<int>("change"); // what is changed after the acknowledgement; see below
    QTest::addColumn<bool>("reaches");

    // Markers: Lyon (45.72, 5.08), Fiji west of 180 (-17.8, 179.5), Marseille (43.44, 5.22).
    const GeoRect aroundLyon{45.5, 4.8, 46.0, 5.4};
    // West is greater than east here, so the rectangle runs from 178 eastwards across the seam to
    // -178 and holds Fiji at 179.5.
    const GeoRect across180{-18.5, 178.0, -17.0, -178.0}; // west 178 to east -178
    QTest::newRow("nothing changed") << aroundLyon << 0 << false;
    QTest::newRow("nothing changed, whole world") << GeoRect{-90, -180, 90, 180} << 0 << false;
    QTest::newRow("a marker inside") << aroundLyon << 1 << true;
    // Marseille at 43.44 lies south of 45.5, so hiding and recolouring it does not reach the Lyon
    // rectangle.
    QTest::newRow("a marker outside") << aroundLyon << 2 << false;
    QTest::newRow("moved from outside to inside") << aroundLyon << 3 << true;
    // A marker that moves out still reaches the rectangle, because the place it left is inside.
    QTest::newRow("moved from inside to outside") << aroundLyon << 4 << true;
    QTest::newRow("across the 180th meridian") << across180 << 5 << true;
    QTest::newRow("outside, across the 180th meridian") << across180 << 2 << false;
    // Changes that are not marker edits, such as a new line far off or a new zoom, reach any
    // rectangle.
    QTest::newRow("a line far off") << aroundLyon << 6 << true;
    QTest::newRow("the view") << aroundLyon << 7 << true;
    // Hiding more markers than kChangedPlacesKept, all at latitude 40, reaches the Lyon rectangle
    // too. Once the kept places overflow, every rectangle is reached.
    QTest::newRow("more markers than are kept, all outside") << aroundLyon << 8 << true;
    // A rectangle covering the world is reached even by the Marseille change that misses Lyon.
    QTest::newRow("a whole-world rect") << GeoRect{-90, -180, 90, 180} << 2 << true;
}

void TestMap::changesReach()
{
    QFETCH(GeoRect, rect);
    QFETCH(int, change);
    QFETCH(bool, reaches);
    Map map;
    const MarkerHandle lyon = map.addMarker(45.72, 5.08);
    const MarkerHandle fiji = map.addMarker(-17.8, 179.5);
    const MarkerHandle marseille = map.addMarker(43.44, 5.22);
    std::vector<MarkerHandle> far;
    // Adds kChangedPlacesKept + 1 markers along latitude 40, 0.1 degrees apart, one more than the
    // count kept, for case 8.
    for (std::size_t i = 0; i <= Map::kChangedPlacesKept; ++i) {
        far.push_back(map.addMarker(40.0, 0.1 * static_cast<double>(i)));
    }
    // Acknowledging after setup clears the additions, so only the change made below can reach the
    // rectangle.
    map.acknowledgeChanges();
    QVERIFY(!map.changesReach(rect));
    // Case numbers match the change column of changesReach_data; 0 changes nothing.
    switch (change) {
    case 1:
        map.setColor(lyon, Qt::magenta);
        break;
    case 2:
        map.setVisible(marseille, false);
        map.setColor(marseille, Qt::blue);
        break;
    case 3:
        map.setPosition(marseille, 45.7, 5.1);
        break;
    case 4:
        map.setPosition(lyon, 43.0, 5.0);
        break;
    case 5:
        map.setAngle(fiji, 90);
        break;
    case 6:
        map.addGeodesicLine({10, 10}, {11, 11}, 1000);
        break;
    case 7:
        map.setZoom(3);
        break;
    case 8:
        for (const MarkerHandle h : far) {
            map.setVisible(h, false);
        }
        break;
    default:
        break;
    }
    QCOMPARE(map.changesReach(rect), reaches);
    // Acknowledged, nothing reaches anywhere.
    map.acknowledgeChanges();
    QVERIFY(!map.changesReach(rect));
}

// Each row gives a rectangle as south, west, north, east and the fixture markers expected inside
// it.
void TestMap::rectangle_data()
{
    QTest::addColumn<GeoRect>("rect");
    QTest::addColumn<QList<int>>("expected"); // indexes into the fixture's marker list

    // Fixture markers: 0 Lyon, 1 Paris, 2 Fiji west of 180, 3 Fiji east of -180,
    // 4 on the 180th meridian, 5 south pole, 6 Lyon again (same cell as 0), 7 at -180.
    QTest::newRow("around Lyon") << GeoRect{45, 4, 46, 6} << QList<int>{0, 6};
    QTest::newRow("France") << GeoRect{42, -5, 51, 8} << QList<int>{0, 1, 6};
    // This rectangle has zero width at longitude 5.08 and still holds Lyon, which lies on its
    // south and west edges.
    QTest::newRow("edges are inside") << GeoRect{45.72, 5.08, 48.85, 5.08} << QList<int>{0};
    QTest::newRow("crossing the 180th meridian")
        << GeoRect{-20, 179, -10, -179} << QList<int>{2, 3, 4, 7};
    // The same seam-crossing strip, written with east 181 or west -181, gives the same four
    // markers, so longitudes are compared on the circle.
    QTest::newRow("crossing, written unwrapped")
        << GeoRect{-20, 179, -10, 181} << QList<int>{2, 3, 4, 7};
    QTest::newRow("crossing, written below -180")
        << GeoRect{-20, -181, -10, -179} << QList<int>{2, 3, 4, 7};
    // Longitudes 180 and -180 count as one meridian, so an east edge of 180 takes both marker 4
    // and marker 7.
    QTest::newRow("up to the 180th meridian")
        << GeoRect{-20, 179.5, -10, 180} << QList<int>{2, 4, 7};
    QTest::newRow("west side only") << GeoRect{-20, 179.5, -10, 179.99} << QList<int>{2};
    QTest::newRow("whole world") << GeoRect{-90, -180, 90, 180}
                                 << QList<int>{0, 1, 2, 3, 4, 5, 6, 7};
    QTest::newRow("wider than the world")
        << GeoRect{-90, -500, 90, 500} << QList<int>{0, 1, 2, 3, 4, 5, 6, 7};
    QTest::newRow("south pole") << GeoRect{-90, -180, -89, 180} << QList<int>{5};
    QTest::newRow("empty ocean") << GeoRect{-40, -40, -30, -30} << QList<int>{};
    // South above north holds nothing; the edges are not swapped.
    QTest::newRow("south above north") << GeoRect{46, 4, 45, 6} << QList<int>{};
}

void TestMap::rectangle()
{
    QFETCH(GeoRect, rect);
    QFETCH(QList<int>, expected);
    Map map;
    // Marker 6 lies 0.01 degrees from marker 0, and markers 4 and 7 sit on the seam from either
    // side.
    const GeoPoint places[] = {{45.72, 5.08}, {48.85, 2.35}, {-16.53, 179.97}, {-16.69, -179.88},
                               {-17, 180},    {-90, 0},      {45.73, 5.09},    {-17.5, -180}};
    std::vector<MarkerHandle> handles;
    for (const auto& p : places) {
        handles.push_back(map.addMarker(p.lat, p.lon));
    }
    std::vector<MarkerHandle> found;
    map.markersIn(rect, found);
    std::set<std::uint32_t> want;
    for (int i : expected) {
        want.insert(handles[std::size_t(i)].index);
    }
    // Comparing slots checks which markers came back, regardless of order.
    QCOMPARE(slotsOf(found), want);
    QCOMPARE(found.size(), want.size()); // no marker twice
}

void TestMap::rectangleMatchesBruteForceWhileMarkersMove()
{
    // Checks markersIn against insideSlow over many random rectangles while markers move, are
    // removed and reappear. The fixed seed 42 makes every run draw the same numbers.
    Map map;
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> lat(-85, 85), lon(-180, 180), jump(-3, 3);
    std::vector<MarkerHandle> handles;
    // A dense cluster (the traffic around the aircraft) and a sprinkle over the world.
    for (int i = 0; i < 3000; ++i) {
        // One marker in three is spread over latitudes -85 to 85 and any longitude. The other two
        // in three are within 3 degrees of 45, 5. That gives 1000 and 2000 of the 3000.
        handles.push_back(i % 3 == 0 ? map.addMarker(lat(rng), lon(rng))
                                     : map.addMarker(45 + jump(rng), 5 + jump(rng)));
    }
    for (int round = 0; round < 20; ++round) {
        // Every 7th marker moves by up to 0.3 degrees each way. The current position is read first
        // because it is the base of the move.
        for (std::size_t i = 0; i < handles.size(); i += 7) {
            const Marker* m = map.marker(handles[i]);
            map.setPosition(handles[i], m->position.lat + jump(rng) / 10,
                            m->position.lon + jump(rng) / 10);
        }
        // Every 97th marker, starting at the round number, is removed and replaced by a random
        // one. This reuses freed slots during the test, and the stale handle in the list is
        // overwritten.
        for (std::size_t i = std::size_t(round); i < handles.size(); i += 97) {
            map.remove(handles[i]);
            handles[i] = map.addMarker(lat(rng), lon(rng));
        }
        const double south = lat(rng), west = lon(rng);
        // Heights alternate between 60 and 4 degrees. Widths are 370 on rounds 0, 5, 10 and 15,
        // wider than the world, and 90 or 5 otherwise, so some rectangles pass 90 north or 180
        // east.
        const double height = round % 2 ? 4.0 : 60.0;
        const double width = round % 5 == 0 ? 370.0 : (round % 2 ? 5.0 : 90.0);
        const GeoRect rect{south, west, south + height, west + width};
        std::vector<MarkerHandle> found;
        map.markersIn(rect, found);
        std::set<std::uint32_t> want;
        // The expected set comes from scanning every live marker with the slow rule.
        for (const auto& h : map.markers()) {
            if (insideSlow(map.marker(h)->position, rect)) {
                want.insert(h.index);
            }
        }
        QCOMPARE(slotsOf(found), want);
        QCOMPARE(found.size(), want.size());
        // Every handle returned is still live, so no removed marker is left behind in the index.
        for (const auto& h : found) {
            QVERIFY(map.contains(h));
        }
    }
}

// Each marker setter stores what it is given. Setting the same property name twice keeps one entry
// holding the last value, so there are two properties in all.
void TestMap::markerSettersStoreTheirValues()
{
    Map map;
    const MarkerHandle m = map.addMarker(0, 0);
    map.setPosition(m, 45.5, -73.6);
    map.setVisible(m, false);
    map.setColor(m, QColor(128, 0, 0));
    map.setHoverColor(m, QColor(128, 128, 0));
    map.setBorderColor(m, Qt::black);
    map.setIconStyle(m, IconStyle::Flat);
    map.setIcon(m, 3);
    map.setScale(m, 0.5);
    // A description with a CRLF inside is kept exactly as given.
    map.setDescription(m, QStringLiteral("AFR123\r\nObjectID : 7"));
    map.setSelected(m, true);
    map.setProperty(m, QStringLiteral("alphabetagamma"), QStringLiteral("alpha"));
    map.setProperty(m, QStringLiteral("alphabetagamma"), QStringLiteral("beta"));
    map.setProperty(m, QStringLiteral("other"), QStringLiteral("x"));
    const Marker& k = *map.marker(m);
    QCOMPARE(k.position, (GeoPoint{45.5, -73.6}));
    QVERIFY(!k.visible);
    QCOMPARE(k.color, QColor(128, 0, 0));
    QCOMPARE(k.hoverColor, QColor(128, 128, 0));
    QCOMPARE(k.borderColor, QColor(Qt::black));
    QCOMPARE(k.iconStyle, IconStyle::Flat);
    QCOMPARE(k.icon, 3);
    QCOMPARE(k.scale, 0.5);
    QCOMPARE(k.description, QStringLiteral("AFR123\r\nObjectID : 7"));
    QVERIFY(k.selected);
    QCOMPARE(map.property(m, QStringLiteral("alphabetagamma")), QStringLiteral("beta"));
    QCOMPARE(map.property(m, QStringLiteral("other")), QStringLiteral("x"));
    QCOMPARE(k.properties.size(), std::size_t(2));
    QVERIFY(map.property(m, QStringLiteral("missing")).isEmpty());
    // The moved marker is found where it now is, and no longer at 0,0.
    std::vector<MarkerHandle> found;
    // setPosition also moves the marker within the rectangle query: it is found near 45.5, -73.6
    // and no longer around 0, 0.
    map.markersIn({45, -74, 46, -73}, found);
    QCOMPARE(found.size(), std::size_t(1));
    found.clear();
    map.markersIn({-1, -1, 1, 1}, found);
    QVERIFY(found.empty());
}

// The angle field behaves as a signed 16-bit integer and is stored as given, with no normalising.
void TestMap::angleIsSixteenBitSigned()
{
    Map map;
    const MarkerHandle m = map.addMarker(0, 0);
    map.setAngle(m, 370); // no wrap into 0-359
    QCOMPARE(int(map.marker(m)->angle), 370);
    map.setAngle(m, -45);
    QCOMPARE(int(map.marker(m)->angle), -45);
    map.setAngle(m, 32768); // beyond the field: wraps as a 16-bit value would
    QCOMPARE(int(map.marker(m)->angle), -32768);
}

// The raised marker ends above every other marker at the same place. Raising it again does
// nothing, and a marker added later goes above it.
void TestMap::bringToFrontRaisesAboveEveryOther()
{
    Map map;
    const MarkerHandle own = map.addMarker(0, 0);
    std::vector<MarkerHandle> others;
    for (int i = 0; i < 5; ++i) {
        others.push_back(map.addMarker(0, 0));
    }
    map.bringToFront(own);
    for (const auto& h : others) {
        QVERIFY(map.marker(own)->z > map.marker(h)->z);
    }
    const auto revision = map.revision();
    map.bringToFront(own); // already in front
    QCOMPARE(map.revision(), revision);
    // A marker added later is on top of it again.
    const MarkerHandle late = map.addMarker(0, 0);
    QVERIFY(map.marker(late)->z > map.marker(own)->z);
}

// A picture file gives the marker the image's size, here 40 by 24, and a file that cannot be read
// leaves the default size.
void TestMap::pictureFileSizesTheMarker()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("plane.png"));
    QImage image(40, 24, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QVERIFY(image.save(picture));

    Map map;
    const MarkerHandle found = map.addMarker(0, 0);
    map.setPictureFile(found, picture);
    QCOMPARE(map.marker(found)->size, QSize(40, 24));
    QCOMPARE(map.marker(found)->pictureFile, picture);
    // An icon replaces the picture and keeps the size the picture gave.
    map.setIcon(found, 2);
    QCOMPARE(map.marker(found)->icon, 2);
    QVERIFY(map.marker(found)->pictureFile.isEmpty());
    QCOMPARE(map.marker(found)->size, QSize(40, 24));

    // An unreadable file and then an icon both leave kDefaultMarkerSize in place.
    const MarkerHandle missing = map.addMarker(0, 0);
    map.setPictureFile(missing, dir.filePath(QStringLiteral("nothing-here.png")));
    QCOMPARE(map.marker(missing)->size, kDefaultMarkerSize);
    map.setIcon(missing, 2);
    QCOMPARE(map.marker(missing)->size, kDefaultMarkerSize);
}

// The line is cut into pieces of at most 5000, and the steps are measured with distanceFrom in
// kilometres against 5.0, so the maximum is in metres.
void TestMap::geodesicLineFollowsTheGreatCircle()
{
    Map map;
    const GeoPoint lyon{45.725996, 5.090139}, paris{49.012798, 2.55};
    const LineHandle l = map.addGeodesicLine(lyon, paris, 5000);
    const Line& line = *map.line(l);
    QVERIFY(line.geodesic);
    // 412.9 km in segments of at most 5 km: 83 segments, 84 points, the airports at both ends.
    QCOMPARE(line.points.size(), std::size_t(84));
    QCOMPARE(line.points.front(), lyon);
    QCOMPARE(line.points.back(), paris);
    // total adds up each step's haversine length for the comparison below.
    double total = 0;
    for (std::size_t i = 1; i < line.points.size(); ++i) {
        const auto& a = line.points[i - 1];
        const auto& b = line.points[i];
        const double step = Map::distanceFrom(a.lat, a.lon, b.lat, b.lon);
        // 1e-6 km of slack allows for floating-point rounding.
        QVERIFY(step <= 5.0 + 1e-6);
        total += step;
    }
    // On the great circle the steps add up to the direct distance.
    QVERIFY(std::abs(total - Map::distanceFrom(lyon.lat, lyon.lon, paris.lat, paris.lon)) < 1e-6);

    // Across the 180th meridian the line takes the short way.
    const LineHandle fiji =
        map.addGeodesicLine({-16.5337, 179.9757}, {-16.690599, -179.876999}, 5000);
    // Six points make five short steps. Every longitude stays beyond 179.8 on one side or the
    // other instead of running back across zero.
    QCOMPARE(map.line(fiji)->points.size(), std::size_t(6));
    for (const auto& p : map.line(fiji)->points) {
        QVERIFY(std::abs(p.lon) > 179.8);
    }

    // The start-up form of the flight-plan line: both ends at 0,0 give two equal points.
    const LineHandle empty = map.addGeodesicLine({0, 0}, {0, 0}, 5000);
    // A zero-length line still keeps a start and an end rather than being empty.
    QCOMPARE(map.line(empty)->points.size(), std::size_t(2));
}

void TestMap::polylinePointsAddedAndCleared()
{
    Map map;
    const LineHandle l = map.addGeodesicLine({0, 0}, {0, 0}, 5000);
    // clearPoints empties even a geodesic line, and addPoint then appends exactly the points
    // given, in order.
    map.clearPoints(l);
    QVERIFY(map.line(l)->points.empty());
    map.addPoint(l, {45.7, 5.1});
    map.addPoint(l, {0, 0});
    map.addPoint(l, {48.8, 2.3});
    const std::vector<GeoPoint> expected{{45.7, 5.1}, {0, 0}, {48.8, 2.3}};
    QCOMPARE(map.line(l)->points, expected); // no intermediate points between waypoints
    const LineHandle p = map.addPolyline();
    QVERIFY(map.line(p)->points.empty());
    QVERIFY(!map.line(p)->geodesic);
    // The count includes the cleared line, since clearing its points does not remove it.
    QCOMPARE(map.lines().size(), std::size_t(2));
}

void TestMap::lineStyles()
{
    // Line setters store width, pen, colour and visibility, and a negative weight is not stored.
    Map map;
    const LineHandle l = map.addGeodesicLine({45, 5}, {46, 6}, 5000);
    QVERIFY(map.line(l)->visible); // new lines are shown
    map.setWeight(l, 3);
    map.setPenStyle(l, PenStyle::Dot);
    map.setColor(l, QColor(255, 0, 0));
    map.setVisible(l, false);
    QCOMPARE(map.line(l)->weight, 3);
    QCOMPARE(map.line(l)->penStyle, PenStyle::Dot);
    QCOMPARE(map.line(l)->color, QColor(255, 0, 0));
    QVERIFY(!map.line(l)->visible);
    map.setWeight(l, -1); // not a width: ignored
    QCOMPARE(map.line(l)->weight, 3);
}

void TestMap::viewAndOverlays()
{
    // A fresh map's view and tile source are checked before any setter runs.
    Map map;
    // A new map shows the design-time view until the application changes it.
    QCOMPARE(map.view().centre, (GeoPoint{45.72, 5.08}));
    QCOMPARE(map.view().zoom, 10.0);
    QVERIFY(map.view().reticle);
    QCOMPARE(map.view().reticleColor, QColor(Qt::red));
    QCOMPARE(map.builtInTileSource(), QString::fromLatin1(tilesource::kArcGisWorldImagery));

    map.setCentreLatitude(48.0);
    map.setCentreLongitude(2.0);
    QCOMPARE(map.view().centre, (GeoPoint{48.0, 2.0}));
    // A centre with a NaN latitude is refused and the previous centre is kept.
    map.setCentre({std::nan(""), 1});
    QCOMPARE(map.view().centre, (GeoPoint{48.0, 2.0}));
    // Zoom is clamped to kMinZoom..kMaxZoom: 40 gives the maximum, -3 gives the minimum, and NaN
    // also gives the minimum.
    map.setZoom(40);
    QCOMPARE(map.view().zoom, Map::kMaxZoom);
    map.setZoom(-3);
    QCOMPARE(map.view().zoom, Map::kMinZoom);
    map.setZoom(std::nan(""));
    QCOMPARE(map.view().zoom, Map::kMinZoom);

    InteractionOptions options;
    options.draggable = false;
    map.setInteraction(options);
    QVERIFY(!map.view().interaction.draggable);

    GraticuleSettings graticule;
    graticule.visible = true;
    map.setGraticule(graticule);
    QVERIFY(map.graticule().visible);
    // lineColorValue keeps its default packed value, and lineColor() is expected to give the
    // opaque grey 85, 85, 85.
    QCOMPARE(map.graticule().lineColorValue, 0x44555555u);
    QCOMPARE(map.graticule().lineColor(), QColor(85, 85, 85));

    ScaleBarSettings bar;
    bar.visible = true;
    bar.shadow = false;
    map.setScaleBar(bar);
    QVERIFY(map.scaleBar().visible && !map.scaleBar().shadow);

    MarkerLabelStyle label;
    label.visible = false;
    map.setLabelStyle(label);
    QVERIFY(!map.labelStyle().visible);

    // setIcons keeps the list of names in order.
    const QStringList icons{QStringLiteral("airport"), QStringLiteral("purple")};
    map.setIcons(icons);
    QCOMPARE(map.icons(), icons);
}

void TestMap::tileSourceSelection()
{
    // Choosing a custom tile source clears the built-in name, and choosing a built-in one drops
    // the custom source. Each choice raises tileSourceRevision.
    Map map;
    const auto r0 = map.tileSourceRevision();
    map.setCustomTileSource({QStringLiteral("GGL-ROAD"), 21, [](int x, int y, int z) {
                                 return QStringLiteral("/vt?x=%1&y=%2&z=%3").arg(x).arg(y).arg(z);
                             }});
    QVERIFY(map.builtInTileSource().isEmpty());
    QVERIFY(map.customTileSource() != nullptr);
    QCOMPARE(map.customTileSource()->name, QStringLiteral("GGL-ROAD"));
    QCOMPARE(map.customTileSource()->maxZoom, 21);
    // The address function takes x, y and zoom in that order.
    QCOMPARE(map.customTileSource()->address(3, 5, 4), QStringLiteral("/vt?x=3&y=5&z=4"));
    QVERIFY(map.tileSourceRevision() > r0);

    const auto r1 = map.tileSourceRevision();
    map.setBuiltInTileSource(QString::fromLatin1(tilesource::kOsm));
    QVERIFY(map.customTileSource() == nullptr);
    QCOMPARE(map.builtInTileSource(), QString::fromLatin1(tilesource::kOsm));
    QVERIFY(map.tileSourceRevision() > r1);
}

void TestMap::distanceFromIsTheHaversine()
{
    // distanceFrom takes two latitude, longitude pairs in degrees and returns kilometres: Lyon to
    // Paris is about 412.915, and the same point gives exactly 0.
    QVERIFY(std::abs(Map::distanceFrom(45.725996, 5.090139, 49.012798, 2.55) - 412.915025634) <
            1e-6);
    QCOMPARE(Map::distanceFrom(10, 20, 10, 20), 0.0);
}

// Rows are positions no marker can take: NaN, infinite, huge, or just past a pole or past 180
// degrees.
void TestMap::positionsOutsideTheGlobeAreRefused_data()
{
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("latitude 1.8e91 (from a fuzzed players answer)") << 1.8e91 << 5.0;
    QTest::newRow("longitude -1e300") << 45.0 << -1e300;
    QTest::newRow("latitude NaN") << std::nan("") << 5.0;
    QTest::newRow("longitude infinite") << 45.0 << inf;
    QTest::newRow("latitude just past the pole") << 90.000001 << 5.0;
    QTest::newRow("longitude just past 180") << 45.0 << 180.000001;
}

void TestMap::positionsOutsideTheGlobeAreRefused()
{
    QFETCH(double, lat);
    QFETCH(double, lon);
    Map map;
    const MarkerHandle moved = map.addMarker(45.72, 5.08);
    const auto revision = map.revision();
    // setPosition refuses these, so the position and the revision stay as they were.
    map.setPosition(moved, lat, lon);
    QCOMPARE(map.marker(moved)->position, (GeoPoint{45.72, 5.08}));
    QCOMPARE(map.revision(), revision);

    // addMarker still creates the marker but places it hidden at 0, 0.
    const MarkerHandle added = map.addMarker(lat, lon);
    QVERIFY(map.contains(added));
    QCOMPARE(map.marker(added)->position, (GeoPoint{0, 0}));
    QVERIFY(!map.marker(added)->visible);

    // The grid still answers, also for rectangles far outside the globe.
    std::vector<MarkerHandle> found;
    // A huge rectangle returns both markers, and the one around Lyon returns only the moved one,
    // which stayed where it was.
    map.markersIn(GeoRect{-1e300, -1e300, 1e300, 1e300}, found);
    QCOMPARE(found.size(), std::size_t(2));
    found.clear();
    map.markersIn(GeoRect{45, 5, 46, 6}, found);
    QCOMPARE(found.size(), std::size_t(1));
    // The edges themselves stay valid positions.
    map.setPosition(moved, -90, 180);
    QCOMPARE(map.marker(moved)->position, (GeoPoint{-90, 180}));
}

QTEST_GUILESS_MAIN(TestMap)
#include "tst_map.moc"

// Runways from the real-data fixture as the nearby search reads them and the map draws them:
// outlines and displaced thresholds against a computation of their own (unit vectors on the
// sphere, not the bearing and destination formulas the map uses), designators' places, surface
// classes, the same projection as the markers, and a database made before runways were kept.
#include "skelvane/map/Renderer.h"
#include "skelvane/map/RunwayDiagram.h"
#include "skelvane/map/Runways.h"
#include "skelvane/tracking/AirportDatabase.h"
#include "skelvane/tracking/NearbyAirports.h"
#include "skelvane/tracking/TrackingTables.h"

#include "FixtureDb.h"
#include "ManualClock.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <array>
#include <cmath>
#include <numbers>

using namespace skelvane;

namespace {

constexpr double kR = 6378137.0; // the map's sphere, in metres
constexpr double kDeg = std::numbers::pi / 180.0;

struct Vec
{
    double x, y, z;
};
Vec operator+(Vec a, Vec b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec operator*(double k, Vec a)
{
    return {k * a.x, k * a.y, k * a.z};
}
double dot(Vec a, Vec b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec cross(Vec a, Vec b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec unit(Vec a)
{
    return (1.0 / std::sqrt(dot(a, a))) * a;
}
Vec toVec(core::GeoPoint p)
{
    return {std::cos(p.lat * kDeg) * std::cos(p.lon * kDeg),
            std::cos(p.lat * kDeg) * std::sin(p.lon * kDeg), std::sin(p.lat * kDeg)};
}
// Metres between two points along the sphere, from the angle of their vectors.
double metresApart(Vec u, Vec v)
{
    return kR * std::atan2(std::sqrt(dot(cross(u, v), cross(u, v))), dot(u, v));
}
// The point `metres` from p towards the side `n` (a unit vector at right angles to p).
Vec moved(Vec p, Vec n, double metres)
{
    return unit(std::cos(metres / kR) * p + std::sin(metres / kR) * n);
}

// The airport's runway whose first end is `designator`, as the nearby search returns it.
std::optional<map::Runway> runwayOf(const QString& dbPath, core::GeoPoint near, const QString& icao,
                                    const QString& designator)
{
    tracking::AirportDatabase db(dbPath);
    const auto found = db.nearbyAirports(near.lat, near.lon);
    if (!found) {
        qWarning() << found.error().c_str();
        return std::nullopt;
    }
    for (const tracking::NearbyAirport& a : found.value()) {
        if (a.icao != icao || !a.facilities || !a.facilities->runways) {
            continue;
        }
        for (const map::Runway& r : *a.facilities->runways) {
            if (r.ends[0].designator == designator) {
                return r;
            }
        }
    }
    return std::nullopt;
}

} // namespace

class TestRunways : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_path = testing::buildFixtureAirportDb(m_dir.path());
    }

    void outlineCorners_data()
    {
        QTest::addColumn<QString>("icao");
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lon");
        QTest::addColumn<QString>("designator");
        QTest::addColumn<double>("widthM");
        QTest::newRow("LFLL 17R/35L") << "LFLL" << 45.726 << 5.090 << "17R" << 148 * 0.3048;
        QTest::newRow("OMDW 12/30") << "OMDW" << 24.896 << 55.162 << "12" << 197 * 0.3048;
        // Three kilometres from the South Pole, its ends 73 degrees of longitude apart.
        QTest::newRow("NZSP near the pole") << "NZSP" << -89.98 << -100.0 << "02T" << 220 * 0.3048;
        QTest::newRow("KFDR unknown surface, unlit")
            << "KFDR" << 34.352 << -98.984 << "03" << 60 * 0.3048;
    }

    // The corners lie half the width to either side of each end, at right angles to the great
    // circle through both ends.
    void outlineCorners()
    {
        QFETCH(QString, icao);
        QFETCH(double, lat);
        QFETCH(double, lon);
        QFETCH(QString, designator);
        QFETCH(double, widthM);
        const auto runway = runwayOf(m_path, {lat, lon}, icao, designator);
        QVERIFY(runway);
        const Vec a = toVec(runway->ends[0].position), b = toVec(runway->ends[1].position);
        const Vec left = unit(cross(a, b)); // looking from a towards b
        const Vec right = -1.0 * left;
        const std::array<Vec, 4> expected = {
            moved(a, left, widthM / 2), moved(a, right, widthM / 2), moved(b, right, widthM / 2),
            moved(b, left, widthM / 2)};
        const std::array<core::GeoPoint, 4> corners = map::runwayOutline(*runway);
        for (std::size_t i = 0; i < 4; ++i) {
            const double offM = metresApart(toVec(corners[i]), expected[i]);
            QVERIFY2(offM < 0.01,
                     qPrintable(QStringLiteral("corner %1 is %2 m off").arg(i).arg(offM)));
        }
    }

    // LFLY 16/34: landings on each end begin 984 ft (300 m) past it, where a bar crosses the
    // runway from edge to edge.
    void displacedThreshold()
    {
        const auto runway =
            runwayOf(m_path, {45.728, 4.944}, QStringLiteral("LFLY"), QStringLiteral("16"));
        QVERIFY(runway);
        QCOMPARE(runway->ends[0].displacedThresholdFt, 984);
        const double widthM = 148 * 0.3048;
        for (int end = 0; end < 2; ++end) {
            const Vec from = toVec(runway->ends[static_cast<std::size_t>(end)].position);
            const Vec to = toVec(runway->ends[static_cast<std::size_t>(1 - end)].position);
            // Along the great circle from `from` towards `to`, then across it.
            const Vec towards = unit(to + (-dot(from, to)) * from);
            const Vec centre = moved(from, towards, 984 * 0.3048);
            const Vec left = unit(cross(from, to));
            const map::ThresholdBar bar = map::displacedThreshold(*runway, end);
            QVERIFY(bar.present);
            for (const auto& [got, want] :
                 {std::pair{bar.left, moved(centre, left, widthM / 2)},
                  std::pair{bar.right, moved(centre, -1.0 * left, widthM / 2)}}) {
                const double offM = metresApart(toVec(got), want);
                QVERIFY2(offM < 0.01,
                         qPrintable(QStringLiteral("end %1: %2 m off").arg(end).arg(offM)));
            }
        }
        // No displaced threshold: no bar; one past the other end is no threshold either.
        const auto lfll =
            runwayOf(m_path, {45.726, 5.090}, QStringLiteral("LFLL"), QStringLiteral("17L"));
        QVERIFY(lfll);
        QVERIFY(!map::displacedThreshold(*lfll, 0).present);
        map::Runway beyond = *lfll;
        beyond.ends[0].displacedThresholdFt = 20000;
        QVERIFY(!map::displacedThreshold(beyond, 0).present);
    }

    // Each designator sits just before its own end, on the runway's axis, its top towards the
    // runway: "35R" upright for an aircraft coming in from the south on a north-up map, "17L"
    // upside down.
    void designatorPlacement_data()
    {
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("designator");
        QTest::addColumn<double>("trueHeading"); // of the end, as published
        QTest::newRow("17L from the north") << 0 << "17L" << 175.0;
        QTest::newRow("35R from the south") << 1 << "35R" << 355.0;
    }

    void designatorPlacement()
    {
        QFETCH(int, end);
        QFETCH(QString, designator);
        QFETCH(double, trueHeading);
        const auto runway =
            runwayOf(m_path, {45.726, 5.090}, QStringLiteral("LFLL"), QStringLiteral("17L"));
        QVERIFY(runway);
        QCOMPARE(runway->ends[static_cast<std::size_t>(end)].designator, designator);
        map::Viewport view;
        view.centre = {45.723, 5.093};
        view.zoom = 14;
        const map::Viewport::Projection projection = view.projection();
        const QPointF own = view.toScreen(runway->ends[static_cast<std::size_t>(end)].position);
        const QPointF other =
            view.toScreen(runway->ends[static_cast<std::size_t>(1 - end)].position);
        const QSizeF text(22, 13);
        const map::DesignatorPlace place = map::designatorPlace(*runway, end, projection, text);
        // Before its own end, on the axis, outside the runway.
        const QPointF axis = (other - own) / std::hypot(other.x() - own.x(), other.y() - own.y());
        const QPointF offset = place.centre - own;
        const double along = QPointF::dotProduct(offset, axis);
        const double across = offset.x() * axis.y() - offset.y() * axis.x();
        QVERIFY2(along < -text.height() / 2 && along > -3 * text.height(),
                 qPrintable(QString::number(along)));
        QVERIFY2(std::abs(across) < 0.5, qPrintable(QString::number(across)));
        // Turned to the heading flown to land on it (the map is north-up and keeps angles).
        const double turned = std::fmod(place.rotationDeg + 360.0, 360.0);
        QVERIFY2(std::abs(std::remainder(turned - trueHeading, 360.0)) < 1.0,
                 qPrintable(QStringLiteral("%1 against %2").arg(turned).arg(trueHeading)));
    }

    void surfaceClasses_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("surface");
        // Every code of the airport data (select surface, count(*) from runways group by 1).
        QTest::newRow("asphalt") << "asphalt" << int(map::SurfaceClass::Hard);
        QTest::newRow("concrete") << "concrete" << int(map::SurfaceClass::Hard);
        QTest::newRow("metal") << "metal" << int(map::SurfaceClass::Hard);
        QTest::newRow("grass") << "grass" << int(map::SurfaceClass::Soft);
        QTest::newRow("gravel") << "gravel" << int(map::SurfaceClass::Soft);
        QTest::newRow("dirt") << "dirt" << int(map::SurfaceClass::Soft);
        QTest::newRow("water") << "water" << int(map::SurfaceClass::Water);
        QTest::newRow("unknown") << "unknown" << int(map::SurfaceClass::Unknown);
        // Written otherwise, or not known.
        QTest::newRow("capitals and spaces") << " Concrete " << int(map::SurfaceClass::Hard);
        QTest::newRow("empty") << "" << int(map::SurfaceClass::Unknown);
        QTest::newRow("a code not in the table") << "snow" << int(map::SurfaceClass::Unknown);
    }

    void surfaceClasses()
    {
        QFETCH(QString, code);
        QFETCH(int, surface);
        QCOMPARE(int(map::surfaceClass(code)), surface);
    }

    // The user's aircraft on a runway is drawn on it: a runway end projects to the very point
    // a marker at its coordinates is drawn and picked at, and the runway is painted there.
    void sameProjectionAsMarkers()
    {
        testing::ManualClock clock;
        map::Map model;
        tracking::TrackingTables tables(clock);
        tracking::AirportDatabase db(m_path);
        const auto found = db.nearbyAirports(45.726, 5.090);
        QVERIFY(found);
        tracking::NearbyAirports::apply(found.value(), tables, model);
        const auto runway =
            runwayOf(m_path, {45.726, 5.090}, QStringLiteral("LFLL"), QStringLiteral("17L"));
        QVERIFY(runway);
        const core::GeoPoint end35R = runway->ends[1].position;
        const core::MarkerHandle aircraft = model.addMarker(end35R.lat, end35R.lon);

        map::Viewport view;
        view.centre = {45.718, 5.094};
        view.zoom = 14;
        view.size = {400, 300};
        const map::Viewport::Projection projection = view.projection();
        const std::array<QPointF, 4> corners = map::outlineOnScreen(*runway, projection);
        const QPointF endOnScreen = (corners[2] + corners[3]) / 2; // 35R's edge corners
        const QPointF markerOnScreen = view.toScreen(model.marker(aircraft)->position);
        QVERIFY2(std::hypot(endOnScreen.x() - markerOnScreen.x(),
                            endOnScreen.y() - markerOnScreen.y()) < 0.01,
                 qPrintable(QStringLiteral("%1,%2 against %3,%4")
                                .arg(endOnScreen.x())
                                .arg(endOnScreen.y())
                                .arg(markerOnScreen.x())
                                .arg(markerOnScreen.y())));

        map::Renderer renderer;
        QImage image(view.size, QImage::Format_ARGB32_Premultiplied);
        {
            QPainter painter(&image);
            renderer.paint(painter, model, view);
        }
        QCOMPARE(renderer.markerAt(markerOnScreen), aircraft);
        QCOMPARE(model.topmostMarkerAt(view, markerOnScreen), aircraft);
        // A little up the runway from the end, clear of the aircraft's icon: the runway's fill.
        const QPointF up = view.toScreen(map::destination(end35R, 355, 400));
        QCOMPARE(image.pixelColor(up.toPoint()).rgb(),
                 map::surfaceColour(map::SurfaceClass::Unknown).rgb());
        // There the airport is picked: hovering or clicking its runways shows its details.
        const core::MarkerHandle lfll =
            tables.TabAirports[tables.TabAirports.indexOf(QStringLiteral("LFLL"))].Marker;
        QCOMPARE(renderer.markerAt(up), lfll);
        QCOMPARE(model.topmostMarkerAt(view, up), lfll);
        // Its icon is not drawn over its runways; zoomed out it is drawn as before.
        QVERIFY(map::diagramShown(*model.marker(lfll), view));
        model.remove(aircraft); // which would cover it out there
        map::Viewport far = view;
        far.zoom = 10;
        QVERIFY(!map::diagramShown(*model.marker(lfll), far));
        QCOMPARE(model.topmostMarkerAt(far, far.toScreen(model.marker(lfll)->position)), lfll);
    }

    // A database made before the runways and frequencies were kept: the airports are placed as
    // before, without runways, and it is said once.
    void databaseWithoutTheNewTables()
    {
        QTemporaryDir dir;
        const QString path = testing::buildFixtureAirportDb(dir.path());
        {
            auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY2(q.exec(QStringLiteral("DROP TABLE runway_end")),
                     qPrintable(q.lastError().text()));
            QVERIFY2(q.exec(QStringLiteral("DROP TABLE frequency")),
                     qPrintable(q.lastError().text()));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("old"));

        testing::ManualClock clock;
        map::Map model;
        tracking::TrackingTables tables(clock);
        QThreadPool pool;
        tracking::NearbyAirports nearby(tables, model, &pool, path);
        QSignalSpy applied(&nearby, &tracking::NearbyAirports::applied);
        QSignalSpy missing(&nearby, &tracking::NearbyAirports::facilitiesMissing);
        nearby.run(45.726, 5.090);
        QVERIFY(applied.wait(5000));
        nearby.run(45.726, 5.090);
        QVERIFY(applied.wait(5000));
        QCOMPARE(missing.count(), 1);
        QCOMPARE(missing.at(0).at(0).toBool(), true);
        QCOMPARE(missing.at(0).at(1).toBool(), true);
        const int lfll = tables.TabAirports.indexOf(QStringLiteral("LFLL"));
        QVERIFY(lfll >= 0);
        const map::Marker* m = model.marker(tables.TabAirports[lfll].Marker);
        QVERIFY(m && m->visible);
        QVERIFY(!m->runways);
        QVERIFY(tables.airportFacilities.isEmpty());
        QCOMPARE(m->angle, 175); // turned to its longest runway, as before

        // With the tables, the same search brings the runways and says nothing.
        tracking::NearbyAirports full(tables, model, &pool, m_path);
        QSignalSpy fullApplied(&full, &tracking::NearbyAirports::applied);
        QSignalSpy fullMissing(&full, &tracking::NearbyAirports::facilitiesMissing);
        full.run(45.726, 5.090);
        QVERIFY(fullApplied.wait(5000));
        QCOMPARE(fullMissing.count(), 0);
        QVERIFY(model.marker(tables.TabAirports[lfll].Marker)->runways);
        QCOMPARE(model.marker(tables.TabAirports[lfll].Marker)->runways->size(), std::size_t(2));
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

QTEST_MAIN(TestRunways)
#include "tst_runways.moc"

// Distances and great-circle points against reference values computed independently
// (vector cross-product angles and the aviation formulary's intermediate point).
#include "skelvane/core/Geo.h"
#include "skelvane/core/Truncate.h"

#include <QtTest>

#include <cmath>

using namespace skelvane::core;

class TestGeo : public QObject
{
    Q_OBJECT
private slots:
    void distance_data();
    void distance();
    void distanceIsSymmetric();
    void points_data();
    void points();
    void zeroLengthArcGivesTwoEqualPoints();
    void truncation_data();
    void truncation();
};

void TestGeo::distance_data()
{
    QTest::addColumn<double>("lat1");
    QTest::addColumn<double>("lon1");
    QTest::addColumn<double>("lat2");
    QTest::addColumn<double>("lon2");
    QTest::addColumn<double>("km");
    // The rows fit a sphere of radius 6378.137 km: pole to pole is π × 6378.137 ≈ 20037.508 km,
    // and one degree on the equator is that over 180, ≈ 111.319 km.
    QTest::newRow("Lyon to Paris") << 45.725996 << 5.090139 << 49.012798 << 2.55 << 412.915025634;
    QTest::newRow("one degree on the equator") << 0.0 << 0.0 << 0.0 << 1.0 << 111.319490793;
    // The short way across 180° is about 23.5 km; going round the other side would give tens of
    // thousands.
    QTest::newRow("across the antimeridian")
        << -16.5337 << 179.9757 << -16.690599 << -179.876999 << 23.493802215;
    QTest::newRow("pole to pole") << 90.0 << 0.0 << -90.0 << 0.0 << 20037.508342789;
    QTest::newRow("southern hemisphere")
        << -33.946111 << 151.177222 << -37.673333 << 144.843333 << 706.184911467;
    // A NaN here would fail, since its difference from 0 never compares below the tolerance.
    QTest::newRow("same point") << 45.0 << 5.0 << 45.0 << 5.0 << 0.0;
}

void TestGeo::distance()
{
    QFETCH(double, lat1);
    QFETCH(double, lon1);
    QFETCH(double, lat2);
    QFETCH(double, lon2);
    QFETCH(double, km);
    QVERIFY2(std::abs(distanceKm(lat1, lon1, lat2, lon2) - km) < 1e-6,
             qPrintable(QString::number(distanceKm(lat1, lon1, lat2, lon2), 'f', 9)));
    // kmToNm is checked against its factor on every row's reference distance.
    QVERIFY(std::abs(kmToNm(km) - km * 0.539957) < 1e-12);
}

void TestGeo::distanceIsSymmetric()
{
    // The argument order is start latitude, start longitude, end latitude, end longitude:
    // swapping latitude and longitude must change the answer.
    QCOMPARE(distanceKm(45.0, 5.0, 49.0, 2.5), distanceKm(49.0, 2.5, 45.0, 5.0));
    // Reading the same numbers with latitude and longitude swapped must move the result by more
    // than 1 km.
    QVERIFY(std::abs(distanceKm(45.0, 5.0, 49.0, 2.5) - distanceKm(5.0, 45.0, 2.5, 49.0)) > 1.0);
}

void TestGeo::points_data()
{
    QTest::addColumn<double>("lat1");
    QTest::addColumn<double>("lon1");
    QTest::addColumn<double>("lat2");
    QTest::addColumn<double>("lon2");
    QTest::addColumn<int>("segments");
    QTest::addColumn<int>("probe");
    QTest::addColumn<double>("probeLat");
    QTest::addColumn<double>("probeLon");
    // 412.9 km in 5 km segments: ceil(82.58) = 83.
    QTest::newRow("Lyon to Paris") << 45.725996 << 5.090139 << 49.012798 << 2.55 << 83 << 41
                                   << 47.35660060045899 << 3.874939331849128;
    QTest::newRow("first step") << 45.725996 << 5.090139 << 49.012798 << 2.55 << 83 << 1
                                << 45.765917117920914 << 5.061353707178945;
    // Along the equator 111.3 km splits into ceil(22.26) = 23 segments, so point 11 sits at 11/23
    // ≈ 0.478° of longitude.
    QTest::newRow("equator") << 0.0 << 0.0 << 0.0 << 1.0 << 23 << 11 << 0.0 << 0.47826086956521746;
    // The short way across the 180th meridian, not the long way round.
    QTest::newRow("antimeridian") << -16.5337 << 179.9757 << -16.690599 << -179.876999 << 5 << 2
                                  << -16.59647204478624 << -179.96540847176206;
}

void TestGeo::points()
{
    QFETCH(double, lat1);
    QFETCH(double, lon1);
    QFETCH(double, lat2);
    QFETCH(double, lon2);
    QFETCH(int, segments);
    QFETCH(int, probe);
    QFETCH(double, probeLat);
    QFETCH(double, probeLon);
    // The last argument is the longest segment; the rows' counts match it read as 5000 metres.
    const auto pts = greatCirclePoints({lat1, lon1}, {lat2, lon2}, 5000.0);
    QCOMPARE(int(pts.size()), segments + 1);
    // Endpoints must equal the inputs exactly, not recomputed values.
    QCOMPARE(pts.front(), (GeoPoint{lat1, lon1}));
    QCOMPARE(pts.back(), (GeoPoint{lat2, lon2}));
    QVERIFY2(std::abs(pts[probe].lat - probeLat) < 1e-9 &&
                 std::abs(pts[probe].lon - probeLon) < 1e-9,
             qPrintable(QStringLiteral("%1 %2")
                            .arg(pts[probe].lat, 0, 'f', 12)
                            .arg(pts[probe].lon, 0, 'f', 12)));
    for (std::size_t i = 1; i < pts.size(); ++i) {
        const double step = distanceKm(pts[i - 1].lat, pts[i - 1].lon, pts[i].lat, pts[i].lon);
        // Every step stays within 5 km, with 1e-6 km of slack for rounding.
        QVERIFY(step <= 5.0 + 1e-6);
    }
}

void TestGeo::zeroLengthArcGivesTwoEqualPoints()
{
    // A zero-length arc still gives one segment of two equal points rather than one point or none.
    const auto pts = greatCirclePoints({45.7, 5.1}, {45.7, 5.1}, 5000.0);
    QCOMPARE(int(pts.size()), 2);
    QCOMPARE(pts[0], (GeoPoint{45.7, 5.1}));
    QCOMPARE(pts[1], (GeoPoint{45.7, 5.1}));
}

void TestGeo::truncation_data()
{
    // Truncation goes toward zero; NaN gives 0, and values beyond int's range saturate at its
    // limits, where a plain cast to int would be undefined.
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("positive") << 48.9 << 48;
    QTest::newRow("negative toward zero") << -48.9 << -48;
    QTest::newRow("just below one") << 0.999999 << 0;
    QTest::newRow("just above minus one") << -0.999999 << 0;
    QTest::newRow("NaN") << std::nan("") << 0;
    QTest::newRow("huge saturates") << 1e300 << std::numeric_limits<int>::max();
    QTest::newRow("huge negative saturates") << -1e300 << std::numeric_limits<int>::min();
}

void TestGeo::truncation()
{
    QFETCH(double, value);
    QFETCH(int, expected);
    QCOMPARE(truncateToInt(value), expected);
}

QTEST_APPLESS_MAIN(TestGeo)
#include "tst_geo.moc"

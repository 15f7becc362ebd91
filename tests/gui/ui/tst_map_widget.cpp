// The map widget's input: the initial view, presses reported with their position, drag to pan,
// wheel zoom around the cursor, no double-click zoom, the hover colour's marker, and model
// changes that arrive together drawn once.
#include "skelvane/map/MarkerSprites.h"
#include "skelvane/ui/ImageList1.h"
#include "skelvane/ui/MapWidget.h"

#include <QApplication>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest>

using namespace skelvane;

class TestMapWidget : public QObject
{
    Q_OBJECT
private slots:
    // Each test gets a new map and widget, shown and exposed before it runs, so paints really
    // happen and the viewport has the 400 x 300 size set by the resize.
    void init();
    void cleanup();
    void startsAtTheInitialView();
    void reportsEveryPress_data();
    void reportsEveryPress();
    void dragPansUnderTheMouse();
    void wheelZoomsAroundTheCursor();
    void doubleClickDoesNotZoom();
    void hoverFollowsTheMouse();
    void changesArrivingTogetherAreDrawnOnce();
    void changesFarOffTheViewAreNotDrawn();
    void rowPicturesExist();

private:
    void wheel(QPointF at, int delta);
    void hover(QPointF at);

    std::unique_ptr<map::Map> m_map;
    std::unique_ptr<ui::MapWidget> m_widget;
};

void TestMapWidget::init()
{
    m_map = std::make_unique<map::Map>();
    m_map->setIcons(map::mesIcones());
    m_widget = std::make_unique<ui::MapWidget>(*m_map, nullptr, map::TileEndpoints{});
    m_widget->resize(400, 300);
    m_widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_widget.get()));
}

void TestMapWidget::cleanup()
{
    m_widget.reset();
    m_map.reset();
}

// Sends a wheel event straight to the widget with a vertical angle delta, where 120 is one notch
// in Qt's convention, so callers can pass half notches such as 60; sendEvent is synchronous, so
// the zoom has changed when this returns.
void TestMapWidget::wheel(QPointF at, int delta)
{
    QWheelEvent event(at, m_widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(m_widget.get(), &event);
}

// No button is held, so the widget sees a hover and not a drag.
void TestMapWidget::hover(QPointF at)
{
    QMouseEvent event(QEvent::MouseMove, at, m_widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(m_widget.get(), &event);
}

void TestMapWidget::startsAtTheInitialView()
{
    // No view is set in init, so these centre and zoom values are the widget's own starting view.
    const map::Viewport v = m_widget->viewport();
    QCOMPARE(v.centre.lat, 45.72);
    QCOMPARE(v.centre.lon, 5.08);
    QCOMPARE(v.zoom, 10.0);
    QCOMPARE(v.size, QSize(400, 300));
}

void TestMapWidget::reportsEveryPress_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("left") << Qt::LeftButton;
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}

void TestMapWidget::reportsEveryPress()
{
    QFETCH(Qt::MouseButton, button);
    QSignalSpy pressed(m_widget.get(), &ui::MapWidget::mapMousePressed);
    const QPoint at(300, 100);
    // The expected point is taken before the press, so a press that moved the view would fail the
    // comparisons below.
    const core::GeoPoint expected = m_widget->viewport().toGeo(at);
    QTest::mousePress(m_widget.get(), button, {}, at);
    QTest::mouseRelease(m_widget.get(), button, {}, at);
    // One press and release must give exactly one signal, with the button, latitude and longitude
    // as its three arguments in that order.
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(pressed.first().at(0).value<Qt::MouseButton>(), button);
    QCOMPARE(pressed.first().at(1).toDouble(), expected.lat);
    QCOMPARE(pressed.first().at(2).toDouble(), expected.lon);
}

void TestMapWidget::dragPansUnderTheMouse()
{
    // A 60 by 40 pixel drag through one intermediate move; the grabbed point must end under the
    // cursor to within 1e-9 degrees, and the zoom must stay at 10.
    const QPoint from(200, 150), to(260, 190);
    const core::GeoPoint grabbed = m_widget->viewport().toGeo(from);
    QTest::mousePress(m_widget.get(), Qt::LeftButton, {}, from);
    QTest::mouseMove(m_widget.get(), QPoint(230, 170));
    QTest::mouseMove(m_widget.get(), to);
    QTest::mouseRelease(m_widget.get(), Qt::LeftButton, {}, to);
    const core::GeoPoint under = m_widget->viewport().toGeo(to);
    QVERIFY(std::abs(under.lat - grabbed.lat) < 1e-9);
    QVERIFY(std::abs(under.lon - grabbed.lon) < 1e-9);
    QCOMPARE(m_map->view().zoom, 10.0);
}

void TestMapWidget::wheelZoomsAroundTheCursor()
{
    const QPointF at(100, 80);
    const core::GeoPoint before = m_widget->viewport().toGeo(at);
    // One notch zooms in by exactly one level, 10 to 11, keeping the point under the cursor fixed.
    wheel(at, 120);
    QCOMPARE(m_map->view().zoom, 11.0);
    core::GeoPoint after = m_widget->viewport().toGeo(at);
    QVERIFY(std::abs(after.lat - before.lat) < 1e-9 && std::abs(after.lon - before.lon) < 1e-9);
    // Half notches add up; wheel back out twice.
    wheel(at, -60);
    QCOMPARE(m_map->view().zoom, 11.0);
    // This second -60 completes the notch that the first one started, taking the zoom from 11 to
    // 10, and the -120 then takes it to 9.
    wheel(at, -60);
    wheel(at, -120);
    QCOMPARE(m_map->view().zoom, 9.0);
    after = m_widget->viewport().toGeo(at);
    QVERIFY(std::abs(after.lat - before.lat) < 1e-9 && std::abs(after.lon - before.lon) < 1e-9);
}

void TestMapWidget::doubleClickDoesNotZoom()
{
    QSignalSpy pressed(m_widget.get(), &ui::MapWidget::mapMousePressed);
    // A double-click still brings its presses, so at least one signal is expected, while the zoom
    // stays at 10.
    QTest::mouseDClick(m_widget.get(), Qt::LeftButton, {}, QPoint(50, 50));
    QCOMPARE(m_map->view().zoom, 10.0);
    QVERIFY(pressed.count() >= 1);
}

void TestMapWidget::hoverFollowsTheMouse()
{
    // The marker sits at the view centre, which is pixel (200, 150) in a 400 x 300 widget; repaint
    // draws at once, before markerAt is queried.
    const map::MarkerHandle m = m_map->addMarker(45.72, 5.08);
    m_map->setIcon(m, 3);
    m_widget->repaint();
    QCOMPARE(m_widget->renderer().markerAt(QPointF(200, 150)), m);
    hover(QPointF(200, 150));
    QCOMPARE(m_widget->renderer().hoveredMarker(), m);
    // No marker is near (20, 20), so the hover falls back to a null handle.
    hover(QPointF(20, 20));
    QVERIFY(m_widget->renderer().hoveredMarker().isNull());
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    // Adds 1 only for Paint events, and returns the base class result so the widget still receives
    // every event.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return QObject::eventFilter(watched, event);
    }
};

void TestMapWidget::changesArrivingTogetherAreDrawnOnce()
{
    // Records of one second come in several reads, each its own turn of the event loop.
    const map::MarkerHandle m = m_map->addMarker(45.72, 5.08);
    m_map->setIcon(m, 3);
    // The wait lets the paint caused by adding the marker pass before the counter is installed, so
    // only the five moves are counted.
    QTest::qWait(400);
    PaintCounter counter;
    m_widget->installEventFilter(&counter);
    // Five moves, 2 ms apart, must give a single paint, and 400 ms later still no second one.
    for (int i = 1; i <= 5; ++i) {
        m_map->setPosition(m, 45.72, 5.08 + 0.01 * i);
        QTest::qWait(2);
    }
    QTRY_COMPARE(counter.paints, 1);
    QTest::qWait(400);
    QCOMPARE(counter.paints, 1);
    // What was drawn is the last position.
    const QPointF last = m_widget->viewport().toScreen({45.72, 5.13});
    // The fifth move put the marker at longitude 5.08 + 5 × 0.01 = 5.13, and the hit test finds it
    // there.
    QCOMPARE(m_widget->renderer().markerAt(last), m);
    m_widget->removeEventFilter(&counter);
}

void TestMapWidget::changesFarOffTheViewAreNotDrawn()
{
    // The view (400 x 300 at zoom 10 over Lyon) spans about half a degree; Marseille is far.
    PaintCounter counter;
    m_widget->installEventFilter(&counter);
    const map::MarkerHandle near = m_map->addMarker(45.72, 5.08);
    const map::MarkerHandle far = m_map->addMarker(43.44, 5.22);
    QTRY_VERIFY(counter.paints >= 1); // the new markers drawn, the changes acknowledged
    // Counting restarts here, so only the changes to the far marker below count.
    counter.paints = 0;
    // Hiding, recolouring and moving a marker that stays well outside the view must cause no paint
    // at all.
    m_map->setVisible(far, false);
    m_map->setColor(far, Qt::blue);
    m_map->setPosition(far, 43.5, 5.3);
    QTest::qWait(400);
    QCOMPARE(counter.paints, 0);
    // Acknowledged: the next change near the view is drawn as before.
    m_map->setColor(near, Qt::magenta);
    QTRY_COMPARE(counter.paints, 1);
    // A far marker moving into the view is drawn, and so is a change that is not a marker's,
    // wherever it is (a line far off may still cross the view).
    m_map->setPosition(far, 45.7, 5.1);
    QTRY_COMPARE(counter.paints, 2);
    m_map->addGeodesicLine({43.4, 5.2}, {43.6, 5.4}, 1000);
    QTRY_COMPARE(counter.paints, 3);
    // The wait shows that the line caused no further paint.
    QTest::qWait(400);
    QCOMPARE(counter.paints, 3);
    m_widget->removeEventFilter(&counter);
}

void TestMapWidget::rowPicturesExist()
{
    // Each of these indices must give a 16 x 16 picture with more than 16 pixels that are not
    // fully transparent, while index 3 gives a null icon.
    for (const int i : {0, 9, 10, 11}) {
        const QIcon icon = ui::imageList1Icon(i);
        QVERIFY(!icon.isNull());
        const QImage picture = icon.pixmap(16, 16).toImage();
        QCOMPARE(picture.size(), QSize(16, 16));
        int drawn = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                drawn += picture.pixelColor(x, y).alpha() > 0;
            }
        }
        QVERIFY(drawn > 16);
    }
    QVERIFY(ui::imageList1Icon(3).isNull());
}

QTEST_MAIN(TestMapWidget)
#include "tst_map_widget.moc"

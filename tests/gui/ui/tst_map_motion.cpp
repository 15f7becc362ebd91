// The map widget's motion timer: it runs while a marker on screen moves between reports, at
// up to 30 frames a second, and stops (no repaint asked) when nothing moves, when the last
// report is more than two seconds old, or when smooth motion is off.
#include "ManualClock.h"

#include "skelvane/map/MarkerSprites.h"
#include "skelvane/map/MotionModel.h"
#include "skelvane/ui/MapWidget.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace skelvane;
using namespace std::chrono_literals;

namespace {

// Counts the paints a widget gets.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

} // namespace

class TestMapMotion : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void movingMarkerRepaintsAtUpTo30Frames();
    void stoppedAircraftIsNotRedrawn();
    void lateReportAndOptionOffStopTheTimer();
    void slowMarkerRepaintsLessOften();

private:
    // Paints at least once more and returns the paint count then.
    int nextPaint();

    std::unique_ptr<map::Map> m_map;
    std::unique_ptr<ui::MapWidget> m_widget;
    testing::ManualClock m_clock;
    map::MotionModel m_motion;
    PaintCounter m_counter;
    core::MarkerHandle m_marker;
};

void TestMapMotion::init()
{
    m_map = std::make_unique<map::Map>();
    m_map->setIcons(map::mesIcones());
    m_map->setCentre({45.0, 5.0});
    m_map->setZoom(15);
    m_marker = m_map->addMarker(45.0, 5.0);
    m_map->setIcon(m_marker, 5);
    m_motion = map::MotionModel();
    m_counter.paints = 0;
    m_widget = std::make_unique<ui::MapWidget>(*m_map, nullptr, map::TileEndpoints{});
    m_widget->renderer().setMotion(&m_motion, &m_clock);
    m_widget->installEventFilter(&m_counter);
    m_widget->resize(400, 300);
    m_widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_widget.get()));
}

void TestMapMotion::cleanup()
{
    m_widget.reset();
    m_map.reset();
}

int TestMapMotion::nextPaint()
{
    const int before = m_counter.paints;
    m_widget->update();
    [&] { QTRY_VERIFY(m_counter.paints > before); }();
    return m_counter.paints;
}

void TestMapMotion::movingMarkerRepaintsAtUpTo30Frames()
{
    // 360 kts at zoom 15: about 55 px a second, so the fastest rate.
    m_motion.report(m_marker, {45.0, 5.0}, 360, 90, m_clock.now());
    const int start = nextPaint();
    QVERIFY(m_widget->motionTimerActive());
    QElapsedTimer elapsed;
    elapsed.start();
    // Nothing else asks for paints: the timer alone brings these.
    QTRY_VERIFY(m_counter.paints >= start + 6);
    const int frames = m_counter.paints - start;
    QVERIFY2(frames <= elapsed.elapsed() / 33 + 2,
             qPrintable(QStringLiteral("%1 frames in %2 ms").arg(frames).arg(elapsed.elapsed())));
}

void TestMapMotion::stoppedAircraftIsNotRedrawn()
{
    m_motion.report(m_marker, {45.0, 5.0}, 0, 90, m_clock.now());
    const int painted = nextPaint();
    QVERIFY(!m_widget->motionTimerActive());
    QTest::qWait(300);
    QCOMPARE(m_counter.paints, painted);

    // A marker without any motion record, the same.
    m_motion.forget(m_marker);
    const int again = nextPaint();
    QVERIFY(!m_widget->motionTimerActive());
    QTest::qWait(200);
    QCOMPARE(m_counter.paints, again);
}

void TestMapMotion::lateReportAndOptionOffStopTheTimer()
{
    m_motion.report(m_marker, {45.0, 5.0}, 360, 90, m_clock.now());
    nextPaint();
    QVERIFY(m_widget->motionTimerActive());
    // The next report is late: two seconds of travel done, the marker waits, the timer stops.
    m_clock.advance(2s);
    QTRY_VERIFY(!m_widget->motionTimerActive());
    const int waited = m_counter.paints;
    QTest::qWait(200);
    QCOMPARE(m_counter.paints, waited);

    m_motion.report(m_marker, {45.0, 5.0}, 360, 90, m_clock.now());
    nextPaint();
    QVERIFY(m_widget->motionTimerActive());
    m_motion.setEnabled(false);
    QTRY_VERIFY(!m_widget->motionTimerActive());
    const int off = m_counter.paints;
    QTest::qWait(200);
    QCOMPARE(m_counter.paints, off);

    // Moving, but scrolled off the screen: nothing to repaint for.
    m_motion.setEnabled(true);
    m_motion.report(m_marker, {45.0, 5.0}, 360, 90, m_clock.now());
    m_map->setCentre({46.0, 5.0});
    nextPaint();
    QVERIFY(!m_widget->motionTimerActive());
}

void TestMapMotion::slowMarkerRepaintsLessOften()
{
    // 20 kts at zoom 15: about 3 px a second, one frame a pixel rather than thirty a second.
    m_motion.report(m_marker, {45.0, 5.0}, 20, 90, m_clock.now());
    const int start = nextPaint();
    QVERIFY(m_widget->motionTimerActive());
    QTest::qWait(600);
    const int frames = m_counter.paints - start;
    QVERIFY2(frames <= 3, qPrintable(QString::number(frames)));
}

QTEST_MAIN(TestMapMotion)
#include "tst_map_motion.moc"

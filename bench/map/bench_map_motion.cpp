// Smooth motion's cost: the frames between two reports, drawn offscreen at 1354 x 824 while
// 2,000 labelled traffic markers and the user's aircraft move by dead reckoning (the model
// unchanged, the clock 33 ms further each frame), with the flown trail beneath: none, an hour
// of flight, or twelve hours of circling over the map (its worst case). The counter "core %"
// is the share of one core that 30 such frames a second take. Budget: under 30 %.
#include "MapScene.h"
#include "skelvane/map/MotionModel.h"
#include "skelvane/map/Renderer.h"
#include "skelvane/map/TileLayer.h"
#include "skelvane/map/Trail.h"

#include "ManualClock.h"

#include <QPainter>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <numbers>

using namespace skelvane;
using namespace std::chrono_literals;

namespace {

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Fixture
{
    QThreadPool pool;
    map::OfflineBasemap basemap{
        std::make_shared<const map::LandPolygons>(map::LandPolygons::builtIn().value()), &pool};
    map::TileLayer tiles{&basemap, nullptr};
    map::Map model;
    map::Renderer renderer{&tiles};
    map::Viewport view;
    map::MotionModel motion;
    map::Trail trail;
    testing::ManualClock clock;
    QImage image{1354, 824, QImage::Format_ARGB32_Premultiplied};
    std::vector<core::MarkerHandle> moving;

    Fixture()
    {
        basemap.setSynchronous(true);
        tiles.setSource({});
        mapscene::styleMap(model);
        mapscene::SceneSize size;
        size.traffic = 2000;
        size.airports = 300;
        size.routes = 19;
        const core::MarkerHandle own = mapscene::buildScene(model, {45.72, 5.08}, size);
        renderer.setOwnMarker(own);
        renderer.setMotion(&motion, &clock);
        renderer.setTrail(&trail);
        view.centre = {45.72, 5.08};
        view.zoom = 10;
        view.size = {1354, 824};
        for (const core::MarkerHandle h : model.markers()) {
            if (model.marker(h)->icon != 0) {
                moving.push_back(h);
            }
        }
        report();
        frame(); // warm the caches as a running map has them
    }

    // Every aircraft reports where the model has it, at airliner and light-aircraft speeds.
    void report()
    {
        for (std::size_t i = 0; i < moving.size(); ++i) {
            const map::Marker* m = model.marker(moving[i]);
            motion.report(moving[i], m->position, 120.0 + double(i % 360), m->angle, clock.now());
        }
    }

    void setTrail(int points)
    {
        trail.clear();
        // Circles of 25 km around the centre at 250 kts, a point a second: each lap a little
        // higher, so that every colour band shows.
        const double radiusDeg = 25.0 / 111.32;
        const double step = 250 * 1852.0 / 3600 / 25000.0; // radians a second
        core::TimePoint at = clock.now() - std::chrono::seconds(points);
        for (int i = 0; i < points; ++i) {
            const double a = step * i;
            trail.add({45.72 + radiusDeg * std::cos(a),
                       5.08 + radiusDeg * std::sin(a) / std::cos(45.72 * std::numbers::pi / 180)},
                      20.0 * i / 60, std::fmod(90 + a * 180 / std::numbers::pi, 360.0), at);
            at += 1s;
        }
    }

    void frame()
    {
        QPainter painter(&image);
        renderer.paint(painter, model, view);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_FrameBetweenReports(benchmark::State& state)
{
    Fixture& f = fixture();
    f.setTrail(static_cast<int>(state.range(0)));
    f.report();
    int frames = 0;
    double cpu = 0;
    for (auto _ : state) {
        // A second of frames, then the next report.
        if (++frames % 30 == 0) {
            f.report();
        }
        f.clock.advance(33ms);
        const double start = threadCpuSeconds();
        f.frame();
        cpu += threadCpuSeconds() - start;
    }
    state.counters["moving"] = f.renderer.lastFrame().markersMoving;
    state.counters["trail points"] = double(f.trail.points().size());
    state.counters["cpu ms/frame"] = cpu * 1e3 / frames;
    state.counters["core %"] = cpu / frames * 30 * 100;
}
BENCHMARK(BM_FrameBetweenReports)
    ->Arg(0)
    ->Arg(3600)
    ->Arg(12 * 3600)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace

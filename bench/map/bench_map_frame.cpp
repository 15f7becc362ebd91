// Frame time of the map drawn offscreen at 1354 x 824: 2,000 labelled traffic markers, 300
// airports, 20 route lines, the graticule and the offline basemap beneath, at the zoom given as
// the benchmark's argument. At zoom 8 and closer the scene is the one the map was first measured
// with, a box that fills the view at zoom 10; further out the traffic is spread as in the
// 2,000-aircraft scenario (190 km around Lyon), all of it on screen as a crowd a few hundred
// pixels across. Budget: 8 ms median, 16 ms at the 99th percentile, at every zoom.
#include "MapScene.h"
#include "skelvane/map/Renderer.h"
#include "skelvane/map/TileLayer.h"

#include <QPainter>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

using namespace skelvane;

namespace {

struct Fixture
{
    QThreadPool pool;
    map::OfflineBasemap basemap{
        std::make_shared<const map::LandPolygons>(map::LandPolygons::builtIn().value()), &pool};
    map::TileLayer tiles{&basemap, nullptr};
    map::Map model;
    map::Renderer renderer{&tiles};
    map::Viewport view;
    QImage image{1354, 824, QImage::Format_ARGB32_Premultiplied};
    std::vector<core::MarkerHandle> traffic;

    explicit Fixture(bool wide)
    {
        basemap.setSynchronous(true);
        tiles.setSource({});
        mapscene::styleMap(model);
        mapscene::SceneSize size;
        size.traffic = 2000;
        size.airports = 300;
        size.routes = 19; // and the user's route: 20 route lines, plus the flight plan
        if (wide) {
            size.spanLat = 3.42; // 2 x 190 km
            size.spanLon = 4.89; // the same at 45.7 N
        }
        const core::MarkerHandle own = mapscene::buildScene(model, {45.72, 5.08}, size);
        renderer.setOwnMarker(own);
        view.centre = {45.72, 5.08};
        view.zoom = 10;
        view.size = {1354, 824};
        for (const core::MarkerHandle h : model.markers()) {
            if (model.marker(h)->icon != 0 && h != own) {
                traffic.push_back(h);
            }
        }
        frame(); // warm the caches as a running map has them
    }

    // The view at a zoom, centred on the scene, with the caches warmed for it as a map that has
    // been showing that zoom for a while has them.
    void showZoom(double zoom)
    {
        if (view.zoom != zoom) {
            view.centre = {45.72, 5.08};
            view.zoom = zoom;
            frame();
        }
    }

    void frame()
    {
        QPainter painter(&image);
        renderer.paint(painter, model, view);
    }
};

Fixture& fixture(double zoom)
{
    if (zoom < 8) {
        static Fixture wide(true);
        wide.showZoom(zoom);
        return wide;
    }
    static Fixture close(false);
    close.showZoom(zoom);
    return close;
}

// Each frame's own CPU time, for the median and the 99th percentile of one run (the
// aggregates over repetitions only show the runs' means). CPU time of the thread, as the
// machine is shared: wall time there measures the other builds as much as the frame.
class FrameTimes
{
public:
    void start() { m_start = now(); }
    void stop() { m_ms.push_back(now() - m_start); }
    void report(benchmark::State& state)
    {
        if (m_ms.empty()) {
            return;
        }
        std::sort(m_ms.begin(), m_ms.end());
        const auto at = [&](double q) {
            return m_ms[std::min(m_ms.size() - 1, static_cast<std::size_t>(q * m_ms.size()))];
        };
        state.counters["cpu_p50_ms"] = at(0.5);
        state.counters["cpu_p99_ms"] = at(0.99);
    }

private:
    static double now()
    {
#ifdef CLOCK_THREAD_CPUTIME_ID
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
#else
        return std::chrono::duration<double, std::milli>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
#endif
    }

    double m_start = 0;
    std::vector<double> m_ms;
};

// A repaint with nothing changed in the model: a drag moves the view a pixel per frame.
void BM_FramePanning(benchmark::State& state)
{
    Fixture& f = fixture(static_cast<double>(state.range(0)));
    int step = 0;
    FrameTimes times;
    for (auto _ : state) {
        times.start();
        f.view = f.view.panned(QPointF((step++ % 2) ? 1 : -1, 0));
        f.frame();
        times.stop();
    }
    times.report(state);
    state.counters["markers"] = f.renderer.lastFrame().markersDrawn;
    state.counters["labels"] = f.renderer.lastFrame().labelsDrawn;
}
BENCHMARK(BM_FramePanning)
    ->ArgName("zoom")
    ->Arg(4)
    ->Arg(6)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The repaint after a second of traffic: every aircraft moved and turned, every label text new.
void BM_FrameAfterTrafficUpdate(benchmark::State& state)
{
    Fixture& f = fixture(static_cast<double>(state.range(0)));
    FrameTimes times;
    int tick = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++tick;
        // North and back: over a long run the traffic stays where the view is.
        const double step = (tick % 2) ? 0.0005 : -0.0005;
        for (std::size_t i = 0; i < f.traffic.size(); ++i) {
            const map::Marker* m = f.model.marker(f.traffic[i]);
            f.model.setPosition(f.traffic[i], m->position.lat + step, m->position.lon);
            f.model.setAngle(f.traffic[i], m->angle + 3);
            f.model.setDescription(f.traffic[i], QStringLiteral("AFR %1 ALT %2ft\r\nObjectID : %3")
                                                     .arg(i)
                                                     .arg(3000 + tick)
                                                     .arg(1000 + i));
        }
        state.ResumeTiming();
        times.start();
        f.frame();
        times.stop();
    }
    times.report(state);
    state.counters["labels built"] = f.renderer.lastFrame().labelsBuilt;
}
BENCHMARK(BM_FrameAfterTrafficUpdate)
    ->ArgName("zoom")
    ->Arg(4)
    ->Arg(6)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

// Frame time of the map drawn offscreen at 1354 x 824: 2,000 labelled traffic markers, 300
// airports, 20 route lines, the graticule and the offline basemap beneath. Budget: 8 ms median.
#include "MapScene.h"
#include "skelvane/map/Renderer.h"
#include "skelvane/map/TileLayer.h"

#include <QGuiApplication>
#include <QPainter>
#include <QThreadPool>

#include <benchmark/benchmark.h>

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

    Fixture()
    {
        basemap.setSynchronous(true);
        tiles.setSource({});
        mapscene::styleMap(model);
        mapscene::SceneSize size;
        size.traffic = 2000;
        size.airports = 300;
        size.routes = 19; // and the user's route: 20 route lines, plus the flight plan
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

// A repaint with nothing changed in the model: a drag moves the view a pixel per frame.
void BM_FramePanning(benchmark::State& state)
{
    Fixture& f = fixture();
    int step = 0;
    for (auto _ : state) {
        f.view = f.view.panned(QPointF((step++ % 2) ? 1 : -1, 0));
        f.frame();
    }
    state.counters["markers"] = f.renderer.lastFrame().markersDrawn;
    state.counters["labels"] = f.renderer.lastFrame().labelsDrawn;
}
BENCHMARK(BM_FramePanning)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The repaint after a second of traffic: every aircraft moved and turned, every label text new.
void BM_FrameAfterTrafficUpdate(benchmark::State& state)
{
    Fixture& f = fixture();
    int tick = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++tick;
        for (std::size_t i = 0; i < f.traffic.size(); ++i) {
            const map::Marker* m = f.model.marker(f.traffic[i]);
            f.model.setPosition(f.traffic[i], m->position.lat + 0.0005, m->position.lon);
            f.model.setAngle(f.traffic[i], m->angle + 3);
            f.model.setDescription(f.traffic[i], QStringLiteral("AFR %1 ALT %2ft\r\nObjectID : %3")
                                                     .arg(i)
                                                     .arg(3000 + tick)
                                                     .arg(1000 + i));
        }
        state.ResumeTiming();
        f.frame();
    }
    state.counters["labels built"] = f.renderer.lastFrame().labelsBuilt;
}
BENCHMARK(BM_FrameAfterTrafficUpdate)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

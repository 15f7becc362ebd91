// Frame time of the map drawn offscreen at 1354 x 824 over real airports drawn as their
// runways: centred on EGLL (the London airports, from the world database SKELVANE_WORLD_DB,
// default data/p3d_data.db) and on the world's densest 200 km circle of airports (the one
// bench_airports finds), with 2,000 labelled traffic markers and 20 route lines around, at
// zoom 12 to 14. "diagrams:0" is the same scene with the airports given no runways, drawn as
// their icons as before runways were drawn: the figure to compare with. Budget: 8 ms median.
#include "MapScene.h"
#include "skelvane/core/Clock.h"
#include "skelvane/map/Renderer.h"
#include "skelvane/map/TileLayer.h"
#include "skelvane/tracking/AirportDatabase.h"
#include "skelvane/tracking/NearbyAirports.h"
#include "skelvane/tracking/TrackingTables.h"

#include <QPainter>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <utility>

using namespace skelvane;

namespace {

QString worldDb()
{
    const QByteArray env = qgetenv("SKELVANE_WORLD_DB");
    return env.isEmpty() ? QStringLiteral("data/p3d_data.db") : QString::fromLocal8Bit(env);
}

constexpr core::GeoPoint kHeathrow{51.4706, -0.4619};
// The centre of the densest 200 km circle of the world database, as bench_airports finds it.
constexpr core::GeoPoint kDensest{40.6, -84.7};

struct Fixture
{
    core::SystemClock clock;
    QThreadPool pool;
    map::OfflineBasemap basemap{
        std::make_shared<const map::LandPolygons>(map::LandPolygons::builtIn().value()), &pool};
    map::TileLayer tiles{&basemap, nullptr};
    map::Map model;
    tracking::TrackingTables tables{clock};
    map::Renderer renderer{&tiles};
    map::Viewport view;
    QImage image{1354, 824, QImage::Format_ARGB32_Premultiplied};
    std::size_t airports = 0;

    Fixture(core::GeoPoint centre, bool diagrams)
    {
        basemap.setSynchronous(true);
        tiles.setSource({});
        mapscene::styleMap(model);
        mapscene::SceneSize size;
        size.traffic = 2000;
        size.airports = 0; // the real ones below
        size.routes = 19;
        renderer.setOwnMarker(mapscene::buildScene(model, centre, size));
        tracking::AirportDatabase db(worldDb());
        auto found = db.nearbyAirports(centre.lat, centre.lon);
        if (!found) {
            std::fprintf(stderr, "no airports: %s\n", found.error().c_str());
            std::exit(1);
        }
        if (!diagrams) {
            for (tracking::NearbyAirport& a : found.value()) {
                a.facilities = nullptr;
            }
        }
        airports = found.value().size();
        tracking::NearbyAirports::apply(found.value(), tables, model);
        view.centre = centre;
        view.size = {1354, 824};
    }

    void showZoom(double zoom)
    {
        if (view.zoom != zoom) {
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

Fixture& fixture(int place, bool diagrams, double zoom)
{
    static std::map<std::pair<int, bool>, std::unique_ptr<Fixture>> fixtures;
    auto& f = fixtures[{place, diagrams}];
    if (!f) {
        f = std::make_unique<Fixture>(place == 0 ? kHeathrow : kDensest, diagrams);
    }
    f->view.centre = place == 0 ? kHeathrow : kDensest;
    f->showZoom(zoom);
    return *f;
}

// A drag: the view moves a pixel per frame, nothing else changes.
void BM_RunwaysPanning(benchmark::State& state)
{
    Fixture& f = fixture(static_cast<int>(state.range(0)), state.range(2) != 0,
                         static_cast<double>(state.range(1)));
    int step = 0;
    for (auto _ : state) {
        f.view = f.view.panned(QPointF((step++ % 2) ? 1 : -1, 0));
        f.frame();
    }
    state.counters["airports"] = double(f.airports);
    state.counters["markers"] = f.renderer.lastFrame().markersDrawn;
}
BENCHMARK(BM_RunwaysPanning)
    ->ArgNames({"place", "zoom", "diagrams"})
    ->ArgsProduct({{0, 1}, {12, 13, 14}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace

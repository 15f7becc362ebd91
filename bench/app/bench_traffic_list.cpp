// UI-thread time of the traffic list's once-a-second update: N aircraft that all moved (and
// some climbed, and a few changed state) since the last second, brought into the list model,
// through the sorted view (by distance, as the dock opens) and a table view on it, as row-level
// changes. The reports themselves are the application core's cost (bench_app), left out here.
// Budget: under 2 ms at 2,000 aircraft.
#include "skelvane/app/TrafficFacts.h"
#include "skelvane/app/TrafficListModel.h"
#include "skelvane/map/Map.h"
#include "skelvane/tracking/TrackingTables.h"

#include "ManualClock.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>

#include <random>

using namespace skelvane;

namespace {

const char* const kStates[] = {"STATE_ENROUTE_AS_FILED", "STATE_TAKEOFF", "STATE_LANDING",
                               "STATE_TAXI_TO_PARKING", "STATE_SLEEP"};
const char* const kAirlines[] = {"Air France", "easyJet", "Lufthansa", "Volotea", "KLM"};

struct Aircraft
{
    simconnect::SIMDATA_STRUCT data{};
    double lat = 0;
    double lon = 0;
    double dLat = 0;
    double dLon = 0;
};

} // namespace

// range(0): aircraft; range(1): 1 with a table view on the sorted rows.
static void BM_TrafficListSecond(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    testing::ManualClock clock;
    map::Map map;
    tracking::TrackingTables tables(clock);
    app::TrafficFacts facts;
    app::TrafficListModel model(tables, facts, clock);
    app::TrafficSortFilter sorted(model);
    sorted.sort(app::TrafficListModel::Distance, Qt::AscendingOrder);
    std::unique_ptr<QTableView> view;
    if (state.range(1) != 0) {
        view = std::make_unique<QTableView>();
        view->setModel(&sorted);
        view->resize(560, 700);
        view->selectRow(count / 2);
    }

    std::mt19937 rng(7);
    // Up to about 480 kt, a third of them still on the ground.
    std::uniform_real_distribution<double> lat(-1.8, 1.8), lon(-2.5, 2.5), step(-0.0016, 0.0016);
    std::vector<Aircraft> aircraft(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Aircraft& a = aircraft[static_cast<std::size_t>(i)];
        a.lat = 45.7 + lat(rng);
        a.lon = 5.1 + lon(rng);
        if (i % 3 != 0) {
            a.dLat = step(rng);
            a.dLon = step(rng);
        }
        const std::string id = "F-" + std::to_string(10000 + i);
        simconnect::SIMDATA_STRUCT::setText(a.data.ATC_ID, id);
        simconnect::SIMDATA_STRUCT::setText(a.data.TITLE, "Airbus A320 Neo");
        simconnect::SIMDATA_STRUCT::setText(a.data.ATC_AIRLINE, kAirlines[i % 5]);
        simconnect::SIMDATA_STRUCT::setText(a.data.ATC_FLIGHT_NUMBER, std::to_string(i));
        simconnect::SIMDATA_STRUCT::setText(a.data.ATC_MODEL, "TT:ATCCOM.AC_MODEL_A20N.0.text");
        simconnect::SIMDATA_STRUCT::setText(a.data.AI_TRAFFIC_STATE, kStates[i % 5]);
        a.data.INDICATED_ALTITUDE = 1000 + 37 * i;
        a.data.GROUND_VELOCITY = 100 + i % 300;
    }
    // One second of reports: every aircraft moves, one in ten climbs, one in a hundred
    // changes state.
    int second = 0;
    const auto report = [&] {
        ++second;
        clock.advance(std::chrono::seconds(1));
        for (int i = 0; i < count; ++i) {
            Aircraft& a = aircraft[static_cast<std::size_t>(i)];
            a.lat += a.dLat;
            a.lon += a.dLon;
            if (i % 10 == second % 10) {
                a.data.INDICATED_ALTITUDE += 100;
            }
            if (i % 100 == second % 100) {
                simconnect::SIMDATA_STRUCT::setText(a.data.AI_TRAFFIC_STATE,
                                                    kStates[(i + second) % 5]);
            }
            const QString atcId = QString::fromLatin1(a.data.ATC_ID);
            const int slot = tables.FindOrAddAI(atcId, 0, map);
            tables.TabAI.modify(slot, [&](tracking::AI_STRUCT& e) {
                e.ATC_ID = atcId;
                e.Latitude = a.lat;
                e.Longitude = a.lon;
                e.Altitude = a.data.INDICATED_ALTITUDE;
                e.DernierTime = clock.now();
            });
            facts.record(slot, a.data);
        }
    };
    core::GeoPoint own{45.7, 5.1};
    report();
    model.refresh(own);
    if (view) {
        view->selectRow(count / 2);
    }
    for (auto _ : state) {
        state.PauseTiming();
        report();
        own.lat += 0.002;
        state.ResumeTiming();
        model.refresh(own);
    }
    if (model.rowCount() != count || sorted.rowCount() != count) {
        state.SkipWithError("rows went missing");
    }
    state.counters["aircraft"] = count;
}
BENCHMARK(BM_TrafficListSecond)
    ->ArgsProduct({{100, 2000, 5000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

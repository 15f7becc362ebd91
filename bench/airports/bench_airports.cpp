// The nearby-airports query on the world database (SKELVANE_WORLD_DB, default
// data/p3d_data.db) at Lyon and at the world's densest 200 km circle, with a connection kept
// and with the connection opened per run as the program does; and the UI-thread share of one
// journal cycle: starting the write on the pool, starting the upload, applying an answer of
// 300 players and 200 airports.
#include "skelvane/app/JournalData.h"
#include "skelvane/core/Clock.h"
#include "skelvane/journal/JournalUploader.h"
#include "skelvane/journal/JournalWriter.h"
#include "skelvane/journal/PlayersAnswerReader.h"
#include "skelvane/tracking/AirportDatabase.h"
#include "skelvane/tracking/NearbyAirports.h"

#include <QCoreApplication>
#include <QFile>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>

using namespace skelvane;

namespace {

QString worldDb()
{
    const QString path = qEnvironmentVariable("SKELVANE_WORLD_DB");
    return path.isEmpty() ? QStringLiteral("data/p3d_data.db") : path;
}

struct Place
{
    double lat;
    double lon;
};

// The centre of the 200 km circle that holds the most airports: the densest whole-degree
// cells first, then their surroundings on a tenth-of-a-degree grid, counted by the query.
Place densestCircle()
{
    static const Place found = [] {
        std::map<std::pair<int, int>, int> cells;
        {
            auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("scan"));
            db.setDatabaseName(worldDb());
            db.open();
            QSqlQuery q(db);
            q.exec(QStringLiteral("SELECT latitude, longitude FROM airport"));
            while (q.next()) {
                ++cells[{int(std::floor(q.value(0).toDouble())),
                         int(std::floor(q.value(1).toDouble()))}];
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("scan"));
        std::vector<std::pair<int, std::pair<int, int>>> ranked;
        for (const auto& [cell, n] : cells) {
            int around = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -2; dx <= 2; ++dx) {
                    const auto it = cells.find({cell.first + dy, cell.second + dx});
                    around += it == cells.end() ? 0 : it->second;
                }
            }
            ranked.push_back({around, cell});
        }
        std::sort(ranked.rbegin(), ranked.rend());
        tracking::AirportDatabase db(worldDb());
        Place best{0, 0};
        std::size_t most = 0;
        for (std::size_t i = 0; i < std::min<std::size_t>(5, ranked.size()); ++i) {
            const auto [lat0, lon0] = ranked[i].second;
            for (double lat = lat0 - 0.5; lat <= lat0 + 1.5; lat += 0.1) {
                for (double lon = lon0 - 0.5; lon <= lon0 + 1.5; lon += 0.1) {
                    const auto rows = db.nearbyAirports(lat, lon);
                    if (rows && rows.value().size() > most) {
                        most = rows.value().size();
                        best = {lat, lon};
                    }
                }
            }
        }
        std::fprintf(stderr, "densest 200 km circle: %.1f, %.1f with %zu airports\n", best.lat,
                     best.lon, most);
        return best;
    }();
    return found;
}

// With `cached`, the runways and frequencies read by the first run are kept for the next ones,
// as the program keeps them across its searches (its steady state); without, every run reads
// them (the first search of an area).
void nearby(benchmark::State& state, Place at, bool openPerRun, bool cached)
{
    const auto cache = cached ? std::make_shared<tracking::FacilitiesCache>() : nullptr;
    std::unique_ptr<tracking::AirportDatabase> kept;
    if (!openPerRun) {
        kept = std::make_unique<tracking::AirportDatabase>(worldDb());
        kept->setFacilitiesCache(cache);
    }
    std::size_t rows = 0;
    for (auto _ : state) {
        if (openPerRun) {
            tracking::AirportDatabase db(worldDb());
            db.setFacilitiesCache(cache);
            const auto r = db.nearbyAirports(at.lat, at.lon);
            rows = r ? r.value().size() : 0;
        } else {
            const auto r = kept->nearbyAirports(at.lat, at.lon);
            rows = r ? r.value().size() : 0;
        }
        benchmark::DoNotOptimize(rows);
    }
    state.counters["airports"] = double(rows);
}

void BM_NearbyLyon(benchmark::State& state)
{
    nearby(state, {45.726, 5.090}, state.range(0) != 0, state.range(1) != 0);
}
BENCHMARK(BM_NearbyLyon)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"openPerRun", "cache"})
    ->Unit(benchmark::kMicrosecond);

void BM_NearbyDensest(benchmark::State& state)
{
    nearby(state, densestCircle(), state.range(0) != 0, state.range(1) != 0);
}
BENCHMARK(BM_NearbyDensest)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"openPerRun", "cache"})
    ->Unit(benchmark::kMicrosecond);

QByteArray playersAnswer(int players)
{
    QByteArray xml = "<velmarin.gc2017>";
    for (int i = 0; i < players; ++i) {
        xml += "<player id_ident=\"P" + QByteArray::number(i) + "\" latitude=\"" +
               QByteArray::number(44.5 + (i % 30) * 0.08) + "\" longitude=\"" +
               QByteArray::number(4.0 + (i / 30) * 0.2) +
               "\" altitude=\"3500\" heading=\"270\" id_atc_airline=\"Air Test\" "
               "ATC_MODEL=\"A320\" atc_id=\"F-H" +
               QByteArray::number(i) + "\" vitesse=\"250\" DEP=\"LFLL\" ARR=\"LFPG\"/>";
    }
    return xml + "</velmarin.gc2017>";
}

// The UI thread's part of one cycle in steady state (players and airports already known).
void BM_CycleUiThread(benchmark::State& state)
{
    core::SystemClock clock;
    map::Map map;
    tracking::TrackingTables tables(clock);
    QThreadPool pool;
    QTemporaryDir dir;
    QNetworkAccessManager network;
    journal::JournalSettings settings;
    settings.serverHost = QStringLiteral("127.0.0.1");
    settings.serverPort = 9; // discard: nothing answers
    journal::JournalUploader uploader(&network, settings, QStringLiteral("TUFDSElORQ=="));
    const journal::JournalWriter writer(dir.path(), journal::JournalEnvironment::fromSystem(), {},
                                        clock);
    simconnect::SIMDATA_STRUCT data{};
    simconnect::SIMDATA_STRUCT::setText(data.TITLE, "Cessna 172");

    const auto parsed = journal::parsePlayersAnswer(playersAnswer(300));
    tracking::AirportDatabase db(worldDb());
    auto airports = db.nearbyAirports(densestCircle().lat, densestCircle().lon).value();
    airports.resize(std::min<std::size_t>(airports.size(), 200));
    const auto noRoute = [](int, const QString&, const QString&, map::Map&) {};

    for (auto _ : state) {
        // Write start: the copy handed to the pool.
        auto written = QtConcurrent::run(&pool, [writer, data] {
            return writer.WriteJournalFile(app::journalFields(data), {});
        });
        // Upload start (on a file of the previous round; the exchange itself is not timed).
        uploader.upload(dir.filePath(QStringLiteral("none.xml")));
        // The answer and the airports applied.
        benchmark::DoNotOptimize(
            journal::applyPlayersAnswer(parsed.value(), map, tables, noRoute).ok());
        tracking::NearbyAirports::apply(airports, tables, map);

        state.PauseTiming();
        written.waitForFinished();
        if (written.result()) {
            QFile::remove(written.result().value());
        }
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["players"] = double(tables.TabPlayers.size());
    state.counters["airports"] = double(tables.TabAirports.size());
}
BENCHMARK(BM_CycleUiThread)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Every upload of the cycle benchmark fails on purpose: no line for each.
    QLoggingCategory::setFilterRules(QStringLiteral("skelvane.journal.warning=false"));
    if (!QFile::exists(worldDb())) {
        std::fprintf(stderr, "set SKELVANE_WORLD_DB to the world airport database\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

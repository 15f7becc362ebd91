// Cost of reading a long plan: a 250-waypoint .pln, and a .flt of the same plan among the
// few thousand other lines a flight file holds.
#include "skelvane/flightplan/Coordinates.h"
#include "skelvane/flightplan/FltReader.h"
#include "skelvane/flightplan/PlnReader.h"

#include <benchmark/benchmark.h>

namespace {

using namespace skelvane::flightplan;

constexpr int kWaypoints = 250;

QString coordinate(char hemisphere, int index, int base)
{
    return QStringLiteral("%1%2\u00B0 %3'")
        .arg(hemisphere)
        .arg(base + index / 60)
        .arg(QString::number((index % 60) + 0.25, 'f', 2));
}

QByteArray plnDocument()
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SimBase.Document "
                                 "Type=\"AceXML\" version=\"1,0\">\n<FlightPlan.FlightPlan>\n");
    for (int i = 0; i < kWaypoints; ++i) {
        xml += QStringLiteral("<ATCWaypoint id=\"WP%1\"><ATCWaypointType>Intersection"
                              "</ATCWaypointType><WorldPosition>%2 12.00\",%3 34.00\","
                              "+005000.00</WorldPosition><ICAO><ICAOIdent>WP%1</ICAOIdent>"
                              "</ICAO></ATCWaypoint>\n")
                   .arg(i)
                   .arg(coordinate('N', i, 40), coordinate('E', i, 5));
    }
    xml += QStringLiteral("</FlightPlan.FlightPlan>\n</SimBase.Document>\n");
    return xml.toUtf8();
}

QByteArray fltFile()
{
    QString text = QStringLiteral("[Main]\r\nTitle=Bench\r\n");
    for (int s = 0; s < 60; ++s) {
        text += QStringLiteral("[Section.%1]\r\n").arg(s);
        for (int k = 0; k < 50; ++k) {
            text += QStringLiteral("Key%1=Value %2, %3\r\n").arg(k).arg(s).arg(k);
        }
    }
    text += QStringLiteral("[ATC_RequestedFlightPlan.0]\r\n");
    for (int i = 0; i < kWaypoints; ++i) {
        text += QStringLiteral("Waypoint.%1=, WP%1, , WP%1, I, %2, %3, +005000.00, , , , , , "
                               "NONE, 0, 0, -1, 0, 0,\r\n")
                    .arg(i)
                    .arg(coordinate('N', i, 40), coordinate('E', i, 5));
    }
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode())); // Windows-1252: Latin-1 range only here
    }
    return bytes;
}

void BM_ReadPln250(benchmark::State& state)
{
    const QByteArray document = plnDocument();
    for (auto _ : state) {
        FlightPlanTable table;
        if (!readPlnFlightPlanData(document, table).ok() || table.size() != kWaypoints) {
            state.SkipWithError("the plan did not read");
            break;
        }
        benchmark::DoNotOptimize(table.data());
    }
    state.SetBytesProcessed(state.iterations() * document.size());
}
BENCHMARK(BM_ReadPln250)->Unit(benchmark::kMicrosecond);

void BM_ReadFlt250(benchmark::State& state)
{
    const QByteArray bytes = fltFile();
    for (auto _ : state) {
        FlightPlanTable table;
        const IniText flight = IniText::fromBytes(bytes);
        if (!readFltFlightPlanText(flight, table).ok() || table.size() != kWaypoints) {
            state.SkipWithError("the plan did not read");
            break;
        }
        benchmark::DoNotOptimize(table.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ReadFlt250)->Unit(benchmark::kMicrosecond);

void BM_ParseDegreesMinutes(benchmark::State& state)
{
    const QString text = QStringLiteral("N47\u00B0 27' 44.17\"");
    for (auto _ : state) {
        benchmark::DoNotOptimize(ParseDegreesMinutes(text).ok());
    }
}
BENCHMARK(BM_ParseDegreesMinutes);

} // namespace

BENCHMARK_MAIN();

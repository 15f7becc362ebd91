// Cost of reading a long plan: a 250-waypoint .pln, a .flt of the same plan among the few
// thousand other lines a flight file holds, and a SimBrief plan of 250 fixes with the 600 KB of
// printed plan and weather a long one carries.
#include "skelvane/flightplan/Coordinates.h"
#include "skelvane/flightplan/FltReader.h"
#include "skelvane/flightplan/OfpReader.h"
#include "skelvane/flightplan/PlnReader.h"

#include <benchmark/benchmark.h>

namespace {

using namespace skelvane::flightplan;

// Every reader's table is checked against this count, and the SimBrief check expects two rows
// more, the document also carrying an origin and a destination.
constexpr int kWaypoints = 250;

// Degrees step up every 60 indices and the minutes are index % 60 plus 0.25, with two decimals:
// index 75 with base 40 and 'N' gives "N41° 15.25'", to which the callers append the seconds.
QString coordinate(char hemisphere, int index, int base)
{
    return QStringLiteral("%1%2\u00B0 %3'")
        .arg(hemisphere)
        .arg(base + index / 60)
        .arg(QString::number((index % 60) + 0.25, 'f', 2));
}

QByteArray plnDocument()
{
    // A .pln of kWaypoints intersections named WP0 to WP249, each with its position as latitude,
    // longitude and altitude.
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SimBase.Document "
                                 "Type=\"AceXML\" version=\"1,0\">\n<FlightPlan.FlightPlan>\n");
    for (int i = 0; i < kWaypoints; ++i) {
        // The first arg fills both %1 markers with the index, and the two-argument arg then fills
        // %2 and %3 together.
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
    // Sixty sections of fifty keys put 3,000 lines ahead of the plan section, which the reader has
    // to pass over.
    for (int s = 0; s < 60; ++s) {
        text += QStringLiteral("[Section.%1]\r\n").arg(s);
        for (int k = 0; k < 50; ++k) {
            text += QStringLiteral("Key%1=Value %2, %3\r\n").arg(k).arg(s).arg(k);
        }
    }
    // Waypoint lines follow, each with the ident twice, the type I, the two coordinates and the
    // altitude.
    text += QStringLiteral("[ATC_RequestedFlightPlan.0]\r\n");
    for (int i = 0; i < kWaypoints; ++i) {
        text += QStringLiteral("Waypoint.%1=, WP%1, , WP%1, I, %2, %3, +005000.00, , , , , , "
                               "NONE, 0, 0, -1, 0, 0,\r\n")
                    .arg(i)
                    .arg(coordinate('N', i, 40), coordinate('E', i, 5));
    }
    QByteArray bytes;
    // Each QChar becomes one byte by its code. This holds because every generated character, the
    // degree sign U+00B0 included, is below U+0100.
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode())); // Windows-1252: Latin-1 range only here
    }
    return bytes;
}

void BM_ReadPln250(benchmark::State& state)
{
    const QByteArray document = plnDocument();
    for (auto _ : state) {
        // A fresh table on each iteration keeps rows from piling up. The size check makes sure the
        // timed path is a complete read, and break ends the loop once the error is set.
        FlightPlanTable table;
        if (!readPlnFlightPlanData(document, table).ok() || table.size() != kWaypoints) {
            state.SkipWithError("the plan did not read");
            break;
        }
        benchmark::DoNotOptimize(table.data());
    }
    // Counting bytes per iteration turns the time into a throughput for the document's size.
    state.SetBytesProcessed(state.iterations() * document.size());
}
BENCHMARK(BM_ReadPln250)->Unit(benchmark::kMicrosecond);

void BM_ReadFlt250(benchmark::State& state)
{
    const QByteArray bytes = fltFile();
    for (auto _ : state) {
        FlightPlanTable table;
        // Building the IniText from bytes is inside the timed loop, so its cost counts as part of
        // reading the flight file.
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

QByteArray ofpDocument()
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<OFP><fetch><status>Success"
                     "</status></fetch><general><icao_airline>AFR</icao_airline><flight_number>1"
                     "</flight_number><initial_altitude>35000</initial_altitude></general>"
                     "<origin><icao_code>LFLL</icao_code><elevation>821</elevation><pos_lat>45.7"
                     "</pos_lat><pos_long>5.08</pos_long></origin><destination><icao_code>KJFK"
                     "</icao_code><elevation>13</elevation><pos_lat>40.64</pos_lat><pos_long>"
                     "-73.78</pos_long></destination><navlog>\n";
    for (int i = 0; i < kWaypoints; ++i) {
        xml += QStringLiteral("<fix><ident>WP%1</ident><name>WAYPOINT %1</name><type>wpt</type>"
                              "<icao_region>LF</icao_region><pos_lat>%2</pos_lat><pos_long>%3"
                              "</pos_long><stage>CRZ</stage><via_airway>UN869</via_airway>"
                              "<is_sid_star>0</is_sid_star><distance>12</distance><altitude_feet>"
                              "35000</altitude_feet><wind_dir>270</wind_dir><wind_spd>45</wind_spd>"
                              "<oat>-54</oat><fuel_totalused>1234</fuel_totalused></fix>\n")
                   .arg(i)
                   .arg(45.7 - i * 0.02, 0, 'f', 6)
                   .arg(5.08 - i * 0.3, 0, 'f', 6)
                   .toUtf8();
    }
    xml += "</navlog><text><plan_html>";
    // The printed plan is padded line by line until the document reaches 600 KB. Its markup is
    // entity-escaped, so all of it stays text inside plan_html.
    while (xml.size() < 600 * 1024) {
        xml += "&lt;tr&gt;&lt;td&gt;WP 35000 270/45 M54 1234 &amp;nbsp;&lt;/td&gt;&lt;/tr&gt;\n";
    }
    xml += "</plan_html></text></OFP>\n";
    return xml;
}

void BM_ReadOfp250(benchmark::State& state)
{
    const QByteArray document = ofpDocument();
    for (auto _ : state) {
        const OfpRead read = readOfp(document);
        if (!read.ok() || read.plan.table.size() != kWaypoints + 2) {
            state.SkipWithError("the plan did not read");
            break;
        }
        benchmark::DoNotOptimize(read.plan.table.data());
    }
    state.SetBytesProcessed(state.iterations() * document.size());
}
BENCHMARK(BM_ReadOfp250)->Unit(benchmark::kMicrosecond);

void BM_ParseDegreesMinutes(benchmark::State& state)
{
    // A coordinate with degrees, minutes and decimal seconds, parsed again on each iteration.
    const QString text = QStringLiteral("N47\u00B0 27' 44.17\"");
    for (auto _ : state) {
        benchmark::DoNotOptimize(ParseDegreesMinutes(text).ok());
    }
}
BENCHMARK(BM_ParseDegreesMinutes);

} // namespace

BENCHMARK_MAIN();

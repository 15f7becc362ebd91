/*
 * Builds the text of a simulator flight file from a scenario's user flight and the aircraft's
 * current state, and writes it to disk. fltText assembles the sections line by line and uses the
 * coordinate and altitude formatters below for every position. writeFlt creates the folder,
 * encodes that text and saves it through a QSaveFile, so the target only changes on a successful
 * commit.
 */
#include "FltWriter.h"

#include "skelvane/core/Numbers.h"
#include "skelvane/core/Text8.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>
#include <cstdio>

namespace skelvane::sim {

namespace {

// Gives degrees and decimal minutes of the magnitude, prefixed by the hemisphere letter chosen
// from the sign, with the degrees zero-padded to degreeDigits. For example, 45.72583 gives 45
// degrees and 0.72583 * 60 = 43.55 minutes, so "N45° 43.55'".
std::string coordinate(double value, char positive, char negative, int degreeDigits)
{
    const double a = std::fabs(value);
    int degrees = static_cast<int>(a);
    double minutes = (a - degrees) * 60.0;
    // Keep "59.995" from printing as "60.00".
    if (std::round(minutes * 100.0) >= 6000.0) {
        // For 10.99992, minutes is 59.9952, which rounds to 6000 hundredths, so the value carries
        // to 11 degrees 00.00 minutes.
        ++degrees;
        minutes = 0.0;
    }
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%c%0*d\u00b0 %05.2f'", value < 0 ? negative : positive,
                  degreeDigits, degrees, minutes);
    return buffer;
}

std::string altitude(double feet)
{
    char buffer[32];
    // Always signed and zero-padded to ten characters with two decimals: 1500 gives "+001500.00",
    // and -12.5 gives "-000012.50".
    std::snprintf(buffer, sizeof buffer, "%+010.2f", feet);
    return buffer;
}

} // namespace

std::string fltLatitude(double lat)
{
    return coordinate(lat, 'N', 'S', 1);
}

std::string fltLongitude(double lon)
{
    return coordinate(lon, 'E', 'W', 1);
}

std::string fltText(const Scenario& scenario, const AircraftState& user, const std::string& title,
                    const std::string& description)
{
    const UserFlight& flight = scenario.user;
    const auto& route = flight.route;
    std::string out;
    // Every line, blank ones included, ends in CRLF.
    const auto line = [&out](const std::string& text) { out += text + "\r\n"; };
    line("[Main]");
    line("Title=" + title);
    line("Description=" + description);
    line("");
    line("[Sim.0]");
    line("Sim=" + flight.identity.title);
    line("");
    line("[SimVars.0]");
    line("Latitude=" + fltLatitude(user.lat));
    line("Longitude=" + fltLongitude(user.lon));
    line("Altitude=" + altitude(user.altitudeFt));
    line("Heading=" + core::formatFixed(user.headingTrue, 2));
    line("");
    line("[ATC_Aircraft.0]");
    line("ActiveFlightPlan=True");
    line("RequestedFlightPlan=False");
    line("AcState=ACSTATE_ENROUTE");
    line("");
    line("[ATC_ActiveFlightPlan.0]");
    // An empty route leaves title and description empty, and below it also omits departure_id and
    // destination_id.
    line("title=" +
         (route.empty() ? std::string() : route.front().ident + " to " + route.back().ident));
    line("description=" +
         (route.empty() ? std::string() : route.front().ident + ", " + route.back().ident));
    line("type=IFR");
    line("routetype=HighAlt");
    // The cruising altitude is the highest waypoint altitude, floored at 0 for an empty route,
    // then truncated toward zero by the cast: 34999.9 writes 34999.
    double cruise = 0.0;
    for (const auto& wp : route) {
        cruise = std::max(cruise, wp.altitudeFt);
    }
    line("cruising_altitude=" + core::formatInt(static_cast<long long>(cruise)));
    if (!route.empty()) {
        line("departure_id=" + route.front().ident + ", " + fltLatitude(route.front().lat) + ", " +
             fltLongitude(route.front().lon) + ", " + altitude(route.front().altitudeFt));
        line("destination_id=" + route.back().ident + ", " + fltLatitude(route.back().lat) + ", " +
             fltLongitude(route.back().lon) + ", " + altitude(route.back().altitudeFt));
    }
    // Waypoints are numbered from 0 in route order; the first and last are also the departure and
    // destination above.
    for (std::size_t i = 0; i < route.size(); ++i) {
        const RouteWaypoint& wp = route[i];
        line("waypoint." + std::to_string(i) + "=, " + wp.ident + ", , " + wp.ident + ", " +
             wp.type + ", " + fltLatitude(wp.lat) + ", " + fltLongitude(wp.lon) + ", " +
             altitude(wp.altitudeFt) + ", , , , , , NONE, 0, 0, -1, 0, 0,");
    }
    return out;
}

core::Result<void> writeFlt(const QString& path, const Scenario& scenario,
                            const AircraftState& user, const std::string& title,
                            const std::string& description)
{
    const QFileInfo info(path);
    // mkpath also succeeds when the folder already exists, so only a failed creation stops here.
    if (!QDir().mkpath(info.absolutePath())) {
        return core::Error{"cannot create the folder of " + path.toStdString()};
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return core::Error{"cannot write " + path.toStdString() + ": " +
                           file.errorString().toStdString()};
    }
    const std::string bytes = core::encodeWindows1252(fltText(scenario, user, title, description));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    // Writing goes to QSaveFile's temporary file, and commit renames it over path; on any failure
    // the existing file is left as it was.
    if (!file.commit()) {
        return core::Error{"cannot write " + path.toStdString() + ": " +
                           file.errorString().toStdString()};
    }
    return {};
}

} // namespace skelvane::sim

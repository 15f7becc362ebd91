/*
 * Generates demo flights from a seeded std::mt19937 and computes each one's state at a given
 * moment. demoFlights draws the origin, destination, operator, speed, altitude and start fraction
 * of each flight in a fixed order, so the same count and seed give the same list. demoState moves
 * a flight along its leg by elapsed time and reverses direction on every odd leg, filling journal
 * fields from the flight's fixed values. demoMachineName and demoUserName derive names from the
 * 1-based flight number.
 */
#include "DemoFlights.h"

#include "skelvane/core/Geo.h"

#include <cmath>
#include <iterator>
#include <random>

namespace skelvane::players {

namespace {

// demoFlights needs at least two entries here, or its loop looking for a destination different
// from the origin never ends.
constexpr DemoAirport kAirports[] = {
    {"LFLL", 45.7256, 5.0811}, // Lyon Saint-Exupery
    {"LFLY", 45.7272, 4.9444}, // Lyon Bron
    {"LFLS", 45.3629, 5.3294}, // Grenoble Isere
    {"LFLB", 45.6381, 5.8802}, // Chambery
    {"LSGG", 46.2381, 6.1089}, // Geneva
    {"LFLC", 45.7867, 3.1692}, // Clermont-Ferrand
    {"LFMN", 43.6584, 7.2159}, // Nice
    {"LFML", 43.4393, 5.2214}, // Marseille
    {"LFSB", 47.5896, 7.5299}, // Basel-Mulhouse
    {"LFLN", 46.2906, 4.7958}, // Macon
    {"LFMH", 45.5406, 4.2964}, // Saint-Etienne
    {"LFLP", 45.9292, 6.0988}, // Annecy
};

struct Operator
{
    const char* airline;
    // An empty prefix marks a light aircraft: slower, lower, no flight number and a
    // registration-style ATC id.
    const char* prefix;
    const char* model;
    const char* title;
};

constexpr Operator kOperators[] = {
    {"Air France", "AF", "A320", "Airbus A320 Neo Air France"},
    {"easyJet", "U2", "A319", "Airbus A319 easyJet"},
    {"Volotea", "V7", "A320", "Airbus A320 Volotea"},
    {"Hop", "A5", "CRJ7", "Bombardier CRJ700 Hop"},
    {"Aeroclub", "", "C172", "Cessna Skyhawk G1000"},
    {"Swiss", "LX", "BCS3", "Airbus A220-300 Swiss"},
};

// One knot is 1.852 km per hour, divided by 3600 for km per second: 250 kt is about 0.129 km/s.
constexpr double kKnotsToKmPerSecond = 1.852 / 3600.0;
constexpr double kPi = 3.14159265358979323846;

double radians(double degrees)
{
    return degrees * kPi / 180.0;
}

// Initial great-circle bearing from a to b, in degrees from north.
double bearing(double lat1, double lon1, double lat2, double lon2)
{
    const double p1 = radians(lat1);
    const double p2 = radians(lat2);
    const double dl = radians(lon2 - lon1);
    const double y = std::sin(dl) * std::cos(p2);
    const double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
    const double deg = std::atan2(y, x) * 180.0 / kPi;
    // atan2 gives -180 to 180 degrees; adding 360 to negative values maps them to [0, 360), so -90
    // becomes 270, due west.
    return deg < 0 ? deg + 360.0 : deg;
}

} // namespace

std::vector<DemoFlight> demoFlights(int count, unsigned seed)
{
    std::mt19937 random(seed);
    // Both bounds are inclusive, so every table index can be drawn.
    std::uniform_int_distribution<std::size_t> airport(0, std::size(kAirports) - 1);
    std::uniform_int_distribution<std::size_t> company(0, std::size(kOperators) - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<DemoFlight> flights;
    for (int i = 0; i < count; ++i) {
        DemoFlight f;
        f.number = i + 1;
        f.from = kAirports[airport(random)];
        // Draws again until the destination is a different airport from the origin.
        do {
            f.to = kAirports[airport(random)];
        } while (f.to.icao == f.from.icao);
        const Operator& op = kOperators[company(random)];
        const bool light = op.prefix[0] == '\0';
        // Light aircraft fly 100 to 130 kt at 2500 to 4500 ft; the others 250 to 450 kt at 9000 to
        // 34000 ft.
        f.speedKnots = light ? 100 + 30 * unit(random) : 250 + 200 * unit(random);
        f.altitudeFt = light ? 2500 + 2000 * unit(random) : 9000 + 25000 * unit(random);
        f.startFraction = unit(random);
        f.airline = QString::fromLatin1(op.airline);
        // Example: i = 4 gives flight number 1148, so an "AF" operator's ATC id is "AF1148" and a
        // light aircraft's is "F-HEDM".
        f.flightNumber = light ? QString() : QString::number(1000 + 37 * i);
        f.atcId = light ? QStringLiteral("F-H%1").arg(QChar(u'A' + i % 26)) + QStringLiteral("DM")
                        : QString::fromLatin1(op.prefix) + f.flightNumber;
        f.model = QString::fromLatin1(op.model);
        f.title = QString::fromLatin1(op.title);
        flights.push_back(f);
    }
    return flights;
}

journalformat::JournalFields demoState(const DemoFlight& flight, double seconds)
{
    const double legKm =
        core::distanceKm(flight.from.lat, flight.from.lon, flight.to.lat, flight.to.lon);
    const double flownKm =
        flight.startFraction * legKm + seconds * flight.speedKnots * kKnotsToKmPerSecond;
    // Out and back: even legs fly from -> to, odd legs to -> from.
    const double legs = legKm > 0 ? flownKm / legKm : 0;
    const auto legIndex = static_cast<long long>(std::floor(legs));
    const double along = legs - static_cast<double>(legIndex);
    const bool back = legIndex % 2 == 1;
    const DemoAirport& a = back ? flight.to : flight.from;
    const DemoAirport& b = back ? flight.from : flight.to;

    journalformat::JournalFields d;
    // Short legs: a straight line between the airports is close enough to the great circle.
    d.planeLatitude = a.lat + (b.lat - a.lat) * along;
    d.planeLongitude = a.lon + (b.lon - a.lon) * along;
    d.planeHeadingDegreesGyro = bearing(a.lat, a.lon, b.lat, b.lon);
    d.indicatedAltitude = flight.altitudeFt;
    d.groundVelocity = static_cast<int>(flight.speedKnots);
    // The C172 gets one engine and engine type 0; every other model gets two engines and type 1.
    d.numberOfEngines = flight.model == u"C172" ? 1 : 2;
    d.engineType = flight.model == u"C172" ? 0 : 1;
    // Fuel values are the same for every flight at every moment.
    d.fuelTotalCapacity = 6000;
    d.fuelTotalQuantity = 4200;
    d.title = flight.title;
    d.atcId = flight.atcId;
    d.atcAirline = flight.airline;
    d.atcFlightNumber = flight.flightNumber;
    d.atcType = QStringLiteral("TT:ATCCOM.ATC_NAME DEMO.0.text");
    d.atcModelFull =
        QStringLiteral("TT:ATCCOM.AC_MODEL_") + flight.model + QStringLiteral(".0.text");
    d.aiTrafficFromAirport = QString::fromLatin1(a.icao);
    d.aiTrafficToAirport = QString::fromLatin1(b.icao);
    return d;
}

QString demoMachineName(const DemoFlight& flight)
{
    // The width of 2 is a minimum: flight 7 gives "DEMO-PC-07", flight 120 keeps all three digits.
    return QStringLiteral("DEMO-PC-%1").arg(flight.number, 2, 10, QLatin1Char('0'));
}

QString demoUserName(const DemoFlight& flight)
{
    return QStringLiteral("pilote%1").arg(flight.number, 2, 10, QLatin1Char('0'));
}

} // namespace skelvane::players

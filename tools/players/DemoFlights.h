#pragma once
// The demo's other users: each flies back and forth between two airports around Lyon at its
// own speed and height, and its state at a moment is the journal's aircraft values as the
// simulator would report them. Plain values, no threads.

#include "skelvane/journalformat/JournalFields.h"

#include <QString>

#include <vector>

namespace skelvane::players {

struct DemoAirport
{
    const char* icao;
    double lat;
    double lon;
};

struct DemoFlight
{
    int number = 0;     // 1-based, names the player's machine and user
    DemoAirport from{}; // the leg flown at time 0
    DemoAirport to{};
    double speedKnots = 0;    // ground speed
    double altitudeFt = 0;    // cruise height
    double startFraction = 0; // where on the leg the player is at time 0
    QString airline;
    QString flightNumber;
    QString atcId;
    QString model;
    QString title;
};

// `count` flights between the airports around Lyon, the same for the same seed.
std::vector<DemoFlight> demoFlights(int count, unsigned seed);

// The flight's state `seconds` after time 0: it flies its leg, turns round at the end and flies
// it back, for ever.
journalformat::JournalFields demoState(const DemoFlight& flight, double seconds);

// The machine and user names of a player's journals.
QString demoMachineName(const DemoFlight& flight);
QString demoUserName(const DemoFlight& flight);

} // namespace skelvane::players

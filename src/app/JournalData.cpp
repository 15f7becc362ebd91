/*
 * Copies the simulator's data block into the journal's field set one field at a time: numbers pass
 * through as the block's accessors give them, and the text fields are turned into QString.
 */
#include "skelvane/app/JournalData.h"

namespace skelvane::app {

journal::JournalFields journalFields(const simconnect::SIMDATA_STRUCT& data)
{
    // The block's text is taken as UTF-8, so accented aircraft titles or airline names keep their
    // characters.
    const auto text = [](const std::string& utf8) { return QString::fromStdString(utf8); };
    journal::JournalFields f;
    f.indicatedAltitude = data.indicatedAltitude();
    f.planeLatitude = data.planeLatitude();
    f.planeLongitude = data.planeLongitude();
    f.groundVelocity = data.groundVelocity();
    f.planeHeadingDegreesGyro = data.planeHeadingDegreesGyro();
    f.magvar = data.magvar();
    f.atcType = text(data.atcType());
    f.atcModelFull = text(data.atcModelFull());
    f.atcId = text(data.atcId());
    f.atcAirline = text(data.atcAirline());
    f.atcFlightNumber = text(data.atcFlightNumber());
    f.title = text(data.title());
    f.numberOfEngines = data.numberOfEngines();
    f.engineType = data.engineType();
    f.fuelTotalQuantity = data.fuelTotalQuantity();
    f.fuelTotalCapacity = data.fuelTotalCapacity();
    f.aiTrafficFromAirport = text(data.aiTrafficFromAirport());
    f.aiTrafficToAirport = text(data.aiTrafficToAirport());
    return f;
}

} // namespace skelvane::app

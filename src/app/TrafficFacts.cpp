#include "skelvane/app/TrafficFacts.h"

#include "FieldText.h"
#include "skelvane/app/TelemetryTexts.h"

namespace skelvane::app {

namespace {

// Copies a fixed field into a kept buffer; true when the text changed.
template <std::size_t N> bool keep(std::string& kept, const char (&field)[N])
{
    const std::string_view bytes = fieldBytes(field);
    if (kept == bytes) {
        return false;
    }
    kept.assign(bytes);
    return true;
}

QString trimmedText(const std::string& bytes)
{
    return decodeField(bytes).trimmed();
}

} // namespace

QString AircraftFacts::titleText() const
{
    return trimmedText(title);
}

QString AircraftFacts::airlineText() const
{
    return trimmedText(airline);
}

QString AircraftFacts::flightText() const
{
    return trimmedText(flightNumber);
}

QString AircraftFacts::modelText() const
{
    return stripModelText(decodeField(model)).trimmed();
}

QString AircraftFacts::stateText() const
{
    return trimmedText(state);
}

QString AircraftFacts::routeText() const
{
    const QString departure = trimmedText(from);
    const QString arrival = trimmedText(to);
    if (departure.isEmpty() || arrival.isEmpty()) {
        return {};
    }
    return departure + QStringLiteral(" - ") + arrival;
}

void TrafficFacts::record(int slot, const simconnect::SIMDATA_STRUCT& data)
{
    if (slot < 0) {
        return;
    }
    const auto index = static_cast<std::size_t>(slot);
    if (index >= m_slots.size()) {
        m_slots.resize(index + 1);
        m_known.resize(index + 1, false);
    }
    AircraftFacts& f = m_slots[index];
    bool changed = !m_known[index];
    // Every field is kept, whatever the others did: no short-circuit.
    changed = keep(f.title, data.TITLE) || changed;
    changed = keep(f.airline, data.ATC_AIRLINE) || changed;
    changed = keep(f.flightNumber, data.ATC_FLIGHT_NUMBER) || changed;
    changed = keep(f.model, data.ATC_MODEL) || changed;
    changed = keep(f.state, data.AI_TRAFFIC_STATE) || changed;
    changed = keep(f.from, data.AI_TRAFFIC_FROMAIRPORT) || changed;
    changed = keep(f.to, data.AI_TRAFFIC_TOAIRPORT) || changed;
    f.groundSpeedKnots = data.groundVelocity();
    if (changed) {
        f.textRevision = ++m_revision;
    }
    m_known[index] = true;
}

const AircraftFacts* TrafficFacts::at(int slot) const
{
    if (slot < 0 || static_cast<std::size_t>(slot) >= m_slots.size() ||
        !m_known[static_cast<std::size_t>(slot)]) {
        return nullptr;
    }
    return &m_slots[static_cast<std::size_t>(slot)];
}

} // namespace skelvane::app

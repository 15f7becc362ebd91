/*
 * Keeps, per traffic slot, the raw text fields of the last simulator record and the ground speed,
 * and decodes them into trimmed display strings on demand. record copies the fields and moves
 * textRevision only when the text bytes differ, so readers comparing revisions can skip unchanged
 * aircraft; at returns a slot only after record has filled it.
 */
#include "skelvane/app/TrafficFacts.h"

#include "FieldText.h"
#include "skelvane/app/TelemetryTexts.h"

#include <cstring>

namespace skelvane::app {

namespace {

template <std::size_t N> QString trimmedText(const char (&field)[N])
{
    return decodeField(fieldBytes(field)).trimmed();
}

} // namespace

QString AircraftFacts::titleText() const
{
    return trimmedText(raw.title);
}

QString AircraftFacts::airlineText() const
{
    return trimmedText(raw.airline);
}

QString AircraftFacts::flightText() const
{
    return trimmedText(raw.flightNumber);
}

QString AircraftFacts::modelText() const
{
    // Trimming after stripping also removes spaces left where a token was cut out.
    return stripModelText(fieldText(raw.model)).trimmed();
}

QString AircraftFacts::stateText() const
{
    return trimmedText(raw.state);
}

QString AircraftFacts::routeText() const
{
    const QString departure = trimmedText(raw.from);
    const QString arrival = trimmedText(raw.to);
    // A route needs both ends; with either one blank, nothing is shown.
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
        // Both vectors grow together, so m_known has an entry for every slot in m_slots.
        m_slots.resize(index + 1);
        m_known.resize(index + 1, false);
    }
    AircraftFacts& f = m_slots[index];
    AircraftFacts::RawTexts incoming;
    std::memcpy(incoming.title, data.TITLE, sizeof incoming.title);
    std::memcpy(incoming.airline, data.ATC_AIRLINE, sizeof incoming.airline);
    std::memcpy(incoming.flightNumber, data.ATC_FLIGHT_NUMBER, sizeof incoming.flightNumber);
    std::memcpy(incoming.model, data.ATC_MODEL, sizeof incoming.model);
    std::memcpy(incoming.state, data.AI_TRAFFIC_STATE, sizeof incoming.state);
    std::memcpy(incoming.from, data.AI_TRAFFIC_FROMAIRPORT, sizeof incoming.from);
    std::memcpy(incoming.to, data.AI_TRAFFIC_TOAIRPORT, sizeof incoming.to);
    // Bytes after a NUL count too: a change there costs one needless decoding, no more.
    if (!m_known[index] || std::memcmp(&incoming, &f.raw, sizeof incoming) != 0) {
        // The counter is shared by all slots, so a slot's new revision differs from every value it
        // held before, even after the slot passes to another aircraft.
        f.raw = incoming;
        f.textRevision = ++m_revision;
    }
    // Speed is updated on every record, outside the revision check, since it is not text.
    f.groundSpeedKnots = data.groundVelocity();
    m_known[index] = true;
}

const AircraftFacts* TrafficFacts::at(int slot) const
{
    // Null alike for a negative slot, an out-of-range slot and a slot never recorded.
    if (slot < 0 || static_cast<std::size_t>(slot) >= m_slots.size() ||
        !m_known[static_cast<std::size_t>(slot)]) {
        return nullptr;
    }
    return &m_slots[static_cast<std::size_t>(slot)];
}

} // namespace skelvane::app

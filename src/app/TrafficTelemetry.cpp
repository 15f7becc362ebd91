// One traffic aircraft's record: its entry in the traffic table and its marker's position,
// label, colour and icon by AI traffic state.
#include "skelvane/app/SimMessages.h"

#include "FieldText.h"
#include "skelvane/app/MapExtras.h"
#include "skelvane/app/TelemetryTexts.h"
#include "skelvane/app/ViewState.h"
#include "skelvane/core/Truncate.h"
#include "skelvane/map/Map.h"
#include "skelvane/tracking/TrackingTables.h"

#include <QStringBuilder>

#include <cstring>
#include <optional>

#include <cmath>

namespace skelvane::app {

using namespace simconnect;

namespace {

// The look of a marker that find-or-add has just made.
const QColor kNewTrafficColor(128, 0, 0);
constexpr int kNewTrafficIcon = 3;

const QString kSelectProperty = QStringLiteral("alphabetagamma");
const QString kSelectValue = QStringLiteral("alpha");

} // namespace

void SimMessages::onTraffic(const SIMCONNECT_RECV_SIMOBJECT_DATA& head, const SIMDATA_STRUCT& data)
{
    const QString atcId = fieldText(data.ATC_ID);
    // Records with the user's own call sign or an empty title are dropped before any table slot is
    // taken.
    if (atcId == m_userAtcId || fieldBytes(data.TITLE).empty()) {
        return; // the user's own aircraft, or an object without a title
    }
    const double lat = data.planeLatitude();
    const double lon = data.planeLongitude();
    if (!std::isfinite(lat) || !std::isfinite(lon)) {
        return; // nowhere to put it: no entry, no marker
    }
    const DWORD objectId = head.dwObjectID;
    // The slot may be one reused from a silent aircraft; until modify below, its entry still holds
    // the previous occupant's values, which newOccupant and previous rely on.
    const int index = m_tables.FindOrAddAI(atcId, objectId, m_map);
    const tracking::AI_STRUCT& before = m_tables.TabAI[index];
    const core::MarkerHandle marker = before.Marker;
    // A slot handed over from a silent aircraft keeps the last look of its previous occupant:
    // start it over as a new marker, so that no aircraft wears another's state.
    const bool newOccupant = before.ATC_ID != atcId;
    if (newOccupant) {
        m_map.setColor(marker, kNewTrafficColor);
        m_map.setIcon(marker, kNewTrafficIcon);
        m_map.setDescription(marker, QString());
    }

    const double gyro = data.planeHeadingDegreesGyro();
    const double turned = gyro + data.magvar();
    // The same aircraft's report before this one, read before the entry takes the new one.
    std::optional<AircraftReport> previous;
    if (!newOccupant) {
        // The stored entry keeps no speed or heading, so the previous report carries zeros for
        // both.
        previous = AircraftReport{
            marker, {before.Latitude, before.Longitude}, before.Altitude, 0, 0, before.DernierTime};
    }
    m_tables.TabAI.modify(index, [&](tracking::AI_STRUCT& e) {
        // Stamping the time keeps the slot listed in the traffic list until it goes silent.
        e.DernierTime = m_clock.now();
        e.ObjectID = objectId;
        e.ATC_ID = atcId;
        e.Latitude = lat;
        e.Longitude = lon;
        e.Altitude = data.indicatedAltitude();
        // A non-finite heading leaves the stored heading as it was.
        if (std::isfinite(gyro)) {
            e.Heading = std::trunc(gyro);
        }
        e.MObjectID = objectId;
        if (newOccupant) {
            e.POS = tracking::kPosSleeping;
        }
    });
    // The same slot's text fields and speed go to the facts that the list model reads at its next
    // refresh.
    m_trafficFacts.record(index, data);

    m_map.setPosition(marker, lat, lon);
    // The marker angle is the gyro heading plus the magnetic variation, truncated; if the sum is
    // not finite the marker keeps its angle.
    if (std::isfinite(turned)) {
        m_map.setAngle(marker, core::truncateToInt(turned));
    }
    m_map.setVisible(marker, m_view.trafficShow());
    m_map.setProperty(marker, kSelectProperty, kSelectValue);
    m_map.setSelected(marker, m_view.selectIndex() == 1);

    const std::string_view stateBytes = fieldBytes(data.AI_TRAFFIC_STATE);
    // Looked up from the raw state bytes; a state missing from the table gives null.
    const TrafficStateLook* look = trafficStateLook(stateBytes);
    QString description =
        trafficDescription(index, data, atcId, objectId, look && look->emptiesDescription);
    if (m_extras) {
        // The extras receive the current report and the previous one, and return the description
        // to show.
        description = m_extras->trafficReport({marker,
                                               {lat, lon},
                                               data.indicatedAltitude(),
                                               double(data.groundVelocity()),
                                               turned,
                                               m_clock.now()},
                                              previous, description);
    }
    m_map.setDescription(marker, description);

    if (!look) {
        // For a state missing from the table, the raw state goes to the journal and the marker
        // keeps its colour, icon and position code; for a new occupant that is the new-traffic
        // look set above.
        m_view.insertJournalLine(decodeField(stateBytes));
        return;
    }
    if (look->colour) {
        m_map.setColor(marker, *look->colour);
    }
    if (look->pos) {
        const auto pos = static_cast<std::uint8_t>(*look->pos);
        // POS is modified only when it differs from the stored value.
        if (m_tables.TabAI[index].POS != pos) {
            m_tables.TabAI.modify(index, [pos](tracking::AI_STRUCT& e) { e.POS = pos; });
        }
    }
    if (look->icon) {
        const map::Marker* current = m_map.marker(marker);
        // The icon is set and redrawn only for an existing marker whose icon differs.
        if (current && current->icon != *look->icon) {
            m_map.setIcon(marker, *look->icon);
            m_map.redraw(marker);
        }
    }
}

// Builds one slot's marker description and caches it with the inputs it came from; a later call
// with equal inputs returns the cached text without formatting. The reference points into
// m_descriptions and stays valid only until that vector grows, so the caller copies it at once.
const QString& SimMessages::trafficDescription(int slot, const SIMDATA_STRUCT& data,
                                               const QString& atcId, std::uint32_t objectId,
                                               bool emptied)
{
    DescriptionInputs in;
    const auto copy = [](auto& to, const auto& from) {
        // Copies only between arrays of equal size: a size change in either fails to compile
        // rather than truncating.
        static_assert(sizeof(to) == sizeof(from));
        std::memcpy(to.data(), from, sizeof(from));
    };
    copy(in.atcId, data.ATC_ID);
    copy(in.airline, data.ATC_AIRLINE);
    copy(in.flight, data.ATC_FLIGHT_NUMBER);
    copy(in.from, data.AI_TRAFFIC_FROMAIRPORT);
    copy(in.to, data.AI_TRAFFIC_TOAIRPORT);
    copy(in.model, data.ATC_MODEL);
    copy(in.state, data.AI_TRAFFIC_STATE);
    in.altitudeFt = core::truncateToInt(data.indicatedAltitude());
    in.groundSpeedKts = data.groundVelocity();
    in.objectId = objectId;
    in.descriptions = m_view.descriptions(); // whether it is emptied follows from the state
    const auto at = static_cast<std::size_t>(slot);
    // The cache grows to the highest slot seen, with one entry per slot.
    if (at >= m_descriptions.size()) {
        m_descriptions.resize(at + 1);
    }
    BuiltDescription& built = m_descriptions[at];
    if (built.built && built.inputs == in) {
        return built.text;
    }
    built.inputs = in;
    built.built = true;

    const QString objectText = QStringLiteral("ObjectID : ") + QString::number(in.objectId);
    if (emptied) {
        built.text.clear(); // emptied whatever the options say
    } else if (in.descriptions) {
        // Built in one allocation.
        QString model = stripModelText(fieldText(data.ATC_MODEL));
        if (isBlankText(model)) {
            model.clear();
        }
        const QString from = fieldText(data.AI_TRAFFIC_FROMAIRPORT);
        const QString to = fieldText(data.AI_TRAFFIC_TOAIRPORT);
        // The bracketed route appears only when both airports are given.
        const bool route = !isBlankText(from) && !isBlankText(to);
        // Airline, flight, the optional route ending in a line break, model, call sign without
        // lowercase s, altitude in feet, speed and state words (empty for the en-route state),
        // then the object id on its own line.
        built.text =
            fieldText(data.ATC_AIRLINE) % u' ' % fieldText(data.ATC_FLIGHT_NUMBER) % u' ' %
            (route ? QStringView(u"[ ") % from % QStringView(u" - ") % to % QStringView(u" ] \r\n")
                   : QString()) %
            model % u' ' % withoutLowerS(atcId) % QStringView(u" ALT ") %
            QString::number(in.altitudeFt) % QStringView(u"ft") %
            trafficStateWords(decodeField(fieldBytes(data.AI_TRAFFIC_STATE)), in.groundSpeedKts) %
            QStringView(u"\r\n") % objectText;
    } else {
        // With descriptions turned off, only the object id is shown.
        built.text = objectText;
    }
    return built.text;
}

} // namespace skelvane::app

// The dispatch handler's frame and the records that are not aircraft data.
#include "skelvane/app/SimMessages.h"

#include "FieldText.h"
#include "Logging.h"
#include "skelvane/app/FlightPlanCommands.h"
#include "skelvane/app/MapExtras.h"
#include "skelvane/app/ViewState.h"
#include "skelvane/map/Map.h"
#include "skelvane/simconnect/Client.h"
#include "skelvane/simconnect/DataDefinition.h"
#include "skelvane/tracking/TrackingTables.h"

#include <array>
#include <cstring>

namespace skelvane::app {

using namespace simconnect;

namespace {

// The names of the exceptions 0 to 23, as the journal shows them.
constexpr std::array<const char*, 24> kExceptionNames{
    "SIMCONNECT_EXCEPTION_NONE",
    "SIMCONNECT_EXCEPTION_ERROR",
    "SIMCONNECT_EXCEPTION_SIZE_MISMATCH",
    "SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID",
    "SIMCONNECT_EXCEPTION_UNOPENED",
    "SIMCONNECT_EXCEPTION_VERSION_MISMATCH",
    "SIMCONNECT_EXCEPTION_TOO_MANY_GROUPS",
    "SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED",
    "SIMCONNECT_EXCEPTION_TOO_MANY_EVENT_NAMES",
    "SIMCONNECT_EXCEPTION_EVENT_ID_DUPLICATE",
    "SIMCONNECT_EXCEPTION_TOO_MANY_MAPS",
    "SIMCONNECT_EXCEPTION_TOO_MANY_OBJECTS",
    "SIMCONNECT_EXCEPTION_TOO_MANY_REQUESTS",
    "SIMCONNECT_EXCEPTION_WEATHER_INVALID_PORT",
    "SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR",
    "SIMCONNECT_EXCEPTION_WEATHER_UNABLE_TO_GET_OBSERVATION",
    "SIMCONNECT_EXCEPTION_WEATHER_UNABLE_TO_CREATE_STATION",
    "SIMCONNECT_EXCEPTION_WEATHER_UNABLE_TO_REMOVE_STATION",
    "SIMCONNECT_EXCEPTION_INVALID_DATA_Type",
    "SIMCONNECT_EXCEPTION_INVALID_DATA_SIZE",
    "SIMCONNECT_EXCEPTION_DATA_ERROR",
    "SIMCONNECT_EXCEPTION_INVALID_ARRAY",
    "SIMCONNECT_EXCEPTION_CREATE_OBJECT_FAILED",
    "SIMCONNECT_EXCEPTION_LOAD_FLIGHTPLAN_FAILED",
};

QString versionText(const QString& name, DWORD a, DWORD b, DWORD c, DWORD d)
{
    return QString::asprintf("%s %1u.%1u.%1u.%1u", name.toUtf8().constData(), a, b, c, d);
}

// A view of a record as its struct, when it is long enough to be one.
template <typename Record> const Record* as(const SIMCONNECT_RECV* record, DWORD size)
{
    return size >= sizeof(Record) ? static_cast<const Record*>(record) : nullptr;
}

// The request id of a data record whose head (and perhaps nothing more) is there.
DWORD requestIdOf(const SIMCONNECT_RECV* record)
{
    DWORD id = 0;
    std::memcpy(&id, reinterpret_cast<const unsigned char*>(record) + sizeof(SIMCONNECT_RECV),
                sizeof id);
    return id;
}

} // namespace

SimMessages::SimMessages(SimMessagesParts parts, QObject* parent)
    : QObject(parent)
    , m_view(parts.view)
    , m_tables(parts.tables)
    , m_map(parts.map)
    , m_plans(parts.plans)
    , m_client(parts.client)
    , m_routeDrawer(parts.routeDrawer)
    , m_clock(parts.clock)
    , m_extras(parts.extras)
{}

void SimMessages::dispatchCallback(const SIMCONNECT_RECV* pData, DWORD cbData, void* pContext)
{
    static_cast<SimMessages*>(pContext)->DispatchHandler(pData, cbData);
}

void SimMessages::connectionStarted()
{
    m_quitLoop = false;
    m_usablePositionSeen = false;
    m_shortRecordLogged = false;
    if (m_extras) {
        m_extras->connectionStarted();
    }
}

void SimMessages::DispatchHandler(const SIMCONNECT_RECV* pData, DWORD cbData)
{
    if (!pData || cbData < sizeof(SIMCONNECT_RECV)) {
        return;
    }
    ++m_rxCount;
    if (m_view.journalLines().size() > kJournalLineLimit) {
        m_view.clearJournal();
    }
    // Thousands of records a second leave the count as it was: build the text only when the
    // count or the caption shown changed.
    const int objects = m_tables.TabAI.size();
    if (objects != m_missionCount || m_view.missionCaption() != m_missionCaption) {
        m_missionCount = objects;
        m_missionCaption = QStringLiteral("Objets : ") + QString::number(objects);
        m_view.setMissionCaption(m_missionCaption);
    }

    switch (pData->dwID) {
    case SIMCONNECT_RECV_ID_EXCEPTION:
        if (const auto* r = as<SIMCONNECT_RECV_EXCEPTION>(pData, cbData)) {
            onException(*r);
        }
        break;
    case SIMCONNECT_RECV_ID_OPEN:
        if (const auto* r = as<SIMCONNECT_RECV_OPEN>(pData, cbData)) {
            onOpen(*r);
        }
        break;
    case SIMCONNECT_RECV_ID_QUIT:
        onQuit();
        break;
    case SIMCONNECT_RECV_ID_EVENT:
        if (const auto* r = as<SIMCONNECT_RECV_EVENT>(pData, cbData)) {
            onEvent(*r);
        }
        break;
    case SIMCONNECT_RECV_ID_SIMOBJECT_DATA:
    case SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE: {
        // Request 0 carries the telemetry; the liveness request's answer only counts as a
        // record. A block too short to be ours (the simulator refused one of its data) is
        // not read at all, and the link stays.
        if (cbData < kRecvSimObjectDataHeadSize || requestIdOf(pData) != kRequestId) {
            break;
        }
        const std::optional<SIMDATA_STRUCT> data = SIMDATA_STRUCT::fromRecord(pData, cbData);
        const auto* head = as<SIMCONNECT_RECV_SIMOBJECT_DATA>(pData, cbData);
        if (!data || !head) {
            ++m_shortRecords;
            if (!m_shortRecordLogged) {
                m_shortRecordLogged = true;
                qCWarning(lcApp) << "data record of" << cbData << "bytes, shorter than the"
                                 << kRecvSimObjectDataHeadSize + SIMDATA_STRUCT::kSize
                                 << "of the aircraft block: ignored (and the like from now on)";
            }
            break;
        }
        if (pData->dwID == SIMCONNECT_RECV_ID_SIMOBJECT_DATA) {
            onUserAircraft(*head, *data);
        } else {
            onTraffic(*head, *data);
        }
        break;
    }
    default:
        break;
    }
}

void SimMessages::onException(const SIMCONNECT_RECV_EXCEPTION& record)
{
    m_view.insertJournalLine(QString::asprintf("ID Exception : %d", int(record.dwID)));
    m_view.insertJournalLine(QString::asprintf("Num Exception : %d", int(record.dwException)));
    if (record.dwException < kExceptionNames.size()) {
        m_view.insertJournalLine(QString::fromLatin1(kExceptionNames[record.dwException]));
    }
}

void SimMessages::onOpen(const SIMCONNECT_RECV_OPEN& record)
{
    m_view.insertJournalLine(QStringLiteral("SimConnect OK"));
    const QString sim =
        versionText(fieldText(record.szApplicationName), record.dwApplicationVersionMajor,
                    record.dwApplicationVersionMinor, record.dwApplicationBuildMajor,
                    record.dwApplicationBuildMinor);
    const QString connect =
        versionText(QStringLiteral("SimConnect"), record.dwSimConnectVersionMajor,
                    record.dwSimConnectVersionMinor, record.dwSimConnectBuildMajor,
                    record.dwSimConnectBuildMinor);
    m_view.insertJournalLine(sim);
    m_view.insertJournalLine(connect);
    m_simVersionText = sim;
    m_connectVersionText = connect;
    m_view.insertJournalLine(QString(45, u'-'));
    emit openReceived();
}

void SimMessages::onQuit()
{
    m_quitLoop = true;
    m_view.insertJournalLine(QStringLiteral("Fermeture du simulateur !"));
    m_view.insertJournalLine(QStringLiteral("Attente du simulateur de vol ..."));
}

void SimMessages::onEvent(const SIMCONNECT_RECV_EVENT& record)
{
    switch (record.uEventID) {
    case kEventSimStart:
        m_view.insertJournalLine(QStringLiteral("Changement nouvelle configuration ..."));
        m_tables.ClearTrackedShapes(m_map);
        m_tables.OwnRouteDrawn = false;
        m_plans.simStarted(); // clears FlightPlanLoaded and loads the new custom flight
        if (m_extras) {
            m_extras->simStarted();
        }
        break;
    case kEventSimStop:
        m_plans.simStopped(); // clears FlightPlanLoaded, the plan table and its line
        m_view.insertJournalLine(QStringLiteral("Fin Simulation ..."));
        break;
    case kEventPaused:
        m_view.insertJournalLine(QStringLiteral("Pause Simulation ..."));
        break;
    case kEventUnpaused:
        m_view.insertJournalLine(QStringLiteral("Resume Simulation ..."));
        break;
    default:
        break;
    }
}

} // namespace skelvane::app

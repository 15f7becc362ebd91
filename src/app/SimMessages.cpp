// The dispatch handler's frame and the records that are not aircraft data.
#include "skelvane/app/SimMessages.h"

#include "FieldText.h"
#include "Logging.h"
#include "skelvane/app/FlightPlanCommands.h"
#include "skelvane/app/LinkDiagnostic.h"
#include "skelvane/app/MapExtras.h"
#include "skelvane/app/ViewState.h"
#include "skelvane/map/Map.h"
#include "skelvane/simconnect/Client.h"
#include "skelvane/simconnect/DataDefinition.h"
#include "skelvane/tracking/TrackingTables.h"

#include <array>
#include <cstring>
#include <optional>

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

// The exceptions by which the simulator refuses an addition to a data definition: the name,
// the units or the type it does not take, or a generic failure.
bool refusesAnAddition(DWORD exception)
{
    switch (exception) {
    case SIMCONNECT_EXCEPTION_ERROR:
    case SIMCONNECT_EXCEPTION_SIZE_MISMATCH:
    case SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED:
    case SIMCONNECT_EXCEPTION_INVALID_DATA_TYPE:
    case SIMCONNECT_EXCEPTION_INVALID_DATA_SIZE:
    case SIMCONNECT_EXCEPTION_DATA_ERROR:
        return true;
    default:
        return false;
    }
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
    , m_diagnostic(parts.diagnostic)
    , m_landing(parts.client)
{}

void SimMessages::dispatchCallback(const SIMCONNECT_RECV* pData, DWORD cbData, void* pContext)
{
    static_cast<SimMessages*>(pContext)->DispatchHandler(pData, cbData);
}

void SimMessages::connectionStarted()
{
    m_quitLoop = false;
    m_simPaused = false;
    m_layout = DataLayout();
    m_addSendIds.fill(0);
    m_refusedData.clear();
    m_diagnosedUser = false;
    m_usablePositionSeen = false;
    m_shortRecordLogged = false;
    m_landing.connectionStarted();
    if (m_extras) {
        m_extras->connectionStarted();
    }
}

void SimMessages::datumAdded(std::size_t index, DWORD sendId)
{
    if (index < m_addSendIds.size()) {
        m_addSendIds[index] = sendId;
    }
}

void SimMessages::DispatchHandler(const SIMCONNECT_RECV* pData, DWORD cbData)
{
    if (!pData || cbData < sizeof(SIMCONNECT_RECV)) {
        return;
    }
    ++m_rxCount;
    const bool dataRecord = (pData->dwID == SIMCONNECT_RECV_ID_SIMOBJECT_DATA ||
                             pData->dwID == SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE) &&
                            cbData >= kRecvSimObjectDataHeadSize;
    if (m_diagnostic) {
        m_diagnostic->recordSeen(pData->dwID,
                                 dataRecord ? requestIdOf(pData) : LinkDiagnostic::kNoRequest);
    }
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
        // The user aircraft's request and the traffic request carry the telemetry, each
        // under its own id; the liveness request's answer only counts as a record.
        if (!dataRecord) {
            break;
        }
        const bool user = pData->dwID == SIMCONNECT_RECV_ID_SIMOBJECT_DATA;
        if (user && LandingStream::ownsRequest(requestIdOf(pData))) {
            m_landing.onRecord(pData, cbData);
            break;
        }
        if (requestIdOf(pData) != (user ? kUserRequestId : kTrafficRequestId)) {
            break;
        }
        // Read by the layout the simulator accepted; a record that does not fit it is not
        // read at all, and the link stays.
        const std::optional<SIMDATA_STRUCT> data = m_layout.read(pData, cbData);
        const auto* head = as<SIMCONNECT_RECV_SIMOBJECT_DATA>(pData, cbData);
        if (!data || !head) {
            ++m_shortRecords;
            if (!m_shortRecordLogged) {
                m_shortRecordLogged = true;
                qCWarning(lcApp)
                    << "data record of" << cbData << "bytes does not fit the"
                    << kRecvSimObjectDataHeadSize + m_layout.blockSize() << "bytes and"
                    << m_layout.datumCount()
                    << "data of the aircraft block: ignored (and the like from now on)";
            }
            break;
        }
        if (user) {
            ++m_userRecords;
            if (m_diagnostic) {
                m_diagnostic->userRecordSeen(*data, !m_diagnosedUser);
                m_diagnosedUser = true;
            }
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
    const QString name = record.dwException < kExceptionNames.size()
                             ? QString::fromLatin1(kExceptionNames[record.dwException])
                             : QString();
    m_view.insertJournalLine(QString::asprintf("ID Exception : %d", int(record.dwID)));
    m_view.insertJournalLine(QString::asprintf("Num Exception : %d", int(record.dwException)));
    if (!name.isEmpty()) {
        m_view.insertJournalLine(name);
    }
    if (m_diagnostic) {
        m_diagnostic->exceptionSeen(record, name);
    }
    // An exception raised against the addition of a datum, of a kind that says the addition
    // failed, means the simulator left the datum out of the definition: the records to come
    // are read without it.
    if (record.dwSendID == 0 || !refusesAnAddition(record.dwException)) {
        return;
    }
    std::optional<QString> datum;
    for (std::size_t i = 0; i < m_addSendIds.size() && !datum; ++i) {
        if (m_addSendIds[i] == record.dwSendID && m_layout.drop(i)) {
            datum = QString::fromLatin1(kSimDataDefinition[i].name);
        }
    }
    if (!datum) {
        datum = m_landing.refusedBy(record);
    }
    if (!datum) {
        return;
    }
    m_refusedData << *datum;
    qCWarning(lcApp).noquote() << "the simulator refused the datum" << *datum << "(exception"
                               << record.dwException << "): read as empty";
    m_view.insertJournalLine(
        QStringLiteral("Variable refus\u00e9e par le simulateur : %1 (laiss\u00e9e vide)")
            .arg(*datum));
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
    if (m_diagnostic) {
        m_diagnostic->openSeen(sim, connect);
    }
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
        emit simStarted();
        break;
    case kEventSimStop:
        m_plans.simStopped(); // clears FlightPlanLoaded, the plan table and its line
        m_view.insertJournalLine(QStringLiteral("Fin Simulation ..."));
        break;
    case kEventPaused:
        m_simPaused = true;
        m_view.insertJournalLine(QStringLiteral("Pause Simulation ..."));
        break;
    case kEventUnpaused:
        m_simPaused = false;
        m_view.insertJournalLine(QStringLiteral("Resume Simulation ..."));
        break;
    default:
        break;
    }
}

} // namespace skelvane::app

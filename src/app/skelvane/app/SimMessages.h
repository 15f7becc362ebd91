#pragma once
// The one entry point of every record the simulator sends (the dispatch handler): the common
// frame (count, journal trimming, MISSION caption), exceptions, the open answer, the quit, the
// four system events, the user aircraft's telemetry and the traffic around it. Lives on the UI
// thread; writes the view state, the tracking tables and the map model it is given, and keeps
// the user-aircraft state the journal reads.

#include "skelvane/app/LandingStream.h"
#include "skelvane/app/OwnRouteDrawer.h"
#include "skelvane/app/TrafficFacts.h"
#include "skelvane/core/Clock.h"
#include "skelvane/core/Handles.h"
#include "skelvane/simconnect/DataLayout.h"
#include "skelvane/simconnect/Records.h"
#include "skelvane/simconnect/SimData.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

namespace skelvane::map {
class Map;
}
namespace skelvane::simconnect {
class Client;
}
namespace skelvane::tracking {
class TrackingTables;
}

namespace skelvane::app {

class FlightPlanCommands;
class LinkDiagnostic;
class MapExtras;
class ViewState;

// The parts the handler works on; all outlive it.
struct SimMessagesParts
{
    ViewState& view;
    tracking::TrackingTables& tables;
    map::Map& map;
    FlightPlanCommands& plans;
    simconnect::Client& client;
    OwnRouteDrawer& routeDrawer;
    const core::Clock& clock;
    // Fed with every aircraft report (not owned); null: the map shows the reports alone.
    MapExtras* extras = nullptr;
    // Told of every record (not owned); null: nothing kept.
    LinkDiagnostic* diagnostic = nullptr;
};

class SimMessages : public QObject
{
    Q_OBJECT
public:
    // The journal list is emptied at the start of a record when it holds more lines than this.
    static constexpr int kJournalLineLimit = 400;

    explicit SimMessages(SimMessagesParts parts, QObject* parent = nullptr);

    // The user's own marker, placed and labelled by the user-aircraft telemetry.
    void setOwnMarker(core::MarkerHandle marker) { m_ownMarker = marker; }

    // The SDK's dispatch signature; the context is the handler.
    static void dispatchCallback(const simconnect::SIMCONNECT_RECV* pData, simconnect::DWORD cbData,
                                 void* pContext);
    void DispatchHandler(const simconnect::SIMCONNECT_RECV* pData, simconnect::DWORD cbData);

    // A new connection starts: the quit flag, the first-position watch and the layout of the
    // data block start over.
    void connectionStarted();
    // The datum at `index` of the data definition was sent with this send id: an exception
    // naming it means the simulator refused that datum.
    void datumAdded(std::size_t index, simconnect::DWORD sendId);

    // --- State the rest of the program reads ---------------------------------------------
    // Records dispatched since start-up, modulo 2^32: after 4294967295 the count goes on from 0.
    std::uint32_t RxCount() const { return m_rxCount; }
    // Goes on counting from `count` (tests start near the end of the range).
    void setRxCount(std::uint32_t count) { m_rxCount = count; }
    // Data records of the user or traffic request that do not fit the block's layout (too
    // short, or of another number of data), ignored since start-up.
    int shortRecords() const { return m_shortRecords; }
    // User-aircraft records read since start-up (a new one shows the data still come).
    std::uint64_t userRecords() const { return m_userRecords; }
    // The simulator said it is paused (and has not said it resumed) on this connection.
    bool simPaused() const { return m_simPaused; }
    // How this connection's data block is read, and the data the simulator refused, by name.
    const simconnect::DataLayout& dataLayout() const { return m_layout; }
    const QStringList& refusedData() const { return m_refusedData; }
    // The simulator said QUIT during the last dispatch.
    bool QuitLoop() const { return m_quitLoop; }
    // The latest user-aircraft block (all zero before the first) and whether one arrived.
    const simconnect::SIMDATA_STRUCT& UserAircraftData() const { return m_userAircraftData; }
    bool hasUserAircraftData() const { return m_hasUserAircraftData; }
    const QString& UserAtcId() const { return m_userAtcId; }
    const QString& SimVersionText() const { return m_simVersionText; }
    const QString& ConnectVersionText() const { return m_connectVersionText; }

    // The landing block and its height watch, whose records and refusals come through here.
    LandingStream& landing() { return m_landing; }
    const LandingStream& landing() const { return m_landing; }

    // What each traffic aircraft's last report said beyond the traffic table, by table slot.
    const TrafficFacts& trafficFacts() const { return m_trafficFacts; }

    // Flight-plan progress, as the last user-aircraft record left it.
    int NextWaypointIndex() const { return m_nextWaypointIndex; }
    double RemainingLegsDistance() const { return m_remainingLegsDistance; }
    double DistanceToWaypoint() const { return m_distanceToWaypoint; }
    double DirectPlanDistance() const { return m_directPlanDistance; }

signals:
    // The simulator answered the open: the link is up.
    void openReceived();
    // The first user-aircraft record with a usable position since the connection started.
    void firstUsablePosition();
    // Each user-aircraft record with a usable position, once the map has it.
    void userAircraftUpdated(const skelvane::simconnect::SIMDATA_STRUCT& data);
    // The simulator started a flight (SimStart): another one may have been loaded.
    void simStarted();

private:
    void onException(const simconnect::SIMCONNECT_RECV_EXCEPTION& record);
    void onOpen(const simconnect::SIMCONNECT_RECV_OPEN& record);
    void onQuit();
    void onEvent(const simconnect::SIMCONNECT_RECV_EVENT& record);
    void onUserAircraft(const simconnect::SIMCONNECT_RECV_SIMOBJECT_DATA& head,
                        const simconnect::SIMDATA_STRUCT& data);
    void onTraffic(const simconnect::SIMCONNECT_RECV_SIMOBJECT_DATA& head,
                   const simconnect::SIMDATA_STRUCT& data);
    const QString& trafficDescription(int slot, const simconnect::SIMDATA_STRUCT& data,
                                      const QString& atcId, std::uint32_t objectId, bool emptied);
    void refreshFlightPlanProgress(const simconnect::SIMDATA_STRUCT& data);
    void updateOwnAircraft(const simconnect::SIMDATA_STRUCT& data);

    ViewState& m_view;
    tracking::TrackingTables& m_tables;
    map::Map& m_map;
    FlightPlanCommands& m_plans;
    simconnect::Client& m_client;
    OwnRouteDrawer& m_routeDrawer;
    const core::Clock& m_clock;
    MapExtras* m_extras;
    LinkDiagnostic* m_diagnostic;
    core::MarkerHandle m_ownMarker;

    std::uint32_t m_rxCount = 0; // unsigned: wraps, never overflows
    int m_missionCount = -1;     // the traffic count of the caption last set here
    QString m_missionCaption;    // and that caption
    bool m_quitLoop = false;
    bool m_simPaused = false;
    int m_shortRecords = 0;
    std::uint64_t m_userRecords = 0;
    simconnect::DataLayout m_layout;
    // The send id of each datum's addition on this connection (0: not sent).
    std::array<simconnect::DWORD, simconnect::DataLayout::kDatumCount> m_addSendIds{};
    QStringList m_refusedData;
    bool m_diagnosedUser = false;     // this connection's first user record went to the diagnostic
    bool m_shortRecordLogged = false; // this connection's first short record was logged
    bool m_usablePositionSeen = false;
    simconnect::SIMDATA_STRUCT m_userAircraftData{};
    bool m_hasUserAircraftData = false;
    QString m_userAtcId;
    QString m_simVersionText;
    QString m_connectVersionText;
    TrafficFacts m_trafficFacts;
    LandingStream m_landing;
    // The description last built for each traffic slot and what it was built from, byte for
    // byte: with the box ticked every aircraft's record asks for one every second, and most
    // of them ask for the text they had.
    struct DescriptionInputs
    {
        std::array<char, sizeof(simconnect::SIMDATA_STRUCT::ATC_ID)> atcId{};
        std::array<char, sizeof(simconnect::SIMDATA_STRUCT::ATC_AIRLINE)> airline{};
        std::array<char, sizeof(simconnect::SIMDATA_STRUCT::ATC_FLIGHT_NUMBER)> flight{};
        std::array<char, sizeof(simconnect::SIMDATA_STRUCT::AI_TRAFFIC_FROMAIRPORT)> from{};
        std::array<char, sizeof(simconnect::SIMDATA_STRUCT::AI_TRAFFIC_TOAIRPORT)> to{};
        std::array<char, sizeof(simconnect::SIMDATA_STRUCT::ATC_MODEL)> model{};
        std::array<char, sizeof(simconnect::SIMDATA_STRUCT::AI_TRAFFIC_STATE)> state{};
        int altitudeFt = 0;
        std::int32_t groundSpeedKts = 0;
        std::uint32_t objectId = 0;
        bool descriptions = false;
        friend bool operator==(const DescriptionInputs&, const DescriptionInputs&) = default;
    };
    struct BuiltDescription
    {
        DescriptionInputs inputs;
        QString text;
        bool built = false;
    };
    std::vector<BuiltDescription> m_descriptions; // by traffic slot

    int m_nextWaypointIndex = 0;
    double m_remainingLegsDistance = 0;
    double m_distanceToWaypoint = 0;
    double m_directPlanDistance = 0;
    double m_nextWaypointLat = 0;
    double m_nextWaypointLon = 0;
};

} // namespace skelvane::app

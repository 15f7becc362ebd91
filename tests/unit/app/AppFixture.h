#pragma once
// An application core on a scripted simulator client, a settable clock, the airport fixture
// database and plan reads that finish at once: records are queued as the simulator would send
// them and the view state, the tables and the map model are read back.

#include "FixtureDb.h"
#include "ManualClock.h"

#include "skelvane/app/Application.h"
#include "skelvane/app/SimConnection.h"
#include "skelvane/app/SimMessages.h"
#include "skelvane/map/Map.h"
#include "skelvane/simconnect/DataDefinition.h"
#include "skelvane/simconnect/RecordCodec.h"
#include "skelvane/simconnect/ScriptedClient.h"
#include "skelvane/tracking/TrackingTables.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace skelvane::testing {

inline constexpr std::uint32_t kProtocol = 5;

// A user or traffic data block with readable defaults: over Lyon, heading 90, no wind.
inline simconnect::SIMDATA_STRUCT block(double lat = 45.72, double lon = 5.08)
{
    simconnect::SIMDATA_STRUCT d{};
    simconnect::SIMDATA_STRUCT::setText(d.TITLE, "Airbus A320 Neo");
    simconnect::SIMDATA_STRUCT::setText(d.ATC_ID, "F-HBNA");
    simconnect::SIMDATA_STRUCT::setText(d.ATC_AIRLINE, "Air France");
    simconnect::SIMDATA_STRUCT::setText(d.ATC_FLIGHT_NUMBER, "7642");
    simconnect::SIMDATA_STRUCT::setText(d.ATC_MODEL, "TT:ATCCOM.AC_MODEL_A20N.0.text");
    d.PLANE_LATITUDE = lat;
    d.PLANE_LONGITUDE = lon;
    d.PLANE_HEADING_DEGREES_GYRO = 90.0;
    d.INDICATED_ALTITUDE = 12345.9;
    d.GROUND_VELOCITY = 280;
    return d;
}

inline simconnect::Bytes dataRecord(std::uint32_t kind, const simconnect::SIMDATA_STRUCT& d,
                                    std::uint32_t objectId = 1, std::uint32_t requestId = 0)
{
    simconnect::Bytes out;
    simconnect::appendSimObjectDataRecord(out, kProtocol, kind, requestId, objectId, 0, 0, 1, 1, 36,
                                          reinterpret_cast<const std::uint8_t*>(&d), sizeof d);
    return out;
}

// Records a call per drawn route.
struct RouteCalls final : app::OwnRouteDrawer
{
    void DrawOwnRouteLine(const QString& from, const QString& to) override
    {
        calls << from + u'>' + to;
    }
    QStringList calls;
};

class AppFixture
{
public:
    explicit AppFixture(bool withDatabase = true)
    {
        if (withDatabase) {
            QDir(m_dir.path()).mkpath(QStringLiteral("data"));
            // Built once per test program, copied for each fixture.
            static QTemporaryDir built;
            static const QString source = buildFixtureAirportDb(built.path());
            if (!QFile::copy(source, m_dir.filePath(QStringLiteral("data/p3d_data.db")))) {
                qFatal("cannot copy the fixture database");
            }
        }
    }

    // The program ends before its folder goes: on Windows an open file keeps a folder from
    // being removed.
    ~AppFixture() { app.reset(); }
    AppFixture(const AppFixture&) = delete;
    AppFixture& operator=(const AppFixture&) = delete;

    QString programDir() const { return m_dir.path(); }

    app::ApplicationOptions options()
    {
        app::ApplicationOptions o;
        o.programDir = m_dir.path();
        o.tileCacheFolder = m_dir.filePath(QStringLiteral("cache"));
        o.client = &client;
        o.clock = &clock;
        o.routeDrawer = &routes;
        o.planReadRunner = [](std::function<app::PlanReadOutcome()> work,
                              std::function<void(app::PlanReadOutcome)> done) { done(work()); };
        o.delayScheduler = [this](std::chrono::milliseconds, std::function<void()> task) {
            scheduled.push_back(std::move(task));
        };
        o.environment = QProcessEnvironment();
        return o;
    }

    app::Application& make()
    {
        app = std::make_unique<app::Application>(options());
        return *app;
    }
    app::Application& started()
    {
        make();
        if (!app->start()) {
            qFatal("start-up failed: %s", qPrintable(app->view().startupMessage()));
        }
        return *app;
    }
    // Started, opened and answered: the link is up.
    app::Application& connected()
    {
        started();
        app->connection().tick();
        open();
        return *app;
    }
    void open()
    {
        send(simconnect::encodeOpenRecord(kProtocol, "KittyHawk", {11, 0, 282174, 999},
                                          {11, 0, 62651, 3}));
    }
    void send(const simconnect::Bytes& record) { client.queueRecord(record); }
    void sendUser(const simconnect::SIMDATA_STRUCT& d)
    {
        send(dataRecord(simconnect::SIMCONNECT_RECV_ID_SIMOBJECT_DATA, d));
    }
    void sendTraffic(const simconnect::SIMDATA_STRUCT& d, std::uint32_t objectId)
    {
        send(dataRecord(simconnect::SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE, d, objectId,
                        simconnect::kTrafficRequestId));
    }
    void event(std::uint32_t id)
    {
        send(simconnect::encodeEventRecord(kProtocol, simconnect::SIMCONNECT_UNKNOWN_GROUP, id, 0));
    }

    int callsOf(const std::string& operation) const
    {
        int n = 0;
        for (const auto& call : client.calls()) {
            n += call.operation == operation;
        }
        return n;
    }

    // Writes a .pln of (ident, lat, lon) waypoints into the program folder; returns its path.
    QString writePlan(const QString& name,
                      const std::vector<std::tuple<QString, double, double>>& wps)
    {
        QString xml =
            QStringLiteral("<?xml version=\"1.0\"?><SimBase.Document><FlightPlan.FlightPlan>");
        for (const auto& [ident, lat, lon] : wps) {
            xml += QStringLiteral("<ATCWaypoint id=\"%1\"><WorldPosition>%2,%3,+001000.00"
                                  "</WorldPosition></ATCWaypoint>")
                       .arg(ident, dm(lat, u'N', u'S'), dm(lon, u'E', u'W'));
        }
        xml += QStringLiteral("</FlightPlan.FlightPlan></SimBase.Document>");
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            qFatal("cannot write %s", qPrintable(path));
        }
        file.write(xml.toUtf8());
        return path;
    }

    // Names a simulator LocalState folder in param.ini (before make()); returns its path.
    QString useSimulatorFolder()
    {
        const QString folder = m_dir.filePath(QStringLiteral("sim"));
        QDir().mkpath(folder);
        QFile ini(m_dir.filePath(QStringLiteral("param.ini")));
        if (!ini.open(QIODevice::WriteOnly)) {
            qFatal("cannot write param.ini");
        }
        ini.write(QStringLiteral("[SIMULATOR]\r\nLocalState=%1\r\n").arg(folder).toUtf8());
        return folder;
    }

    simconnect::ScriptedClient client;
    ManualClock clock;
    RouteCalls routes;
    std::vector<std::function<void()>> scheduled;
    std::unique_ptr<app::Application> app;

private:
    // Whole degrees and decimal minutes, exact for the values the tests use.
    static QString dm(double value, QChar positive, QChar negative)
    {
        const double a = std::abs(value);
        const int degrees = int(a);
        return QString(value < 0 ? negative : positive) + QString::number(degrees) +
               QStringLiteral("\u00b0 ") + QString::number((a - degrees) * 60.0, 'f', 6) + u'\'';
    }

    QTemporaryDir m_dir;
};

} // namespace skelvane::testing

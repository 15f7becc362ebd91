/*
 * Runs the periodic journal cycle for the app. Each tick, once the link gives usable aircraft data
 * and more than kQuietSeconds have passed, a copy of the data is written to a journal file on the
 * thread pool. The written handler then uploads that file, or deletes it when no server is set,
 * asks for nearby airports and ends the cycle. The uploader's answer sets the status panel and
 * feeds PlayersFeed, whose routes RouteLines draws. m_running keeps ticks from starting a second
 * cycle while the write is pending, and failure texts are remembered so the journal list gets one
 * line per new reason.
 */
#include "skelvane/app/JournalCycle.h"

#include "skelvane/app/JournalData.h"
#include "skelvane/app/ViewState.h"
#include "skelvane/journalformat/IdentityCipher.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace skelvane::app {

namespace {

// Empty text and text made only of bytes up to 0x20 (spaces and control characters) count as
// blank; UTF-8 bytes above 0x7F do not.
bool isBlank(const std::string& text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > 0x20) {
            return false;
        }
    }
    return true;
}

QString encryptedMachineName(const journal::JournalEnvironment& environment,
                             const journal::JournalSettings& settings)
{
    const auto name =
        journalformat::EncryptString(environment.computerName, settings.passwords.machine);
    // When encryption fails the uploader gets an empty machine name.
    return name ? name.value() : QString();
}

} // namespace

JournalCycle::JournalCycle(tracking::TrackingTables& tables, map::Map& map, ViewState& view,
                           QThreadPool* pool, QNetworkAccessManager* network,
                           const QString& programDir, const QString& databasePath,
                           const journal::JournalSettings& settings, Inputs inputs,
                           const journal::JournalEnvironment& environment, QObject* parent)
    : QObject(parent)
    , m_tables(tables)
    , m_map(map)
    , m_view(view)
    , m_pool(pool)
    , m_settings(settings)
    , m_inputs(std::move(inputs))
    , m_writer(programDir, environment, settings.passwords, tables.clock())
    , m_logFolder(m_writer.logFolder())
    , m_lastJournalTime(tables.clock().now())
{
    m_routes = std::make_unique<tracking::RouteLines>(tables, map, pool, databasePath);
    m_nearby = std::make_unique<tracking::NearbyAirports>(tables, map, pool, databasePath);
    m_uploader = std::make_unique<journal::JournalUploader>(
        network, settings, encryptedMachineName(environment, settings));
    m_uploader->setFilePool(pool);
    // The callback reaches m_routes, which is made above, so the players feed draws each player's
    // route through it.
    m_players = std::make_unique<journal::PlayersFeed>(
        tables, map, pool, [this](int index, const QString& dep, const QString& arr, map::Map&) {
            m_routes->DrawPlayerRouteLine(index, dep, arr);
        });

    connect(m_uploader.get(), &journal::JournalUploader::finished, this,
            &JournalCycle::uploadFinished);
    connect(m_players.get(), &journal::PlayersFeed::failed, this,
            [this](std::uint64_t, const QString& reason) {
                setState(stateFailing(QStringLiteral("réponse illisible")),
                         QStringLiteral("Réponse du serveur de journal illisible : ") + reason);
            });
    connect(m_nearby.get(), &tracking::NearbyAirports::failed, this, [this](const QString& why) {
        // Once per reason: a damaged database would otherwise fill the list every cycle.
        if (why != m_lastAirportsFailure) {
            m_lastAirportsFailure = why;
            m_view.insertJournalLine(QStringLiteral("Aéroports proches indisponibles : ") + why);
        }
    });
    connect(m_nearby.get(), &tracking::NearbyAirports::facilitiesMissing, this,
            [this](bool runways, bool frequencies) {
                m_view.insertJournalLine(facilitiesMissingLine(runways, frequencies));
            });
    connect(m_nearby.get(), &tracking::NearbyAirports::applied, this,
            [this] { m_lastAirportsFailure.clear(); });
    connect(m_routes.get(), &tracking::RouteLines::failed, this,
            [this](const QString& dep, const QString& arr, const QString& why) {
                m_view.insertJournalLine(
                    QStringLiteral("Route %1 - %2 indisponible : %3").arg(dep, arr, why));
            });

    setState(stateOff());
    // Journals an earlier run left behind (stopped during an upload) are never sent: they go.
    const QDateTime started = QDateTime::currentDateTime();
    // The folder and time are captured by value because the task runs on a pool thread.
    m_pool->start([folder = m_logFolder, started] {
        journal::JournalUploader::removeStaleJournals(folder, started);
    });
}

JournalCycle::~JournalCycle() = default;

QString JournalCycle::stateOff()
{
    return QStringLiteral("Journal : arrêté");
}

QString JournalCycle::stateOk()
{
    return QStringLiteral("Journal : OK");
}

QString JournalCycle::facilitiesMissingLine(bool runways, bool frequencies)
{
    const QString what = runways && frequencies ? QStringLiteral("Pistes et fréquences")
                         : runways              ? QStringLiteral("Pistes")
                                                : QStringLiteral("Fréquences");
    return what + QStringLiteral(" des aéroports non disponibles : la base des aéroports ne les "
                                 "contient pas (reconstruisez data/p3d_data.db)");
}

QString JournalCycle::stateFailing(const QString& reason)
{
    return QStringLiteral("Journal : en échec (%1)").arg(reason);
}

void JournalCycle::setSettings(const journal::JournalSettings& settings)
{
    m_settings = settings;
    m_uploader->setSettings(settings);
}

bool JournalCycle::usable(const JournalInputs& in)
{
    // All five must hold; a title of only spaces or an aircraft reporting zero engines makes the
    // data unusable.
    return in.connected && in.userDataReceived && !isBlank(in.data.title()) &&
           in.data.NUMBER_OF_ENGINES != 0 && !in.data.atcType().empty();
}

void JournalCycle::tick()
{
    if (m_running) {
        return; // the timer is off for the duration of a cycle
    }
    const JournalInputs in = m_inputs();
    // Without a server the panel says stopped, yet a usable cycle still runs: the file is written,
    // then deleted in written.
    if (!in.connected || m_settings.serverHost.isEmpty()) {
        setState(stateOff());
    }
    if (!usable(in)) {
        return;
    }
    const core::TimePoint now = m_tables.clock().now();
    // The absolute value lets a clock that jumped backwards still count as elapsed time; exactly
    // kQuietSeconds is not enough.
    const auto elapsed = std::abs(core::wholeSecondsBetween(m_lastJournalTime, now));
    if (elapsed <= kQuietSeconds) {
        return;
    }
    m_lastJournalTime = now;
    m_running = true;

    // The write and its flush happen on the pool, from a copy of what the journal holds.
    const journal::JournalVersions versions{in.softwareVersion, in.simVersionText,
                                            in.connectVersionText};
    // The watcher belongs to this object and schedules its own deletion once it has handed over
    // the result.
    auto* watcher = new QFutureWatcher<Written>(this);
    connect(watcher, &QFutureWatcher<Written>::finished, this, [this, watcher] {
        watcher->deleteLater();
        written(watcher->future().result());
    });
    watcher->setFuture(
        QtConcurrent::run(m_pool, [writer = m_writer, data = in.data, versions]() -> Written {
            Written w;
            w.path = writer.WriteJournalFile(journalFields(data), versions);
            // The existence check runs on the pool too, next to the write, so written only reads a
            // flag.
            w.exists = w.path && QFile::exists(w.path.value());
            return w;
        }));
}

void JournalCycle::written(const Written& result)
{
    if (!result.path) {
        // Shown in the list, once per reason, never in a box every sixteen seconds; no upload
        // and no airports in this cycle.
        const QString why = QString::fromStdString(result.path.error());
        if (why != m_lastWriteFailure) {
            m_lastWriteFailure = why;
            m_view.insertJournalLine(QStringLiteral("Écriture du journal impossible : ") + why);
        }
        endCycle();
        return;
    }
    // A write that works again clears the reason, so a later identical failure is listed once
    // more.
    m_lastWriteFailure.clear();
    // A path returned for a file that is missing leads to neither upload nor removal, but airports
    // are still loaded.
    if (result.exists) {
        if (m_settings.serverHost.isEmpty()) {
            // No server to post to: the file still goes.
            m_pool->start([path = result.path.value()] { QFile::remove(path); });
        } else {
            m_uploader->upload(result.path.value());
        }
    }
    // The upload is only started here; airports load and the cycle ends without waiting for its
    // answer, which comes through uploadFinished.
    LoadNearbyAirports();
    endCycle();
}

void JournalCycle::endCycle()
{
    // Stamping the time again here makes the quiet interval count from the end of the write, not
    // from its start.
    m_lastJournalTime = m_tables.clock().now();
    m_running = false;
    emit cycleFinished();
}

void JournalCycle::LoadNearbyAirports()
{
    // Fresh inputs are read because the position may have moved while the journal was being
    // written.
    const JournalInputs in = m_inputs();
    const double lat = in.data.PLANE_LATITUDE, lon = in.data.PLANE_LONGITUDE;
    if (!in.userDataReceived || !map::Map::isValidPosition(lat, lon)) {
        return;
    }
    m_nearby->run(lat, lon);
}

void JournalCycle::uploadFinished(const journal::UploadOutcome& outcome)
{
    if (!outcome.ok) {
        setState(stateFailing(outcome.error),
                 QStringLiteral("Échange du journal en échec : ") + outcome.error);
        return;
    }
    m_players->accept(outcome);
    // Recovery means the state was a failure text: going from stopped to OK writes no line, from
    // failing to OK writes one.
    const bool recovered = m_state != stateOk() && m_state != stateOff();
    setState(stateOk(), recovered ? QStringLiteral("Échange du journal rétabli") : QString());
}

void JournalCycle::setState(const QString& state, const QString& journalLine)
{
    if (state == m_state) {
        return; // a line once per change of state, not every cycle
    }
    m_state = state;
    m_view.setStatusPanel(kStatusPanel, state);
    if (!journalLine.isEmpty()) {
        m_view.insertJournalLine(journalLine);
    }
}

} // namespace skelvane::app

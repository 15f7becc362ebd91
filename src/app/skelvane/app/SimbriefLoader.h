#pragma once
// "Charger mon dernier plan SimBrief": the pilot's latest plan fetched from SimBrief's public
// fetcher over HTTPS (asynchronous, on the UI thread), read and kept beside the program on the
// thread pool, and shown as a loaded .pln is. When SimBrief cannot be reached, the plan kept
// from the last fetch stands in, with its date. Lives on the UI thread; owns its request in
// flight, not the network manager, the pool, the settings writer or the plan commands.

#include "skelvane/app/FlightPlanCommands.h"
#include "skelvane/core/Result.h"
#include "skelvane/flightplan/OfpReader.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QThreadPool;
class QTimer;

namespace skelvane::app {

class SettingsWriter;
class ViewState;

inline constexpr char kMenuSimbriefPlan[] = "Charger mon dernier plan SimBrief";
inline constexpr char kSimbriefSection[] = "SIMBRIEF";
inline constexpr char kSimbriefDefaultFetcher[] = "https://www.simbrief.com/api/xml.fetcher.php";
// Beside the program, as the journal files are.
inline constexpr char kSimbriefKeptFile[] = "log/simbrief-latest.xml";

// The [SIMBRIEF] section of param.ini.
struct SimbriefSettings
{
    QString pilotId;  // PilotId: SimBrief's Pilot ID, digits
    QString username; // Username: the Navigraph alias, when no Pilot ID is given
    QString fetcherUrl = QString::fromLatin1(kSimbriefDefaultFetcher); // FetcherUrl
    QString caFile; // CaFile: the only trusted roots when named; else the system's

    // Reads the settings through `read(section, key)` (an absent key reads empty); empty
    // values keep their defaults.
    static SimbriefSettings
    fromIni(const std::function<QString(const QString& section, const QString& key)>& read);

    bool hasIdentity() const { return !pilotId.isEmpty() || !username.isEmpty(); }
};

// Why the pilot's entries cannot be used (a Pilot ID of digits, a username of letters, digits,
// "_", "-" and "."; one of them at least); empty when they can.
QString simbriefIdentityProblem(const QString& pilotId, const QString& username);

// The fetcher's address for the identity (the Pilot ID when there is one): an HTTPS address
// with a host, or an error saying what is wrong with the setting.
core::Result<QUrl> simbriefFetchUrl(const SimbriefSettings& settings);

// How one "Charger mon dernier plan SimBrief" ended.
struct SimbriefOutcome
{
    bool loaded = false;       // a plan is now on show, fetched or kept
    bool fromKeptCopy = false; // the plan kept from an earlier fetch, SimBrief being out of reach
    QString message;           // for the pilot; empty after a plain success
};

class SimbriefLoader : public QObject
{
    Q_OBJECT
public:
    // No answer within this time ends the fetch.
    static constexpr int kTimeoutMs = 30000;

    struct Parts
    {
        FlightPlanCommands& plans;
        ViewState& view; // the journal list
        QNetworkAccessManager& network;
        QThreadPool& pool;
        SettingsWriter& settingsWriter;
        QString keptFile;  // log/simbrief-latest.xml beside the program
        QString userAgent; // the program's
    };

    SimbriefLoader(Parts parts, SimbriefSettings settings, QObject* parent = nullptr);
    ~SimbriefLoader() override;

    const SimbriefSettings& settings() const { return m_settings; }
    // No identity yet, or SimBrief said it does not know the one given: ask the pilot.
    bool needsIdentity() const { return !m_settings.hasIdentity() || m_identityRefused; }
    // The pilot's entries: kept for the next fetches and written to param.ini. Returns why they
    // were refused, or an empty text.
    QString setIdentity(const QString& pilotId, const QString& username);
    // Shortens the time limit (tests).
    void setTimeout(int ms) { m_timeoutMs = ms; }
    // A fetch or a read is under way; a new request is ignored meanwhile.
    bool isBusy() const { return m_busy; }

public slots:
    // Fetches the latest plan and shows it; finished() follows, always after this returns.
    void loadLatest();

signals:
    void finished(const skelvane::app::SimbriefOutcome& outcome);

private:
    // What the thread pool hands back.
    struct Answer
    {
        flightplan::OfpRead read;
        QString keepError; // the kept copy could not be written
    };
    struct KeptCopy
    {
        bool exists = false;
        flightplan::OfpRead read;
        QDateTime written; // the file's time, when the plan has no date of its own
    };

    void onReplyFinished(QNetworkReply* reply);
    void onAnswerRead(int httpStatus, const Answer& answer);
    void loadKeptCopy(const QString& cause);
    void onKeptCopyRead(const QString& cause, const KeptCopy& kept);
    // Shows a plan that reads; `keptCause` says why the kept copy stands in (empty: fetched).
    void show(const flightplan::OfpPlan& plan, const QString& source,
              const QString& keptCause = {});
    void fail(const QString& cause);
    void finish(const SimbriefOutcome& outcome);
    // "Pilot ID 123456" or "nom d'utilisateur « alias »".
    QString identityText() const;
    // Another plan was loaded since this request began: what comes back is not shown.
    bool overtaken() const;

    Parts m_parts;
    SimbriefSettings m_settings;
    int m_timeoutMs = kTimeoutMs;
    bool m_busy = false;
    bool m_identityRefused = false;
    std::uint64_t m_loadsAtStart = 0;
    QPointer<QNetworkReply> m_reply;
    QTimer* m_timer = nullptr;
    bool m_timedOut = false;
    bool m_tooLarge = false;
};

// What the plan panel's header says about the flight: "AFR1234 · A320 F-HBNA · LFLL → EGLL ·
// FL350 · SimBrief, 12/03/2024 15:05", the parts the plan has.
QString simbriefHeader(const flightplan::OfpPlan& plan, const QString& source);

// The plan's rows as the panel shows them: "↗" after a SID fix, "↘" after a STAR fix, and a
// tooltip saying how the plan reaches the row ("SID MOLU5N", "UN869", "DCT") and in which phase.
ReadPlan simbriefReadPlan(const flightplan::OfpPlan& plan, const QString& header);

} // namespace skelvane::app

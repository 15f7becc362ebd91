/*
 * Fetches the user's latest SimBrief flight plan over HTTPS and hands it to the flight-plan
 * display, falling back to a copy kept on disk when SimBrief cannot be reached. loadLatest checks
 * the identity and the service address, sends one request and arms a timeout; onReplyFinished
 * sorts the reply into a size refusal, a timeout, a transport failure or a readable body. Reading
 * (and, for a 2xx answer that reads, saving) happens on the worker pool; onAnswerRead or
 * onKeptCopyRead then return to this thread. Every path ends in show or fail, and both end in
 * finish, which clears m_busy and emits finished.
 */
#include "skelvane/app/SimbriefLoader.h"

#include "Logging.h"
#include "skelvane/app/SettingsWriter.h"
#include "skelvane/app/ViewState.h"
#include "skelvane/journal/JournalServerAddress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

namespace skelvane::app {

using flightplan::OfpFailure;
using flightplan::OfpPlan;
using flightplan::OfpProcedure;

namespace {

// Keys read from and written to the SimBrief section of the settings file.
constexpr char kPilotIdKey[] = "PilotId";
constexpr char kUsernameKey[] = "Username";
constexpr char kFetcherUrlKey[] = "FetcherUrl";
constexpr char kCaFileKey[] = "CaFile";
constexpr char kJournalPrefix[] = "SimBrief : ";

QString section()
{
    // kSimbriefSection comes from the header; it names the section for both reading and writing
    // the settings.
    return QString::fromLatin1(kSimbriefSection);
}

QString dateText(const QDateTime& at)
{
    // Shown in local time, e.g. "14/03/2024 à 09:05".
    return at.toLocalTime().toString(QStringLiteral("dd/MM/yyyy '\u00e0' HH:mm"));
}

// Failures where no answer came from SimBrief: the kept plan may stand in.
QString transportFailure(const QNetworkReply* reply, int status)
{
    // Returns an empty string when the HTTP body should be read instead. For example,
    // ConnectionRefusedError with status 0 gives "pas de réseau…", while ContentNotFoundError with
    // status 404 gives empty, so the 404 body is parsed for its reason.
    const QString detail = reply->errorString();
    switch (reply->error()) {
    case QNetworkReply::NoError:
        return {};
    // A refused certificate is reported as such, whatever the status.
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("certificat du serveur SimBrief refus\u00e9 (%1)").arg(detail);
    case QNetworkReply::RemoteHostClosedError:
        // The host closed the connection after an HTTP status arrived, so the body is incomplete
        // and is not worth parsing.
        if (status != 0) {
            return QStringLiteral("r\u00e9ponse de SimBrief interrompue (%1)").arg(detail);
        }
        break;
    default:
        if (status != 0) {
            return {}; // an HTTP answer: its body says more
        }
        break;
    }
    return QStringLiteral("pas de r\u00e9seau ou SimBrief injoignable (%1)").arg(detail);
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// A procedure's name for the row's tooltip, and the caption's mark: an arrow up for a departure
// fix, down for an arrival one (the names do not fit the list's 90-pixel column beside a
// five-letter fix).
struct ProcedureTexts
{
    QString name;
    QString mark;
};

ProcedureTexts procedureTexts(OfpProcedure procedure)
{
    switch (procedure) {
    case OfpProcedure::Departure:
        return {QStringLiteral("SID"), QStringLiteral("\u2197")};
    case OfpProcedure::Arrival:
        return {QStringLiteral("STAR"), QStringLiteral("\u2198")};
    case OfpProcedure::None:
        break;
    }
    return {};
}

} // namespace

SimbriefSettings SimbriefSettings::fromIni(
    const std::function<QString(const QString& section, const QString& key)>& read)
{
    SimbriefSettings settings;
    // A blank or missing value leaves the field at its default rather than clearing it.
    const auto take = [&](const char* key, QString& into) {
        const QString value = read(section(), QString::fromLatin1(key)).trimmed();
        if (!value.isEmpty()) {
            into = value;
        }
    };
    take(kPilotIdKey, settings.pilotId);
    take(kUsernameKey, settings.username);
    take(kFetcherUrlKey, settings.fetcherUrl);
    take(kCaFileKey, settings.caFile);
    return settings;
}

QString simbriefIdentityProblem(const QString& pilotId, const QString& username)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,12}$"));
    static const QRegularExpression alias(QStringLiteral("^[\\p{L}\\p{N}_.\\-]{1,64}$"));
    // Both identities may be given; each one that is present must match its pattern.
    if (pilotId.isEmpty() && username.isEmpty()) {
        return QStringLiteral("Indiquez votre Pilot ID ou votre nom d'utilisateur SimBrief.");
    }
    if (!pilotId.isEmpty() && !digits.match(pilotId).hasMatch()) {
        return QStringLiteral("Le Pilot ID ne s'\u00e9crit qu'avec des chiffres (12 au plus).");
    }
    if (!username.isEmpty() && !alias.match(username).hasMatch()) {
        return QStringLiteral("Le nom d'utilisateur s'\u00e9crit avec des lettres, des chiffres, "
                              "\u00ab _ \u00bb, \u00ab - \u00bb et "
                              "\u00ab . \u00bb (64 au plus).");
    }
    return {};
}

core::Result<QUrl> simbriefFetchUrl(const SimbriefSettings& settings)
{
    if (const QString problem = simbriefIdentityProblem(settings.pilotId, settings.username);
        !problem.isEmpty()) {
        return core::Error{problem.toStdString()};
    }
    // StrictMode rejects malformed input instead of repairing it; the checks that follow accept
    // only a bare https address, so the query added below is the only one.
    QUrl url(settings.fetcherUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty() || url.hasQuery() ||
        url.hasFragment() || !url.userInfo().isEmpty()) {
        return core::Error{
            QStringLiteral("adresse du service SimBrief \u00ab %1 \u00bb "
                           "invalide ([%2] %3 de param.ini) : une adresse "
                           "https:// sans param\u00e8tres est attendue")
                .arg(settings.fetcherUrl, section(), QString::fromLatin1(kFetcherUrlKey))
                .toStdString()};
    }
    // The identity has been checked to hold no delimiter; encoded all the same.
    const bool byId = !settings.pilotId.isEmpty();
    QUrlQuery query;
    query.addQueryItem(
        byId ? QStringLiteral("userid") : QStringLiteral("username"),
        QString::fromLatin1(QUrl::toPercentEncoding(byId ? settings.pilotId : settings.username)));
    url.setQuery(query);
    return url;
}

QString simbriefHeader(const OfpPlan& plan, const QString& source)
{
    // Each part is added only when its data is present; e.g. "AFR123 · A320 F-ABCD · LFPG → EGLL ·
    // FL350 · SimBrief".
    QStringList parts;
    if (const QString flight = plan.airline + plan.flightNumber; !flight.isEmpty()) {
        parts << flight;
    }
    if (const QString aircraft =
            QStringList{plan.aircraftType, plan.registration}.join(u' ').trimmed();
        !aircraft.isEmpty()) {
        parts << aircraft;
    }
    if (!plan.table.isEmpty()) {
        parts << plan.table.first().ICAO + QStringLiteral(" \u2192 ") + plan.table.last().ICAO;
    }
    if (plan.cruiseAltitude > 0) {
        // The altitude in hundreds of feet, padded to three digits: 9000 gives FL090 and 35000
        // gives FL350.
        parts << QStringLiteral("FL%1").arg(plan.cruiseAltitude / 100, 3, 10, QLatin1Char('0'));
    }
    parts << source;
    return parts.join(QStringLiteral(" \u00b7 "));
}

ReadPlan simbriefReadPlan(const OfpPlan& plan, const QString& header)
{
    ReadPlan read;
    read.table = plan.table;
    read.header = header;
    const qsizetype last = plan.table.size() - 1;
    for (qsizetype i = 0; i < plan.table.size(); ++i) {
        // QList::value yields a default leg when legs is shorter than table, so such rows get no
        // mark and an empty airway.
        const flightplan::OfpLeg leg = plan.legs.value(i);
        const ProcedureTexts procedure = procedureTexts(leg.procedure);
        read.marks << procedure.mark;
        QString detail;
        // With a single-row table, this departure case wins over the arrival case.
        if (i == 0) {
            detail = QStringLiteral("A\u00e9roport de d\u00e9part");
        } else if (i == last) {
            detail = plan.direct ? QStringLiteral("A\u00e9roport d'arriv\u00e9e, en route directe")
                                 : QStringLiteral("A\u00e9roport d'arriv\u00e9e");
        } else {
            detail = procedure.name.isEmpty() ? leg.airway : procedure.name + u' ' + leg.airway;
            if (!leg.stage.isEmpty()) {
                detail += QStringLiteral(" \u00b7 ") + leg.stage;
            }
        }
        // Trimmed because an empty airway leaves a stray space after the procedure name.
        read.details << detail.trimmed();
    }
    return read;
}

SimbriefLoader::SimbriefLoader(Parts parts, SimbriefSettings settings, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
    , m_settings(std::move(settings))
{
    // Single-shot: one timeout covers the whole request, from sending to the last byte.
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // The reply may already have finished and been cleared; aborting makes it finish, and
        // onReplyFinished reads m_timedOut.
        if (m_reply) {
            m_timedOut = true;
            m_reply->abort();
        }
    });
}

SimbriefLoader::~SimbriefLoader()
{
    if (m_reply) {
        // Disconnected before aborting so the reply's finished signal no longer reaches this
        // object.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

QString SimbriefLoader::setIdentity(const QString& pilotId, const QString& username)
{
    const QString id = pilotId.trimmed();
    const QString name = username.trimmed();
    if (const QString problem = simbriefIdentityProblem(id, name); !problem.isEmpty()) {
        return problem;
    }
    m_settings.pilotId = id;
    m_settings.username = name;
    // A new identity is given another chance after an UnknownPilot answer.
    m_identityRefused = false;
    // The identity is applied at once, even if the write fails later; a failure is only logged in
    // the journal.
    m_parts.settingsWriter.write(
        {{section(), QString::fromLatin1(kPilotIdKey), id},
         {section(), QString::fromLatin1(kUsernameKey), name}},
        this, [this](const QString& reason) {
            m_parts.view.insertJournalLine(
                QStringLiteral("SimBrief : identifiant non enregistr\u00e9 dans param.ini (%1)")
                    .arg(reason));
        });
    return {};
}

QString SimbriefLoader::identityText() const
{
    return m_settings.pilotId.isEmpty()
               ? QStringLiteral("nom d'utilisateur \u00ab %1 \u00bb").arg(m_settings.username)
               : QStringLiteral("Pilot ID %1").arg(m_settings.pilotId);
}

bool SimbriefLoader::overtaken() const
{
    // A user plan load counted since loadLatest began means this result is stale: e.g. 3 at the
    // start and 4 now.
    return m_parts.plans.userLoadCount() != m_loadsAtStart;
}

void SimbriefLoader::loadLatest()
{
    // Only one fetch runs at a time; a call made meanwhile is dropped, and no finished signal
    // comes for it.
    if (m_busy) {
        return;
    }
    m_busy = true;
    m_timedOut = false;
    m_tooLarge = false;
    m_loadsAtStart = m_parts.plans.userLoadCount();
    // Early failures are queued, so finished is emitted from the event loop after loadLatest has
    // returned, as for a network reply.
    const auto failLater = [this](const QString& cause) {
        QMetaObject::invokeMethod(
            this, [this, cause] { fail(cause); }, Qt::QueuedConnection);
    };
    const core::Result<QUrl> url = simbriefFetchUrl(m_settings);
    if (!url) {
        failLater(QString::fromStdString(url.error()));
        return;
    }
    const auto tls = journal::verifyingTlsConfiguration(m_settings.caFile, "SimBrief");
    if (!tls) {
        failLater(QStringLiteral("autorit\u00e9 de certification illisible (%1)")
                      .arg(QString::fromStdString(tls.error())));
        return;
    }
    m_parts.view.insertJournalLine(
        QString::fromLatin1(kJournalPrefix) +
        QStringLiteral("recherche du dernier plan (%1) ...").arg(identityText()));

    QNetworkRequest request(url.value());
    request.setSslConfiguration(tls.value());
    request.setHeader(QNetworkRequest::UserAgentHeader, m_parts.userAgent);
    request.setRawHeader("Accept", "application/xml, text/xml");
    // Redirects are followed only when they do not go from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = m_parts.network.get(request);
    m_reply = reply;
    // Fed by both the declared Content-Length and the running byte count, so a body without a
    // length header is still stopped. m_tooLarge makes only the first crossing abort.
    const auto refuseLarge = [this, reply](qint64 bytes) {
        if (bytes > flightplan::kOfpMaxBytes && !m_tooLarge) {
            m_tooLarge = true;
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, refuseLarge] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) {
            refuseLarge(length.toLongLong());
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [refuseLarge](qint64 received, qint64) { refuseLarge(received); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReplyFinished(reply); });
    m_timer->start(m_timeoutMs);
}

void SimbriefLoader::onReplyFinished(QNetworkReply* reply)
{
    // Tested before m_timedOut and the network error: an abort from either path shows up as a
    // cancelled reply with status 0, which transportFailure would report as "pas de réseau".
    m_timer->stop();
    // deleteLater defers deletion, so reading the reply below is still valid.
    reply->deleteLater();
    m_reply = nullptr;
    if (m_tooLarge) {
        fail(QStringLiteral("r\u00e9ponse de plus de %1 Mo : ce n'est pas un plan SimBrief")
                 .arg(flightplan::kOfpMaxBytes / (1024 * 1024)));
        return;
    }
    if (m_timedOut) {
        loadKeptCopy(QStringLiteral("SimBrief n'a pas r\u00e9pondu en %1 s")
                         .arg((m_timeoutMs + 999) / 1000));
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (const QString cause = transportFailure(reply, status); !cause.isEmpty()) {
        loadKeptCopy(cause);
        return;
    }
    // Server errors are treated as no answer, so the kept plan is shown in its place.
    if (status >= 500) {
        loadKeptCopy(
            QStringLiteral("SimBrief est en difficult\u00e9 (r\u00e9ponse HTTP %1)").arg(status));
        return;
    }
    // The fetcher's error answers come with a 4xx status and say why in the document.
    const bool keep = isSuccess(status);
    auto* watcher = new QFutureWatcher<Answer>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, status] {
        watcher->deleteLater();
        onAnswerRead(status, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(
        &m_parts.pool, [bytes = reply->readAll(), keptFile = m_parts.keptFile, keep] {
            Answer answer{flightplan::readOfp(bytes), {}};
            if (!keep || !answer.read.ok()) {
                return answer;
            }
            // Only a plan that reads is kept: a failed fetch never replaces the last good one.
            const QString folder = QFileInfo(keptFile).absolutePath();
            if (!QDir().mkpath(folder)) {
                answer.keepError = QStringLiteral("dossier %1 impossible \u00e0 cr\u00e9er")
                                       .arg(QDir::toNativeSeparators(folder));
                return answer;
            }
            // QSaveFile writes to a temporary file and replaces the kept copy only on commit, so
            // an interrupted write leaves the previous copy whole.
            QSaveFile file(keptFile);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
                !file.commit()) {
                answer.keepError = file.errorString();
            }
            return answer;
        }));
}

void SimbriefLoader::onAnswerRead(int status, const Answer& answer)
{
    const flightplan::OfpRead& read = answer.read;
    // A plan that read but could not be saved is still shown; the save failure is only reported.
    if (read.ok() && isSuccess(status)) {
        if (!answer.keepError.isEmpty()) {
            qCWarning(lcApp).noquote() << "SimBrief plan not kept:" << answer.keepError;
            m_parts.view.insertJournalLine(
                QString::fromLatin1(kJournalPrefix) +
                QStringLiteral("plan non gard\u00e9 dans %1 (%2)")
                    .arg(QDir::toNativeSeparators(m_parts.keptFile), answer.keepError));
        }
        const OfpPlan& plan = read.plan;
        const QString when = plan.generated.isValid()
                                 ? QStringLiteral(", plan du ") + dateText(plan.generated)
                                 : QString();
        show(plan, QStringLiteral("SimBrief") + when);
        return;
    }
    switch (read.failure) {
    // No failure is named here, so the HTTP status is the only explanation given.
    case OfpFailure::None:
        fail(QStringLiteral("r\u00e9ponse HTTP %1 de SimBrief").arg(status));
        return;
    case OfpFailure::UnknownPilot:
        // Set so the identity can be asked for again; only setIdentity clears it here.
        m_identityRefused = true;
        fail(read.message +
             QStringLiteral(" : v\u00e9rifiez le %1, il sera redemand\u00e9 au prochain essai")
                 .arg(identityText()));
        return;
    case OfpFailure::NoPlan:
        fail(read.message +
             QStringLiteral(" : g\u00e9n\u00e9rez un plan sur simbrief.com, puis recommencez"));
        return;
    case OfpFailure::NotOfp:
        // A 2xx body that is not a plan falls through to the reader's own message.
        if (!isSuccess(status)) {
            fail(QStringLiteral("r\u00e9ponse HTTP %1 de SimBrief, sans plan").arg(status));
            return;
        }
        break;
    case OfpFailure::TooLarge:
    case OfpFailure::Refused:
    case OfpFailure::AirportPosition:
        break;
    }
    fail(read.message);
}

void SimbriefLoader::loadKeptCopy(const QString& cause)
{
    auto* watcher = new QFutureWatcher<KeptCopy>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, cause] {
        watcher->deleteLater();
        onKeptCopyRead(cause, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&m_parts.pool, [path = m_parts.keptFile] {
        KeptCopy kept;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return kept;
        }
        kept.exists = true;
        kept.written = QFileInfo(file).lastModified();
        // At most one byte beyond the limit is read, which is enough to show that the file exceeds
        // it.
        kept.read = flightplan::readOfp(file.read(flightplan::kOfpMaxBytes + 1));
        return kept;
    }));
}

void SimbriefLoader::onKeptCopyRead(const QString& cause, const KeptCopy& kept)
{
    if (!kept.exists) {
        fail(cause + QStringLiteral(", et aucun plan SimBrief n'a \u00e9t\u00e9 gard\u00e9"));
        return;
    }
    if (!kept.read.ok()) {
        fail(cause +
             QStringLiteral(", et le plan gard\u00e9 est illisible (%1)").arg(kept.read.message));
        return;
    }
    const OfpPlan& plan = kept.read.plan;
    // The plan's own generation time is preferred; the file's modification time is used only when
    // the plan has none.
    const QString date = dateText(plan.generated.isValid() ? plan.generated : kept.written);
    show(plan, QStringLiteral("plan gard\u00e9 du ") + date, cause);
}

void SimbriefLoader::show(const OfpPlan& plan, const QString& source, const QString& keptCause)
{
    // Checked again only now, because the user may have loaded another plan while the request or
    // the file read was running.
    if (overtaken()) {
        fail(QStringLiteral("plan arriv\u00e9 apr\u00e8s un autre chargement, laiss\u00e9 de "
                            "c\u00f4t\u00e9"));
        return;
    }
    m_parts.plans.showReadPlan(simbriefReadPlan(plan, simbriefHeader(plan, source)));

    QStringList notes;
    if (!keptCause.isEmpty()) {
        notes << keptCause + QStringLiteral(" : le dernier plan gard\u00e9 le remplace");
    }
    notes += plan.warnings;
    if (plan.direct) {
        notes << QStringLiteral("plan sans navlog d\u00e9taill\u00e9 : charg\u00e9 en route "
                                "directe de %1 \u00e0 %2")
                     .arg(plan.table.first().ICAO, plan.table.last().ICAO);
    }
    for (const QString& note : std::as_const(notes)) {
        m_parts.view.insertJournalLine(QString::fromLatin1(kJournalPrefix) + note);
    }
    const QString flight = plan.airline + plan.flightNumber;
    // The first arg fills %1 to %3 and the next two fill %4 and %5; e.g. "AFR123 LFPG → EGLL
    // chargé (12 points, SimBrief)".
    const QString summary = QStringLiteral("%1%2 \u2192 %3 charg\u00e9 (%4 points, %5)")
                                .arg(flight.isEmpty() ? QString() : flight + u' ',
                                     plan.table.first().ICAO, plan.table.last().ICAO)
                                .arg(plan.table.size())
                                .arg(source);
    m_parts.view.insertJournalLine(QString::fromLatin1(kJournalPrefix) + summary);

    SimbriefOutcome outcome;
    outcome.loaded = true;
    outcome.fromKeptCopy = !keptCause.isEmpty();
    // The message is left empty when there is nothing beyond the summary to tell the user.
    if (!notes.isEmpty()) {
        outcome.message = (QStringList{summary} + notes).join(u'\n');
    }
    finish(outcome);
}

void SimbriefLoader::fail(const QString& cause)
{
    const QString line = cause + QStringLiteral(" ; le plan affich\u00e9 ne change pas");
    m_parts.view.insertJournalLine(QString::fromLatin1(kJournalPrefix) + line);
    // Fields in order: not loaded, not from the kept copy, then the message.
    finish({false, false, QString::fromLatin1(kJournalPrefix) + line});
}

void SimbriefLoader::finish(const SimbriefOutcome& outcome)
{
    // Cleared before the signal, so a slot connected to finished can start a new loadLatest.
    m_busy = false;
    emit finished(outcome);
}

} // namespace skelvane::app

/*
 * Runs the demo players' posts from a 250 ms timer. postDue picks each player that is not waiting
 * for an answer and whose nextPost has come, and post writes its journal into the temporary
 * folder, reads it back, deletes it and POSTs it to a path built from the file name and the
 * encrypted machine name. The reply handler clears inFlight, counts the result and emits posted or
 * failed. After stop(), drainIfStopped emits drained once no player waits for an answer. The reply
 * handler finds its player by flight number minus one, relying on the constructor's order.
 */
#include "PlayerPoster.h"

#include "skelvane/journal/JournalServerAddress.h"
#include "skelvane/journal/JournalWriter.h"
#include "skelvane/journalformat/IdentityCipher.h"
#include "skelvane/journalformat/UploadTarget.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <algorithm>

namespace skelvane::players {

using std::chrono::milliseconds;

namespace {

constexpr milliseconds kTickPeriod{250};
constexpr milliseconds kTransferTimeout{10000};

} // namespace

PlayerPoster::PlayerPoster(PlayerPosterOptions options, QSslConfiguration tls, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_tls(tls)
    , m_network(new QNetworkAccessManager(this))
{
    // A stalled exchange ends with an error after 10 s, which clears inFlight so a drain after
    // stop() can complete.
    m_network->setTransferTimeout(static_cast<int>(kTransferTimeout.count()));
    const std::vector<DemoFlight> flights = demoFlights(m_options.players, m_options.seed);
    const auto count = static_cast<long long>(flights.size());
    for (long long i = 0; i < count; ++i) {
        // Spread over the interval, as many programs started at different times would be.
        m_players.push_back({flights[static_cast<std::size_t>(i)],
                             milliseconds(m_options.interval.count() * i / count), false});
    }
    m_tick.setInterval(kTickPeriod);
    connect(&m_tick, &QTimer::timeout, this, &PlayerPoster::postDue);
}

PlayerPoster::~PlayerPoster() = default;

void PlayerPoster::start()
{
    m_since.start();
    m_tick.start();
    // Called at once so players due at 0 post without waiting for the first tick.
    postDue();
}

void PlayerPoster::stop()
{
    m_stopped = true;
    m_tick.stop();
    drainIfStopped();
}

void PlayerPoster::drainIfStopped()
{
    // Runs after stop() and after each answer, so drained follows the last outstanding reply, or
    // comes at once when none is outstanding.
    if (m_stopped && std::none_of(m_players.begin(), m_players.end(),
                                  [](const Player& p) { return p.inFlight; })) {
        emit drained();
    }
}

void PlayerPoster::postDue()
{
    const milliseconds now(m_since.elapsed());
    for (Player& player : m_players) {
        // Skipping players still waiting keeps at most one post per player outstanding; a late
        // answer delays the next post to the first tick after it.
        if (!player.inFlight && now >= player.nextPost) {
            post(player, now);
        }
    }
}

void PlayerPoster::post(Player& player, milliseconds now)
{
    const int number = player.flight.number;
    // Counted from the time of posting, not the previous schedule, so a late tick shifts that
    // player's later posts.
    player.nextPost = now + m_options.interval;
    const QString machine = demoMachineName(player.flight);
    const journal::JournalEnvironment environment{machine, demoUserName(player.flight),
                                                  QStringLiteral("Console"), QStringLiteral("4"),
                                                  QStringLiteral("Windows_NT")};
    const journal::JournalWriter writer(m_folder.path(), environment, m_options.settings.passwords,
                                        m_clock);
    // The flight's time is the time since start(), in seconds.
    const double seconds = static_cast<double>(now.count()) / 1000.0;
    const auto written = writer.WriteJournalFile(demoState(player.flight, seconds),
                                                 {QStringLiteral("v1.0.0.0"), {}, {}});
    if (!written.ok()) {
        ++m_failed;
        emit failed(number, QString::fromStdString(written.error()));
        return;
    }
    QFile file(written.value());
    const bool read = file.open(QIODevice::ReadOnly);
    const QByteArray body = read ? file.readAll() : QByteArray();
    file.close();
    // Removed whether or not it was read, so a journal lasts only for its own post.
    file.remove();
    const auto encryptedName =
        journalformat::EncryptString(machine, m_options.settings.passwords.machine);
    if (!read || !encryptedName.ok()) {
        ++m_failed;
        emit failed(number, QStringLiteral("cannot prepare the journal"));
        return;
    }

    const QByteArray target =
        journalformat::uploadTarget(QFileInfo(written.value()).fileName(), encryptedName.value());
    QNetworkRequest request(journal::journalServerUrl(m_options.settings, target));
    request.setSslConfiguration(m_tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/xml"));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QNetworkReply* reply = m_network->post(request, body);
    player.inFlight = true;
    // m_players[i] holds flight number i + 1, since demoFlights numbers from 1 and the constructor
    // keeps its order.
    const std::size_t slot = static_cast<std::size_t>(number - 1);
    connect(reply, &QNetworkReply::finished, this, [this, reply, slot] {
        // Deferred because the reply is still emitting finished.
        reply->deleteLater();
        Player& p = m_players[slot];
        p.inFlight = false;
        // The status is 0 when no HTTP answer arrived, as on a refused connection, so the reason
        // falls back to errorString.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status == 200) {
            ++m_answered;
            emit posted(p.flight.number);
        } else {
            ++m_failed;
            emit failed(p.flight.number,
                        status != 0 ? QStringLiteral("HTTP %1").arg(status) : reply->errorString());
        }
        drainIfStopped();
    });
}

} // namespace skelvane::players

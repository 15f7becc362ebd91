#pragma once
// Posts the demo players' journals to the journal server: each player every interval, the
// players spread evenly over the interval, over HTTPS verified against the configured CA.
// Lives on the thread that runs its event loop; owns its network manager and a folder of
// journals that lasts one post.

#include "DemoFlights.h"

#include "skelvane/core/Clock.h"
#include "skelvane/journal/JournalSettings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <vector>

class QNetworkAccessManager;

namespace skelvane::players {

struct PlayerPosterOptions
{
    journal::JournalSettings settings; // server host, port, CA file and field passwords
    int players = 20;
    std::chrono::milliseconds interval{16000};
    unsigned seed = 12;
};

class PlayerPoster : public QObject
{
    Q_OBJECT
public:
    PlayerPoster(PlayerPosterOptions options, QSslConfiguration tls, QObject* parent = nullptr);
    ~PlayerPoster() override;

    void start();
    // Posts nothing more and emits drained() once every post under way has its answer, so
    // that no exchange is cut in the middle when the program ends.
    void stop();
    int postsAnswered() const { return m_answered; }
    int postsFailed() const { return m_failed; }

signals:
    // A post was answered 200.
    void posted(int player);
    // A post could not be made or was refused.
    void failed(int player, const QString& reason);
    // After stop(): no post is under way any more.
    void drained();

private:
    struct Player
    {
        DemoFlight flight;
        std::chrono::milliseconds nextPost{0};
        bool inFlight = false; // a post waits for its answer
    };

    void postDue();
    void post(Player& player, std::chrono::milliseconds now);
    void drainIfStopped();

    PlayerPosterOptions m_options;
    QSslConfiguration m_tls;
    QNetworkAccessManager* m_network;
    core::SystemClock m_clock;
    QTemporaryDir m_folder;
    std::vector<Player> m_players;
    QElapsedTimer m_since;
    QTimer m_tick;
    int m_answered = 0;
    int m_failed = 0;
    bool m_stopped = false;
};

} // namespace skelvane::players

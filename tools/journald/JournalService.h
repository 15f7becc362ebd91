#pragma once
// What the journal server does with one request, apart from HTTP itself: checks the upload,
// decrypts the identity fields, stores the journal and answers with the nearby players.
// Called from the server's worker threads at once; holds no per-request state.

#include "JournalStore.h"

#include "skelvane/core/Clock.h"
#include "skelvane/journalformat/FieldPasswords.h"

#include <QByteArray>

#include <chrono>
#include <string>
#include <string_view>

namespace skelvane::journald {

struct Reply
{
    int status = 200;
    QByteArray body;
    std::string contentType = "text/plain; charset=utf-8";
};

class JournalService
{
public:
    static constexpr std::int64_t kHeardWithinMs = 60'000;
    static constexpr double kRadiusKm = 1000.0;
    static constexpr int kMaxPlayers = 300;

    JournalService(JournalStore& store, journalformat::FieldPasswords passwords, QByteArray secret,
                   std::chrono::milliseconds minPostInterval, const core::Clock& clock);

    // A POST of `body` to `target` (the path as received, not percent-decoded).
    Reply upload(std::string_view target, std::string_view contentType, const QByteArray& body);

private:
    JournalStore& m_store;
    journalformat::FieldPasswords m_passwords;
    QByteArray m_secret;
    std::int64_t m_minPostIntervalMs;
    const core::Clock& m_clock;
};

} // namespace skelvane::journald

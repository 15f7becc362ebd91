/*
 * Handles one journal upload from request path to answer. It parses the path, checks content type
 * and size, parses the document, ties its encrypted MACHINE to the path, decrypts the three
 * identity fields, passes the per-client post limit, stores the journal under a pseudonym, and
 * replies with the nearby players as XML. Each failure becomes a plain-text Reply with an HTTP
 * status and one line. The store is called in the order admitPost, record, nearbyPlayers, so a
 * request refused earlier writes nothing. The members are set in the constructor and upload only
 * reads them.
 */
#include "JournalService.h"

#include "JournalDocument.h"
#include "Logging.h"
#include "PlayerPseudonym.h"
#include "PlayersAnswer.h"
#include "UploadRequest.h"

#include "skelvane/core/Text8.h"
#include "skelvane/journalformat/IdentityCipher.h"

#include <QtGlobal>

#include <chrono>

namespace skelvane::journald {

namespace {

// Reply's default content type, plain text, carries the message; the newline ends it as one line.
Reply refuse(int status, const std::string& why)
{
    return Reply{status, QByteArray::fromStdString(why + "\n")};
}

// Keeps only the media type before any ';', lowercased with trailing spaces cut. "Text/XML ;
// charset=utf-8" becomes "text/xml" and is accepted, while "application/soap+xml" or one with a
// leading space is refused.
bool isXmlType(std::string_view contentType)
{
    const auto semicolon = contentType.find(';');
    std::string type = core::asciiLower(contentType.substr(0, semicolon));
    while (!type.empty() && type.back() == ' ') {
        type.pop_back();
    }
    return type == "text/xml" || type == "application/xml";
}

} // namespace

// Store and clock are held by reference and must outlive the service; the interval is kept as a
// millisecond count for admitPost.
JournalService::JournalService(JournalStore& store, journalformat::FieldPasswords passwords,
                               QByteArray secret, std::chrono::milliseconds minPostInterval,
                               const core::Clock& clock)
    : m_store(store)
    , m_passwords(std::move(passwords))
    , m_secret(std::move(secret))
    , m_minPostIntervalMs(minPostInterval.count())
    , m_clock(clock)
{}

Reply JournalService::upload(std::string_view target, std::string_view contentType,
                             const QByteArray& body)
{
    const auto request = UploadRequest::parse(target);
    if (!request) {
        return refuse(400, request.error());
    }
    const UploadRequest& r = request.value();
    // Read once, so the post limit, lastSeenMs and the nearby window all use the same instant.
    const std::int64_t nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now().time_since_epoch())
            .count();
    // The checks that cost no database work come first: a request refused by them takes no
    // post-limit entry and does not move its client's window.
    if (!isXmlType(contentType)) {
        return refuse(415, "the journal must be sent as text/xml");
    }
    // Repeats parse's own size check so that an oversized body gets 413 rather than 400.
    if (body.size() > JournalDocument::kMaxBytes) {
        return refuse(413, "journal too large");
    }
    const auto parsed = JournalDocument::parse(body);
    if (!parsed) {
        return refuse(400, parsed.error());
    }
    const JournalDocument& j = parsed.value();
    // Compares ciphertext with ciphertext, before any decryption: the document must carry the
    // exact encrypted name the path gave.
    if (j.machine != r.encryptedName) {
        return refuse(400, "the journal's MACHINE is not the name of the request");
    }
    const auto machine = journalformat::decryptString(j.machine, m_passwords.machine);
    const auto user = journalformat::decryptString(j.userName, m_passwords.user);
    const auto session = journalformat::decryptString(j.sessionName, m_passwords.session);
    // Any of the three failing gives the same answer; the session name is decrypted only for this
    // check and is not stored.
    if (!machine || !user || !session) {
        return refuse(400, "an identity field does not decrypt with the configured passwords");
    }
    if (machine.value().isEmpty()) {
        return refuse(400, "the journal names no machine");
    }
    // Keyed by the encrypted name. A store error becomes 503 and is logged, while a false result
    // means too soon and becomes 429.
    const auto admitted = m_store.admitPost(r.encryptedName, nowMs, m_minPostIntervalMs);
    if (!admitted) {
        qCWarning(lcJournald, "%s", admitted.error().c_str());
        return refuse(503, "the journal could not be stored");
    }
    if (!admitted.value()) {
        return refuse(429, "one journal a second at most");
    }

    JournalRecord record;
    PlayerState& p = record.player;
    // The pseudonym depends on the secret plus the decrypted machine and user, so the same pair
    // maps to the same ident across posts.
    p.ident = playerPseudonym(m_secret, machine.value(), user.value());
    p.lastSeenMs = nowMs;
    p.latitude = j.latitude;
    p.longitude = j.longitude;
    p.altitude = j.altitude;
    p.heading = j.heading;
    p.groundVelocity = j.groundVelocity;
    p.atcId = j.atcId;
    p.atcAirline = j.atcAirline;
    p.atcModel = j.atcModel;
    p.dep = j.dep;
    p.arr = j.arr;
    // QString::left returns the whole name when it is shorter than 19 characters.
    record.fileStamp = r.fileName.left(19); // "YYYYMMDD_HHMMSS_ZZZ": the name part is not kept
    record.system = r.system;
    record.version = r.version;
    record.clientDate = j.date;
    record.software = j.software;
    record.simul = j.simul;
    record.connect = j.connect;
    record.processors = j.processors;
    record.os = j.os;
    record.atcType = j.atcType;
    record.atcFlightNumber = j.atcFlightNumber;
    record.title = j.title;
    record.engines = j.engines;
    record.engineType = j.engineType;
    record.fuelPercent = j.fuelPercent;
    // A failure here comes after admitPost has already counted the post against this client.
    if (auto stored = m_store.record(record); !stored) {
        qCWarning(lcJournald, "%s", stored.error().c_str());
        return refuse(503, "the journal could not be stored");
    }

    NearbyQuery query;
    // The asking player is left out of its own answer.
    query.exclude = p.ident;
    query.latitude = p.latitude;
    query.longitude = p.longitude;
    query.radiusKm = kRadiusKm;
    // With now at 1,000,000 ms, players heard at or after 940,000 ms qualify.
    query.seenSinceMs = nowMs - kHeardWithinMs;
    query.limit = kMaxPlayers;
    const auto nearby = m_store.nearbyPlayers(query);
    if (!nearby) {
        qCWarning(lcJournald, "%s", nearby.error().c_str());
        return refuse(503, "the players could not be read");
    }
    // A list with no players still gives 200 and an XML body.
    return Reply{200, writePlayersAnswer(nearby.value()), "text/xml; charset=utf-8"};
}

} // namespace skelvane::journald

#pragma once
// Real journal uploads for the server's tests: a journal made by the program's own document writer
// for a given machine, user and position, and the request target the client would use.

#include "skelvane/journalformat/IdentityCipher.h"
#include "skelvane/journalformat/JournalFields.h"
#include "skelvane/journalformat/UploadTarget.h"

#include "ManualClock.h"

#include <QDateTime>
#include <QTimeZone>

#include <chrono>

namespace skelvane::testing {

struct Upload
{
    QByteArray target;
    QByteArray body;
};

inline Upload makeUpload(const QString& machine, const QString& user, double lat, double lon,
                         const QString& atcId = QStringLiteral("F-TEST"))
{
    const journalformat::JournalEnvironment env{machine, user, QStringLiteral("Console"),
                                                QStringLiteral("4"), QStringLiteral("Windows_NT")};
    journalformat::JournalFields d;
    d.title = QStringLiteral("Test aircraft");
    d.atcId = atcId;
    d.atcAirline = QStringLiteral("Test Air");
    d.atcType = QStringLiteral("Cessna");
    d.atcModelFull = QStringLiteral("C172");
    d.aiTrafficFromAirport = QStringLiteral("LFLY");
    d.aiTrafficToAirport = QStringLiteral("LFLS");
    d.planeLatitude = lat;
    d.planeLongitude = lon;
    d.indicatedAltitude = 4500.75;
    d.planeHeadingDegreesGyro = 90;
    d.groundVelocity = 110;
    d.numberOfEngines = 1;
    // The epoch of the manual clock, in UTC, as the writer would name the file.
    const QDateTime when =
        QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           ManualClock().now().time_since_epoch())
                                           .count(),
                                       QTimeZone::utc());
    const journalformat::FieldPasswords passwords;
    const auto body = journalformat::writeJournalDocument(when, env, passwords, d, {});
    if (!body.ok()) {
        return {};
    }
    const QString name = journalformat::EncryptString(machine, passwords.machine).value();
    return {journalformat::uploadTarget(journalformat::journalFileName(when, machine), name),
            body.value()};
}

} // namespace skelvane::testing

#pragma once
// Real journal uploads for the server's tests: a journal written by the program's own writer
// for a given machine, user and position, and the request target the client would use.

#include "skelvane/journal/IdentityCipher.h"
#include "skelvane/journal/JournalWriter.h"
#include "skelvane/journal/UploadTarget.h"

#include "ManualClock.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace skelvane::testing {

struct Upload
{
    QByteArray target;
    QByteArray body;
};

inline Upload makeUpload(const QString& machine, const QString& user, double lat, double lon,
                         const QString& atcId = QStringLiteral("F-TEST"))
{
    QTemporaryDir dir;
    ManualClock clock;
    const journal::JournalEnvironment env{machine, user, QStringLiteral("Console"),
                                          QStringLiteral("4"), QStringLiteral("Windows_NT")};
    const journal::JournalWriter writer(dir.path(), env, journal::FieldPasswords{}, clock,
                                        QTimeZone::utc());
    simconnect::SIMDATA_STRUCT d{};
    simconnect::SIMDATA_STRUCT::setText(d.TITLE, "Test aircraft");
    simconnect::SIMDATA_STRUCT::setText(d.ATC_ID, atcId.toStdString());
    simconnect::SIMDATA_STRUCT::setText(d.ATC_AIRLINE, "Test Air");
    simconnect::SIMDATA_STRUCT::setText(d.ATC_TYPE, "Cessna");
    simconnect::SIMDATA_STRUCT::setText(d.ATC_MODEL_FULL, "C172");
    simconnect::SIMDATA_STRUCT::setText(d.AI_TRAFFIC_FROMAIRPORT, "LFLY");
    simconnect::SIMDATA_STRUCT::setText(d.AI_TRAFFIC_TOAIRPORT, "LFLS");
    d.PLANE_LATITUDE = lat;
    d.PLANE_LONGITUDE = lon;
    d.INDICATED_ALTITUDE = 4500.75;
    d.PLANE_HEADING_DEGREES_GYRO = 90;
    d.GROUND_VELOCITY = 110;
    d.NUMBER_OF_ENGINES = 1;
    const auto path = writer.WriteJournalFile(d, {});
    if (!path.ok()) {
        return {};
    }
    QFile f(path.value());
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QString name = journal::EncryptString(machine, journal::FieldPasswords{}.machine).value();
    return {journal::uploadTarget(QFileInfo(path.value()).fileName(), name), f.readAll()};
}

} // namespace skelvane::testing
